/*
 * Interval arithmetic on matrices: a range is a pair of bound expressions, and an entry's interval
 * is read from both under broadcasting, so a 1 x 1 bound can serve a larger partner. The queries
 * walk the entries through everyEntry and stop at the first one that settles the answer. The
 * operations that change a whole range build new bounds and then replace the handles, which is why
 * one old end is held back when the ends swap. The truth operations encode their answer as a range
 * too: [1, 1] is true, [0, 1] undecided and [1, 0], an empty interval, false.
 */
#include "matrix/ValueRange.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "expr/ErrorSites.h"
#include "matrix/ValueAlgebra.h"
#include "matrix/DenseMat.h"
#include "util/RunDeadline.h"
#include "vars/Var.h"

// The file name this source reports its errors under.
constexpr const char* kValueRangeSource = "ValueRange.cpp";

namespace zq {

namespace {

// An absolute slack that matters only for ends very close to 0: in double arithmetic 1.0 + 1e-30
// is still 1.0, so larger ends are in effect compared exactly.
constexpr double kTol = 1e-30;
// A finite end, so hasInfiniteLower and isUnbounded, which look for values beyond DBL_MAX, do not
// count it as infinite.
constexpr double kHuge = 1e30;
constexpr double kInf = std::numeric_limits<double>::infinity();

ValuePtr denseBound(const MatrixShape& s, double fill) {
    // The count is taken in 64 bits because rows times columns can exceed an int. Sizes below 1
    // throw before it is cast to an unsigned size, and the deadline is checked before the memory
    // is allocated.
    long long n = static_cast<long long>(s.rows) * s.cols;
    if (s.rows < 1) throw DimConsistentException(expr_error::kRowsNotPositive);
    if (s.cols < 1) throw DimConsistentException(expr_error::kColsNotPositive);
    util::checkRunDeadline(static_cast<std::size_t>(n));
    return brask::makeDenseMat(s.rows, s.cols, std::vector<double>(static_cast<std::size_t>(n), fill));
}

// Entry (j, i) of a bound under broadcasting: an axis of size 1 answers index 0.
double at(const Value& b, int j, int i) {
    return b.getBroadcast(b.rows == 1 ? 0 : j, b.cols == 1 ? 0 : i);
}

bool oneByOne(const MatrixShape& s) { return s.rows == 1 && s.cols == 1; }

// Calls f(j, i) for every entry of the shape, column by column; stops when f
// answers false and reports whether the loop ran to the end.
template <class F>
bool everyEntry(const MatrixShape& s, F f) {
    for (int i = 0; i < s.cols; ++i) {
        // A run's time limit reaches into the analysis of large ranges.
        util::checkRunDeadline(static_cast<std::size_t>(s.rows));
        for (int j = 0; j < s.rows; ++j)
            if (!f(j, i)) return false;
    }
    return true;
}

}  // namespace

// The two ends come from separate calls so that they never share one matrix; otherwise setting an
// entry of one end would change the other.
ValueRange::ValueRange(const MatrixShape& s, double value) : lower(denseBound(s, value)), upper(denseBound(s, value)) {}

ValueRange::ValueRange(const MatrixShape& s) : lower(denseBound(s, -kInf)), upper(denseBound(s, kInf)) {}

ValueRange::ValueRange(const Var& var) {
    MatrixShape s;
    s.rows = var.rows();
    s.cols = var.cols();
    lower = denseBound(s, -kInf);
    upper = denseBound(s, kInf);
}

// Despite the plain name the result is empty: every entry is [1, 0], lower above upper. It serves
// as the all-false range and, in productRange, as a buffer whose entries are all overwritten.
ValueRange ValueRange::makeDense(const MatrixShape& s) {
    ValueRange r;
    r.lower = denseBound(s, 1.0);
    r.upper = denseBound(s, 0.0);
    return r;
}

bool ValueRange::isValid() const {
    return lower && upper && lower->valid && upper->valid && lower->checkShape() && upper->checkShape() &&
           isShapeCompatible(*lower, *upper);
}

MatrixShape ValueRange::shape() const {
    // A 1 x 1 lower bound says nothing about the size when the upper one is larger, so the upper
    // bound answers in that case.
    if (lower && !oneByOne(*lower)) return lower->shape();
    if (upper) return upper->shape();
    return lower ? lower->shape() : MatrixShape();
}

MatrixShape ValueRange::broadcastShape() const {
    MatrixShape s;
    s.rows = std::max(lower->rows, upper->rows);
    s.cols = std::max(lower->cols, upper->cols);
    return s;
}

bool ValueRange::isEmpty() const {
    if (!isValid()) return true;
    // One crossed entry makes the whole range empty. The callback answers false on it, which ends
    // the walk, and the outer negation turns that into true. Equal infinite ends are not crossed.
    return !everyEntry(broadcastShape(), [&](int j, int i) { return !(at(*lower, j, i) > at(*upper, j, i) + kTol); });
}

bool ValueRange::hasInfiniteLower() const {
    if (!isValid()) return false;
    // Only minus infinity lies below -DBL_MAX, so one such entry is enough for true, while a large
    // finite end such as -1e30 does not count.
    return !everyEntry(broadcastShape(), [&](int j, int i) { return !(at(*lower, j, i) < -DBL_MAX); });
}

bool ValueRange::isUnbounded() const {
    // A range that is not valid counts as unbounded here and as empty in isEmpty, so callers that
    // need to tell these apart must ask isValid first.
    if (!isValid()) return true;
    return everyEntry(broadcastShape(),
                      [&](int j, int i) { return at(*lower, j, i) < -DBL_MAX && at(*upper, j, i) > DBL_MAX; });
}

bool ValueRange::isNonNegative() const {
    if (!isValid()) return false;
    return everyEntry(broadcastShape(), [&](int j, int i) {
        double l = at(*lower, j, i), u = at(*upper, j, i);
        return !(l > u + kTol) && l >= -kTol;
    });
}

bool ValueRange::isConstant(double x) const {
    if (!isValid()) return false;
    // The comparison is exact, unlike the one in isPoint, so an end that is off by a rounding
    // error already gives false.
    return everyEntry(broadcastShape(), [&](int j, int i) { return at(*lower, j, i) == x && at(*upper, j, i) == x; });
}

bool ValueRange::isPoint() const {
    if (!isValid()) return false;
    return everyEntry(broadcastShape(),
                      [&](int j, int i) { return std::abs(at(*lower, j, i) - at(*upper, j, i)) <= kTol; });
}

bool ValueRange::hasNegativeEntry() const {
    if (!isValid()) return false;
    bool negative = false;
    everyEntry(broadcastShape(), [&](int j, int i) {
        double l = at(*lower, j, i), u = at(*upper, j, i);
        // The first crossed entry ends the walk with the answer false, and later entries are not
        // looked at. An entry counts as negative only when its upper end is below 0, so [-1, 2]
        // does not.
        if (l > u) return false;
        if (u < 0) {
            negative = true;
            return false;
        }
        return true;
    });
    return negative;
}

RangeMatrices ValueRange::boundsMatrices() const {
    RangeMatrices m;
    // With a bound absent the matrices are returned as they were constructed. Otherwise they are
    // copies at full broadcast size, and writing to them leaves the range alone.
    if (!lower || !upper) return m;
    MatrixShape s = broadcastShape();
    m.lower.resize(s.rows, s.cols);
    m.upper.resize(s.rows, s.cols);
    everyEntry(s, [&](int j, int i) {
        m.lower(j, i) = at(*lower, j, i);
        m.upper(j, i) = at(*upper, j, i);
        return true;
    });
    return m;
}

RangeMatrices ValueRange::absBounds() const {
    RangeMatrices m = boundsMatrices();
    for (Eigen::Index i = 0; i < m.lower.cols(); ++i)
        for (Eigen::Index j = 0; j < m.lower.rows(); ++j) {
            double l = m.lower(j, i), u = m.upper(j, i);
            double al = std::abs(l), au = std::abs(u);
            // An interval that contains 0 in its interior has the smallest absolute value 0;
            // otherwise the nearer end gives it. So [-3, 2] becomes [0, 3] and [-5, -2] becomes
            // [2, 5].
            m.lower(j, i) = (l >= 0 || u <= 0) ? std::min(al, au) : 0.0;
            m.upper(j, i) = std::max(al, au);
        }
    return m;
}

Eigen::MatrixXd ValueRange::lowerMatrix() const { return boundsMatrices().lower; }
Eigen::MatrixXd ValueRange::upperMatrix() const { return boundsMatrices().upper; }

// ---- changes in place -------------------------------------------------------

void ValueRange::setUpperAt(int i, int j, double x) {
    // A bound that is absent or not writable is skipped silently, before the indices are checked.
    // The indices refer to the stored bound without broadcasting, so a 1 x 1 bound accepts only
    // (0, 0).
    if (!upper || !upper->writable) return;
    if (i < 0 || j < 0 || i >= upper->rows || j >= upper->cols)
        throw OUT_BOUNDARY_Exception(kValueRangeSource, __LINE__,
                                     "bound entry outside the range's shape");
    upper->set(i, j, x);
}

void ValueRange::setLowerAt(int i, int j, double x) {
    if (!lower || !lower->writable) return;
    if (i < 0 || j < 0 || i >= lower->rows || j >= lower->cols)
        throw OUT_BOUNDARY_Exception(kValueRangeSource, __LINE__,
                                     "bound entry outside the range's shape");
    lower->set(i, j, x);
}

std::pair<double, double> ValueRange::distanceRange(int i1, int j1, int i2, int j2) const {
    double xl = at(*lower, i1, j1), xu = at(*upper, i1, j1);
    double yl = at(*lower, i2, j2), yu = at(*upper, i2, j2);
    // The largest distance lies between two ends, and so does the smallest when the intervals are
    // disjoint. For [0, 2] and [5, 9] the four values are 5, 9, 3 and 7, giving the result {3, 9}.
    double d[4] = {std::fabs(yl - xl), std::fabs(yu - xl), std::fabs(yl - xu), std::fabs(yu - xu)};
    // Two equal infinite ends say nothing about their distance.
    bool undecided = false;
    for (double& v : d)
        if (std::isnan(v)) undecided = true;
    if (undecided) return {0.0, kInf};
    double mx = *std::max_element(d, d + 4);
    double mn = *std::min_element(d, d + 4);
    // Intervals that overlap or touch can hold the same value, so the smallest distance is 0
    // whatever the ends give.
    if (!(yl > xu) && !(xl > yu)) mn = 0.0;
    return {mn, mx};
}

void ValueRange::setAllFalse() {
    if (!isValid()) return;
    ValueRange f = makeDense(shape());
    lower = f.lower;
    upper = f.upper;
}

void ValueRange::transpose() {
    if (!isValid()) return;
    // The zq:: prefix is required: inside this member the plain name would find
    // ValueRange::transpose and not the free function.
    lower = zq::transpose(lower);
    upper = zq::transpose(upper);
}

void ValueRange::negate() {
    if (!isValid()) return;
    // The new lower end comes from the old upper one, so it is kept aside until upper has been
    // replaced: [1, 3] becomes [-3, -1].
    ValuePtr l = constantTimes(upper, -1.0);
    upper = constantTimes(lower, -1.0);
    lower = std::move(l);
}

void ValueRange::scale(double x) {
    if (!isValid() || std::isnan(x)) return;
    if (x == 0.0) {
        // 0 times an unbounded end is 0, not NaN: the range becomes the point 0.
        lower = denseBound(lower->shape(), 0.0);
        upper = denseBound(upper->shape(), 0.0);
    } else if (x > 0) {
        lower = constantTimes(lower, x);
        upper = constantTimes(upper, x);
    } else {
        // A negative factor reverses the order of the ends, so they swap as in negate: [1, 3]
        // times -2 is [-6, -2].
        ValuePtr l = constantTimes(upper, x);
        upper = constantTimes(lower, x);
        lower = std::move(l);
    }
}

void ValueRange::addScaled(const ValueRange& other, double x) {
    if (!isValid() || !other.isValid() || !(x != 0.0) || std::isnan(x)) return;
    if (x > 0) {
        lower = plus(lower, constantTimes(other.lower, x));
        upper = plus(upper, constantTimes(other.upper, x));
    } else {
        // With a negative factor the other range's upper end yields the smallest contribution. [1,
        // 2] plus -1 times [3, 5] gives [1 - 5, 2 - 3] = [-4, -1].
        lower = plus(lower, constantTimes(other.upper, x));
        upper = plus(upper, constantTimes(other.lower, x));
    }
}

void ValueRange::densify(const MatrixShape& target) {
    if (!isValid()) return;
    MatrixShape s = shape();
    if (static_cast<long long>(s.rows) * s.cols != static_cast<long long>(target.rows) * target.cols)
        throw DimConsistentException(kValueRangeSource, __LINE__,
                                     "densify to a shape of another entry count");
    // The new bounds stay separate until the loop is done, because the old ones are still being
    // read. denseBound also refuses a target with no columns before the division by target.cols
    // below.
    ValuePtr nl = denseBound(target, 0.0), nu = denseBound(target, 0.0);
    long long n = 0;
    for (int i = 0; i < s.rows; ++i)
        for (int j = 0; j < s.cols; ++j, ++n) {
            // Both shapes are walked row by row, unlike the column-major reshape of the value
            // algebra. From 2 x 3 to 3 x 2, entry (1, 0) has n = 3 and lands at (3 / 2, 3 % 2) =
            // (1, 1).
            int r = static_cast<int>(n / target.cols), c = static_cast<int>(n % target.cols);
            nl->set(r, c, at(*lower, i, j));
            nu->set(r, c, at(*upper, i, j));
        }
    lower = std::move(nl);
    upper = std::move(nu);
}

namespace {

// Replaces the range by a truth range; `truth` maps (l, u) to the new bounds.
template <class Truth>
void applyTruth(ValueRange& r, Truth truth) {
    if (!r.isValid()) return;
    if (r.lower->rows == 1 && r.lower->cols == 1 && r.upper->rows == 1 && r.upper->cols == 1) {
        auto [l, u] = truth(r.lower->getBroadcast(0, 0), r.upper->getBroadcast(0, 0));
        auto nl = makeChecked<ScalarValue>(l), nu = makeChecked<ScalarValue>(u);
        // Without this flag setLowerAt and setUpperAt would silently ignore later changes to the
        // new scalar bounds.
        nl->writable = true;
        nu->writable = true;
        r.lower = nl;
        r.upper = nu;
        return;
    }
    // Fresh dense bounds hold the truth values whatever kind the old bounds were.
    MatrixShape s = r.shape();
    ValuePtr nl = denseBound(s, 0.0), nu = denseBound(s, 0.0);
    everyEntry(s, [&](int j, int i) {
        auto [l, u] = truth(at(*r.lower, j, i), at(*r.upper, j, i));
        nl->set(j, i, l);
        nu->set(j, i, u);
        return true;
    });
    r.lower = std::move(nl);
    r.upper = std::move(nu);
}

}  // namespace

namespace {

// The ends of a range are sums and products rounded to nearest: a value the
// range holds in real arithmetic may lie a few ulps outside them. A test
// against 0 allows that share of the ends' size.
double roundingOf(double l, double u) {
    constexpr double kUlps = 1e-12;
    double scale = 0.0;
    // Infinite and NaN ends are left out, since they would make the allowance itself infinite or
    // meaningless. Ends 0 and 1e6 allow 1e-6; two infinite ends allow 0.
    for (double v : {l, u})
        if (std::isfinite(v)) scale = std::max(scale, std::fabs(v));
    return kUlps * scale;
}

}  // namespace

void ValueRange::applyNonNegative() {
    applyTruth(*this, [](double l, double u) {
        const double t = roundingOf(l, u);
        // [1, 3] gives [1, 1], [-2, 3] gives [0, 1] and [-3, -1] gives [1, 0]. Ends crossed by no
        // more than t still count as an interval, since rounding alone can cross them.
        if (u >= l - t && u >= -t) return std::pair<double, double>{l < -t ? 0.0 : 1.0, 1.0};
        return std::pair<double, double>{1.0, 0.0};
    });
}

void ValueRange::applyEqualsZero() {
    applyTruth(*this, [](double l, double u) {
        const double t = std::max(kTol, roundingOf(l, u));
        // The interval must reach 0 within t. [0, 0] gives [1, 1], [-1, 2] gives [0, 1] and [1, 2]
        // gives [1, 0]. Crossed ends need no test of their own: they pass only if both lie within
        // t of 0.
        if (l <= t && u >= -t)
            return std::pair<double, double>{std::abs(l) <= t && std::abs(u) <= t ? 1.0 : 0.0, 1.0};
        return std::pair<double, double>{1.0, 0.0};
    });
}

// ---- products and reciprocals -----------------------------------------------

namespace {

// In floating point 0 times infinity is NaN, which would spoil the minimum and maximum in
// productRange, so a zero factor always gives 0.
double product(double a, double b) { return (a == 0.0 || b == 0.0) ? 0.0 : a * b; }

}  // namespace

ValueRange productRange(const ValueRange& a, const ValueRange& b) {
    MatrixShape sa = a.shape(), sb = b.shape();
    MatrixShape result = oneByOne(sa) ? sb : sa;
    // This test comes first because the point shortcuts below would scale an empty operand as if
    // it held values.
    if (a.isEmpty() || b.isEmpty()) return ValueRange::makeDense(result);
    if (oneByOne(sa) && a.isPoint()) {
        ValueRange c = b;
        c.scale(a.lower->getBroadcast(0, 0));
        return c;
    }
    if (oneByOne(sb) && b.isPoint()) {
        ValueRange c = a;
        c.scale(b.lower->getBroadcast(0, 0));
        return c;
    }
    if (!oneByOne(sa) && !oneByOne(sb) && sa != sb) {
        // Shapes that broadcast combine to the broadcast shape; others cannot.
        if (!areBroadcastCompatible({{sa.rows, sa.cols}, {sb.rows, sb.cols}}))
            throw DimConsistentException(kValueRangeSource, __LINE__,
                                         "product of ranges of unequal shapes");
        result.rows = std::max(sa.rows, sb.rows);
        result.cols = std::max(sa.cols, sb.cols);
    }
    // Entries of an operand read under broadcasting of its range shape.
    auto read = [](const ValuePtr& bound, const MatrixShape& s, int j, int i) {
        // The index is reduced by the operand's own shape first; at then reduces it again for a
        // bound that is smaller than its partner.
        return at(*bound, s.rows == 1 ? 0 : j, s.cols == 1 ? 0 : i);
    };
    ValueRange out = ValueRange::makeDense(result);
    everyEntry(result, [&](int j, int i) {
        double al = read(a.lower, sa, j, i), au = read(a.upper, sa, j, i);
        double bl = read(b.lower, sb, j, i), bu = read(b.upper, sb, j, i);
        // The extremes of a product over two intervals lie at their ends, and signs decide which
        // pair wins, so all four are tried: [-2, 3] times [4, 5] gives -8, -10, 12 and 15, hence
        // [-10, 15].
        double p[4] = {product(al, bl), product(al, bu), product(au, bl), product(au, bu)};
        out.lower->set(j, i, *std::min_element(p, p + 4));
        out.upper->set(j, i, *std::max_element(p, p + 4));
        return true;
    });
    return out;
}

ValueRange reciprocalRange(const ValueRange& r) {
    if (!r.isValid()) return r;
    MatrixShape s = r.shape();
    ValueRange out(s);
    everyEntry(s, [&](int j, int i) {
        double l = at(*r.lower, j, i), u = at(*r.upper, j, i);
        double nl, nu;
        // Away from 0 the reciprocal is decreasing, so the ends swap: [2, 4] becomes [0.25, 0.5].
        // An infinite end becomes 0.
        if (u < 0 || l > 0) {
            nl = 1 / u;
            nu = 1 / l;
        } else if (u == 0 && l < 0) {
            // An end at 0 is approached from one side only, so one end of the result stays exact:
            // [-2, 0] becomes [-1e30, -0.5].
            nl = -kHuge;
            nu = 1 / l;
        } else if (l == 0 && u > 0) {
            nl = 1 / u;
            nu = kHuge;
        } else {
            // With 0 strictly inside, or both ends 0, neither side can be bounded by a reciprocal,
            // so both ends take the large finite value.
            nl = -kHuge;
            nu = kHuge;
        }
        out.lower->set(j, i, nl);
        out.upper->set(j, i, nu);
        return true;
    });
    return out;
}

}  // namespace zq
