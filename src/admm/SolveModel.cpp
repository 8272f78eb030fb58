#include "admm/SolveModel.h"

#include <atomic>
#include <string>
#include <vector>

#include "admm/AutoBGSolver.h"
#include "admm/ObjLAModelBuilder.h"
#include "admm/SolverRunner.h"
#include "kernel/DenseSplit.h"
#include "rawmodel/RawModel.h"
#include "util/Log.h"
#include "util/SolveStatus.h"

namespace zq {

namespace {
std::atomic<ScalarSolveHook> gScalarHook{nullptr};
}

void setScalarSolveHook(ScalarSolveHook hook) { gScalarHook.store(hook); }
ScalarSolveHook scalarSolveHook() { return gScalarHook.load(); }

ZQSolution solveModel(const ModelVarMap& map, const AdmmSettings& settings) {
    if (settings.solve_method != 0 && settings.solve_method != 1) return ZQSolution();
    std::vector<std::string> names{"PRIMAL_OBJ", "ALM_OBJ", "PRIMAL_INF", "DUAL_INF"};
    if (settings.use_hyper_callback || settings.hyper_callback) {
        names.emplace_back("RHO");
        names.emplace_back("ALPHA");
    }
    const auto columns = makeIterationColumnSpecs(names);
    AdmmSettings run = settings;
    auto lowerPenaltyIfNonConvex = [&run](const std::vector<std::shared_ptr<ProximalFunction>>& terms) {
        for (const auto& term : terms) {
            if (term && !term->isConvex()) {
                if (run.init_constr_penalty > 1.0) run.init_constr_penalty = 1.0;
                break;
            }
        }
    };

    if (settings.solve_method == 1) {
        // Refuses a model outside the scalar solver's class.
        ObjLAModelData data = buildObjLAModelData(map);
        lowerPenaltyIfNonConvex(data.f);
        const ScalarSolveHook hook = scalarSolveHook();
        if (!hook) {
            util::logText(util::LogLevel::Error, "The scalar proximal solver is not available in this build\n");
            ZQSolution none;
            none.status = SOLVE_ERROR;
            return none;
        }
        SolveRun result = hook(data, run, columns);
        result.solution.solveTime = result.seconds;
        result.solution.failure = result.failure;
        return ZQSolution::initFrom(map, result.solution);
    }

    // The block solver computes in double whatever precision is asked for.
    // Its products run one BLAS thread each, cut by size into pieces for
    // the solver's own threads: the caller's OpenBLAS count comes back at
    // the end, and no result depends on it.
    brask::SingleThreadedBlas singleBlas;
    const RawModel& model = *map.model;
    lowerPenaltyIfNonConvex(model.objTerms);
    // Made with the run's settings, which the runner hands it again.
    AutoBGSolver solver(run);
    // The passes change the copy; the summary reads the caller's model.
    RawModel copy(model);
    SolveRun result = runAutoBGSolver(copy, solver, run, columns, &model);
    ZQSolution record = result.solution;
    record.status = result.status;
    record.failure = result.failure;
    // A run whose iterate turned non-finite carries no values, whatever the
    // loop's own ending.
    if (solver.status == SOLVE_NAN_FOUND) record.status = SOLVE_NAN_FOUND;
    record.solveTime = result.seconds;
    return record;
}

}  // namespace zq
