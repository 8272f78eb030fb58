// The standard list of transformation passes the automatic block solver runs
// before its iterations: 28 named positions. A position whose pass is not
// available yet holds a stand-in of that name that is never applicable.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transfer/ModelTransfer.h"

namespace zq {

inline constexpr std::array<const char*, 28> kStandardPassNames = {
    "SimplifyTrans",          "RemoveUnUsedVarTrans",   "MergeMultiConstrTrans", "AddBoundForFreeVarTrans",
    "ComputableTrans",        "PropagateTrans",         "EliminateIeqTrans",     "PropagateTrans",
    "EliminateIeqTrans",      "RemoveUnUsedVarTrans",   "MergeVarBoundTrans",    "ComputableTrans",
    "MergeOneVarLinObjTrans", "MergeQPTrans",           "ToAvaTrans",            "MergeLinObjTrans",
    "RemoveUnUsedVarTrans",   "MergeVarBoundTrans",     "UnitVarObjTrans",       "MergeOneConstrTrans",
    "ToAxTrans",              "MergeMultiConstrTrans",  "ConstrUnSatCheck",      "ComputableTrans",
    "ContinuousVarIdTrans",   "BipartiteTrans",         "ComputableTrans",       "RemoveObjShiftTrans",
};

// Stands in for a pass that is not built yet: never applicable, recovers
// nothing.
class PlaceholderPass : public ModelTransfer {
public:
    explicit PlaceholderPass(std::string className) : className_(std::move(className)) {}
    const char* name() const override { return className_.c_str(); }
    bool isApplicable(Model&, const AdmmSettings&) override { return false; }
    int apply(Model&, const AdmmSettings&) override { return 0; }
    ZQSolution& recover(ZQSolution& solution) override { return solution; }

private:
    std::string className_;
};

using PassFactory = std::function<std::unique_ptr<ModelTransfer>()>;

// A fresh pass of the class, or its stand-in when the class has no factory.
std::unique_ptr<ModelTransfer> makePass(const std::string& className);
// Whether the class has a real implementation.
bool hasPassFactory(const std::string& className);
// Fresh objects for the 28 positions, in order.
std::vector<std::unique_ptr<ModelTransfer>> makeStandardPassList();

}  // namespace zq
