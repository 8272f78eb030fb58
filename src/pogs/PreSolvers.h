// Passes that bring the graph-form model towards y = A x before the scalar
// proximal solver's own rewrite: the x side made the populated one, and the
// maps Q and P in front of the terms removed (absorbed when square diagonal,
// lifted into new variables otherwise). Each maps the solution back.
#pragma once

#include <vector>

#include "transfer/ModelTransfer.h"

namespace zq {

class ToXSidePreSolver : public ModelTransfer {
public:
    const char* name() const override { return "ToXSidePreSolver"; }
    bool isApplicable(Model&, const AdmmSettings&) override { return true; }
    int apply(Model& model, const AdmmSettings& settings) override;
    ZQSolution& recover(ZQSolution& solution) override;

    bool swapped = false;
};

class ToScalarPreSolver : public ModelTransfer {
public:
    const char* name() const override { return "ToScalarPreSolver"; }
    bool isApplicable(Model&, const AdmmSettings&) override { return true; }
    int apply(Model& model, const AdmmSettings& settings) override;
    ZQSolution& recover(ZQSolution& solution) override;

    int rewriteCase = -1;
    int qCols = 0;
    int pCols = 0;
    std::vector<double> qDiagonal;
    std::vector<double> pDiagonal;
};

}  // namespace zq
