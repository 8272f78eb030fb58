// Model-wide tests and queries of the raw model, its well-formedness test, the
// lookups of constraints by variable and the constraint-wide rewrites.
#include <cmath>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "rawmodel/ZQSolution.h"
#include "expr/Param.h"
#include "matrix/Matrix.h"
#include "matrix/MatrixConstruction.h"
#include "matrix/MatrixFunctions.h"
#include "prox/BasicPFun.h"
#include "rawmodel/RawModel.h"

namespace zq {

namespace {

// The id is the key word without its low ten bits: words 5120 and 5121 both give id 5.
std::uint64_t idOf(const Memory& m) { return m.keyWord() >> 10; }

}  // namespace

// An empty set has no largest id, so it throws instead of returning a value that could pass for an
// id.
std::uint64_t maxIDValue(const std::set<Memory>& memories) {
    if (memories.empty()) throw std::invalid_argument("maxIDValue: empty set");
    std::uint64_t best = idOf(*memories.begin());
    for (const auto& m : memories) best = std::max(best, idOf(m));
    return best;
}

std::uint64_t minIDValue(const std::set<Memory>& memories) {
    if (memories.empty()) throw std::invalid_argument("minIDValue: empty set");
    std::uint64_t best = idOf(*memories.begin());
    for (const auto& m : memories) best = std::min(best, idOf(m));
    return best;
}

// Unlike the storage overload, this one can meet a non-empty set with nothing to count; that case
// throws just as the empty set does.
std::uint64_t maxIDValue(const std::set<Var>& vars) {
    // A Var without a view names no storage: counting the invalid key's
    // index would hand out ids near 2^52.
    bool any = false;
    // Zero is itself a possible id, so the flag, not this value, records whether a view was found.
    std::uint64_t best = 0;
    for (const auto& v : vars) {
        if (!v.hasView()) continue;
        const std::uint64_t id = idOf(v.memory());
        if (!any || id > best) best = id;
        any = true;
    }
    if (!any) throw std::invalid_argument("maxIDValue: empty set");
    return best;
}

// ---- validity ------------------------------------------------------------------

bool RawModel::isValid() const {
    // Only sense 0 passes. The checks then run from terms to constraints to views and parameters,
    // and names are compared last, once each Var is known to have a valid view whose storage can
    // be read.
    if (sense() != 0) return false;
    for (const auto& f : objTerms) {
        if (!f || !f->varsDisjoint()) return false;
        // Terms that are not basic functions give a null pointer here and need only the
        // disjointness test above.
        if (const auto* b = f->asBasicPFun(); b && !b->isWellFormed()) return false;
    }
    // A constraint without terms makes the model invalid, even if its own test passes; a model
    // with no constraints at all is accepted.
    for (const auto& c : constraints) {
        if (!c.isValid() || c.body.terms.empty() || !allTermsLeftProduct(c.body) || !c.hasUniformBounds())
            return false;
    }
    for (const auto& v : collectVars())
        if (!v.hasValidVariableView()) return false;
    for (const auto& p : collectConstraintParams())
        if (!p || !p->valid || !p->checkShape()) return false;
    return hasUniqueNames();
}

// Variable storages and constraint parameters share one name space, so a parameter named like a
// variable also fails.
bool RawModel::hasUniqueNames() const {
    std::set<Memory> seen;
    std::set<std::string> names;
    for (const auto& v : collectVars()) {
        const Memory& m = v.memory();
        // Several views of one storage carry the same name. Skipping storages already seen keeps a
        // model that uses x both whole and in part from counting as a clash with itself.
        if (!seen.insert(m).second) continue;
        if (!names.insert(m.name()).second) return false;
    }
    for (const auto& p : collectConstraintParams())
        if (p && !names.insert(p->name).second) return false;
    return true;
}

// Sense 2 agrees with every other sense; otherwise the two must be equal.
bool RawModel::senseCompatible(const Model& other) const {
    return sense() == 2 || other.sense() == 2 || sense() == other.sense();
}

// True when the storage ids are exactly 0 to n-1 for n storages, in which case an id can serve
// directly as an array index. A model without variables passes, which also keeps the empty set
// away from the throwing id functions.
bool RawModel::hasContinuousVarIds() const {
    const std::set<Var> vars = collectVars();
    if (vars.empty()) return true;
    const std::set<Memory> memories = memoriesOf(vars);
    std::set<std::uint64_t> ids;
    for (const auto& m : memories) ids.insert(idOf(m));
    // Repeated ids have to be caught first: three storages with ids 0, 0 and 2 would satisfy both
    // end conditions below although 1 is absent.
    if (ids.size() < memories.size()) return false;
    return maxIDValue(memories) + 1 == memories.size() && minIDValue(memories) == 0;
}

// Each Var is compared with those added before it, including earlier arguments of its own term, so
// a Var used twice within one term also makes this false.
bool RawModel::objectiveVarsDisjoint() const {
    VarIndexMap map;
    for (const auto& f : objTerms) {
        if (!f) continue;
        for (const auto& v : f->vars) {
            const Var common = map.intersection(v);
            // An intersection without elements is no overlap, even when it comes back as a valid
            // view.
            if (common.hasValidVariableView() && common.rows() * common.cols() != 0) return false;
            if (v.hasView()) map.add(v);
        }
    }
    return true;
}

namespace {

VarIndexMap mapOfViews(const std::set<Var>& vars) {
    VarIndexMap map;
    for (const auto& v : vars)
        if (v.hasView()) map.add(v);
    return map;
}

}  // namespace

// Works on elements rather than on equal Vars: a constraint Var may be spread over several
// objective Vars and still pass, as long as the subtraction leaves no valid view.
bool RawModel::allConstraintVarsInObjective() const {
    const VarIndexMap map = mapOfViews(collectObjectiveVars());
    for (const auto& v : collectConstraintVars())
        if (map.subtract(v).hasValidVariableView()) return false;
    return true;
}

bool RawModel::constraintVarsInsideObjective() const {
    const VarIndexMap map = mapOfViews(collectObjectiveVars());
    for (const auto& v : collectConstraintVars())
        if (!map.contains(v)) return false;
    return true;
}

// Comparing sizes stands in for comparing sets, which holds because the objective's Vars are among
// those of the whole model.
bool RawModel::allVarsInObjective() const { return collectVars().size() == collectObjectiveVars().size(); }

bool RawModel::allTermsCoverWholeMemory() const {
    for (const auto& f : objTerms)
        if (!f || !f->coversWholeMemory()) return false;
    return true;
}

// A null term or one that is not a basic function counts as not linear; an empty objective counts
// as linear.
bool RawModel::isLinearObjective() const {
    for (const auto& f : objTerms) {
        const auto* b = f ? f->asBasicPFun() : nullptr;
        if (!b || !b->isLinear()) return false;
    }
    return true;
}

// Tests whether the coefficients fit each term's kind. Quadratic terms and terms of a single 1x1
// Var accept anything, batch scalar terms need at most one nonzero per coefficient row, and the
// others allow each Var in one constraint only, with a scaled identity.
bool RawModel::hasSimpleCoefficients() const {
    for (const auto& f : objTerms)
        if (!f || !f->coversWholeMemory()) return false;
    // Constraint positions per Var, built once: looking each Var up by
    // scanning (and copying) every constraint would be quadratic. Keyed by
    // the terms' own Vars, so no view is cloned.
    // The hash travels with the key, so a lookup compares Vars (scattered
    // in memory) only when the hashes agree.
    struct Key {
        std::size_t hash;
        // Points into a constraint term for stored keys and at the caller's Var for lookups, so
        // the map must not outlive the constraints or see them change.
        const Var* var;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const noexcept { return k.hash; }
    };
    struct KeyEq {
        bool operator()(const Key& a, const Key& b) const { return a.hash == b.hash && *a.var == *b.var; }
    };
    // Most lookups ask for a single position, so the first is held in place and the vector stays
    // unallocated until a second constraint uses the Var.
    struct Uses {
        std::size_t first = 0;
        std::vector<std::size_t> more;
    };
    const std::hash<Var> hashVar;
    std::unordered_map<Key, Uses, KeyHash, KeyEq> byVar;
    byVar.reserve(constraints.size());
    for (std::size_t k = 0; k < constraints.size(); ++k)
        for (const auto& t : constraints[k].body.terms) {
            // Positions arrive in ascending order, so comparing with the last one recorded is
            // enough to drop repeats. A Var met in constraints 0, 0 and 2 ends with first = 0 and
            // more = {2}.
            const auto [it, fresh] = byVar.try_emplace(Key{hashVar(t.x), &t.x});
            if (fresh)
                it->second.first = k;
            else if ((it->second.more.empty() ? it->second.first : it->second.more.back()) != k)
                it->second.more.push_back(k);
        }
    // Finds equal Vars only, not overlapping ones; null means that no constraint term holds this
    // exact Var. The pointer stays good because nothing is inserted after the loop above.
    auto uses = [&](const Var& v) -> const Uses* {
        const auto it = byVar.find(Key{hashVar(v), &v});
        return it == byVar.end() ? nullptr : &it->second;
    };
    // Calls f(k) for every constraint k of v, in order; false as soon as f is.
    auto eachConstraint = [&](const Var& v, auto&& f) {
        // A Var without constraints passes, since there is no coefficient to object to.
        const Uses* u = uses(v);
        if (!u) return true;
        if (!f(u->first)) return false;
        for (std::size_t k : u->more)
            if (!f(k)) return false;
        return true;
    };
    for (const auto& f : objTerms) {
        // Null terms were already turned away by the first loop, so the terms can be dereferenced
        // from here on.
        if (isQuadraticFunction(f)) continue;
        if (f->vars.size() == 1 && f->vars[0].rows() == 1 && f->vars[0].cols() == 1) continue;
        if (isBatchScalar(f)) {
            for (const auto& v : f->vars) {
                // Several constraints may share the Var here, but each coefficient must be
                // obtainable as a matrix; a null result fails the test.
                const bool ok = eachConstraint(v, [&](std::size_t k) {
                    const auto m = brask::toMatrix(constraints[k].coefficientOf(v), true);
                    return m && brask::atMostOneNonzeroPerRow(*m);
                });
                if (!ok) return false;
            }
        } else {
            for (const auto& v : f->vars) {
                const Uses* u = uses(v);
                if (!u) continue;
                // A second constraint on the same Var is enough to fail, whatever its coefficient.
                if (!u->more.empty()) return false;
                if (!brask::isScaledIdentity(brask::toMatrix(constraints[u->first].coefficientOf(v), true)))
                    return false;
            }
        }
    }
    return true;
}

bool RawModel::allConstraintsEqualities() const {
    for (const auto& c : constraints)
        if (!c.isEquality()) return false;
    return true;
}

bool RawModel::allConstraintsColumnLeftProduct() const {
    for (const auto& c : constraints)
        if (c.body.cols() != 1 || !allTermsLeftProduct(c.body)) return false;
    return true;
}

bool RawModel::allConstraintsDistinctMemories() const {
    for (const auto& c : constraints)
        if (!c.hasDistinctVarMemories()) return false;
    return true;
}

// ---- queries ----------------------------------------------------------------------

std::set<Var> RawModel::constraintVarsNotInObjective() const {
    // Holds the Vars that the objective really depends on: a basic term that is zero adds nothing,
    // so its Var is reported as if it were missing from the objective.
    std::set<Var> used;
    for (const auto& f : objTerms) {
        if (!f) continue;
        if (const auto* b = f->asBasicPFun()) {
            if (!b->isZero()) used.insert(f->mainVar());
        } else {
            used.insert(f->vars.begin(), f->vars.end());
        }
    }
    std::set<Var> out;
    // Vars are matched whole. A constraint Var that only overlaps an objective Var is still
    // listed.
    for (const auto& v : collectConstraintVars())
        if (used.count(v) == 0) out.insert(v);
    return out;
}

// Counts whole storages, each once, however small the views on them are. The sum is kept in 64
// bits and narrowed at the end, so the total must fit an int.
int RawModel::totalVarSize() const {
    std::int64_t n = 0;
    for (const auto& m : collectVarMemories()) n += m.size;
    return static_cast<int>(n);
}

// Gives the block shared by all arguments, or -1 for a null term, no arguments, an invalid view or
// arguments in different blocks, such as 0 and 1.
int RawModel::blockIndexOfTerm(const ProxFunPtr& f) const {
    if (!f || f->vars.empty() || !f->vars[0].hasValidVariableView()) return -1;
    const int b = varIndex(f->vars[0]);
    for (const auto& v : f->vars)
        if (!v.hasValidVariableView() || varIndex(v) != b) return -1;
    return b;
}

bool RawModel::indexMapConsistent() const {
    const std::set<Memory> memories = collectVarMemories();
    if (!memories.empty()) {
        // Each storage needs room in the map, ids must lie below the storage count, and the map
        // may name at most two different blocks.
        if (varIndexMap.size() < memories.size()) return false;
        if (maxIDValue(memories) >= memories.size()) return false;
        std::set<int> values;
        for (const auto& [m, i] : varIndexMap) values.insert(i);
        if (values.size() > 2) return false;
    }
    // Arguments of one term must not be divided between blocks; a term with a single argument
    // cannot be.
    for (const auto& f : objTerms) {
        if (!f || f->vars.size() < 2) continue;
        const int first = varIndex(f->vars[0]);
        for (const auto& v : f->vars)
            if (varIndex(v) != first) return false;
    }
    return true;
}

std::vector<Constraint> RawModel::constraintsWithVar(const Var& x) const {
    std::vector<Constraint> out;
    for (const auto& c : constraints)
        for (const auto& t : c.body.terms)
            if (t.hasVarEqualTo(x)) {
                out.push_back(c);
                // Leaves the term loop only, so a constraint that holds the Var in two terms is
                // returned once.
                break;
            }
    return out;
}

std::vector<Constraint> RawModel::constraintsWithWholeMemory(const Memory& m) const {
    // The Var built here views the whole storage, so constraints that hold only a part of it are
    // not found.
    return constraintsWithVar(Var(m));
}

std::vector<Constraint> RawModel::constraintsTouchingRanges(const Memory& m, const RangeList& ranges) const {
    std::vector<Constraint> out;
    // The storage comparison comes first, so ranges are compared only for terms on m itself.
    for (const auto& c : constraints)
        for (const auto& t : c.body.terms)
            if (t.x.hasView() && t.x.memory() == m && t.overlapsRanges(m, ranges)) {
                out.push_back(c);
                break;
            }
    return out;
}

// Returns the sum of the violations and their root mean square over all elements. Violations 3 and
// 4 give 7 and sqrt(25 / 2), about 3.54.
std::pair<double, double> RawModel::residualNorms(const ZQSolution& s) const {
    if (constraints.empty()) return {0.0, 0.0};
    double norm1 = 0.0, squares = 0.0;
    std::size_t n = 0;
    for (const auto& c : constraints) {
        for (double v : c.violation(s.scalarValues, s.vectorValues)) {
            // Added without taking absolute values, so the sum is a 1-norm only if the violations
            // are not negative.
            norm1 += v;
            squares += v * v;
            ++n;
        }
    }
    // Constraints of no element leave nothing to average.
    if (n == 0) return {0.0, 0.0};
    return {norm1, std::sqrt(squares / static_cast<double>(n))};
}

// ---- constraint-wide rewrites ----------------------------------------------------

void RawModel::simplifyConstraints() {
    for (auto& c : constraints) c.normalizeScale();
}

void RawModel::toAvaForm() {
    for (auto& c : constraints) c.vectorizeShape();
}

void RawModel::toAxForm() {
    for (auto& c : constraints) c.body.normalizeTerms();
}

// Returns 2 at the first constraint whose bounds cannot be tightened. Those before it keep their
// new bounds, so a failed call can leave the model partly changed.
int RawModel::checkConstraintsAgainst(const VarBoundTable& table) {
    for (auto& c : constraints)
        if (!c.tightenBounds(table)) return 2;
    return 0;
}

int RawModel::replaceVar(const Var& from, const Var& to) {
    if (const auto it = varIndexMap.find(from.memory()); it != varIndexMap.end()) {
        // Copied before the erase, which invalidates the iterator. The emplace then keeps any
        // index that the new storage already has.
        const int index = it->second;
        varIndexMap.erase(it);
        varIndexMap.emplace(to.memory(), index);
    }
    for (auto& f : objTerms) {
        if (!f || !f->hasVar(from)) continue;
        // The change is made on a clone that then takes the term's place, so other holders of the
        // old term object see no change.
        auto copy = f->clone();
        copy->replaceVar(from, to);
        f = std::move(copy);
    }
    for (auto& c : constraints)
        for (auto& t : c.body.terms) t.replaceVar(from, to);
    return 0;
}

// ---- domain tests ------------------------------------------------------------------

bool RawModel::hasMatrixFunction() const {
    for (const auto& f : objTerms)
        if (restrictsDomain(f.get())) return true;
    return false;
}

bool RawModel::hasMatrixFunctionExceptBounds() const {
    // Variable bound indicators are left out, so a model restricted by nothing but such terms
    // gives false here.
    for (const auto& f : objTerms)
        if (f && f->proxClass() != ProxClass::VarBoundIndicator && restrictsDomain(f.get()))
            return true;
    return false;
}

}  // namespace zq
