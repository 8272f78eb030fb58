/*
 * Looks for contradictory linear equations among proportional rows. rowRatios derives each
 * coefficient row's multiple of row 0, followsRatios tests whether another coefficient block keeps
 * the same multiples, and rhsContradicts searches for a right-hand side that breaks them. Entry j
 * - 1 of the ratios belongs to row j, so the later two need the list of a successful rowRatios.
 */
#include "vars/UnSatChecker.h"

#include <algorithm>
#include <cmath>

namespace zq {

namespace eq_rows {

namespace {

// NaN counts as different, so that NaN data never lets the checker apply.
bool ratiosDiffer(double a, double b) { return !(std::fabs(a - b) <= kRatioTol); }

}  // namespace

bool rowRatios(const Value& A, std::vector<double>& ratios) {
    ratios.clear();
    // Row 0 supplies the divisors below, so one zero there rules the method out.
    for (int k = 0; k < A.cols; ++k)
        if (A.getBroadcast(0, k) == 0.0) return false;
    const double a00 = A.getBroadcast(0, 0);
    for (int j = 1; j < A.rows; ++j) {
        const double r = A.getBroadcast(j, 0) / a00;
        // Column 0 defined r, which leaves only the later columns to confirm it.
        for (int k = 1; k < A.cols; ++k)
            if (ratiosDiffer(A.getBroadcast(j, k) / A.getBroadcast(0, k), r)) {
                ratios.clear();
                return false;
            }
        ratios.push_back(r);
    }
    return true;
}

bool followsRatios(const Value& B, const std::vector<double>& ratios) {
    if (static_cast<std::size_t>(B.rows) != ratios.size() + 1) return false;
    for (int k = 0; k < B.cols; ++k)
        if (B.getBroadcast(0, k) == 0.0) return false;
    for (int j = 1; j < B.rows; ++j)
        for (int k = 0; k < B.cols; ++k)
            if (ratiosDiffer(B.getBroadcast(j, k) / B.getBroadcast(0, k), ratios[j - 1])) return false;
    return true;
}

bool rhsContradicts(const Value& b, const std::vector<double>& ratios) {
    // Fewer rows than ratios are accepted, but more would read past the end of ratios.
    if (b.rows < 2 || static_cast<std::size_t>(b.rows) > ratios.size() + 1) return false;
    for (int l = 0; l < b.cols; ++l) {
        const double b0 = b.getBroadcast(0, l);
        for (int j = 1; j < b.rows; ++j) {
            const double bj = b.getBroadcast(j, l);
            const double expected = ratios[j - 1] * b0;
            const double scale = std::max({std::fabs(bj), std::fabs(expected), std::fabs(b0)});
            // With b0 == 0 this is exactly bj != 0; NaN proves nothing.
            if (std::fabs(bj - expected) > kRhsRelTol * scale) return true;
        }
    }
    return false;
}

}  // namespace eq_rows

}  // namespace zq
