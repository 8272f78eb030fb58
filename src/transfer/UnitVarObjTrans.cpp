/*
 * Moves each objective term that does not span whole storage onto a stacked auxiliary variable,
 * then has the model's constraints rewritten to match. Parts of one term that overlap would
 * otherwise become independent copies, so extra constraints tie their shared elements together.
 * apply leaves one record per moved term, and recover uses them to write the auxiliary values back
 * to the original elements.
 */
#include "transfer/UnitVarObjTrans.h"

#include <algorithm>
#include <cstdint>

#include "prox/BasicPFun.h"
#include "rawmodel/RawModel.h"
#include "vars/AuxLayout.h"

namespace zq {

namespace {

bool isUnitTerm(const ProxFunPtr& f) { return !f || BasicPFun::coversWholeMemory(*f); }

// Auxiliary positions (offset + position within the part) of the elements of x.
RangeList auxPositions(const Var& part, std::uint64_t offset, const Var& x) {
    RangeList positions = overlapPositions(part, x);
    // A part stacked at offset 3 whose own positions 0 and 1 are wanted yields auxiliary positions
    // 3 and 4.
    for (auto& r : positions) {
        r.start += offset;
        r.end += offset;
    }
    return positions;
}

}  // namespace

bool UnitVarObjTrans::isApplicable(Model& model, const AdmmSettings&) {
    for (const auto& f : asRawModel(model).objTerms)
        if (!isUnitTerm(f)) return true;
    return false;
}

int UnitVarObjTrans::apply(Model& model, const AdmmSettings&) {
    RawModel& raw = asRawModel(model);
    records.clear();
    for (auto& term : raw.objTerms) {
        if (isUnitTerm(term)) continue;
        // A view the term uses twice gets one block, so the term and the
        // recovered variable read the same values.
        std::vector<Var> parts;
        for (const Var& v : term->vars)
            if (std::find(parts.begin(), parts.end(), v) == parts.end()) parts.push_back(v);
        const StackedVars stacked = stackVars(parts);
        // The replacement is made on a clone, so any other holder of the old term still sees it
        // unchanged.
        auto clone = term->clone();
        for (size_t i = 0; i < parts.size(); ++i) clone->replaceVar(parts[i], stacked.views[i]);
        term = clone;
        raw.unitVarObjectiveRewrite(parts, stacked.aux);
        // Distinct parts that share elements hold them twice: tie the copies.
        std::vector<std::uint64_t> offsets(parts.size(), 0);
        // Offsets are running element counts in stacking order: parts of 3x1 and 2x1 start at 0
        // and 3. The cast comes first so the product is formed in 64 bits.
        for (size_t i = 1; i < parts.size(); ++i)
            offsets[i] = offsets[i - 1] + static_cast<std::uint64_t>(parts[i - 1].rows()) * parts[i - 1].cols();
        for (size_t i = 0; i < parts.size(); ++i)
            for (size_t j = i + 1; j < parts.size(); ++j) {
                if (!parts[i].hasView() || parts[i].memory() != parts[j].memory()) continue;
                const RangeList common = intersectionRanges(parts[i], parts[j]);
                if (common.empty()) continue;
                const Var shared(parts[i].memory(), common);
                // If the parts are elements 0 to 2 and 1 to 3 of one variable, elements 1 and 2
                // are shared: auxiliary positions 1, 2 are tied to 3, 4.
                raw.constraints.emplace_back(Var(stacked.aux, auxPositions(parts[i], offsets[i], shared)),
                                             Var(stacked.aux, auxPositions(parts[j], offsets[j], shared)));
            }
        records.push_back({stacked.aux, parts});
    }
    return 0;
}

ZQSolution& UnitVarObjTrans::recover(ZQSolution& solution) {
    restoreConcatenatedValues(solution, records);
    return solution;
}

}  // namespace zq
