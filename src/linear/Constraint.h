// Linear constraints: elementwise lower <= body <= upper, the body a linear
// form over variable views, each bound a shared expression value. Bound
// values are never changed in place: every rewrite installs a new value, so
// constraints may share them freely (an equality holds one object as both).
#pragma once

#include <cstdint>
#include <cstddef>
#include <iosfwd>
#include <map>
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

struct SparseConstraint;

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
    // Set by the raw model's index-map synchronisation: 1 when every Var of
    // the body meets the objective's elements, 2 when one does not.
    int objectiveCoverage = 0;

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
    // lo <= body <= up, the body simplified and its constant moved into the
    // bounds.
    Constraint(Linear&& body, double lo, double up);
    // body sense rhs (see ConstraintSense), the constant moved to the right;
    // an equality holds one bound object as both bounds.
    Constraint(Linear&& body, int sense, double rhs);
    Constraint(Linear&& body, int sense, std::shared_ptr<Value> rhs);
    // x - y == 0 (terms 1*x and -1*y, not simplified).
    Constraint(const Var& x, const Var& y);
    // lo <= x <= up.
    Constraint(const Var& x, double lo, double up);
    // Normalised constraints from terms (the body's constant 0): by sense and
    // right-hand side, between two numbers, or between two shared values.
    Constraint(std::vector<LinTerm> terms, int sense, double rhs);
    Constraint(std::vector<LinTerm> terms, double lo, double up);
    Constraint(std::shared_ptr<Value> lower, std::vector<LinTerm> terms, std::shared_ptr<Value> upper);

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
    // Bounds crossed by no more than rounding explains (1e-9 of the largest
    // of 1, the bounds and, without terms, the body's constant) are made to
    // meet: fixed values moved into a row's bounds one by one leave an
    // equality that holds exactly off by a few ulps. Further crossings are
    // left for boundsCrossed.
    void absorbRounding();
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

    bool hasDistinctVarMemories() const;
    // Same shape, bounds equal element by element (exactly), equal bodies.
    bool equals(const Constraint& other) const;
    bool operator!=(const Constraint& other) const { return !equals(other); }
    // Term lists (LinTerm order), then the bound objects by address.
    bool operator<(const Constraint& other) const;
    bool operator>(const Constraint& other) const { return !equals(other) && !(*this < other); }
    // Distance of the body from the bounds at every element, column-major
    // (0 inside, NaN for a NaN body value).
    std::vector<double> violation(const ScalarValues& scalars, const VectorValues& vectors) const;
    // The largest violation as a share of its element's tolerance
    // absTol + relTol * |the bound it crosses| (0 when every element holds;
    // infinite for a NaN body value).
    double violationShare(const ScalarValues& scalars, const VectorValues& vectors, double absTol,
                          double relTol) const;

    // The body as a coefficient table and each bound as its stored elements.
    SparseConstraint toSparse() const;

    // ---- variables -------------------------------------------------------------
    void collectVars(std::set<Var>& out) const;
    // The Memories of the body's Vars in key order.
    std::vector<Memory> varMemories() const;

    // ---- rewrites ----------------------------------------------------------------
    // -upper <= -body <= -lower.
    void negate();
    // Fixed elements taken out of the body into the bounds of a 1 x 1
    // constraint; false when that makes it infeasible. A matrix constraint
    // whose fixed elements contribute throws DimConsistentException.
    bool substituteFixedValues(const FixedValueMap& fixed);
    // One column: the body's terms vectorised, every bound other than a 1 x 1
    // number broadcast to the constraint's shape and vectorised.
    void vectorizeShape();
    void scaleVarColumns(const std::map<Memory, std::vector<double>>& weights);
    // Copies of `source` (bounds shared) with the body rewritten.
    static Constraint substituteView(const Constraint& source, const MemRanges& oldView, const MemRanges& newView);
    static Constraint replaceMemoryByVar(const Constraint& source, const Memory& m, const Var& v);

    // ---- transformations -----------------------------------------------------------
    // Simplified body in left-product form and full shape, its constant moved
    // into the bounds, uniform bounds as scalars, bounds at or beyond 1e30 in
    // magnitude as infinities, and a free constraint without terms.
    void normalize();
    // The body and every non-scalar bound as one column.
    void vectorize();
    // x * constraint; a negative x turns it round. Factors 0, infinite or NaN
    // are refused (OpMisMatchException): they would lose the constraint.
    void scale(double x);
    // Scaled to unit largest coefficient; unchanged when that is 0 or not
    // finite.
    void normalizeScale();
    // One 1 x 1 constraint per element, column-major.
    std::vector<Constraint> splitElements() const;
    // The constraints one below the other, normalised; the coefficient of the
    // placement's variable written where it says when it is dense.
    static Constraint stack(const std::vector<Constraint>& list, const StackPlacement* placement = nullptr);
    // The constraint with every term a left product x or L * x: itself, or
    // transposed when its terms are x * R. Other structures throw
    // OpMisMatchException rather than losing the constraint.
    std::vector<Constraint> toMatrixProductForm() const;
    // Terms and bounds transposed, normalised.
    Constraint transposed() const;
    // Terms with a fixed Var removed into the bounds (after normalize); false
    // when the constraint then cannot hold.
    bool eliminateFixedVars(const FixedValueTable& table);
    // diag(d) * constraint for d of n >= rows entries; a negative factor turns
    // its row round. Factors 0, infinite or NaN are refused.
    void scaleRows(const double* d, std::size_t n);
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
// No two terms over equivalent Vars (a form without terms has distinct Vars).
bool hasDistinctVars(const Linear& form);

// X(i, j) - X(j, i) == 0 for i > j (rows of X, then j < i); none without a view.
std::vector<Constraint> symmetryConstraints(const Var& X);
std::vector<Constraint> symmetryConstraints(const Linear& L);
// X(i, j) == 0 for every i != j, row by row.
std::vector<Constraint> diagonalConstraints(const Var& X);

// Comparisons of forms build constraints (the constant moved to the right).
Constraint operator==(const Linear& form, double rhs);
Constraint operator<=(const Linear& form, double rhs);
Constraint operator>=(const Linear& form, double rhs);
Constraint operator==(const Linear& form, std::shared_ptr<Value> rhs);
Constraint operator>=(const Linear& form, std::shared_ptr<Value> rhs);
// rhs >= form, i.e. form <= rhs.
Constraint operator>=(std::shared_ptr<Value> rhs, const Linear& form);
// a - b >= 0.
Constraint operator>=(const Linear& a, const Linear& b);
Constraint operator==(const Linear& form, const LinTerm& t);
Constraint operator>=(const Linear& form, const LinTerm& t);
// form - t <= 0.
Constraint operator>=(const LinTerm& t, const Linear& form);

}  // namespace zq
