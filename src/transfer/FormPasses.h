// Passes that bring the constraints into the forms the later passes and the
// block solver expect. None changes a variable or the objective, so none has
// anything to recover.
#pragma once

#include "transfer/ModelTransfer.h"

namespace zq {

// Every constraint in vectorised form: matrix variables column-stacked,
// matrix bounds turned into columns.
class ToAvaTrans : public ModelTransfer {
public:
    const char* name() const override { return "ToAvaTrans"; }
    bool isApplicable(Model&, const AdmmSettings&) override { return true; }
    int apply(Model& model, const AdmmSettings& settings) override;
    ZQSolution& recover(ZQSolution& solution) override { return solution; }
};

// Inside one constraint, the terms over different views of one variable
// become one term per variable.
class MergeOneConstrTrans : public ModelTransfer {
public:
    const char* name() const override { return "MergeOneConstrTrans"; }
    bool isApplicable(Model& model, const AdmmSettings& settings) override;
    int apply(Model& model, const AdmmSettings& settings) override;
    ZQSolution& recover(ZQSolution& solution) override { return solution; }
};

// Every constraint term reads its variable's whole storage: A x, with a
// selection folded into A for a term over part of x.
class ToAxTrans : public ModelTransfer {
public:
    const char* name() const override { return "ToAxTrans"; }
    bool isApplicable(Model&, const AdmmSettings&) override { return true; }
    int apply(Model& model, const AdmmSettings& settings) override;
    ZQSolution& recover(ZQSolution& solution) override { return solution; }
};

}  // namespace zq
