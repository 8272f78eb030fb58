/*
 * Wraps one scalar solve so that a standard exception becomes an error status, and registers that
 * wrapper as the hook of the solve dispatcher.
 */
#include "pogs/ScalarSolverInstall.h"

#include <exception>
#include <new>

#include "admm/SolveModel.h"
#include "admm/SolverRunner.h"
#include "pogs/ScalarProximalSolver.h"
#include "util/Log.h"
#include "util/SolveStatus.h"

namespace pogs {

zq::SolveRun runScalarSolve(zq::ObjLAModelData& data, ::AdmmSettings& settings,
                            const std::vector<::IterationColumnSpec>& columns) {
    zq::SolveRun run;
    try {
        zq::ADMMObjLAModel model(data);
        zq::ScalarProximalSolver solver;
        run = zq::runScalarProximalSolver(model, solver, settings, columns);
    } catch (const std::exception& e) {
        util::logText(util::LogLevel::Error, std::string("Scalar proximal solver: ") + e.what() + "\n");
        run = zq::SolveRun();
        run.status = zq::SOLVE_EXCEPT_ERROR;
    }
    // Both paths meet here, so the solution carries the status of the run even after a caught
    // exception. A status without a solution must not hand out stale primal or row values.
    run.solution.status = run.status;
    if (!zq::statusHasSolution(run.status)) {
        run.solution.primalValues.clear();
        run.solution.rowValues.clear();
    }
    return run;
}

void installScalarSolver() { zq::setScalarSolveHook(&runScalarSolve); }

}  // namespace pogs
