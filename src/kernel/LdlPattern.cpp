#include "kernel/LdlPattern.h"

#include <amd.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "kernel/SparseLDL.h"
#include "util/BufferCache.h"
#include "util/HugePages.h"

namespace QP {

namespace {

constexpr std::size_t kHugePage = util::kHugePageBytes;
// Below this an allocation takes the ordinary road (a huge page for less
// would mostly hold nothing). From a quarter of one on, the one fault of a
// huge page costs a tenth of the faults of the small pages it replaces.
constexpr std::size_t kLargeBytes = kHugePage / 4;

// A large array's block: whole huge pages, the size the cache keeps it by.
std::size_t largeBlockBytes(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

// Smaller arrays come from the buffer cache, so that the factor of the next
// solve of a loop finds its pages mapped.
void* allocateLarge(std::size_t bytes) {
    if (bytes < kLargeBytes) return util::allocateCachedBuffer(bytes);
    const std::size_t rounded = largeBlockBytes(bytes);
    if (void* kept = util::takeLargeBlock(rounded)) return kept;
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (!p) throw std::bad_alloc();
    util::adviseHugePages(p, rounded);
    return p;
}

void freeLarge(void* p, std::size_t bytes) {
    if (bytes < kLargeBytes) util::freeCachedBuffer(p, bytes);
    else if (!util::keepLargeBlock(p, largeBlockBytes(bytes))) std::free(p);
}

namespace {

// Whether the pattern as it stands factors with at most a quarter more
// entries than it holds off the diagonal. A factor keeps every column within
// its envelope (first stored row to the diagonal) and holds at least the
// matrix's own entries under any ordering, so no ordering would gain more;
// banded systems (time series, differences, their Gram matrices) take this
// road and skip the ordering's cost. False for anything outside the pattern's
// form (rows ascending, nothing below the diagonal).
bool envelopeIsTight(int n, const int* colPtr, const int* rowIdx) {
    long long envelope = 0, offDiagonal = 0;
    for (int j = 0; j < n; ++j) {
        const int begin = colPtr[j], end = colPtr[j + 1];
        if (begin == end) continue;
        int previous = -1;
        for (int p = begin; p < end; ++p) {
            const int r = rowIdx[p];
            if (r <= previous || r > j) return false;
            previous = r;
            if (r < j) ++offDiagonal;
        }
        envelope += j - rowIdx[begin];
    }
    return envelope <= offDiagonal + offDiagonal / 4;
}

}  // namespace

std::shared_ptr<LdlPattern> LdlPattern::order(int n, const int* colPtr, const int* rowIdx) {
    auto p = std::make_shared<LdlPattern>();
    p->n = n;
    p->colPtr.assign(colPtr, colPtr + n + 1);
    p->rowIdx.assign(rowIdx, rowIdx + colPtr[n]);
    if (n > 0 && envelopeIsTight(n, colPtr, rowIdx)) {
        p->perm.resize(size_t(n));
        for (int i = 0; i < n; ++i) p->perm[size_t(i)] = i;
        p->pinv = p->perm;
        p->natural = true;
        // The elimination of the pattern itself is the analysis: it gives
        // the exact counts the ordering would only have predicted.
        if (p->elimination(colPtr, rowIdx)) {
            double flops = 0;
            for (int c : p->Lnz) flops += 0.5 * (double(c) * c + c);
            p->factorFlops = flops;
            return p;
        }
        // A column the elimination refuses: the ordering reports as before.
        p->status = Ok;
        p->natural = false;
        p->pinv.clear();
    }
    p->perm.assign(size_t(n), 0);
    double info[AMD_INFO];
    const int status = amd_order(n, colPtr, rowIdx, p->perm.data(), nullptr, info);
    if (status < 0) {
        // perm is not a permutation then; nothing may index through it.
        p->status = OrderingFailed;
        return p;
    }
    p->pinv.assign(size_t(n), 0);
    for (int i = 0; i < n; ++i) p->pinv[size_t(p->perm[size_t(i)])] = i;
    p->factorEntries = static_cast<long long>(info[AMD_LNZ]);
    p->factorFlops = info[AMD_NMULTSUBS_LDL];
    return p;
}

bool LdlPattern::elimination(const int* Ap, const int* Ai) {
    if (status != Ok) return false;
    if (!etree.empty() || n == 0) return true;
    std::vector<int> cp, ri;
    if (!Ap) {
        cp = colPtr;
        ri = rowIdx;
        std::vector<double> none(ri.size(), 0.0);
        permuteUpper(n, pinv, cp, ri, none, nullptr);
        Ap = cp.data();
        Ai = ri.data();
    }
    etree.assign(size_t(n), 0);
    Lnz.assign(size_t(n), 0);
    std::vector<int> work(size_t(n), 0);
    const int total = ldlEliminationTree(n, Ap, Ai, work.data(), Lnz.data(), etree.data());
    if (total < 0) {
        status = total == -1 ? NotUpperTriangular : CountOverflow;
        etree.clear();
        Lnz.clear();
        return false;
    }
    factorEntries = total;
    return true;
}

bool LdlPattern::matches(int m, const int* cp, const int* ri) const {
    return status == Ok && m == n && std::equal(colPtr.begin(), colPtr.end(), cp) &&
           std::equal(rowIdx.begin(), rowIdx.end(), ri);
}

namespace {

// permuteUpper into new arrays, the given ones unchanged.
template <class PtrVector, class IntVector, class DoubleVector, class RowVector, class ValueVector>
void permuteUpperInto(int n, const std::vector<int>& pinv, const std::vector<int>& colPtr,
                      const RowVector& rowIdx, const ValueVector& values, PtrVector& newPtr,
                      IntVector& newRows, DoubleVector& newValues, std::vector<int>* map) {
    const size_t nnz = size_t(colPtr[size_t(n)]);
    newPtr.assign(size_t(n) + 1, 0);
    for (int k = 0; k < n; ++k)
        for (int p = colPtr[size_t(k)]; p < colPtr[size_t(k) + 1]; ++p)
            ++newPtr[size_t(std::max(pinv[size_t(rowIdx[size_t(p)])], pinv[size_t(k)])) + 1];
    for (int j = 0; j < n; ++j) newPtr[size_t(j) + 1] += newPtr[size_t(j)];
    std::vector<int> next(newPtr.begin(), newPtr.end() - 1);
    newRows.resize(nnz);
    newValues.resize(nnz);
    if (map) map->assign(nnz, 0);
    for (int k = 0; k < n; ++k)
        for (int p = colPtr[size_t(k)]; p < colPtr[size_t(k) + 1]; ++p) {
            const int a = pinv[size_t(rowIdx[size_t(p)])], b = pinv[size_t(k)];
            const int slot = next[size_t(std::max(a, b))]++;
            newRows[size_t(slot)] = std::min(a, b);
            newValues[size_t(slot)] = values[size_t(p)];
            if (map) (*map)[size_t(p)] = slot;
        }
}

template <class IntVector, class DoubleVector>
void permuteUpperSwap(int n, const std::vector<int>& pinv, std::vector<int>& colPtr, IntVector& rowIdx,
                      DoubleVector& values, std::vector<int>* map) {
    std::vector<int> newPtr;
    IntVector newRows;
    DoubleVector newValues;
    permuteUpperInto(n, pinv, colPtr, rowIdx, values, newPtr, newRows, newValues, map);
    colPtr.swap(newPtr);
    rowIdx.swap(newRows);
    values.swap(newValues);
}

}  // namespace

void permuteUpper(int n, const std::vector<int>& pinv, std::vector<int>& colPtr, std::vector<int>& rowIdx,
                  std::vector<double>& values, std::vector<int>* map) {
    permuteUpperSwap(n, pinv, colPtr, rowIdx, values, map);
}

void permuteUpper(int n, const std::vector<int>& pinv, std::vector<int>& colPtr,
                  std::vector<int, UninitAllocator<int>>& rowIdx, std::vector<double, UninitAllocator<double>>& values,
                  std::vector<int>* map) {
    permuteUpperSwap(n, pinv, colPtr, rowIdx, values, map);
}

int LdlFactor::factor(const LdlPattern& pattern, const int* Ap, const int* Ai, const double* Ax) {
    const int n = pattern.n;
    if (Lp.size() != size_t(n) + 1) {
        Lp.assign(size_t(n) + 1, 0);
        Li.resize(size_t(pattern.factorEntries));
        Lx.resize(size_t(pattern.factorEntries));
        D.assign(size_t(n), 0.0);
        Dinv.assign(size_t(n), 0.0);
        markers.assign(size_t(n), 0);
        iwork.assign(size_t(3) * size_t(n), 0);
        fwork.assign(size_t(n), 0.0);
    }
    return ldlNumericFactor(n, Ap, Ai, Ax, Lp.data(), Li.data(), Lx.data(), D.data(), Dinv.data(),
                            pattern.Lnz.data(), pattern.etree.data(), markers.data(), iwork.data(), fwork.data());
}

void LdlFactor::solve(double* x) const {
    ldlSolve(int(D.size()), Lp.data(), Li.data(), Lx.data(), Dinv.data(), x);
}

bool isPositiveDefinite(int n, const std::vector<int>& colPtr, const std::vector<int>& rowIdx,
                        const std::vector<double>& values, std::shared_ptr<LdlPattern>& analysis) {
    if (n <= 0) return true;
    if (!analysis || !analysis->matches(n, colPtr, rowIdx)) analysis = LdlPattern::order(n, colPtr, rowIdx);
    if (analysis->status != LdlPattern::Ok) return false;
    // Fresh arrays of the size of the matrix, written once: huge pages
    // when large.
    LdlFactor f;
    if (analysis->natural) return f.factor(*analysis, colPtr.data(), rowIdx.data(), values.data()) == n;
    std::vector<int, UninitAllocator<int>> cp, ri;
    std::vector<double, UninitAllocator<double>> v;
    permuteUpperInto(n, analysis->pinv, colPtr, rowIdx, values, cp, ri, v, nullptr);
    if (!analysis->elimination(cp.data(), ri.data())) return false;
    return f.factor(*analysis, cp.data(), ri.data(), v.data()) == n;
}

}  // namespace QP
