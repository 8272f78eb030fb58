// Passes that bring the graph-form model towards y = A x before the scalar
// proximal solver's own rewrite: the x side made the populated one, and the
// maps Q and P in front of the terms removed (absorbed when square diagonal,
// lifted into new variables otherwise). Each maps the solution back.
#pragma once

#include <memory>
#include <vector>

#include "matrix/container/BlockMatrix.h"
#include "transfer/ModelTransfer.h"

namespace zq {

class BasicPFun;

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

// The last pass: the constraints become indicator terms on the rows of one
// matrix, y = A' x', with the objective terms on its columns. Without
// inequality rows, a zero right-hand side and a square nonsingular diagonal
// on one side, that side's variables are eliminated instead.
class EliminateConsPreSolver : public ModelTransfer {
public:
    const char* name() const override { return "EliminateConsPreSolver"; }
    bool isApplicable(Model&, const AdmmSettings&) override { return true; }
    // 0, or SOLVE_INFEASIBLE for a range row whose lower bound exceeds its
    // upper one, or SOLVE_PRE_FAILURE for a model whose blocks do not fit
    // together or that still has a map in front of its terms.
    int apply(Model& model, const AdmmSettings& settings) override;
    ZQSolution& recover(ZQSolution& solution) override;

    // 6 no z side (stack A over C); 4, 5 eliminate x, z; 0 stack both sides,
    // also taken for the recognised cases 1 to 3, which have no rewrite of
    // their own.
    int rewriteCase = -1;
    int xCount = 0;
};

// The grids of `rows` laid out as one grid, row by row, leaving out empty
// ones; nothing left gives the model's empty grid.
BlockMatrix alignedGrid(const std::vector<std::vector<BlockMatrix>>& rows);

// Indicator of l <= y <= u (an absent bound is no limit, l = u an equality);
// null for l > u.
std::shared_ptr<BasicPFun> makeRangeTerm(double l, double u);
// The indicator of y = w.
std::shared_ptr<BasicPFun> makeEqualityTerm(double w);
// The zero function on a new one-element variable numbered by its position.
std::shared_ptr<BasicPFun> makeZeroPadTerm(int position);

}  // namespace zq
