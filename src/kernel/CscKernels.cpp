/*
 * Works on sparse matrices held as compressed columns: products with a vector, assembly from
 * triplets, transposition, the Gram matrix, column dot products, a check of raw arrays and
 * symmetry tests. Column j occupies the positions from colPtr[j] up to, but not including,
 * colPtr[j + 1]. The kernels trust these arrays; cscArraysDefect is the one that examines them.
 * Several kernels also rely on rows that ascend within a column, an order which assembly and
 * transposition both produce. The templates are instantiated at the end for float and double
 * values.
 */
#include "kernel/CscKernels.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "kernel/TrianglePart.h"
#include "util/MyException.h"

// The file name this source reports its errors under.
constexpr const char* kCscKernelsSource = "CscKernels.cpp";

namespace brask::sparse {

namespace {

// Arithmetic type of a product between stored values V and vectors S: float
// only when both are float.
template <typename V, typename S>
using CalcT = std::conditional_t<std::is_same_v<V, float> && std::is_same_v<S, float>, float, double>;

// Prepares y for a product that adds to it. keepY leaves y alone whatever beta is. A zero beta
// overwrites instead of multiplying, so that NaN or infinity left in y does not survive as NaN.
template <typename S>
void preScale(S* y, int n, bool keepY, S beta) {
    if (keepY || n <= 0) return;
    if (beta == S(0)) {
        std::fill(y, y + n, S(0));
    } else if (beta != S(1)) {
        for (int i = 0; i < n; ++i) y[i] *= beta;
    }
}

}  // namespace

template <typename V, typename S>
void cscGemv(const CscView<V>& a, const S* x, S* y, bool keepY, S alpha, S beta) {
    using C = CalcT<V, S>;
    // Scaling comes before the early return because a zero alpha must still leave beta times y
    // behind. The loop below then only adds.
    preScale(y, a.rows, keepY, beta);
    if (alpha == S(0)) return;
    // The restrict qualifiers promise the compiler that writes to y do not change the matrix
    // arrays, so y must not overlap them.
    const int* __restrict cp = a.colPtr;
    const int* __restrict ri = a.rowIdx;
    const V* __restrict va = a.values;
    // A plain scatter loop: unrolling it was measured slower.
    auto run = [&](auto withAlpha) {
        // The tag type withAlpha is a compile-time flag: for alpha == 1 the multiplication is left
        // out of the inner loop altogether.
        const C al = C(alpha);
        for (int j = 0; j < a.cols; ++j) {
            // A zero x[j] is not skipped, so an infinite entry in that column still yields NaN.
            const C xj = C(x[j]);
            const int end = cp[j + 1];
            for (int k = cp[j]; k < end; ++k) {
                // Entries of different columns hit the same y[row], so each term is read, added
                // and rounded back to S in turn.
                S& t = y[ri[k]];
                if constexpr (decltype(withAlpha)::value) t = S((C(va[k]) * al) * xj + C(t));
                else t = S(C(va[k]) * xj + C(t));
            }
        }
    };
    if (alpha == S(1)) run(std::false_type{});
    else run(std::true_type{});
}

template <typename V, typename S>
void cscGemvT(const CscView<V>& a, const S* x, S* y, bool keepY, S alpha, S beta) {
    using C = CalcT<V, S>;
    // Here an output belongs to a column, so y has a.cols entries. With a zero alpha neither x nor
    // the matrix values are read.
    if (alpha == S(0)) {
        preScale(y, a.cols, keepY, beta);
        return;
    }
    const int* __restrict cp = a.colPtr;
    const int* __restrict ri = a.rowIdx;
    const V* __restrict va = a.values;
    // Each output is one running sum over its column in stored order, rounded
    // to S after every term. (Running several columns side by side was tried:
    // the product is bound by memory traffic and the plain loop is faster.)
    // A zero start (beta == 0 without keepY) is the common case and gets its
    // own loop; other starts scale y[j] on the way in.
    const int mode = keepY ? 1 : beta == S(0) ? 0 : beta == S(1) ? 1 : 2;
    // Mode 0 starts from zero, 1 from y[j] and 2 from y[j] times beta; keepY is tested first and
    // so overrides beta. Both choices become template constants, which keeps branches out of the
    // loops.
    auto run = [&](auto withAlpha, auto startMode) {
        constexpr int sm = decltype(startMode)::value;
        const C al = C(alpha);
        for (int j = 0; j < a.cols; ++j) {
            S acc;
            if constexpr (sm == 0) acc = S(0);
            else if constexpr (sm == 1) acc = y[j];
            else acc = S(y[j] * beta);
            const int end = cp[j + 1];
            for (int k = cp[j]; k < end; ++k) {
                // The factors are grouped as (value times alpha) times x; regrouping them could
                // change the last bits of the result.
                if constexpr (decltype(withAlpha)::value) acc = S(C(acc) + (C(va[k]) * al) * C(x[ri[k]]));
                else acc = S(C(acc) + C(x[ri[k]]) * C(va[k]));
            }
            y[j] = acc;
        }
    };
    // Turns the runtime mode into one of three constants, giving six loop variants together with
    // the alpha flag.
    auto dispatch = [&](auto withAlpha) {
        if (mode == 0) run(withAlpha, std::integral_constant<int, 0>{});
        else if (mode == 1) run(withAlpha, std::integral_constant<int, 1>{});
        else run(withAlpha, std::integral_constant<int, 2>{});
    };
    if (alpha == S(1)) dispatch(std::false_type{});
    else dispatch(std::true_type{});
}

// Builds compressed columns from triplets in any order, summing repeated positions, and returns
// the highest row index, or -1 for an empty list. The three input lists must have equal length.
// Entries whose sum is zero stay stored.
template <typename V>
int cscFromTriplets(const std::vector<int>& rowIdx, const std::vector<int>& colIdx,
                    const std::vector<double>& values, std::vector<int>& colPtr,
                    std::vector<int>& outRows, std::vector<V>& outValues) {
    const size_t n = rowIdx.size();
    int maxCol = -1;
    int maxRow = -1;
    // All indices are checked before any output is touched, so an exception leaves the caller's
    // arrays as they were.
    for (size_t k = 0; k < n; ++k) {
        if (rowIdx[k] < 0 || colIdx[k] < 0)
            throw zq::OUT_BOUNDARY_Exception(kCscKernelsSource, __LINE__,
                                             "negative index in a triplet list");
        maxCol = std::max(maxCol, colIdx[k]);
        maxRow = std::max(maxRow, rowIdx[k]);
    }
    // The column count follows from the highest index, so empty columns at the end are not
    // represented. An empty list gives cols 0, yet colPtr still gets two zeros, the form of one
    // empty column.
    const int cols = maxCol + 1;
    if constexpr (std::is_same_v<V, double>) {
        // Counting sort by column straight into the output; a column whose
        // rows came in ascending order (triplets given row by row) is done,
        // any other is sorted by (row, value) and its repeats summed in place.
        colPtr.assign(size_t(std::max(cols, 1)) + 1, 0);
        // Counts are stored one place further on, so that the running sum turns them into column
        // starts. Column indices 1, 0, 1 give 0, 1, 2 and after summing 0, 1, 3.
        for (size_t k = 0; k < n; ++k) ++colPtr[size_t(colIdx[k]) + 1];
        for (int j = 0; j < cols; ++j) colPtr[size_t(j) + 1] += colPtr[size_t(j)];
        outRows.resize(n);
        outValues.resize(n);
        {
            // The copy serves as write cursors, since colPtr must keep the starts. Within a column
            // the triplets keep their input order.
            std::vector<int> next(colPtr.begin(), colPtr.begin() + cols);
            for (size_t k = 0; k < n; ++k) {
                const int at = next[size_t(colIdx[k])]++;
                outRows[size_t(at)] = rowIdx[k];
                outValues[size_t(at)] = values[k];
            }
        }
        struct RowVal {
            int row;
            double value;
        };
        // Repeats of a row are ordered by value, so their rounded sum follows that order and not
        // the order of the triplets.
        const auto less = [](const RowVal& p, const RowVal& q) {
            return p.row != q.row ? p.row < q.row : valueLess(p.value, q.value);
        };
        std::vector<RowVal> column;
        // w is where the compacted output ends and b where the current column began before
        // compaction. b has to be carried along because colPtr[j] has already been overwritten
        // with the compacted start. w never passes b, so writing does not destroy unread columns.
        int w = 0, b = 0;
        for (int j = 0; j < cols; ++j) {
            const int e = colPtr[size_t(j) + 1];
            bool ascending = true;
            // The comparison is strict: a repeated row counts as unordered and goes to the branch
            // that merges.
            for (int p = b + 1; p < e && ascending; ++p) ascending = outRows[size_t(p)] > outRows[size_t(p) - 1];
            if (ascending) {
                // While nothing has been merged yet, w equals b and the column already lies in
                // place. Later it moves towards the front, where copying upwards is correct even
                // if the ranges overlap.
                if (w != b)
                    for (int p = b; p < e; ++p) {
                        outRows[size_t(w + p - b)] = outRows[size_t(p)];
                        outValues[size_t(w + p - b)] = outValues[size_t(p)];
                    }
                w += e - b;
            } else {
                // The column is copied out because rows and values live in separate arrays and
                // have to be sorted as pairs.
                column.clear();
                for (int p = b; p < e; ++p) column.push_back({outRows[size_t(p)], outValues[size_t(p)]});
                std::sort(column.begin(), column.end(), less);
                const int colStart = w;
                for (const RowVal& x : column) {
                    // The test against colStart prevents merging with the last entry of the
                    // previous column. Rows 2, 0, 2 with values 1, 5, 3 sort to (0, 5), (2, 1),
                    // (2, 3) and are stored as rows 0, 2 with values 5, 4.
                    if (w > colStart && outRows[size_t(w) - 1] == x.row) {
                        outValues[size_t(w) - 1] = outValues[size_t(w) - 1] + x.value;
                    } else {
                        outRows[size_t(w)] = x.row;
                        outValues[size_t(w)] = x.value;
                        ++w;
                    }
                }
            }
            // Overwrites the old end, which e has kept; b takes it over as the start of the next
            // column.
            colPtr[size_t(j) + 1] = w;
            b = e;
        }
        outRows.resize(size_t(w));
        outValues.resize(size_t(w));
        return maxRow;
    }
    // Counting sort by column, then each column by (row, value).
    std::vector<int> start(size_t(cols) + 1, 0);
    for (size_t k = 0; k < n; ++k) ++start[size_t(colIdx[k]) + 1];
    for (int j = 0; j < cols; ++j) start[j + 1] += start[j];
    struct RowVal {
        int row;
        double value;
    };
    // Other value types are sorted in double first and narrowed only when stored.
    std::vector<RowVal> sorted(n);
    {
        std::vector<int> next(start.begin(), start.end() - 1);
        for (size_t k = 0; k < n; ++k) sorted[next[colIdx[k]]++] = {rowIdx[k], values[k]};
    }
    // With no columns at all, two zeros are still written, as in the double branch.
    colPtr.assign(size_t(std::max(cols, 1)) + 1, 0);
    outRows.clear();
    outValues.clear();
    outRows.reserve(n);
    outValues.reserve(n);
    for (int j = 0; j < cols; ++j) {
        auto b = sorted.begin() + start[j];
        auto e = sorted.begin() + start[j + 1];
        const auto less = [](const RowVal& p, const RowVal& q) {
            return p.row != q.row ? p.row < q.row : valueLess(p.value, q.value);
        };
        // Triplets given row by row arrive in order: nothing to sort.
        if (!std::is_sorted(b, e, less)) std::sort(b, e, less);
        const size_t colStart = outRows.size();
        for (auto it = b; it != e; ++it) {
            if (outRows.size() > colStart && outRows.back() == it->row) {
                // Each addition is done in double, but the running sum is rounded back to V before
                // the next repeat arrives.
                outValues.back() = V(double(outValues.back()) + it->value);
            } else {
                outRows.push_back(it->row);
                outValues.push_back(V(it->value));
            }
        }
        colPtr[j + 1] = int(outRows.size());
    }
    return maxRow;
}

// Counts the entries per row, turns the counts into starts and then deals the entries out. Columns
// are visited in ascending order, so the indices in each output column ascend even if the input
// rows did not. Every row index must lie in 0 to a.rows - 1, since it addresses the counters
// directly.
template <typename V>
void cscTranspose(const CscView<V>& a, std::vector<int>& colPtr, std::vector<int>& rowIdx,
                  std::vector<V>& values) {
    const int nnz = a.nnz();
    colPtr.assign(size_t(a.rows) + 1, 0);
    for (int k = 0; k < nnz; ++k) ++colPtr[size_t(a.rowIdx[k]) + 1];
    for (int r = 0; r < a.rows; ++r) colPtr[r + 1] += colPtr[r];
    rowIdx.resize(size_t(nnz));
    values.resize(size_t(nnz));
    // One write cursor per row; colPtr itself stays unchanged as the result.
    std::vector<int> next(colPtr.begin(), colPtr.end() - 1);
    for (int j = 0; j < a.cols; ++j) {
        for (int k = a.colPtr[j]; k < a.colPtr[j + 1]; ++k) {
            const int slot = next[a.rowIdx[k]]++;
            rowIdx[slot] = j;
            values[slot] = a.values[k];
        }
    }
}

// Forms column i of A^T A by going through the entries (k, i) of A and adding that value times row
// k of A. For A with rows (1, 2) and (0, 3) the result is (1, 2), (2, 13); its lower part stores
// 1, 2 in column 0 and 13 in column 1. If trianglePart selects neither triangle, both are stored.
template <typename V>
CscArraysD cscGramAtA(const CscView<V>& a, int trianglePart) {
    const int n = a.cols;
    const bool lower = isLowerPart(trianglePart);
    const bool upper = !lower && isUpperPart(trianglePart);
    // Rows of A: for row k, the columns holding an entry, ascending.
    std::vector<int> rp, rc;
    std::vector<V> rv;
    cscTranspose(a, rp, rc, rv);

    CscArraysD out;
    out.colPtr.reserve(size_t(n) + 1);
    out.colPtr.push_back(0);
    // Dense work arrays with one slot per row of the result. They are allocated once and must be
    // all zero again when the next column starts; hit lists the slots to clear.
    std::vector<double> acc(size_t(std::max(n, 0)), 0.0);
    std::vector<char> touched(size_t(std::max(n, 0)), 0);
    std::vector<int> hit;
    for (int i = 0; i < n; ++i) {
        hit.clear();
        for (int p = a.colPtr[i]; p < a.colPtr[i + 1]; ++p) {
            const int k = a.rowIdx[p];
            const V aki = a.values[p];
            int q = rp[k];
            const int qEnd = rp[k + 1];
            // Rows of the transpose ascend, so a binary search can skip the columns before i,
            // which lie above the diagonal.
            if (lower) q = int(std::lower_bound(rc.begin() + q, rc.begin() + qEnd, i) - rc.begin());
            for (; q < qEnd; ++q) {
                const int r = rc[q];
                // The same order allows stopping at the first column past the diagonal.
                if (upper && r > i) break;
                if (!touched[r]) {
                    touched[r] = 1;
                    hit.push_back(r);
                }
                // The product is rounded to V first and only the sum runs in double, so float
                // input does not get double products.
                acc[r] += double(V(rv[q] * aki));
            }
        }
        // Rows were met in the order of the entries of A; sorting makes them ascend in the output
        // column.
        std::sort(hit.begin(), hit.end());
        for (int r : hit) {
            const double c = acc[r];
            // Sums that cancel to exactly zero are dropped, while NaN is kept because it does not
            // compare equal to zero. The slots are cleared in both cases.
            if (!(c == 0.0)) {
                out.rowIdx.push_back(r);
                out.values.push_back(c);
            }
            acc[r] = 0.0;
            touched[r] = 0;
        }
        out.colPtr.push_back(int(out.values.size()));
    }
    return out;
}

// Walks both columns like a merge and multiplies only where the rows agree, so both must have
// ascending rows. Rows 0, 2 against rows 2, 5 give a single product, at row 2.
template <typename V>
double cscColumnDot(const CscView<V>& a, int p, int q) {
    int i = a.colPtr[p];
    const int iEnd = a.colPtr[p + 1];
    int j = a.colPtr[q];
    const int jEnd = a.colPtr[q + 1];
    double sum = 0.0;
    // The loop condition watches only column q, so an empty column p has to leave before its first
    // row is read.
    if (i == iEnd) return 0.0;
    while (j < jEnd) {
        const int ri = a.rowIdx[i];
        const int rj = a.rowIdx[j];
        if (ri < rj) {
            ++i;
        } else if (rj < ri) {
            ++j;
        } else {
            sum += double(V(a.values[i] * a.values[j]));
            ++i;
            ++j;
        }
        if (i == iEnd) break;
    }
    return sum;
}

// Returns a text for the first defect found, or nullptr if there is none. The order of the tests
// matters: each one makes the reads of the next ones valid, and rowIdx is not read until the
// pointers are known to stay inside it.
const char* cscArraysDefect(int rows, int cols, const int* colPtr, size_t pointers,
                            const int* rowIdx, size_t entries) {
    if (cols < 0) return "a negative column count";
    if (pointers < size_t(cols) + 1) return "fewer column pointers than columns";
    if (colPtr[0] != 0) return "column pointers that do not start at 0";
    for (int j = 0; j < cols; ++j)
        if (colPtr[j + 1] < colPtr[j]) return "column pointers that go down";
    // The pointers start at 0 and never go down, so the last one is the largest and not negative;
    // testing it alone covers all of them.
    if (size_t(colPtr[cols]) > entries) return "column pointers beyond the entry arrays";
    for (int j = 0; j < cols; ++j)
        for (int k = colPtr[j]; k < colPtr[j + 1]; ++k) {
            if (rowIdx[k] < 0) return "a negative row index";
            // A negative rows switches this upper limit off.
            if (rows >= 0 && rowIdx[k] >= rows) return "a row index beyond the rows";
            // Equal neighbours are refused too, so a repeated row is a defect. The first entry of
            // a column has no predecessor to compare with.
            if (k > colPtr[j] && rowIdx[k] <= rowIdx[k - 1])
                return "row indices that do not ascend within a column";
        }
    return nullptr;
}

namespace {

// Rows strictly ascending in every column.
bool rowsAscend(const CscView<double>& a) {
    for (int c = 0; c < a.cols; ++c) {
        bool up = true;
        for (int k = a.colPtr[c] + 1; k < a.colPtr[c + 1]; ++k) up &= a.rowIdx[k] > a.rowIdx[k - 1];
        if (!up) return false;
    }
    return true;
}

// Tells whether a matrix equals its transpose, with same deciding when two values match. An entry
// stored without a stored mirror makes the answer false, even if its value is zero. Ascending rows
// allow a pass that handles each mirrored pair once; any other order takes the slower comparison
// below.
template <class Same>
bool equalsTranspose(const CscView<double>& a, Same same) {
    if (a.rows != a.cols) return false;
    const int n = a.cols;
    if (rowsAscend(a)) {
        // Each entry below the diagonal meets its mirror above it once: the
        // entries above the diagonal of column r are met in ascending row
        // order as the columns go on, through a cursor per column, and all of
        // them must have been met when column r comes.
        std::vector<int> next(a.colPtr, a.colPtr + n);
        for (int c = 0; c < n; ++c) {
            const int end = a.colPtr[c + 1];
            // Earlier columns have moved this cursor past every matched entry above the diagonal.
            // If the next entry still lies above it, its mirror is missing: a 2 x 2 matrix with
            // just the entry (0, 1) fails here at c = 1.
            int k = next[size_t(c)];
            if (k < end && a.rowIdx[k] < c) return false;
            for (; k < end; ++k) {
                const int r = a.rowIdx[k];
                // The diagonal meets itself (a NaN is not equal to itself).
                if (r == c) {
                    if (!same(a.values[k], a.values[k])) return false;
                    continue;
                }
                // Only the upper limit needs testing, since a negative row was already refused as
                // lying above the diagonal.
                if (r >= n) return false;
                int& at = next[size_t(r)];
                // The mirror of (r, c) must be the next unread entry of column r. The end of the
                // column is tested first, because the cursor may already stand there.
                if (at >= a.colPtr[r + 1] || a.rowIdx[at] != c || !same(a.values[at], a.values[k])) return false;
                ++at;
            }
        }
        return true;
    }
    // The arrays equal those of the transpose, compared without building it:
    // column r of the transpose lists, column by column and in stored order,
    // the entries of row r; each is matched in turn against the next entry of
    // column r, which must all be matched in the end.
    std::vector<int> next(a.colPtr, a.colPtr + n);
    for (int c = 0; c < n; ++c)
        for (int k = a.colPtr[c]; k < a.colPtr[c + 1]; ++k) {
            const int r = a.rowIdx[k];
            // The row is tested before it is used as an index into next.
            if (r < 0 || r >= n) return false;
            int& at = next[size_t(r)];
            if (at >= a.colPtr[r + 1] || a.rowIdx[at] != c || !same(a.values[at], a.values[k])) return false;
            ++at;
        }
    for (int r = 0; r < n; ++r)
        if (next[size_t(r)] != a.colPtr[r + 1]) return false;
    return true;
}

}  // namespace

bool isSymmetric(const CscView<double>& a) {
    // Numeric comparison: 0.0 matches -0.0, and a matrix with a NaN anywhere is not symmetric.
    return equalsTranspose(a, [](double x, double y) { return x == y; });
}

bool isBitwiseSymmetric(const CscView<double>& a) {
    // Comparing bit patterns reverses both cases: 0.0 and -0.0 differ, while a NaN matches a NaN
    // with the same bits.
    return equalsTranspose(a, [](double x, double y) { return std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y); });
}

// The template bodies live in this source, so other sources can link only to the instances created
// here. Each value type gets products with double and with float vectors; a further value type
// needs its own line below.
#define BRASK_CSC_KERNELS(V)                                                                   \
    template int cscFromTriplets<V>(const std::vector<int>&, const std::vector<int>&,         \
                                    const std::vector<double>&, std::vector<int>&,            \
                                    std::vector<int>&, std::vector<V>&);                      \
    template void cscTranspose<V>(const CscView<V>&, std::vector<int>&, std::vector<int>&,   \
                                  std::vector<V>&);                                           \
    template CscArraysD cscGramAtA<V>(const CscView<V>&, int);                                \
    template double cscColumnDot<V>(const CscView<V>&, int, int);                             \
    template void cscGemv<V, double>(const CscView<V>&, const double*, double*, bool, double, \
                                     double);                                                 \
    template void cscGemvT<V, double>(const CscView<V>&, const double*, double*, bool,        \
                                      double, double);                                        \
    template void cscGemv<V, float>(const CscView<V>&, const float*, float*, bool, float,     \
                                    float);                                                   \
    template void cscGemvT<V, float>(const CscView<V>&, const float*, float*, bool, float, float);

BRASK_CSC_KERNELS(double)
BRASK_CSC_KERNELS(float)

#undef BRASK_CSC_KERNELS

}  // namespace brask::sparse
