/*
 * Tests a tensor for properties such as sign, symmetry, diagonal form and semidefiniteness by
 * walking its nonzero elements. The matrix tests read the last two dimensions as square blocks and
 * work block by block. Semidefiniteness first requires symmetry, then takes one extreme eigenvalue
 * per collected block, by Lanczos runs for sparse storage and by a dense solve otherwise.
 * Comparisons allow for the sdk's zero threshold, and tensorHasAttr runs the tests chosen by a bit
 * mask.
 */
#include "sdk/TensorAttributes.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "sdk/SdkCommon.h"
#include "sdk/SdkTensor.h"
#include "sdk/Spectral.h"

namespace {

// Largest block order solved densely when the Lanczos runs do not converge.
constexpr int kDenseFallbackOrder = 2000;

// Visits every element not exactly 0.0; false from f ends the walk (and the test).
template <class F>
bool everyElement(SdkTensor& t, F&& f) {
    SdkElementCursor c(t, SdkElementCursor::SkipZeros);
    while (c.advance())
        if (!f(c.index(), c.value())) return false;
    // A tensor without nonzero elements gets here too, so f must be a condition that zero itself
    // meets.
    return true;
}

// Order of the square blocks, or 0 when the tensor has none (rank 1, or the
// last two sizes differ). A rank-0 tensor is one 1 x 1 block.
int blockOrder(const SdkTensor& t) {
    const int r = t.rank();
    if (r == 0) return 1;
    if (r == 1) return 0;
    const int n = t.dim(r - 1);
    // Shape (5, 3, 3) gives 3; shape (3, 4) gives -1, which squareBlocks rejects.
    return t.dim(r - 2) == n ? n : -1;
}

bool squareBlocks(const SdkTensor& t, int& n) {
    n = blockOrder(t);
    // Order 0 is ambiguous: it stands for rank 1, which is refused, and for empty square blocks,
    // which pass. Callers that divide by n must therefore deal with 0 themselves.
    return n >= 0 && !(t.rank() == 1);
}

bool semidefinite(SdkTensor& t, bool positive) {
    // The eigenvalue solvers read only the lower triangle, so an unsymmetric block has to be ruled
    // out first.
    if (!tensorIsSymmetric(t)) return false;
    int n;
    if (!squareBlocks(t, n) || n == 0) return true;
    const double eps = sdk::zeroThreshold();
    const uint64_t s = static_cast<uint64_t>(n) * static_cast<uint64_t>(n);
    SdkElementCursor c(t, SdkElementCursor::SkipZeros);
    // The cursor must stand on an element before collectBlock is called. With none to stand on,
    // the tensor is zero and semidefinite either way.
    if (!c.advance()) return true;
    std::vector<uint64_t> pos;
    std::vector<double> val;
    uint64_t block;
    std::vector<double> dense;
    while (c.collectBlock(s, block, pos, val)) {
        double lambda = 0.0;
        bool solved = false;
        if (!t.isDense()) {
            const int restarts = attributeLanczosRestarts();
            solved = extremeEigenvalueSparse(!positive, true, n, pos.size(), pos.data(), val.data(),
                                             lambda, restarts);
            // Not converged: a longer run with a larger subspace, then a dense
            // solve where the order allows one; failing those the test fails.
            if (!solved) {
                // For n = 400 this asks for 40 vectors, where the default subspace has 20; with 30
                // restarts set, the second run may take 900.
                const int wider = std::max(20, 2 * static_cast<int>(std::sqrt(static_cast<double>(n))));
                solved = extremeEigenvalueSparse(!positive, true, n, pos.size(), pos.data(), val.data(),
                                                 lambda, 30 * restarts, wider);
            }
            // An undecided large block counts as a failed test, since a dense array of order n
            // needs n * n doubles.
            if (!solved && n > kDenseFallbackOrder) return false;
        }
        if (!solved) {
            // Dense storage, or a Lanczos run that did not converge.
            dense.assign(static_cast<std::size_t>(s), 0.0);
            for (std::size_t i = 0; i < pos.size(); ++i) dense[pos[i]] = val[i];
            extremeEigenvalueDense(!positive, true, n, dense.data(), lambda);
        }
        // The solvers were asked for the largest eigenvalue only when testing negative
        // semidefiniteness, so lambda is the one that decides: eigenvalues 2 and -0.5 give -0.5
        // for the positive test, which fails.
        if (positive ? lambda < -eps : lambda > eps) return false;
    }
    return true;
}

// The non-negligible elements are exactly r on the diagonals of blocks 0, 1, ...
bool leadingDiagonalsOf(SdkTensor& t, double r) {
    int n;
    if (!squareBlocks(t, n) || n == 0) return false;
    const double eps = sdk::zeroThreshold();
    const uint64_t un = static_cast<uint64_t>(n);
    uint64_t k = 0;
    const bool ok = everyElement(t, [&](uint64_t idx, double x) {
        if (std::fabs(x) <= eps) return true;
        // Written as a negated <= so that a NaN, which fails every comparison, is rejected.
        if (!(std::fabs(x - r) <= eps)) return false;
        // The k-th counted element must sit on the k-th diagonal place: with n = 3, k = 4 means
        // block 1, d = 1, index 9 + 3 + 1 = 13. A gap in a diagonal shifts the expected place and
        // fails the test.
        const uint64_t block = k / un, d = k % un;
        if (idx != block * un * un + d * un + d) return false;
        ++k;
        return true;
    });
    // A remainder means the last block reached has an incomplete diagonal.
    return ok && k % un == 0;
}

}  // namespace

// Returns a reference, so assigning to it changes the restarts of later semidefiniteness tests.
int& attributeLanczosRestarts() {
    static int restarts = 30;
    return restarts;
}

bool tensorIsNonneg(SdkTensor& t) {
    const double eps = sdk::zeroThreshold();
    // NaN needs its own test, because x < -eps is false for it and would let it pass.
    return everyElement(t, [&](uint64_t, double x) { return !(x < -eps) && !std::isnan(x); });
}

bool tensorIsNonpos(SdkTensor& t) {
    const double eps = sdk::zeroThreshold();
    return everyElement(t, [&](uint64_t, double x) { return !(x > eps) && !std::isnan(x); });
}

bool tensorIsZero(SdkTensor& t) {
    const double eps = sdk::zeroThreshold();
    return everyElement(t, [&](uint64_t, double x) { return std::fabs(x) <= eps; });
}

bool tensorIsSymmetric(SdkTensor& t) {
    int n;
    if (!squareBlocks(t, n)) return false;
    if (n <= 1) return everyElement(t, [](uint64_t, double x) { return !std::isnan(x); });
    const double eps = sdk::zeroThreshold();
    const uint64_t un = static_cast<uint64_t>(n), s = un * un;
    SdkElementCursor c(t, SdkElementCursor::SkipZeros);
    if (!c.advance()) return true;
    std::vector<uint64_t> pos;
    std::vector<double> val;
    uint64_t block;
    // Holds off-diagonal elements still waiting for their mirror image.
    std::unordered_map<uint64_t, double> open;  // key row * n + column
    while (c.collectBlock(s, block, pos, val)) {
        open.clear();
        for (std::size_t i = 0; i < pos.size(); ++i) {
            const uint64_t row = pos[i] / un, col = pos[i] % un;
            if (row == col) continue;
            // With n = 3, the element at (1, 0) looks up key 0 * 3 + 1 = 1, where (0, 1) was
            // stored.
            auto it = open.find(col * un + row);
            if (it == open.end()) {
                open.emplace(pos[i], val[i]);
                continue;
            }
            if (!(std::fabs(it->second - val[i]) <= eps)) return false;
            open.erase(it);
        }
        // What is left had no nonzero partner across the diagonal.
        if (!open.empty()) return false;
    }
    return true;
}

bool tensorIsDiag(SdkTensor& t) {
    int n;
    if (!squareBlocks(t, n)) return false;
    if (n <= 1) return true;
    const double eps = sdk::zeroThreshold();
    const uint64_t un = static_cast<uint64_t>(n), s = un * un;
    return everyElement(t, [&](uint64_t idx, double x) {
        if (std::fabs(x) <= eps) return true;
        // Reduces the flat index to a place within its block: n = 3 and index 13 give p = 4, row 1
        // and column 1.
        const uint64_t p = idx % s;
        return p / un == p % un;
    });
}

bool tensorIsPsd(SdkTensor& t) { return semidefinite(t, true); }
bool tensorIsNsd(SdkTensor& t) { return semidefinite(t, false); }

bool tensorIsIdentity(SdkTensor& t) {
    int n;
    // Zero is excluded first because leadingDiagonalsOf accepts a tensor in which it counts no
    // element.
    if (!squareBlocks(t, n) || tensorIsZero(t)) return false;
    return leadingDiagonalsOf(t, 1.0);
}

bool tensorIsScalarMatrix(SdkTensor& t) {
    int n;
    if (!squareBlocks(t, n)) return false;
    if (tensorIsZero(t)) return true;
    const double r = t.firstValue();
    return leadingDiagonalsOf(t, r);
}

int tensorHasAttr(SdkTensor& t, int mask, int* resultMask) {
    using Test = bool (*)(SdkTensor&);
    // The order is part of the interface: entry i answers bit 1 << i of the mask, so moving a test
    // changes its bit.
    static const Test tests[9] = {tensorIsNonneg, tensorIsNonpos,   tensorIsSymmetric,
                                  tensorIsDiag,   tensorIsPsd,      tensorIsNsd,
                                  tensorIsIdentity, tensorIsZero,   tensorIsScalarMatrix};
    int all = 1, bits = 0;
    for (int i = 0; i < 9; ++i) {
        // Tests not asked for are skipped and their bits set as if passed. With mask 17 and only
        // the semidefinite test (bit 16) failing, bits is 511 - 16 = 495 and the return value 0.
        if (!(mask & (1 << i)) || tests[i](t)) bits |= 1 << i;
        else all = 0;
    }
    // Bits are merged into what the caller's mask already holds, so it should start at 0 for a
    // failed test to show as a clear bit.
    if (resultMask) *resultMask |= bits;
    return all;
}
