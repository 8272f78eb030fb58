/*
 * Holds two constant tables, one of function kinds and one of function codes, with the lookups
 * over them. Kinds are found by direct indexing and codes by bisection, and static assertions
 * check at build time the order each lookup relies on. A code's record names its kind, and the
 * kind's record may point to one of the small value functions at the top. These share one
 * signature, so that a single pointer type fits them, and leave unused parameters unnamed. The
 * tables never change, so returned pointers stay valid for the whole run and are not to be freed.
 */
#include "util/FunctionKinds.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zq {

namespace {

using V = std::optional<double>;
// As a result, infinity marks a point outside a constraint set, as in in_range. It is still a
// value, unlike the empty optional, which says the formula has none.
constexpr double kInf = std::numeric_limits<double>::infinity();

// ---- values at a constant argument ----------------------------------------
V absValue(double x, double, double) { return std::fabs(x); }
V expValue(double x, double, double) { return std::exp(x); }
V powerValue(double x, double a, double) { return std::pow(x, a); }
// Computes -x^(1/a): x = 9 with a = 2 gives -3. An order within 1e-30 of zero has no usable
// reciprocal and yields no value.
V negRootValue(double x, double a, double) {
    if (std::fabs(a) < 1e-30) return std::nullopt;
    // Zero is allowed only for a positive order; with a negative one the power would divide by
    // zero.
    if (a > 0 ? x < 0 : x <= 0) return std::nullopt;
    return -std::pow(x, 1.0 / a);
}
// Quadratic up to |x| = a, linear beyond it. With a = 1, x = 0.5 gives 0.125 and x = 3 gives 3 -
// 0.5 = 2.5. Both branches give 0.5 * a * a at the border, so the value has no jump there.
V huberValue(double x, double a, double) {
    double m = a, ax = std::fabs(x);
    return m >= ax ? 0.5 * x * x : m * ax - 0.5 * m * m;
}
// Zero from x = 1 upwards; x = -1 gives d = 2 and the value 4.
V squaredHingeValue(double x, double, double) {
    double d = std::max(1.0 - x, 0.0);
    return d * d;
}
// Both bounds belong to the interval. If a is greater than b no x passes, and the result is
// infinity everywhere.
V inRangeValue(double x, double a, double b) { return (a <= x && x <= b) ? 0.0 : kInf; }
V logValue(double x, double, double) {
    // Written as a negated comparison so that NaN is refused along with zero and negative numbers.
    if (!(x > 0)) return std::nullopt;
    return std::log(x);
}
V negLogValue(double x, double, double) {
    if (!(x > 0)) return std::nullopt;
    return -std::log(x);
}
V logisticValue(double x, double, double) { return std::log(std::exp(x) + 1.0); }
V negEntropyValue(double x, double, double) {
    if (x < 0) return std::nullopt;
    // Zero takes the limit of x * log(x); the formula itself would multiply 0 by minus infinity
    // and give NaN.
    return x > 0 ? x * std::log(x) : 0.0;
}
V maximumValue(double x, double a, double) { return std::max(a, x); }
V inverseValue(double x, double, double) {
    if (!(x > 0)) return std::nullopt;
    return 1.0 / x;
}
V squareValue(double x, double, double) { return x * x; }
// The plain x * log(x / a), without the linear terms some definitions add: x = 2 with a = 1 gives
// about 1.386. At x = 0 the limit 0 is returned, and a negative x or an a that is not positive
// costs infinity.
V klDivValue(double x, double a, double) {
    if (x > 0 && a > 0) return x * std::log(x / a);
    if (x == 0 && a > 0) return 0.0;
    return kInf;
}
V sqrtValue(double x, double, double) {
    if (x < 0) return std::nullopt;
    return std::sqrt(x);
}
// Flat at zero while |x| is at most a, then rising with slope 1: with a = 1, x = 3 gives 2.
V bathtubValue(double x, double a, double) { return std::max(0.0, std::fabs(x) - a); }
// Half the square of the distance past a, so a = 1 and x = 3 give 0.5 * 2 * 2 = 2.
V squaredBathtubValue(double x, double a, double) {
    double d = std::fabs(x) - a;
    return d < 0 ? 0.0 : 0.5 * d * d;
}
// The slope is a left of zero and b right of it, so a = -1 and b = 1 give |x|, and x = -3 gives 3.
V scaleneValue(double x, double a, double b) { return x < 0 ? a * x : b * x; }
// A zero slope stays 0 out to an infinite argument.
V scaleneLimit(double x, double a, double b) {
    // Only the sign of x is read, as x is meant to be infinite here. The product 0 * infinity
    // would be NaN, hence the test for a zero slope. For x at minus infinity, a * x equals -a *
    // infinity, so a = -1 gives plus infinity.
    return x < 0 ? (a == 0 ? 0.0 : -a * kInf) : (b == 0 ? 0.0 : b * kInf);
}

// ---- the records -------------------------------------------------------------
using S = FunShapeRule;
using W = FunWeightRule;
using P = FunParamRule;
using D = FunDomain;
using F = FunCodeForm;
using Fm = FunFilterMode;
// One-letter and short names keep the rows of the table below readable. Several of them are plain
// booleans, so the compiler does not notice two swapped flags; check their position against the
// field order of the record.
constexpr bool M = true;   // reads matrices
constexpr bool E = false;  // reads entries
constexpr bool SetInd = true;  // setIndicator
constexpr bool Least0 = true;  // convexLeastAtZero
constexpr bool No = false;
constexpr bool Corr = true;  // correlates
// Needed for the turning point of x * log(x): its slope log(x) + 1 is zero at x = 1/e, about
// 0.368, which the negEntropy row stores.
constexpr double kE = 2.718281828459045;

// A row's position must equal its kind's number, because the lookup indexes the array. Fields are
// filled by position, so a row that sets a late field has to spell out the ones before it: diag
// writes a null limit, 0.0 and several defaults just to reach the final flag. Rows that stop early
// take the defaults of the struct. A null value function marks a kind with no scalar value, such
// as the norms and the matrix functions.
constexpr FunKindRecord kKinds[] = {
    {USER_ZERO, "0", "zero", S::Elementwise, W::Signed, P::None, D::Real, E, nullptr},
    {USER_ABS, "abs", "abs", S::Elementwise, W::Signed, P::None, D::Real, E, absValue, nullptr, 0.0,
     No, Least0},
    {USER_EXP, "exp", "exp", S::Elementwise, W::Signed, P::None, D::Real, E, expValue},
    {USER_POWER, "^", "power", S::Elementwise, W::Signed, P::Last, D::PowerOrder, E, powerValue},
    {USER_NEG_ROOT, "-x^(1/q)", "negRoot", S::Elementwise, W::Signed, P::Last, D::RootOrder, E,
     negRootValue},
    {USER_HUBER, "huber", "huber", S::Elementwise, W::Signed, P::LastOrOne, D::Real, E, huberValue,
     nullptr, 0.0, No, Least0},
    {USER_SQUARED_HINGE, "squaredHinge", "squaredHinge", S::Elementwise, W::Signed, P::None,
     D::Real, E, squaredHingeValue},
    {USER_IN_RANGE, "in_range", "in_range", S::Elementwise, W::Signed, P::SecondThirdByEntry,
     D::Real, E, inRangeValue},
    {USER_LOG, "log", "log", S::Elementwise, W::Signed, P::None, D::PositiveToLow, E, logValue},
    {USER_NEG_LOG, "-log", "negLog", S::Elementwise, W::Signed, P::None, D::PositiveToHigh, E,
     negLogValue},
    {USER_LOGISTIC, "logistic", "logistic", S::Elementwise, W::Signed, P::None, D::Real, E,
     logisticValue},
    {USER_NEG_ENTROPY, "negEntropy", "negEntropy", S::Elementwise, W::Signed, P::None,
     D::NonNegative, E, negEntropyValue, nullptr, 1.0 / kE},
    {USER_MAXIMUM, "maximum", "maximum", S::Elementwise, W::Signed, P::SecondByEntry, D::Real, E,
     maximumValue},
    {USER_MAX, "max", "max", S::BroadcastScalar, W::Positive, P::None, D::Real, M, nullptr},
    {USER_INVERSE, "()^{-1}", "reciprocal", S::Elementwise, W::Signed, P::None, D::PositiveToHigh,
     E, inverseValue},
    {USER_SQUARE, " ().^2", "square", S::Elementwise, W::Signed, P::None, D::Real, E, squareValue,
     nullptr, 0.0, No, Least0},
    {USER_SUM_FOR, "sum_for", "sum_for", S::BroadcastScalar, W::Positive, P::None, D::Real, E,
     nullptr},
    {USER_NORM, "norm", "norm", S::BroadcastScalar, W::Nonzero, P::None, D::Real, M, nullptr,
     nullptr, 0.0, No, Least0},
    {USER_RANK, "rank", "rank", S::BroadcastScalar, W::Positive, P::None, D::Real, M, nullptr},
    {USER_VAPNIK, "vapnik", "vapnik", S::BroadcastScalar, W::Positive, P::None, D::Real, M,
     nullptr},
    {USER_GQUAD, "gquad", "gquad", S::Scalar, W::Positive, P::None, D::Real, E, nullptr},
    {USER_INDICATOR_PSD, "indicator_PSD", "indicator_PSD", S::BroadcastScalar, W::Positive, P::None,
     D::Real, M, nullptr, nullptr, 0.0, SetInd},
    {USER_TRACE, "trace", "trace", S::BroadcastScalar, W::Positive, P::None, D::Real, M, nullptr},
    {USER_LOG_DET, "log_det", "log_det", S::BroadcastScalar, W::Positive, P::None, D::Real, M,
     nullptr},
    {USER_INDICATOR_NORM, "indicator_Norm", "indicator_Norm", S::Scalar, W::Positive, P::None,
     D::Real, M, nullptr, nullptr, 0.0, SetInd},
    {USER_INDICATOR_SOC, "indicator_SOC", "indicator_SOC", S::BroadcastScalar, W::Positive, P::None,
     D::Real, M, nullptr, nullptr, 0.0, SetInd},
    {USER_KL_DIV, "KL_div", "KL_div", S::Elementwise, W::Signed, P::SecondByEntry, D::Real, E,
     klDivValue},
    {USER_TV1D, "TV1D", "TV1D", S::Scalar, W::Positive, P::None, D::Real, M, nullptr},
    {USER_TV2D, "TV2D", "TV2D", S::Scalar, W::Positive, P::None, D::Real, M, nullptr},
    {USER_UDF_PO, "UDF_PO", "udf", S::Given, W::Positive, P::None, D::Real, E, nullptr},
    {USER_DIAG, "diag", "diag", S::Diag, W::Signed, P::None, D::Real, M, nullptr, nullptr, 0.0, No,
     No, Fm::None, No, No},
    {USER_CONV2D_SAME, "conv2d_same", "conv2d_same", S::ConvSame, W::Signed, P::None, D::Real, M,
     nullptr, nullptr, 0.0, No, No, Fm::Same, No, No},
    {USER_CONV2D_VALID, "conv2d_valid", "conv2d_valid", S::ConvValid, W::Signed, P::None, D::Real,
     M, nullptr, nullptr, 0.0, No, No, Fm::Valid, No, No},
    {USER_CONV2D_FULL, "conv2d_full", "conv2d_full", S::Given, W::Signed, P::None, D::Real, M,
     nullptr, nullptr, 0.0, No, No, Fm::Full, No, No},
    {USER_CORR2D_SAME, "corr2d_same", "corr2d_same", S::ConvSame, W::Signed, P::None, D::Real, M,
     nullptr, nullptr, 0.0, No, No, Fm::Same, Corr, No},
    {USER_CORR2D_VALID, "corr2d_valid", "corr2d_valid", S::ConvValid, W::Signed, P::None, D::Real,
     M, nullptr, nullptr, 0.0, No, No, Fm::Valid, Corr, No},
    {USER_CORR2D_FULL, "corr2d_full", "corr2d_full", S::Given, W::Signed, P::None, D::Real, M,
     nullptr, nullptr, 0.0, No, No, Fm::Full, Corr, No},
    {USER_SQRT, "sqrt", "sqrt", S::SameAsFirst, W::Signed, P::None, D::NonNegative, E, sqrtValue,
     nullptr, 0.0, No, No, Fm::None, No, No},
    {USER_BATHTUB, "bathtub", "bathtub", S::Elementwise, W::Signed, P::LastOrOne, D::Real, E,
     bathtubValue, nullptr, 0.0, No, Least0},
    {USER_SQUARED_BATHTUB, "squared_bathtub", "squared_bathtub", S::Elementwise, W::Signed,
     P::LastOrOne, D::Real, E, squaredBathtubValue},
    {USER_SCALENE, "scalene", "scalene", S::Elementwise, W::Signed, P::SecondThird, D::Real, E,
     scaleneValue, scaleneLimit},
    {USER_MIN, "min", "min", S::Given, W::Free, P::None, D::Real, M, nullptr},
};
// The array takes its size from its rows, so a kind added to the enumeration without a row stops
// the build here.
static_assert(sizeof(kKinds) / sizeof(kKinds[0]) == kFunKindCount);

// The size check alone would accept two rows in exchanged places; this one compares each row's
// kind with its index.
constexpr bool kindsInOrder() {
    for (unsigned k = 0; k < kFunKindCount; ++k)
        if (kKinds[k].kind != k) return false;
    return true;
}
static_assert(kindsInOrder(), "each kind's record sits at its code");

// Several codes can share one kind. The six norm codes all carry USER_NORM and differ in order and
// name: 103 and 104 give the orders 1 and 2, while -1 sends the reader to the name, such as "fro"
// or "inf". Other codes are read as a different kind plus a rewriting given by their form, as
// minimum is through maximum. The numbers have gaps and must rise from row to row, so a new code
// goes in its sorted place and not at the end.
constexpr FunCodeRecord kCodes[] = {
    {101, "ABS", "abs", 1, "", USER_ABS, F::Unary},
    {102, "EXP", "exp", 1, "", USER_EXP, F::Unary},
    {103, "NM1", "norm", 1, "x, ord:1", USER_NORM, F::Norm, 1, ""},
    {104, "NM2", "norm", 1, "x, ord:2", USER_NORM, F::Norm, 2, ""},
    {105, "NMF", "norm", 1, "x, ord:'fro'", USER_NORM, F::Norm, -1, "fro"},
    {106, "ENT", "entropy", 1, "", USER_NEG_ENTROPY, F::Unary},
    {107, "LOG", "log", 1, "", USER_LOG, F::Unary},
    {108, "", "inverse", 1, "", USER_INVERSE, F::Unary},
    {109, "SQR", "square", 1, "", USER_POWER, F::Unary},  // a^2
    {110, "SQT", "sqrt", 1, "", USER_NEG_ROOT, F::Sqrt},  // -(-a^(1/2))
    {111, "SUM", "sum", 0, "", USER_SUM_FOR, F::Unary},
    {112, "DIA", "diag", 1, "", USER_DIAG, F::Unary},
    {113, "LGD", "log_det", 1, "", USER_LOG_DET, F::Unary},  // -log_det
    {114, "TRA", "trace", 1, "", USER_TRACE, F::Unary},
    {115, "", "rank", 1, "", USER_RANK, F::Unary},
    {116, "NMI", "norm", 1, "x, ord:inf", USER_NORM, F::Norm, -1, "inf"},
    {117, "NMD", "norm", 1, "x, ord=None", USER_NORM, F::Norm, -1, "default"},
    {118, "MAX", "max", 1, "", USER_MAX, F::Unary},
    {119, "MIN", "min", 1, "", USER_MIN, F::Min},
    {121, "NMN", "norm", 1, "x, ord:'nuc'", USER_NORM, F::Norm, -1, "nuc"},
    {122, "SHG", "squared_hinge", 1, "", USER_SQUARED_HINGE, F::Unary},
    {201, "MXM", "maximum", 1, "x, const b", USER_MAXIMUM, F::Binary},
    {202, "MIM", "minimum", 1, "x, const b", USER_MAXIMUM, F::Minimum},  // -maximum(-a, -b)
    {203, "POW", "power", 1, "x, const p", USER_POWER, F::Binary},
    {204, "LGT", "logistic", 1, "x, const b=1", USER_LOGISTIC, F::Binary},
    {205, "HUB", "huber", 1, "x, const delta=1", USER_HUBER, F::Binary},
    {206, "DKL", "kl_div", 1, "p, q", USER_KL_DIV, F::Binary},
    {207, "BTB", "bathtub", 1, "x, const delta=1", USER_BATHTUB, F::Binary},
    {208, "SQB", "squared_bathtub", 1, "x, const delta=1", USER_SQUARED_BATHTUB, F::Binary},
    {209, "VAP", "vapnik", 1, "x, const epsilon=0", USER_VAPNIK, F::Binary},
    {210, "CVS", "conv2d", 0, "x, const k, mode='same'", USER_CONV2D_SAME, F::Binary},
    {211, "CVV", "conv2d", 0, "x, const k, mode:'valid'", USER_CONV2D_VALID, F::Binary},
    {212, "CVF", "conv2d", 0, "x, const k, mode:'full'", USER_CONV2D_FULL, F::Binary},
    {220, "CRS", "corr2d", 0, "x, const k, mode='same'", USER_CORR2D_SAME, F::Binary},
    {221, "CRV", "corr2d", 0, "x, const k, mode:'valid'", USER_CORR2D_VALID, F::Binary},
    {222, "CRF", "corr2d", 0, "x, const k, mode:'full'", USER_CORR2D_FULL, F::Binary},
    {223, "TV2", "tv2d", 1, "x, const p=1", USER_TV2D, F::Binary},
    {301, "INR", "inrange", 1, "x, const lb, const ub", USER_IN_RANGE, F::Ternary},
    {302, "TV1", "tv1d", 1, "x, const w = 1, const p = 1", USER_TV1D, F::TV1D},
    {303, "SCL", "scalene", 1, "x, const a=-1, const b=1", USER_SCALENE, F::Ternary},
    {901, "HST", "hstack", 1, "", USER_ZERO, F::Stack},  // builds an operator
    {902, "VST", "vstack", 1, "", USER_ZERO, F::Stack},  // builds an operator
};

constexpr int kCodeCount = static_cast<int>(sizeof(kCodes) / sizeof(kCodes[0]));

constexpr bool codesIncreasing() {
    // Equal neighbours fail as well as falling ones, so a code cannot appear twice.
    for (int i = 1; i < kCodeCount; ++i)
        if (kCodes[i - 1].code >= kCodes[i].code) return false;
    return true;
}
static_assert(codesIncreasing(), "codes are looked up by bisection");

}  // namespace

// The wide signed parameter lets a negative or oversized number be refused before it is used as an
// index: 41 finds the last record, 42 and -1 give null.
const FunKindRecord* findFunKind(long long kind) {
    return kind >= 0 && kind < static_cast<long long>(kFunKindCount) ? &kKinds[kind] : nullptr;
}

// The count is the only mark of the array's end; no closing record follows the last row.
const FunCodeRecord* funCodeRecords(int& count) {
    count = kCodeCount;
    return kCodes;
}

const FunCodeRecord* findFunCode(int code) {
    const FunCodeRecord* end = kCodes + kCodeCount;
    // Finds the first record whose code is not below the one asked for, which need not be equal.
    // Asking for 120 lands on 121, so the code is compared again. Asking for 903 lands on the end,
    // which must be tested before the record is read.
    const FunCodeRecord* it = std::lower_bound(
        kCodes, end, code, [](const FunCodeRecord& r, int c) { return r.code < c; });
    return it != end && it->code == code ? it : nullptr;
}

}  // namespace zq
