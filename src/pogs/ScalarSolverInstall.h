// Makes the scalar proximal solver the one the solve dispatcher runs for
// solve method 1. The solver core cannot name this folder, so whoever links
// both (the C interface's set-up, the tests) calls this once.
#pragma once

#include <vector>

#include "admm/DecomposeSolver.h"
#include "rawmodel/ObjLAModelData.h"
#include "util/AdmmSettings.h"
#include "util/IterationTable.h"

namespace pogs {

void installScalarSolver();

// What the dispatcher's hook runs: the graph-form model of the record, the
// scalar proximal solver over it, the runner; the record of the run.
zq::SolveRun runScalarSolve(zq::ObjLAModelData& data, ::AdmmSettings& settings,
                            const std::vector<::IterationColumnSpec>& columns);

}  // namespace pogs
