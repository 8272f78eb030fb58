// The solve run: model read-back through the C interface, expression trees,
// analysis, translation into the raw model, solve and hand-back.
#include "sdk/OptimizeRun.h"

#include <cmath>
#include <cstdio>
#include <optional>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "admm.h"
#include "admm/SolveModel.h"
#include "rawmodel/ZQSolution.h"
#include "analysis/ASTProblem.h"
#include "analysis/ENodeTransRules.h"
#include "analysis/FunctionValue.h"
#include "convert/ENodeConverter.h"
#include "vars/FunctionNames.h"
#include "expr/IdAble.h"
#include "matrix/ValueAlgebra.h"
#include "pipeline/Computability.h"
#include "pipeline/ErrorSites.h"
#include "pipeline/ModelEntityTables.h"
#include "pipeline/ObjectiveTranslation.h"
#include "pipeline/ReadBack.h"
#include "pipeline/ReturnCodes.h"
#include "prox/ProximalFunction.h"
#include "rawmodel/RawModel.h"
#include "sdk/SdkModel.h"
#include "tree/CModelHelper.h"
#include "tree/ENode.h"
#include "util/AdmmSettings.h"
#include "util/MyException.h"
#include "util/PhaseTimes.h"
#include "util/RunDeadline.h"
#include "util/Log.h"
#include "util/ScopeGuard.h"
#include "util/SolveStatus.h"

namespace zq {
namespace {

// Presolve decided the problem: its line, status and objectives, and for a
// solved one the fixed values. The analysis saw the objective minimised (a
// maximised one negated); `minimise` turns the value and the unbounded side
// back to the stated sense.
void reportPresolve(const ASTProblem& problem, const VarDirectory& directory, SolveResult* result,
                    bool minimise) {
    const double inf = std::numeric_limits<double>::infinity();
    result->iterations = 0;
    result->solveTime = 0;
    if (problem.infeasible) {
        util::logOut("#### PRESOLVE #### --- Infeasible Detected\n");
        result->status = SOLVE_INFEASIBLE;
        result->objective = result->dualObjective = inf;
    } else if (problem.unbounded) {
        util::logErr("#### PRESOLVE #### --- Unbounded Detected\n");
        result->status = SOLVE_UNBOUNDED;
        result->objective = result->dualObjective = minimise ? -inf : inf;
    } else if (problem.presolved) {
        util::logOut("#### PRESOLVE #### --- Solution Found\n");
        result->status = SOLVE_OPT_SUCCESS;
        result->objective = result->dualObjective = minimise ? problem.presolvedValue : -problem.presolvedValue;
        result->primalGap = result->dualGap = 0;
        ZQSolution fixed;
        for (const auto& [index, mem] : directory.memories) {
            auto it = problem.varBounds.find(mem);
            if (it != problem.varBounds.end()) fixed.vectorValues[mem] = it->second.lower;
        }
        copyValues(fixed, directory, directory.declarations, result);
    } else {
        throw CPythonGetError(pipeline_error::kReadBack);
    }
}

// A division by a constant at or within 1e-8 of zero has no value to solve
// for; refused before the analysis folds it into an infinite factor.
void refuseDivisionByZero(const ENode* tree, const std::string& where) {
    if (!tree) return;
    std::set<const ENode*> nodes;
    tree->collectNodes(nodes);
    for (const ENode* n : nodes)
        if (n && !divisorNotNearZero(n))
            throw OpMisMatchException(pipeline_error::kDivisionByZero,
                                      "Division by zero in " + where + ": " + treeText(n) +
                                          " divides by a constant within 1e-8 of zero");
}

// What the front end holds for one model: its entities, the variable
// directory, the expression trees and the analysed problem.
struct FrontEnd {
    ModelEntityTables tables;
    VarDirectory directory;
    std::unique_ptr<ENodeManager> manager;
    ASTProblem problem;
    bool minimise = true;
};

std::string variableCount(int n) { return std::to_string(n) + (n == 1 ? " variable" : " variables"); }

bool hasObjective(SdkModel* h) {
    int objective = -1;
    return admm_get_objective(h, &objective) == 0 && objective >= 0;
}

[[noreturn]] void refuseMissingObjective(SdkModel* h) {
    int total = 0;
    admm_get_int_attr(h, "numvars", &total);
    throw CPythonGetError(pipeline_error::kNoObjective,
                          "No objective is set: the model has " + variableCount(total) +
                              "; set a scalar objective with admm_set_objective (an objective it refused is not set)");
}

// The model's variables and entity shapes; a model whose objective and
// constraints use no variable is refused here, saying why.
void readModel(SdkModel* h, FrontEnd& fe) {
    util::PhaseTimer treeTime(util::kTree);
    readVariables(h, fe.tables);
    readEntityEntries(h, fe.tables);
    if (!fe.tables.varEntries.empty()) return;
    int total = 0;
    admm_get_int_attr(h, "numvars", &total);
    if (total == 0)
        throw std::runtime_error(
            "Empty model: no variables defined. Add at least one variable before calling optimize().");
    if (!hasObjective(h)) refuseMissingObjective(h);
    throw std::runtime_error("The objective and the constraints use none of the model's " + variableCount(total) +
                             ": nothing is left to optimise");
}

// The objective and constraint trees, checked for divisions by zero, and the
// analysis over them. The analysis and the translation minimise: a maximised
// objective is negated first, so the terms they add (indicators of
// constraints) keep their sign, and the solver reports with scale -1.
void analyseModel(SdkModel* h, FrontEnd& fe) {
    fe.directory = makeVarDirectory(fe.tables);
    fe.manager = std::make_unique<ENodeManager>(&fe.tables, h);
    ASTProblem& problem = fe.problem;
    problem.manager = fe.manager.get();
    problem.directory = &fe.directory;
    int objective = -1;
    if (admm_get_objective(h, &objective) != 0 || objective < 0) refuseMissingObjective(h);
    util::PhaseTimer treeTime(util::kTree);
    problem.objective = buildExpressionNode(*fe.manager, h, fe.tables, objective);
    for (ENode* c : readConstraints(*fe.manager, h, fe.tables)) problem.constraints.push_back(c);
    treeTime.stop();
    refuseDivisionByZero(problem.objective, "the objective");
    for (std::size_t i = 0; i < problem.constraints.size(); ++i)
        refuseDivisionByZero(problem.constraints[i], "constraint " + std::to_string(i));
    fe.minimise = admm_is_minsense(h) != 0;
    if (!fe.minimise) problem.objective = fe.manager->newNeg(problem.objective);
    util::PhaseTimer analysisTime(util::kAnalysis);
    problem.analyze();
}

// The time limit passed before the solver started: status 5 with no iterate.
// The solution buffers keep the zeros they were made with (the point the
// solver starts a convex model from), so the variables read 0 and the
// objective is its value there; the measures of the record are unknown.
void reportFrontEndTimeLimit(const AdmmSettings& settings, const char* phase, double limit, SolveResult* result) {
    const double inf = std::numeric_limits<double>::infinity();
    result->status = SOLVE_MAX_TIME;
    result->iterations = 0;
    result->solveTime = settings.elapsedSeconds();
    result->objective = result->primalGap = result->dualGap = inf;
    result->dualObjective = -inf;
    if (settings.verbose_level <= 2) {
        std::ostringstream os;
        os << "Time limit of " << limit << " s reached in the " << phase
           << ", before the solver started: no iterate, the variables are 0\n";
        util::logText(util::LogLevel::Summary, os.str());
    }
}

bool decidedByPresolve(const ASTProblem& problem) {
    return problem.infeasible || problem.unbounded || problem.presolved;
}

// The analysed problem, not decided by presolve, as the raw model: nothing
// left to solve, a non-scalar objective and a problem outside the splitting
// method's class are refused first.
RawModel translateProblem(FrontEnd& fe) {
    const ASTProblem& problem = fe.problem;
    if (!problem.objective) {
        // Nothing left to solve is a failure of the run, not a success.
        if (problem.collectVarSet().empty())
            throw std::runtime_error("Error: empty model (no objective, no variables).");
    } else if (!problem.objective->isScalarShape()) {
        throw ObjNotScalarError(pipeline_error::kObjectiveNotScalar, "The objective is not a scalar");
    }
    if (std::optional<std::string> failure = computabilityFailure(problem))
        throw ObjNotProximable(pipeline_error::kObjectiveNotProximable, *failure);
    // The objective is already negated for a maximisation.
    return astToRawModel(problem, true);
}

// Whether some objective term is not convex: the solver then only looks
// for a local point.
bool hasNonConvexTerm(const RawModel& model) {
    return std::any_of(model.objTerms.begin(), model.objTerms.end(),
                       [](const auto& f) { return f && !f->isConvex(); });
}

int runPipeline(SdkModel* h, SolveResult* result, const int32_t* intOptions, const double* doubleOptions,
                void* userData1, void* userData2, const char* logPath, AdmmSettings& settings,
                const char** message) {
    result->status = SOLVE_ERROR;
    FrontEnd fe;
    readModel(h, fe);

    if (intOptions) {
        const int nInt = static_cast<int>(settings.int_options.size());
        const int nBool = static_cast<int>(settings.bool_options.size());
        for (int i = 0; i < nInt; ++i) settings.setIntByIndex(i, intOptions[i]);
        for (int j = 0; j < nBool; ++j) settings.setBoolByIndex(j, intOptions[nInt + j] != 0);
    }
    if (doubleOptions)
        for (int k = 0; k < static_cast<int>(settings.double_options.size()); ++k)
            settings.setDoubleByIndex(k, doubleOptions[k]);
    settings.refresh();
    if (logPath) {
        settings.log_name = logPath;
        settings.log_file = std::fopen(logPath, "w");
        // The run's log goes to the file as well as to the console.
        if (settings.log_file) util::setLogFile(settings.log_file);
    }
    settings.hyper_callback = reinterpret_cast<AdmmHyperCallback>(userData1);
    settings.use_hyper_callback = userData1 != nullptr;
    settings.hyper_callback_data = userData2;
    fe.tables.userData = userData2;
    // No option picks the solve method: the automatic block solver runs.
    settings.solve_method = 0;

    // The time limit bounds the front end too: checked between its phases and,
    // through this thread's deadline, inside their long loops.
    RawModel model;
    const char* phase = "reading of the model";
    try {
        const util::RunDeadline deadline(settings.clock_start, settings.iter_time_limit);
        util::checkRunDeadlineNow();
        phase = "analysis";
        analyseModel(h, fe);
        if (decidedByPresolve(fe.problem)) {
            reportPresolve(fe.problem, fe.directory, result, fe.minimise);
            return 0;
        }
        util::checkRunDeadlineNow();
        phase = "translation";
        util::PhaseTimer translationTime(util::kTranslation);
        model = translateProblem(fe);
        fe.tables.releaseTensors();
        if (!fe.minimise) model.objScale = -model.objScale;
        // A constant outside a function's domain, or contradictory
        // constraints: infeasible without a solve.
        const bool outsideDomain = std::isinf(model.objConstant) && model.objConstant > 0;
        if (outsideDomain || model.normalize() == SOLVE_INFEASIBLE) {
            result->status = SOLVE_INFEASIBLE;
            result->iterations = 0;
            result->solveTime = 0;
            result->objective = result->dualObjective = std::numeric_limits<double>::infinity();
            return 0;
        }
        util::checkRunDeadlineNow();
    } catch (const util::RunDeadlinePassed& passed) {
        reportFrontEndTimeLimit(settings, phase, passed.seconds, result);
        return 0;
    }
    // The convexity test factorises the quadratic terms: part of setting the
    // solver up (the block solver reuses its answer and ordering).
    util::PhaseTimer convexityTime(util::kSetUp);
    const bool nonConvex = hasNonConvexTerm(model);
    convexityTime.stop();
    if (nonConvex)
        util::logText(util::LogLevel::Warning,
                      "The objective is not convex: the result is a local point, not a certified optimum.\n");
    ModelVarMap map(model);
    ZQSolution sol = solveModel(map, settings);
    result->status = sol.status;
    result->iterations = sol.iterations;
    result->solveTime = sol.solveTime;
    result->objective = sol.primalObjective;
    result->dualObjective = sol.dualObjective;
    result->primalGap = sol.primalGap;
    result->dualGap = sol.dualGap;
    // The solver caught an exception and ended the solve: the run itself
    // ends normally, but the caller learns what failed.
    if (sol.failure) {
        errorMessage() = classifyRunException(sol.failure).text;
        util::logText(util::LogLevel::Error, "Solve ended by an exception: " + errorMessage() + "\n");
        if (message) *message = errorMessage().c_str();
    }
    if (statusHasSolution(sol.status)) {
        const util::PhaseTimer handBackTime(util::kHandBack);
        copyValues(sol, fe.directory, fe.directory.declarations, result);
        writeBackSolution(fe.problem, *result);
    }
    return 0;
}

}  // namespace

std::size_t translateModel(SdkModel* h) {
    FrontEnd fe;
    readModel(h, fe);
    analyseModel(h, fe);
    if (decidedByPresolve(fe.problem)) return 0;
    RawModel model = translateProblem(fe);
    return model.objTerms.size() + model.constraints.size();
}

int optimizeRunImpl(SdkModel* model, SolveResult* result, const int32_t* intOptions, const double* doubleOptions,
                    void* userData1, void* userData2, const char* logPath, const char** message) {
    AdmmSettings settings = AdmmSettings::fromGlobalOptions();
    // A stream the host attached is given back when the run's own file closes.
    std::FILE* const hostLog = util::setLogFile(nullptr);
    util::setLogFile(hostLog);
    util::ScopeGuard closer(nullptr, [&settings, hostLog] {
        if (settings.log_file) {
            util::setLogFile(hostLog);
            std::fclose(settings.log_file);
        }
        settings.log_file = nullptr;
    });
    try {
        return runPipeline(model, result, intOptions, doubleOptions, userData1, userData2, logPath, settings, message);
    } catch (...) {
        RunFailure failure = classifyRunException(std::current_exception());
        errorMessage() = failure.text;
        if (message) *message = errorMessage().c_str();
        result->status = SOLVE_EXCEPT_ERROR;
        return failure.code;
    }
}

}  // namespace zq
