// Whole-constraint rewrites: normalisation, scaling, splitting, stacking,
// left-product form, families of structural constraints and fixed variables.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <set>
#include <string>

#include "linear/LinearDetail.h"
#include "matrix/Simplify.h"
#include "matrix/ValueAlgebra.h"
#include "expr/ValueInspect.h"
#include "matrix/DenseMat.h"
#include "matrix/Matrix.h"
#include "matrix/MatrixFunctions.h"
#include "util/MyException.h"
#include "vars/AbsentBound.h"
#include "linear/Constraint.h"

namespace zq {

namespace {

constexpr const char* kConstraintTransformSource = "ConstraintTransform.cpp";
using linear_detail::kInf;
// Bounds at or beyond this magnitude count as infinite when normalising.
constexpr double kHuge = kAbsentBound;

using linear_detail::scalar;

bool isFinite(double x) { return std::isfinite(x); }

// Every element of the bound (over its own shape) satisfies f.
template <class F>
bool allElements(const Value& b, F&& f) {
    for (int j = 0; j < b.cols; ++j)
        for (int i = 0; i < b.rows; ++i)
            if (!f(b.get(i, j))) return false;
    return true;
}

// A number at or beyond the threshold as the infinity it stands for.
double asBound(double v) { return v <= -kHuge ? -kInf : v >= kHuge ? kInf : v; }

// Step 5 of normalisation: a uniform matrix bound becomes its number.
// Parametric bounds keep their expression.
void uniformToScalar(ValuePtr& b) {
    // Both bounds pass through this before the free-constraint test in normalize(), which looks
    // only at 1 x 1 bounds. A 3 x 1 bound of 2, 2, 2 becomes the number 2. A bound that is already
    // 1 x 1 is left as the object it is.
    if ((b->rows != 1 || b->cols != 1) && !b->containsParam() && isUniform(b)) b = scalar(b->get(0, 0));
}

// Steps 8 and 9: uniform bounds as numbers (at or beyond 1e30 as infinities),
// bounds infinite everywhere as one infinity.
void finishBound(ValuePtr& b, bool isLower) {
    // Parametric and non-numeric bounds have no fixed elements to judge, so they pass through
    // unchanged.
    if (b->containsParam() || !b->numeric) return;
    if (isUniform(b)) {
        b = scalar(asBound(b->get(0, 0)));
        return;
    }
    // Reached by bounds whose elements differ. They can still be infinite throughout: a lower
    // bound holding -1e31 and minus infinity is not uniform, yet both elements pass the threshold
    // and it collapses to one minus infinity. If just some elements are that large, the matrix
    // stays as it is. A NaN fails the comparison, so it also keeps the matrix.
    if (isLower ? allElements(*b, [](double v) { return v <= -kHuge; })
                : allElements(*b, [](double v) { return v >= kHuge; }))
        b = scalar(isLower ? -kInf : kInf);
}

// Both bounds rewritten by f; one shared object stays one object.
template <class F>
void rewriteBounds(Constraint& c, F&& f) {
    // Sharing is judged by pointer, not by value. An equality made by the sense constructor holds
    // one object on both sides. Running f once, with isLower true, and copying the pointer keeps
    // it that way, so f must give a result that also fits the upper side.
    if (c.lower.get() == c.upper.get()) {
        f(c.lower, true);
        c.upper = c.lower;
        return;
    }
    f(c.lower, true);
    f(c.upper, false);
}

Linear formOfTerms(std::vector<LinTerm>&& terms) {
    Linear f;
    f.terms = std::move(terms);
    return f;
}

}  // namespace

// ---- normalisation ------------------------------------------------------------------

void Constraint::normalize() {
    // The order of the steps matters. Terms are first brought to a common product form and full
    // shape, then the bounds are collapsed, then the constant part moves to the bounds, and only
    // after that are the bounds finished, because subtracting the constant can change their values
    // and form.
    body.simplify();
    if (body.termKind() > 1 &&
        std::any_of(body.terms.begin(), body.terms.end(), [](const LinTerm& t) { return !t.isColumnUnlessElementwise(); }))
        vectorize();
    // The kind is asked again because vectorize() replaces the body.
    if (body.termKind() > 1)
        for (auto& t : body.terms) t.toMatrixProduct();
    body.broadcastToFullShape();
    rewriteBounds(*this, [](ValuePtr& b, bool) { uniformToScalar(b); });

    // Uniform matrix bounds were reduced to numbers just above, so a 3 x 1 bound of infinities
    // takes part in this test too.
    const bool scalarBounds = lower->rows == 1 && lower->cols == 1 && upper->rows == 1 && upper->cols == 1;
    if (scalarBounds && lower->get(0, 0) <= -kHuge && upper->get(0, 0) >= kHuge) {
        body.terms.clear();  // free: no variable is constrained
    } else {
        body.simplify();
        if (!body.allTermsHaveVar()) {
            // The constant is read and subtracted from the bounds before it is removed from the
            // body: 1 <= x + 3 <= 5 becomes -2 <= x <= 2. Removing it first would lose the value.
            const ValuePtr c = Linear::constantValue(body);
            rewriteBounds(*this, [&](ValuePtr& b, bool) { b = minus(b, c); });
            body.removeConstantPart();
        }
    }
    rewriteBounds(*this, [](ValuePtr& b, bool) { b = zq::simplify(b); });
    // Runs after simplify, so it sees the bounds as they are once the subtraction has been worked
    // out.
    rewriteBounds(*this, [](ValuePtr& b, bool isLower) { finishBound(b, isLower); });
}

void Constraint::vectorize() {
    // Read before the body is replaced at the end, when the form becomes a single column of m * n
    // rows and the old shape is gone.
    const int m = rows(), n = cols();
    auto toColumn = [&](ValuePtr& b, bool) {
        // A number bounds each element whatever the shape, so it needs no stacking.
        if (b->rows == 1 && b->cols == 1) return;
        if (b->containsParam()) {
            // Keep the expression: broadcast, then stack the columns.
            if (b->rows != m || b->cols != n) b = tile(m, n, b);
            b = vec(b);
            return;
        }
        // Column-major copy in the order of vec: here i is the column and j the row. With m = 2,
        // element (1, 2) goes to position 2 * 2 + 1 = 5. boundAt is given the row first, hence the
        // swapped j, i.
        std::vector<double> data(static_cast<std::size_t>(m) * static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < m; ++j) data[static_cast<std::size_t>(i) * m + j] = boundAt(*b, j, i);
        b = brask::makeDenseMat(m * n, 1, data);
    };
    rewriteBounds(*this, toColumn);
    body = Linear::vec(body);
}

// Delegating to the default constructor first gives both sides a value, so a one-sided sense
// leaves the other side at its default. An equality puts the same object on both sides, which
// rewriteBounds relies on to keep them one. Any sense other than equal or less fills the lower
// side.
Constraint::Constraint(std::vector<LinTerm> terms, int sense, double rhs) : Constraint() {
    body = formOfTerms(std::move(terms));
    ValuePtr v = scalar(rhs);
    if (sense == kSenseEqual) {
        upper = v;
        lower = std::move(v);
    } else if (sense == kSenseLess) {
        upper = std::move(v);
    } else {
        lower = std::move(v);
    }
    normalize();
}

Constraint::Constraint(std::vector<LinTerm> terms, double lo, double up) : Constraint() {
    body = formOfTerms(std::move(terms));
    lower = scalar(lo);
    upper = scalar(up);
    normalize();
}

// A null pointer leaves that side at the value set by the default constructor.
Constraint::Constraint(std::shared_ptr<Value> lo, std::vector<LinTerm> terms, std::shared_ptr<Value> up)
    : Constraint() {
    body = formOfTerms(std::move(terms));
    if (lo) lower = std::move(lo);
    if (up) upper = std::move(up);
    normalize();
}

// ---- scaling ---------------------------------------------------------------------------

void Constraint::scale(double x) {
    if (x == 0.0 || !isFinite(x))
        throw OpMisMatchException(
            kConstraintTransformSource, __LINE__,
            "Constraint::scale: factor " + std::to_string(x) + " would not keep the constraint");
    // The sign is dealt with by negate(), so the multiplication below is by a positive number and
    // each bound stays on its own side. A factor of -2 is a negation followed by scaling by 2, and
    // a factor of -1 ends after the negation.
    if (x < 0) {
        negate();
        x = -x;
    }
    if (x == 1.0) return;
    // Normalising first turns a uniform bound past the threshold into an infinity. Otherwise 1e30
    // times 0.001 would give 1e27 and afterwards count as a finite bound.
    normalize();
    rewriteBounds(*this, [&](ValuePtr& b, bool) { b = constantTimes(b, x); });
    body *= x;
}

void Constraint::normalizeScale() {
    // Brings the largest absolute coefficient to 1: with a maximum of 4 the body and both bounds
    // are multiplied by 0.25. A body with no nonzero coefficient has nothing to scale by and is
    // left alone.
    const double f = body.maxAbsCoefficient();
    if (f == 0.0 || !isFinite(f)) return;
    scale(1.0 / f);
}

void Constraint::scaleRows(const double* d, std::size_t n) {
    const int m = rows(), c = cols();
    if (!d || n < static_cast<std::size_t>(m))
        throw DimConsistentException(kConstraintTransformSource, __LINE__,
                                     "Constraint::scaleRows: fewer factors than rows");
    bool negative = false;
    // The factors are checked in full before the body is touched, so a zero, infinite or NaN
    // factor throws with the constraint unchanged. Entries of d beyond the first m are not checked
    // here.
    for (int i = 0; i < m; ++i) {
        if (d[i] == 0.0 || !isFinite(d[i]))
            throw OpMisMatchException(kConstraintTransformSource, __LINE__,
                                      "Constraint::scaleRows: factor " + std::to_string(d[i]) +
                                          " would not keep row " + std::to_string(i));
        negative = negative || d[i] < 0;
    }
    body.scaleRows(d, n);
    if (negative) {
        // A negative factor turns its row round: the scaled upper bound
        // becomes the lower one.
        std::vector<double> lo(static_cast<std::size_t>(m) * c), up(lo.size());
        for (int j = 0; j < c; ++j)
            for (int i = 0; i < m; ++i) {
                // With bounds 1 and 3 and a factor of -2, a is -2 and b is -6, so the row gets
                // lower -6 and upper -2. An upper bound of infinity turns into a lower bound of
                // minus infinity the same way. Rows with a positive factor keep their sides.
                const double a = d[i] * boundAt(*lower, i, j), b = d[i] * boundAt(*upper, i, j);
                lo[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * m] = d[i] < 0 ? b : a;
                up[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * m] = d[i] < 0 ? a : b;
            }
        // Both bounds are now full m x c matrices and separate objects, even if they were shared
        // before.
        lower = brask::makeDenseMat(m, c, lo);
        upper = brask::makeDenseMat(m, c, up);
        return;
    }
    auto scaleBound = [&](ValuePtr& b, bool) {
        // One number can no longer serve rows with different factors, so it becomes a column: 6
        // with factors 1 and 2 gives 6 and 12.
        if (b->rows == 1 && b->cols == 1) {
            std::vector<double> f(d, d + m);
            const double v = b->get(0, 0);
            for (double& e : f) e *= v;
            b = brask::makeDenseMat(m, 1, f);
            return;
        }
        // A bound with a single row is repeated first, so that each row has its own copy to scale.
        if (b->rows != m) b = tile(m, b->cols, b);
        // A new matrix: the bound object may be shared with other constraints.
        b = brask::rowScaled(d, *asMatrix(b), 1.0);
    };
    rewriteBounds(*this, scaleBound);
}

// ---- splitting, stacking, left products ---------------------------------------------------

std::vector<Constraint> Constraint::splitElements() const {
    const int m = rows(), n = cols();
    if (m == 1 && n == 1 && body.isScalarTermSum()) return {*this};
    // The forms are read in column-major order, i + j * m, and the result keeps that order: with
    // two rows, element (0, 1) is the third constraint. The size check below keeps that index
    // inside the list.
    const std::vector<Linear> forms = body.toElementForms(true);
    if (forms.size() != static_cast<std::size_t>(m) * static_cast<std::size_t>(n))
        throw DimConsistentException(
            kConstraintTransformSource, __LINE__,
            "Constraint::splitElements: the body does not fill the constraint");
    std::vector<Constraint> out;
    out.reserve(forms.size());
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i)
            out.emplace_back(Linear(forms[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * m]),
                             boundAt(*lower, i, j), boundAt(*upper, i, j));
    return out;
}

Constraint Constraint::stack(const std::vector<Constraint>& list, const StackPlacement* placement) {
    if (list.empty()) return Constraint();
    std::vector<Linear> bodies;
    std::vector<ValuePtr> lowers, uppers;
    bodies.reserve(list.size());
    for (const auto& c : list) {
        bodies.push_back(c.body);
        // Bounds are spread to the full shape of their constraint before being stacked, because a
        // number would take up a single row. A 3 x 1 constraint with bound 0 above a 2 x 1 one
        // with bound 1 gives a bound of five rows: 0, 0, 0, 1, 1.
        lowers.push_back(tile(c.rows(), c.cols(), c.lower));
        uppers.push_back(tile(c.rows(), c.cols(), c.upper));
    }
    // The placement is handed to the bodies alone; the bounds are stacked in list order.
    Constraint out(colBlock(lowers), Linear::fromBlocks(bodies, placement), colBlock(uppers));
    out.normalize();
    return out;
}

std::vector<Constraint> Constraint::toMatrixProductForm() const {
    // Works on a copy, so this constraint keeps its form.
    Constraint c = *this;
    if (c.body.termKind() > 1)
        for (auto& t : c.body.terms) t.toMatrixProduct();
    const int k = c.body.termKind();
    if (k <= 1) return {std::move(c)};
    // The transposed constraint is equivalent, but its rows and columns are exchanged, so element
    // (i, j) of this one is element (j, i) of the result.
    if (k == 2) return {c.transposed()};
    throw OpMisMatchException(
        kConstraintTransformSource, __LINE__,
        "Constraint::toMatrixProductForm: terms of the form L op x op R or of mixed forms "
        "have no left-product form");
}

Constraint Constraint::transposed() const {
    // Body and bounds are transposed together, so each element keeps its own limits, and the
    // result is normalised again.
    std::vector<LinTerm> terms = body.terms;
    for (auto& t : terms) t.transpose();
    Linear f;
    f.terms = std::move(terms);
    f.constant = body.constant;
    Constraint out(zq::transpose(lower), std::move(f), zq::transpose(upper));
    out.normalize();
    return out;
}

// ---- families of structural constraints ------------------------------------------------

std::vector<Constraint> symmetryConstraints(const Var& X) {
    std::vector<Constraint> out;
    if (!X.view) return out;
    // Walks the strict lower triangle, which meets each pair of mirrored elements once: n = 3
    // gives the pairs (1,0), (2,0) and (2,1), with X(i,j) - X(j,i) == 0 for each. Only the row
    // count is read, so X is expected to be square.
    const int n = X.rows();
    for (int i = 1; i < n; ++i)
        for (int j = 0; j < i; ++j) {
            LinTerm b(X.getAt(j, i));
            b.scale(-1.0);
            out.push_back(LinTerm(X.getAt(i, j)) + b == 0.0);
        }
    return out;
}

std::vector<Constraint> symmetryConstraints(const Linear& L) {
    std::vector<Constraint> out;
    const int n = L.rows();
    for (int i = 1; i < n; ++i)
        for (int j = 0; j < i; ++j) {
            // The same pairs as for a variable, but each side is an element of the form, and the
            // difference is built by adding the mirrored element with factor -1.
            Linear d = Linear::elementAt(L, i, j);
            d.addScaled(Linear::elementAt(L, j, i), -1.0);
            out.push_back(d == 0.0);
        }
    return out;
}

std::vector<Constraint> diagonalConstraints(const Var& X) {
    std::vector<Constraint> out;
    if (!X.view) return out;
    // The matrix need not be square: a 2 x 3 variable has six elements, two of them on the
    // diagonal, and gets four constraints.
    for (int i = 0; i < X.rows(); ++i)
        for (int j = 0; j < X.cols(); ++j)
            if (i != j) out.push_back(Linear(X.getAt(i, j)) == 0.0);
    return out;
}

// ---- variables and fixed values ---------------------------------------------------------

bool hasDistinctVars(const Linear& form) {
    // Stops at the first variable met a second time; a form without terms counts as distinct.
    std::set<Var> seen;
    for (const auto& t : form.terms)
        if (!seen.insert(t.x).second) return false;
    return true;
}

bool Constraint::eliminateFixedVars(const FixedValueTable& table) {
    // Normalising first moves any constant of the body into the bounds, so the terms left to look
    // at all belong to variables.
    normalize();
    // Only scalar constraints are reduced. Others come back normalised but otherwise unchanged,
    // and report true.
    if (body.rows() != 1 || body.cols() != 1) return true;
    double s = 0.0;
    std::vector<LinTerm> kept;
    for (auto& t : body.terms) {
        const auto it = table.find(t.x);
        if (it == table.end()) {
            kept.push_back(std::move(t));
            continue;
        }
        // The fixed terms add up to one number that leaves the body: for 2x + 3y <= 10 with x
        // fixed at 4, s is 8, the body keeps 3y and the upper bound becomes 2.
        s += t.constantValue() * it->second;
    }
    body.terms = std::move(kept);
    if (s != 0.0) {
        const double lo = boundAt(*lower, 0, 0), up = boundAt(*upper, 0, 0);
        // A lower bound of minus infinity is not shifted. An infinite upper bound needs no such
        // test, since subtracting a finite s leaves it infinite.
        if (lo >= -DBL_MAX) lower = scalar(lo - s);
        upper = scalar(up - s);
    }
    return !boundsCrossed();
}

}  // namespace zq
