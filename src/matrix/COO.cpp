/*
 * Stores a sparse matrix as a list of entries and implements products, scaling, conversion and
 * Gram matrices by passes over that list. Both constructors run normalizeEntries, which
 * establishes the order by row and column that gramAtA and toCSCArrays depend on, and which makes
 * positions unique so that get can stop at its first match. The shape is derived from the indices,
 * so a caller that needs trailing empty rows or columns widens it afterwards with expandRows and
 * expandCols. Scaling changes values in place without normalising again, so zeros can stay in the
 * list until simplify runs.
 */
#include "matrix/COO.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>

#include "matrix/CSC.h"
#include "kernel/CscKernels.h"
#include "matrix/DenseMat.h"
#include "matrix/MatrixUtil.h"
#include "util/MyException.h"

// The file name this source reports its errors under.
constexpr const char* kCOOSource = "COO.cpp";

namespace brask::sparse {

using brask::detail::preScale;

namespace {

// Only negative indices are refused; there is no upper limit to test, because the constructors
// derive the shape from the largest index.
void checkIndex(int r, int c) {
    if (r < 0 || c < 0)
        throw zq::OUT_BOUNDARY_Exception(kCOOSource, __LINE__,
                                         "negative index in a coordinate list");
}

// Appends the selected products of every pair of entries in [b, e), taking the
// index of the pair's sides through `key`.
template <typename It, typename Key>
void appendPairs(It b, It e, int trianglePart, Key key, std::vector<CooEntry>& out) {
    const bool all = trianglePart == 0;
    const bool lower = isLowerPart(trianglePart);
    for (It p = b; p != e; ++p)
        for (It q = b; q != e; ++q) {
            // The pair (p, q) lands at row key(p), column key(q), and both orders are visited.
            // Entries in columns 0 and 2 with values 3 and 5 give 9 at (0, 0), 15 at (0, 2) and
            // (2, 0), and 25 at (2, 2); the lower class drops (0, 2).
            const int c1 = key(*p), c2 = key(*q);
            if (all || (lower ? c1 >= c2 : c2 >= c1)) out.push_back({c1, c2, p->value * q->value});
        }
}

}  // namespace

bool operator<(const CooEntry& a, const CooEntry& b) {
    if (a.row != b.row) return a.row < b.row;
    if (a.col != b.col) return a.col < b.col;
    // Comparing by value as the last step makes the order in which duplicates are summed, and so
    // the rounding, independent of the input order. A plain < would not give std::sort a
    // consistent order once NaN occurs.
    return valueLess(a.value, b.value);
}

void normalizeEntries(std::vector<CooEntry>& e) {
    if (e.size() <= 1) return;
    std::sort(e.begin(), e.end());
    size_t w = 0;
    for (size_t k = 1; k < e.size(); ++k) {
        // Index w marks the last entry kept. The list (0, 1, 2), (0, 1, 3), (1, 0, 4) becomes (0,
        // 1, 5), (1, 0, 4).
        if (e[k].row == e[w].row && e[k].col == e[w].col) {
            e[w].value = e[k].value + e[w].value;
        } else {
            e[++w] = e[k];
        }
    }
    e.resize(w + 1);
    // Zeros are removed only after merging, since duplicates such as 2 and -2 cancel only then.
    e.erase(std::remove_if(e.begin(), e.end(), [](const CooEntry& x) { return x.value == 0.0; }),
            e.end());
}

COO<double>::COO(const std::vector<int>& r, const std::vector<int>& c, const std::vector<double>& v)
    : Matrix(MatrixKind::COO, 1, 1) {
    // Longer column or value vectors are accepted, and their surplus elements are ignored.
    if (c.size() < r.size() || v.size() < r.size())
        throw zq::DimConsistentException(kCOOSource, __LINE__, "triplet vectors of unequal length");
    int maxRow = 0, maxCol = 0;
    entries.reserve(r.size());
    for (size_t k = 0; k < r.size(); ++k) {
        checkIndex(r[k], c[k]);
        maxRow = std::max(maxRow, r[k]);
        maxCol = std::max(maxCol, c[k]);
        entries.push_back({r[k], c[k], v[k]});
    }
    // The maxima were taken before normalising. Triplets (0, 0, 1), (4, 2, 3) and (4, 2, -3)
    // therefore give a 5 x 3 matrix, while the list constructor would make it 1 x 1.
    rows = maxRow + 1;
    cols = maxCol + 1;
    normalizeEntries(entries);
}

COO<double>::COO(std::vector<CooEntry>&& e) : Matrix(MatrixKind::COO, 1, 1), entries(std::move(e)) {
    e.clear();
    normalizeEntries(entries);
    int maxRow = 0, maxCol = 0;
    for (const CooEntry& x : entries) {
        checkIndex(x.row, x.col);
        maxRow = std::max(maxRow, x.row);
        maxCol = std::max(maxCol, x.col);
    }
    rows = maxRow + 1;
    cols = maxCol + 1;
}

void COO<double>::simplify() { normalizeEntries(entries); }

bool COO<double>::isZero() const {
    // Values are tested because a stored zero is possible, for example after scale(0). The negated
    // comparison makes NaN count as non-zero.
    for (const CooEntry& x : entries)
        if (!(x.value == 0.0)) return false;
    return true;
}

double COO<double>::get(int i, int j) const {
    for (const CooEntry& x : entries)
        if (x.row == i && x.col == j) return x.value;
    return 0.0;
}

MatrixPtr COO<double>::clone() const { return std::make_shared<COO>(*this); }

MatrixPtr COO<double>::vectorize(bool columnMajor) const {
    const int n = detail::vectorLength(rows, cols, kCOOSource, __LINE__);
    std::vector<int> idx;
    std::vector<double> vals;
    idx.reserve(entries.size());
    vals.reserve(entries.size());
    for (const CooEntry& x : entries) {
        // In a 3 x 4 matrix, entry (2, 1) moves to 1 * 3 + 2 = 5 by columns and to 2 * 4 + 1 = 9
        // by rows. Column-major positions are not passed on in ascending order, because the
        // entries are ordered by row.
        idx.push_back(columnMajor ? x.col * rows + x.row : x.row * cols + x.col);
        vals.push_back(x.value);
    }
    return std::make_shared<VecCSC<double>>(int(n), idx, vals);
}

void COO<double>::emitTriplets(std::vector<int>& r, std::vector<int>& c, std::vector<double>& v) const {
    for (const CooEntry& x : entries) {
        r.push_back(x.row);
        c.push_back(x.col);
        v.push_back(x.value);
    }
}

void COO<double>::toCSCArrays(std::vector<int>& cp, std::vector<int>& ri, std::vector<double>& v,
                              int trianglePart) const {
    // Works in two passes: count the entries per column, turn the counts into column starts, then
    // place each entry. Both passes must apply the same triangle filter, or the slots would not
    // match the counts.
    cp.assign(size_t(cols) + 1, 0);
    std::vector<int> count(size_t(cols), 0);
    for (const CooEntry& x : entries)
        if (inTrianglePart(trianglePart, x.row, x.col)) ++count[size_t(x.col)];
    for (int j = 0; j < cols; ++j) cp[size_t(j) + 1] = cp[size_t(j)] + count[size_t(j)];
    ri.resize(size_t(cp[size_t(cols)]));
    v.resize(size_t(cp[size_t(cols)]));
    // From here count holds how many slots of each column are filled. Entries (0, 1), (1, 0), (1,
    // 1) give column starts 0, 1, 3 and go to slots 1, 0, 2; row indices ascend within a column
    // because the list is ordered by row.
    std::fill(count.begin(), count.end(), 0);
    for (const CooEntry& x : entries) {
        if (!inTrianglePart(trianglePart, x.row, x.col)) continue;
        const int slot = cp[size_t(x.col)] + count[size_t(x.col)]++;
        ri[size_t(slot)] = x.row;
        v[size_t(slot)] = x.value;
    }
}

void COO<double>::expandRows(int n) {
    // The shape only grows, since shrinking it could leave entries outside the matrix.
    if (n > rows) setRows(n);
}

void COO<double>::expandCols(int n) {
    if (n > cols) setCols(n);
}

void COO<double>::scale(double a) {
    for (CooEntry& x : entries) x.value = x.value * a;
}

int COO<double>::nonZeroCount() const {
    int n = 0;
    for (const CooEntry& x : entries)
        if (x.value != 0.0) ++n;
    return n;
}

bool COO<double>::hasAtMostOneNonzeroPerRow() const {
    std::vector<unsigned char> count(size_t(rows), 0);
    for (const CooEntry& x : entries) {
        if (x.value == 0.0) continue;
        // The early return keeps the counter at 2 or below, so an unsigned char cannot wrap.
        if (++count[size_t(x.row)] > 1) return false;
    }
    return true;
}

int COO<double>::rowNonZeroCount(int i) const {
    // Counts stored entries without looking at their values, so a zero left by scaling is
    // included, unlike in nonZeroCount.
    return int(std::count_if(entries.begin(), entries.end(), [i](const CooEntry& x) { return x.row == i; }));
}

int COO<double>::colNonZeroCount(int j) const {
    return int(std::count_if(entries.begin(), entries.end(), [j](const CooEntry& x) { return x.col == j; }));
}

void COO<double>::addTo(DenseData& y, double alpha, double beta) const {
    if (y.rows < rows || y.cols < cols)
        throw zq::DimConsistentException(kCOOSource, __LINE__,
                                         "addTo target smaller than the matrix");
    // Scaling comes before the additions, otherwise beta would multiply the newly added products
    // as well.
    if (beta != 1.0) y.scale(beta);
    const std::int64_t ld = y.leadingDim;
    if (y.isDouble()) {
        double* d = static_cast<double*>(y.data());
        for (const CooEntry& x : entries) d[x.row + x.col * ld] += x.value * alpha;
    } else {
        float* d = static_cast<float*>(y.data());
        for (const CooEntry& x : entries) {
            float& t = d[x.row + x.col * ld];
            // The sum is formed in double and rounded to float once per entry.
            t = float(double(t) + x.value * alpha);
        }
    }
}

void COO<double>::colAxpy(int k, double* buf, double a, double b) const {
    preScale(buf, rows, false, b);
    for (const CooEntry& x : entries)
        if (x.col == k) buf[x.row] = x.value * a + buf[x.row];
}

void COO<double>::rowAxpy(int k, double* buf, double a, double b) const {
    preScale(buf, cols, false, b);
    for (const CooEntry& x : entries)
        if (x.row == k) buf[x.col] = x.value * a + buf[x.col];
}

void COO<double>::gemv(const double* x, double* y, bool keepY, double alpha, double beta) const {
    preScale(y, rows, keepY, beta);
    // With alpha 0 the prescaling of y has already happened and x is not read, so a NaN in x
    // cannot reach y.
    if (alpha == 0.0) return;
    for (const CooEntry& e : entries) y[e.row] = (e.value * alpha) * x[e.col] + y[e.row];
}

void COO<double>::gemvT(const double* x, double* y, bool keepY, double alpha, double beta) const {
    // The transposed product swaps the roles: y has one element per column and x one per row.
    preScale(y, cols, keepY, beta);
    if (alpha == 0.0) return;
    for (const CooEntry& e : entries) y[e.col] = (e.value * alpha) * x[e.row] + y[e.col];
}

void COO<double>::sgemv(const float* x, float* y, bool keepY, float alpha, float beta) const {
    preScale(y, rows, keepY, beta);
    if (alpha == 0.0f) return;
    for (const CooEntry& e : entries)
        y[e.row] = float(double(x[e.col]) * (e.value * double(alpha)) + double(y[e.row]));
}

void COO<double>::sgemvT(const float* x, float* y, bool keepY, float alpha, float beta) const {
    preScale(y, cols, keepY, beta);
    if (alpha == 0.0f) return;
    for (const CooEntry& e : entries)
        y[e.col] = float(double(x[e.row]) * (e.value * double(alpha)) + double(y[e.col]));
}

MatrixPtr COO<double>::gramAtA(int trianglePart) const {
    std::vector<CooEntry> products;
    // Element (i, j) of the product sums A(k, i) * A(k, j) over the rows k, so only entries of the
    // same row are paired. Each row is one consecutive run because the list is ordered by row.
    for (size_t b = 0; b < entries.size();) {
        size_t e = b;
        while (e < entries.size() && entries[e].row == entries[b].row) ++e;
        appendPairs(entries.begin() + std::ptrdiff_t(b), entries.begin() + std::ptrdiff_t(e),
                    trianglePart, [](const CooEntry& x) { return x.col; }, products);
        b = e;
    }
    // The constructor adds up products that different rows contributed to the same position. Its
    // shape covers only surviving entries, so empty trailing columns have to be restored by
    // widening to cols.
    auto g = std::make_shared<COO>(std::move(products));
    g->expandRows(cols);
    g->expandCols(cols);
    return g;
}

MatrixPtr COO<double>::gramAAt(int trianglePart) const {
    // Pairs are needed within a column here, and the row order scatters a column's entries, so a
    // copy is sorted by column and the matrix stays unchanged.
    std::vector<CooEntry> byCol(entries);
    std::sort(byCol.begin(), byCol.end(), [](const CooEntry& a, const CooEntry& b) {
        if (a.col != b.col) return a.col < b.col;
        if (a.row != b.row) return a.row < b.row;
        return valueLess(a.value, b.value);
    });
    std::vector<CooEntry> products;
    for (size_t b = 0; b < byCol.size();) {
        size_t e = b;
        while (e < byCol.size() && byCol[e].col == byCol[b].col) ++e;
        appendPairs(byCol.begin() + std::ptrdiff_t(b), byCol.begin() + std::ptrdiff_t(e),
                    trianglePart, [](const CooEntry& x) { return x.row; }, products);
        b = e;
    }
    auto g = std::make_shared<COO>(std::move(products));
    g->expandRows(rows);
    g->expandCols(rows);
    return g;
}

void COO<double>::scaleRows(const double* v, double a) {
    // The vector v needs one factor per row; in scaleCols it needs one per column.
    for (CooEntry& x : entries) x.value = (v[x.row] * a) * x.value;
}

void COO<double>::scaleCols(const double* v, double a) {
    for (CooEntry& x : entries) x.value = (v[x.col] * a) * x.value;
}

}  // namespace brask::sparse
