/*
 * Picks, once per parameter, how its first column will be read: as one number, else from a
 * contiguous vector, else by a call per element. make checks the row count first, then tests the
 * concrete type, and a type or length that does not fit ends in Generic mode.
 */
#include "prox/ParamAccess.h"

#include <algorithm>

#include "expr/Param.h"
#include "matrix/DenseMat.h"
#include "matrix/Matrix.h"
#include "prox/ErrorSites.h"

namespace zq::pfun {

// With n = 3 a non-numeric 1 x 1 value throws, because 1 < 3; n <= 0 turns the check off.
void requireElements(const Value& v, int n) {
    if (v.numeric && v.rows == 1 && v.cols == 1) return;
    if (n > 0 && v.rows < n) {
        throw DimConsistentException(prox_error::kBasicPFun,
                                     "parameter has fewer rows than the function has elements");
    }
}

ParamSource ParamSource::make(const std::shared_ptr<const Value>& v, int n) {
    ParamSource s;
    s.value = v;
    if (v->numeric && v->rows == 1 && v->cols == 1) {
        s.mode = Uniform;
        return s;
    }
    requireElements(*v, n);
    // Without the clamp a negative n would convert to a huge size and no column would qualify.
    const std::size_t need = static_cast<std::size_t>(std::max(n, 0));
    auto useColumn = [&](const std::vector<double>& col) {
        if (col.size() < need) return false;
        s.mode = Column;
        s.column = &col;
        return true;
    };
    const Value* raw = v.get();
    if (auto* m = dynamic_cast<const brask::DenseMat<double>*>(raw)) {
        if (m->storage.size() >= need) {
            s.mode = Column;
            s.denseColumn = &m->storage;
            return s;
        }
    } else if (auto* m = dynamic_cast<const brask::Matrix*>(raw)) {
        // Any other matrix kind: matrices are not changed in place, so a copy
        // of column 0 taken now reads the same numbers as the matrix would.
        auto copy = std::make_shared<std::vector<double>>(static_cast<std::size_t>(m->rows), 0.0);
        m->colAxpy(0, copy->data(), 1.0, 0.0);
        // Sharing ownership of the copy keeps the address stored in s.column valid after s is
        // returned or copied.
        s.snapshot = copy;
        if (useColumn(*copy)) return s;
    } else if (auto* cv = dynamic_cast<const OneColMatrixValue*>(raw)) {
        if (useColumn(cv->entries)) return s;
    } else if (auto* cp = dynamic_cast<const OneColMatrixParam*>(raw)) {
        if (cp->isColumn && useColumn(cp->values())) return s;
    } else if (auto* dp = dynamic_cast<const DenseMatParam*>(raw)) {
        if (useColumn(dp->entries)) return s;
    }
    s.mode = Generic;
    s.column = nullptr;
    s.denseColumn = nullptr;
    return s;
}

}  // namespace zq::pfun
