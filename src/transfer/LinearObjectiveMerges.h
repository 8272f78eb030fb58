// Passes that merge the linear objective terms: per variable
// (MergeOneVarLinObjTrans) or all of them onto one new merged variable
// (MergeLinObjTrans, off unless the option "merge_linobj_enable" is set).
// Each term's weight and constant part are kept: the weight scales its
// coefficients and the constant goes into the objective constant.
#pragma once

#include "transfer/ModelTransfer.h"

namespace zq {

class MergeOneVarLinObjTrans : public ModelTransfer {
public:
    const char* name() const override { return "MergeOneVarLinObjTrans"; }
    // Two linear terms share a variable.
    bool isApplicable(Model& model, const AdmmSettings& settings) override;
    int apply(Model& model, const AdmmSettings& settings) override;
    ZQSolution& recover(ZQSolution& solution) override { return solution; }
};

class MergeLinObjTrans : public ModelTransfer {
public:
    // The merged variable and the elements it stands for; empty until a merge.
    MergedVarRecord merged;

    const char* name() const override { return "MergeLinObjTrans"; }
    // At least two linear terms.
    bool isApplicable(Model& model, const AdmmSettings& settings) override;
    int apply(Model& model, const AdmmSettings& settings) override;
    ZQSolution& recover(ZQSolution& solution) override;
};

}  // namespace zq
