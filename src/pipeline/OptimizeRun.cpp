// The solve run: model read-back through the C interface, expression trees,
// analysis, translation into the raw model, solve and hand-back.
#include "pipeline/OptimizeRun.h"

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
#include "admm/ZQSolution.h"
#include "analysis/ASTProblem.h"
#include "analysis/ENodeTransRules.h"
#include "analysis/FunctionValue.h"
#include "convert/ENodeConverter.h"
#include "expr/IdAble.h"
#include "expr/FunctionNames.h"
#include "pipeline/ModelEntityTables.h"
#include "pipeline/ReadBack.h"
#include "pipeline/ReturnCodes.h"
#include "rawmodel/RawModel.h"
#include "sdk/SdkModel.h"
#include "tree/CModelHelper.h"
#include "tree/ENode.h"
#include "util/AdmmSettings.h"
#include "util/MyException.h"
#include "util/Log.h"
#include "util/ScopeGuard.h"
#include "util/SolveStatus.h"

namespace zq {
namespace {

constexpr int kSolveError = 10;
constexpr int kSolveExceptError = 8;

// The terms of a sum: Add/Subtract/Sum/Group are split, Negate flips the sign.
void splitTerms(ENode* n, double sign, std::vector<std::pair<double, ENode*>>& out) {
    if (n->isOp(Add) || n->isOp(Sum)) {
        for (ENode* c : n->children) splitTerms(c, sign, out);
    } else if (n->isOp(Subtract) && n->children.size() == 2) {
        splitTerms(n->children[0], sign, out);
        splitTerms(n->children[1], -sign, out);
    } else if (n->isOp(Negate) && n->children.size() == 1) {
        splitTerms(n->children[0], -sign, out);
    } else if (n->isOp(Group) && n->children.size() == 1) {
        splitTerms(n->children[0], sign, out);
    } else {
        out.emplace_back(sign, n);
    }
}

// A function node under scalar constant factors, negations and a sum over
// its elements; `summed` tells whether its value is summed over elements.
bool scaledFunction(ENode* n, double& weight, ENode*& fun, bool& summed) {
    if (n->isFunction()) {
        fun = n;
        return true;
    }
    if (n->isOp(SumElements) && n->children.size() == 1 && n->children[0]->isFunction()) {
        summed = true;
        fun = n->children[0];
        return true;
    }
    if ((n->isOp(Negate) || n->isOp(Group)) && n->children.size() == 1) {
        if (n->isOp(Negate)) weight = -weight;
        return scaledFunction(n->children[0], weight, fun, summed);
    }
    if ((n->isOp(ElemProduct) || n->isOp(MatProduct) || n->isOp(DotProduct)) && n->children.size() == 2) {
        ENode* a = n->children[0];
        ENode* b = n->children[1];
        if (a->isScalarConstant()) {
            weight *= a->getDouble();
            return scaledFunction(b, weight, fun, summed);
        }
        if (b->isScalarConstant()) {
            weight *= b->getDouble();
            return scaledFunction(a, weight, fun, summed);
        }
    }
    return false;
}

// The value of a function node over constant arguments, summed over the
// elements of its first argument; false when it cannot be evaluated here.
// `inDomain` turns false when an element lies outside the function's domain.
bool constantFunctionValue(const ENode* fun, double& value, bool& inDomain) {
    if (fun->children.empty()) return false;
    for (const ENode* c : fun->children)
        if (!c->isConstant()) return false;
    const std::vector<double> xs = fun->children[0]->values();
    if (fun->funType == USER_NORM) {
        const int p = fun->intParams.empty() ? 2 : fun->intParams[0];
        if (!fun->strParams.empty() || (p != 1 && p != 2)) return false;
        double t = 0;
        for (double x : xs) t += p == 1 ? std::fabs(x) : x * x;
        value = p == 1 ? t : std::sqrt(t);
        return true;
    }
    if (!hasFunctionValue(fun->funType)) return false;
    double a = 0, b = 0;
    if (fun->children.size() > 1) {
        if (!fun->children[1]->isScalarConstant()) return false;
        a = fun->children[1]->getDouble();
    }
    if (fun->children.size() > 2) {
        if (!fun->children[2]->isScalarConstant()) return false;
        b = fun->children[2]->getDouble();
    }
    value = 0;
    for (double x : xs) {
        std::optional<double> v = functionValueAt(fun->funType, x, a, b);
        if (!v) {
            inDomain = false;
            return true;
        }
        value += *v;
    }
    return true;
}

RawModel translate(ASTProblem& problem, bool minimise, bool& infeasible) {
    RawModel model;
    model.objSense = 0;
    std::int64_t nextId = IdAbleMixin<Value>::peekNextId();
    if (problem.objective) {
        std::vector<std::pair<double, ENode*>> terms;
        splitTerms(problem.objective, minimise ? 1.0 : -1.0, terms);
        for (auto& [sign, term] : terms) {
            double weight = sign;
            ENode* fun = nullptr;
            bool summed = false;
            if (term->isConstant()) {
                // A constant term adds its value.
                double total = 0;
                for (double v : term->values()) total += v;
                model.objConstant += sign * total;
            } else if (scaledFunction(term, weight, fun, summed)) {
                double value = 0;
                bool inDomain = true;
                if (constantFunctionValue(fun, value, inDomain)) {
                    // A function of constants adds its value; outside its
                    // domain the problem has no feasible point.
                    if (!inDomain) infeasible = true;
                    else model.objConstant += weight * value;
                    continue;
                }
                auto conv = makeENodeConverter(static_cast<unsigned>(fun->funType));
                if (!conv->convert(summed, weight, nullptr, fun, SliceRange{}, model, nextId))
                    std::rethrow_exception(conversionFailureError(*conv));
                for (auto& f : conv->results)
                    if (!model.addProximalFunction(f)) throw ObjNotProximable("ASTToRawModel", 1020, "The solver model refused a term of " + treeText(fun));
                model.objConstant += conv->constant;
            } else if (term->isAffine()) {
                Linear form = term->toLinear(SliceRange{});
                if (sign < 0) form = form * -1.0;
                if (!model.addLinearObjective(form)) throw ObjNotProximable("ASTToRawModel", 1030, "The solver model refused the linear term " + treeText(term));
            } else {
                throw ObjNotProximable("ASTToRawModel", 1040, "Objective term is neither affine nor a function with a proximal operator: " + treeText(term));
            }
        }
    }
    for (ENode* c : problem.constraints) {
        if (!model.addConstraint(c->toConstraint(SliceRange{}))) throw ObjNotProximable("ASTToRawModel", 1100, "The solver model refused the constraint " + treeText(c));
    }
    return model;
}

// Presolve decided the problem: its line, status and objectives, and for a
// solved one the fixed values.
void reportPresolve(const ASTProblem& problem, const VarDirectory& directory, SolveResult* result) {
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
        result->objective = result->dualObjective = -inf;
    } else if (problem.presolved) {
        util::logOut("#### PRESOLVE #### --- Solution Found\n");
        result->status = SOLVE_OPT_SUCCESS;
        result->objective = result->dualObjective = problem.presolvedValue;
        result->primalGap = result->dualGap = 0;
        ZQSolution fixed;
        for (const auto& [index, mem] : directory.memories) {
            auto it = problem.varBounds.find(mem);
            if (it != problem.varBounds.end()) fixed.vectorValues[mem] = it->second.lower;
        }
        copyValues(fixed, directory, directory.declarations, result);
    } else {
        throw CPythonGetError("PyInterface", 569);
    }
}

int runPipeline(SdkModel* h, SolveResult* result, const int32_t* intOptions, const double* doubleOptions,
                void* userData1, void* userData2, const char* logPath, AdmmSettings& settings) {
    result->status = kSolveError;
    ModelEntityTables tables;
    readVariables(h, tables);
    readEntityEntries(h, tables);
    if (tables.varEntries.empty())
        throw std::runtime_error(
            "Empty model: no variables defined. Add at least one variable before calling optimize().");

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
    }
    settings.hyper_callback = reinterpret_cast<AdmmHyperCallback>(userData1);
    settings.use_hyper_callback = userData1 != nullptr;
    settings.hyper_callback_data = userData2;
    tables.userData = userData2;
    VarDirectory directory = makeVarDirectory(tables);
    // No option picks the solve method: the automatic block solver runs.
    settings.solve_method = 0;

    ENodeManager mgr(&tables, h);
    ASTProblem problem;
    problem.manager = &mgr;
    problem.directory = &directory;
    int objective = -1;
    if (admm_get_objective(h, &objective) != 0 || objective < 0) throw CPythonGetError("PyInterface", 367, "No objective is set (PyInterface:367)");
    problem.objective = buildExpressionNode(mgr, h, tables, objective);
    for (ENode* c : readConstraints(mgr, h, tables)) problem.constraints.push_back(c);
    problem.analyze();

    const bool minimise = admm_is_minsense(h) != 0;
    if (problem.infeasible || problem.unbounded || problem.presolved) {
        reportPresolve(problem, directory, result);
        return 0;
    }
    if (!problem.objective) {
        // Nothing left to solve is a failure of the run, not a success.
        if (problem.collectVarSet().empty())
            throw std::runtime_error("Error: empty model (no objective, no variables).");
    } else if (!problem.objective->isScalarShape()) {
        throw ObjNotScalarError("PyInterface", 667, "The objective is not a scalar");
    }
    bool outsideDomain = false;
    RawModel model = translate(problem, minimise, outsideDomain);
    tables.releaseTensors();
    if (!minimise) model.objScale = -model.objScale;
    // Contradictory constraints, or a constant outside a function's domain:
    // infeasible without a solve.
    if (model.normalize() == SOLVE_INFEASIBLE || outsideDomain) {
        result->status = SOLVE_INFEASIBLE;
        result->iterations = 0;
        result->solveTime = 0;
        result->objective = result->dualObjective = std::numeric_limits<double>::infinity();
        return 0;
    }
    ModelVarMap map(model);
    ZQSolution sol = solveModel(map, settings);
    result->status = sol.status;
    result->iterations = sol.iterations;
    result->solveTime = sol.solveTime;
    result->objective = sol.primalObjective;
    result->dualObjective = sol.dualObjective;
    result->primalGap = sol.primalGap;
    result->dualGap = sol.dualGap;
    if (statusHasSolution(sol.status)) {
        copyValues(sol, directory, directory.declarations, result);
        writeBackSolution(problem, *result);
    }
    return 0;
}

}  // namespace

std::size_t translateModel(SdkModel* h) {
    ModelEntityTables tables;
    readVariables(h, tables);
    readEntityEntries(h, tables);
    VarDirectory directory = makeVarDirectory(tables);
    ENodeManager mgr(&tables, h);
    ASTProblem problem;
    problem.manager = &mgr;
    problem.directory = &directory;
    int objective = -1;
    if (admm_get_objective(h, &objective) != 0 || objective < 0)
        throw CPythonGetError("PyInterface", 367, "No objective is set (PyInterface:367)");
    problem.objective = buildExpressionNode(mgr, h, tables, objective);
    for (ENode* c : readConstraints(mgr, h, tables)) problem.constraints.push_back(c);
    problem.analyze();
    bool outsideDomain = false;
    RawModel model = translate(problem, admm_is_minsense(h) != 0, outsideDomain);
    return model.objTerms.size() + model.constraints.size();
}

int optimizeRunImpl(SdkModel* model, SolveResult* result, const int32_t* intOptions, const double* doubleOptions,
                    void* userData1, void* userData2, const char* logPath, const char** message) {
    AdmmSettings settings = AdmmSettings::fromGlobalOptions();
    util::ScopeGuard closer(nullptr, [&settings] {
        if (settings.log_file) std::fclose(settings.log_file);
        settings.log_file = nullptr;
    });
    try {
        return runPipeline(model, result, intOptions, doubleOptions, userData1, userData2, logPath, settings);
    } catch (...) {
        RunFailure failure = classifyRunException(std::current_exception());
        errorMessage() = failure.text;
        if (message) *message = errorMessage().c_str();
        result->status = kSolveExceptError;
        return failure.code;
    }
}

}  // namespace zq
