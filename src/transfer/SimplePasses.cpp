#include <limits>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>

#include "rawmodel/ZQSolution.h"
#include "prox/vector/VarBoundIndicator.h"
#include "rawmodel/RawModel.h"
#include "transfer/PresolvePasses.h"
#include "util/SolveStatus.h"
#include "linear/UnSatChecker.h"
#include "matrix/DenseMat.h"

namespace zq {

// ---- SimplifyTrans ------------------------------------------------------------

int SimplifyTrans::apply(Model& model, const AdmmSettings&) {
    RawModel& raw = asRawModel(model);
    raw.simplifyConstraints();
    return raw.normalize();
}

// ---- RemoveObjShiftTrans -------------------------------------------------------

bool RemoveObjShiftTrans::isApplicable(Model& model, const AdmmSettings&) {
    // NaN compares unequal and so counts as a shift; -0.0 does not.
    return !(model.objectiveConstant() == 0.0);
}

int RemoveObjShiftTrans::apply(Model& model, const AdmmSettings&) {
    RawModel& raw = asRawModel(model);
    shift = raw.objConstant;
    raw.objConstant = 0.0;
    return 0;
}

ZQSolution& RemoveObjShiftTrans::recover(ZQSolution& solution) {
    if (statusHasSolution(solution.status)) {
        solution.primalObjective += shift;
        solution.dualObjective += shift;
    }
    return solution;
}

// ---- AddBoundForFreeVarTrans ------------------------------------------------------

bool AddBoundForFreeVarTrans::isApplicable(Model& model, const AdmmSettings&) {
    return asRawModel(model).hasUnconstrainedVar();
}

int AddBoundForFreeVarTrans::apply(Model& model, const AdmmSettings&) {
    RawModel& raw = asRawModel(model);
    freeParts = raw.unconstrainedVarParts();
    std::set<Memory> memories;
    for (const Var& part : freeParts) memories.insert(part.memory());
    const double inf = std::numeric_limits<double>::infinity();
    // The whole variable, not just its free elements: one constraint each.
    for (const Memory& m : memories) raw.addConstraint(Constraint(Var(m), -inf, inf));
    return 0;
}

// ---- ContinuousVarIdTrans -----------------------------------------------------------

bool ContinuousVarIdTrans::isApplicable(Model& model, const AdmmSettings&) {
    return !asRawModel(model).hasContinuousVarIds();
}

int ContinuousVarIdTrans::apply(Model& model, const AdmmSettings&) {
    RawModel& raw = asRawModel(model);
    oldToNew.clear();
    // The Var order compares keys first, so the new ids keep the old order.
    for (const Var& v : raw.collectVars()) {
        const Memory& m = v.memory();
        if (oldToNew.count(m)) continue;
        const auto index = static_cast<std::int32_t>(oldToNew.size());
        oldToNew.emplace(m, Memory(m, index));
    }
    newToOld.clear();
    for (const auto& [from, to] : oldToNew) newToOld.emplace(to, from);
    raw.renumberVarIds(oldToNew);
    return 0;
}

namespace {

// Every entry under the key the map gives it; the table is replaced only once
// all its entries were mapped.
template <typename Table>
void rekey(Table& table, const std::unordered_map<Memory, Memory>& map) {
    Table fresh;
    fresh.reserve(table.size());
    for (auto& [key, value] : table) fresh.emplace(map.at(key), value);
    table = std::move(fresh);
}

}  // namespace

ZQSolution& ContinuousVarIdTrans::recover(ZQSolution& solution) {
    rekey(solution.scalarValues, newToOld);
    rekey(solution.vectorValues, newToOld);
    rekey(solution.intValues, newToOld);
    return solution;
}

// ---- ConstrUnSatCheck -------------------------------------------------------------------

int ConstrUnSatCheck::apply(Model& model, const AdmmSettings&) {
    RawModel& raw = asRawModel(model);
    const EqMultiRowConstrChecker checker;
    for (const Constraint& c : raw.constraints)
        if (checker.applies(c) && checker.isUnsat(c)) return SOLVE_INFEASIBLE;
    return 0;
}

// ---- MergeMultiConstrTrans -----------------------------------------------------------------

namespace {

using GroupKey = std::pair<int, std::set<Var>>;

GroupKey groupKeyOf(const Constraint& c) {
    GroupKey key{c.kind(), {}};
    c.collectVars(key.second);
    return key;
}

// The rows of v's coefficient in the stack of the listed constraints when
// each holds one left product over v by a full dense matrix of its rows and
// v's width, at least four rows in all; 0 otherwise. (A product with fewer
// rows alone in its array takes another path of the BLAS than the same rows
// inside a larger array, with other rounding.)
int denseStackRows(const std::vector<Constraint>& constraints, const std::vector<std::size_t>& list, const Var& v) {
    long long rows = 0;
    for (std::size_t i : list) {
        const Constraint& c = constraints[i];
        const LinTerm* over = nullptr;
        for (const LinTerm& t : c.body.terms) {
            if (!t.hasVar() || !(t.x == v)) continue;
            if (over) return 0;
            over = &t;
        }
        if (!over || !over->isLeftProductForm() || over->coef != 1.0) return 0;
        const auto* d = dynamic_cast<const brask::Dense<double>*>(over->left.get());
        if (!d || !d->dataPtr || d->triangle != brask::FULL || d->cols != v.rows() || d->rows != c.rows()) return 0;
        rows += d->rows;
    }
    return rows >= 4 && rows <= std::numeric_limits<int>::max() ? static_cast<int>(rows) : 0;
}

// Stacks that follow one another in the merged list (groups in key order)
// and have a dense coefficient of one variable write those coefficients one
// below the other into one shared matrix: the block solver multiplies such
// neighbours as one stacked matrix, which is then that matrix itself.
std::vector<std::optional<StackPlacement>> sharedPlacements(
    const std::vector<Constraint>& constraints, const std::map<GroupKey, std::vector<std::size_t>>& groups) {
    std::vector<std::optional<StackPlacement>> out(groups.size());
    struct Member {
        std::size_t group;
        std::map<Var, int> rows;  // per candidate variable
    };
    std::vector<Member> run;
    std::set<Var> common;
    auto close = [&] {
        if (run.size() >= 2 && !common.empty()) {
            const Var& v = *common.begin();
            long long total = 0;
            for (const Member& m : run) total += m.rows.at(v);
            if (total <= std::numeric_limits<int>::max()) {
                // Every row is written by its stack; a stack that turns out
                // sparse leaves its rows unread.
                auto whole = std::make_shared<brask::DenseMat<double>>(
                    static_cast<int>(total), v.rows(),
                    brask::DenseStorage<double>(static_cast<std::size_t>(total) * static_cast<std::size_t>(v.rows())));
                int first = 0;
                for (const Member& m : run) {
                    out[m.group] = StackPlacement{v, whole, first};
                    first += m.rows.at(v);
                }
            }
        }
        run.clear();
        common.clear();
    };
    std::size_t g = 0;
    for (const auto& [key, list] : groups) {
        Member m{g++, {}};
        if (list.size() > 1)
            for (const Var& v : key.second)
                if (const int rows = denseStackRows(constraints, list, v)) m.rows.emplace(v, rows);
        std::set<Var> shared;
        for (const auto& [v, rows] : m.rows)
            if (run.empty() || common.count(v)) shared.insert(v);
        if (shared.empty()) {
            close();
            if (m.rows.empty()) continue;
            for (const auto& [v, rows] : m.rows) shared.insert(v);
        }
        common = std::move(shared);
        run.push_back(std::move(m));
    }
    close();
    return out;
}

}  // namespace

bool MergeMultiConstrTrans::isApplicable(Model& model, const AdmmSettings&) {
    std::set<GroupKey> seen;
    for (const Constraint& c : asRawModel(model).constraints)
        if (!seen.insert(groupKeyOf(c)).second) return true;
    return false;
}

int MergeMultiConstrTrans::apply(Model& model, const AdmmSettings&) {
    RawModel& raw = asRawModel(model);
    std::map<GroupKey, std::vector<std::size_t>> groups;
    for (std::size_t i = 0; i < raw.constraints.size(); ++i) groups[groupKeyOf(raw.constraints[i])].push_back(i);
    // The stacks are built aside first, so a group that cannot be stacked
    // leaves the model as it was; only their members are copied, and the
    // constraints that stay alone are moved.
    const std::vector<std::optional<StackPlacement>> placements = sharedPlacements(raw.constraints, groups);
    std::vector<Constraint> stacked;
    std::size_t g = 0;
    for (const auto& [key, list] : groups) {
        const std::optional<StackPlacement>& placement = placements[g++];
        if (list.size() == 1) continue;
        std::vector<Constraint> members;
        members.reserve(list.size());
        for (std::size_t i : list) members.push_back(raw.constraints[i]);
        stacked.push_back(Constraint::stack(members, placement ? &*placement : nullptr));
    }
    std::vector<Constraint> merged;
    merged.reserve(groups.size());
    std::size_t next = 0;
    for (const auto& [key, list] : groups)
        merged.push_back(list.size() == 1 ? std::move(raw.constraints[list.front()]) : std::move(stacked[next++]));
    raw.constraints = std::move(merged);
    raw.syncVarIndexMap();
    return 0;
}

// ---- MergeVarBoundTrans ----------------------------------------------------------------------

namespace {

const VarBoundIndicator* asBoundTerm(const std::shared_ptr<ProximalFunction>& f) {
    return f ? f->asVarBoundIndicator() : nullptr;
}

// A bound term without a view is keyed by the invalid Memory.
Memory boundKeyOf(const VarBoundIndicator& f) {
    return f.vars.empty() ? Memory(emptyMemory()) : f.vars.front().memory();
}

}  // namespace

bool MergeVarBoundTrans::isApplicable(Model& model, const AdmmSettings&) {
    std::set<Memory> seen;
    for (const auto& f : asRawModel(model).objTerms)
        if (const auto* b = asBoundTerm(f); b && !seen.insert(boundKeyOf(*b)).second) return true;
    return false;
}

int MergeVarBoundTrans::apply(Model& model, const AdmmSettings&) {
    RawModel& raw = asRawModel(model);
    std::set<Memory> seen, repeated;
    for (const auto& f : raw.objTerms)
        if (const auto* b = asBoundTerm(f)) {
            const Memory key = boundKeyOf(*b);
            if (!seen.insert(key).second) repeated.insert(key);
        }
    std::vector<std::shared_ptr<ProximalFunction>> terms;
    std::map<Memory, std::vector<const VarBoundIndicator*>> groups;
    for (const auto& f : raw.objTerms) {
        const auto* b = asBoundTerm(f);
        if (b && repeated.count(boundKeyOf(*b)))
            groups[boundKeyOf(*b)].push_back(b);
        else
            terms.push_back(f);
    }
    for (const auto& [key, list] : groups) {
        auto merged = std::static_pointer_cast<VarBoundIndicator>(list.front()->clone());
        for (std::size_t i = 1; i < list.size(); ++i) merged->merge(*list[i]);
        // Nothing of the model has changed yet.
        if (!merged->isConsistent()) return SOLVE_INFEASIBLE;
        terms.push_back(std::move(merged));
    }
    raw.objTerms = std::move(terms);
    return 0;
}

}  // namespace zq
