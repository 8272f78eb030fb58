/*
 * Turns the names of the standard list into pass objects. A table maps a class name to a factory;
 * makePass looks the name up and falls back to a PlaceholderPass, and makeStandardPassList calls
 * it once per position. A name that occurs several times, such as PropagateTrans, therefore gets a
 * separate object at each position, which matters because passes hold recovery data between apply
 * and recover.
 */
#include "transfer/PassList.h"

#include <unordered_map>

#include "transfer/BipartiteTrans.h"
#include "transfer/ComputableTrans.h"
#include "transfer/FormPasses.h"
#include "transfer/LinearObjectiveMerges.h"
#include "transfer/MergeQPTrans.h"
#include "transfer/PresolvePasses.h"
#include "transfer/UnitVarObjTrans.h"

namespace zq {

namespace {

// The passes that exist, by class name. A new pass replaces its stand-in by
// adding its factory here; every position of that name then gets the real pass.
const std::unordered_map<std::string, PassFactory>& passFactories() {
    // Built on the first call and shared afterwards. As a function-local static it is ready
    // whenever it is asked for, even during the initialisation of other static objects.
    static const std::unordered_map<std::string, PassFactory> factories = {
        {"SimplifyTrans", [] { return std::make_unique<SimplifyTrans>(); }},
        {"RemoveObjShiftTrans", [] { return std::make_unique<RemoveObjShiftTrans>(); }},
        {"AddBoundForFreeVarTrans", [] { return std::make_unique<AddBoundForFreeVarTrans>(); }},
        {"ContinuousVarIdTrans", [] { return std::make_unique<ContinuousVarIdTrans>(); }},
        {"EliminateIeqTrans", [] { return std::make_unique<EliminateIeqTrans>(); }},
        {"PropagateTrans", [] { return std::make_unique<PropagateTrans>(); }},
        {"MergeMultiConstrTrans", [] { return std::make_unique<MergeMultiConstrTrans>(); }},
        {"MergeVarBoundTrans", [] { return std::make_unique<MergeVarBoundTrans>(); }},
        {"RemoveUnUsedVarTrans", [] { return std::make_unique<RemoveUnUsedVarTrans>(); }},
        {"ConstrUnSatCheck", [] { return std::make_unique<ConstrUnSatCheck>(); }},
        {"MergeQPTrans", [] { return std::unique_ptr<ModelTransfer>(std::make_unique<MergeQPTrans>()); }},
        {"BipartiteTrans", [] { return std::make_unique<BipartiteTrans>(); }},
        {"MergeOneVarLinObjTrans", [] { return std::make_unique<MergeOneVarLinObjTrans>(); }},
        {"ToAvaTrans", [] { return std::make_unique<ToAvaTrans>(); }},
        {"MergeOneConstrTrans", [] { return std::make_unique<MergeOneConstrTrans>(); }},
        {"ToAxTrans", [] { return std::make_unique<ToAxTrans>(); }},
        {"UnitVarObjTrans", [] { return std::make_unique<UnitVarObjTrans>(); }},
        {"MergeLinObjTrans", [] { return std::make_unique<MergeLinObjTrans>(); }},
        {"ComputableTrans", [] { return std::make_unique<ComputableTrans>(); }},
    };
    return factories;
}

}  // namespace

bool hasPassFactory(const std::string& className) {
    return passFactories().count(className) != 0;
}

std::unique_ptr<ModelTransfer> makePass(const std::string& className) {
    const auto& factories = passFactories();
    auto it = factories.find(className);
    if (it != factories.end()) return it->second();
    // An unknown or misspelt name raises no error: it yields a pass that never applies.
    // hasPassFactory tells the two cases apart.
    return std::make_unique<PlaceholderPass>(className);
}

std::vector<std::unique_ptr<ModelTransfer>> makeStandardPassList() {
    std::vector<std::unique_ptr<ModelTransfer>> passes;
    passes.reserve(kStandardPassNames.size());
    // The index in the result equals the index in kStandardPassNames, and the order matters
    // because each pass works on the model the earlier ones left.
    for (const char* name : kStandardPassNames) passes.push_back(makePass(name));
    return passes;
}

}  // namespace zq
