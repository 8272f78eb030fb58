// Where a translated, normalised raw model meets the solver core: the solver
// is picked by the settings' solve method, run, and its record returned.
#pragma once

#include <vector>

#include "admm/DecomposeSolver.h"
#include "rawmodel/ObjLAModelData.h"
#include "rawmodel/ZQSolution.h"
#include "util/AdmmSettings.h"
#include "util/IterationTable.h"

namespace zq {

// The scalar proximal solver's road (solve method 1): runs on the model's
// column data with the run settings and log columns. Filled in by that
// solver; null until then.
using ScalarSolveHook = SolveRun (*)(ObjLAModelData& data, AdmmSettings& settings,
                                     const std::vector<IterationColumnSpec>& columns);
void setScalarSolveHook(ScalarSolveHook hook);
ScalarSolveHook scalarSolveHook();

// Method 0: the automatic block solver; 1: the scalar proximal solver (an
// SOLVE_ERROR record while none is installed); any other: an empty record.
ZQSolution solveModel(const ModelVarMap& map, const AdmmSettings& settings);

}  // namespace zq
