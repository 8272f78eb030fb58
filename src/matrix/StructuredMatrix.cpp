/*
 * Carries out products, in-place sums, growth and format conversion from a shape and at most one
 * stored number. The products fold that number and alpha into one value per output entry and pass
 * it to combine with beta and the old entry. Each addTo runs addToPrologue, the only place that
 * receives beta, before adding through forTarget. The axpy methods scale or overwrite a dense
 * buffer by b and add one row or column to it. Gram products return another of these types in
 * closed form instead of multiplying entries.
 */
#include "matrix/StructuredMatrix.h"

#include <climits>
#include <cstdint>
#include <ostream>

#include "matrix/COO.h"
#include "matrix/DenseMat.h"
#include "matrix/MatrixUtil.h"

namespace brask {

using detail::combine;
using detail::forTarget;

constexpr const char* kStructuredMatrixSource = "StructuredMatrix.cpp";

namespace {

// The caller multiplies in 64 bits and this caps the result. A 50000 x 50000 fill has 2500000000
// entries, which is more than an int holds, so INT_MAX is returned.
int clampedCount(std::int64_t n) { return n > INT_MAX ? INT_MAX : int(n); }

// buf := b*buf; b == 0 writes zeros without reading.
void bufPreScale(double* buf, int n, double b) { detail::preScale(buf, n, false, b); }

// Builds CSC arrays with one entry s in each column. For n = 3, cp is 0,1,2,3 and ri is 0,1,2. The
// loop over cp runs to n inclusive because the last element holds the total count.
void diagonalCsc(int n, double s, std::vector<int>& cp, std::vector<int>& ri, std::vector<double>& v) {
    cp.resize(size_t(n) + 1);
    ri.resize(size_t(n));
    v.assign(size_t(n), s);
    for (int i = 0; i <= n; ++i) cp[size_t(i)] = i;
    for (int i = 0; i < n; ++i) ri[size_t(i)] = i;
}

}  // namespace

// ---- ZeroMat -------------------------------------------------------------------

ZeroMat::ZeroMat(int r, int c) : Matrix(MatrixKind::ZeroMat, r, c) {}

std::ostream& ZeroMat::dump(std::ostream& os, zq::DumpContext) const {
    return os << "zero(" << rows << "," << cols << ")";
}
MatrixPtr ZeroMat::clone() const { return std::make_shared<ZeroMat>(*this); }
// The order flag does not matter, since all entries are equal. vectorLength turns rows and cols
// into the length of the column.
MatrixPtr ZeroMat::vectorize(bool) const {
    return std::make_shared<ZeroMat>(
        detail::vectorLength(rows, cols, kStructuredMatrixSource, __LINE__), 1);
}
void ZeroMat::emitTriplets(std::vector<int>&, std::vector<int>&, std::vector<double>&) const {}
// Column pointers that are all 0 describe empty columns, but there must still be cols + 1 of them.
// The triangle part cannot change an empty pattern.
void ZeroMat::toCSCArrays(std::vector<int>& cp, std::vector<int>& ri, std::vector<double>& v, int) const {
    cp.assign(size_t(cols) + 1, 0);
    ri.clear();
    v.clear();
}
// Growth only: a smaller or equal n leaves the shape alone. The new rows need no fill because get
// returns 0 everywhere.
void ZeroMat::expandRows(int n) {
    if (n > rows) setRows(n);
}
void ZeroMat::expandCols(int n) {
    if (n > cols) setCols(n);
}
void ZeroMat::scale(double) {}
bool ZeroMat::isTriviallyInvertible() const { return false; }
int ZeroMat::nonZeroCount() const { return 0; }
bool ZeroMat::hasAtMostOneNonzeroPerRow() const { return true; }
int ZeroMat::rowNonZeroCount(int) const { return 0; }
int ZeroMat::colNonZeroCount(int) const { return 0; }
// Adding alpha times zero changes nothing, so the prologue, which receives beta, is the whole job.
void ZeroMat::addTo(DenseData& y, double, double beta) const {
    detail::addToPrologue(*this, y, beta, kStructuredMatrixSource, __LINE__);
}
// With a zero column the update a*col + b*buf shrinks to b*buf, so neither the index nor a is
// used.
void ZeroMat::colAxpy(int, double* buf, double, double b) const { bufPreScale(buf, rows, b); }
void ZeroMat::rowAxpy(int, double* buf, double, double b) const { bufPreScale(buf, cols, b); }
// Only beta*y is left of the product. x is not read and may hold anything.
void ZeroMat::gemv(const double*, double* y, bool, double, double beta) const {
    detail::preScale(y, rows, false, beta);
}
void ZeroMat::gemvT(const double*, double* y, bool, double, double beta) const {
    detail::preScale(y, cols, false, beta);
}
void ZeroMat::sgemv(const float*, float* y, bool, float, float beta) const {
    detail::preScale(y, rows, false, beta);
}
void ZeroMat::sgemvT(const float*, float* y, bool, float, float beta) const {
    detail::preScale(y, cols, false, beta);
}
// A'A is cols x cols and AA' is rows x rows, so a 2 x 5 zero matrix gives 5 x 5 here and 2 x 2
// below.
MatrixPtr ZeroMat::gramAtA(int) const { return std::make_shared<ZeroMat>(cols, cols); }
MatrixPtr ZeroMat::gramAAt(int) const { return std::make_shared<ZeroMat>(rows, rows); }

// ---- ConsVec -------------------------------------------------------------------

ConsVec::ConsVec(int n, double value) : Matrix(MatrixKind::ConsVec, n, 1), v(value) {}

// A single row prints as a bare number. With v = 2 and three rows the text is 2@[3*1].
std::ostream& ConsVec::dump(std::ostream& os, zq::DumpContext) const {
    os << v;
    if (rows != 1) os << "@[" << rows << "*" << cols << "]";
    return os;
}
MatrixPtr ConsVec::clone() const { return std::make_shared<ConsVec>(*this); }
// A column is its own vectorisation in either order, so a copy is enough.
MatrixPtr ConsVec::vectorize(bool) const { return std::make_shared<ConsVec>(*this); }
void ConsVec::emitTriplets(std::vector<int>& r, std::vector<int>& c, std::vector<double>& val) const {
    for (int i = 0; i < rows; ++i) {
        r.push_back(i);
        c.push_back(0);
        val.push_back(v);
    }
}
void ConsVec::toCSCArrays(std::vector<int>& cp, std::vector<int>& ri, std::vector<double>& val,
                          int trianglePart) const {
    // The upper triangle of a one-column matrix holds just row 0, while the lower triangle holds
    // the whole column. If both tests are true the whole column is written. With 4 rows, upper
    // only gives cp = 0,1 and otherwise cp = 0,4.
    const int count = (!isLowerPart(trianglePart) && isUpperPart(trianglePart)) ? 1 : rows;
    cp = {0, count};
    ri.resize(size_t(count));
    for (int i = 0; i < count; ++i) ri[size_t(i)] = i;
    val.assign(size_t(count), v);
}
void ConsVec::expandRows(int n) {
    if (n > rows) setRows(n);
}
// The width stays at one column, so a request for more columns has no effect.
void ConsVec::expandCols(int) {}
void ConsVec::scale(double a) { v *= a; }
bool ConsVec::isTriviallyInvertible() const { return rows == 1 && v != 0.0; }
// Entries are counted by position, whatever v is, which matches emitTriplets: a column of zeros
// still reports rows entries. ScaleMatrix and OneValueMatrix report 0 in that case.
int ConsVec::nonZeroCount() const { return rows; }
bool ConsVec::hasAtMostOneNonzeroPerRow() const { return true; }
int ConsVec::rowNonZeroCount(int) const { return 1; }
int ConsVec::colNonZeroCount(int) const { return rows; }
void ConsVec::addTo(DenseData& y, double alpha, double beta) const {
    detail::addToPrologue(*this, y, beta, kStructuredMatrixSource, __LINE__);
    // The matrix has one column, so the offset into the target is just the row and the leading
    // dimension is not needed.
    forTarget(y, [&](auto add) {
        for (int i = 0; i < rows; ++i) add(i, alpha * v);
    });
}
void ConsVec::colAxpy(int, double* buf, double a, double b) const {
    // When b is 0 the old buffer is not read, so NaN or uninitialised contents cannot leak into
    // the result.
    for (int i = 0; i < rows; ++i) buf[i] = b != 0.0 ? b * buf[i] + a * v : a * v;
}
void ConsVec::rowAxpy(int, double* buf, double a, double b) const {
    // A row of this matrix has a single entry, so only buf[0] is touched.
    buf[0] = b != 0.0 ? a * v + b * buf[0] : a * v;
}
void ConsVec::gemv(const double* x, double* y, bool, double alpha, double beta) const {
    // x has one element, so all rows share the same product. With v = 2, alpha = 3 and x[0] = 4, p
    // is 24.
    const double p = v * alpha * x[0];
    for (int i = 0; i < rows; ++i) y[i] = combine(p, beta, y[i]);
}
void ConsVec::gemvT(const double* x, double* y, bool, double alpha, double beta) const {
    // The result is one number. It starts from beta*y[0], or from 0 without reading y when beta is
    // 0. With v = 2, alpha = 1, beta = 0 and x = 1,2,3 it ends at 12.
    double acc = beta == 0.0 ? 0.0 : beta * y[0];
    for (int i = 0; i < rows; ++i) acc += v * alpha * x[i];
    y[0] = acc;
}
void ConsVec::sgemv(const float* x, float* y, bool, float alpha, float beta) const {
    const double p = v * double(alpha) * double(x[0]);
    for (int i = 0; i < rows; ++i) y[i] = combine(p, beta, y[i]);
}
void ConsVec::sgemvT(const float* x, float* y, bool, float alpha, float beta) const {
    float acc = beta == 0.0f ? 0.0f : beta * y[0];
    // Each step is computed in double and rounded back to float, so the running sum has float
    // precision.
    for (int i = 0; i < rows; ++i) acc = float(double(acc) + v * double(alpha) * double(x[i]));
    y[0] = acc;
}
// The sum of rows equal squares: 3 rows of v = 2 give a 1 x 1 matrix holding 12. The count is
// multiplied by v as a double, so there is no integer overflow. AA' has v*v in every position.
MatrixPtr ConsVec::gramAtA(int) const { return std::make_shared<ScaleMatrix>(1, rows * v * v); }
MatrixPtr ConsVec::gramAAt(int) const { return std::make_shared<OneValueMatrix>(rows, rows, v * v); }

// ---- ScaleMatrix ---------------------------------------------------------------

ScaleMatrix::ScaleMatrix(int n, double value) : Matrix(MatrixKind::ScaleMatrix, 1, 1), s(value) {
    // The base is built as 1 x 1 and both dimensions take n here, which keeps the matrix square.
    setRows(n);
    cols = n;
}

std::ostream& ScaleMatrix::dump(std::ostream& os, zq::DumpContext) const {
    os << s;
    if (rows != 1) os << "@[" << rows << "*" << rows << "]";
    return os;
}
// Goes through the constructor with the size and s, unlike ZeroMat and ConsVec, which clone
// through their copy constructors.
MatrixPtr ScaleMatrix::clone() const { return std::make_shared<ScaleMatrix>(rows, s); }
MatrixPtr ScaleMatrix::vectorize(bool) const {
    const int n = rows;
    const int len = detail::vectorLength(n, n, kStructuredMatrixSource, __LINE__);
    std::vector<int> r(static_cast<size_t>(n)), c(static_cast<size_t>(n), 0);
    // Diagonal entry i lands at i*n + i = i*(n + 1), so n = 3 gives rows 0, 4 and 8. The matrix is
    // symmetric, so row and column order agree. The product is formed in 64 bits before narrowing.
    for (int i = 0; i < n; ++i) r[size_t(i)] = int(std::int64_t(i) * (n + 1));
    auto m = std::make_shared<sparse::COO<double>>(r, c, std::vector<double>(size_t(n), s));
    // The triplets carry no shape, so the full n*n length is requested explicitly.
    m->expandRows(len);
    return m;
}
void ScaleMatrix::emitTriplets(std::vector<int>& r, std::vector<int>& c, std::vector<double>& v) const {
    for (int i = 0; i < rows; ++i) {
        r.push_back(i);
        c.push_back(i);
        v.push_back(s);
    }
}
void ScaleMatrix::toCSCArrays(std::vector<int>& cp, std::vector<int>& ri, std::vector<double>& v, int) const {
    // With s = 0 the columns are left empty, in agreement with nonZeroCount. The triangle part is
    // ignored because the diagonal belongs to both triangles.
    if (s != 0.0) {
        diagonalCsc(rows, s, cp, ri, v);
    } else {
        cp.assign(size_t(rows) + 1, 0);
        ri.clear();
        v.clear();
    }
}
void ScaleMatrix::expandRows(int n) {
    // Both dimensions grow together so that the matrix stays square, and the added diagonal
    // entries are s as well. Growing a 3 x 3 to 5 gives 5 x 5, whichever of the two expand methods
    // is called.
    if (n > rows) {
        setRows(n);
        setCols(n);
    }
}
void ScaleMatrix::expandCols(int n) { expandRows(n); }
void ScaleMatrix::scale(double a) { s *= a; }
bool ScaleMatrix::isTriviallyInvertible() const { return s != 0.0; }
int ScaleMatrix::nonZeroCount() const { return s != 0.0 ? rows : 0; }
bool ScaleMatrix::hasAtMostOneNonzeroPerRow() const { return true; }
int ScaleMatrix::rowNonZeroCount(int) const { return s != 0.0 ? 1 : 0; }
int ScaleMatrix::colNonZeroCount(int) const { return s != 0.0 ? 1 : 0; }
void ScaleMatrix::addTo(DenseData& y, double alpha, double beta) const {
    detail::addToPrologue(*this, y, beta, kStructuredMatrixSource, __LINE__);
    const std::int64_t ld = y.leadingDim;
    forTarget(y, [&](auto add) {
        // Column-major offset of a diagonal entry. With a leading dimension of 4 the offsets are
        // 0, 5, 10. The 64-bit ld keeps i * ld from overflowing int.
        for (int i = 0; i < rows; ++i) add(i + i * ld, alpha * s);
    });
}
void ScaleMatrix::colAxpy(int k, double* buf, double a, double b) const {
    // Scaling must come first: the next line adds to buf[k], which has to hold b times its old
    // value, or 0 when b is 0. The other entries of column k are zero and only need the scaling.
    bufPreScale(buf, rows, b);
    buf[k] += a * s;
}
// Row k equals column k in a diagonal matrix. The transposed products below forward for the same
// reason.
void ScaleMatrix::rowAxpy(int k, double* buf, double a, double b) const { colAxpy(k, buf, a, b); }
void ScaleMatrix::gemv(const double* x, double* y, bool, double alpha, double beta) const {
    for (int i = 0; i < rows; ++i) y[i] = combine(s * alpha * x[i], beta, y[i]);
}
void ScaleMatrix::gemvT(const double* x, double* y, bool keepY, double alpha, double beta) const {
    gemv(x, y, keepY, alpha, beta);
}
void ScaleMatrix::sgemv(const float* x, float* y, bool, float alpha, float beta) const {
    for (int i = 0; i < rows; ++i) y[i] = combine(s * double(alpha) * double(x[i]), beta, y[i]);
}
void ScaleMatrix::sgemvT(const float* x, float* y, bool keepY, float alpha, float beta) const {
    sgemv(x, y, keepY, alpha, beta);
}
// Both Gram products are s*s times the identity, so size and type stay the same.
MatrixPtr ScaleMatrix::gramAtA(int) const { return std::make_shared<ScaleMatrix>(rows, s * s); }
MatrixPtr ScaleMatrix::gramAAt(int) const { return std::make_shared<ScaleMatrix>(rows, s * s); }

// ---- OneValueMatrix ------------------------------------------------------------

OneValueMatrix::OneValueMatrix(int r, int c, double value)
    : Matrix(MatrixKind::OneValueMatrix, r, c), v(value) {}

std::ostream& OneValueMatrix::dump(std::ostream& os, zq::DumpContext) const {
    if (isScalarShape()) return os << v;
    return os << "all(" << v << ")@[" << rows << "*" << cols << "]";
}
MatrixPtr OneValueMatrix::clone() const { return std::make_shared<OneValueMatrix>(rows, cols, v); }
MatrixPtr OneValueMatrix::vectorize(bool) const {
    return std::make_shared<OneValueMatrix>(
        detail::vectorLength(rows, cols, kStructuredMatrixSource, __LINE__), 1, v);
}
void OneValueMatrix::emitTriplets(std::vector<int>& r, std::vector<int>& c, std::vector<double>& val) const {
    // Entries come out row by row, rows*cols of them, even when v is 0.
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            r.push_back(i);
            c.push_back(j);
            val.push_back(v);
        }
}
void OneValueMatrix::toCSCArrays(std::vector<int>& cp, std::vector<int>& ri, std::vector<double>& val,
                                 int trianglePart) const {
    // Lower wins if both tests hold. For a 3 x 3 fill, lower gives cp = 0,3,5,6 and upper gives cp
    // = 0,1,3,6; with neither, each column is full.
    const bool lower = isLowerPart(trianglePart);
    const bool upper = !lower && isUpperPart(trianglePart);
    cp.assign(size_t(cols) + 1, 0);
    ri.clear();
    for (int j = 0; j < cols; ++j) {
        const int from = lower ? j : 0;
        // The cap at rows - 1 matters for wide matrices: with 2 rows, column 2 of the upper part
        // stops at row 1. In the lower part a column beyond the last row has from > to and stays
        // empty.
        const int to = upper ? std::min(j, rows - 1) : rows - 1;
        for (int i = from; i <= to; ++i) ri.push_back(i);
        // The end of column j is the number of entries written so far, which is also the start of
        // column j + 1.
        cp[size_t(j) + 1] = int(ri.size());
    }
    // The values can be filled only now, when the size of the pattern is known.
    val.assign(ri.size(), v);
}
void OneValueMatrix::expandRows(int n) {
    if (n > rows) setRows(n);
}
void OneValueMatrix::expandCols(int n) {
    if (n > cols) setCols(n);
}
void OneValueMatrix::scale(double a) { v *= a; }
bool OneValueMatrix::isTriviallyInvertible() const { return isScalarShape() && v != 0.0; }
int OneValueMatrix::nonZeroCount() const { return v != 0.0 ? clampedCount(std::int64_t(rows) * cols) : 0; }
// A row has cols equal entries, so the answer is yes only if they are zero or there are fewer than
// two columns.
bool OneValueMatrix::hasAtMostOneNonzeroPerRow() const { return v == 0.0 || cols < 2; }
int OneValueMatrix::rowNonZeroCount(int) const { return v != 0.0 ? cols : 0; }
int OneValueMatrix::colNonZeroCount(int) const { return v != 0.0 ? rows : 0; }
void OneValueMatrix::addTo(DenseData& y, double alpha, double beta) const {
    detail::addToPrologue(*this, y, beta, kStructuredMatrixSource, __LINE__);
    const std::int64_t ld = y.leadingDim;
    forTarget(y, [&](auto add) {
        // Walks the target column by column. Stepping by ld rather than rows skips any padding
        // between the target's columns.
        for (int j = 0; j < cols; ++j)
            for (int i = 0; i < rows; ++i) add(i + j * ld, alpha * v);
    });
}
void OneValueMatrix::colAxpy(int, double* buf, double a, double b) const {
    // With b = 0 this writes zeros, so the additions below start from a defined value.
    bufPreScale(buf, rows, b);
    for (int i = 0; i < rows; ++i) buf[i] += a * v;
}
void OneValueMatrix::rowAxpy(int, double* buf, double a, double b) const {
    bufPreScale(buf, cols, b);
    for (int j = 0; j < cols; ++j) buf[j] += a * v;
}
void OneValueMatrix::gemv(const double* x, double* y, bool, double alpha, double beta) const {
    // All rows are equal, so x is summed once and each y[i] gets the same p. This costs rows +
    // cols steps instead of rows * cols. With v = 2, alpha = 1 and x = 1,2,3, p is 12.
    double sum = 0.0;
    for (int j = 0; j < cols; ++j) sum += x[j];
    const double p = v * alpha * sum;
    for (int i = 0; i < rows; ++i) y[i] = combine(p, beta, y[i]);
}
void OneValueMatrix::gemvT(const double* x, double* y, bool, double alpha, double beta) const {
    double sum = 0.0;
    for (int i = 0; i < rows; ++i) sum += x[i];
    const double p = v * alpha * sum;
    for (int j = 0; j < cols; ++j) y[j] = combine(p, beta, y[j]);
}
void OneValueMatrix::sgemv(const float* x, float* y, bool, float alpha, float beta) const {
    // The sum is kept in float; only the product with v and alpha is formed in double.
    float sum = 0.0f;
    for (int j = 0; j < cols; ++j) sum += x[j];
    const double p = v * double(alpha) * double(sum);
    for (int i = 0; i < rows; ++i) y[i] = combine(p, beta, y[i]);
}
void OneValueMatrix::sgemvT(const float* x, float* y, bool, float alpha, float beta) const {
    float sum = 0.0f;
    for (int i = 0; i < rows; ++i) sum += x[i];
    const double p = v * double(alpha) * double(sum);
    for (int j = 0; j < cols; ++j) y[j] = combine(p, beta, y[j]);
}
MatrixPtr OneValueMatrix::gramAtA(int) const {
    // Each entry adds up rows products v*v. A 4 x 2 fill of 3 gives a 2 x 2 fill of 36. The
    // arithmetic is in double from the first multiplication on.
    return std::make_shared<OneValueMatrix>(cols, cols, rows * v * v);
}
MatrixPtr OneValueMatrix::gramAAt(int) const {
    return std::make_shared<OneValueMatrix>(rows, rows, cols * v * v);
}

}  // namespace brask
