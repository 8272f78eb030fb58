/*
 * Converts constraints between a form with whole bound values and a sparse form that lists bounds
 * and coefficients entry by entry, and checks, rescales and prints the sparse form. toSparse
 * produces sorted lists, and normalizeRows can then divide coefficients and bounds position by
 * position. toConstraint goes back, choosing a scalar for a bound that isUniformDense finds equal
 * at every position and a dense matrix otherwise. The order of BoundEntry by row, column and value
 * underlies both the sorting and the uniformity test.
 */
#include "linear/SparseConstraint.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <ostream>
#include <set>
#include <utility>

#include "expr/Value.h"
#include "matrix/DenseMat.h"
#include "matrix/Matrix.h"
#include "matrix/MatrixConstruction.h"
#include "util/MyException.h"
#include "linear/Constraint.h"

// The file name this source reports its errors under.
constexpr const char* kSparseConstraintSource = "SparseConstraint.cpp";

namespace zq {

bool operator<(const BoundEntry& a, const BoundEntry& b) {
    if (a.row != b.row) return a.row < b.row;
    if (a.col != b.col) return a.col < b.col;
    // NaN goes after every number and two NaNs are equivalent; a plain < on the values would not
    // give the strict weak ordering std::sort requires.
    const bool na = std::isnan(a.value), nb = std::isnan(b.value);
    if (na || nb) return !na && nb;
    return a.value < b.value;
}

// Takes the list by value so that it can sort its own copy. With the count equal to rows * cols,
// the sorted entries must run through the positions row by row, for 2 x 2 as (0,0), (0,1), (1,0),
// (1,1); a duplicate or a gap shows up as a mismatch. A NaN is unequal even to itself, so it is
// never uniform.
bool isUniformDense(std::vector<BoundEntry> entries, int rows, int cols) {
    if (entries.empty() || rows < 1 || cols < 1) return false;
    if (entries.size() != static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols)) return false;
    std::sort(entries.begin(), entries.end());
    const double first = entries.front().value;
    std::size_t k = 0;
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j, ++k) {
            const BoundEntry& e = entries[k];
            if (e.row != i || e.col != j || !(e.value == first)) return false;
        }
    return true;
}

std::shared_ptr<brask::DenseMat<double>> denseFromEntries(const std::vector<BoundEntry>& entries, int rows,
                                                          int cols) {
    // The shape setters refuse counts below 1.
    auto m = std::make_shared<brask::DenseMat<double>>(rows, cols);
    for (const BoundEntry& e : entries) {
        if (e.row < 0 || e.row >= rows || e.col < 0 || e.col >= cols)
            throw OUT_BOUNDARY_Exception(kSparseConstraintSource, __LINE__,
                                         "bound entry (" + std::to_string(e.row) + ", " +
                                             std::to_string(e.col) + ") lies outside " +
                                             std::to_string(rows) + "x" + std::to_string(cols));
        // Storage is column by column: in a 2 x 3 matrix entry (1, 2) lands at 1 + 2 * 2 = 5. If a
        // position is listed twice, the later entry wins.
        m->storage[static_cast<std::size_t>(e.row) + static_cast<std::size_t>(e.col) * rows] = e.value;
    }
    return m;
}

std::ostream& dumpBoundEntries(std::ostream& os, const std::vector<BoundEntry>& entries) {
    os << "{";
    bool first = true;
    for (const BoundEntry& e : entries) {
        os << (first ? "(" : ", (") << e.row << ", " << e.col << ", " << e.value << ")";
        first = false;
    }
    return os << "}";
}

namespace {

bool boundEntriesValid(const std::vector<BoundEntry>& list, int rows, int cols) {
    std::set<std::pair<int, int>> seen;
    for (const BoundEntry& e : list) {
        if (e.row < 0 || e.row >= rows || e.col < 0 || e.col >= cols) return false;
        // insert reports false for a position already seen, so a position may carry at most one
        // bound per list.
        if (!seen.insert({e.row, e.col}).second) return false;
    }
    return true;
}

}  // namespace

bool SparseConstraint::isValid() const {
    if (!boundEntriesValid(lower, body.rows, body.cols)) return false;
    if (!boundEntriesValid(upper, body.rows, body.cols)) return false;
    if (!body.isValid()) return false;
    for (const auto& e : body.entries)
        if (e.memory == emptyMemory()) return false;
    return true;
}

// Divides the coefficients at each (row, col) by their largest magnitude and the bounds there by
// the same factor. The factor is positive, so the inequalities keep their direction: 2 <= 4x - 8y
// <= 16 becomes 0.25 <= 0.5x - y <= 2.
void SparseConstraint::normalizeRows() {
    std::sort(lower.begin(), lower.end());
    std::sort(upper.begin(), upper.end());
    // Has to precede the loop, which finds a group only as a run of adjacent entries with the same
    // row and column.
    body.normalize();
    std::map<std::pair<int, int>, double> factor;
    for (std::size_t k = 0; k < body.entries.size();) {
        const int r = body.entries[k].row, c = body.entries[k].col;
        std::size_t end = k;
        double m = 0.0;
        for (; end < body.entries.size() && body.entries[end].row == r && body.entries[end].col == c; ++end)
            m = std::max(m, std::fabs(body.entries[end].coef));  // NaN passed over
        // A group whose largest magnitude is zero or infinite stays unscaled and gets no factor,
        // so its bounds stay as they are too.
        if (m > 0.0 && std::isfinite(m)) {
            for (std::size_t e = k; e < end; ++e) body.entries[e].coef /= m;
            factor[{r, c}] = m;
        }
        k = end;
    }
    for (auto* list : {&lower, &upper})
        for (BoundEntry& e : *list) {
            const auto it = factor.find({e.row, e.col});
            if (it != factor.end()) e.value /= it->second;
        }
}

std::ostream& SparseConstraint::dump(std::ostream& os) const {
    dumpBoundEntries(os, lower);
    os << "<=";
    dumpLinCoefEntries(os, body.entries);
    os << "<=  ";
    return dumpBoundEntries(os, upper);
}

namespace {

void appendBoundEntries(const ValuePtr& b, int rows, int cols, std::vector<BoundEntry>& out) {
    if (b->rows == 1 && b->cols == 1 && b->numeric) {
        const double a = b->get(0, 0);
        // A scalar 0 adds no entries, so a position absent from the list then stands for the bound
        // 0, not for a missing bound. Any other scalar is repeated at every position.
        if (a == 0.0) return;
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j) out.push_back({a, j, i});
        return;
    }
    const brask::MatrixPtr m = brask::toMatrix(b, true);
    std::vector<int> r, c;
    std::vector<double> v;
    m->emitTriplets(r, c, v);
    for (std::size_t k = 0; k < v.size(); ++k) out.push_back({v[k], c[k], r[k]});
}

}  // namespace

SparseConstraint Constraint::toSparse() const {
    SparseConstraint s;
    s.body = body.toCoefTable();
    const int m = rows(), n = cols();
    appendBoundEntries(lower, m, n, s.lower);
    appendBoundEntries(upper, m, n, s.upper);
    // The entries arrive in whatever order the matrix emits them, so both lists are sorted before
    // they are handed out.
    std::sort(s.lower.begin(), s.lower.end());
    std::sort(s.upper.begin(), s.upper.end());
    s.body.normalize();
    return s;
}

Constraint SparseConstraint::toConstraint() const {
    Linear form = Linear::fromCoefTable(body);
    const int m = body.rows, n = body.cols;
    const bool lowerUniform = isUniformDense(lower, m, n);
    const bool upperUniform = isUniformDense(upper, m, n);
    // front() can be called here because isUniformDense is false for an empty list.
    if (lowerUniform && upperUniform) return Constraint(std::move(form), lower.front().value, upper.front().value);
    // Each bound is chosen separately, so one side can be a scalar while the other becomes a dense
    // matrix.
    auto boundValue = [&](const std::vector<BoundEntry>& list, bool uniform) -> ValuePtr {
        if (uniform) return makeChecked<ScalarValue>(list.front().value);
        return denseFromEntries(list, m, n);
    };
    return Constraint(boundValue(lower, lowerUniform), std::move(form), boundValue(upper, upperUniform));
}

}  // namespace zq
