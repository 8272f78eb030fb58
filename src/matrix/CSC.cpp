/*
 * Holds sparse matrices as compressed columns in double or float, and queries, scales, multiplies,
 * transposes and rebuilds them. Builders fill the three vectors of VecCSC; refresh then derives
 * the shape and points the raw pointers of CSC at those vectors. The reading methods go through
 * the pointers, so a changed vector needs a refresh before the next read. CSCData keeps two
 * answers, ordered structure and symmetry, as atomic words keyed by addresses, shape and entry
 * count. Such a key cannot notice entries rewritten in place, so code doing that must forget the
 * answers.
 */
#include "matrix/CSC.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>

#include "expr/ErrorSites.h"
#include "matrix/DenseMat.h"
#include "matrix/MatrixUtil.h"
#include "util/MyException.h"

// The file name this source reports its errors under.
constexpr const char* kCSCSource = "CSC.cpp";

namespace brask::sparse {

// ---- CSCData ---------------------------------------------------------------

namespace {

// Folds x into the running hash h. For a fixed h the steps are reversible, so two different x give
// different results here; chaining words or clearing bits afterwards can still make two keys
// collide.
std::uint64_t mixWord(std::uint64_t h, std::uint64_t x) {
    h ^= x + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h ^= h >> 31;
    h *= 0xbf58476d1ce4e5b9ull;
    return h ^ (h >> 29);
}

// Equal values stay equal under a uniform scale; 0 or a non-finite factor
// can make a NaN (inf times 0), which equals nothing.
bool scaleKeepsSymmetry(double a) { return a != 0.0 && std::isfinite(a); }

// Stops at the first defect and leaves cp[0] to the caller. With rows 3, cp {0, 2, 3} and ri {0,
// 2, 1} pass: 0 < 2 within column 0, and column 1 starts afresh at 1.
bool orderedStructure(const int* cp, const int* ri, int rows, int cols) {
    for (int j = 0; j < cols; ++j) {
        if (cp[j + 1] < cp[j]) return false;
        for (int k = cp[j]; k < cp[j + 1]; ++k) {
            if (ri[k] < 0 || ri[k] >= rows) return false;
            if (k > cp[j] && ri[k] <= ri[k - 1]) return false;
        }
    }
    return true;
}

}  // namespace

// Hashes addresses rather than contents, so the cost does not grow with the matrix. It reads
// cp[cols], which is why callers first rule out a null cp and a negative cols.
std::uint64_t CSCData::structureKey() const {
    const int* cp = colPtrData();
    // The fingerprint's two low bits hold "known" and the answer.
    std::uint64_t key = mixWord(reinterpret_cast<std::uintptr_t>(cp), reinterpret_cast<std::uintptr_t>(rowIdxData()));
    // Rows fill the high half and cols the low half: 3 x 5 gives 0x0000000300000005. The cast
    // through uint32 stops a negative number from spreading its sign bits into the other half.
    key = mixWord(key, (std::uint64_t(std::uint32_t(rows)) << 32) | std::uint32_t(cols));
    return mixWord(key, std::uint64_t(std::uint32_t(cp[cols]))) & ~std::uint64_t(3);
}

// Takes the caller's word for the entries; a wrong call would make checkShape return true until
// the key changes or the answer is forgotten.
void CSCData::noteOrderedStructure() const {
    const int* cp = colPtrData();
    if (!cp || cp[0] != 0 || cols < 0) return;
    // 3 sets both low bits: 2 for known, 1 for ordered. Key and answer share one word, so a
    // concurrent reader can't see one without the other and relaxed order is enough.
    shapeCheck_.word.store(structureKey() | 3, std::memory_order_relaxed);
}

// Rewriting values at the same address leaves this key unchanged, hence the forgetSymmetry calls
// in the scaling methods.
std::uint64_t CSCData::valuesKey() const {
    return mixWord(structureKey(), reinterpret_cast<std::uintptr_t>(constValuesData())) & ~std::uint64_t(3);
}

void CSCData::noteSymmetric() const {
    const int* cp = colPtrData();
    // A matrix whose shape follows its data may have lost the empty rows.
    if (!cp || cp[0] != 0 || cols < 0 || rows != cols) return;
    // Only a positive answer is ever kept, so bit 0 alone is enough and a word of 0 means nothing
    // is known.
    symmetry_.word.store(valuesKey() | 1, std::memory_order_relaxed);
}

// False means not known, not asymmetric. The key is recomputed on each call, so an answer given
// before the arrays moved or the shape changed no longer matches.
bool CSCData::knownSymmetric() const {
    const int* cp = colPtrData();
    if (!cp || cols < 0) return false;
    const std::uint64_t kept = symmetry_.word.load(std::memory_order_relaxed);
    return (kept & 1) && (kept & ~std::uint64_t(3)) == valuesKey();
}

// The copy's arrays lie at other addresses, so the source's words can't be copied as they are:
// each answer is checked against the source's present key and stored again under this matrix's
// key.
void CSCData::keepAnswersOf(const CSCData& source) const {
    const int* cp = colPtrData();
    if (!cp || cols < 0) return;
    const std::uint64_t shape = source.shapeCheck_.word.load(std::memory_order_relaxed);
    if ((shape & 2) && source.colPtrData() && source.cols >= 0 && (shape & ~std::uint64_t(3)) == source.structureKey())
        shapeCheck_.word.store(structureKey() | (shape & 3), std::memory_order_relaxed);
    // noteSymmetric tests this matrix's own shape again, so a copy that isn't square takes
    // nothing.
    if (source.knownSymmetric()) noteSymmetric();
}

bool CSCData::checkShape() const {
    const int* cp = colPtrData();
    const int* ri = rowIdxData();
    if (!cp || cp[0] != 0) return false;
    // A negative cols can't be fingerprinted, since structureKey would read before the start of
    // cp; the answer is worked out without being kept.
    if (cols < 0) return orderedStructure(cp, ri, rows, cols);
    const std::uint64_t key = structureKey();
    const std::uint64_t kept = shapeCheck_.word.load(std::memory_order_relaxed);
    // Negative answers are kept too: bit 1 says the structure was checked, bit 0 says how it came
    // out.
    if ((kept & 2) && (kept & ~std::uint64_t(3)) == key) return (kept & 1) != 0;
    const bool ok = orderedStructure(cp, ri, rows, cols);
    shapeCheck_.word.store(key | 2 | (ok ? 1 : 0), std::memory_order_relaxed);
    return ok;
}

// ---- CSC<T> ----------------------------------------------------------------

namespace {

// Entry y(i, j) of a dense target updated in double and stored in its type.
template <typename F>
void updateTarget(DenseData& y, F&& f) {
    // The type is tested once here and not per entry: f receives an adder already bound to the
    // right pointer, and runs its whole loop with it.
    if (y.isDouble()) {
        double* d = static_cast<double*>(y.data());
        f([&](std::int64_t pos, double add) { d[pos] += add; });
    } else {
        float* d = static_cast<float*>(y.data());
        // The sum is formed in double and rounded to float once, on storing.
        f([&](std::int64_t pos, double add) { d[pos] = float(double(d[pos]) + add); });
    }
}

void bufPreScale(double* buf, int n, double b) {
    // Zero overwrites instead of multiplying, since NaN or infinity times 0 would stay NaN in the
    // buffer.
    if (b == 0.0) {
        std::fill(buf, buf + n, 0.0);
    } else {
        for (int i = 0; i < n; ++i) buf[i] *= b;
    }
}

}  // namespace

template <typename T>
double CSC<T>::get(int i, int j) const {
    // Scans the column from its start and takes the first match, so it doesn't rely on ascending
    // rows; a position that isn't stored reads as 0.0. Neither i nor j is range-checked.
    for (int k = colPtr[j]; k < colPtr[j + 1]; ++k)
        if (rowIdx[k] == i) return double(values[k]);
    return 0.0;
}

template <typename T>
bool CSC<T>::isZero() const {
    // Stored zeros don't make a matrix nonzero, but a NaN does, as it compares unequal to 0.
    for (int k = 0; k < colPtr[this->cols]; ++k)
        if (!(values[k] == T(0))) return false;
    return true;
}

template <typename T>
void CSC<T>::emitTriplets(std::vector<int>& r, std::vector<int>& c, std::vector<double>& v) const {
    // Room for every stored entry at once, growing at least geometrically so
    // that appending many matrices to one list stays linear.
    const size_t need = r.size() + size_t(colPtr[this->cols]);
    // Entries are appended to what the lists already hold. With 100 entries in a full list of
    // capacity 100 and 10 more to come, room is max(110, 200) = 200.
    if (need > r.capacity()) {
        const size_t room = std::max(need, 2 * r.capacity());
        r.reserve(room);
        c.reserve(room);
        v.reserve(room);
    }
    for (int j = 0; j < this->cols; ++j) {
        for (int k = colPtr[j]; k < colPtr[j + 1]; ++k) {
            r.push_back(rowIdx[k]);
            c.push_back(j);
            v.push_back(double(values[k]));
        }
    }
}

template <typename T>
void CSC<T>::toCSCArrays(std::vector<int>& cp, std::vector<int>& ri, std::vector<double>& v,
                         int trianglePart) const {
    // At most one of the two flags is set; with neither, the whole matrix is copied.
    const bool lower = isLowerPart(trianglePart);
    const bool upper = !lower && isUpperPart(trianglePart);
    cp.assign(size_t(this->cols) + 1, 0);
    ri.clear();
    v.clear();
    ri.reserve(size_t(colPtr[this->cols]));
    v.reserve(size_t(colPtr[this->cols]));
    for (int j = 0; j < this->cols; ++j) {
        for (int k = colPtr[j]; k < colPtr[j + 1]; ++k) {
            const int r = rowIdx[k];
            // Rows ascend within a column, so the rest of it lies below the diagonal too and the
            // upper part can stop here. The lower part can only skip ahead.
            if (upper && r > j) break;
            if (lower && r < j) continue;
            if (values[k] == T(0)) continue;
            ri.push_back(r);
            v.push_back(double(values[k]));
        }
        // Taken from the output size and not from colPtr, because entries may have been dropped. A
        // column with rows {0, 1} and values {5, 0} adds one entry, and an empty column repeats
        // the previous pointer.
        cp[size_t(j) + 1] = int(v.size());
    }
}

template <typename T>
void CSC<T>::scale(double a) {
    // Positions don't change, so the kept structure answer stays valid and only the symmetry
    // answer is at stake.
    for (int k = 0; k < colPtr[this->cols]; ++k) values[k] = T(double(values[k]) * a);
    if (!scaleKeepsSymmetry(a)) this->forgetSymmetry();
}

template <typename T>
bool CSC<T>::hasAtMostOneNonzeroPerRow() const {
    std::vector<unsigned char> count(size_t(this->rows), 0);
    for (int k = 0; k < colPtr[this->cols]; ++k) {
        if (values[k] == T(0)) continue;
        // The count returns at 2, so an unsigned char can't overflow. The row index is used
        // unchecked and must lie within the row count.
        if (++count[size_t(rowIdx[k])] > 1) return false;
    }
    return true;
}

template <typename T>
bool CSC<T>::hasNonZeroInEveryRow() const {
    // rowNonZeroCount has the same special case: a 1 x 1 matrix is judged by the value get finds.
    if (this->rows == 1 && this->cols == 1) return !(get(0, 0) == 0.0);
    // Row i counts the first entry of row i in each column that is not 0.
    std::vector<int> seenIn(static_cast<std::size_t>(std::max(this->rows, 0)), -1);
    // One flag per row keeps rowsWithNonzero from counting a row again when later columns also
    // hold a nonzero there.
    std::vector<char> nonzero(static_cast<std::size_t>(std::max(this->rows, 0)), 0);
    int rowsWithNonzero = 0;
    for (int j = 0; j < this->cols; ++j)
        for (int k = colPtr[j]; k < colPtr[j + 1]; ++k) {
            const int i = rowIdx[k];
            // seenIn[i] == j means column j has already supplied its first entry for row i. Later
            // duplicates are skipped, as the break in rowNonZeroCount does; rows outside the shape
            // are skipped as well.
            if (i < 0 || i >= this->rows || seenIn[static_cast<std::size_t>(i)] == j) continue;
            seenIn[static_cast<std::size_t>(i)] = j;
            if (!(values[k] == T(0)) && !nonzero[static_cast<std::size_t>(i)]) {
                nonzero[static_cast<std::size_t>(i)] = 1;
                ++rowsWithNonzero;
            }
        }
    return rowsWithNonzero == this->rows;
}

template <typename T>
int CSC<T>::rowNonZeroCount(int i) const {
    if (this->rows == 1 && this->cols == 1) return get(0, 0) == 0.0 ? 0 : 1;
    int n = 0;
    // Columns are not indexed by row, so this walks the stored entries of every column up to the
    // first match. Asking it for each row costs far more than hasNonZeroInEveryRow's single pass.
    for (int j = 0; j < this->cols; ++j) {
        for (int k = colPtr[j]; k < colPtr[j + 1]; ++k) {
            if (rowIdx[k] == i) {
                if (!(values[k] == T(0))) ++n;
                break;
            }
        }
    }
    return n;
}

template <typename T>
void CSC<T>::addTo(DenseData& y, double alpha, double beta) const {
    if (y.rows < this->rows || y.cols < this->cols)
        throw zq::DimConsistentException(kCSCSource, __LINE__,
                                         "addTo target smaller than the matrix");
    // Scaling comes before the additions, so beta does not touch the new terms. It covers all of
    // y, even where y is larger than this matrix.
    if (beta != 1.0) y.scale(beta);
    const std::int64_t ld = y.leadingDim;
    // Targets are addressed by column: with ld 4, entry (1, 2) goes to 1 + 2 * 4 = 9. The 64-bit
    // product keeps large targets from overflowing int.
    updateTarget(y, [&](auto add) {
        for (int j = 0; j < this->cols; ++j)
            for (int k = colPtr[j]; k < colPtr[j + 1]; ++k)
                add(rowIdx[k] + std::int64_t(j) * ld, double(values[k]) * alpha);
    });
}

template <typename T>
void CSC<T>::colAxpy(int k, double* buf, double a, double b) const {
    // buf holds one number per row and becomes b * buf + a * column k; rows without a stored entry
    // are still scaled by b.
    bufPreScale(buf, this->rows, b);
    for (int p = colPtr[k]; p < colPtr[k + 1]; ++p) buf[rowIdx[p]] = double(values[p]) * a + buf[rowIdx[p]];
}

template <typename T>
void CSC<T>::rowAxpy(int k, double* buf, double a, double b) const {
    // buf holds one number per column here. Finding row k means visiting every stored entry, so
    // this is much dearer than colAxpy.
    bufPreScale(buf, this->cols, b);
    for (int j = 0; j < this->cols; ++j)
        for (int p = colPtr[j]; p < colPtr[j + 1]; ++p)
            if (rowIdx[p] == k) buf[j] += double(values[p]) * a;
}

template <typename T>
void CSC<T>::gemv(const double* x, double* y, bool keepY, double alpha, double beta) const {
    // The vectors set the arithmetic: with double vectors even a float matrix is multiplied in
    // double.
    cscGemv<T, double>(view(), x, y, keepY, alpha, beta);
}
template <typename T>
void CSC<T>::gemvT(const double* x, double* y, bool keepY, double alpha, double beta) const {
    cscGemvT<T, double>(view(), x, y, keepY, alpha, beta);
}
template <typename T>
void CSC<T>::sgemv(const float* x, float* y, bool keepY, float alpha, float beta) const {
    // Only a float matrix is multiplied in float here; a double one still forms its products in
    // double and rounds on storing into y.
    cscGemv<T, float>(view(), x, y, keepY, alpha, beta);
}
template <typename T>
void CSC<T>::sgemvT(const float* x, float* y, bool keepY, float alpha, float beta) const {
    cscGemvT<T, float>(view(), x, y, keepY, alpha, beta);
}

template <typename T>
void CSC<T>::scaleRows(const double* v, double a) {
    // Factors that differ by row usually break the equality of mirrored values, so the symmetry
    // answer is dropped without testing v. Positions stay, and so does the structure answer.
    this->forgetSymmetry();
    for (int k = 0; k < colPtr[this->cols]; ++k) values[k] = T((v[rowIdx[k]] * a) * double(values[k]));
}

template <typename T>
void CSC<T>::scaleCols(const double* v, double a) {
    this->forgetSymmetry();
    for (int j = 0; j < this->cols; ++j) {
        // v[j] * a is formed once per column and then applied to its entries, each product being
        // rounded to T once.
        const double s = v[j] * a;
        for (int k = colPtr[j]; k < colPtr[j + 1]; ++k) values[k] = T(s * double(values[k]));
    }
}

template <typename T>
bool CSC<T>::hasOrderedStructure() const {
    // Unlike checkShape, this sets no upper bound on rows and keeps no answer. colPtr must not be
    // null; isConsistent rules out empty pointers before calling.
    if (colPtr[0] != 0) return false;
    for (int j = 0; j < this->cols; ++j) {
        if (colPtr[j + 1] < colPtr[j]) return false;
        for (int k = colPtr[j]; k < colPtr[j + 1]; ++k) {
            if (rowIdx[k] < 0) return false;
            if (k > colPtr[j] && rowIdx[k] <= rowIdx[k - 1]) return false;
        }
    }
    return true;
}

// ---- VecCSC<T> -------------------------------------------------------------

template <typename T>
VecCSC<T>::VecCSC(const std::vector<int>& r, const std::vector<int>& c, const std::vector<double>& v) {
    setFromTriplets(r, c, v);
}

template <typename T>
VecCSC<T>::VecCSC(int n, const std::vector<int>& r, const std::vector<double>& v) {
    // All triplets go to column 0. For n = 5 and rows {0, 2} the build gives 3 rows, and growRows
    // then stores a zero in row 4. A stored row beyond n - 1 makes the matrix longer than n.
    setFromTriplets(r, std::vector<int>(r.size(), 0), v);
    if (this->rows < n) growRows(n);
}

template <typename T>
VecCSC<T>::VecCSC(const VecCSC& o)
    : CSC<T>(o), colPtrStore(o.colPtrStore), rowIdxStore(o.rowIdxStore), valuesStore(o.valuesStore) {
    // The base copy has just taken over pointers into o's vectors; they must be turned to this
    // object's own stores before any use.
    finishCopyOf(o);
}

template <typename T>
VecCSC<T>::VecCSC(const VecCSC& o, double a)
    : CSC<T>(o), colPtrStore(o.colPtrStore), rowIdxStore(o.rowIdxStore), valuesStore(o.valuesStore.size()) {
    // scale's own expression over scale's entries, so the values are those
    // a copy then scale(a) leaves.
    const size_t stored = o.colPtrStore.empty() ? 0 : std::min(size_t(std::max(o.colPtrStore.back(), 0)), valuesStore.size());
    // stored is the last column pointer, clamped to the value count, and marks the entries scale
    // would reach.
    std::transform(o.valuesStore.begin(), o.valuesStore.begin() + std::ptrdiff_t(stored), valuesStore.begin(),
                   [a](T v) { return T(double(v) * a); });
    // Values past the last column pointer belong to no column; scale would leave them alone, so
    // they are copied unchanged.
    std::copy(o.valuesStore.begin() + std::ptrdiff_t(stored), o.valuesStore.end(), valuesStore.begin() + std::ptrdiff_t(stored));
    finishCopyOf(o);
    // Must follow finishCopyOf, which may just have taken over the source's symmetry answer.
    if (!scaleKeepsSymmetry(a)) this->forgetSymmetry();
}

template <typename T>
void VecCSC<T>::finishCopyOf(const VecCSC& o) {
    // A matrix not built yet has no column pointers and refresh would throw on it; null pointers
    // keep the copy from pointing at the source's arrays.
    if (colPtrStore.empty()) {
        this->colPtr = nullptr;
        this->rowIdx = nullptr;
        this->values = nullptr;
        return;
    }
    // refresh clears both answers and derives the shape from the stores, so answers can be taken
    // over only after it, and only if the shape came out the same.
    refresh();
    // The same arrays: what was known of them holds for the copy.
    if (this->rows == o.rows && this->cols == o.cols) this->keepAnswersOf(o);
}

template <typename T>
void VecCSC<T>::setFromTriplets(const std::vector<int>& r, const std::vector<int>& c,
                                const std::vector<double>& v) {
    if (c.size() < r.size() || v.size() < r.size())
        throw zq::DimConsistentException(kCSCSource, __LINE__, "triplet vectors of unequal length");
    // Surplus entries in c and v are ignored. The largest row returned here isn't used, because
    // refresh finds it again.
    cscFromTriplets<T>(r, c, v, colPtrStore, rowIdxStore, valuesStore);
    refresh();
}

template <typename T>
void VecCSC<T>::setFromCSCArrays(const std::vector<int>& cp, const std::vector<int>& ri,
                                 const std::vector<double>& v) {
    // Pointers are checked against the shorter array before anything is assigned, so a pointer out
    // of range leaves the matrix as it was. Ordering is not checked here.
    const size_t limit = std::min(ri.size(), v.size());
    for (int p : cp)
        if (p < 0 || size_t(p) > limit)
            throw zq::OUT_BOUNDARY_Exception(kCSCSource, __LINE__,
                                             "column pointer outside the entry arrays");
    colPtrStore = cp;
    rowIdxStore = ri;
    valuesStore.assign(v.begin(), v.end());
    refresh();
}

template <typename T>
void VecCSC<T>::adoptArrays(std::vector<int>&& cp, std::vector<int>&& ri, std::vector<T>&& v, bool ordered) {
    // Checked before the moves, so on this exception the caller still owns its arrays.
    const size_t limit = std::min(ri.size(), v.size());
    for (int p : cp)
        if (p < 0 || size_t(p) > limit)
            throw zq::OUT_BOUNDARY_Exception(kCSCSource, __LINE__,
                                             "column pointer outside the entry arrays");
    colPtrStore = std::move(cp);
    rowIdxStore = std::move(ri);
    valuesStore = std::move(v);
    // Without ordered columns, or with entries past the last pointer, the last row of each column
    // needn't be the largest, so refresh scans them all.
    if (!ordered || colPtrStore.empty() || size_t(colPtrStore.back()) != rowIdxStore.size()) return refresh();
    // The last entry of each column holds its largest row.
    int maxRow = -1;
    // For cp {0, 2, 2, 3} and ri {1, 4, 2} only rows 4 and 2 are looked at, giving 4. The empty
    // middle column is skipped, as it has no last entry.
    for (size_t c = 0; c + 1 < colPtrStore.size(); ++c)
        if (colPtrStore[c + 1] > colPtrStore[c]) maxRow = std::max(maxRow, rowIdxStore[size_t(colPtrStore[c + 1]) - 1]);
    // This path bypasses refresh, which would otherwise clear the answers.
    this->forgetShapeCheck();
    refreshWithMaxRow(maxRow);
}

template <typename T>
void VecCSC<T>::setFromRawCSC(int r, int c, const int* cp, const int* ri, const double* v) {
    if (r < 1) throw zq::DimConsistentException(zq::expr_error::kRowsNotPositive);
    if (c < 1) throw zq::DimConsistentException(zq::expr_error::kColsNotPositive);
    // c must be known positive before cp[c] is read as the entry count.
    const int nnz = cp[c];
    if (nnz < 0) throw zq::OUT_BOUNDARY_Exception(kCSCSource, __LINE__, "negative entry count");
    if (const char* defect = cscArraysDefect(-1, c, cp, size_t(c) + 1, ri, size_t(nnz)))
        throw zq::OUT_BOUNDARY_Exception(kCSCSource, __LINE__,
                                         std::string("compressed columns with ") + defect);
    colPtrStore.assign(cp, cp + c + 1);
    rowIdxStore.assign(ri, ri + nnz);
    valuesStore.assign(v, v + nnz);
    refresh();
    // Only trailing empty rows need this; a stored row at or beyond r leaves the matrix with more
    // than r rows.
    if (this->rows < r) growRows(r);
}

template <typename T>
void VecCSC<T>::refresh() {
    // The stores may have been rewritten in place.
    this->forgetShapeCheck();
    // Tested first because size() - 1 would wrap around on an empty pointer list.
    if (colPtrStore.empty()) throw zq::DimConsistentException(zq::expr_error::kRowsNotPositive);
    int maxRow = -1;
    for (int r : rowIdxStore) maxRow = std::max(maxRow, r);
    refreshWithMaxRow(maxRow);
}

template <typename T>
void VecCSC<T>::refreshWithMaxRow(int maxRow) {
    // With nothing stored the matrix gets one row; entries whose largest row is negative are
    // refused.
    if (rowIdxStore.empty()) {
        maxRow = 0;
    } else if (maxRow < 0) {
        throw zq::DimConsistentException(zq::expr_error::kRowsNotPositive);
    }
    if (colPtrStore.size() - 1 > size_t(INT_MAX))
        throw zq::DimConsistentException(zq::expr_error::kColsNotPositive);
    this->setCols(int(colPtrStore.size() - 1));
    this->rows = maxRow + 1;
    // Assigned after the checks above, since the vectors may have moved their storage and the old
    // pointers could dangle.
    this->colPtr = colPtrStore.data();
    this->rowIdx = rowIdxStore.data();
    this->values = valuesStore.data();
}

template <typename T>
void VecCSC<T>::growRows(int n) {
    if (n < 1) throw zq::DimConsistentException(zq::expr_error::kRowsNotPositive);
    // The zero goes to the end of the last column, so n must exceed the present row count to keep
    // rows ascending, and the last pointer must equal the entry count. Growing cp {0, 1, 2} to n =
    // 4 gives {0, 1, 3} with row 3 added.
    valuesStore.push_back(T(0));
    rowIdxStore.push_back(n - 1);
    colPtrStore.back() += 1;
    this->setRows(n);
    refresh();
}

template <typename T>
MatrixPtr VecCSC<T>::clone() const {
    return std::make_shared<VecCSC>(*this);
}

template <typename T>
void VecCSC<T>::expandRows(int n) {
    if (n > this->rows) growRows(n);
}

template <typename T>
void VecCSC<T>::expandCols(int n) {
    if (n <= this->cols) return;
    // Repeating the last pointer makes the new columns empty: {0, 2} grown to 3 columns becomes
    // {0, 2, 2, 2}. No zero entry is needed, since the column count comes from the pointers.
    colPtrStore.resize(size_t(n) + 1, colPtrStore.back());
    refresh();
}

template <typename T>
std::shared_ptr<VecCSC<T>> VecCSC<T>::transposed() const {
    auto t = std::make_shared<VecCSC<T>>();
    cscTranspose(this->view(), t->colPtrStore, t->rowIdxStore, t->valuesStore);
    t->refresh();
    // Trailing empty columns turn into trailing empty rows, which refresh can't see from the
    // entries; growRows puts them back.
    if (t->rows < this->cols) t->growRows(this->cols);
    if (t->cols < this->rows) t->expandCols(this->rows);
    return t;
}

template <typename T>
void VecCSC<T>::transposeInPlace() {
    // Saved now, as refresh overwrites both counts before they are compared.
    const int oldRows = this->rows, oldCols = this->cols;
    // The view points into this object's own stores, so the result is built aside and moved in
    // afterwards.
    std::vector<int> cp, ri;
    std::vector<T> v;
    cscTranspose(this->view(), cp, ri, v);
    colPtrStore = std::move(cp);
    rowIdxStore = std::move(ri);
    valuesStore = std::move(v);
    refresh();
    if (this->rows < oldCols) growRows(oldCols);
    if (this->cols < oldRows) expandCols(oldRows);
}

template <typename T>
std::unique_ptr<VecCSC<T>> VecCSC<T>::newGramAtA(int trianglePart) const {
    const int n = this->cols;
    CscArraysD g = cscGramAtA(this->view(), trianglePart);
    auto out = std::make_unique<VecCSC<T>>();
    out->setFromCSCArrays(g.colPtr, g.rowIdx, g.values);
    // The product is n x n, but its last rows may hold no entry, or none in the chosen triangle,
    // and would be lost without this.
    out->expandRows(n);
    return out;
}

template <typename T>
std::unique_ptr<VecCSC<T>> VecCSC<T>::newGramAAt(int trianglePart) const {
    // A times its transpose equals the other Gram product taken of the transpose, so a transposed
    // copy is used and this matrix stays unchanged.
    VecCSC<T> copy(*this);
    copy.transposeInPlace();
    return copy.newGramAtA(trianglePart);
}

template <typename T>
MatrixPtr VecCSC<T>::gramAtA(int trianglePart) const {
    return MatrixPtr(newGramAtA(trianglePart));
}

template <typename T>
MatrixPtr VecCSC<T>::gramAAt(int trianglePart) const {
    return MatrixPtr(newGramAAt(trianglePart));
}

template <typename T>
MatrixPtr VecCSC<T>::vectorize(bool columnMajor) const {
    // A single column already is its own vector in either order.
    if (this->cols == 1) return clone();
    // Reading A row by row is the same as reading its transpose column by column; the call passes
    // true, so it recurses only once.
    if (!columnMajor) return transposed()->vectorize(true);
    const int n = detail::vectorLength(this->rows, this->cols, kCSCSource, __LINE__);
    std::vector<int> idx;
    std::vector<double> vals;
    idx.reserve(rowIdxStore.size());
    vals.reserve(rowIdxStore.size());
    for (int j = 0; j < this->cols; ++j) {
        for (int k = this->colPtr[j]; k < this->colPtr[j + 1]; ++k) {
            // With 3 rows, entry (1, 2) moves to 2 * 3 + 1 = 7. Walking columns in order keeps the
            // indices ascending when the rows are.
            idx.push_back(j * this->rows + this->rowIdx[k]);
            vals.push_back(double(this->values[k]));
        }
    }
    // The constructor grows the column to n rows if the last positions hold nothing. The result is
    // double even for a float matrix.
    return std::make_shared<VecCSC<double>>(int(n), idx, vals);
}

template <typename T>
bool VecCSC<T>::isConsistent() const {
    // The emptiness test must come first: the reads of colPtrStore[0] and back() below depend on
    // it.
    if (colPtrStore.empty() || colPtrStore[0] != 0 ||
        colPtrStore.size() != size_t(this->cols) + 1)
        return false;
    if (size_t(colPtrStore.back()) != rowIdxStore.size() ||
        rowIdxStore.size() != valuesStore.size())
        return false;
    return this->hasOrderedStructure();
}

// The header declares these four as extern templates and the members are defined only here, so
// another value type needs its own line in both places.
template class CSC<double>;
template class CSC<float>;
template class VecCSC<double>;
template class VecCSC<float>;

// The returned view owns nothing: it points either into m or into copy, so whichever it uses must
// outlive it unchanged. A float matrix takes the copying path.
CscView<double> compressedColumns(const Matrix& m, CscArraysD& copy) {
    if (const auto* csc = dynamic_cast<const CSC<double>*>(&m)) return csc->view();
    m.toCSCArrays(copy.colPtr, copy.rowIdx, copy.values, FULL);
    return {m.rows, m.cols, copy.colPtr.data(), copy.rowIdx.data(), copy.values.data()};
}

}  // namespace brask::sparse
