// The symbolic side of a sparse L*D*L^T factorisation, kept apart from the
// numbers so that one analysis serves every matrix of the same pattern: the
// convexity test of a quadratic term and the x-step system of its block share
// it when their patterns agree, and the solver choice reads the predicted
// size of a factor before any numeric work.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "util/HugePages.h"

namespace QP {

// Storage for the large system and factor arrays. From half a megabyte on
// it asks the kernel for huge pages (2 MB): the first writes into a fresh array
// then take hundreds of times fewer page faults, which on a loaded machine
// cost more than the factorisation that writes them. Sizes are rounded to
// whole huge pages: the solver holds a few such arrays, so a half-megabyte
// one may take a whole huge page (dense matrices, which can be many, use
// util::allocateLargeArray instead).
void* allocateLarge(std::size_t bytes);
void freeLarge(void* p, std::size_t bytes);

// Vectors whose resize leaves new elements uninitialised: the factor arrays
// are fully written by every numeric factorisation, so clearing them first
// would only cost a pass over memory.
template <typename T>
using UninitAllocator = util::UnsetArrayAllocator<T, allocateLarge, freeLarge>;

// A symmetric pattern given by its upper triangle in compressed columns (rows
// ascending, every column holding its diagonal entry last), ordered by
// approximate minimum degree, or kept in its own order when that already
// factors with little fill.
class LdlPattern {
public:
    enum Status { Ok = 0, OrderingFailed = 1, NotUpperTriangular = 2, CountOverflow = 3 };

    int n = 0;
    Status status = Ok;
    std::vector<int> colPtr, rowIdx;  // the pattern analysed, to recognise it again
    std::vector<int> perm;            // new index -> old index
    std::vector<int> pinv;            // old index -> new index
    // Of the permuted pattern: elimination tree and the entries of each
    // column of L below the diagonal; empty until elimination() runs.
    std::vector<int> etree, Lnz;
    long long factorEntries = 0;  // entries of L below the diagonal, as the ordering predicts
    // The pattern keeps its own order (perm is the identity): its envelope
    // is already as tight as an ordering could make the factor.
    bool natural = false;
    double factorFlops = 0;       // multiply-subtract pairs of the numeric factorisation, likewise

    // Orders the pattern (the arrays are copied). status tells whether the
    // ordering succeeded; the elimination tree is left for elimination().
    static std::shared_ptr<LdlPattern> order(int n, const int* colPtr, const int* rowIdx);
    static std::shared_ptr<LdlPattern> order(int n, const std::vector<int>& colPtr, const std::vector<int>& rowIdx) {
        return order(n, colPtr.data(), rowIdx.data());
    }
    // The elimination tree and column counts of the permuted pattern (once),
    // from the caller's permuted arrays when given; false, with status set,
    // when the pattern is not upper triangular or the count overflows int.
    bool elimination(const int* permutedColPtr = nullptr, const int* permutedRowIdx = nullptr);
    bool matches(int n, const int* colPtr, const int* rowIdx) const;
    bool matches(int n, const std::vector<int>& colPtr, const std::vector<int>& rowIdx) const {
        return static_cast<long long>(colPtr.size()) == static_cast<long long>(n) + 1 &&
               static_cast<long long>(rowIdx.size()) == colPtr.back() && matches(n, colPtr.data(), rowIdx.data());
    }
};

// The symmetric permutation pinv of a matrix held as its upper triangle, in
// place and kept upper: entry (r, k) goes to column max(pinv[r], pinv[k]),
// row min(...), in the order of the old columns, so rows within a new column
// need not ascend. map, when given, receives each old position's new one.
void permuteUpper(int n, const std::vector<int>& pinv, std::vector<int>& colPtr, std::vector<int>& rowIdx,
                  std::vector<double>& values, std::vector<int>* map);
void permuteUpper(int n, const std::vector<int>& pinv, std::vector<int>& colPtr,
                  std::vector<int, UninitAllocator<int>>& rowIdx, std::vector<double, UninitAllocator<double>>& values,
                  std::vector<int>* map);

// A numeric L*D*L^T factorisation over an analysed pattern; the workspaces
// are sized once and reused by every refactorisation.
class LdlFactor {
public:
    std::vector<int> Lp;
    std::vector<int, UninitAllocator<int>> Li;
    std::vector<double, UninitAllocator<double>> Lx;
    std::vector<double> D, Dinv;

    // Factorises the permuted matrix (upper triangle of the pattern's
    // elimination) and returns the number of positive pivots, or -1 at a zero
    // pivot. The pattern's elimination() must have succeeded.
    int factor(const LdlPattern& pattern, const int* Ap, const int* Ai, const double* Ax);
    // x := A^-1 x in the permuted order.
    void solve(double* x) const;

private:
    std::vector<int> markers, iwork;
    std::vector<double> fwork;
};

// Whether the symmetric matrix whose upper triangle is given (rows
// ascending, every diagonal entry stored) is positive definite: all pivots
// of its L*D*L^T factorisation after an approximate minimum degree ordering
// are positive. `analysis` is reused when it matches the pattern, and holds
// the analysis of this pattern afterwards.
bool isPositiveDefinite(int n, const std::vector<int>& colPtr, const std::vector<int>& rowIdx,
                        const std::vector<double>& values, std::shared_ptr<LdlPattern>& analysis);

}  // namespace QP
