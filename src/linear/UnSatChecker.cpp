#include "linear/UnSatChecker.h"

#include <algorithm>
#include <cmath>

#include "linear/LinTerm.h"
#include "linear/Constraint.h"

namespace zq {

namespace eq_rows {

namespace {

// NaN counts as different, so that NaN data never lets the checker apply.
bool ratiosDiffer(double a, double b) { return !(std::fabs(a - b) <= kRatioTol); }

}  // namespace

bool rowRatios(const Value& A, std::vector<double>& ratios) {
    ratios.clear();
    // The second row, tried first: rows of independent data differ in
    // their first ratios, without a walk along the whole first row.
    if (A.rows >= 2 && A.cols >= 2) {
        const double a00 = A.getBroadcast(0, 0);
        if (a00 == 0.0) return false;
        const double r = A.getBroadcast(1, 0) / a00;
        for (int k = 1; k < A.cols; ++k) {
            const double a0k = A.getBroadcast(0, k);
            if (a0k == 0.0 || ratiosDiffer(A.getBroadcast(1, k) / a0k, r)) return false;
        }
    }
    for (int k = 0; k < A.cols; ++k)
        if (A.getBroadcast(0, k) == 0.0) return false;
    const double a00 = A.getBroadcast(0, 0);
    for (int j = 1; j < A.rows; ++j) {
        const double r = A.getBroadcast(j, 0) / a00;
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

namespace {

// Only a variable times a coefficient matrix says what its rows are; factors
// on the right or other products would be misread as row coefficients.
bool isPlainLeftProduct(const LinTerm& t) {
    return t.hasVar() && !t.right && (!t.left || t.leftOp == TermOp::MatrixProduct);
}

// The row multipliers of the constraint's coefficient matrices, when it has
// the shape the checker judges.
bool commonRatios(const Constraint& c, std::vector<double>& ratios) {
    const int m = c.rows();
    if (m < 2 || c.kind() != Constraint::kEquality || c.body.terms.size() < 2) return false;
    for (const auto& t : c.body.terms)
        if (!isPlainLeftProduct(t)) return false;
    const ValuePtr A = LinTerm::constantPart(c.body.terms.front());
    if (A->rows != m || !eq_rows::rowRatios(*A, ratios)) return false;
    for (std::size_t k = 1; k < c.body.terms.size(); ++k) {
        const ValuePtr B = LinTerm::constantPart(c.body.terms[k]);
        if (B->rows != m || !eq_rows::followsRatios(*B, ratios)) return false;
    }
    return true;
}

}  // namespace

bool EqMultiRowConstrChecker::applies(const Constraint& c) const {
    std::vector<double> ratios;
    return commonRatios(c, ratios);
}

bool EqMultiRowConstrChecker::isUnsat(const Constraint& c) const {
    // Judged only where the checker applies, whoever calls it.
    std::vector<double> ratios;
    if (!commonRatios(c, ratios)) return false;
    return eq_rows::rhsContradicts(*c.lower, ratios);
}

}  // namespace zq
