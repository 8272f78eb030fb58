// The road from a dispatched model to a solution record: install model and
// settings in the solver, presolve, run the main loop, restore the solution,
// measure the run and print the summary.
#pragma once

#include <string>
#include <vector>

#include "admm/ADMM.h"

namespace zq {

class Model;

// Runs the ADMM solver on the model with the caller's settings (which the run
// changes: print gap, header interval) and the log columns. The summary reads
// `unchanged`, a model equal to `model` that the run leaves alone, when the
// caller holds one; else a copy taken before the passes.
SolveRun runAutoBGSolver(Model& model, ADMM& solver, AdmmSettings& settings,
                         const std::vector<IterationColumnSpec>& columns, const Model* unchanged = nullptr);

// The same road for the scalar proximal solver over its graph-form model.
SolveRun runScalarProximalSolver(Model& model, ADMM& solver, AdmmSettings& settings,
                                 const std::vector<IterationColumnSpec>& columns);

// The status name, or "UNKNOWN(<code>)" for a code without one.
std::string statusNameOrFallback(int status);

}  // namespace zq
