/*
 * Shrinks variables that have unused elements: each gets a smaller replacement holding just the
 * used ones, and constraints and objective terms are rewritten onto it. apply first maps each old
 * storage to its used ranges and its replacement, then sweeps the model once with that map. The
 * pairs it leaves in subVars are what recover needs to put solved values back at their old
 * positions, so recover belongs on the same object after apply.
 */
#include <set>
#include <unordered_map>
#include <string>

#include "rawmodel/ZQSolution.h"
#include "rawmodel/RawModel.h"
#include "transfer/PresolvePasses.h"
#include "util/SolveStatus.h"
#include "vars/IndexRange.h"

namespace zq {

bool RemoveUnUsedVarTrans::isApplicable(Model& model, const AdmmSettings&) {
    return !asRawModel(model).unusedVarParts().empty();
}

int RemoveUnUsedVarTrans::apply(Model& model, const AdmmSettings&) {
    RawModel& raw = asRawModel(model);
    subVars.clear();
    // Names continue from the variable count: with 5 variables the first two replacements are
    // sub_var5 and sub_var6.
    const long long base = static_cast<long long>(raw.numVars());
    long long k = 0;

    struct Shrink {
        RangeList used;
        Memory target;
    };
    std::unordered_map<Memory, Shrink> shrinks;
    for (const Var& part : raw.unusedVarParts()) {
        const Memory& m = part.memory();
        RangeList unused = part.normalizedRanges();
        compactRanges(unused);
        RangeList whole{IndexRange(0, static_cast<std::uint64_t>(m.size))};
        // For size 6 with elements 2 and 3 unused, used becomes [0,2) and [4,6), and n is 4.
        RangeList used = subtractRanges(whole, unused);
        std::uint64_t n = 0;
        for (const IndexRange& r : used) n += r.length();
        const Memory target("sub_var" + std::to_string(base + k), static_cast<std::int32_t>(n));
        ++k;
        subVars.emplace_back(target, Var(m, used, static_cast<int>(n), 1));
        shrinks.emplace(m, Shrink{std::move(used), target});
    }

    // One sweep over the model for all variables at once: the i-th used
    // element of an old variable becomes element i of its new one.
    auto image = [&](const Var& x, const Shrink& s) {
        // Continuing that example, old element 4 is third among the used ones and becomes element
        // 2; the view keeps its rows and columns.
        return Var(s.target, rangePositions(s.used, x.normalizedRanges()), x.rows(), x.cols());
    };
    for (Constraint& c : raw.constraints) {
        std::set<Var> vars;
        c.collectVars(vars);
        bool changed = false;
        for (const Var& x : vars) {
            if (!x.hasView()) continue;
            const auto it = shrinks.find(x.memory());
            if (it == shrinks.end()) continue;
            c.body.replaceVar(x, image(x, it->second));
            changed = true;
        }
        if (changed) c.normalize();
    }
    for (auto& f : raw.objTerms) {
        if (!f) continue;
        std::shared_ptr<ProximalFunction> copy;
        const std::vector<Var> args = f->vars;
        for (const Var& p : args) {
            if (!p.hasView()) continue;
            const auto it = shrinks.find(p.memory());
            if (it == shrinks.end()) continue;
            // The term is held by shared pointer, so the rewrite goes to one clone, made at the
            // first hit; untouched terms keep their object.
            if (!copy) copy = f->clone();
            copy->replaceVar(p, image(p, it->second));
        }
        if (copy) f = std::move(copy);
    }
    raw.normalize();
    return 0;
}

ZQSolution& RemoveUnUsedVarTrans::recover(ZQSolution& solution) {
    if (!statusHasSolution(solution.status)) return solution;
    std::vector<ConcatVarRecord> records;
    records.reserve(subVars.size());
    for (const auto& [target, used] : subVars) records.push_back(ConcatVarRecord{target, {used}});
    restoreConcatenatedValues(solution, records);
    return solution;
}

}  // namespace zq
