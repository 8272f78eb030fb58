// Interval evaluation of expression trees over the problem's bound map. Every
// result is an enclosure: a case the walk cannot decide gives the unbounded
// range, never the empty one (which callers read as "no value / false").
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "admm.h"
#include "analysis/ASTProblem.h"
#include "analysis/IntervalRange.h"
#include "expr/StorageOrder.h"
#include "expr/MatrixShape.h"
#include "vars/SliceRange.h"
#include "expr/Value.h"
#include "matrix/ValueRange.h"
#include "util/Log.h"
#include "util/MyException.h"
#include "util/RunDeadline.h"
#include "vars/Var.h"

namespace zq {

namespace {

// Marks a free end of a range. Sums that meet infinities of both signs give NaN, so the
// accumulating loops below turn NaN back into -kInf for a lower end and kInf for an upper end.
constexpr double kInf = std::numeric_limits<double>::infinity();
// Counts only near zero: 1.0 + 1e-30 is still 1.0 in double arithmetic. In the indicator tests it
// is slack on the limit; in Divide it is the least magnitude a divisor bound may have.
constexpr double kTol = 1e-30;

// A tensor of rank above 2 has the range of one column in storage order
// (the order of its variable's view).
MatrixShape shapeOf(const ENode* n) {
    if (n->shape.size() <= 2) return MatrixShape(n->shape);
    // A shape of {2, 3, 4} becomes a 24 x 1 column. evaluateRange turns away nodes above
    // kMaxRangeEntries before it asks for their shape, so there the cast to int loses nothing.
    long long count = 1;
    for (int d : n->shape) count *= d;
    return MatrixShape(static_cast<int>(count), 1);
}

bool aboveRank2(const ENode* n) { return n && n->shape.size() > 2; }

// An entrywise node above rank 2 whose operands broadcast from a smaller
// non-scalar shape: the column ranges do not line up, so it stays undecided.
bool broadcastsIntoRank3(const ENode* n) {
    // A {3, 4} operand under a {2, 3, 4} node has a 3 x 4 range while the node has a 24 x 1
    // column, so entries cannot be paired by index. Scalar operands are fine because bAt spreads a
    // 1 x 1 bound.
    if (!aboveRank2(n)) return false;
    for (const ENode* c : n->children)
        if (c && !c->isScalarShape() && c->shape != n->shape) return true;
    return false;
}

// Entry (i, j) of a bound, 1 x 1 axes broadcast.
double bAt(const Value& v, int i, int j) { return v.getBroadcast(v.rows == 1 ? 0 : i, v.cols == 1 ? 0 : j); }

// The two sides may differ in size, for instance a 1 x 1 lower bound beside a full upper one, so
// the larger count wins and bAt broadcasts the smaller side.
int rowsOf(const ValueRange& r) { return std::max(r.lower->rows, r.upper->rows); }
int colsOf(const ValueRange& r) { return std::max(r.lower->cols, r.upper->cols); }

// Product of two bounds where a zero factor wins over an infinite one.
double mulZ(double a, double b) { return (a == 0.0 || b == 0.0) ? 0.0 : a * b; }

// Ranges are dense: a node with more entries than this is not evaluated,
// and the evaluation it belongs to gives the unbounded range, so memory stays
// in proportion to the model (a sparse matrix is read through its entries).
constexpr std::uint64_t kMaxRangeEntries = std::uint64_t{1} << 22;
// Products whose dense evaluation takes more multiply steps are undecided.
constexpr std::uint64_t kMaxProductSteps = std::uint64_t{1} << 27;

bool tooLarge(const std::vector<int>& shape) {
    // The test sits inside the loop so that n is at most 2^22 before each multiplication and
    // cannot wrap. A dimension of zero or less counts as 1. A 2048 x 2048 shape is exactly 2^22
    // and still passes.
    std::uint64_t n = 1;
    for (int d : shape) {
        n *= static_cast<std::uint64_t>(d > 0 ? d : 1);
        if (n > kMaxRangeEntries) return true;
    }
    return false;
}

// Thrown inside an evaluation, caught by the outermost rangeOf only (not a
// std::exception, so no inner handler takes it for another failure).
struct RangeTooLarge {};

// Number of rangeOf calls now nested on this thread. It is per thread, so an evaluation running
// elsewhere cannot make an outermost call look like an inner one.
thread_local int rangeDepth = 0;

// Counts in the constructor and destructor so that the depth is restored when an exception unwinds
// the recursion. A leaked count would make the next top-level call look nested, and RangeTooLarge
// would then escape uncaught. Copying is deleted because a copy would decrement twice for one
// increment.
struct DepthGuard {
    DepthGuard() { ++rangeDepth; }
    ~DepthGuard() { --rangeDepth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
    bool outermost() const { return rangeDepth == 1; }
};

// The stored entries of a sparse matrix constant.
struct SparseEntries {
    int rows = 0, cols = 0;
    std::vector<std::int64_t> index;  // row-major positions
    std::vector<double> values;
};

// Asks for the entry count first, with null buffers, then sizes the vectors and fetches the data.
// A false result may leave the output partly filled, so it is to be read only after true.
bool sparseEntriesOf(const ENode* n, SparseEntries& out) {
    if (!n || !n->isSparseTensor() || n->shape.size() != 2 || !n->tensorHandle()) return false;
    std::int64_t nnz = 0;
    if (admm_tensor_get_sparse(n->tensorHandle(), &nnz, nullptr, nullptr) != 0 || nnz < 0) return false;
    out.rows = n->shape[0];
    out.cols = n->shape[1];
    out.index.resize(static_cast<std::size_t>(nnz));
    out.values.resize(static_cast<std::size_t>(nnz));
    if (nnz > 0 && admm_tensor_get_sparse(n->tensorHandle(), &nnz, out.index.data(), out.values.data()) != 0)
        return false;
    // Widened to 64 bits before multiplying, since rows times columns of a sparse matrix can
    // exceed an int. The check on each index matters because the product loops use the row and
    // column derived from it to address the bound matrices directly.
    const std::int64_t total = static_cast<std::int64_t>(out.rows) * out.cols;
    for (std::int64_t k : out.index)
        if (k < 0 || k >= total) return false;
    return true;
}

// Row and column of row-major flat indices. Stored entries come in
// ascending flat order, so the row mostly stays or steps on by one: a
// division per entry (tens of cycles, the most of what an entry costs)
// happens only where an index jumps or goes back.
struct FlatPosition {
    explicit FlatPosition(std::int64_t columns) : cols(columns) {}
    // With 4 columns and the position at row 0, index 6 has offset 6, so the row steps to 1,
    // rowStart to 4 and the column is 2. Index 17 then has offset 13, more than one row ahead, so
    // it takes the division: row 4, rowStart 16, column 1.
    void moveTo(std::int64_t flat) {
        std::int64_t offset = flat - rowStart;
        if (offset >= cols && offset < 2 * cols) {
            ++row;
            rowStart += cols;
            offset -= cols;
        } else if (offset < 0 || offset >= cols) {
            row = flat / cols;
            rowStart = row * cols;
            offset = flat - rowStart;
        }
        col = offset;
    }
    std::int64_t cols;
    std::int64_t row = 0, col = 0, rowStart = 0;
};

// Entry (i, j) of a product accumulated from point entries v times ranges.
struct ProductSums {
    // Both sums start at zero, so a result entry that no stored entry reaches is exactly 0, even
    // where the other factor is unbounded.
    Eigen::MatrixXd lo, hi;
    ProductSums(Eigen::Index r, Eigen::Index c) : lo(Eigen::MatrixXd::Zero(r, c)), hi(Eigen::MatrixXd::Zero(r, c)) {}
    void add(Eigen::Index i, Eigen::Index j, double v, double bl, double bu) {
        // A negative v swaps the ends: -2 times [1, 3] gives p = -2 and q = -6, so -6 goes to the
        // lower sum and -2 to the upper one.
        const double p = mulZ(v, bl), q = mulZ(v, bu);
        lo(i, j) += std::min(p, q);
        hi(i, j) += std::max(p, q);
    }
    ValueRange range() const {
        ValueRange r(MatrixShape(static_cast<int>(lo.rows()), static_cast<int>(lo.cols())));
        for (Eigen::Index j = 0; j < lo.cols(); ++j)
            for (Eigen::Index i = 0; i < lo.rows(); ++i) {
                // A NaN sum came from infinities of both signs and says nothing, so that side is
                // opened fully to keep the result an enclosure.
                r.setLowerAt(static_cast<int>(i), static_cast<int>(j), std::isnan(lo(i, j)) ? -kInf : lo(i, j));
                r.setUpperAt(static_cast<int>(i), static_cast<int>(j), std::isnan(hi(i, j)) ? kInf : hi(i, j));
            }
        return r;
    }
};

}  // namespace

ValueRange scalarRange(double lower, double upper) {
    ValueRange r;
    // The ends get two separate objects, so changing one in place cannot move the other.
    auto lo = std::make_shared<ScalarValue>(lower);
    auto hi = std::make_shared<ScalarValue>(upper);
    lo->writable = true;
    hi->writable = true;
    r.lower = lo;
    r.upper = hi;
    return r;
}

// Range of an indicator that is 0 while the value stays within the limit and infinite beyond it.
// With limit 3, a value in [0, 2] gives 0, one in [4, 5] gives infinity, and one in [2, 5] gives
// [0, inf]. A NaN end fails both comparisons and so lands in the undecided case.
ValueRange indicatorLeRange(double lo, double hi, double limit) {
    double t = limit + kTol;
    if (hi <= t) return scalarRange(0.0, 0.0);
    if (lo > t) return scalarRange(kInf, kInf);
    return scalarRange(0.0, kInf);
}

// For a limit that is itself uncertain. The answer is an enclosure when limitForHi is no larger
// than the true limit and limitForLo no smaller. With limits 2 and 4, a value in [1, 2] surely
// holds, one in [5, 6] surely fails, and one in [3, 5] stays undecided.
ValueRange indicatorLeRange(double lo, double hi, double limitForHi, double limitForLo) {
    if (hi <= limitForHi + kTol) return scalarRange(0.0, 0.0);
    if (lo > limitForLo + kTol) return scalarRange(kInf, kInf);
    return scalarRange(0.0, kInf);
}

// Treats the entries of all ranges as one long vector and bounds its Euclidean norm. One invalid
// range makes the whole norm [0, inf]; an empty list gives [0, 0].
std::pair<double, double> l2NormRange(const std::vector<ValueRange>& ranges) {
    double sLo = 0.0, sHi = 0.0;
    for (const ValueRange& r : ranges) {
        if (!r.isValid()) return {0.0, kInf};
        int rows = rowsOf(r), cols = colsOf(r);
        for (int j = 0; j < cols; ++j)
            for (int i = 0; i < rows; ++i) {
                double lo = bAt(*r.lower, i, j), hi = bAt(*r.upper, i, j);
                // An interval that contains zero can contribute nothing; otherwise the end nearer
                // zero gives the least square. Entries in [-1, 3] and [-4, -2] add 0 + 4 below and
                // 9 + 16 above, so the norm lies in [2, 5].
                double small = (lo <= 0 && hi >= 0) ? 0.0 : std::min(lo * lo, hi * hi);
                double big = std::max(std::fabs(lo), std::fabs(hi));
                sLo += small;
                sHi += big * big;
            }
    }
    return {std::sqrt(sLo), std::sqrt(sHi)};
}

ValueRange ASTProblem::varRange(const ENode* leaf, bool ignoreVarBounds) const {
    MatrixShape s = shapeOf(leaf);
    ValueRange r(s);
    // Without bounds to read, the range stays as the constructor made it, free in each entry.
    if (ignoreVarBounds || !leaf->var()) return r;
    const Var& v = *leaf->var();
    std::vector<long> idx = v.flatIndices();
    const Memory& m = v.memory();
    std::size_t n = static_cast<std::size_t>(s.rows) * static_cast<std::size_t>(s.cols);
    // Column-major entry numbering; a view with fewer indices than entries
    // leaves the rest free.
    for (std::size_t e = 0; e < std::min(n, idx.size()); ++e) {
        // In a leaf of 3 rows, entry 4 is row 1, column 1. Zero rows make n zero, so the loop does
        // not run and there is no division by zero.
        int i = static_cast<int>(e % static_cast<std::size_t>(s.rows));
        int j = static_cast<int>(e / static_cast<std::size_t>(s.rows));
        // The bound map is keyed by the variable's flat index in its memory, not by the entry
        // number within this view, so slices of one variable share the same bounds.
        r.setLowerAt(i, j, lowerBound(m, static_cast<int>(idx[e])));
        r.setUpperAt(i, j, upperBound(m, static_cast<int>(idx[e])));
    }
    return r;
}

ValueRange ASTProblem::elementwiseProductRange(const ENode* node, bool ignoreVarBounds) const {
    if (node->children.empty()) return ValueRange(shapeOf(node));
    // Folds the factors from left to right, each ranged on its own. A factor that occurs twice is
    // not recognised, so x times x for x in [-1, 1] is bounded as two independent values: wider
    // than [0, 1], yet still an enclosure.
    ValueRange r = rangeOf(node->children[0], ignoreVarBounds);
    for (std::size_t k = 1; k < node->children.size(); ++k) r = productRange(r, rangeOf(node->children[k], ignoreVarBounds));
    return r;
}

ValueRange ASTProblem::sumOfElementsRange(const ENode* node, bool ignoreVarBounds) const {
    if (node->children.empty()) return scalarRange(-kInf, kInf);
    ValueRange r = rangeOf(node->children[0], ignoreVarBounds);
    if (r.isEmpty()) return ValueRange::makeDense(shapeOf(node));
    double lo = 0.0, hi = 0.0;
    int rows = rowsOf(r), cols = colsOf(r);
    for (int j = 0; j < cols; ++j) {
        // Called once per column with the number of entries about to be handled, which keeps the
        // deadline test out of the inner loop.
        util::checkRunDeadline(static_cast<std::size_t>(rows));
        for (int i = 0; i < rows; ++i) {
            lo += bAt(*r.lower, i, j);
            hi += bAt(*r.upper, i, j);
        }
    }
    if (std::isnan(lo)) lo = -kInf;
    if (std::isnan(hi)) hi = kInf;
    return scalarRange(lo, hi);
}

ValueRange ASTProblem::matrixProductRange(const ENode* node, bool ignoreVarBounds) const {
    ValueRange r = operandProductRange(node, ignoreVarBounds);
    // A result of one axis is a column, whichever operand was the vector.
    if (!r.isValid()) return r;
    // Only an exact swap of rows and columns is corrected. A vector of 3 times a 3 x 2 matrix is
    // computed as a 1 x 2 row, while a node of shape {2} wants a 2 x 1 column. Other mismatches
    // are returned as they are.
    const MatrixShape want = shapeOf(node), got = r.shape();
    if (got != want && got.rows == want.cols && got.cols == want.rows) r.transpose();
    return r;
}

ValueRange ASTProblem::operandProductRange(const ENode* node, bool ignoreVarBounds) const {
    if (node->children.size() < 2) return ValueRange(shapeOf(node));
    // Products of stacked matrices are not followed.
    if (aboveRank2(node) || aboveRank2(node->children[0]) || aboveRank2(node->children[1])) {
        // With a stacked operand only scalar scaling can be followed, because then the column
        // ranges still match entry by entry and the elementwise product applies.
        if (!(node->children[0]->isScalarShape() || node->children[1]->isScalarShape()))
            return ValueRange(shapeOf(node));
        return elementwiseProductRange(node, ignoreVarBounds);
    }
    // A sparse factor contributes its stored entries only; the orientation
    // rules are those of the dense case below.
    SparseEntries S;
    // A sparse factor with a single column is left to the dense path, which decides between an
    // inner and an outer product. The same reason excludes a single-row sparse right factor
    // further down.
    if (sparseEntriesOf(node->children[0], S) && S.cols != 1) {
        ValueRange b = rangeOf(node->children[1], ignoreVarBounds);
        if (b.isEmpty()) return b;
        RangeMatrices B = b.boundsMatrices();
        // A single row is turned into a column so that it can meet the columns of the sparse
        // factor, as the dense path does.
        if (B.lower.rows() == 1) {
            B.lower.transposeInPlace();
            B.upper.transposeInPlace();
        }
        if (B.lower.rows() != S.cols) return ValueRange(shapeOf(node));
        ProductSums sums(S.rows, B.lower.cols());
        FlatPosition at(S.cols);
        // A stored entry at (i, k) adds its value times row k of B to row i of the result. An
        // entry of 3 at (2, 0) with a first row of B in [1, 2] adds [3, 6] to row 2. The cost
        // follows the stored entries, not the dense size.
        for (std::size_t t = 0; t < S.index.size(); ++t) {
            util::checkRunDeadline(static_cast<std::size_t>(B.lower.cols()));
            at.moveTo(S.index[t]);
            const Eigen::Index i = at.row, k = at.col;
            for (Eigen::Index j = 0; j < B.lower.cols(); ++j) sums.add(i, j, S.values[t], B.lower(k, j), B.upper(k, j));
        }
        return sums.range();
    }
    if (sparseEntriesOf(node->children[1], S) && S.rows != 1) {
        ValueRange a = rangeOf(node->children[0], ignoreVarBounds);
        if (a.isEmpty()) return a;
        RangeMatrices A = a.boundsMatrices();
        // Mirror image of the left-hand case: a lone column becomes a row so that its entries line
        // up with the rows of the sparse right factor.
        if (A.lower.cols() == 1) {
            A.lower.transposeInPlace();
            A.upper.transposeInPlace();
        }
        if (A.lower.cols() != S.rows) return ValueRange(shapeOf(node));
        ProductSums sums(A.lower.rows(), S.cols);
        FlatPosition at(S.cols);
        // Here a stored entry at (k, j) adds its value times column k of A to column j of the
        // result.
        for (std::size_t t = 0; t < S.index.size(); ++t) {
            util::checkRunDeadline(static_cast<std::size_t>(A.lower.rows()));
            at.moveTo(S.index[t]);
            const Eigen::Index k = at.row, j = at.col;
            for (Eigen::Index i = 0; i < A.lower.rows(); ++i) sums.add(i, j, S.values[t], A.lower(i, k), A.upper(i, k));
        }
        return sums.range();
    }
    ValueRange a = rangeOf(node->children[0], ignoreVarBounds);
    if (a.isEmpty()) return a;
    ValueRange b = rangeOf(node->children[1], ignoreVarBounds);
    if (b.isEmpty()) return b;
    RangeMatrices A = a.boundsMatrices(), B = b.boundsMatrices();
    // A column times a column (or row) is read as an inner or outer product.
    if (A.lower.cols() == 1 && B.lower.rows() != 1) {
        // Two 3 x 1 columns become 1 x 3 times 3 x 1, an inner product. A column times a single
        // row does not get here and stays an outer product.
        A.lower.transposeInPlace();
        A.upper.transposeInPlace();
        if (A.lower.cols() == 1 && B.lower.rows() != 1) { /* scalar times matrix */ }
        if (B.lower.rows() == 1) {
            B.lower.transposeInPlace();
            B.upper.transposeInPlace();
        }
    } else if (A.lower.cols() != 1 && B.lower.rows() == 1) {
        // The left factor has several columns and the right one is a single row, so the row is
        // stood up: 1 x 3 times 1 x 3 is read as 1 x 3 times 3 x 1.
        B.lower.transposeInPlace();
        B.upper.transposeInPlace();
    }
    // Shapes that do not conform say nothing about the value.
    if (B.lower.rows() != A.lower.cols()) return ValueRange(shapeOf(node));
    Eigen::Index rA = A.lower.rows(), cA = A.lower.cols(), cB = B.lower.cols();
    // Two 512 x 512 factors take exactly 2^27 steps and are still evaluated; anything above that
    // gives the unbounded range.
    if (static_cast<std::uint64_t>(rA) * static_cast<std::uint64_t>(cA) * static_cast<std::uint64_t>(cB) > kMaxProductSteps)
        return ValueRange(shapeOf(node));
    ValueRange r(MatrixShape(static_cast<int>(rA), static_cast<int>(cB)));
    for (Eigen::Index i = 0; i < cB; ++i)
        for (Eigen::Index j = 0; j < rA; ++j) {
            util::checkRunDeadline(static_cast<std::size_t>(cA));
            double lo = 0.0, hi = 0.0;
            for (Eigen::Index k = 0; k < cA; ++k) {
                // A product of two intervals has its extremes at the corners: [-1, 2] times [3, 4]
                // gives -3, -4, 6 and 8, hence [-4, 8]. mulZ keeps a zero corner from turning into
                // NaN against an infinite one.
                double p[4] = {mulZ(A.lower(j, k), B.lower(k, i)), mulZ(A.lower(j, k), B.upper(k, i)),
                               mulZ(A.upper(j, k), B.lower(k, i)), mulZ(A.upper(j, k), B.upper(k, i))};
                lo += *std::min_element(p, p + 4);
                hi += *std::max_element(p, p + 4);
            }
            if (std::isnan(lo)) lo = -kInf;
            if (std::isnan(hi)) hi = kInf;
            r.setLowerAt(static_cast<int>(j), static_cast<int>(i), lo);
            r.setUpperAt(static_cast<int>(j), static_cast<int>(i), hi);
        }
    return r;
}

namespace {

// The slice of a range; entries it cannot place stay unbounded.
ValueRange sliceRangeOf(const ValueRange& src, const ENode* node) {
    const ENode* base = node->children[0];
    const ENode* desc = node->children.size() > 1 ? node->children[1] : nullptr;
    MatrixShape out = MatrixShape(node->shape);
    const SliceRange* spec = desc ? desc->sliceRange() : nullptr;
    if (!spec) return ValueRange(out);
    std::vector<int> dims, flat;
    // A slice that does not fit the base shape throws here. That only means the range is unknown,
    // so the failure ends in an unbounded result instead of reaching the caller.
    try {
        dims = broadcastSliceShape(base->shape, *spec);
        flat = sliceFlatIndices(base->shape, *spec);
    } catch (const std::exception&) {
        return ValueRange(out);
    }
    std::size_t total = 1;
    for (int d : dims) total *= static_cast<std::size_t>(d > 0 ? d : 0);
    // The result takes its shape from the slice itself, not from the node, so that it agrees with
    // the list of flat indices. Above rank 2 it is a single column, as in shapeOf.
    if (dims.empty()) out = MatrixShape(1, 1);
    else if (dims.size() == 1) out = MatrixShape(dims[0], 1);
    else if (dims.size() == 2) out = MatrixShape(dims[0], dims[1]);
    else out = MatrixShape(static_cast<int>(total), 1);
    ValueRange r(out);
    std::size_t count = static_cast<std::size_t>(out.rows) * static_cast<std::size_t>(out.cols);
    if (flat.size() != count) {
        util::logOut("ERROR: Dimension mismatch in slice operation!\n");
        util::logOut("  - This will cause an assertion failure\n");
        util::logOut("  - Please check the slice indices and shape handling\n");
        return r;
    }
    const std::vector<int>& d = base->shape;
    int srcRows = rowsOf(src), srcCols = colsOf(src);
    // Above rank 2 both the source and the result are columns in storage
    // order: row-major positions are mapped to storage positions.
    std::vector<std::size_t> srcPos, outPos;
    if (d.size() > 2) {
        // rm[k] is the row-major position held in storage slot k. The table is inverted so that a
        // row-major index looks up its slot.
        const std::vector<std::size_t> rm = storageToRowMajor(d);
        srcPos.assign(rm.size(), 0);
        for (std::size_t k = 0; k < rm.size(); ++k) srcPos[rm[k]] = k;
    }
    if (dims.size() > 2) {
        const std::vector<std::size_t> rm = storageToRowMajor(dims);
        if (rm.size() != count) return r;
        outPos.assign(rm.size(), 0);
        for (std::size_t k = 0; k < rm.size(); ++k) outPos[rm[k]] = k;
    }
    for (std::size_t t = 0; t < count; ++t) {
        // Row-major flat index of the source, split into its axes.
        long f = flat[t];
        std::vector<long> mi(d.size(), 0);
        for (int a = static_cast<int>(d.size()) - 1; a >= 0; --a) {
            // Peels off axes from the last one: index 7 in a {3, 4} base gives 7 % 4 = 3, then 1 %
            // 3 = 1, so the entry is (1, 3).
            mi[a] = f % d[a];
            f /= d[a];
        }
        long si = 0, sj = 0;
        if (d.size() == 2) {
            si = mi[0];
            sj = mi[1];
        } else if (d.size() == 1) {
            si = mi[0];
        } else {
            // A base of rank 0 also comes here. Its srcPos is empty, so its entries are skipped
            // and stay unbounded.
            if (static_cast<std::size_t>(flat[t]) >= srcPos.size()) continue;
            si = static_cast<long>(srcPos[static_cast<std::size_t>(flat[t])]);
        }
        // The slice lists its entries row by row, so t splits by the column count. For a result
        // above rank 2 the row is then replaced by the storage slot.
        int ri = static_cast<int>(t / static_cast<std::size_t>(out.cols));
        int rj = static_cast<int>(t % static_cast<std::size_t>(out.cols));
        if (!outPos.empty()) {
            ri = static_cast<int>(outPos[t]);
            rj = 0;
        }
        // A position past the end of the source range keeps its unbounded entry, unless that axis
        // has length 1, where bAt reads the single row or column.
        if (si >= srcRows && src.lower->rows != 1) continue;
        if (sj >= srcCols && src.lower->cols != 1) continue;
        r.setLowerAt(ri, rj, bAt(*src.lower, static_cast<int>(si), static_cast<int>(sj)));
        r.setUpperAt(ri, rj, bAt(*src.upper, static_cast<int>(si), static_cast<int>(sj)));
    }
    return r;
}

}  // namespace

namespace {

ValueRange evaluateRange(const ASTProblem& self, const ENode* node, bool ignoreVarBounds) {
    if (!node) return ValueRange();
    // A node whose range would not fit leaves the whole evaluation undecided.
    if (tooLarge(node->shape)) throw RangeTooLarge{};
    // One step of the recursion. Leaves are answered by kind, then operands that cannot be lined
    // up are ruled out, then the operator combines its children. Children go through self.rangeOf,
    // so the depth count covers them and a throw travels up to the outermost call.
    const auto& ch = node->children;
    switch (node->kind) {
    case Number: return scalarRange(node->value, node->value);
    case SparseTensor:
    case DenseTensor: {
        MatrixShape s = shapeOf(node);
        std::vector<double> v = node->values();
        // A constant whose number of values differs from its shape cannot be placed, so it counts
        // as unknown.
        if (v.size() != static_cast<std::size_t>(s.rows) * s.cols) return ValueRange(s);
        ValueRange r(s, 0.0);
        if (aboveRank2(node)) {
            const std::vector<std::size_t> rm = storageToRowMajor(node->shape);
            if (rm.size() != v.size()) return ValueRange(s);
            // The logical values are row-major while the column is in storage order, so slot k
            // takes value rm[k]. Variables are laid out the same way, which lets the two be
            // combined entry by entry.
            for (std::size_t k = 0; k < rm.size(); ++k) {
                r.setLowerAt(static_cast<int>(k), 0, v[rm[k]]);
                r.setUpperAt(static_cast<int>(k), 0, v[rm[k]]);
            }
            return r;
        }
        // Logical values run row by row.
        for (int i = 0; i < s.rows; ++i)
            for (int j = 0; j < s.cols; ++j) {
                // In a 2 x 3 constant, entry (1, 2) is value 1 * 3 + 2 = 5. Both ends get the same
                // number because a constant is a point range.
                double x = v[static_cast<std::size_t>(i) * s.cols + j];
                r.setLowerAt(i, j, x);
                r.setUpperAt(i, j, x);
            }
        return r;
    }
    case Variable: return self.varRange(node, ignoreVarBounds);
    case Function: return self.functionRange(node, ignoreVarBounds);
    case Operator: break;
    default: return ValueRange();
    }
    if (ch.empty()) return node->op == Concat ? ValueRange() : ValueRange(shapeOf(node));
    switch (node->op) {
    case Add: case Sum: case Subtract: case Divide: case ElemProduct: case DotProduct:
        if (broadcastsIntoRank3(node)) return ValueRange(shapeOf(node));
        break;
    case GeZero: case Equal:
        // A constraint is checked through its operands: neither may broadcast internally above
        // rank 2, and a non-scalar right side must have the same shape as the left.
        for (const ENode* c : ch)
            if (broadcastsIntoRank3(c) || (aboveRank2(c) && ch.size() > 1 && !ch[1]->isScalarShape() &&
                                           ch[1]->shape != ch[0]->shape))
                return ValueRange(shapeOf(node));
        break;
    default: break;
    }
    switch (node->op) {
    case Group: return self.rangeOf(ch[0], ignoreVarBounds);
    case Negate: {
        ValueRange r = self.rangeOf(ch[0], ignoreVarBounds);
        r.negate();
        return r;
    }
    case Transpose: {
        // Axis permutations above rank 2 are not followed.
        if (aboveRank2(node) || aboveRank2(ch[0])) return ValueRange(shapeOf(node));
        ValueRange r = self.rangeOf(ch[0], ignoreVarBounds);
        r.transpose();
        return r;
    }
    case Index: {
        ValueRange r = self.rangeOf(ch[0], ignoreVarBounds);
        if (r.isEmpty()) return r;
        return sliceRangeOf(r, node);
    }
    case Concat: {
        if (aboveRank2(node)) return ValueRange(shapeOf(node));
        for (const ENode* c : ch)
            if (aboveRank2(c)) return ValueRange(shapeOf(node));
        // Axis 0 stacks the parts by rows and is the default; any other value places them side by
        // side.
        int axis = node->intParams.empty() ? 0 : node->intParams[0];
        std::vector<ValueRange> parts;
        int rows = 0, cols = 0;
        for (const ENode* c : ch) {
            ValueRange p = self.rangeOf(c, ignoreVarBounds);
            if (p.isEmpty()) return ValueRange();
            if (parts.empty()) {
                rows = rowsOf(p);
                cols = colsOf(p);
            } else if (axis == 0) {
                rows += rowsOf(p);
            } else {
                cols += colsOf(p);
            }
            parts.push_back(std::move(p));
        }
        if (parts.size() == 1) return parts[0];
        // The size across the joining axis comes from the first part. Entries of a wider part that
        // fall outside are skipped below, and places that a narrower part leaves unfilled stay
        // unbounded.
        ValueRange r(MatrixShape(rows, cols));
        int offset = 0;
        for (const ValueRange& p : parts) {
            int pr = rowsOf(p), pc = colsOf(p);
            for (int k = 0; k < pc; ++k)
                for (int l = 0; l < pr; ++l) {
                    int ri = axis == 0 ? offset + l : l, rj = axis == 0 ? k : offset + k;
                    if (ri >= rows || rj >= cols) continue;
                    r.setLowerAt(ri, rj, bAt(*p.lower, l, k));
                    r.setUpperAt(ri, rj, bAt(*p.upper, l, k));
                }
            // Moves on by the length of the part along the joining axis: after a 2 x 3 part on
            // axis 0, the next one starts at row 2.
            offset += axis == 0 ? pr : pc;
        }
        return r;
    }
    case Reshape: {
        // A reshape from or to rank above 2 reorders the storage.
        if (aboveRank2(node) || aboveRank2(ch[0])) return ValueRange(shapeOf(node));
        ValueRange r = self.rangeOf(ch[0], ignoreVarBounds);
        if (r.isEmpty() || ch.size() < 2) return r;
        // The second child carries the target shape; the node's own shape stands in when that one
        // is empty.
        MatrixShape target(ch[1]->shape.empty() ? node->shape : ch[1]->shape);
        try {
            r.densify(target);
        } catch (const std::exception&) {
            return ValueRange(shapeOf(node));
        }
        return r;
    }
    case Add:
    case Sum: {
        ValueRange r = self.rangeOf(ch[0], ignoreVarBounds);
        for (std::size_t k = 1; k < ch.size(); ++k) r.addScaled(self.rangeOf(ch[k], ignoreVarBounds), 1.0);
        return r;
    }
    case Subtract: {
        ValueRange r = self.rangeOf(ch[0], ignoreVarBounds);
        if (ch.size() > 1) r.addScaled(self.rangeOf(ch[1], ignoreVarBounds), -1.0);
        return r;
    }
    case Divide: {
        ValueRange x = self.rangeOf(ch[0], ignoreVarBounds);
        if (x.isEmpty() || ch.size() < 2) return x;
        ValueRange y = self.rangeOf(ch[1], ignoreVarBounds);
        if (y.isEmpty()) return y;
        // Every divisor entry must keep its sign; a divisor that may reach
        // zero leaves the quotient undecided.
        RangeMatrices Y = y.boundsMatrices();
        // Checked over all entries, so a single divisor entry such as [-1, 1] leaves the whole
        // quotient unbounded, while [0.5, 2] passes. Beyond this point the reciprocal is finite
        // and monotonic in each entry.
        bool signKept = (Y.lower.array() >= kTol).all() || (Y.upper.array() <= -kTol).all();
        if (!signKept) return ValueRange(shapeOf(node));
        return productRange(x, reciprocalRange(y));
    }
    case ElemProduct:
    case DotProduct: return self.elementwiseProductRange(node, ignoreVarBounds);
    case MatProduct: return self.matrixProductRange(node, ignoreVarBounds);
    case SumElements: return self.sumOfElementsRange(node, ignoreVarBounds);
    case GeZero: {
        ValueRange r = self.rangeOf(ch[0], ignoreVarBounds);
        r.applyNonNegative();
        return r;
    }
    case Equal: {
        ValueRange r = self.rangeOf(ch[0], ignoreVarBounds);
        const ENode* last = ch.back();
        // A constant right side within 1e-8 of zero counts as zero and is not subtracted; anything
        // else is moved to the left first, so that the test is always against zero.
        if (ch.size() > 1 && !(last->isScalarConstant() && std::fabs(last->getDouble()) <= 1e-8))
            r.addScaled(self.rangeOf(ch[1], ignoreVarBounds), -1.0);
        r.applyEqualsZero();
        return r;
    }
    default: return ValueRange();
    }
}

}  // namespace

ValueRange ASTProblem::rangeOf(const ENode* node, bool ignoreVarBounds) const {
    // Must be created before the depth test, since outermost() means a count of exactly 1 with
    // this call included.
    const DepthGuard guard;
    // Inner calls have no handlers, so one oversized node anywhere below ends the whole evaluation
    // at the outermost call rather than yielding a partly evaluated result.
    if (!guard.outermost()) return evaluateRange(*this, node, ignoreVarBounds);
    try {
        return evaluateRange(*this, node, ignoreVarBounds);
    } catch (const RangeTooLarge&) {
        // A dense range of an oversized node's own shape is just what must not be allocated, so a
        // scalar unbounded range stands for it. If only a descendant was too large, the result
        // keeps the node's shape.
        if (!node || tooLarge(node->shape)) return scalarRange(-kInf, kInf);
        return ValueRange(shapeOf(node));
    } catch (const DimConsistentException&) {
        // Ranges whose shapes do not combine say nothing about the value.
        return ValueRange(shapeOf(node));
    } catch (const BroadcastingDimException&) {
        return ValueRange(shapeOf(node));
    }
}

}  // namespace zq
