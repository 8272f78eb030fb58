/*
 * Implements two matrix kinds that store one value per row: a scaled row selection, where several
 * rows may pick the same column, and a square diagonal. With at most one product per row, the
 * kernels, conversions and Gram products run over the stored entries instead of over rows*cols
 * positions. Products that write one output per row combine old and new value in a single step,
 * while transposed products first scale the output and then accumulate, since several rows can hit
 * one column. Stored zeros are legal, and each method either drops them or carries them along.
 */
#include "matrix/RowPermutationMatrix.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <numeric>
#include <set>

#include "expr/ErrorSites.h"
#include "matrix/CSC.h"
#include "matrix/DenseMat.h"
#include "matrix/MatrixUtil.h"

namespace brask {

using detail::combine;
using detail::forTarget;

constexpr const char* kRowPermutationMatrixSource = "RowPermutationMatrix.cpp";

namespace {

// Runs in the base class initializer, before the vector is moved into its member, so the size is
// still the real one.
int checkedRowCount(size_t n) {
    if (n > size_t(INT_MAX)) throw zq::DimConsistentException(zq::expr_error::kRowsNotPositive);
    return int(n);
}

// Passes keepY = false, so b is applied in each case; with b == 0 the buffer is overwritten
// without being read.
void bufPreScale(double* buf, int n, double b) { detail::preScale(buf, n, false, b); }

}  // namespace

// ---- RowPermutationMatrix ------------------------------------------------------

RowPermutationMatrix::RowPermutationMatrix(std::vector<RowEntry> e, int c)
    : Matrix(MatrixKind::RowPermutationMatrix, checkedRowCount(e.size()), c), entries(std::move(e)) {
    // The other methods index buffers and counters by e.column without a check, so the range is
    // enforced once here.
    for (const RowEntry& x : entries)
        if (x.column < 0 || x.column >= cols)
            throw zq::OUT_BOUNDARY_Exception(kRowPermutationMatrixSource, __LINE__,
                                             "row entry outside the column range");
}

bool RowPermutationMatrix::isZero() const {
    return std::all_of(entries.begin(), entries.end(), [](const RowEntry& e) { return e.value == 0.0; });
}

MatrixPtr RowPermutationMatrix::clone() const { return std::make_shared<RowPermutationMatrix>(*this); }

// Gives the matrix as one sparse column with ascending indices and without the stored zeros. In a
// 3 x 4 matrix the entry of row 1 in column 2 gets index 2*3+1 = 7 column by column, or 1*4+2 = 6
// row by row. The length check comes first and keeps these int products in range.
MatrixPtr RowPermutationMatrix::vectorize(bool columnMajor) const {
    const int n = detail::vectorLength(rows, cols, kRowPermutationMatrixSource, __LINE__);
    std::vector<int> idx;
    std::vector<double> vals;
    if (columnMajor) {
        std::vector<int> order;
        for (int i = 0; i < rows; ++i)
            if (entries[size_t(i)].value != 0.0) order.push_back(i);
        // Entries are stored by row, so column-major order needs a sort by column. Stability keeps
        // rows that share a column ascending, which makes the final indices ascending too.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
            return entries[size_t(a)].column < entries[size_t(b)].column;
        });
        for (int i : order) {
            idx.push_back(entries[size_t(i)].column * rows + i);
            vals.push_back(entries[size_t(i)].value);
        }
    } else {
        for (int i = 0; i < rows; ++i) {
            const RowEntry& e = entries[size_t(i)];
            if (e.value != 0.0) {
                idx.push_back(i * cols + e.column);
                vals.push_back(e.value);
            }
        }
    }
    return std::make_shared<sparse::VecCSC<double>>(n, idx, vals);
}

// Appends to the lists without clearing them, and emits stored zeros as well.
void RowPermutationMatrix::emitTriplets(std::vector<int>& r, std::vector<int>& c,
                                        std::vector<double>& v) const {
    for (int i = 0; i < rows; ++i) {
        r.push_back(i);
        c.push_back(entries[size_t(i)].column);
        v.push_back(entries[size_t(i)].value);
    }
}

// Counting sort of the rows by column. Columns 1, 0, 1 for rows 0 to 2 with cols = 2 give cp = {0,
// 1, 3} and ri = {1, 0, 2}. Rows are visited in ascending order, so row indices ascend within each
// column.
void RowPermutationMatrix::toCSCArrays(std::vector<int>& cp, std::vector<int>& ri,
                                       std::vector<double>& v, int trianglePart) const {
    // Shared by the counting and the filling pass; they must accept the same rows, or the slots
    // would not match the counts.
    auto passes = [&](int i) {
        const RowEntry& e = entries[size_t(i)];
        return e.value != 0.0 && inTrianglePart(trianglePart, i, e.column);
    };
    ri.clear();
    v.clear();
    cp.assign(size_t(cols) + 1, 0);
    // Counts go one place to the right, so that the running sum turns cp[j] into the start of
    // column j.
    for (int i = 0; i < rows; ++i)
        if (passes(i)) ++cp[size_t(entries[size_t(i)].column) + 1];
    for (int j = 0; j < cols; ++j) cp[size_t(j) + 1] += cp[size_t(j)];
    ri.resize(size_t(cp[size_t(cols)]));
    v.resize(size_t(cp[size_t(cols)]));
    // A moving copy of the column starts, because cp itself is a result and must stay as it is.
    std::vector<int> next(cp.begin(), cp.end() - 1);
    for (int i = 0; i < rows; ++i) {
        if (!passes(i)) continue;
        const int slot = next[size_t(entries[size_t(i)].column)]++;
        ri[size_t(slot)] = i;
        v[size_t(slot)] = entries[size_t(i)].value;
    }
}

// Never shrinks. New rows get the entry {0, 0.0}, which keeps the rule of one entry per row while
// reading as zero.
void RowPermutationMatrix::expandRows(int n) {
    if (n <= rows) return;
    entries.resize(size_t(n), RowEntry{0, 0.0});
    setRows(n);
}

void RowPermutationMatrix::expandCols(int n) {
    if (n > cols) setCols(n);
}

void RowPermutationMatrix::scale(double a) {
    for (RowEntry& e : entries) e.value = a * e.value;
}

// With rows == cols, reaching each column through a nonzero entry takes all rows, one per column,
// so the matrix is a scaled permutation. Columns 0, 0, 2 in a 3 x 3 matrix give distinct = 2 and
// the answer false.
bool RowPermutationMatrix::isTriviallyInvertible() const {
    if (rows != cols) return false;
    std::vector<unsigned char> used(size_t(cols), 0);
    int distinct = 0;
    for (const RowEntry& e : entries)
        if (e.value != 0.0 && !used[size_t(e.column)]) {
            used[size_t(e.column)] = 1;
            ++distinct;
        }
    return distinct == cols;
}

// This count and the row and column counts below go by stored entries, so a stored 0 is included
// and the results are upper bounds.
int RowPermutationMatrix::nonZeroCount() const { return rows; }
bool RowPermutationMatrix::hasAtMostOneNonzeroPerRow() const { return true; }
int RowPermutationMatrix::rowNonZeroCount(int) const { return 1; }
int RowPermutationMatrix::colNonZeroCount(int j) const {
    return int(std::count_if(entries.begin(), entries.end(), [j](const RowEntry& e) { return e.column == j; }));
}

// Beta is applied to the whole target before the entries are added. Positions are column-major and
// formed in 64 bits because ld is, so a large target does not overflow int.
void RowPermutationMatrix::addTo(DenseData& y, double alpha, double beta) const {
    detail::addToPrologue(*this, y, beta, kRowPermutationMatrixSource, __LINE__);
    const std::int64_t ld = y.leadingDim;
    forTarget(y, [&](auto add) {
        for (int i = 0; i < rows; ++i) add(i + entries[size_t(i)].column * ld, alpha * entries[size_t(i)].value);
    });
}

// buf has one element per row and becomes a * column k + b * buf. With b == 0 the old contents are
// not read.
void RowPermutationMatrix::colAxpy(int k, double* buf, double a, double b) const {
    for (int i = 0; i < rows; ++i) {
        const RowEntry& e = entries[size_t(i)];
        const double old = b == 0.0 ? 0.0 : b * buf[i];
        buf[i] = e.column == k ? old + a * e.value : old;
    }
}

// buf has one element per column; after scaling, the single entry of row k is all there is to add.
void RowPermutationMatrix::rowAxpy(int k, double* buf, double a, double b) const {
    bufPreScale(buf, cols, b);
    const RowEntry& e = entries[size_t(k)];
    buf[e.column] += a * e.value;
}

// Each output depends on one entry only, so it is written in one step and needs no separate
// scaling pass.
void RowPermutationMatrix::gemv(const double* x, double* y, bool, double alpha, double beta) const {
    for (int i = 0; i < rows; ++i) {
        const RowEntry& e = entries[size_t(i)];
        y[i] = combine(e.value * alpha * x[e.column], beta, y[i]);
    }
}

// Several rows may add to the same y element, so beta has to be applied once up front and not per
// row. The return for alpha == 0 comes after the scaling, which is still due then.
void RowPermutationMatrix::gemvT(const double* x, double* y, bool keepY, double alpha, double beta) const {
    detail::preScale(y, cols, keepY, beta);
    if (alpha == 0.0) return;
    for (int i = 0; i < rows; ++i) {
        const RowEntry& e = entries[size_t(i)];
        y[e.column] += alpha == 1.0 ? e.value * x[i] : e.value * alpha * x[i];
    }
}

// The product is formed in double and rounded to float once, inside combine.
void RowPermutationMatrix::sgemv(const float* x, float* y, bool, float alpha, float beta) const {
    for (int i = 0; i < rows; ++i) {
        const RowEntry& e = entries[size_t(i)];
        y[i] = combine(double(x[e.column]) * (e.value * double(alpha)), beta, y[i]);
    }
}

void RowPermutationMatrix::sgemvT(const float* x, float* y, bool keepY, float alpha, float beta) const {
    detail::preScale(y, cols, keepY, beta);
    if (alpha == 0.0f) return;
    for (int i = 0; i < rows; ++i) {
        const RowEntry& e = entries[size_t(i)];
        const double t = alpha == 1.0f ? e.value * double(x[i]) : e.value * double(alpha) * double(x[i]);
        y[e.column] = float(double(y[e.column]) + t);
    }
}

// Two different columns never share a row, so their product vanishes and the result is diagonal,
// which makes the triangle argument irrelevant. Values 2 and 3 in the same column give 4 + 9 = 13
// there.
MatrixPtr RowPermutationMatrix::gramAtA(int) const {
    std::vector<double> d(size_t(cols), 0.0);
    for (const RowEntry& e : entries) d[size_t(e.column)] += e.value * e.value;
    return std::make_shared<DiagMatrix>(std::move(d));
}

// Entry (i, k) is the product of both row values if the rows select the same column, else 0. For
// columns 1, 0, 1 rows 0 and 2 form a group and yield (0,0), (0,2), (2,0) and (2,2). The work
// grows with the square of the group size.
MatrixPtr RowPermutationMatrix::gramAAt(int trianglePart) const {
    // Rows grouped by their column; pairs only within a group.
    std::vector<int> start(size_t(cols) + 1, 0);
    for (const RowEntry& e : entries) ++start[size_t(e.column) + 1];
    for (int j = 0; j < cols; ++j) start[size_t(j) + 1] += start[size_t(j)];
    std::vector<int> byCol(static_cast<size_t>(rows));
    {
        // Places the rows into their groups: start = {0, 1, 3} from the example gives byCol = {1,
        // 0, 2}.
        std::vector<int> next(start.begin(), start.end() - 1);
        for (int i = 0; i < rows; ++i) byCol[size_t(next[size_t(entries[size_t(i)].column)]++)] = i;
    }
    std::vector<int> r, c;
    std::vector<double> v;
    for (int j = 0; j < cols; ++j)
        for (int p = start[size_t(j)]; p < start[size_t(j) + 1]; ++p)
            for (int q = start[size_t(j)]; q < start[size_t(j) + 1]; ++q) {
                const int i = byCol[size_t(p)], k = byCol[size_t(q)];
                if (!inTrianglePart(trianglePart, i, k)) continue;
                r.push_back(i);
                c.push_back(k);
                v.push_back(entries[size_t(i)].value * entries[size_t(k)].value);
            }
    return std::make_shared<sparse::VecCSC<double>>(r, c, v);
}

// ---- DiagMatrix ----------------------------------------------------------------

DiagMatrix::DiagMatrix(std::vector<double> diag)
    : Matrix(MatrixKind::DiagMatrix, checkedRowCount(diag.size()), 1), d(std::move(diag)) {
    // The vector has already been moved away, so the square shape is completed from the row count.
    cols = rows;
}

bool DiagMatrix::isZero() const {
    return std::all_of(d.begin(), d.end(), [](double x) { return x == 0.0; });
}

MatrixPtr DiagMatrix::clone() const { return std::make_shared<DiagMatrix>(d); }

// A diagonal reads the same by rows and by columns, so the flag has no effect. Neighbouring
// diagonal entries lie n + 1 apart: n = 3 gives 0, 4, 8.
MatrixPtr DiagMatrix::vectorize(bool) const {
    const int n = rows;
    const int len = detail::vectorLength(n, n, kRowPermutationMatrixSource, __LINE__);
    std::vector<int> idx(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) idx[size_t(i)] = i * (n + 1);
    return std::make_shared<sparse::VecCSC<double>>(len, idx, d);
}

void DiagMatrix::emitTriplets(std::vector<int>& r, std::vector<int>& c, std::vector<double>& v) const {
    for (int i = 0; i < rows; ++i) {
        r.push_back(i);
        c.push_back(i);
        v.push_back(d[size_t(i)]);
    }
}

// One stored entry per column, zeros included: n = 3 gives cp = {0, 1, 2, 3} and ri = {0, 1, 2}.
// The diagonal belongs to either triangle, so the last argument is not needed.
void DiagMatrix::toCSCArrays(std::vector<int>& cp, std::vector<int>& ri, std::vector<double>& v, int) const {
    cp.resize(size_t(rows) + 1);
    std::iota(cp.begin(), cp.end(), 0);
    ri.resize(size_t(rows));
    std::iota(ri.begin(), ri.end(), 0);
    v = d;
}

// Rows and columns grow together, because the matrix has to stay square; the new diagonal entries
// are 0.
void DiagMatrix::expandRows(int n) {
    if (n <= rows) return;
    d.resize(size_t(n), 0.0);
    setRows(n);
    setCols(n);
}

void DiagMatrix::expandCols(int n) { expandRows(n); }
void DiagMatrix::scale(double a) {
    for (double& x : d) x = a * x;
}
bool DiagMatrix::isTriviallyInvertible() const {
    return std::none_of(d.begin(), d.end(), [](double x) { return x == 0.0; });
}
int DiagMatrix::nonZeroCount() const { return rows; }
bool DiagMatrix::hasAtMostOneNonzeroPerRow() const { return true; }
// Looks at the value, unlike nonZeroCount(), which also counts stored zeros.
int DiagMatrix::rowNonZeroCount(int i) const { return d[size_t(i)] != 0.0 ? 1 : 0; }
int DiagMatrix::colNonZeroCount(int j) const { return d[size_t(j)] != 0.0 ? 1 : 0; }

void DiagMatrix::addTo(DenseData& y, double alpha, double beta) const {
    detail::addToPrologue(*this, y, beta, kRowPermutationMatrixSource, __LINE__);
    const std::int64_t ld = y.leadingDim;
    forTarget(y, [&](auto add) {
        for (int i = 0; i < rows; ++i) add(i + i * ld, alpha * d[size_t(i)]);
    });
}

void DiagMatrix::colAxpy(int k, double* buf, double a, double b) const {
    bufPreScale(buf, rows, b);
    buf[k] += a * d[size_t(k)];
}
// Row k and column k of a diagonal matrix are the same vector; for the same reason the transposed
// products below forward to the plain ones.
void DiagMatrix::rowAxpy(int k, double* buf, double a, double b) const { colAxpy(k, buf, a, b); }

void DiagMatrix::gemv(const double* x, double* y, bool, double alpha, double beta) const {
    for (int i = 0; i < rows; ++i) y[i] = combine(d[size_t(i)] * alpha * x[i], beta, y[i]);
}
void DiagMatrix::gemvT(const double* x, double* y, bool keepY, double alpha, double beta) const {
    gemv(x, y, keepY, alpha, beta);
}
void DiagMatrix::sgemv(const float* x, float* y, bool, float alpha, float beta) const {
    for (int i = 0; i < rows; ++i) y[i] = combine(d[size_t(i)] * double(alpha) * double(x[i]), beta, y[i]);
}
void DiagMatrix::sgemvT(const float* x, float* y, bool keepY, float alpha, float beta) const {
    sgemv(x, y, keepY, alpha, beta);
}

// Both Gram products of a diagonal are the diagonal of squares, so gramAAt shares this code.
MatrixPtr DiagMatrix::gramAtA(int) const {
    std::vector<double> sq(d.size());
    for (size_t i = 0; i < d.size(); ++i) sq[i] = d[i] * d[i];
    return std::make_shared<DiagMatrix>(std::move(sq));
}
MatrixPtr DiagMatrix::gramAAt(int trianglePart) const { return gramAtA(trianglePart); }

}  // namespace brask

namespace zq {
std::shared_ptr<brask::DiagMatrix> makeDiagMatrix(const std::vector<double>& d) {
    return std::make_shared<brask::DiagMatrix>(d);
}
}  // namespace zq
