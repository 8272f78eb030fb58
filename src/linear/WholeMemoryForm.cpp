// The whole-memory normal form of terms: the variable becomes the whole storage
// of its Memory and the elements the view selected move into the left factor as
// a 0/1 selection matrix.
#include <cstdint>
#include <vector>

#include "matrix/ValueAlgebra.h"
#include "linear/LinTerm.h"
#include "linear/Linear.h"
#include "matrix/MatrixConstruction.h"
#include "matrix/RowPermutationMatrix.h"

namespace zq {

namespace {

// L * S for a constant L (k x n) and the selection S (n x size) of the indices
// idx: column j of L lands in column idx[j]. Built from L's stored entries, so
// the product holds no more entries than L and is never expanded to a dense
// k x size matrix unless that dense matrix is itself well filled.
ValuePtr scatterColumns(const ValuePtr& left, const std::vector<std::int64_t>& idx, std::int64_t size) {
    const brask::MatrixPtr m = brask::toMatrix(left, true);
    std::vector<int> rows, cols;
    std::vector<double> values;
    m->emitTriplets(rows, cols, values);
    for (int& c : cols) c = static_cast<int>(idx[static_cast<std::size_t>(c)]);
    return brask::fromTriplets(rows, cols, values, left->rows, static_cast<int>(size));
}

}  // namespace

void LinTerm::toWholeMemoryForm() {
    if (!x.view) return;  // nothing to normalise
    const MemSet& view = *x.view;
    const int r = view.rows(), c = view.cols();

    if (view.isWhole()) {
        const Memory m = view.memory;
        if (static_cast<std::int64_t>(r) * c == m.size) {
            const RangeList whole{{0, static_cast<std::uint64_t>(m.size)}};
            if (view.isTransposed() && view.vecMode == MemSet::kMatrix && r > 1 && c > 1) {
                // A transposed matrix keeps its element mapping only as the
                // transpose of its stored shape.
                x = Var(m, whole, view.baseRows(), view.baseCols());
                x.view->transpose();
            } else {
                x = Var(m, whole, r, c);
            }
            return;
        }
    }

    // Views over a storage that is not a variable, and empty views, have no
    // whole-memory form.
    if (!hasVar()) return;
    const Memory m = view.memory;
    const std::vector<std::int64_t> idx = expandRanges(view.normalizedRanges());
    const std::int64_t n = static_cast<std::int64_t>(idx.size());
    if (n == 0 || m.size < 1) return;

    bool inOrder = n == m.size;
    for (std::int64_t k = 0; inOrder && k < n; ++k) inOrder = idx[static_cast<std::size_t>(k)] == k;
    if (inOrder) {
        x = Var(m, view.normalizedRanges(), r * c, 1);
        return;
    }

    std::vector<brask::RowEntry> entries;
    entries.reserve(static_cast<std::size_t>(n));
    for (std::int64_t k : idx) entries.push_back({static_cast<int>(k), 1.0});
    ValuePtr selection = std::make_shared<brask::RowPermutationMatrix>(std::move(entries), static_cast<int>(m.size));

    if (left) {
        // Parametric or scalar factors stay symbolic; a mismatched factor is
        // refused by the product itself before anything changes.
        const bool scatter = left->isConstant() && !(left->rows == 1 && left->cols == 1) && left->cols == n;
        left = scatter ? scatterColumns(left, idx, m.size) : times(left, selection);
    } else {
        left = std::move(selection);
    }
    x = Var(m);
}

void Linear::normalizeTerms() {
    forgetCanonical();
    for (auto& t : terms) t.toWholeMemoryForm();
}

}  // namespace zq
