// The computability group: reshapes the raw model so that the block solver
// can take each objective term's proximal step on its own. Its members, run in
// this order (and recovered in reverse):
//  - SharedObjVarTrans: a term sharing elements with an earlier term gets copy
//    variables for them, tied to what they replace;
//  - ComputableQuadObjTrans: a variable of a non-quadratic, non-separable term
//    that sits in two constraints, or in one under a coefficient that is not a
//    scaled identity, is replaced in the constraints by a tied copy;
//  - ComputableScalarObjTrans: the same for a variable whose constraint
//    coefficient has a row with more than one nonzero;
//  - FillZeroObjTrans: constraint elements no term covers get zero terms, and
//    the terms are sorted by their first variable.
#pragma once

#include <cstdint>
#include <vector>

#include "transfer/ModelTransfer.h"

namespace zq {

class SharedObjVarTrans : public ModelTransfer {
public:
    // The largest variable id of the model when apply last ran; every entry
    // above it is a copy (or newer) and is dropped on recovery.
    std::int64_t maxId = -1;

    const char* name() const override { return "SharedObjVarTrans"; }
    bool isApplicable(Model& model, const AdmmSettings& settings) override;
    int apply(Model& model, const AdmmSettings& settings) override;
    ZQSolution& recover(ZQSolution& solution) override;
};

class ComputableQuadObjTrans : public ModelTransfer {
public:
    std::vector<Var> copies;  // made by the last apply, in creation order

    const char* name() const override { return "ComputableQuadObjTrans"; }
    bool isApplicable(Model& model, const AdmmSettings& settings) override;
    int apply(Model& model, const AdmmSettings& settings) override;
    ZQSolution& recover(ZQSolution& solution) override;
};

class ComputableScalarObjTrans : public ModelTransfer {
public:
    std::vector<Var> copies;

    const char* name() const override { return "ComputableScalarObjTrans"; }
    bool isApplicable(Model& model, const AdmmSettings& settings) override;
    int apply(Model& model, const AdmmSettings& settings) override;
    ZQSolution& recover(ZQSolution& solution) override;
};

class FillZeroObjTrans : public ModelTransfer {
public:
    const char* name() const override { return "FillZeroObjTrans"; }
    bool isApplicable(Model& model, const AdmmSettings& settings) override;
    int apply(Model& model, const AdmmSettings& settings) override;
    ZQSolution& recover(ZQSolution& solution) override { return solution; }
};

class ComputableTrans : public GroupModelTrans {
public:
    ComputableTrans();
    const char* name() const override { return "ComputableTrans"; }
};

}  // namespace zq
