/*
 * Builds, cuts, queries, scales and exports a matrix whose kind tag decides which storage part is
 * read. The methods mostly switch on that tag, so code that changes the kind must also fill the
 * matching part and keep numRows and numCols in step with it. Triplet input passes through
 * buildFromTriplets, which picks compressed or dense storage; results leave through writeDense or
 * exportTriplets. Element access checks no indices, so callers must stay within the sizes, and the
 * compressed-column loops rely on the pointer and index rules that isValid tests.
 */
#include "matrix/container/SolverMatrix.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <ostream>

#include "kernel/CscKernels.h"
#include "util/MyException.h"

// The file name this source reports its errors under.
constexpr const char* kSolverMatrixSource = "SolverMatrix.cpp";

namespace zq {

namespace {
inline bool nonzero(double x) { return !(x == 0.0); }  // NaN counts as nonzero
}  // namespace

// Treats the window as runs of contiguous elements, columns or rows depending on the layout, whose
// starts lie ld apart. A row-major 2 x 3 window with ld = 5 clears offsets 0..2 and 5..7 and
// leaves 3 and 4 alone, since they belong to whatever surrounds the window.
template <typename T>
void zeroWindow(T* buf, int ld, bool colMajor, int rows, int cols) {
    const int runs = colMajor ? cols : rows, run = colMajor ? rows : cols;
    if (runs <= 0 || run <= 0) return;
    // Without gaps between the runs the whole window is one block, so a single fill covers it.
    if (ld == run) {
        std::fill(buf, buf + size_t(runs) * size_t(run), T(0));
        return;
    }
    for (int k = 0; k < runs; ++k) std::fill(buf + size_t(k) * size_t(ld), buf + size_t(k) * size_t(ld) + run, T(0));
}
// The header only declares the template, so the element types other sources may link against have
// to be instantiated here.
template void zeroWindow<double>(double*, int, bool, int, int);
template void zeroWindow<float>(float*, int, bool, int, int);

// The square kinds ignore r and take their size from c. Negative sizes are clamped to 0 for the
// allocations only, because converting them straight to size_t would ask for an enormous buffer;
// numRows and numCols keep the value given, which isValid then rejects.
Matrix::Matrix(Kind k, int r, int c) : numRows(r), numCols(c), kind(k) {
    switch (k) {
        case ScaledIdentity:
            numRows = c;
            scalar = 1.0;
            break;
        case Dense:
            dense.rows = r;
            dense.cols = c;
            dense.data.assign(size_t(std::max(r, 0)) * size_t(std::max(c, 0)), 0.0);
            break;
        case Diagonal:
            numRows = c;
            diag.assign(size_t(std::max(c, 0)), 0.0);
            break;
        case Csc:
            csc.rows = r;
            csc.cols = c;
            // Even an empty matrix needs cols + 1 pointers, since the column loops read both
            // colPtr[j] and colPtr[j + 1].
            csc.colPtr.assign(size_t(std::max(c, 0)) + 1, 0);
            break;
        default:
            break;
    }
}

Matrix::Matrix(int r, int c, const std::vector<int>& ri, const std::vector<int>& ci, const std::vector<double>& v) {
    buildFromTriplets(r, c, ri, ci, v);
}

// Starting from 0 x 0 lets the largest row and column index alone set the size.
Matrix::Matrix(const std::vector<int>& ri, const std::vector<int>& ci, const std::vector<double>& v) {
    buildFromTriplets(0, 0, ri, ci, v);
}

Matrix::Matrix(std::initializer_list<std::initializer_list<double>> rowList) : kind(Dense) {
    numRows = int(rowList.size());
    // The first row fixes the width; an empty list has no first row to look at, hence the test.
    numCols = rowList.size() ? int(rowList.begin()->size()) : 0;
    dense.rows = numRows;
    dense.cols = numCols;
    dense.data.reserve(size_t(numRows) * size_t(numCols));
    for (const auto& row : rowList) {
        if (int(row.size()) != numCols)
            throw DimConsistentException(kSolverMatrixSource, __LINE__,
                                         "rows of different lengths");
        dense.data.insert(dense.data.end(), row.begin(), row.end());
    }
}

// Shared by both triplet constructors. Lengths and signs are checked before the kernel runs, and a
// failure throws out of the constructor, so no half-built matrix is left behind.
void Matrix::buildFromTriplets(int r, int c, const std::vector<int>& ri, const std::vector<int>& ci,
                               const std::vector<double>& v) {
    const size_t nnz = ri.size();
    if (ci.size() != nnz || v.size() != nnz)
        throw DimConsistentException(kSolverMatrixSource, __LINE__,
                                     "triplet lists of different lengths");
    // The requested sizes are lower bounds: r = 2 with a row index of 4 gives R = 5. Negative
    // requests count as 0.
    int R = std::max(r, 0), C = std::max(c, 0);
    for (size_t k = 0; k < nnz; ++k) {
        if (ri[k] < 0 || ci[k] < 0)
            throw OUT_BOUNDARY_Exception(kSolverMatrixSource, __LINE__,
                                         "negative index in a triplet list");
        R = std::max(R, ri[k] + 1);
        C = std::max(C, ci[k] + 1);
    }
    numRows = R;
    numCols = C;
    // Compressed columns with each column sorted by (row, value) and repeated
    // positions summed in that order; trailing empty columns padded out to C.
    std::vector<int> outPtr, outRows;
    std::vector<double> outValues;
    brask::sparse::cscFromTriplets<double>(ri, ci, v, outPtr, outRows, outValues);
    outPtr.resize(size_t(C) + 1, outPtr.back());
    // The count is that of the input triplets, before repeated positions are merged. For a 3 x 4
    // matrix, 2 triplets give 10 < 12 and compressed columns, while 3 give 15 and dense storage.
    // An empty 0 x 0 input fails 0 < 0 and so becomes Dense.
    if (5 * std::int64_t(nnz) < std::int64_t(R) * std::int64_t(C)) {
        kind = Csc;
        csc.rows = R;
        csc.cols = C;
        csc.colPtr = std::move(outPtr);
        csc.rowIdx = std::move(outRows);
        csc.values = std::move(outValues);
    } else {
        kind = Dense;
        dense.rows = R;
        dense.cols = C;
        dense.data.assign(size_t(R) * size_t(C), 0.0);
        // Transposes the layout: the kernel delivers columns, dense storage is row-major. Plain
        // assignment is enough because repeated positions have already been summed.
        for (int j = 0; j < C; ++j)
            for (int k = outPtr[size_t(j)]; k < outPtr[size_t(j) + 1]; ++k)
                dense.data[size_t(outRows[size_t(k)]) * size_t(C) + size_t(j)] = outValues[size_t(k)];
    }
}

// Copies every storage part, not only the live one, so out keeps nothing of its former contents.
// This is the explicit replacement for the deleted copy operations.
void Matrix::copyTo(Matrix& out) const {
    out.kind = kind;
    out.numRows = numRows;
    out.numCols = numCols;
    out.scalar = scalar;
    out.csc = csc;
    out.dense = dense;
    out.diag = diag;
}

void Matrix::sliceTo(int row0, int nr, int col0, int nc, Matrix& out) const {
    if (row0 < 0 || col0 < 0 || nr < 0 || nc < 0 || row0 + nr > numRows || col0 + nc > numCols)
        throw OUT_BOUNDARY_Exception(kSolverMatrixSource, __LINE__,
                                     "matrix window outside the matrix");
    // out is released before the source is read, which would destroy the source when both are the
    // same object. The slice is therefore built in a temporary and moved in.
    if (&out == this) {
        Matrix tmp;
        sliceTo(row0, nr, col0, nc, tmp);
        out = std::move(tmp);
        return;
    }
    // From here out is already a valid Zero matrix of the window's size, so the branches below may
    // simply return when there is nothing to store. The scalar is reset separately because
    // release() leaves it alone.
    out.release();
    out.numRows = nr;
    out.numCols = nc;
    out.scalar = 0.0;
    out.kind = Zero;
    auto toCsc = [&] {
        out.kind = Csc;
        out.csc.rows = nr;
        out.csc.cols = nc;
        out.csc.colPtr.assign(size_t(nc) + 1, 0);
    };
    switch (kind) {
        case Dense:
            out.kind = Dense;
            out.dense.rows = nr;
            out.dense.cols = nc;
            out.dense.data.resize(size_t(nr) * size_t(nc));
            for (int i = 0; i < nr; ++i) {
                // Source rows are numCols apart and target rows nc apart, so the copy has to go
                // row by row.
                const auto from = dense.data.begin() +
                                  std::ptrdiff_t(size_t(row0 + i) * size_t(numCols) + size_t(col0));
                std::copy(from, from + nc,
                          out.dense.data.begin() + std::ptrdiff_t(size_t(i) * size_t(nc)));
            }
            return;
        case Csc:
            toCsc();
            // Keeps the entries inside the row range, renumbered from the window's first row and
            // in their source order. The running entry count after column j is the end of j and
            // the start of j + 1, so columns without entries get equal pointers.
            for (int j = 0; j < nc; ++j) {
                for (int k = csc.colPtr[size_t(col0 + j)]; k < csc.colPtr[size_t(col0 + j) + 1];
                     ++k) {
                    const int r = csc.rowIdx[size_t(k)];
                    if (r < row0 || r >= row0 + nr) continue;
                    out.csc.rowIdx.push_back(r - row0);
                    out.csc.values.push_back(csc.values[size_t(k)]);
                }
                out.csc.colPtr[size_t(j) + 1] = int(out.csc.rowIdx.size());
            }
            return;
        case Diagonal:
        case ScaledIdentity: {
            // Equal offsets and equal sides put the window's diagonal on the matrix's own, so the
            // kind survives; for a scaled identity the factor is all there is to copy.
            if (row0 == col0 && nr == nc) {
                out.kind = kind;
                out.scalar = scalar;
                if (kind == Diagonal)
                    out.diag.assign(diag.begin() + row0, diag.begin() + row0 + nr);
                return;
            }
            // Diagonal positions t with (t - row0, t - col0) inside the window.
            const int first = std::max(row0, col0), last = std::min(row0 + nr, col0 + nc);
            // An empty range means the window misses the diagonal, and out stays Zero as prepared
            // above. A zero factor ends the same way.
            if (first >= last || (kind == ScaledIdentity && scalar == 0.0)) return;
            toCsc();
            // Each diagonal position lands in a column of its own, so the loop marks a count of 1
            // there and the sums afterwards turn counts into pointers. Cutting 2 rows from row 0
            // and 3 columns from column 1 leaves t = 1 only: entry (1, 0), counts 0 1 0 0,
            // pointers 0 1 1 1.
            for (int t = first; t < last; ++t) {
                out.csc.rowIdx.push_back(t - row0);
                out.csc.values.push_back(kind == Diagonal ? diag[size_t(t)] : scalar);
                out.csc.colPtr[size_t(t - col0) + 1] = 1;
            }
            for (int j = 0; j < nc; ++j) out.csc.colPtr[size_t(j) + 1] += out.csc.colPtr[size_t(j)];
            return;
        }
        default:
            return;
    }
}

// Assigning fresh parts drops their buffers, and the shrink request does the same for diag, where
// clear() alone would keep the capacity. The scalar stays as it was, which is harmless to readers
// because Zero does not use it.
void Matrix::release() {
    csc = CscPart{};
    dense = DensePart{};
    diag.clear();
    diag.shrink_to_fit();
    numRows = numCols = 0;
    kind = Zero;
}

// Counts stored slots, not nonzeros: zeros held explicitly are included for the compressed, dense
// and diagonal kinds. Other methods use it as the bound for walking the compressed arrays, which
// may be longer than the live part.
int Matrix::storedCount() const {
    switch (kind) {
        case Csc: return csc.colPtr.empty() ? 0 : csc.colPtr[size_t(csc.cols)];
        case Dense: return numRows * numCols;
        case Diagonal: return numRows;
        case ScaledIdentity: return scalar != 0.0 ? numRows : 0;
        default: return 0;
    }
}

// Goes by value, so a Dense matrix full of zeros also answers true. In compressed storage only the
// first storedCount() values are looked at, as later ones are not part of the matrix.
bool Matrix::isZero() const {
    if (kind == Zero || numRows == 0 || numCols == 0) return true;
    switch (kind) {
        case Csc: return std::none_of(csc.values.begin(), csc.values.begin() + storedCount(), nonzero);
        case Dense: return std::none_of(dense.data.begin(), dense.data.end(), nonzero);
        case Diagonal: return std::none_of(diag.begin(), diag.end(), nonzero);
        case ScaledIdentity: return !nonzero(scalar);
        default: return true;
    }
}

// Checks the live part only, in an order that keeps the checks themselves in range: the pointer
// array's length before its contents, then the entry count against both arrays before the row
// indices are read. The order of rows within a column is not tested.
bool Matrix::isValid() const {
    if (numRows < 0 || numCols < 0 || kind < 0 || kind > 4) return false;
    switch (kind) {
        case Csc: {
            if (csc.rows != numRows || csc.cols != numCols || csc.colPtr.size() != size_t(numCols) + 1) return false;
            for (int j = 0; j < numCols; ++j)
                if (csc.colPtr[size_t(j) + 1] < csc.colPtr[size_t(j)] || csc.colPtr[size_t(j)] < 0) return false;
            const int nnz = csc.colPtr[size_t(numCols)];
            // A negative count turns into a huge size_t and is rejected by the same comparison.
            if (size_t(nnz) > csc.rowIdx.size() || size_t(nnz) > csc.values.size()) return false;
            for (int k = 0; k < nnz; ++k)
                if (csc.rowIdx[size_t(k)] < 0 || csc.rowIdx[size_t(k)] >= numRows) return false;
            return true;
        }
        case Dense:
            return dense.rows == numRows && dense.cols == numCols &&
                   dense.data.size() == size_t(numRows) * size_t(numCols);
        case Diagonal: return numRows == numCols && diag.size() == size_t(numRows);
        case ScaledIdentity: return numRows == numCols;
        default: return true;
    }
}

// Indices are the caller's responsibility. Compressed columns are searched linearly, so the lookup
// does not depend on sorted rows, but it costs up to a full column per call.
double Matrix::at(int r, int c) const {
    switch (kind) {
        case Csc:
            for (int k = csc.colPtr[size_t(c)]; k < csc.colPtr[size_t(c) + 1]; ++k)
                if (csc.rowIdx[size_t(k)] == r) return csc.values[size_t(k)];
            return 0.0;
        case Dense: return dense.data[size_t(r) * size_t(numCols) + size_t(c)];
        case Diagonal: return r == c ? diag[size_t(r)] : 0.0;
        case ScaledIdentity: return r == c ? scalar : 0.0;
        default: return 0.0;
    }
}

int Matrix::colNonzeros(int col) const {
    int n = 0;
    switch (kind) {
        case Csc:
            // Stored zeros are tested too, so the result can be smaller than the column's pointer
            // difference.
            for (int k = csc.colPtr[size_t(col)]; k < csc.colPtr[size_t(col) + 1]; ++k) n += nonzero(csc.values[size_t(k)]);
            return n;
        case Dense:
            for (int i = 0; i < numRows; ++i) n += nonzero(dense.data[size_t(i) * size_t(numCols) + size_t(col)]);
            return n;
        case Diagonal: return nonzero(diag[size_t(col)]) ? 1 : 0;
        case ScaledIdentity: return nonzero(scalar) ? 1 : 0;
        default: return 0;
    }
}

// Compressed columns offer no direct way to a row, so this walks all stored entries; calling it
// for each row multiplies that cost. The square kinds hold at most the one entry on the diagonal.
int Matrix::rowNonzeros(int row) const {
    int n = 0;
    switch (kind) {
        case Csc:
            for (int k = 0; k < storedCount(); ++k) n += csc.rowIdx[size_t(k)] == row && nonzero(csc.values[size_t(k)]);
            return n;
        case Dense:
            for (int j = 0; j < numCols; ++j) n += nonzero(dense.data[size_t(row) * size_t(numCols) + size_t(j)]);
            return n;
        case Diagonal: return nonzero(diag[size_t(row)]) ? 1 : 0;
        case ScaledIdentity: return nonzero(scalar) ? 1 : 0;
        default: return 0;
    }
}

// Stops at the first hit, which makes it cheaper than comparing counts. An exceptRow outside the
// matrix, such as -1, excludes nothing. For the diagonal kinds the column's only entry sits in row
// col, so it counts unless that is the excepted row.
bool Matrix::colHasOtherNonzero(int col, int exceptRow) const {
    switch (kind) {
        case Csc:
            for (int k = csc.colPtr[size_t(col)]; k < csc.colPtr[size_t(col) + 1]; ++k)
                if (csc.rowIdx[size_t(k)] != exceptRow && nonzero(csc.values[size_t(k)])) return true;
            return false;
        case Dense:
            for (int i = 0; i < numRows; ++i)
                if (i != exceptRow && nonzero(dense.data[size_t(i) * size_t(numCols) + size_t(col)])) return true;
            return false;
        case Diagonal: return col != exceptRow && nonzero(diag[size_t(col)]);
        case ScaledIdentity: return col != exceptRow && nonzero(scalar);
        default: return false;
    }
}

bool Matrix::rowHasOtherNonzero(int row, int exceptCol) const {
    switch (kind) {
        case Csc:
            // Skipping a whole column is possible here because the exception is a column; the
            // remaining ones must all be searched for the row.
            for (int j = 0; j < numCols; ++j) {
                if (j == exceptCol) continue;
                for (int k = csc.colPtr[size_t(j)]; k < csc.colPtr[size_t(j) + 1]; ++k)
                    if (csc.rowIdx[size_t(k)] == row && nonzero(csc.values[size_t(k)])) return true;
            }
            return false;
        case Dense:
            for (int j = 0; j < numCols; ++j)
                if (j != exceptCol && nonzero(dense.data[size_t(row) * size_t(numCols) + size_t(j)])) return true;
            return false;
        case Diagonal: return row != exceptCol && nonzero(diag[size_t(row)]);
        case ScaledIdentity: return row != exceptCol && nonzero(scalar);
        default: return false;
    }
}

// The diagonal kinds reach the final return: their shape already guarantees at most one nonzero in
// a column.
bool Matrix::colsAtMostOneNonzero() const {
    if (isZero()) return true;
    if (kind == Csc) {
        for (int j = 0; j < numCols; ++j)
            if (colNonzeros(j) > 1) return false;
        return true;
    }
    if (kind == Dense) {
        for (int j = 0; j < numCols; ++j)
            if (colNonzeros(j) > 1) return false;
        return true;
    }
    return true;
}

bool Matrix::rowsAtMostOneNonzero() const {
    if (isZero()) return true;
    if (kind == Csc) {
        // One flag per row settles the question in a single pass over the entries, where calling
        // rowNonzeros for each row would rescan them all. The post-increment yields the old flag,
        // so the second nonzero in a row ends the search.
        std::vector<unsigned char> seen(size_t(numRows), 0);
        for (int k = 0; k < storedCount(); ++k) {
            if (!nonzero(csc.values[size_t(k)])) continue;
            if (seen[size_t(csc.rowIdx[size_t(k)])]++) return false;
        }
        return true;
    }
    if (kind == Dense) {
        for (int i = 0; i < numRows; ++i)
            if (rowNonzeros(i) > 1) return false;
        return true;
    }
    return true;
}

// Compares representations: a Dense and a Csc matrix with the same elements are unequal, and so
// are two Csc matrices if just one stores an explicit zero. NaN makes matrices unequal, except
// when an object is compared with itself.
bool Matrix::operator==(const Matrix& o) const {
    if (this == &o) return true;
    if (kind != o.kind || numRows != o.numRows || numCols != o.numCols) return false;
    auto eq = [](const std::vector<double>& a, const std::vector<double>& b, size_t n) {
        for (size_t k = 0; k < n; ++k)
            if (!(a[k] == b[k])) return false;
        return true;
    };
    switch (kind) {
        case Csc: {
            const int n = storedCount();
            // Equal counts and pointers come first, so the loops below can use one bound for both
            // sides.
            if (n != o.storedCount() || csc.colPtr != o.csc.colPtr) return false;
            for (int k = 0; k < n; ++k)
                if (csc.rowIdx[size_t(k)] != o.csc.rowIdx[size_t(k)]) return false;
            return eq(csc.values, o.csc.values, size_t(n));
        }
        case Dense: return eq(dense.data, o.dense.data, dense.data.size());
        case Diagonal: return eq(diag, o.diag, diag.size());
        case ScaledIdentity: return scalar == o.scalar;
        default: return true;
    }
}

// Multiplies row i by d[i], so d needs numRows values. The sparse kinds touch their stored entries
// only, which leaves the pattern unchanged.
void Matrix::scaleRows(const double* d) {
    switch (kind) {
        case Csc:
            for (int k = 0; k < storedCount(); ++k) csc.values[size_t(k)] *= d[csc.rowIdx[size_t(k)]];
            break;
        case Dense:
            for (int i = 0; i < numRows; ++i)
                for (int j = 0; j < numCols; ++j) dense.data[size_t(i) * size_t(numCols) + size_t(j)] *= d[i];
            break;
        case Diagonal:
            for (int i = 0; i < numRows; ++i) diag[size_t(i)] *= d[i];
            break;
        case ScaledIdentity:
            // Different factors per row no longer fit a single scalar, so the kind changes to
            // Diagonal: scalar 2 with d = {3, 5} gives diag {6, 10}. The old scalar is multiplied
            // in here and ignored afterwards.
            diag.assign(d, d + numRows);
            for (double& x : diag) x *= scalar;
            kind = Diagonal;
            break;
        default:
            break;
    }
}

void Matrix::scaleCols(const double* d) {
    switch (kind) {
        case Csc:
            for (int j = 0; j < numCols; ++j)
                for (int k = csc.colPtr[size_t(j)]; k < csc.colPtr[size_t(j) + 1]; ++k) csc.values[size_t(k)] *= d[j];
            break;
        case Dense:
            for (int i = 0; i < numRows; ++i)
                for (int j = 0; j < numCols; ++j) dense.data[size_t(i) * size_t(numCols) + size_t(j)] *= d[j];
            break;
        case Diagonal:
        case ScaledIdentity:
            // On a square diagonal matrix, row i and column i share their only entry, so scaling
            // either way gives the same result, including the change from ScaledIdentity to
            // Diagonal.
            scaleRows(d);
            break;
        default:
            break;
    }
}

void Matrix::scale(double x) {
    // Zero drops the storage instead of multiplying, so infinite or NaN entries vanish too rather
    // than turning into NaN. The sizes are saved first because release() clears them.
    if (x == 0.0) {
        const int r = numRows, c = numCols;
        release();
        numRows = r;
        numCols = c;
        return;
    }
    switch (kind) {
        case Csc:
            for (double& v : csc.values) v *= x;
            break;
        case Dense:
            for (double& v : dense.data) v *= x;
            break;
        case Diagonal:
            for (double& v : diag) v *= x;
            break;
        case ScaledIdentity:
            scalar *= x;
            break;
        default:
            break;
    }
}

// Every write assigns, so what the window held before is replaced, never added to. ld must be at
// least the run length, cols for row-major or rows for column-major, or the runs would overlap.
template <typename T>
void Matrix::writeDenseImpl(T* buf, int ld, bool colMajor, bool destZeroed, T alpha) const {
    // The product is formed in double and narrowed once at the end, also for float buffers.
    auto put = [&](int i, int j, double v) {
        buf[colMajor ? size_t(j) * size_t(ld) + size_t(i) : size_t(i) * size_t(ld) + size_t(j)] =
            T(double(alpha) * v);
    };
    if (alpha == T(0) || kind == Zero) {
        if (!destZeroed) zeroWindow(buf, ld, colMajor, numRows, numCols);
        return;
    }
    // A dense source writes every cell of the window, so no clearing is needed beforehand.
    if (kind == Dense) {
        for (int i = 0; i < numRows; ++i)
            for (int j = 0; j < numCols; ++j) put(i, j, dense.data[size_t(i) * size_t(numCols) + size_t(j)]);
        return;
    }
    // The remaining kinds write only their stored positions, so the rest of the window has to be
    // zero first.
    zeroWindow(buf, ld, colMajor, numRows, numCols);
    if (kind == Csc) {
        for (int j = 0; j < numCols; ++j)
            for (int k = csc.colPtr[size_t(j)]; k < csc.colPtr[size_t(j) + 1]; ++k)
                put(csc.rowIdx[size_t(k)], j, csc.values[size_t(k)]);
    } else if (kind == Diagonal) {
        for (int i = 0; i < numRows; ++i) put(i, i, diag[size_t(i)]);
    } else if (kind == ScaledIdentity) {
        for (int i = 0; i < numRows; ++i) put(i, i, scalar);
    }
}

void Matrix::writeDense(double* buf, int ld, bool colMajor, bool destZeroed, double alpha) const {
    writeDenseImpl(buf, ld, colMajor, destZeroed, alpha);
}
void Matrix::writeDense(float* buf, int ld, bool colMajor, bool destZeroed, float alpha) const {
    writeDenseImpl(buf, ld, colMajor, destZeroed, alpha);
}

// The order follows the storage: column by column for Csc, row by row for Dense, along the
// diagonal otherwise. Output arrays with room for storedCount() entries are large enough, since
// zeros are skipped and nothing is added.
template <typename T>
int Matrix::exportImpl(int rowOff, int colOff, int* rowsOut, int* colsOut, T* valsOut) const {
    int n = 0;
    // With offsets 10 and 20, entry (1, 2) goes out as (11, 22). The zero test is made on the
    // double, so a value too small for float is still exported, as 0.
    auto emit = [&](int i, int j, double v) {
        if (!nonzero(v)) return;
        rowsOut[n] = rowOff + i;
        colsOut[n] = colOff + j;
        valsOut[n] = T(v);
        ++n;
    };
    switch (kind) {
        case Csc:
            for (int j = 0; j < numCols; ++j)
                for (int k = csc.colPtr[size_t(j)]; k < csc.colPtr[size_t(j) + 1]; ++k)
                    emit(csc.rowIdx[size_t(k)], j, csc.values[size_t(k)]);
            break;
        case Dense:
            for (int i = 0; i < numRows; ++i)
                for (int j = 0; j < numCols; ++j) emit(i, j, dense.data[size_t(i) * size_t(numCols) + size_t(j)]);
            break;
        case Diagonal:
            for (int i = 0; i < numRows; ++i) emit(i, i, diag[size_t(i)]);
            break;
        case ScaledIdentity:
            if (scalar != 0.0)
                for (int i = 0; i < numRows; ++i) emit(i, i, scalar);
            break;
        default:
            break;
    }
    return n;
}

int Matrix::exportTriplets(int rowOff, int colOff, int* rowsOut, int* colsOut, double* valsOut) const {
    return exportImpl(rowOff, colOff, rowsOut, colsOut, valsOut);
}
int Matrix::exportTriplets(int rowOff, int colOff, int* rowsOut, int* colsOut, float* valsOut) const {
    return exportImpl(rowOff, colOff, rowsOut, colsOut, valsOut);
}

std::ostream& operator<<(std::ostream& os, const Matrix& m) {
    os << "[";
    for (int i = 0; i < m.rows(); ++i) {
        if (i > 0) os << " ";
        // The width applies to the next output item only, so it is set again for each entry.
        for (int j = 0; j < m.cols(); ++j) os << " " << std::setw(7) << m.at(i, j);
        os << "\n";
    }
    return os << "]";
}

// A coefficient of 1 on the name is left out, and c is printed halved: c = 3 alone gives 1.5*x^2.
// If all three are zero, nothing is printed.
std::ostream& printScalarTerms(std::ostream& os, const std::string& name, double a, double b, double c) {
    if (a != 0.0) {
        if (a != 1.0) os << a << "*";
        os << name;
    }
    if (b != 0.0) os << b << "x";
    if (c != 0.0) os << c * 0.5 << "*" << "x^2";
    return os;
}

}  // namespace zq
