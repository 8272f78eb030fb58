/*
 * Merges linear objective terms, either per variable or all into one new variable. Both passes
 * take the linear terms out of the objective, combine coefficients with weights folded in, move
 * constants to the model's objective constant and append the result at the end of the term list.
 * The second pass also has to redirect the rest of the model to the new variable, and it stores
 * where each merged element went so that recovery can write the values back.
 */
#include "transfer/LinearObjectiveMerges.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "expr/Value.h"
#include "linear/Linear.h"
#include "prox/BasicPFun.h"
#include "rawmodel/RawModel.h"
#include "vars/AuxLayout.h"
#include "vars/VarIndexMap.h"

namespace zq {

namespace {

// A linear separable term over a variable view, or null.
std::shared_ptr<BasicPFun> linearTerm(const ProxFunPtr& f) {
    // A null result means the term stays where it is; callers use it as the test for linearity.
    if (!f) return nullptr;
    auto b = std::dynamic_pointer_cast<BasicPFun>(f);
    if (!b || !b->isLinear() || !b->mainVar().hasView()) return nullptr;
    return b;
}

// Takes the linear terms out of the objective, in list order.
std::vector<std::shared_ptr<BasicPFun>> takeLinearTerms(RawModel& model) {
    std::vector<std::shared_ptr<BasicPFun>> taken;
    std::vector<ProxFunPtr> rest;
    rest.reserve(model.objTerms.size());
    for (auto& f : model.objTerms) {
        if (auto b = linearTerm(f))
            taken.push_back(std::move(b));
        else
            rest.push_back(std::move(f));
    }
    model.objTerms = std::move(rest);
    return taken;
}

// The merged term of one variable's linear terms; their weighted constant
// parts are added to `constant`.
std::shared_ptr<BasicPFun> mergeOneVariable(const Memory& key, std::vector<std::shared_ptr<BasicPFun>> group,
                                            double& constant) {
    // Sorting by view first lets ranges and coefficients be appended side by side, so that the
    // k-th coefficient belongs to the k-th element of the joined ranges.
    std::stable_sort(group.begin(), group.end(),
                     [](const auto& a, const auto& b) { return a->mainVar() < b->mainVar(); });
    RangeList ranges;
    std::vector<double> coefs;
    for (const auto& f : group) {
        const Var x = f->mainVar();
        RangeList r = x.normalizedRanges();
        compactRanges(r);
        ranges.insert(ranges.end(), r.begin(), r.end());
        std::vector<double> c = f->linearCoefficients();
        // Padding to the size of the view keeps the next term's coefficients from sliding onto
        // this term's elements.
        c.resize(static_cast<size_t>(x.rows()) * static_cast<size_t>(x.cols()), 0.0);
        // The weight goes into the numbers because the merged term is built without one. Weight 2
        // with coefficients (3, 3) on x[0,2), then weight 1 with (1) on x[4,5), gives (6, 6, 1).
        for (double& v : c) v *= f->weight;
        coefs.insert(coefs.end(), c.begin(), c.end());
        constant += f->weight * f->constantPart();
    }
    const Var view(key, ranges);
    return std::make_shared<BasicPFun>(PFUN_IDENTITY, std::make_shared<OneColMatrixValue>(std::move(coefs)), view);
}

}  // namespace

bool MergeOneVarLinObjTrans::isApplicable(Model& model, const AdmmSettings&) {
    std::set<Memory> keys;
    for (const auto& f : asRawModel(model).objTerms)
        if (auto b = linearTerm(f))
            if (!keys.insert(b->mainVar().memory()).second) return true;
    return false;
}

int MergeOneVarLinObjTrans::apply(Model& model, const AdmmSettings&) {
    RawModel& raw = asRawModel(model);
    // An ordered map makes the merged terms come out in storage order, whatever their order in the
    // objective.
    std::map<Memory, std::vector<std::shared_ptr<BasicPFun>>> groups;
    for (auto& f : takeLinearTerms(raw)) groups[f->mainVar().memory()].push_back(std::move(f));
    for (auto& [key, group] : groups) {
        // A lone term goes back as the same object, with its own weight and constant.
        if (group.size() == 1) {
            raw.objTerms.push_back(group.front());
            continue;
        }
        double constant = 0.0;
        raw.objTerms.push_back(mergeOneVariable(key, std::move(group), constant));
        raw.objConstant += constant;
    }
    return 0;
}

bool MergeLinObjTrans::isApplicable(Model& model, const AdmmSettings&) {
    int count = 0;
    for (const auto& f : asRawModel(model).objTerms)
        if (linearTerm(f) && ++count >= 2) return true;
    return false;
}

int MergeLinObjTrans::apply(Model& model, const AdmmSettings&) {
    RawModel& raw = asRawModel(model);
    std::vector<std::shared_ptr<BasicPFun>> taken = takeLinearTerms(raw);
    // With fewer than two terms there is nothing to merge, but they were already taken out and
    // must be put back.
    if (taken.size() < 2) {
        raw.objTerms.insert(raw.objTerms.end(), taken.begin(), taken.end());
        return 0;
    }
    // toLinear applies the weight and carries the constant part.
    Linear sum;
    std::vector<Var> vars;
    for (const auto& f : taken) {
        sum += f->toLinear();
        vars.push_back(f->mainVar());
    }
    sum.simplify();
    const AuxLayout layout = buildAuxLayout(vars);
    merged.var = layout.aux;
    merged.targets.clear();
    // For each original storage, the merged ranges and their places in the new variable; recovery
    // depends on this record.
    for (const auto& [m, block] : layout.blocks) merged.targets[m] = {block.ranges, block.auxRanges};

    // Substitution comes first: grouping by storage can join the terms only once they all refer to
    // the new variable.
    sum.applySubstitution(layout);
    sum.normalizeTerms();
    sum.groupByMemory();
    auto [list, constant] = linearToBasicPFunList(sum);
    raw.objConstant += constant;
    // Everything may cancel, as in x - x. The zero term keeps the new variable in the objective
    // even then.
    if (list.empty()) {
        raw.objTerms.push_back(std::make_shared<BasicPFun>(PFUN_ZERO, Var(layout.aux)));
    } else {
        for (auto& f : list) raw.objTerms.push_back(std::make_shared<BasicPFun>(std::move(f)));
    }

    // An argument that is only partly inside the merged elements stays on its
    // variable while everything else moves to the merged one; its merged
    // elements are tied back to it so the two copies stay one variable.
    VarIndexMap partial;
    for (const auto& f : raw.objTerms) {
        if (!f) continue;
        for (const Var& p : f->vars) {
            if (!p.hasView() || p.memory() == layout.aux || layout.covers(p)) continue;
            auto it = layout.blocks.find(p.memory());
            if (it == layout.blocks.end()) continue;
            // Sorting has to precede the merge of adjacent ranges. If x[0,3) was merged and p is
            // x[2,6), the overlap is [2,3), so p is partial; with p = x[4,6) there is no overlap
            // and nothing to tie.
            RangeList a = p.normalizedRanges();
            sortRanges(a);
            mergeSortedRanges(a);
            RangeList b = it->second.ranges;
            if (!intersectRanges(a, b).empty()) partial.add(p);
        }
    }
    // The partial arguments were collected above because this call rewrites the model.
    raw.mergeLinearObjectiveTerms(layout);
    // The map has joined the partial views of each storage, so there is one tie per storage. Ties
    // are added after the rewrite, which would otherwise redirect their x side to the merged
    // variable too.
    for (const auto& [m, ranges] : partial.entries()) {
        RangeList a = ranges;
        RangeList b = layout.blocks.at(m).ranges;
        const RangeList common = intersectRanges(a, b);
        if (common.empty()) continue;
        const Var x(m, common);
        raw.constraints.emplace_back(x, layout.toAuxVar(x));
    }
    raw.normalize();
    return 0;
}

ZQSolution& MergeLinObjTrans::recover(ZQSolution& solution) {
    restoreMergedValues(solution, merged);
    return solution;
}

}  // namespace zq
