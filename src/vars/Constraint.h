// Linear constraints: elementwise lower <= body <= upper, the body a linear
// form over variable views, each bound a shared expression value. Bound
// values are never changed in place: every rewrite installs a new value, so
// constraints may share them freely (an equality holds one object as both).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "expr/DumpAble.h"
#include "expr/Value.h"
#include "expr/ValueInspect.h"
#include "linear/Linear.h"
#include "vars/Memory.h"
#include "vars/Var.h"

namespace zq {

// Bounds {lower, upper} of variables, for bound propagation.
using VarBoundTable = std::unordered_map<Var, std::pair<double, double>>;
// The value a scalar variable is fixed to.
using FixedValueTable = std::unordered_map<Var, double>;

// Senses wherever one is passed as an int: 0 "==", 1 "<=", any other ">=".
enum ConstraintSense : int { kSenseEqual = 0, kSenseLess = 1, kSenseGreater = 2 };

class Constraint : public DumpAble {
public:
    Linear body;
    ValuePtr lower;  // never null
    ValuePtr upper;  // never null

    // Kinds answered by kind().
    static constexpr int kEquality = 0;
    static constexpr int kUpperOnly = 1;  // body <= upper
    static constexpr int kLowerOnly = 2;  // body >= lower
    static constexpr int kTwoSided = 3;

    // The free constraint -inf <= 0 <= inf.
    Constraint();
    // The three as given; the body is not simplified and keeps its constant.
    // A null bound stays infinite.
    Constraint(std::shared_ptr<Value>&& lower, Linear&& body, std::shared_ptr<Value>&& upper);
    // x - y == 0 (terms 1*x and -1*y, not simplified).
    Constraint(const Var& x, const Var& y);
    // lo <= x <= up.
    Constraint(const Var& x, double lo, double up);

    Constraint(const Constraint&) = default;
    Constraint& operator=(const Constraint&) = default;
    Constraint(Constraint&&) noexcept = default;
    Constraint& operator=(Constraint&&) noexcept = default;
    ~Constraint() override = default;

    // Bounds, then the body ("0" without terms), then " <= u", " >= l",
    // " in [l, u]", " == b" or " in [ -inf, inf ]".
    std::ostream& dump(std::ostream& os, DumpContext ctx = 0) const override;
    std::ostream& dumpBody(std::ostream& os, DumpContext ctx = 0) const;

    // ---- shape and classification -------------------------------------------
    // The largest of the bounds' and the body's counts.
    int rows() const;
    int cols() const;
    // Element (i, j) of a bound, a 1-row or 1-column bound read along the
    // other axis; a bound that does not broadcast to the constraint's shape
    // throws DimConsistentException rather than being read outside.
    static double boundAt(const Value& bound, int i, int j);

    // Bounds equal within 1e-30 at every element (NaN is not).
    bool isEquality() const;
    // Every element of the bound (over its own shape) is infinite.
    bool lowerUnbounded() const;
    bool upperUnbounded() const;
    int kind() const;
    bool boundsFinite() const;
    bool hasUniformBounds() const;
    // Holds whatever the variables: with terms, both bounds infinite
    // everywhere; without terms, the body's constant lies within the bounds
    // (to 1e-30) at every element.
    bool isRedundant() const;
    // Cannot hold because of its bounds alone: at some element lower > upper
    // (beyond 1e-30), or, without terms, the body's constant lies outside the
    // bounds. One crossed element is enough.
    bool boundsCrossed() const;
    // 1 x 1 scalar sum of at most two 1 x 1 variable terms == 0.
    bool isVarEquality() const;
    bool isValid() const;
    bool hasParam() const;
    bool hasNoTerms() const { return body.terms.empty(); }
    void collectParams(ParamSet& out) const;

    // Constant part of the first term over the Var; scalar 0 when none.
    ValuePtr coefficientOf(const Var& x) const;
    // The same for the whole Memory (as its whole view, else as the column
    // over [0, size)).
    ValuePtr coefficientOfMemory(const Memory& m) const;

    // ---- variables -------------------------------------------------------------
    void collectVars(std::set<Var>& out) const;
    // The Memories of the body's Vars in key order.
    std::vector<Memory> varMemories() const;

    // ---- rewrites ----------------------------------------------------------------
    // For a 1 x 1 scalar sum: intersects the bounds with the activity range
    // of the body over the table's variable bounds. False when they cannot
    // meet (infeasible). Other constraints, and ones with a Var the table does
    // not hold, are left alone (true).
    bool tightenBounds(const VarBoundTable& table);
    // 1 when redundant, -1 when crossed; 0 when a term's Var is not fixed;
    // otherwise whether the fixed values satisfy the bounds (1) or not (-1).
    int fixedValueStatus(const FixedValueTable& table) const;
};

// Every term has a variable.
bool termsAllHaveVar(const std::vector<LinTerm>& terms);

}  // namespace zq
