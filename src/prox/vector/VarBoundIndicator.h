// Indicator of elementwise bounds on one variable x: 0 when every bounded
// element x_p satisfies lower_p <= x_p <= upper_p (either side optional),
// +inf otherwise. Its proximal operator clips, whatever the step.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "prox/PrecisionGetters.h"
#include "prox/ProximalFunction.h"

namespace zq {

class LinTerm;

// Input record: position, lower, upper (absent sides at or beyond +-1e30).
struct IndexedBound {
    std::int32_t index = 0;
    double lower = 0.0;
    double upper = 0.0;
};

class VarBoundIndicator : public BatchPrecisionGetters<VarBoundIndicator>,
                          public ProximalFunctionHelperMixin<VarBoundIndicator> {
public:
    // One bounded element. The value of an absent side is kept at the
    // infinity it stands for, so the operators need no branch on the flags.
    // The two flags sit together: an entry takes 24 bytes.
    struct BoundEntry {
        std::int32_t index = 0;  // position in x's element sequence
        bool hasLower = true;
        bool hasUpper = true;
        double lower = 0.0;
        double upper = 0.0;
    };

    // Sorted by index, one entry per index, none without a bound. Code that
    // changes entries directly calls normalize() afterwards, which the
    // operators then follow.
    std::vector<BoundEntry> entries;

    // Every constructor refuses (DimConsistentException) a position outside
    // x and a value list whose length is not x's element count, so no
    // operator can write outside the function's elements. A matrix-shaped x
    // becomes its column view.
    VarBoundIndicator(const Var& x, const std::vector<IndexedBound>& bounds);
    // Kind 0 lower = upper = values[i], 1 upper only, 2 lower only; another
    // kind is refused (OpMisMatchException).
    VarBoundIndicator(const Var& x, int kind, const std::vector<double>& values);
    VarBoundIndicator(const Var& x, const std::vector<double>& lowers, const std::vector<double>& uppers);
    VarBoundIndicator(const VarBoundIndicator&) = default;

    // Bounds l <= a * x <= u element by element, a a number or a matrix
    // (each stored entry a_qk bounding element (k, j) of x by row q of the
    // bounds): each bound divided by the scale, the sides swapped where it is
    // negative. Crossed bounds give entries that no point satisfies; a zero
    // scale is the test 0 in [l, u] (nothing when it holds, an unsatisfiable
    // entry when not). A scale with more columns than x has rows, or bounds
    // that cannot be read at the rows the scale asks for, are refused
    // (DimConsistentException).
    static std::shared_ptr<VarBoundIndicator> fromScaledBounds(const ValuePtr& a, const Var& x, const ValuePtr& l,
                                                               const ValuePtr& u);

    std::string name() const override { return "VarBoundIndicator"; }
    void collectParams(std::set<ValuePtr>&) const override {}
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    void scaleCoef(const ValuePtr&) override {}
    ProxClass proxClass() const override { return ProxClass::VarBoundIndicator; }
    const VarBoundIndicator* asVarBoundIndicator() const final { return this; }
    bool hasFiniteBound() const override { return hasAnyBound(); }

    // The operators read the indicator's bounds at each call (the form
    // normalize() last laid out), so they follow its later changes.
    // Tolerance 1e-10; none in float.
    ZQ_BATCH_PRECISION_OPERATORS;

    // Entries without a bound removed, sorted, same positions intersected.
    void normalize();
    void normalizeAndVectorize();
    // Intersection with an indicator on the same storage; this one then
    // covers the union of both variables' elements.
    void merge(const VarBoundIndicator& other);
    // Removes the elements the bounds fix (bounds within 1e-8); true when no
    // entry is left (x is then unchanged).
    bool dropFixedElements();
    std::vector<std::pair<Var, double>> fixedElementVars() const;
    // No entry has upper below lower (NaN bounds are inconsistent).
    bool isConsistent() const;
    bool isValid() const;
    bool hasAnyBound() const;
    // Midpoints, or the one bound, of the bounded elements.
    void initialPoint(double* out) const;
    void initialPoint(float* out) const;
    // Each bounded element's interval, an infinite rate past each bound.
    std::unique_ptr<BlockGeometry> geometry(int length) const override;

private:
    void check() const;
    // The entries laid out as the operators stream them: positions (left
    // empty when they are exactly 0 .. n-1) and both bounds, the absent ones
    // as infinities.
    void layOut();
    std::vector<std::int32_t> at_;
    std::vector<double> lo_, hi_;
};

// The indicator of l <= term <= u: a separable indicator on the term's
// variable when its constant part is a single row and the bounds allow it,
// else a bound indicator from the scaled bounds.
std::shared_ptr<ProximalFunction> boundedTermToProxFun(const LinTerm& term, const ValuePtr& l, const ValuePtr& u);

}  // namespace zq
