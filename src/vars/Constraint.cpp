/*
 * Classifies, prints, evaluates and tightens elementwise constraints of the form lower <= body <=
 * upper. The constructors delegate to the free constraint first, so both bound pointers are set
 * before a test dereferences them. Most element tests walk the broadcast shape given by rows() and
 * cols() and read the bounds through boundAt; kind, hasUniformBounds and fixedValueStatus are then
 * built from those tests. Apart from construction and assignment, tightenBounds is the one member
 * that changes a constraint, and it does so by replacing the bound pointers.
 */
#include "vars/Constraint.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>

#include "util/MyException.h"

namespace zq {

namespace {

constexpr const char* kSource = "Constraint.cpp";
// An absolute tolerance, so it matters only for values very near zero: neighbouring doubles around
// 1 lie about 2e-16 apart, and there the comparisons are in effect exact.
constexpr double kBoundTol = 1e-30;
constexpr double kInf = std::numeric_limits<double>::infinity();

ValuePtr scalar(double v) { return std::make_shared<ScalarValue>(v); }

// NaN fails both this test and the next, so it counts as neither infinity; -DBL_MAX itself still
// counts as finite.
bool isMinusInf(double v) { return v < -DBL_MAX; }
bool isPlusInf(double v) { return v > DBL_MAX; }

// A 1 x 1 value whose element is a known number.
bool isConstScalarValue(const Value& v) { return v.rows == 1 && v.cols == 1 && v.numeric; }

// f(i, j) at every element of rows x cols, column by column; true when it
// holds everywhere.
template <class F>
bool everyElement(int rows, int cols, F&& f) {
    // An empty shape runs no iteration and gives true, so every test built on this holds for a
    // constraint without elements.
    for (int j = 0; j < cols; ++j)
        for (int i = 0; i < rows; ++i)
            if (!f(i, j)) return false;
    return true;
}

// Text of one bound: its own dump unless it is a plain number; an infinite
// number gives the empty text.
std::string boundText(const Value& b, bool isLower, DumpContext ctx, int precision) {
    std::ostringstream os;
    if (precision > 0) os.precision(precision);
    // A bound tied to a variable or parameter is dumped as an expression even when it is numeric,
    // so its symbolic form is not lost.
    if (!isConstScalarValue(b) || b.containsVar() || b.containsParam()) {
        b.dump(os, ctx);
        return os.str();
    }
    const double v = b.get(0, 0);
    // Only the infinity on the bound's own open side becomes empty text: a lower bound of +inf is
    // still written out.
    if (!(isLower ? v < -DBL_MAX : v > DBL_MAX)) os << v;  // NaN is written
    return os.str();
}

}  // namespace

// ---- construction -----------------------------------------------------------

Constraint::Constraint() : lower(scalar(-kInf)), upper(scalar(kInf)) {}

Constraint::Constraint(std::shared_ptr<Value>&& lo, Linear&& b, std::shared_ptr<Value>&& up) : Constraint() {
    body = std::move(b);
    if (lo) lower = std::move(lo);
    if (up) upper = std::move(up);
}

Constraint::Constraint(const Var& x, const Var& y) : Constraint() {
    body.addVar(x, 1.0);
    body.addVar(y, -1.0);
    upper = scalar(0.0);
    lower = upper;
}

Constraint::Constraint(const Var& x, double lo, double up) : Constraint() {
    body.addVar(x, 1.0);
    lower = scalar(lo);
    upper = scalar(up);
}

// ---- shape and classification -------------------------------------------------

int Constraint::rows() const { return std::max({lower->rows, upper->rows, body.rows()}); }

// Rows and columns are maximised separately, so a 1 x 3 bound with a 3 x 1 body gives 3 x 3, a
// shape neither part has; isValid rejects such a mix.
int Constraint::cols() const { return std::max({lower->cols, upper->cols, body.cols()}); }

// Each axis broadcasts by itself: a 1 x 3 bound read at (2, 1) yields its element (0, 1). A bound
// with no elements has nothing to repeat, so reading it throws.
double Constraint::boundAt(const Value& bound, int i, int j) {
    const int r = bound.rows == 1 ? 0 : i;
    const int c = bound.cols == 1 ? 0 : j;
    if (r < 0 || c < 0 || r >= bound.rows || c >= bound.cols)
        throw DimConsistentException(kSource, __LINE__,
                                     "Constraint: a " + std::to_string(bound.rows) + "x" + std::to_string(bound.cols) +
                                         " bound read at (" + std::to_string(i) + ", " + std::to_string(j) + ")");
    return bound.get(r, c);
}

bool Constraint::isEquality() const {
    return everyElement(rows(), cols(), [&](int i, int j) {
        const double lo = boundAt(*lower, i, j), up = boundAt(*upper, i, j);
        // Two bounds at the same infinity subtract to NaN, which fails both comparisons, so they
        // do not make an equality.
        return lo - up >= -kBoundTol && up - lo >= -kBoundTol;
    });
}

bool Constraint::lowerUnbounded() const {
    return everyElement(lower->rows, lower->cols, [&](int i, int j) { return isMinusInf(lower->get(i, j)); });
}

bool Constraint::upperUnbounded() const {
    return everyElement(upper->rows, upper->cols, [&](int i, int j) { return isPlusInf(upper->get(i, j)); });
}

int Constraint::kind() const {
    // The order decides the overlaps: a constraint free on both sides answers kLowerOnly because
    // the upper bound is tested first. Bounds that are infinite at only some elements fall through
    // to kTwoSided.
    if (isEquality()) return kEquality;
    if (upperUnbounded()) return kLowerOnly;
    if (lowerUnbounded()) return kUpperOnly;
    return kTwoSided;
}

bool Constraint::boundsFinite() const {
    return everyElement(rows(), cols(), [&](int i, int j) {
        return boundAt(*lower, i, j) >= -DBL_MAX && boundAt(*upper, i, j) <= DBL_MAX;
    });
}

bool Constraint::hasUniformBounds() const {
    // False for mixed patterns: lower (0, 0) with upper (5, inf) is neither an equality, nor
    // unbounded on one side, nor finite throughout.
    return isEquality() || lowerUnbounded() || upperUnbounded() || boundsFinite();
}

bool Constraint::isRedundant() const {
    if (hasNoTerms()) {
        // The body is its constant (0 once normalised): redundant only when
        // the bounds admit it.
        const double v = body.constant;
        return everyElement(rows(), cols(), [&](int i, int j) {
            return boundAt(*lower, i, j) <= v + kBoundTol && boundAt(*upper, i, j) >= v - kBoundTol;
        });
    }
    // With terms present only the bounds are examined, so 0*x <= 1 is not reported as redundant.
    return everyElement(rows(), cols(), [&](int i, int j) {
        return isMinusInf(boundAt(*lower, i, j)) && isPlusInf(boundAt(*upper, i, j));
    });
}

bool Constraint::boundsCrossed() const {
    const bool noTerms = hasNoTerms();
    const double v = body.constant;
    return !everyElement(rows(), cols(), [&](int i, int j) {
        const double lo = boundAt(*lower, i, j), up = boundAt(*upper, i, j);
        // Returning false stops the walk at the first crossed element. NaN bounds fail these
        // comparisons and so do not count as crossed.
        if (lo > up + kBoundTol) return false;
        if (noTerms && (lo > v + kBoundTol || up < v - kBoundTol)) return false;
        return true;
    });
}

bool Constraint::isVarEquality() const {
    if (rows() != 1 || cols() != 1 || !body.isScalarTermSum()) return false;
    // Compared with exact zero, unlike isEquality. No line here tests the coefficients, so a
    // caller that wants x == y has to look at them itself.
    if (boundAt(*lower, 0, 0) != 0.0 || boundAt(*upper, 0, 0) != 0.0) return false;
    if (body.terms.size() > 2) return false;
    return std::all_of(body.terms.begin(), body.terms.end(),
                       [](const LinTerm& t) { return t.hasVar() && t.x.isScalar(); });
}

bool Constraint::isValid() const {
    if (!body.checkShape()) return false;
    if (lower->containsVar() || upper->containsVar()) return false;
    const MatrixShape full(rows(), cols());
    // Stricter than boundAt: a part must have the full shape or be 1 x 1, so a single row or
    // column beside a larger matrix is refused.
    auto fits = [&](const MatrixShape& s) { return s == full || (s.rows == 1 && s.cols == 1); };
    return fits(lower->shape()) && fits(upper->shape()) && fits(body.shape());
}

bool Constraint::hasParam() const {
    return body.hasParamCoefficient() || lower->containsParam() || upper->containsParam();
}

void Constraint::collectParams(ParamSet& out) const {
    // The zq:: prefix is needed because the member of the same name hides the free function.
    zq::collectParams(lower, out);
    zq::collectParams(upper, out);
    for (const auto& t : body.terms)
        if (t.left) zq::collectParams(t.left, out);
}

ValuePtr Constraint::coefficientOf(const Var& x) const {
    // The search stops at the first match, so coefficients of repeated terms over one Var are not
    // added up.
    for (const auto& t : body.terms)
        if (t.hasVarEqualTo(x)) return LinTerm::constantPart(t);
    return scalar(0.0);
}

ValuePtr Constraint::coefficientOfMemory(const Memory& m) const {
    const Var whole(m);
    for (const auto& t : body.terms)
        if (t.hasVarEqualTo(whole)) return LinTerm::constantPart(t);
    // The size is clamped at 0 because a negative one cast to unsigned would become a huge range
    // end.
    return coefficientOf(Var(m, RangeList{{0, static_cast<std::uint64_t>(std::max<std::int64_t>(m.size, 0))}}));
}

// ---- text ---------------------------------------------------------------------

std::ostream& Constraint::dumpBody(std::ostream& os, DumpContext ctx) const {
    // The body's constant is not part of this text: a body without terms prints 0 whatever its
    // constant.
    if (body.terms.empty()) return os << "0";
    bool first = true;
    for (const auto& t : body.terms) {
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
        // For 1 and 1.0000001 the texts still agree at 7 digits and part at 8, giving "in [1,
        // 1.0000001]" instead of "== 1". Seventeen digits separate any two different doubles; the
        // cap also ends the loop for two NaN bounds.
        for (int digits = 7; digits <= 17 && lo == up; ++digits) {
            lo = boundText(*lower, true, ctx, digits);
            up = boundText(*upper, false, ctx, digits);
        }
    }
    dumpBody(os, ctx);
    if (lo.empty() && up.empty()) return os << " in [ -inf, inf ]";
    if (lo.empty()) return os << " <= " << up;
    if (up.empty()) return os << " >= " << lo;
    if (lo != up) return os << " in [" << lo << ", " << up << "]";
    return os << " == " << lo;
}

// ---- variables ------------------------------------------------------------------

void Constraint::collectVars(std::set<Var>& out) const {
    for (const auto& t : body.terms) out.insert(t.x);
}

std::vector<Memory> Constraint::varMemories() const {
    std::set<Var> vars;
    collectVars(vars);
    std::set<Memory> memories;
    // Several views of one Memory collapse into a single entry here.
    for (const auto& v : vars) memories.insert(v.memory());
    return {memories.begin(), memories.end()};
}

// ---- rewrites ---------------------------------------------------------------------

bool Constraint::tightenBounds(const VarBoundTable& table) {
    // Sums the smallest and largest value each term can take. For 2x - y <= 1 with x in [0, 2] and
    // y in [1, 3], lo is 0 - 3 = -3 and hi is 4 - 1 = 3, so the bounds become [-3, 1].
    if (rows() != 1 || cols() != 1 || !body.isScalarTermSum()) return true;
    double lo = 0, hi = 0;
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
            // A negative coefficient turns the interval round, so the variable's upper bound feeds
            // the lower sum. A NaN coefficient also lands here and is caught by the NaN test after
            // the loop.
            lo += a * u;
            hi += a * l;
        }
    }
    // NaN activity (NaN data, or inf - inf from bounds at the wrong infinity)
    // proves nothing.
    if (std::isnan(lo) || std::isnan(hi)) return true;
    const double clo = boundAt(*lower, 0, 0), cup = boundAt(*upper, 0, 0);
    if (lo > hi || clo > cup) return false;
    // Two closed intervals meet when the start of one lies in the other. Touching is enough:
    // activity [-3, 3] and bounds [3, 8] leave [3, 3].
    const bool meet = (clo <= lo && lo <= cup) || (lo <= clo && clo <= hi);
    if (!meet) return false;
    const double newLo = std::max(clo, lo), newUp = std::min(cup, hi);
    if (newLo > newUp) return false;
    // Nothing is assigned before this point, so each early return, true or false, leaves the
    // constraint as it was.
    lower = scalar(newLo);
    upper = scalar(newUp);
    return true;
}

int Constraint::fixedValueStatus(const FixedValueTable& table) const {
    // These two tests need no table, so they can settle the answer even when a Var has no fixed
    // value.
    if (isRedundant()) return 1;
    if (boundsCrossed()) return -1;
    double s = body.constant;
    for (const auto& t : body.terms) {
        const auto it = table.find(t.x);
        if (it == table.end()) return 0;
        s += t.constantValue() * it->second;
    }
    // No tolerance applies here: 0.1 + 0.2 against an upper bound of 0.3 gives -1 through
    // rounding. Only element (0, 0) is compared, so the result speaks for a scalar constraint.
    return boundAt(*lower, 0, 0) <= s && s <= boundAt(*upper, 0, 0) ? 1 : -1;
}

// True for an empty list.
bool termsAllHaveVar(const std::vector<LinTerm>& terms) {
    return std::all_of(terms.begin(), terms.end(), [](const LinTerm& t) { return t.hasVar(); });
}

}  // namespace zq
