/*
 * Implements the compressed-column kernels: products with a dense vector, building from triplets,
 * transposing, Gram products and column dot products. They read a view that owns nothing and write
 * to buffers, vectors or a returned result, sharing no state between calls. cscGramAtA builds on
 * cscTranspose to reach A by rows, and its binary search relies on the ascending order that
 * transposing produces. Indices in a view are used unchecked, so callers must supply a consistent
 * structure. The macro at the end creates the float and double versions.
 */
#include "matrix/CscKernels.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "matrix/TrianglePart.h"
#include "util/MyException.h"

namespace brask::sparse {

namespace {

// Arithmetic type of a product between stored values V and vectors S: float
// only when both are float.
template <typename V, typename S>
using CalcT = std::conditional_t<std::is_same_v<V, float> && std::is_same_v<S, float>, float, double>;

// With keepY set, y stays as it is and beta is ignored. A zero beta overwrites y instead of
// multiplying, so old NaN or infinite values don't survive.
template <typename S>
void preScale(S* y, int n, bool keepY, S beta) {
    if (keepY || n <= 0) return;
    if (beta == S(0)) {
        std::fill(y, y + n, S(0));
    } else if (beta != S(1)) {
        for (int i = 0; i < n; ++i) y[i] *= beta;
    }
}

// Strict weak order on values that keeps NaN last, so sorting never sees an
// inconsistent comparison; a NaN makes any sum NaN, so where it lands is moot.
inline bool valueLess(double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); }

}  // namespace

template <typename V, typename S>
void cscGemv(const CscView<V>& a, const S* x, S* y, bool keepY, S alpha, S beta) {
    using C = CalcT<V, S>;
    // y must be scaled before the early return, because alpha = 0 still asks for beta * y. x must
    // not overlap y, which is written while later entries of x are still to be read.
    preScale(y, a.rows, keepY, beta);
    if (alpha == S(0)) return;
    const int* __restrict cp = a.colPtr;
    const int* __restrict ri = a.rowIdx;
    const V* __restrict va = a.values;
    // The rows of one column are distinct, so unrolling within a column changes
    // no result.
    auto column = [&](int j, C scale, auto withAlpha) {
        // Column j adds x[j] times its entries to y, so A is read in stored order and y is updated
        // at scattered rows.
        const C xj = C(x[j]);
        int k = cp[j];
        const int end = cp[j + 1];
        auto term = [&](int q) {
            if constexpr (decltype(withAlpha)::value) return (C(va[q]) * scale) * xj;
            else return C(va[q]) * xj;
        };
        // A column of 10 entries takes two rounds of four here and leaves two to the loop below.
        for (; k + 4 <= end; k += 4) {
            const int r0 = ri[k], r1 = ri[k + 1], r2 = ri[k + 2], r3 = ri[k + 3];
            const C t0 = term(k), t1 = term(k + 1), t2 = term(k + 2), t3 = term(k + 3);
            y[r0] = S(t0 + C(y[r0]));
            y[r1] = S(t1 + C(y[r1]));
            y[r2] = S(t2 + C(y[r2]));
            y[r3] = S(t3 + C(y[r3]));
        }
        for (; k < end; ++k) y[ri[k]] = S(term(k) + C(y[ri[k]]));
    };
    // withAlpha is a compile-time flag, so for alpha 1 the extra multiplication is left out of the
    // loop altogether.
    if (alpha == S(1)) {
        for (int j = 0; j < a.cols; ++j) column(j, C(1), std::false_type{});
    } else {
        for (int j = 0; j < a.cols; ++j) column(j, C(alpha), std::true_type{});
    }
}

template <typename V, typename S>
void cscGemvT(const CscView<V>& a, const S* x, S* y, bool keepY, S alpha, S beta) {
    using C = CalcT<V, S>;
    // Only this branch scales y up front; otherwise start applies beta as each column begins.
    if (alpha == S(0)) {
        preScale(y, a.cols, keepY, beta);
        return;
    }
    const int* __restrict cp = a.colPtr;
    const int* __restrict ri = a.rowIdx;
    const V* __restrict va = a.values;
    // Each output is one running sum over its column in stored order (rounded
    // to S after every term). Four columns run side by side to overlap the
    // chains; the order within each chain is unchanged.
    const bool zeroStart = !keepY && beta == S(0);
    // The starting value of output j. When beta is 0 and y isn't kept, y is never read, so it
    // needs no initial contents.
    auto start = [&](int j) -> S {
        if (keepY) return y[j];
        if (zeroStart) return S(0);
        return beta == S(1) ? y[j] : S(y[j] * beta);
    };
    auto run = [&](auto withAlpha) {
        const C al = C(alpha);
        auto term = [&](int q) {
            if constexpr (decltype(withAlpha)::value) return (C(va[q]) * al) * C(x[ri[q]]);
            else return C(x[ri[q]]) * C(va[q]);
        };
        int j = 0;
        for (; j + 4 <= a.cols; j += 4) {
            S s0 = start(j), s1 = start(j + 1), s2 = start(j + 2), s3 = start(j + 3);
            int k0 = cp[j], k1 = cp[j + 1], k2 = cp[j + 2], k3 = cp[j + 3];
            // The ends are copied before any k moves on; each column ends where the next one
            // begins.
            const int e0 = k1, e1 = k2, e2 = k3, e3 = cp[j + 4];
            // Columns of 5, 3, 7 and 4 entries share 3 rounds, then finish alone with 2, 0, 4 and
            // 1.
            int common = std::min(std::min(e0 - k0, e1 - k1), std::min(e2 - k2, e3 - k3));
            for (; common > 0; --common) {
                s0 = S(C(s0) + term(k0++));
                s1 = S(C(s1) + term(k1++));
                s2 = S(C(s2) + term(k2++));
                s3 = S(C(s3) + term(k3++));
            }
            for (; k0 < e0; ++k0) s0 = S(C(s0) + term(k0));
            for (; k1 < e1; ++k1) s1 = S(C(s1) + term(k1));
            for (; k2 < e2; ++k2) s2 = S(C(s2) + term(k2));
            for (; k3 < e3; ++k3) s3 = S(C(s3) + term(k3));
            y[j] = s0;
            y[j + 1] = s1;
            y[j + 2] = s2;
            y[j + 3] = s3;
        }
        // Takes the up to three columns left over from the groups of four.
        for (; j < a.cols; ++j) {
            S s0 = start(j);
            for (int k = cp[j]; k < cp[j + 1]; ++k) s0 = S(C(s0) + term(k));
            y[j] = s0;
        }
    };
    if (alpha == S(1)) run(std::false_type{});
    else run(std::true_type{});
}

template <typename V>
int cscFromTriplets(const std::vector<int>& rowIdx, const std::vector<int>& colIdx,
                    const std::vector<double>& values, std::vector<int>& colPtr,
                    std::vector<int>& outRows, std::vector<V>& outValues) {
    // colIdx and values must be at least as long as rowIdx. The result is the largest row, or -1
    // for an empty list, and the outputs are untouched if a negative index throws.
    const size_t n = rowIdx.size();
    int maxCol = -1;
    int maxRow = -1;
    for (size_t k = 0; k < n; ++k) {
        if (rowIdx[k] < 0 || colIdx[k] < 0)
            throw zq::OUT_BOUNDARY_Exception("CscKernels.cpp", __LINE__,
                                             "negative index in a triplet list");
        maxCol = std::max(maxCol, colIdx[k]);
        maxRow = std::max(maxRow, rowIdx[k]);
    }
    const int cols = maxCol + 1;
    // Counting sort by column, then each column by (row, value).
    std::vector<int> start(size_t(cols) + 1, 0);
    // Counts are kept one slot ahead so that the running sum turns them into starts: columns {1,
    // 0, 1} give {0, 1, 2}, then {0, 1, 3}.
    for (size_t k = 0; k < n; ++k) ++start[size_t(colIdx[k]) + 1];
    for (int j = 0; j < cols; ++j) start[j + 1] += start[j];
    struct RowVal {
        int row;
        double value;
    };
    std::vector<RowVal> sorted(n);
    {
        // next moves on as entries are placed, while start keeps the column limits for the loop
        // below.
        std::vector<int> next(start.begin(), start.end() - 1);
        for (size_t k = 0; k < n; ++k) sorted[next[colIdx[k]]++] = {rowIdx[k], values[k]};
    }
    // At least one column is produced, so an empty triplet list gives pointers {0, 0}.
    colPtr.assign(size_t(std::max(cols, 1)) + 1, 0);
    outRows.clear();
    outValues.clear();
    outRows.reserve(n);
    outValues.reserve(n);
    for (int j = 0; j < cols; ++j) {
        auto b = sorted.begin() + start[j];
        auto e = sorted.begin() + start[j + 1];
        // Ordering equal rows by value as well makes the rounded sum of repeated positions
        // independent of the order in which the triplets came.
        std::sort(b, e, [](const RowVal& p, const RowVal& q) {
            return p.row != q.row ? p.row < q.row : valueLess(p.value, q.value);
        });
        const size_t colStart = outRows.size();
        for (auto it = b; it != e; ++it) {
            // The colStart test keeps the first entry of a column from merging with the same row
            // at the end of the previous column.
            if (outRows.size() > colStart && outRows.back() == it->row) {
                // For float the running sum is rounded after every addition. Repeats that cancel
                // remain as a stored zero.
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

template <typename V>
void cscTranspose(const CscView<V>& a, std::vector<int>& colPtr, std::vector<int>& rowIdx,
                  std::vector<V>& values) {
    const int nnz = a.nnz();
    // Rows of A become columns, so every row index must be below a.rows. The output vectors must
    // not be the ones a views, as they are overwritten while a is still read.
    colPtr.assign(size_t(a.rows) + 1, 0);
    for (int k = 0; k < nnz; ++k) ++colPtr[size_t(a.rowIdx[k]) + 1];
    for (int r = 0; r < a.rows; ++r) colPtr[r + 1] += colPtr[r];
    rowIdx.resize(size_t(nnz));
    values.resize(size_t(nnz));
    // One write position per new column. As the columns of A are visited in ascending order, the
    // entries of each new column come out ascending without a sort.
    std::vector<int> next(colPtr.begin(), colPtr.end() - 1);
    for (int j = 0; j < a.cols; ++j) {
        for (int k = a.colPtr[j]; k < a.colPtr[j + 1]; ++k) {
            const int slot = next[a.rowIdx[k]]++;
            rowIdx[slot] = j;
            values[slot] = a.values[k];
        }
    }
}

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
    // acc gathers one result column at a time. It is cleared through hit, so the cost follows the
    // entries touched and not n for every column.
    std::vector<double> acc(size_t(std::max(n, 0)), 0.0);
    std::vector<char> touched(size_t(std::max(n, 0)), 0);
    std::vector<int> hit;
    // Entry (r, i) sums A(k, r) * A(k, i) over k: each k stored in column i adds a multiple of row
    // k. Columns {1, 2} and {3, 0} give 5 and 3 for column 0, then 3 and 9 for column 1.
    for (int i = 0; i < n; ++i) {
        hit.clear();
        for (int p = a.colPtr[i]; p < a.colPtr[i + 1]; ++p) {
            const int k = a.rowIdx[p];
            const V aki = a.values[p];
            int q = rp[k];
            const int qEnd = rp[k + 1];
            // Jumps to the first column not below i, so the lower part skips the unwanted products
            // instead of computing and dropping them.
            if (lower) q = int(std::lower_bound(rc.begin() + q, rc.begin() + qEnd, i) - rc.begin());
            for (; q < qEnd; ++q) {
                const int r = rc[q];
                if (upper && r > i) break;
                // A separate flag is needed because acc[r] may return to 0 midway, and testing it
                // would list r twice.
                if (!touched[r]) {
                    touched[r] = 1;
                    hit.push_back(r);
                }
                // Each product is rounded to V first and only the sum is held in double.
                acc[r] += double(V(rv[q] * aki));
            }
        }
        // Rows were met in the order of k, so they need sorting to make the output column
        // ascending.
        std::sort(hit.begin(), hit.end());
        for (int r : hit) {
            const double c = acc[r];
            // Sums that cancel to exactly 0 are left out; a NaN is kept, as it doesn't compare
            // equal to 0.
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

template <typename V>
double cscColumnDot(const CscView<V>& a, int p, int q) {
    int i = a.colPtr[p];
    const int iEnd = a.colPtr[p + 1];
    int j = a.colPtr[q];
    const int jEnd = a.colPtr[q + 1];
    double sum = 0.0;
    // The loop reads rowIdx[i] before testing i, so an empty column p must be ruled out here.
    if (i == iEnd) return 0.0;
    // Walks both columns in step, always advancing the one with the smaller row, which needs
    // ascending rows. Rows {0, 2, 5} and {2, 3, 5} meet at 2 and 5, so two products are summed.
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

// The templates are defined only in this source, so a kernel or type used elsewhere must be
// instantiated here. Each value type gets its vector products for both double and float vectors.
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
