#include "matrix/MatrixConstruction.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "matrix/BinaryOp.h"
#include "expr/ErrorSites.h"
#include "expr/Param.h"
#include "matrix/Simplify.h"
#include "matrix/UnitaryOp.h"
#include "kernel/CscKernels.h"
#include "matrix/COO.h"
#include "matrix/CSC.h"
#include "matrix/DenseMat.h"
#include "matrix/MatrixProduct.h"
#include "matrix/RowPermutationMatrix.h"
#include "matrix/StructuredMatrix.h"
#include "util/WorkLimit.h"

// The file name this source reports its errors under.
constexpr const char* kMatrixConstructionSource = "MatrixConstruction.cpp";

namespace brask {

namespace {
constexpr double kTripletDensity = 0.05;
constexpr double kCscDensity = 0.1;
constexpr size_t kMaxCooEntries = 29;
// Stacked side by side from this many columns on, blocks of coordinates give
// a result built from their entries.
constexpr int kWideColumns = 1 << 16;

// The extent that holds both the requested one and the index maxIndex; an
// index of INT_MAX would need one beyond int.
int grownExtent(int requested, int maxIndex) {
    const long long need = static_cast<long long>(maxIndex) + 1;
    if (need > INT_MAX)
        throw zq::OUT_BOUNDARY_Exception("MatrixConstruction.cpp", __LINE__,
                                         "index " + std::to_string(maxIndex) + " leaves no room for a size");
    return std::max(requested, static_cast<int>(need));
}
// The matrix of merged compressed columns, by the triplet rule: dense from 5%
// of the final shape, coordinate form for a few entries, else compressed
// columns, each of the final shape outRows x outCols (the requested one
// grown to every index given). `ordered`: every column's rows ascend
// strictly, as a build from ascending positions leaves them.
MatrixPtr ofMergedEntries(std::vector<int>&& cp, std::vector<int>&& ri, std::vector<double>&& v,
                          int outRows, int outCols, bool ordered = false) {
    const size_t m = v.size();
    if (double(m) >= double(outRows) * kTripletDensity * double(outCols)) {
        auto d = std::make_shared<DenseMat<double>>(outRows, outCols);
        for (size_t j = 0; j + 1 < cp.size(); ++j)
            for (int k = cp[j]; k < cp[j + 1]; ++k)
                d->storage[j * size_t(outRows) + size_t(ri[size_t(k)])] = v[size_t(k)];
        return d;
    }
    MatrixPtr out;
    if (m > kMaxCooEntries) {
        auto s = std::make_shared<sparse::VecCSC<double>>();
        s->adoptArrays(std::move(cp), std::move(ri), std::move(v), ordered);
        out = s;
    } else {
        std::vector<sparse::CooEntry> e;
        e.reserve(m);
        for (size_t j = 0; j + 1 < cp.size(); ++j)
            for (int k = cp[j]; k < cp[j + 1]; ++k) e.push_back({ri[size_t(k)], int(j), v[size_t(k)]});
        out = std::make_shared<sparse::COO<double>>(std::move(e));
    }
    out->expandRows(outRows);
    out->expandCols(outCols);
    return out;
}

}  // namespace

MatrixPtr fromTriplets(const std::vector<int>& rowIdx, const std::vector<int>& colIdx,
                       const std::vector<double>& values, int rows, int cols) {
    if (rowIdx.empty()) return std::make_shared<ZeroMat>(rows, cols);
    if (colIdx.size() < rowIdx.size() || values.size() < rowIdx.size())
        throw zq::DimConsistentException(kMatrixConstructionSource, __LINE__,
                                         "triplet vectors of unequal length");
    int maxRow = 0, maxCol = 0;
    for (size_t k = 0; k < rowIdx.size(); ++k) {
        if (rowIdx[k] < 0 || colIdx[k] < 0)
            throw zq::OUT_BOUNDARY_Exception(kMatrixConstructionSource, __LINE__,
                                             "negative index in a triplet list");
        maxRow = std::max(maxRow, rowIdx[k]);
        maxCol = std::max(maxCol, colIdx[k]);
    }
    // Density over the shape the result will have, never over the entries'
    // bounding box: a few entries in a huge shape must not become dense.
    const int outRows = grownExtent(rows, maxRow);
    const int outCols = grownExtent(cols, maxCol);
    const double denseFrom = double(outRows) * kTripletDensity * double(outCols);
    if (rowIdx.size() <= kMaxCooEntries) {
        std::vector<sparse::CooEntry> e;
        e.reserve(rowIdx.size());
        for (size_t k = 0; k < rowIdx.size(); ++k) e.push_back({rowIdx[k], colIdx[k], values[k]});
        std::sort(e.begin(), e.end());
        size_t w = 0;
        for (size_t k = 1; k < e.size(); ++k) {
            if (e[k].row == e[w].row && e[k].col == e[w].col) e[w].value = e[w].value + e[k].value;
            else e[++w] = e[k];
        }
        e.resize(w + 1);
        if (double(e.size()) >= denseFrom) {
            auto d = std::make_shared<DenseMat<double>>(outRows, outCols);
            for (const auto& x : e) d->storage[size_t(x.col) * size_t(outRows) + size_t(x.row)] = x.value;
            return d;
        }
        MatrixPtr out = std::make_shared<sparse::COO<double>>(std::move(e));
        out->expandRows(outRows);
        out->expandCols(outCols);
        return out;
    }
    // Many entries: a counting sort by column merges them in linear time (the
    // same sums, in the same order, as sorting the whole list would give),
    // into a pointer for every column, under the size rule.
    util::requireWork(uint64_t(outCols) + 1, sizeof(int),
                      "the column pointers of a matrix from triplets");
    std::vector<int> cp, ri;
    std::vector<double> v;
    sparse::cscFromTriplets<double>(rowIdx, colIdx, values, cp, ri, v);
    return ofMergedEntries(std::move(cp), std::move(ri), std::move(v), outRows, outCols);
}

namespace {

// Row and column of ascending row-major positions. The row mostly stays or
// steps on by one: a division only where a position jumps or goes back.
struct RowMajorWalk {
    explicit RowMajorWalk(int cols) : c(static_cast<std::uint64_t>(cols > 0 ? cols : 1)) {}
    void moveTo(std::int64_t flat) {
        const std::uint64_t u = static_cast<std::uint64_t>(flat);
        if (u < rowStart || u - rowStart >= c) {
            if (u >= rowStart && u - rowStart < 2 * c) {
                ++row;
                rowStart += c;
            } else {
                row = u / c;
                rowStart = row * c;
            }
        }
        col = static_cast<int>(u - rowStart);
    }
    std::uint64_t c, row = 0, rowStart = 0;
    int col = 0;
};

// A square run equal to its transpose bit for bit (a quadratic form's
// matrix): its rows, in the order given, are its columns, so they are taken
// as they are rather than moved. Null when the run is not strictly
// ascending or not so.
//
// The values are copied in a loop of their own; then a walk row by row
// checks the positions and lays the rows out as columns, and lets each
// entry left of the diagonal meet its mirror
// in the row above it through a cursor per row over that row's entries
// right of the diagonal (met in ascending order as the rows go on): the run
// is read while it is laid out, not again for a comparison with its
// transpose.
MatrixPtr symmetricRun(const std::int64_t* flat, const double* values, size_t count, int n) {
    if (count == 0 || count > size_t(INT_MAX) || n <= 0 || flat[0] < 0) return nullptr;
    util::requireWork(uint64_t(n) + 1, sizeof(int), "the column pointers of a matrix from triplets");
    std::vector<double> v(values, values + count);
    std::vector<int> cp(size_t(n) + 1), ri(count), upper(static_cast<size_t>(n));
    const int* rows = ri.data();
    const double* vals = v.data();
    size_t k = 0, length = 0;
    bool nan = false;
    int row = 0;
    for (; row < n && k < count; ++row) {
        const std::int64_t start = std::int64_t(row) * n, end = start + n;
        const size_t first = k;
        cp[size_t(row)] = static_cast<int>(first);
        // A row mostly holds as many entries as the one before (a band's
        // rows do): checked at its two ends, its columns come from a loop
        // without an exit per entry, which vectorises.
        const size_t guess = k + length;
        if (length > 0 && guess <= count && flat[guess - 1] < end && (guess == count || flat[guess] >= end)) {
            for (size_t q = k; q < guess; ++q) ri[q] = static_cast<int>(flat[q] - start);
            k = guess;
        } else {
            for (; k < count && flat[k] < end; ++k) ri[k] = static_cast<int>(flat[k] - start);
        }
        length = k - first;
        // The row's positions ascend strictly from the one before and lie in
        // [0, 2^62) (then every difference is exact): tests on the top bits,
        // which vectorise, before a column of the row is used.
        std::uint64_t outOfOrder = 0;
        for (size_t p = std::max<size_t>(first, 1); p < k; ++p)
            outOfOrder |= (std::uint64_t(flat[p]) >> 62) | ((std::uint64_t(flat[p]) - std::uint64_t(flat[p - 1]) - 1) >> 63);
        if (outOfOrder) return nullptr;
        size_t q = first;
        for (; q < k && rows[q] < row; ++q) {
            // Row c is done: its pointers and entries are all placed.
            const int c = rows[q];
            int& at = upper[size_t(c)];
            if (at >= cp[size_t(c) + 1] || rows[at] != row ||
                std::bit_cast<std::uint64_t>(vals[at]) != std::bit_cast<std::uint64_t>(vals[q]))
                return nullptr;
            // Its mirror has its bits: one of the two tells a NaN.
            nan |= vals[q] != vals[q];
            ++at;
        }
        if (q < k && rows[q] == row) {
            nan |= vals[q] != vals[q];
            ++q;
        }
        upper[size_t(row)] = static_cast<int>(q);
    }
    if (k < count) return nullptr;
    // The pointers up to the last column used, as the placing build leaves
    // them: in a symmetric pattern the last row used.
    const int used = static_cast<int>(flat[count - 1] / n);
    cp[size_t(row)] = static_cast<int>(count);
    cp.resize(size_t(used) + 2);
    // Every entry right of the diagonal met its mirror.
    for (int r = 0; r <= used; ++r)
        if (upper[size_t(r)] != cp[size_t(r) + 1]) return nullptr;
    // Equal bits are equal values unless they are a NaN's: without one, the
    // run is symmetric as a quadratic form's reader asks it again. Not when
    // its last rows are empty: the growth to n rows stores an unmirrored zero.
    const bool noted = used == n - 1 && !nan;
    MatrixPtr out = ofMergedEntries(std::move(cp), std::move(ri), std::move(v), n, n, true);
    if (const auto* c = dynamic_cast<const sparse::CSCData*>(out.get())) {
        c->noteOrderedStructure();
        if (noted) c->noteSymmetric();
    }
    return out;
}

}  // namespace

MatrixPtr fromRowMajorEntries(const std::int64_t* flat, const double* values, size_t count, int rows, int cols) {
    const std::int64_t total = static_cast<std::int64_t>(rows) * static_cast<std::int64_t>(cols);
    bool direct = count > kMaxCooEntries && rows > 0 && cols > 0 && flat[0] >= 0 && flat[count - 1] < total;
    if (direct && rows == cols)
        if (MatrixPtr m = symmetricRun(flat, values, count, rows)) return m;
    // Each row's entries in ascending columns, one row after another: a
    // counting pass by column places them with every column's rows already
    // ascending and no position repeated, which is what the general path
    // would have merged. The order is checked in the counting pass.
    std::vector<int> cp;
    int maxCol = 0;
    if (direct) {
        util::requireWork(uint64_t(cols) + 1, sizeof(int), "the column pointers of a matrix from triplets");
        cp.assign(size_t(cols) + 1, 0);
        RowMajorWalk at(cols);
        at.moveTo(flat[0]);
        ++cp[size_t(at.col) + 1];
        maxCol = at.col;
        for (size_t k = 1; k < count; ++k) {
            if (flat[k] <= flat[k - 1]) {
                direct = false;
                break;
            }
            at.moveTo(flat[k]);
            ++cp[size_t(at.col) + 1];
            maxCol = std::max(maxCol, at.col);
        }
    }
    if (!direct) {
        std::vector<int> ri(count), ci(count);
        RowMajorWalk at(cols);
        for (size_t k = 0; k < count; ++k) {
            at.moveTo(flat[k]);
            ri[k] = static_cast<int>(at.row);
            ci[k] = at.col;
        }
        return fromTriplets(ri, ci, std::vector<double>(values, values + count), rows, cols);
    }
    // The pointers of the columns up to the last one used, as a triplet
    // build leaves them before the shape is applied.
    const int used = maxCol + 1;
    cp.resize(size_t(used) + 1);
    for (int j = 0; j < used; ++j) cp[size_t(j) + 1] += cp[size_t(j)];
    std::vector<int> outRows(count), next(cp.begin(), cp.begin() + used);
    std::vector<double> outValues(count);
    RowMajorWalk at(cols);
    for (size_t k = 0; k < count; ++k) {
        at.moveTo(flat[k]);
        const int p = next[size_t(at.col)]++;
        outRows[size_t(p)] = static_cast<int>(at.row);
        outValues[size_t(p)] = values[k];
    }
    MatrixPtr out = ofMergedEntries(std::move(cp), std::move(outRows), std::move(outValues), rows, cols, true);
    // Strictly ascending positions leave every column's rows strictly
    // ascending and in range, and growing the shape keeps that order.
    if (const auto* c = dynamic_cast<const sparse::CSCData*>(out.get())) c->noteOrderedStructure();
    return out;
}

MatrixPtr symmetricPartOfTriplets(const std::vector<int>& rowIdx, const std::vector<int>& colIdx,
                                  const std::vector<double>& values, int n) {
    if (rowIdx.empty()) return std::make_shared<ZeroMat>(n, n);
    if (colIdx.size() < rowIdx.size() || values.size() < rowIdx.size())
        throw zq::DimConsistentException(kMatrixConstructionSource, __LINE__,
                                         "triplet vectors of unequal length");
    int maxIndex = 0;
    for (size_t k = 0; k < rowIdx.size(); ++k) {
        if (rowIdx[k] < 0 || colIdx[k] < 0)
            throw zq::OUT_BOUNDARY_Exception(kMatrixConstructionSource, __LINE__,
                                             "negative index in a triplet list");
        maxIndex = std::max(maxIndex, std::max(rowIdx[k], colIdx[k]));
    }
    const int order = grownExtent(n, maxIndex);
    util::requireWork(3 * (uint64_t(order) + 1), sizeof(int),
                      "the column pointers of a symmetric part");
    sparse::CscArraysD m, t;
    sparse::cscFromTriplets<double>(rowIdx, colIdx, values, m.colPtr, m.rowIdx, m.values);
    m.colPtr.resize(size_t(order) + 1, m.colPtr.back());
    const sparse::CscView<double> mv{order, order, m.colPtr.data(), m.rowIdx.data(), m.values.data()};
    sparse::cscTranspose(mv, t.colPtr, t.rowIdx, t.values);
    // Column j of (M + M^T) / 2: the rows of M's column j and of its row j
    // merged, each value halved (the diagonal meets itself: kept whole).
    std::vector<int> cp(size_t(order) + 1, 0), ri;
    std::vector<double> v;
    ri.reserve(m.rowIdx.size() + t.rowIdx.size());
    v.reserve(ri.capacity());
    for (int j = 0; j < order; ++j) {
        int a = m.colPtr[size_t(j)], b = t.colPtr[size_t(j)];
        const int ae = m.colPtr[size_t(j) + 1], be = t.colPtr[size_t(j) + 1];
        while (a < ae || b < be) {
            const int ra = a < ae ? m.rowIdx[size_t(a)] : order, rb = b < be ? t.rowIdx[size_t(b)] : order;
            const int r = std::min(ra, rb);
            const double x = ra == r ? m.values[size_t(a++)] : 0.0, y = rb == r ? t.values[size_t(b++)] : 0.0;
            ri.push_back(r);
            v.push_back(0.5 * x + 0.5 * y);
        }
        cp[size_t(j) + 1] = int(v.size());
    }
    return ofMergedEntries(std::move(cp), std::move(ri), std::move(v), order, order);
}

MatrixPtr fromCSCArrays(int rows, int cols, const std::vector<int>& colPtr,
                        const std::vector<int>& rowIdx, const std::vector<double>& values) {
    if (rows < 1) throw zq::DimConsistentException(zq::expr_error::kRowsNotPositive);
    if (cols < 1) throw zq::DimConsistentException(zq::expr_error::kColsNotPositive);
    // The arrays are checked once here; nothing after reads them unchecked.
    // Rows beyond the shape grow it, as triplets do.
    if (const char* defect =
            sparse::cscArraysDefect(-1, cols, colPtr.data(), colPtr.size(), rowIdx.data(),
                                    std::min(rowIdx.size(), values.size())))
        throw zq::OUT_BOUNDARY_Exception(kMatrixConstructionSource, __LINE__,
                                         std::string("compressed columns with ") + defect);
    const int nnz = colPtr[size_t(cols)];
    int maxRow = 0;
    for (int k = 0; k < nnz; ++k) maxRow = std::max(maxRow, rowIdx[size_t(k)]);
    // Density over the shape the result will have, as for triplets.
    const int outRows = grownExtent(rows, maxRow);
    if (double(nnz) > double(outRows) * kCscDensity * double(cols)) {
        auto d = std::make_shared<DenseMat<double>>(outRows, cols);
        for (int j = 0; j < cols; ++j)
            for (int k = colPtr[size_t(j)]; k < colPtr[size_t(j) + 1]; ++k)
                d->storage[size_t(j) * size_t(outRows) + size_t(rowIdx[size_t(k)])] =
                    values[size_t(k)];
        return d;
    }
    auto s = std::make_shared<sparse::VecCSC<double>>();
    s->adoptArrays(std::vector<int>(colPtr.begin(), colPtr.begin() + cols + 1),
                   std::vector<int>(rowIdx.begin(), rowIdx.begin() + nnz),
                   std::vector<double>(values.begin(), values.begin() + nnz));
    s->expandRows(rows);
    return s;
}

namespace {

// Column j of the dense block d to out + j * ld, with a zero of either sign
// written as +0, as the triplet route stores it; the count of the others (a
// NaN among them). Two entries a step on x86-64 (an and with the mask of
// nonzeros keeps every other entry's bits), one a step elsewhere. With
// Maxima, maxima[j] is raised to column j's largest |entry|, NaNs passed over
// (maxpd(a, m) is m for a NaN a, as a > m ? a : m, so no lane is a NaN).
template <bool Maxima>
long long copyNonZeros(const Dense<double>& d, double* out, std::int64_t ld, double* maxima) {
    const int n = d.rows;
    long long count = 0;
#if defined(__x86_64__)
    const __m128d zero = _mm_setzero_pd(), sign = _mm_set1_pd(-0.0);
    __m128i counted = _mm_setzero_si128();  // minus the masks: 1 per nonzero
#endif
    for (int j = 0; j < d.cols; ++j) {
        const double* from = d.dataPtr + static_cast<std::int64_t>(j) * d.leadingDim;
        double* to = out + static_cast<std::int64_t>(j) * ld;
        double largest = Maxima ? maxima[j] : 0.0;
        int i = 0;
#if defined(__x86_64__)
        __m128d m0 = _mm_set1_pd(largest), m1 = m0;
        for (; i + 4 <= n; i += 4) {
            const __m128d a = _mm_loadu_pd(from + i), b = _mm_loadu_pd(from + i + 2);
            const __m128d ka = _mm_cmpneq_pd(a, zero), kb = _mm_cmpneq_pd(b, zero);
            _mm_storeu_pd(to + i, _mm_and_pd(a, ka));
            _mm_storeu_pd(to + i + 2, _mm_and_pd(b, kb));
            counted = _mm_sub_epi64(counted, _mm_castpd_si128(ka));
            counted = _mm_sub_epi64(counted, _mm_castpd_si128(kb));
            if constexpr (Maxima) {
                m0 = _mm_max_pd(_mm_andnot_pd(sign, a), m0);
                m1 = _mm_max_pd(_mm_andnot_pd(sign, b), m1);
            }
        }
        if constexpr (Maxima) {
            const __m128d m = _mm_max_pd(m0, m1);
            largest = _mm_cvtsd_f64(_mm_max_sd(m, _mm_unpackhi_pd(m, m)));
        }
#endif
        for (; i < n; ++i) {
            const bool nz = from[i] != 0.0;
            to[i] = nz ? from[i] : 0.0;
            count += nz;
            if constexpr (Maxima) {
                const double a = std::fabs(from[i]);
                largest = a > largest ? a : largest;
            }
        }
        if constexpr (Maxima) maxima[j] = largest;
    }
#if defined(__x86_64__)
    alignas(16) long long lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), counted);
    count += lanes[0] + lanes[1];
#endif
    return count;
}

// The stack of stackRows when the blocks are full dense blocks of one width
// whose stack is dense anyway: the columns are copied, without a triplet list
// to sort, to where place(rows) says (the first element of the stack, and
// how far apart its columns start). False when the blocks are not such
// blocks or place gives no room (nothing written) or when the full count says
// sparse after all (the room may hold a part of the copy). The copy notes
// each column's largest |entry| in columnMaxima when it is given.
template <typename Place>
bool writeDenseRows(const std::vector<MatrixPtr>& list, Place&& place,
                    std::vector<double>* columnMaxima = nullptr) {
    const int c = list.front()->cols;
    std::vector<const Dense<double>*> blocks;
    long long rows = 0, nonZeros = 0;
    for (const MatrixPtr& m : list) {
        const auto* d = dynamic_cast<const Dense<double>*>(m.get());
        if (!d || !d->dataPtr || d->triangle != FULL || d->cols != c) return false;
        blocks.push_back(d);
        rows += d->rows;
    }
    if (rows > INT_MAX) return false;
    auto countColumns = [&](int from, int to) {
        for (const Dense<double>* d : blocks)
            for (int j = from; j < to; ++j) {
                const double* col = d->dataPtr + static_cast<std::int64_t>(j) * d->leadingDim;
                for (int i = 0; i < d->rows; ++i) nonZeros += col[i] != 0.0;
            }
    };
    // The density rule of fromTriplets over the first `columns` columns.
    auto denseEnough = [&](int columns) {
        return nonZeros != 0 && !(double(nonZeros) < double(rows) * kTripletDensity * double(columns));
    };
    // The first columns tell whether the blocks look dense: then the entries
    // are counted as they are copied, in one pass, and the copy is dropped
    // in the rare case the full count says sparse after all.
    const int probe = std::min(c, 8);
    countColumns(0, probe);
    const bool looksDense = denseEnough(probe);
    if (!looksDense) {
        countColumns(probe, c);
        if (!denseEnough(c)) return false;
    }
    const auto [out, ld] = place(static_cast<int>(rows));
    if (!out) return false;
    long long copied = 0;
    std::vector<double> maxima(columnMaxima ? static_cast<std::size_t>(c) : 0, 0.0);
    // A block at a time: its columns are read in order, one stream, where a
    // column of the stack at a time would read every block's at once.
    std::int64_t top = 0;
    for (const Dense<double>* d : blocks) {
        // -0.0 is not stored by the triplet route either.
        copied += columnMaxima ? copyNonZeros<true>(*d, out + top, ld, maxima.data())
                               : copyNonZeros<false>(*d, out + top, ld, nullptr);
        top += d->rows;
    }
    if (columnMaxima) *columnMaxima = std::move(maxima);
    if (looksDense) {
        nonZeros = copied;
        if (!denseEnough(c)) return false;
    }
    return true;
}

// writeDenseRows into a matrix of its own; null when it wrote nothing usable.
MatrixPtr stackDenseRows(const std::vector<MatrixPtr>& list) {
    DenseStorage<double> stacked;
    int rows = 0;
    const bool written = writeDenseRows(list, [&](int r) {
        rows = r;
        // Every element is written: no zeros first.
        stacked = DenseStorage<double>(static_cast<size_t>(r) * static_cast<size_t>(list.front()->cols));
        return std::pair<double*, std::int64_t>{stacked.data(), r};
    });
    if (!written) return nullptr;
    return std::make_shared<DenseMat<double>>(rows, list.front()->cols, std::move(stacked));
}

// The sum of the row (or column) counts, refused before anything is built when
// it does not fit the int that indexes a matrix.
int stackedExtent(const std::vector<MatrixPtr>& list, bool rows) {
    int64_t total = 0;
    for (const MatrixPtr& m : list) {
        total += rows ? m->rows : m->cols;
        if (total > INT_MAX)
            throw zq::DimConsistentException(
                kMatrixConstructionSource, __LINE__,
                std::string("stacking gives more than 2147483647 ") + (rows ? "rows" : "columns"));
    }
    return static_cast<int>(total);
}

}  // namespace

MatrixPtr stackRows(const std::vector<MatrixPtr>& list) {
    if (list.empty()) return nullptr;
    stackedExtent(list, true);
    if (MatrixPtr dense = stackDenseRows(list)) return dense;
    const int c = list.front()->cols;
    std::vector<int> r, cs, fresh;
    std::vector<double> v;
    int s = 0;
    for (const MatrixPtr& m : list) {
        fresh.clear();
        m->emitTriplets(fresh, cs, v);
        for (int x : fresh) r.push_back(x + s);
        s += m->rows;
    }
    MatrixPtr out = fromTriplets(r, cs, v, s, c);
    out->expandRows(s);
    out->expandCols(c);
    return out;
}

MatrixPtr stackRowsInto(const std::vector<MatrixPtr>& list, const std::shared_ptr<DenseMat<double>>& whole, int first) {
    if (list.empty() || !whole || first < 0) return nullptr;
    stackedExtent(list, true);
    int rows = 0;
    std::vector<double> maxima;
    const bool written = writeDenseRows(
        list,
        [&](int r) {
            rows = r;
            const bool fits = list.front()->cols == whole->cols && r <= whole->rows - first;
            return std::pair<double*, std::int64_t>{fits ? whole->dataPtr + first : nullptr,
                                                    whole->leadingDim};
        },
        &maxima);
    if (!written) return nullptr;
    auto block = std::make_shared<DenseRowBlock>(whole, first, rows);
    block->setKnownColumnMaxima(std::move(maxima));
    return block;
}

MatrixPtr stackCols(const std::vector<MatrixPtr>& list) {
    if (list.empty()) return nullptr;
    const int r = list.front()->rows;
    const int total = stackedExtent(list, false);
    // Zero blocks side by side are one zero block, however many columns.
    if (r >= 1 && total >= 1 && std::all_of(list.begin(), list.end(), [](const MatrixPtr& m) {
            return dynamic_cast<const ZeroMat*>(m.get()) != nullptr;
        }))
        return std::make_shared<ZeroMat>(r, total);
    // A few entries across many columns: coordinate form, built from the
    // entries alone (no array per column), as triplets give it.
    long long entries = 0;
    if (total >= kWideColumns)
        for (const MatrixPtr& m : list)
            if ((entries += m->nonZeroCount()) > static_cast<long long>(kMaxCooEntries)) break;
    if (total >= kWideColumns && entries <= static_cast<long long>(kMaxCooEntries)) {
        std::vector<int> tr, tc;
        std::vector<double> tv;
        int t = 0;
        for (const MatrixPtr& m : list) {
            const size_t from = tc.size();
            m->emitTriplets(tr, tc, tv);
            for (size_t k = from; k < tc.size(); ++k) tc[k] += t;
            t += m->cols;
            if (tv.size() > kMaxCooEntries) break;
        }
        if (tv.size() <= kMaxCooEntries) {
            if (tv.empty()) return std::make_shared<ZeroMat>(std::max(r, 1), total);
            return fromTriplets(tr, tc, tv, r, total);
        }
    }
    // Compressed columns: a pointer for every column, under the size rule.
    util::requireWork(uint64_t(total) + 1, sizeof(int),
                      "the column pointers of matrices stacked side by side");
    std::vector<int> p, ri, cp, rr;
    std::vector<double> v, vv;
    p.reserve(size_t(total) + 1);
    p.push_back(0);
    int t = 0;
    for (const MatrixPtr& m : list) {
        m->toCSCArrays(cp, rr, vv, FULL);
        const int e = p.back();
        for (size_t i = 1; i < cp.size(); ++i) p.push_back(e + cp[i]);
        ri.insert(ri.end(), rr.begin(), rr.end());
        v.insert(v.end(), vv.begin(), vv.end());
        t += m->cols;
    }
    return fromCSCArrays(r, t, p, ri, v);
}

MatrixPtr toMatrix(const std::shared_ptr<zq::Value>& value, bool asDouble) {
    if (!value) return nullptr;
    if (auto* m = dynamic_cast<const Matrix*>(value.get())) return m->clone();
    MatrixPtr out = asDouble ? buildDMatrix(value) : buildSMatrix(value);
    out->expandCols(value->cols);
    out->expandRows(value->rows);
    return out;
}

MatrixPtr simplifiedToMatrix(const std::shared_ptr<zq::Value>& value, bool asDouble) {
    zq::ValuePtr s = zq::simplify(value);
    if (auto m = std::dynamic_pointer_cast<Matrix>(s)) return m;
    return toMatrix(s, asDouble);
}

namespace {

template <typename T>
MatrixPtr denseOf(int rows, int cols, const std::vector<double>& data) {
    return std::make_shared<DenseMat<T>>(rows, cols, DenseStorage<T>(data.begin(), data.end()));
}

// The scan below of the transpose of a dense matrix when it gives a dense
// matrix (no diagonal kind, 5% stored at least), read along the operand's
// columns instead of entry by entry through the node: a zero of either sign
// as +0, every other entry as it is. Null for any other value or outcome.
template <typename T>
MatrixPtr denseTranspose(const zq::Value& v) {
    const auto* t = dynamic_cast<const zq::TransposeOp*>(&v);
    const auto* d = t ? dynamic_cast<const Dense<double>*>(t->operand.get()) : nullptr;
    if (!d || !d->dataPtr || d->rows != v.cols || d->cols != v.rows || (v.rows == 1 && v.cols == 1)) return nullptr;
    std::size_t n = 0;
    for (int j = 0; j < d->cols; ++j) {
        const double* col = d->dataPtr + static_cast<std::int64_t>(j) * d->leadingDim;
        for (int i = 0; i < d->rows; ++i) n += col[i] != 0.0;
    }
    if (n == 0 || (v.rows == v.cols && n == size_t(v.rows)) || double(n) < double(v.rows) * kTripletDensity * double(v.cols))
        return nullptr;
    auto out = std::make_shared<DenseMat<T>>(v.rows, v.cols);
    // Row r of the transpose is the operand's column r.
    for (int r = 0; r < v.rows; ++r) {
        const double* col = d->dataPtr + static_cast<std::int64_t>(r) * d->leadingDim;
        for (int c = 0; c < v.cols; ++c)
            if (col[c] != 0.0) out->storage[size_t(c) * size_t(v.rows) + size_t(r)] = T(col[c]);
    }
    return out;
}

// The shared steps of buildDMatrix (T = double) and buildSMatrix (T = float).
template <typename T>
MatrixPtr buildMatrix(const std::shared_ptr<zq::Value>& value) {
    constexpr bool asDouble = std::is_same_v<T, double>;
    const zq::Value& v = *value;
    if (auto* p = dynamic_cast<const zq::OneColMatrixParam*>(&v)) return denseOf<T>(v.rows, v.cols, p->values());
    if (auto* p = dynamic_cast<const zq::DenseMatParam*>(&v)) return denseOf<T>(v.rows, v.cols, p->entries);
    if (auto* c = dynamic_cast<const zq::ConstantTimesOp*>(&v)) {
        // A compressed operand's copy takes the factor as it copies the values.
        if (auto* d = dynamic_cast<const sparse::VecCSC<double>*>(c->operand.get()))
            return std::make_shared<sparse::VecCSC<double>>(*d, c->factor);
        if (auto* f = dynamic_cast<const sparse::VecCSC<float>*>(c->operand.get()))
            return std::make_shared<sparse::VecCSC<float>>(*f, c->factor);
        MatrixPtr m = toMatrix(c->operand, asDouble);
        m->scale(c->factor);
        return m;
    }
    if (auto* t = dynamic_cast<const zq::TimesOp*>(&v)) {
        auto lm = std::dynamic_pointer_cast<Matrix>(t->lhs);
        auto rm = std::dynamic_pointer_cast<Matrix>(t->rhs);
        if (lm && !rm) rm = buildMatrix<T>(t->rhs);
        else if (!lm && rm) lm = buildMatrix<T>(t->lhs);
        else if (!lm && !rm) {
            lm = simplifiedToMatrix(t->lhs, asDouble);
            rm = simplifiedToMatrix(t->rhs, asDouble);
        }
        return asDouble ? multiplyD(lm, rm) : multiplyS(lm, rm);
    }
    if (MatrixPtr t = denseTranspose<T>(v)) return t;
    // Scan the entries column by column; a diagonal operator has nothing
    // off its diagonal to scan.
    std::vector<int> r, c;
    std::vector<double> x;
    auto keep = [&](int i, int j, double e) {
        if (e != 0.0) {
            r.push_back(i);
            c.push_back(j);
            x.push_back(e);
        }
    };
    if (dynamic_cast<const zq::DiagOp*>(&v)) {
        for (int j = 0; j < std::min(v.rows, v.cols); ++j) keep(j, j, v.getBroadcast(j, j));
    } else {
        for (int j = 0; j < v.cols; ++j)
            for (int i = 0; i < v.rows; ++i) keep(i, j, v.getBroadcast(i, j));
    }
    const size_t n = x.size();
    if (v.rows == v.cols && n == size_t(v.rows)) {
        bool diagonal = true;
        for (size_t k = 0; k < n && diagonal; ++k) diagonal = r[k] == int(k) && c[k] == int(k);
        if (diagonal) {
            bool same = true;
            for (size_t k = 1; k < n && same; ++k) same = x[k] == x[0];
            if (same) return std::make_shared<ScaleMatrix>(v.rows, x[0]);
            return zq::makeDiagMatrix(x);
        }
    }
    if (n == 0) return std::make_shared<ZeroMat>(v.rows, v.cols);
    if (double(n) >= double(v.rows) * kTripletDensity * double(v.cols)) {
        auto d = std::make_shared<DenseMat<T>>(v.rows, v.cols);
        for (size_t k = 0; k < n; ++k) d->storage[size_t(c[k]) * size_t(v.rows) + size_t(r[k])] = T(x[k]);
        return d;
    }
    return std::make_shared<sparse::VecCSC<T>>(r, c, x);
}

}  // namespace

MatrixPtr buildDMatrix(const std::shared_ptr<zq::Value>& value) { return buildMatrix<double>(value); }
MatrixPtr buildSMatrix(const std::shared_ptr<zq::Value>& value) { return buildMatrix<float>(value); }

bool valueHasAtMostOneNonzeroPerRow(const std::shared_ptr<zq::Value>& value) {
    if (auto* m = dynamic_cast<const Matrix*>(value.get())) return m->hasAtMostOneNonzeroPerRow();
    if (auto* c = dynamic_cast<const zq::ConstantTimesOp*>(value.get())) {
        if (c->factor == 0.0) return true;
        return valueHasAtMostOneNonzeroPerRow(c->operand);
    }
    return toMatrix(value, true)->hasAtMostOneNonzeroPerRow();
}

}  // namespace brask
