/*
 * Implements dense column-major matrices: element scans, conversion to sparse form, sums, scaling,
 * matrix-vector products and Gram products. The shared element code finds entry (i, j) through
 * dataPtr and leadingDim, so it serves both a matrix that owns its storage and a block of rows
 * inside another one. An owning matrix must call repoint() after its storage is built or replaced,
 * because the base class reads through that pointer. Products go to CBLAS when matrix and vectors
 * share a precision; otherwise plain loops sum in double. The Gram products of both classes end in
 * gram(), which returns a new matrix.
 */
#include "matrix/DenseMat.h"

#include "kernel/Blas.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "matrix/CSC.h"
#include "matrix/MatrixUtil.h"
#include "util/MyException.h"

// The file name this source reports its errors under.
constexpr const char* kDenseMatSource = "DenseMat.cpp";

namespace brask {

namespace {

// Widens before multiplying: 50000 x 50000 is 2.5e9 elements, which would overflow an int product.
size_t elementCount(int rows, int cols) { return size_t(rows) * size_t(cols); }

void bufPreScale(double* buf, int n, double b) {
    // Zero is assigned rather than multiplied in, since 0 * NaN is NaN; with b == 0 the old
    // contents of buf therefore don't matter.
    if (b == 0.0) {
        std::fill(buf, buf + n, 0.0);
    } else {
        for (int i = 0; i < n; ++i) buf[i] *= b;
    }
}

// Scratch of doubles reused by the products that form float results in
// double, so they allocate only on growth.
std::vector<double>& scratch(size_t n) {
    // One buffer per thread, so concurrent products don't share it. It keeps the values of the
    // last use, so a caller must clear the part it needs, and a later call on the same thread that
    // grows it invalidates the earlier pointers.
    thread_local std::vector<double> buf;
    if (buf.size() < n) buf.resize(n);
    return buf;
}

}  // namespace

// ---- Dense<T> ----------------------------------------------------------------

template <typename T>
bool Dense<T>::isZero() const {
    // Scans the whole rectangle whatever the triangle code. A NaN compares unequal to zero and so
    // makes the matrix nonzero, while -0.0 counts as zero.
    for (int j = 0; j < this->cols; ++j)
        for (int i = 0; i < this->rows; ++i)
            if (!(dataPtr[i + j * leadingDim] == T(0))) return false;
    return true;
}

template <typename T>
MatrixPtr Dense<T>::vectorize(bool columnMajor) const {
    const int n = detail::vectorLength(this->rows, this->cols, kDenseMatSource, __LINE__);
    std::vector<int> idx;
    std::vector<double> vals;
    // The loops run in the order of the flattened index, so idx comes out ascending without a
    // sort. In a 2 x 3 matrix, entry (0, 2) gets index 0 + 2*2 = 4 by columns and 2 + 0*3 = 2 by
    // rows.
    if (columnMajor) {
        for (int j = 0; j < this->cols; ++j)
            for (int i = 0; i < this->rows; ++i) {
                const double x = get(i, j);
                if (x != 0.0) {
                    idx.push_back(i + j * this->rows);
                    vals.push_back(x);
                }
            }
    } else {
        for (int i = 0; i < this->rows; ++i)
            for (int j = 0; j < this->cols; ++j) {
                const double x = get(i, j);
                if (x != 0.0) {
                    idx.push_back(j + i * this->cols);
                    vals.push_back(x);
                }
            }
    }
    return std::make_shared<sparse::VecCSC<double>>(int(n), idx, vals);
}

template <typename T>
void Dense<T>::emitTriplets(std::vector<int>& r, std::vector<int>& c, std::vector<double>& v) const {
    for (int j = 0; j < this->cols; ++j)
        for (int i = 0; i < this->rows; ++i) {
            // Filters by the matrix's own triangle code, whereas toCSCArrays filters by its
            // argument.
            if (!inTrianglePart(this->triangle, i, j)) continue;
            const T x = dataPtr[i + j * leadingDim];
            if (x != T(0)) {
                r.push_back(i);
                c.push_back(j);
                v.push_back(double(x));
            }
        }
}

template <typename T>
void Dense<T>::toCSCArrays(std::vector<int>& cp, std::vector<int>& ri, std::vector<double>& v,
                           int trianglePart) const {
    // The extra slot makes cp[j] .. cp[j+1] the range of column j, with cp[0] = 0 even when there
    // are no columns.
    cp.assign(size_t(this->cols) + 1, 0);
    ri.clear();
    v.clear();
    for (int j = 0; j < this->cols; ++j) {
        for (int i = 0; i < this->rows; ++i) {
            if (!inTrianglePart(trianglePart, i, j)) continue;
            const T x = dataPtr[i + j * leadingDim];
            if (x != T(0)) {
                ri.push_back(i);
                v.push_back(double(x));
            }
        }
        // Records the running total after each column, empty ones included: columns with 2, 0 and
        // 1 kept entries give cp = 0, 2, 2, 3. Row indices ascend within a column because i does.
        cp[size_t(j) + 1] = int(v.size());
    }
}

// Counts over the full rectangle and ignores the triangle code. A one-triangle result of gram()
// still counts just that triangle, as its other half stays at the zero fill.
template <typename T>
int Dense<T>::nonZeroCount() const {
    int n = 0;
    for (int j = 0; j < this->cols; ++j)
        for (int i = 0; i < this->rows; ++i)
            if (dataPtr[i + j * leadingDim] != T(0)) ++n;
    return n;
}

template <typename T>
bool Dense<T>::hasAtMostOneNonzeroPerRow() const {
    // The walk goes by columns, so a flag per row remembers earlier hits; the second nonzero in a
    // row ends the scan.
    std::vector<unsigned char> seen(size_t(this->rows), 0);
    for (int j = 0; j < this->cols; ++j)
        for (int i = 0; i < this->rows; ++i)
            if (dataPtr[i + j * leadingDim] != T(0)) {
                if (seen[size_t(i)]) return false;
                seen[size_t(i)] = 1;
            }
    return true;
}

// Steps across the columns by leadingDim. The index i is not checked, so the caller must keep it
// in 0 .. rows - 1.
template <typename T>
int Dense<T>::rowNonZeroCount(int i) const {
    int n = 0;
    for (int j = 0; j < this->cols; ++j)
        if (dataPtr[i + j * leadingDim] != T(0)) ++n;
    return n;
}

// Column by column, in storage order, until every row has shown a nonzero.
template <typename T>
bool Dense<T>::hasNonZeroInEveryRow() const {
    std::vector<unsigned char> seen(size_t(this->rows), 0);
    // Counts down at each row's first nonzero, which lets the loop stop early. With no rows the
    // answer is true; with rows but no columns it is false.
    int missing = this->rows;
    for (int j = 0; j < this->cols && missing > 0; ++j)
        for (int i = 0; i < this->rows; ++i)
            if (!seen[size_t(i)] && dataPtr[i + j * leadingDim] != T(0)) {
                seen[size_t(i)] = 1;
                --missing;
            }
    return missing == 0;
}

template <typename T>
int Dense<T>::colNonZeroCount(int j) const {
    int n = 0;
    for (int i = 0; i < this->rows; ++i)
        if (dataPtr[i + j * leadingDim] != T(0)) ++n;
    return n;
}

// Computes y = alpha * this + beta * y, placing this matrix at the top left of a y that may be
// larger.
template <typename T>
void Dense<T>::addTo(DenseData& y, double alpha, double beta) const {
    if (y.rows < this->rows || y.cols < this->cols)
        throw zq::DimConsistentException(kDenseMatSource, __LINE__,
                                         "addTo target smaller than the matrix");
    const bool same = y.shape() == this->shape();
    // A larger y has entries this matrix doesn't reach, and they need beta too, so all of y is
    // scaled first and the loop then just adds. For a 2 x 2 matrix into a 3 x 3 y with beta = 2,
    // nine entries double and four of them gain alpha times an entry. Equal shapes do both in one
    // pass.
    if (!same && beta != 1.0) y.scale(beta);
    const std::int64_t ld = y.leadingDim;
    // Generic over the target's element type, so a float matrix can be added to a double one and
    // the reverse; the arithmetic is in double and rounds on the store.
    auto apply = [&](auto* d) {
        using Y = std::remove_pointer_t<decltype(d)>;
        for (int j = 0; j < this->cols; ++j)
            for (int i = 0; i < this->rows; ++i) {
                const double a = alpha * double(dataPtr[i + j * leadingDim]);
                Y& t = d[i + j * ld];
                if (!same) t = Y(double(t) + a);
                else if (beta == 0.0) t = Y(a);
                else t = Y(a + beta * double(t));
            }
    };
    // The non-const data() also makes the target drop any largest magnitudes it has noted, which
    // the writes would make stale.
    if (y.isDouble()) apply(static_cast<double*>(y.data()));
    else apply(static_cast<float*>(y.data()));
}

template <typename T>
void Dense<T>::colAxpy(int k, double* buf, double a, double b) const {
    // buf must hold one double per row; it is scaled by b before the column is added.
    bufPreScale(buf, this->rows, b);
    for (int i = 0; i < this->rows; ++i) buf[i] += a * this->getBroadcast(i, k);
}

template <typename T>
void Dense<T>::rowAxpy(int k, double* buf, double a, double b) const {
    // The counterpart for a row: buf must hold one double per column.
    bufPreScale(buf, this->cols, b);
    for (int j = 0; j < this->cols; ++j) buf[j] += a * this->getBroadcast(k, j);
}

template <typename T>
void Dense<T>::gemv(const double* x, double* y, bool, double alpha, double beta) const {
    const int m = this->rows, n = this->cols;
    if constexpr (std::is_same_v<T, double>) {
        cblas_dgemv(CblasColMajor, CblasNoTrans, m, n, alpha, dataPtr, int(leadingDim), x, 1, beta, y, 1);
    } else {
        // A float matrix with double vectors has no matching CBLAS call, so y is scaled once and
        // each column is added in turn. With beta == 0 y is overwritten, so it may arrive unset.
        // The bool argument is ignored; beta alone decides.
        if (beta == 0.0) std::fill(y, y + m, 0.0);
        else if (beta != 1.0) for (int i = 0; i < m; ++i) y[i] *= beta;
        for (int j = 0; j < n; ++j) {
            const double s = alpha * x[j];
            const T* col = dataPtr + j * leadingDim;
            for (int i = 0; i < m; ++i) y[i] += double(col[i]) * s;
        }
    }
}

template <typename T>
void Dense<T>::gemvT(const double* x, double* y, bool, double alpha, double beta) const {
    const int m = this->rows, n = this->cols;
    if constexpr (std::is_same_v<T, double>) {
        cblas_dgemv(CblasColMajor, CblasTrans, m, n, alpha, dataPtr, int(leadingDim), x, 1, beta, y, 1);
    } else {
        // Each y[j] is the dot product of column j with x, so x has one entry per row and y one
        // per column. y[j] is stored while x is still needed, so the two must not overlap.
        for (int j = 0; j < n; ++j) {
            const T* col = dataPtr + j * leadingDim;
            double s = 0.0;
            for (int i = 0; i < m; ++i) s += double(col[i]) * x[i];
            y[j] = beta == 0.0 ? alpha * s : alpha * s + beta * y[j];
        }
    }
}

template <typename T>
void Dense<T>::sgemv(const float* x, float* y, bool, float alpha, float beta) const {
    const int m = this->rows, n = this->cols;
    if constexpr (std::is_same_v<T, float>) {
        cblas_sgemv(CblasColMajor, CblasNoTrans, m, n, alpha, dataPtr, int(leadingDim), x, 1, beta, y, 1);
    } else {
        // A double matrix with float vectors is summed in double and rounded to float once per
        // entry at the end; adding columns straight into y would round at every step.
        std::vector<double>& acc = scratch(size_t(m));
        // Needed because the scratch still holds the values of an earlier product.
        std::fill(acc.begin(), acc.begin() + m, 0.0);
        for (int j = 0; j < n; ++j) {
            const double xj = double(x[j]);
            const T* col = dataPtr + j * leadingDim;
            for (int i = 0; i < m; ++i) acc[size_t(i)] += col[i] * xj;
        }
        for (int i = 0; i < m; ++i)
            y[i] = beta == 0.0f ? float(double(alpha) * acc[size_t(i)])
                                : float(double(alpha) * acc[size_t(i)] + double(beta) * double(y[i]));
    }
}

template <typename T>
void Dense<T>::sgemvT(const float* x, float* y, bool, float alpha, float beta) const {
    const int m = this->rows, n = this->cols;
    if constexpr (std::is_same_v<T, float>) {
        cblas_sgemv(CblasColMajor, CblasTrans, m, n, alpha, dataPtr, int(leadingDim), x, 1, beta, y, 1);
    } else {
        // A column's sum is finished before the next one starts, so one double suffices and no
        // scratch is used.
        for (int j = 0; j < n; ++j) {
            const T* col = dataPtr + j * leadingDim;
            double s = 0.0;
            for (int i = 0; i < m; ++i) s += col[i] * double(x[i]);
            y[j] = beta == 0.0f ? float(double(alpha) * s)
                                : float(double(alpha) * s + double(beta) * double(y[j]));
        }
    }
}

template <typename T>
void Dense<T>::scaleRows(const double* v, double a) {
    for (int j = 0; j < this->cols; ++j) {
        T* col = dataPtr + j * leadingDim;
        // The factor a * v[i] is formed first. The scaling constructor of DenseMat groups it the
        // same way, so both round to the same result; change them together.
        for (int i = 0; i < this->rows; ++i) col[i] = T(double(col[i]) * (a * v[i]));
    }
}

template <typename T>
void Dense<T>::scaleCols(const double* v, double a) {
    for (int j = 0; j < this->cols; ++j) {
        // The factor is constant along a column, so it is computed once.
        const double s = a * v[j];
        T* col = dataPtr + j * leadingDim;
        for (int i = 0; i < this->rows; ++i) col[i] = T(double(col[i]) * s);
    }
}

template <typename T>
void Dense<T>::assignTriplets(const std::vector<int>& r, const std::vector<int>& c,
                              const std::vector<double>& v) {
    // Clears column by column because in a row block leadingDim exceeds the block's rows when the
    // whole matrix has more, and the elements between belong to other rows of that matrix.
    for (int j = 0; j < this->cols; ++j) std::fill(dataPtr + j * leadingDim, dataPtr + j * leadingDim + this->rows, T(0));
    for (size_t k = 0; k < r.size(); ++k) {
        // Checked as the entries are applied: when this throws, the matrix has already been zeroed
        // and holds the earlier triplets.
        if (r[k] < 0 || r[k] >= this->rows || c[k] < 0 || c[k] >= this->cols)
            throw zq::OUT_BOUNDARY_Exception(kDenseMatSource, __LINE__,
                                             "triplet outside the matrix");
        T& t = dataPtr[leadingDim * c[k] + r[k]];
        // Duplicates add up: 3 and 4 at the same position give 7. Both c and v must be at least as
        // long as r.
        t = T(double(t) + v[k]);
    }
}

// ---- DenseMat<T> -------------------------------------------------------------

template <typename T>
DenseMat<T>::DenseMat(int r, int c) : Dense<T>(r, c), storage(elementCount(r, c), T(0)) {
    // The base class is built before storage exists, so dataPtr and leadingDim can be set only
    // here.
    repoint();
}

template <typename T>
DenseMat<T>::DenseMat(int r, int c, T fill) : Dense<T>(r, c), storage(elementCount(r, c), fill) {
    repoint();
}

template <typename T>
DenseMat<T>::DenseMat(int r, int c, const std::vector<T>& d) : Dense<T>(r, c), storage(d.begin(), d.end()) {
    // For a 2 x 2 matrix given three values, the last entry (1, 1) becomes 0.
    storage.resize(elementCount(r, c), T(0));
    repoint();
}

// Takes over the caller's buffer instead of copying it; a buffer of exactly rows*cols elements is
// left as it is by the resize.
template <typename T>
DenseMat<T>::DenseMat(int r, int c, DenseStorage<T>&& d) : Dense<T>(r, c), storage(std::move(d)) {
    storage.resize(elementCount(r, c), T(0));
    repoint();
}

template <typename T>
DenseMat<T>::DenseMat(const DenseMat& o) : Dense<T>(o), storage(o.storage) {
    // The copied base still points at the other matrix's elements; without this, writes to the
    // copy would land there.
    repoint();
}

template <typename T>
DenseMat<T>::DenseMat(const Dense<T>& o) : Dense<T>(o), storage(elementCount(o.rows, o.cols)) {
    const auto r = size_t(o.rows);
    // Packs the columns together: from a block of 3 rows in a matrix of 10, column 2 is read at
    // offset 20 and written at offset 6. The loop fills each element, which it must, since the
    // storage starts unset.
    for (size_t j = 0; j < size_t(o.cols); ++j)
        std::copy_n(o.dataPtr + std::int64_t(j) * o.leadingDim, r, storage.data() + j * r);
    repoint();
}

template <typename T>
DenseMat<T>::DenseMat(const Dense<T>& o, const double* v, double a) : Dense<T>(o), storage(elementCount(o.rows, o.cols)) {
    const auto r = size_t(o.rows);
    for (size_t j = 0; j < size_t(o.cols); ++j) {
        const T* src = o.dataPtr + std::int64_t(j) * o.leadingDim;
        T* dst = storage.data() + j * r;
        // v must hold one factor per row of the source.
        for (size_t i = 0; i < r; ++i) dst[i] = T(double(src[i]) * (a * v[i]));
    }
    repoint();
}

template <typename T>
MatrixPtr DenseMat<T>::clone() const {
    return std::make_shared<DenseMat>(*this);
}

// Neither dimension may shrink, since each old column is copied whole; expandRows and expandCols
// ensure this by calling it just for growth.
template <typename T>
void DenseMat<T>::resize(int newRows, int newCols) {
    knownLargest_ = -1.0;
    DenseStorage<T> grown(elementCount(newRows, newCols), T(0));
    // Must run before setRows, as the old row count is the source stride. Growing 2 x 2 to 3 x 2
    // moves column 1 from offset 2 to offset 3.
    for (int j = 0; j < this->cols; ++j)
        std::copy_n(storage.begin() + std::ptrdiff_t(j) * this->rows, this->rows,
                    grown.begin() + std::ptrdiff_t(j) * newRows);
    storage.swap(grown);
    this->setRows(newRows);
    this->setCols(newCols);
    // The elements now live in a new buffer, so element pointers taken earlier, a DenseRowBlock's
    // included, must not be used after growth.
    repoint();
}

template <typename T>
void DenseMat<T>::expandRows(int n) {
    if (n > this->rows) resize(n, this->cols);
}

template <typename T>
void DenseMat<T>::expandCols(int n) {
    if (n > this->cols) resize(this->rows, n);
}

template <typename T>
void DenseMat<T>::scale(double a) {
    knownLargest_ = -1.0;
    // Can run straight through the storage because the columns of an owning matrix have no gaps.
    for (T& x : storage) x = T(double(x) * a);
}

namespace {

// Writes one triangle of the n x n product and leaves the other untouched; the zero beta discards
// what c held.
template <typename T>
void syrk(CBLAS_UPLO uplo, CBLAS_TRANSPOSE trans, int n, int k, const T* a, int lda, T* c) {
    if constexpr (std::is_same_v<T, double>)
        cblas_dsyrk(CblasColMajor, uplo, trans, n, k, 1.0, a, lda, 0.0, c, n);
    else
        cblas_ssyrk(CblasColMajor, uplo, trans, n, k, 1.0f, a, lda, 0.0f, c, n);
}

template <typename T>
std::shared_ptr<DenseMat<T>> gram(const Dense<T>& a, bool transposed, int trianglePart) {
    // n is the order of the result and k the length summed over: a 5 x 3 matrix gives a 3 x 3
    // product when transposed and a 5 x 5 one otherwise.
    const int n = transposed ? a.cols : a.rows;
    const int k = transposed ? a.rows : a.cols;
    auto g = std::make_shared<DenseMat<T>>(n, n);
    const bool lower = isLowerPart(trianglePart);
    syrk<T>(lower ? CblasLower : CblasUpper, transposed ? CblasTrans : CblasNoTrans, n, k,
            a.dataPtr, int(a.leadingDim), g->storage.data());
    if (lower) {
        g->triangle = LOWER;
    } else if (isUpperPart(trianglePart)) {
        g->triangle = UPPER;
    } else {
        // A code that is neither lower nor upper had its upper triangle computed above; mirror it
        // below the diagonal. For n = 3, entry (0, 2) at offset 6 is copied to (2, 0) at offset 2.
        T* c = g->storage.data();
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < j; ++i) c[j + size_t(i) * n] = c[i + size_t(j) * n];
        g->triangle = FULL;
    }
    return g;
}

}  // namespace

template <typename T>
MatrixPtr DenseMat<T>::gramAtA(int trianglePart) const {
    return gram(*this, true, trianglePart);
}

template <typename T>
MatrixPtr DenseMat<T>::gramAAt(int trianglePart) const {
    return gram(*this, false, trianglePart);
}

// ---- DenseRowBlock -------------------------------------------------------------

DenseRowBlock::DenseRowBlock(std::shared_ptr<DenseMat<double>> whole, int first, int rows)
    : Dense<double>(rows, whole ? whole->cols : 0), whole_(std::move(whole)), first_(first) {
    // The null test must come first. Subtracting instead of adding first + rows avoids int
    // overflow: in a matrix of 10 rows, first = 7 accepts 3 rows and rejects 4.
    if (!whole_ || first < 0 || rows > whole_->rows - first)
        throw zq::DimConsistentException(kDenseMatSource, __LINE__, "a row block outside its matrix");
    // The start shifts down by first rows while the stride stays that of the whole matrix, so
    // entry (i, j) here is entry (first + i, j) there. The shared pointer held in whole_ keeps
    // those elements alive.
    dataPtr = whole_->dataPtr + first;
    leadingDim = whole_->leadingDim;
}

// Packs the block's rows into separate storage, so writes to the clone don't reach the whole
// matrix.
MatrixPtr DenseRowBlock::clone() const {
    return std::make_shared<DenseMat<double>>(static_cast<const Dense<double>&>(*this));
}

void DenseRowBlock::expandRows(int n) {
    // A request that already fits does nothing, as in DenseMat.
    if (n > rows) throw zq::DimConsistentException(kDenseMatSource, __LINE__, "a row block of a matrix cannot grow");
}

void DenseRowBlock::expandCols(int n) {
    if (n > cols) throw zq::DimConsistentException(kDenseMatSource, __LINE__, "a row block of a matrix cannot grow");
}

void DenseRowBlock::scale(double a) {
    columnMaxima_.clear();
    // Goes column by column to touch just the block's rows; a straight run would also scale the
    // neighbouring rows of the whole matrix.
    for (int j = 0; j < cols; ++j) {
        double* col = dataPtr + std::int64_t(j) * leadingDim;
        for (int i = 0; i < rows; ++i) col[i] = col[i] * a;
    }
}

// gram() passes leadingDim on to CBLAS, which steps over the rows outside the block, so no packed
// copy is needed first.
MatrixPtr DenseRowBlock::gramAtA(int trianglePart) const {
    return gram(static_cast<const Dense<double>&>(*this), true, trianglePart);
}

MatrixPtr DenseRowBlock::gramAAt(int trianglePart) const {
    return gram(static_cast<const Dense<double>&>(*this), false, trianglePart);
}

// The header declares these instantiations extern and the member bodies are here, so another
// element type would need a line in both places.
template class Dense<double>;
template class Dense<float>;
template class DenseMat<double>;
template class DenseMat<float>;

// The element type of the vector picks the overload and so the precision of the matrix.
std::shared_ptr<DenseMat<double>> makeDenseMat(int rows, int cols, const std::vector<double>& data) {
    return std::make_shared<DenseMat<double>>(rows, cols, data);
}

std::shared_ptr<DenseMat<float>> makeDenseMat(int rows, int cols, const std::vector<float>& data) {
    return std::make_shared<DenseMat<float>>(rows, cols, data);
}

}  // namespace brask
