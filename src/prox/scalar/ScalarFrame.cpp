/*
 * Checks, combines and copies out per-element coefficients. foldCoef checks the product before
 * returning it, so a caller that assigns the result keeps its old coefficient when anything
 * throws.
 */
#include "prox/scalar/ScalarFrame.h"

#include <string>

#include "matrix/ValueAlgebra.h"
#include "util/MyException.h"

namespace zq::scalarprox {

int elementCount(const Var& x) { return x.hasView() ? x.rows() * x.cols() : 0; }

void requireCoefFits(const Value& c, int n, const char* who) {
    if (n <= 0) return;
    // Widened before multiplying, since rows * cols could overflow int.
    const long long entries = static_cast<long long>(c.rows) * c.cols;
    if (entries == n) return;
    // A 1 x 1 value that is not numeric passes only through the test above, when n is 1.
    if (c.numeric && c.rows == 1 && c.cols == 1) return;
    throw DimConsistentException(who, 0,
                                 "coefficient has " + std::to_string(entries) + " entries for " +
                                     std::to_string(n) + " elements");
}

ValuePtr foldCoef(const ValuePtr& current, const ValuePtr& s, int n, const char* who) {
    if (!s) throw OpMisMatchException(who, 0, "null coefficient");
    ValuePtr next = current ? dotTimes(0, current, 0, s, 1.0) : s;
    requireCoefFits(*next, n, who);
    return next;
}

std::vector<double> coefVector(const Value& c, int n) {
    std::vector<double> out(static_cast<std::size_t>(n > 0 ? n : 0));
    // CoefReader does no size check, so requireCoefFits must have accepted c for this n.
    const CoefReader r(c);
    for (int i = 0; i < n; ++i) out[static_cast<std::size_t>(i)] = r[i];
    return out;
}

}  // namespace zq::scalarprox
