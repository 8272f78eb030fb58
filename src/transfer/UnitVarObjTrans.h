// Gives every objective term a unit variable: a term whose views do not cover
// one variable's whole storage exactly once, in storage order, moves onto a
// new auxiliary variable holding exactly its elements; the constraints follow,
// and recovery copies the auxiliary values back onto the elements.
#pragma once

#include <vector>

#include "transfer/ModelTransfer.h"

namespace zq {

class UnitVarObjTrans : public ModelTransfer {
public:
    // One record per moved term, in objective order.
    std::vector<ConcatVarRecord> records;

    const char* name() const override { return "UnitVarObjTrans"; }
    bool isApplicable(Model& model, const AdmmSettings& settings) override;
    int apply(Model& model, const AdmmSettings& settings) override;
    ZQSolution& recover(ZQSolution& solution) override;
};

}  // namespace zq
