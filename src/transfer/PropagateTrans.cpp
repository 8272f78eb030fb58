// Bound propagation driven by a worklist: a fixed element is substituted only
// into the constraints that use it (found through an element-to-constraint
// index), and only those are looked at again, so a chain of n fixings costs
// O(n) rather than one model sweep per fixing.
#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <memory>

#include "rawmodel/ZQSolution.h"
#include "expr/Value.h"
#include "prox/BasicPFun.h"
#include "prox/vector/VarBoundIndicator.h"
#include "rawmodel/RawModel.h"
#include "transfer/PresolvePasses.h"
#include "util/SolveStatus.h"
#include "vars/AbsentBound.h"

namespace zq {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Absolute and far below rounding error at ordinary magnitudes, so in effect values must be equal:
// 1.0 and the next larger double already count as different.
constexpr double kFixTol = 1e-30;

// Tests the size of the storage, not of the view: a view of one element of a longer variable does
// not pass.
bool oneElementVar(const Var& v) { return v.hasView() && v.memory().size == 1; }

// Several terms may pass as long as they yield a single view; takeScalarVarConstraint adds up
// their coefficients.
bool isScalarVarConstraint(const Constraint& c) {
    if (!c.body.isScalarTermSum()) return false;
    const std::vector<Var> views = c.body.vars();
    return views.size() == 1 && oneElementVar(views.front());
}

bool isSingleTermEquality(const Constraint& c) {
    return c.body.isScalarTermSum() && c.body.terms.size() == 1 && c.isEquality();
}

bool isBoundingTerm(const ProximalFunction& f) {
    if (const auto* b = f.asBasicPFun()) {
        if (b->size() != 1 || b->vars.empty() || !oneElementVar(b->vars.front())) return false;
        const auto [lo, hi] = b->impliedBounds();
        // Bounds that are absent on both sides say nothing; one present side is enough.
        return !(lo <= -kAbsentBound && hi >= kAbsentBound);
    }
    if (const auto* v = f.asVarBoundIndicator()) return !v->fixedElementVars().empty();
    return false;
}

// The nonzero test on a guards the division b / a in scanObjective.
bool isEqualityIndicatorTerm(const ProximalFunction& f) {
    const auto* b = f.asBasicPFun();
    return b && b->kind == PFUN_IND_EQ0 && b->size() == 1 && b->vars.size() == 1 && b->vars.front().isScalar() && b->a &&
           b->b && !b->a->isZero();
}

// Collects what is known about single variables in two stores: intervals_ for bounds and fixed_
// for values. An interval that shrinks to a point becomes a fixing, a fixing goes through queue_
// into the constraints that use the element, and a constraint reduced to one variable feeds the
// stores again. The stores last over all rounds, while dead_ and users_ describe the constraint
// list of the current round.
class Propagation {
public:
    Propagation(RawModel& raw, std::unordered_map<Var, double>& fixed) : raw_(raw), fixed_(fixed) {}

    // Returns 0 or the status that ends the presolve. Objective terms are read once; the
    // constraints are read again in each round, until no matrix constraint has met a newly fixed
    // element.
    int run() {
        if (const int s = scanObjective(); s != 0) return s;
        for (;;) {
            dead_.assign(raw_.constraints.size(), false);
            // The index must exist before drain looks up users, and it holds positions in
            // raw_.constraints, so nothing may be removed from that list until compact.
            buildIndex();
            for (std::size_t i = 0; i < raw_.constraints.size(); ++i)
                if (const int s = classify(i); s != 0) return s;
            if (const int s = drain(); s != 0) return s;
            compact();
            VarBoundTable open = openIntervals();
            if (!open.empty())
                if (const int s = raw_.checkConstraintsAgainst(open); s != 0) return s;
            if (!needFullSubstitution_) break;
            // Matrix constraints met a fixed element: the model's substitution
            // splits them into rows, which the next round looks at.
            needFullSubstitution_ = false;
            raw_.propagateBounds(fixed_);
        }
        // The constraints these intervals came from were marked dead, so one bound constraint per
        // variable puts them back. Waiting for the last round keeps them from being classified
        // again; pinned variables are left out because they live on as fixings.
        for (const auto& [view, range] : openIntervals())
            raw_.constraints.emplace_back(view, range.first, range.second);
        return 0;
    }

private:
    RawModel& raw_;
    std::unordered_map<Var, double>& fixed_;
    VarBoundTable intervals_;
    std::unordered_map<Var, bool> pinned_;  // interval entries that shrank to a point
    std::deque<std::pair<Var, double>> queue_;  // fixings not yet substituted, with their values
    // Parallel to raw_.constraints. Marking instead of erasing keeps the positions stored in
    // users_ valid.
    std::vector<bool> dead_;
    // (storage key, element, constraint) for every element a constraint
    // uses, sorted: one flat array instead of a table per element.
    struct Use {
        std::uint64_t key;
        long element;
        std::size_t constraint;
        bool operator<(const Use& o) const {
            if (key != o.key) return key < o.key;
            if (element != o.element) return element < o.element;
            return constraint < o.constraint;
        }
        bool operator==(const Use& o) const {
            return key == o.key && element == o.element && constraint == o.constraint;
        }
    };
    std::vector<Use> users_;
    // Set by drain when a fixed element occurs in a constraint it does not substitute into itself;
    // run then starts another round.
    bool needFullSubstitution_ = false;

    VarBoundTable openIntervals() const {
        VarBoundTable open;
        for (const auto& [view, range] : intervals_)
            if (!pinned_.count(view)) open.emplace(view, range);
        return open;
    }

    void buildIndex() {
        users_.clear();
        for (std::size_t i = 0; i < raw_.constraints.size(); ++i)
            for (const LinTerm& t : raw_.constraints[i].body.terms) {
                if (!t.x.hasView()) continue;
                const std::uint64_t key = t.x.memory().keyWord();
                for (long e : t.x.flatIndices()) users_.push_back(Use{key, e, i});
            }
        std::sort(users_.begin(), users_.end());
        // An element used by two terms of one constraint gives two equal entries; with one left,
        // drain visits the constraint once per fixing.
        users_.erase(std::unique(users_.begin(), users_.end()), users_.end());
    }

    // Positions shift here, which makes users_ stale; the next round rebuilds it before use.
    void compact() {
        std::vector<Constraint> kept;
        kept.reserve(raw_.constraints.size());
        for (std::size_t i = 0; i < raw_.constraints.size(); ++i)
            if (!dead_[i]) kept.push_back(std::move(raw_.constraints[i]));
        raw_.constraints = std::move(kept);
        dead_.assign(raw_.constraints.size(), false);
    }

    // A view is queued only when it is new, so repeated fixings cannot keep drain running. A
    // second value must agree with the first: 2 after 2 changes nothing, 3 after 2 is infeasible.
    int record(const Var& view, double value) {
        const auto [it, fresh] = fixed_.try_emplace(view, value);
        if (!fresh) return std::fabs(it->second - value) > kFixTol ? SOLVE_INFEASIBLE : 0;
        queue_.emplace_back(view, value);
        return 0;
    }

    // Narrows the stored interval of a view: [0, 5] met with [3, 8] becomes [3, 5]. A view seen
    // for the first time takes the given bounds as they are.
    int intersect(const Var& view, double l, double u) {
        auto it = intervals_.find(view);
        if (it == intervals_.end()) {
            it = intervals_.emplace(view, std::make_pair(l, u)).first;
        } else {
            auto& [lo, hi] = it->second;
            // The pair (1, 0) stands for the empty interval; the test lo > hi below turns it into
            // infeasibility.
            if (lo > hi || l > u)
                it->second = {1.0, 0.0};
            else if ((l <= lo && lo <= u) || (lo <= l && l <= hi))
                it->second = {std::max(l, lo), std::min(u, hi)};
            else
                it->second = {1.0, 0.0};
        }
        const auto [lo, hi] = it->second;
        if (lo > hi) return SOLVE_INFEASIBLE;
        // The pinned_ test makes the step from interval to fixing happen once per view.
        if (hi <= lo + kFixTol && !pinned_.count(view)) {
            pinned_.emplace(view, true);
            return record(view, lo);
        }
        return 0;
    }

    // Equality indicators leave the objective, as the recorded fixing replaces them. Other terms
    // stay, even when they supply bounds, because they may also carry cost.
    int scanObjective() {
        std::vector<std::shared_ptr<ProximalFunction>> kept;
        kept.reserve(raw_.objTerms.size());
        for (auto& f : raw_.objTerms) {
            if (f && isEqualityIndicatorTerm(*f)) {
                const auto& b = static_cast<const BasicPFun&>(*f);
                // With a = 2 and b = 6 the variable is fixed at 3.
                if (const int s = record(b.vars.front(), b.b->get(0, 0) / b.a->get(0, 0)); s != 0) return s;
                continue;
            }
            if (f) {
                if (const auto* b = f->asBasicPFun(); b && isBoundingTerm(*b)) {
                    const auto [lo, hi] = b->impliedBounds();
                    if (const int s = intersect(b->vars.front(), lo, hi); s != 0) return s;
                } else if (const auto* v = f->asVarBoundIndicator()) {
                    // An indicator here gives just its fixed elements; its open bounds remain in
                    // the term, which apply puts back without the fixed part.
                    for (const auto& [x, value] : v->fixedElementVars())
                        if (const int s = record(x, value); s != 0) return s;
                }
            }
            kept.push_back(std::move(f));
        }
        raw_.objTerms = std::move(kept);
        return 0;
    }

    // lower <= a x <= upper on a one-element x.
    int takeScalarVarConstraint(const Constraint& c) {
        const Var x = c.body.vars().front();
        double a = 0.0;
        for (const LinTerm& t : c.body.terms) a += t.constantValue();
        const double shift = c.body.constant;
        const bool noLower = c.lowerUnbounded();
        const bool noUpper = c.upperUnbounded();
        // The body is a x + shift, so the shift moves to the bounds. An absent side becomes a true
        // infinity rather than a large number with the shift subtracted.
        const double lower = noLower ? -kInf : Constraint::boundAt(*c.lower, 0, 0) - shift;
        const double upper = noUpper ? kInf : Constraint::boundAt(*c.upper, 0, 0) - shift;
        if (a == 0.0) {
            // 0 * x: a condition on the bounds alone; x stays free.
            return (lower <= kFixTol && upper >= -kFixTol) ? 0 : SOLVE_INFEASIBLE;
        }
        // A free constraint still gives an entry, so the variable is put back
        // with a (free) bound constraint and stays tied into the system.
        double l = -kInf, u = kInf;
        // Division by a negative a swaps the sides: 1 <= -2x + 3 <= 7 gives lower -2 and upper 4,
        // hence -2 <= x <= 1. The first branch is empty on purpose: both sides stay infinite.
        if (noLower && noUpper) {
        } else if (noLower)
            (a > 0 ? u : l) = upper / a;
        else if (noUpper)
            (a > 0 ? l : u) = lower / a;
        else if (a > 0)
            l = lower / a, u = upper / a;
        else
            l = upper / a, u = lower / a;
        return intersect(x, l, u);
    }

    // c * x = b with one term: every element of x gets its value; rows that
    // disagree about one element are infeasible.
    int takeSingleTermEquality(const Constraint& c, bool& taken) {
        // Tells the caller whether the constraint is fully expressed by fixings and may be
        // dropped; false leaves it in the model.
        taken = false;
        const LinTerm& t = c.body.terms.front();
        const ValuePtr coef = LinTerm::constantPart(t);
        const Var& x = t.x;
        const int rows = c.rows(), cols = c.cols();
        const bool oneElement = x.rows() * x.cols() == 1;
        // Two shapes are handled: a one-element x under a constraint of any shape, and a row x
        // under a one-row constraint with as many columns. Others are left alone.
        if (!oneElement && !(x.rows() == 1 && (rows == 1 || rows == x.rows()) && cols == x.cols())) return 0;
        taken = true;
        std::map<int, double> values;  // element column -> value
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j) {
                const double b = Constraint::boundAt(*c.upper, i, j) - c.body.constant;
                const double a = Constraint::boundAt(*coef, i, j);
                // A one-element x has all cells speak about the same element, so they share key 0.
                // Coefficients 2 and 4 with right sides 6 and 12 both give 3; right sides 6 and 8
                // give 3 and 2, which is infeasible.
                const int at = oneElement ? 0 : j;
                // The cell reads 0 = b: it is either a contradiction or says nothing, and it gives
                // the element no value.
                if (a == 0.0) {
                    if (std::fabs(b) > kFixTol) return SOLVE_INFEASIBLE;
                    continue;
                }
                const double v = b / a;
                const auto [it, fresh] = values.emplace(at, v);
                if (!fresh && std::fabs(it->second - v) > kFixTol) return SOLVE_INFEASIBLE;
            }
        // Recorded after all cells agreed, so a contradiction inside this constraint adds no
        // fixings.
        for (const auto& [j, v] : values)
            if (const int s = record(oneElement ? x : x.getAt(0, j), v); s != 0) return s;
        return 0;
    }

    // Looks at one constraint and moves what it says into the stores, if its form allows. Called
    // for each constraint at the start of a round and again by drain after a substitution, so it
    // must cope with constraints that have just lost their last term.
    int classify(std::size_t i) {
        if (dead_[i]) return 0;
        Constraint& c = raw_.constraints[i];
        if (c.hasNoTerms()) {
            // Rounding is absorbed before the comparison, so that a tiny residue left by
            // substitution is not taken for crossed bounds.
            c.absorbRounding();
            if (c.boundsCrossed()) return SOLVE_INFEASIBLE;
            if (c.isRedundant()) dead_[i] = true;
            return 0;
        }
        if (c.rows() == 1 && c.cols() == 1 && isScalarVarConstraint(c)) {
            // The interval store now carries the information; run writes it back as a bound
            // constraint unless the variable becomes fixed.
            dead_[i] = true;
            return takeScalarVarConstraint(c);
        }
        if (isSingleTermEquality(c)) {
            bool taken = false;
            if (const int s = takeSingleTermEquality(c, taken); s != 0) return s;
            if (taken) dead_[i] = true;
        }
        return 0;
    }

    // Works the queue off in order while classify may append to it. With x = 2 queued and x + y =
    // 5 over one-element variables, substitution leaves y = 3, which is queued in turn and reaches
    // the constraints that use y.
    int drain() {
        while (!queue_.empty()) {
            // Taken out of the queue before the loop, because classify can push new entries while
            // this one is still in use.
            const Var view = std::move(queue_.front().first);
            const double value = queue_.front().second;
            queue_.pop_front();
            const Memory& m = view.memory();
            const long at = static_cast<long>(view.view->firstIndex());
            // Constraint 0 is the smallest third key, so the search lands on the first use of this
            // element.
            const Use from{m.keyWord(), at, 0};
            auto use = std::lower_bound(users_.begin(), users_.end(), from);
            // No constraint uses the element; its value stays in fixed_ and needs no substitution.
            if (use == users_.end() || use->key != from.key || use->element != at) continue;
            const FixedValueMap one{{m, {{static_cast<int>(at), value}}}};
            for (; use != users_.end() && use->key == from.key && use->element == at; ++use) {
                const std::size_t i = use->constraint;
                if (dead_[i]) continue;
                Constraint& c = raw_.constraints[i];
                // Constraints with several cells, or terms that are not scalar, wait for the
                // model's own substitution between rounds.
                if (!(c.rows() == 1 && c.cols() == 1 && c.body.isScalarTermSum())) {
                    needFullSubstitution_ = true;
                    continue;
                }
                // The order counts: normalize and absorbRounding work on the substituted body, and
                // the bounds are compared after both.
                c.substituteFixedValues(one);
                c.normalize();
                c.absorbRounding();
                if (c.boundsCrossed()) return SOLVE_INFEASIBLE;
                if (const int s = classify(i); s != 0) return s;
            }
        }
        return 0;
    }
};

}  // namespace

// A one-term equality over a longer variable does not start the pass on its own, though it is used
// once something else does.
bool PropagateTrans::isApplicable(Model& model, const AdmmSettings&) {
    RawModel& raw = asRawModel(model);
    for (const Constraint& c : raw.constraints)
        if (isScalarVarConstraint(c)) return true;
    for (const auto& f : raw.objTerms)
        if (f && isBoundingTerm(*f)) return true;
    return false;
}

int PropagateTrans::apply(Model& model, const AdmmSettings&) {
    RawModel& raw = asRawModel(model);
    // The same object may be applied again; fixings of an earlier model would otherwise be
    // substituted into this one and written by recover.
    fixedValues.clear();
    if (const int s = Propagation(raw, fixedValues).run(); s != 0) return s;

    // Bound indicators last, each without the elements its bounds fix.
    auto& terms = raw.objTerms;
    auto isIndicator = [](const std::shared_ptr<ProximalFunction>& f) {
        return f && f->asVarBoundIndicator() != nullptr;
    };
    // Swaps from both ends until the indicators form the tail: (I, f, I, g) becomes (g, f, I, I)
    // and front ends at 2. The order of the other terms is not kept.
    std::size_t front = 0, back = terms.size();
    while (true) {
        while (front < back && !isIndicator(terms[front])) ++front;
        while (front < back && isIndicator(terms[back - 1])) --back;
        if (front >= back) break;
        std::swap(terms[front], terms[back - 1]);
    }
    std::vector<std::shared_ptr<ProximalFunction>> indicators(std::make_move_iterator(terms.begin() + front),
                                                              std::make_move_iterator(terms.end()));
    // The tail now holds moved-from pointers and has to go before the reduced indicators are
    // appended.
    terms.erase(terms.begin() + front, terms.end());
    for (const auto& f : indicators) {
        // The clone is changed, not the original, so another holder of the shared term still sees
        // its full bounds. A true result from dropFixedElements leaves the indicator out.
        auto copy = std::static_pointer_cast<VarBoundIndicator>(f->clone());
        if (!copy->dropFixedElements()) terms.push_back(std::move(copy));
    }

    const int status = raw.propagateBounds(fixedValues);
    if (status != 0) return status;

    // Fixed elements of variables no constraint uses stay pinned by an
    // equality indicator.
    if (fixedValues.empty()) return 0;
    // A flat record sorted by storage and then element, so that the fixings inside a range can be
    // found by binary search. The value takes no part in the order.
    struct Fixing {
        std::uint64_t key;
        long index;
        double value;
        bool operator<(const Fixing& o) const { return key != o.key ? key < o.key : index < o.index; }
    };
    std::vector<Fixing> byVar;
    byVar.reserve(fixedValues.size());
    for (const auto& [view, value] : fixedValues)
        if (view.hasView()) byVar.push_back({view.memory().keyWord(), static_cast<long>(view.view->firstIndex()), value});
    std::sort(byVar.begin(), byVar.end());
    byVar.erase(std::unique(byVar.begin(), byVar.end(),
                            [](const Fixing& a, const Fixing& b) { return a.key == b.key && a.index == b.index; }),
                byVar.end());
    for (const Var& part : raw.unconstrainedVarParts()) {
        const std::uint64_t key = part.memory().keyWord();
        std::vector<int> indices;
        std::vector<double> values;
        // Ranges are half open: for 2 to 5 with fixings at 1, 3 and 5, the search starts at 3 and
        // stops before 5, so one index is taken.
        for (const IndexRange& r : part.normalizedRanges())
            for (auto it = std::lower_bound(byVar.begin(), byVar.end(), Fixing{key, static_cast<long>(r.start), 0.0});
                 it != byVar.end() && it->key == key && it->index < static_cast<long>(r.end); ++it) {
                indices.push_back(static_cast<int>(it->index));
                values.push_back(it->value);
            }
        if (indices.empty()) continue;
        // Indices and values were collected in step, and the view is a column with one row per
        // index, so that values[k] belongs to the k-th index.
        const Var view(part.memory(), rangesFromIndices(indices), static_cast<int>(indices.size()), 1);
        raw.addProximalFunction(std::shared_ptr<ProximalFunction>(std::make_shared<VarBoundIndicator>(view, 0, values)));
    }
    return 0;
}

ZQSolution& PropagateTrans::recover(ZQSolution& solution) {
    for (const auto& [view, value] : fixedValues) {
        const Memory& m = view.memory();
        if (m.size == 1) {
            solution.scalarValues.emplace(m, value);  // a solver value stays
            continue;
        }
        // A vector without an entry starts as zeros; the fixings of the same storage then fill
        // their elements one by one.
        auto [it, fresh] = solution.vectorValues.try_emplace(m, std::vector<double>(static_cast<std::size_t>(m.size), 0.0));
        const std::size_t at = view.view->firstIndex();
        // Unlike the scalar case, the fixed value replaces what the vector held at this element.
        if (at < it->second.size()) it->second[at] = value;
    }
    return solution;
}

}  // namespace zq
