// Indicator of row-wise slabs over several variables of n elements each: for
// every row i, lower_i <= sum_k a_k * x_k[i] <= upper_i (either side may be
// absent, at or beyond 1e30 in magnitude). Value 0 when every row holds (to
// 1e-8), +inf otherwise; the proximal operator projects each row onto its
// slab or hyperplane, whatever the step.
#pragma once

#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "linear/Linear.h"
#include "prox/PrecisionGetters.h"
#include "prox/ProximalFunction.h"

namespace zq {

class HyperPlaneIndicator : public PrecisionGetters<HyperPlaneIndicator>,
                            public ProximalFunctionHelperMixin<HyperPlaneIndicator> {
public:
    using Term = std::pair<double, Var>;

    std::vector<double> coefs;  // a_k, one per variable, in variable order
    ValuePtr lower;             // n x 1 (a 1 x 1 number given is widened)
    ValuePtr upper;
    int rows = 0;  // n

    // Both constructors normalise the terms in place first, and refuse
    // (DimConsistentException) a term list that normalises to nothing and an
    // indicator that fails isValid, so the operators never read outside the
    // argument or the bounds.
    // lower form <= sum a_k x_k <= upper form (constant forms).
    HyperPlaneIndicator(const Linear& lowerForm, std::vector<Term>& terms, const Linear& upperForm);
    // kind 0: sum == rhs; 1: sum <= rhs; any other: sum >= rhs.
    HyperPlaneIndicator(std::vector<Term>& terms, int kind, const Linear& rhs);
    HyperPlaneIndicator(const HyperPlaneIndicator&) = default;

    // At least one variable, one coefficient per variable, and every variable
    // of n elements in n rows with bounds of n rows.
    bool isValid() const;

    // Terms sorted by storage; terms over equal views are summed into the
    // first of them (different views of one storage stay apart); terms with
    // coefficient 0 are dropped.
    static void normalizeTerms(std::vector<Term>& terms);

    std::string name() const override { return "VecHyperPlaneIndicator"; }
    void collectParams(std::set<ValuePtr>& out) const override;
    // "I(x -y +2.5*z == 0)", " IN [ l, u]", " <= u" or " >= l".
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    ProxClass proxClass() const override { return ProxClass::HyperPlaneIndicator; }
    const HyperPlaneIndicator* asHyperPlaneIndicator() const final { return this; }
    // Each row's slab lo_i <= sum_k a_k x_k[i] <= hi_i.
    std::unique_ptr<BlockGeometry> geometry(int length) const override;
    ZQ_PRECISION_OPERATORS;

private:
    void finish(std::vector<Term>& terms);
};

bool isHyperPlaneIndicator(const std::shared_ptr<ProximalFunction>& f);

}  // namespace zq
