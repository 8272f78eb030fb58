/*
 * Builds, classifies, rewrites and prints the elementwise constraint lower <= body <= upper.
 * Constructors that take a linear form with numbers or a sense move its constant into the bounds,
 * so later steps can weigh the variable terms against the bounds alone. Queries over the whole
 * constraint read both bounds through boundReader, which broadcasts a small bound over the shape
 * given by rows() and cols(). Rewrites install new bound objects, because one object may serve as
 * both bounds or be shared with other constraints. Infeasibility shows up as crossed bounds, and
 * absorbRounding can close a crossing of rounding size before boundsCrossed is asked.
 */
#include "linear/Constraint.h"

#include <algorithm>
#include <functional>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>

#include "linear/LinearDetail.h"
#include "matrix/DenseMat.h"
#include "matrix/EntryReader.h"
#include "matrix/Simplify.h"
#include "matrix/ValueAlgebra.h"
#include "util/MyException.h"

namespace zq {

namespace {

constexpr const char* kConstraintSource = "Constraint.cpp";
// An absolute slack: near 1 neighbouring doubles lie about 2e-16 apart, so there the tests using
// it act as exact comparisons, and only values extremely close to zero are merged.
constexpr double kBoundTol = 1e-30;
using linear_detail::kInf;

using linear_detail::scalar;

// -DBL_MAX itself is still finite, so only a true -inf passes. NaN fails here and in isPlusInf, so
// it counts as neither infinity.
bool isMinusInf(double v) { return v < -DBL_MAX; }
bool isPlusInf(double v) { return v > DBL_MAX; }

// A 1 x 1 value whose element is a known number.
bool isConstScalarValue(const Value& v) { return v.rows == 1 && v.cols == 1 && v.numeric; }

// A bound read as Constraint::boundAt reads it, over rows x cols.
brask::EntryReader<double (*)(const Value&, int, int)> boundReader(const Value& bound, int rows, int cols) {
    return {bound, rows, cols, &Constraint::boundAt};
}

// f(i, j) at every element of rows x cols, column by column; true when it
// holds everywhere.
template <class F>
bool everyElement(int rows, int cols, F&& f) {
    // The scan stops at the first element that fails, and a shape without elements gives true
    // without calling f.
    for (int j = 0; j < cols; ++j)
        for (int i = 0; i < rows; ++i)
            if (!f(i, j)) return false;
    return true;
}

// Text of one bound: its own dump unless it is a plain number; an infinite
// number gives the empty text.
std::string boundText(const Value& b, bool isLower, DumpContext ctx, int precision) {
    // With precision 0 the stream keeps its default of six significant digits; dump asks for more
    // only when two texts collide.
    std::ostringstream os;
    if (precision > 0) os.precision(precision);
    if (!isConstScalarValue(b) || b.containsVar() || b.containsParam()) {
        b.dump(os, ctx);
        return os.str();
    }
    const double v = b.get(0, 0);
    // Only the infinity that means "no bound" on its own side is left out. A lower bound of +inf
    // is written, so it cannot be mistaken for a missing one.
    if (!(isLower ? v < -DBL_MAX : v > DBL_MAX)) os << v;  // NaN is written
    return os.str();
}

}  // namespace

// ---- construction -----------------------------------------------------------

Constraint::Constraint() : lower(scalar(-kInf)), upper(scalar(kInf)) {}

// Delegating to the default constructor first puts the infinite bounds in place, which keeps both
// pointers non-null when lo or up is null.
Constraint::Constraint(std::shared_ptr<Value>&& lo, Linear&& b, std::shared_ptr<Value>&& up) : Constraint() {
    body = std::move(b);
    if (lo) lower = std::move(lo);
    if (up) upper = std::move(up);
}

// For 1 <= 2x + 3 <= 7 the constant value is 3, so the bounds become 1 - 3 = -2 and 7 - 3 = 4 over
// the body 2x. The constant has to be read before removeConstantPart drops it.
Constraint::Constraint(Linear&& b, double lo, double up) : Constraint() {
    body = std::move(b);
    body.simplify();
    if (body.allTermsHaveVar()) {
        lower = scalar(lo);
        upper = scalar(up);
    } else {
        const ValuePtr c = Linear::constantValue(body);
        lower = minus(lo, c);
        upper = minus(up, c);
    }
    body.removeConstantPart();
}

namespace {

// For an equality v is copied into upper before it is moved into lower, so both point to one
// object. For the other senses the opposite bound keeps the infinity set by the default
// constructor.
void setSense(Constraint& c, int sense, ValuePtr v) {
    if (sense == kSenseEqual) {
        c.upper = v;
        c.lower = std::move(v);
    } else if (sense == kSenseLess) {
        c.upper = std::move(v);
    } else {
        c.lower = std::move(v);
    }
}

}  // namespace

Constraint::Constraint(Linear&& b, int sense, double rhs) : Constraint() {
    body = std::move(b);
    body.simplify();
    ValuePtr v;
    // With a right side of 0 the subtraction reduces to a sign change: 2x - 6 <= 0 has the
    // constant -6 and gets the upper bound 6. A body without a constant part simply gets 0.
    if (rhs != 0.0)
        v = minus(rhs, Linear::constantValue(body));
    else if (body.allTermsHaveVar())
        v = scalar(0.0);
    else
        v = constantTimes(Linear::constantValue(body), -1.0);
    setSense(*this, sense, std::move(v));
    body.removeConstantPart();
}

Constraint::Constraint(Linear&& b, int sense, std::shared_ptr<Value> rhs) : Constraint() {
    body = std::move(b);
    body.simplify();
    // Without a constant part the given value is used after simplification; otherwise the constant
    // is subtracted from it.
    ValuePtr v = body.allTermsHaveVar() ? zq::simplify(rhs) : minus(rhs, Linear::constantValue(body));
    setSense(*this, sense, std::move(v));
    body.removeConstantPart();
}

Constraint::Constraint(const Var& x, const Var& y) : Constraint() {
    body.addVar(x, 1.0);
    body.addVar(y, -1.0);
    upper = scalar(0.0);
    // One object serves as both bounds, which negate and vectorizeShape recognise by address and
    // preserve.
    lower = upper;
}

Constraint::Constraint(const Var& x, double lo, double up) : Constraint() {
    body.addVar(x, 1.0);
    lower = scalar(lo);
    upper = scalar(up);
}

// ---- shape and classification -------------------------------------------------

int Constraint::rows() const { return std::max({lower->rows, upper->rows, body.rows()}); }

// The maximum is taken per axis, so a 3 x 1 lower and a 1 x 4 upper around a 1 x 1 body count as 3
// x 4. Such bounds can be read through boundAt, but isValid refuses them because it accepts only
// the full shape or 1 x 1.
int Constraint::cols() const { return std::max({lower->cols, upper->cols, body.cols()}); }

// An axis of length 1 is pinned to index 0: a 1 x 4 bound read at (2, 3) gives its element (0, 3).
// A 2 x 1 bound read at (2, 0) does not fit and throws.
double Constraint::boundAt(const Value& bound, int i, int j) {
    const int r = bound.rows == 1 ? 0 : i;
    const int c = bound.cols == 1 ? 0 : j;
    if (r < 0 || c < 0 || r >= bound.rows || c >= bound.cols)
        throw DimConsistentException(kConstraintSource, __LINE__,
                                     "Constraint: a " + std::to_string(bound.rows) + "x" +
                                         std::to_string(bound.cols) + " bound read at (" +
                                         std::to_string(i) + ", " + std::to_string(j) + ")");
    return bound.get(r, c);
}

// The two one-sided tests together bound the difference. They fail for NaN and also for two equal
// infinities, since inf - inf is NaN, so a row with both bounds at +inf is not an equality.
bool Constraint::isEquality() const {
    const auto lowerAt = boundReader(*lower, rows(), cols());
    const auto upperAt = boundReader(*upper, rows(), cols());
    return everyElement(rows(), cols(), [&](int i, int j) {
        const double lo = lowerAt(i, j), up = upperAt(i, j);
        return lo - up >= -kBoundTol && up - lo >= -kBoundTol;
    });
}

// The bound's own shape is enough here, as broadcasting only repeats its elements.
bool Constraint::lowerUnbounded() const {
    const auto at = boundReader(*lower, lower->rows, lower->cols);
    return everyElement(lower->rows, lower->cols, [&](int i, int j) { return isMinusInf(at(i, j)); });
}

bool Constraint::upperUnbounded() const {
    const auto at = boundReader(*upper, upper->rows, upper->cols);
    return everyElement(upper->rows, upper->cols, [&](int i, int j) { return isPlusInf(at(i, j)); });
}

// The order of the tests decides the overlaps: a constraint with both sides unbounded answers
// kLowerOnly, because the upper side is tested first. Bounds that are infinite at some elements
// only end up as kTwoSided.
int Constraint::kind() const {
    if (isEquality()) return kEquality;
    if (upperUnbounded()) return kLowerOnly;
    if (lowerUnbounded()) return kUpperOnly;
    return kTwoSided;
}

// Each bound is tested only against the infinity that would mean it is absent; NaN fails either
// test.
bool Constraint::boundsFinite() const {
    const auto lowerAt = boundReader(*lower, rows(), cols());
    const auto upperAt = boundReader(*upper, rows(), cols());
    return everyElement(rows(), cols(), [&](int i, int j) {
        return lowerAt(i, j) >= -DBL_MAX && upperAt(i, j) <= DBL_MAX;
    });
}

// Asks whether one kind describes every element. A lower bound of (-inf, 0) with an upper bound of
// (1, 2) fails all four tests, since its first element is one-sided and its second two-sided.
bool Constraint::hasUniformBounds() const {
    return isEquality() || lowerUnbounded() || upperUnbounded() || boundsFinite();
}

bool Constraint::isRedundant() const {
    const auto lowerAt = boundReader(*lower, rows(), cols());
    const auto upperAt = boundReader(*upper, rows(), cols());
    if (hasNoTerms()) {
        // The body is its constant (0 once normalised): redundant only when
        // the bounds admit it.
        const double v = body.constant;
        return everyElement(rows(), cols(), [&](int i, int j) {
            return lowerAt(i, j) <= v + kBoundTol && upperAt(i, j) >= v - kBoundTol;
        });
    }
    // With terms only the bounds are consulted, so a row that the ranges of its variables would
    // already guarantee still counts as not redundant.
    return everyElement(rows(), cols(), [&](int i, int j) {
        return isMinusInf(lowerAt(i, j)) && isPlusInf(upperAt(i, j));
    });
}

// The inner test answers "this element is not crossed", so the negation reports a single crossed
// element. Comparisons with NaN are false, so a NaN bound is not reported as crossed.
bool Constraint::boundsCrossed() const {
    const bool noTerms = hasNoTerms();
    const double v = body.constant;
    const auto lowerAt = boundReader(*lower, rows(), cols());
    const auto upperAt = boundReader(*upper, rows(), cols());
    return !everyElement(rows(), cols(), [&](int i, int j) {
        const double lo = lowerAt(i, j), up = upperAt(i, j);
        if (lo > up + kBoundTol) return false;
        if (noTerms && (lo > v + kBoundTol || up < v - kBoundTol)) return false;
        return true;
    });
}

void Constraint::absorbRounding() {
    constexpr double kRounding = 1e-9;
    const bool noTerms = hasNoTerms();
    const double v = body.constant;
    const int m = rows(), n = cols();
    // One element's bounds moved onto each other or onto the constant where
    // they miss it by rounding; true when either moved.
    auto absorb = [&](double& l, double& u) {
        // Starting at 1 keeps the tolerance from falling below 1e-9, and infinities and NaN are
        // left out because they would make it useless. For l = 2000.000001 and u = 2000 it is
        // about 2e-6, the gap of 1e-6 is within it, and both become 2000.0000005.
        double scale = 1.0;
        for (double b : {l, u, noTerms ? v : 0.0})
            if (std::fabs(b) <= DBL_MAX) scale = std::max(scale, std::fabs(b));
        const double tol = kRounding * scale;
        bool moved = false;
        if (l > u && l <= u + tol) {
            l = u = 0.5 * (l + u);
            moved = true;
        }
        // This runs after the midpoint step because the midpoint may still miss the constant. With
        // constant 0 and both bounds at 3e-10, the lower one moves to 0 while the upper one stays,
        // and the constant is then admitted.
        if (noTerms && l > v && l <= v + tol) l = v, moved = true;
        if (noTerms && u < v && u >= v - tol) u = v, moved = true;
        return moved;
    };
    const auto lowerAt = boundReader(*lower, m, n);
    const auto upperAt = boundReader(*upper, m, n);
    // With terms only a lower bound above its upper one can move: without
    // one (most constraints) there is nothing to absorb, found without the
    // tolerances.
    if (!noTerms) {
        bool crossed = false;
        for (int j = 0; j < n && !crossed; ++j)
            for (int i = 0; i < m && !crossed; ++i) crossed = lowerAt(i, j) > upperAt(i, j);
        if (!crossed) return;
    }
    // Most constraints have nothing to absorb: only one that has is copied.
    bool moved = false;
    for (int j = 0; j < n && !moved; ++j)
        for (int i = 0; i < m && !moved; ++i) {
            // The trial works on local copies, so the bounds stay untouched while the search for
            // an element to move goes on.
            double l = lowerAt(i, j), u = upperAt(i, j);
            moved = absorb(l, u);
        }
    if (!moved) return;
    // Once one element moves, both bounds are written out in full shape, since a broadcast bound
    // could not hold a value changed at one element only. Index i + j * m is column-major: with 3
    // rows, element (1, 2) lands at 7.
    std::vector<double> lo(static_cast<std::size_t>(m) * n), up(lo.size());
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i) {
            const std::size_t k = static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * m;
            lo[k] = lowerAt(i, j);
            up[k] = upperAt(i, j);
            absorb(lo[k], up[k]);
        }
    // The old bounds are replaced only now, after the readers over them have delivered every
    // element.
    if (m == 1 && n == 1) {
        lower = scalar(lo[0]);
        upper = scalar(up[0]);
    } else {
        lower = brask::makeDenseMat(m, n, lo);
        upper = brask::makeDenseMat(m, n, up);
    }
}

bool Constraint::isVarEquality() const {
    if (rows() != 1 || cols() != 1 || !body.isScalarTermSum()) return false;
    // Zero is compared exactly here, without the slack that isEquality allows.
    if (boundAt(*lower, 0, 0) != 0.0 || boundAt(*upper, 0, 0) != 0.0) return false;
    if (body.terms.size() > 2) return false;
    return std::all_of(body.terms.begin(), body.terms.end(),
                       [](const LinTerm& t) { return t.hasVar() && t.x.isScalar(); });
}

// The bounds may be 1 x 1 or have the full shape, and so may the body, so a scalar body against
// matrix bounds is valid.
bool Constraint::isValid() const {
    if (!body.checkShape()) return false;
    if (lower->containsVar() || upper->containsVar()) return false;
    const MatrixShape full(rows(), cols());
    auto fits = [&](const MatrixShape& s) { return s == full || (s.rows == 1 && s.cols == 1); };
    return fits(lower->shape()) && fits(upper->shape()) && fits(body.shape());
}

bool Constraint::hasParam() const {
    return body.hasParamCoefficient() || lower->containsParam() || upper->containsParam();
}

void Constraint::collectParams(ParamSet& out) const {
    zq::collectParams(lower, out);
    zq::collectParams(upper, out);
    for (const auto& t : body.terms)
        if (t.left) zq::collectParams(t.left, out);
}

bool Constraint::hasDistinctVarMemories() const { return Linear::hasDistinctVarMemories(body); }

// Bounds are compared by value after broadcasting, so a scalar 0 equals a matrix of zeros. A NaN
// bound makes a constraint unequal even to itself.
bool Constraint::equals(const Constraint& other) const {
    const int m = rows(), n = cols();
    if (m != other.rows() || n != other.cols()) return false;
    const auto lowerAt = boundReader(*lower, m, n);
    const auto upperAt = boundReader(*upper, m, n);
    const auto otherLowerAt = boundReader(*other.lower, m, n);
    const auto otherUpperAt = boundReader(*other.upper, m, n);
    const bool sameBounds = everyElement(m, n, [&](int i, int j) {
        return lowerAt(i, j) == otherLowerAt(i, j) && upperAt(i, j) == otherUpperAt(i, j);
    });
    return sameBounds && body.equals(other.body);
}

// Terms are compared in both directions so that a tie can be told from "greater"; only a tie
// reaches the bounds. Ordering those by address makes the result depend on the run, and std::less
// is used because it guarantees a total order for unrelated pointers.
bool Constraint::operator<(const Constraint& other) const {
    const auto& a = body.terms;
    const auto& b = other.body.terms;
    if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end())) return true;
    if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end())) return false;
    std::less<const Value*> before;
    if (lower.get() != other.lower.get()) return before(lower.get(), other.lower.get());
    return before(upper.get(), other.upper.get());
}

std::vector<double> Constraint::violation(const ScalarValues& scalars, const VectorValues& vectors) const {
    const int m = rows(), n = cols();
    std::vector<double> v = body.evaluate(scalars, vectors);
    const std::size_t count = static_cast<std::size_t>(m) * static_cast<std::size_t>(n);
    if (v.size() == 1 && count > 1) v.assign(count, v[0]);  // a 1 x 1 body against matrix bounds
    if (v.size() != count)
        throw DimConsistentException(
            kConstraintSource, __LINE__,
            "Constraint::violation: the body does not fill the constraint");
    const auto lowerAt = boundReader(*lower, m, n);
    const auto upperAt = boundReader(*upper, m, n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i) {
            // The body value is overwritten in place by its distance: in [1, 3] a value of 5
            // becomes 2, -1 becomes 2 and 2.5 becomes 0. NaN fails both comparisons and is kept.
            double& x = v[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * m];
            const double lo = lowerAt(i, j), up = upperAt(i, j);
            if (x < lo)
                x = lo - x;
            else if (x > up)
                x = x - up;
            else if (!std::isnan(x))
                x = 0.0;
        }
    return v;
}

double Constraint::violationShare(const ScalarValues& scalars, const VectorValues& vectors, double absTol,
                                  double relTol) const {
    const int m = rows(), n = cols();
    std::vector<double> v = body.evaluate(scalars, vectors);
    const std::size_t count = static_cast<std::size_t>(m) * static_cast<std::size_t>(n);
    if (v.size() == 1 && count > 1) v.assign(count, v[0]);
    if (v.size() != count)
        throw DimConsistentException(
            kConstraintSource, __LINE__,
            "Constraint::violationShare: the body does not fill the constraint");
    double worst = 0.0;
    const auto lowerAt = boundReader(*lower, m, n);
    const auto upperAt = boundReader(*upper, m, n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i) {
            const double x = v[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * m];
            // NaN needs its own exit: it would fail both comparisons below and pass as an element
            // that holds.
            if (std::isnan(x)) return std::numeric_limits<double>::infinity();
            const double lo = lowerAt(i, j), up = upperAt(i, j);
            if (x < lo) worst = std::max(worst, (lo - x) / (absTol + relTol * std::fabs(lo)));
            else if (x > up) worst = std::max(worst, (x - up) / (absTol + relTol * std::fabs(up)));
        }
    return worst;
}

// The search stops at the first match, so this is the full coefficient of x only when like terms
// have been merged beforehand.
ValuePtr Constraint::coefficientOf(const Var& x) const {
    for (const auto& t : body.terms)
        if (t.hasVarEqualTo(x)) return LinTerm::constantPart(t);
    return scalar(0.0);
}

ValuePtr Constraint::coefficientOfMemory(const Memory& m) const {
    const Var whole(m);
    for (const auto& t : body.terms)
        if (t.hasVarEqualTo(whole)) return LinTerm::constantPart(t);
    // The same elements can also be named by an explicit range, which is a different Var. The size
    // is clamped at 0 because a negative one would wrap to a huge unsigned end.
    return coefficientOf(Var(m, RangeList{{0, static_cast<std::uint64_t>(std::max<std::int64_t>(m.size, 0))}}));
}

// ---- text ---------------------------------------------------------------------

std::ostream& Constraint::dumpBody(std::ostream& os, DumpContext ctx) const {
    if (body.terms.empty()) return os << "0";
    bool first = true;
    for (const auto& t : body.terms) {
        // A negative coefficient prints its own minus sign, so it needs just a space in front.
        if (!first) os << (t.coef < 0 ? " " : " +");
        t.dump(os, ctx);
        first = false;
    }
    return os;
}

std::ostream& Constraint::dump(std::ostream& os, DumpContext ctx) const {
    std::string lo = boundText(*lower, true, ctx, 0);
    std::string up = boundText(*upper, false, ctx, 0);
    // Two different numbers must not print as one: with equal six-digit texts
    // they get the fewest further digits that tell them apart.
    if (!lo.empty() && lo == up && isConstScalarValue(*lower) && isConstScalarValue(*upper) &&
        !(lower->get(0, 0) == upper->get(0, 0))) {
        // Bounds of 0.1234567 and 0.1234568 both print as 0.123457 at six digits and separate at
        // seven. Seventeen digits distinguish any two different doubles; the limit also ends the
        // loop for two NaNs, whose texts stay equal.
        for (int digits = 7; digits <= 17 && lo == up; ++digits) {
            lo = boundText(*lower, true, ctx, digits);
            up = boundText(*upper, false, ctx, digits);
        }
    }
    dumpBody(os, ctx);
    if (lo.empty() && up.empty()) return os << " in [ -inf, inf ]";
    if (lo.empty()) return os << " <= " << up;
    if (up.empty()) return os << " >= " << lo;
    // The choice between interval and equality rests on the texts, so two separate expression
    // bounds that print alike are shown as "==".
    if (lo != up) return os << " in [" << lo << ", " << up << "]";
    return os << " == " << lo;
}

// ---- variables ------------------------------------------------------------------

void Constraint::collectVars(std::set<Var>& out) const {
    for (const auto& t : body.terms) out.insert(t.x);
}

// Going through a set merges several views of one Memory into a single entry.
std::vector<Memory> Constraint::varMemories() const {
    std::set<Var> vars;
    collectVars(vars);
    std::set<Memory> memories;
    for (const auto& v : vars) memories.insert(v.memory());
    return {memories.begin(), memories.end()};
}

// ---- rewrites ---------------------------------------------------------------------

void Constraint::negate() {
    // Sharing is noted before either pointer changes, so an equality keeps one object as both
    // bounds. Otherwise the bounds swap sides: 1 <= x <= 3 becomes -3 <= -x <= -1.
    const bool shared = lower.get() == upper.get();
    ValuePtr newLower = constantTimes(upper, -1.0);
    ValuePtr newUpper = shared ? newLower : constantTimes(lower, -1.0);
    lower = std::move(newLower);
    upper = std::move(newUpper);
    body *= -1.0;
}

// With y fixed at 3, x + 2y <= 10 gives the total a = 6 and becomes x <= 4. A constant still in
// the body is moved out the same way.
bool Constraint::substituteFixedValues(const FixedValueMap& fixed) {
    double a = body.substituteFixedValues(fixed);
    if (body.constant != 0.0) {
        a += body.constant;
        body.constant = 0.0;
    }
    if (a != 0.0) {
        // One total can only move into the bounds of a single element.
        if (rows() != 1 || cols() != 1)
            throw DimConsistentException(
                kConstraintSource, __LINE__,
                "Constraint::substituteFixedValues: fixed values in a matrix constraint");
        const double lo = boundAt(*lower, 0, 0), up = boundAt(*upper, 0, 0);
        // An absent bound is left as it is, which keeps its object and avoids inf - inf if the
        // total is infinite.
        if (lo >= -DBL_MAX) lower = scalar(lo - a);
        if (up <= DBL_MAX) upper = scalar(up - a);
    }
    // The check runs even when nothing was moved, so bounds that were crossed before the call also
    // give false. Crossings of rounding size count here, as absorbRounding is not applied.
    return !boundsCrossed();
}

void Constraint::vectorizeShape() {
    // The shape must be taken before the body is vectorised, because the tiling below needs the
    // original one. In a 2 x 3 constraint a 1 x 3 bound is tiled to 2 x 3 and then becomes a
    // column of 6.
    const int m = rows(), n = cols();
    body.vectorizeTerms();
    auto toColumn = [&](ValuePtr& b) {
        if (isConstScalarValue(*b)) return;
        // A bound broadcast along rows or columns is tiled to the full shape
        // first, so its column matches the vectorised body.
        if (b->rows != m || b->cols != n) b = tile(m, n, b);
        b = vec(b);
    };
    // Compared before lower is replaced; afterwards the addresses would differ and an equality
    // would end up with two separate columns.
    const bool shared = lower.get() == upper.get();
    toColumn(lower);
    if (shared)
        upper = lower;
    else
        toColumn(upper);
}

void Constraint::scaleVarColumns(const std::map<Memory, std::vector<double>>& weights) {
    body.scaleVarColumns(weights);
}

Constraint Constraint::substituteView(const Constraint& source, const MemRanges& oldView, const MemRanges& newView) {
    Constraint c = source;
    c.body = Linear::substituteView(source.body, oldView, newView);
    return c;
}

Constraint Constraint::replaceMemoryByVar(const Constraint& source, const Memory& m, const Var& v) {
    Constraint c = source;
    c.body = Linear::replaceMemoryByVar(source.body, m, v);
    return c;
}

// With x in [0, 2] and y in [1, 3], x - 2y has the activity [0 - 6, 2 - 2] = [-6, 0], so x - 2y <=
// 1 tightens to [-6, 0]. A negative coefficient swaps the ends it uses. The body's constant is not
// part of the activity, so it must already have been moved into the bounds. Bounds are written
// only at the end; every early return leaves them unchanged.
bool Constraint::tightenBounds(const VarBoundTable& table) {
    if (rows() != 1 || cols() != 1 || !body.isScalarTermSum()) return true;
    double lo = 0, hi = 0, size = 0;
    for (const auto& t : body.terms) {
        const auto it = table.find(t.x);
        if (it == table.end()) return true;
        const double a = t.constantValue();
        // A zero coefficient adds nothing, also against an infinite bound
        // (where 0 * inf would be NaN).
        if (a == 0.0) continue;
        const auto [l, u] = it->second;
        if (a > 0) {
            lo += a * l;
            hi += a * u;
        } else {
            lo += a * u;
            hi += a * l;
        }
        // Sums the magnitudes of the finite contributions, because large terms that cancel leave a
        // small activity with a large rounding error. In the example above this is 2 + 2 + 6 = 10,
        // for a tolerance of 1e-8.
        for (double b : {l, u})
            if (std::fabs(b) <= DBL_MAX) size += std::fabs(a * b);
    }
    // NaN activity (NaN data, or inf - inf from bounds at the wrong infinity)
    // proves nothing.
    if (std::isnan(lo) || std::isnan(hi)) return true;
    const double clo = boundAt(*lower, 0, 0), cup = boundAt(*upper, 0, 0);
    // The activity's ends carry the rounding of its terms: a row met exactly
    // at the end of its range (every variable at a bound) must not read as
    // missed by an ulp.
    double scale = std::max(1.0, size);
    for (double b : {clo, cup})
        if (std::fabs(b) <= DBL_MAX) scale = std::max(scale, std::fabs(b));
    const double tol = 1e-9 * scale;
    if (lo > hi + tol || clo > cup + tol) return false;
    if (lo > cup + tol || hi < clo - tol) return false;
    double newLo = std::max(clo, lo), newUp = std::min(cup, hi);
    // A crossing that got this far is within the tolerance, so both bounds meet at the midpoint
    // instead of staying crossed.
    if (newLo > newUp) newLo = newUp = 0.5 * (newLo + newUp);
    lower = scalar(newLo);
    upper = scalar(newUp);
    return true;
}

// The tests on the bounds come first because they can settle the answer without any fixed value;
// after them a single unfixed Var makes the result open.
int Constraint::fixedValueStatus(const FixedValueTable& table) const {
    if (isRedundant()) return 1;
    if (boundsCrossed()) return -1;
    double s = body.constant;
    for (const auto& t : body.terms) {
        const auto it = table.find(t.x);
        if (it == table.end()) return 0;
        s += t.constantValue() * it->second;
    }
    // The comparison is exact, so a sum that misses a bound by one rounding step gives -1, as does
    // a NaN sum. Only element (0, 0) of the bounds is read.
    return boundAt(*lower, 0, 0) <= s && s <= boundAt(*upper, 0, 0) ? 1 : -1;
}

// An empty list gives true.
bool termsAllHaveVar(const std::vector<LinTerm>& terms) {
    return std::all_of(terms.begin(), terms.end(), [](const LinTerm& t) { return t.hasVar(); });
}

// ---- comparison operators ------------------------------------------------------------

Constraint operator==(const Linear& form, double rhs) { return Constraint(Linear(form), kSenseEqual, rhs); }
// The form is copied because the constructor consumes its body and the operand must stay intact.
Constraint operator<=(const Linear& form, double rhs) { return Constraint(Linear(form), kSenseLess, rhs); }
Constraint operator>=(const Linear& form, double rhs) { return Constraint(Linear(form), kSenseGreater, rhs); }

Constraint operator==(const Linear& form, std::shared_ptr<Value> rhs) {
    return Constraint(Linear(form), kSenseEqual, std::move(rhs));
}

Constraint operator>=(const Linear& form, std::shared_ptr<Value> rhs) {
    return Constraint(Linear(form), kSenseGreater, std::move(rhs));
}

Constraint operator>=(std::shared_ptr<Value> rhs, const Linear& form) {
    return Constraint(Linear(form), kSenseLess, std::move(rhs));
}

// For 3x + 2 >= x + 5 the difference is 2x - 3, and the constructor turns it into 2x >= 3.
Constraint operator>=(const Linear& a, const Linear& b) {
    Linear d = a;
    d.addScaled(b, -1.0);
    return Constraint(std::move(d), kSenseGreater, 0.0);
}

namespace {

// The sign is changed on a copy of the term, so the caller's term and form both stay as they were.
Linear minusTerm(const Linear& form, const LinTerm& t) {
    Linear d = form;
    LinTerm neg = t;
    neg.scale(-1.0);
    d.addTerm(std::move(neg));
    return d;
}

}  // namespace

Constraint operator==(const Linear& form, const LinTerm& t) { return Constraint(minusTerm(form, t), kSenseEqual, 0.0); }
Constraint operator>=(const Linear& form, const LinTerm& t) { return Constraint(minusTerm(form, t), kSenseGreater, 0.0); }
// Written as form - t <= 0 rather than t - form >= 0, so the terms of the form keep their signs.
Constraint operator>=(const LinTerm& t, const Linear& form) { return Constraint(minusTerm(form, t), kSenseLess, 0.0); }

}  // namespace zq
