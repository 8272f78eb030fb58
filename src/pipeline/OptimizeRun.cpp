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
#include "expr/FunctionNames.h"
#include "expr/IdAble.h"
#include "expr/ValueAlgebra.h"
#include "pipeline/ModelEntityTables.h"
#include "pipeline/ReadBack.h"
#include "pipeline/ReturnCodes.h"
#include "prox/ProximalFunction.h"
#include "rawmodel/RawModel.h"
#include "sdk/SdkModel.h"
#include "tree/CModelHelper.h"
#include "tree/ENode.h"
#include "util/AdmmSettings.h"
#include "util/MyException.h"
#include "util/Log.h"
#include "util/RunPhases.h"
#include "util/ScopeGuard.h"
#include "util/SolveStatus.h"

namespace zq {
namespace {

constexpr int kSolveError = 10;
constexpr int kSolveExceptError = 8;

// One term of the objective: weight * node, or, when summed, the sum over
// the node's elements (those of one matrix `slice` of a tensor of rank above
// 2) of context .* node (no context: factor 1 everywhere).
struct ObjectiveTerm {
    double weight = 1.0;
    ENode* node = nullptr;
    bool summed = false;
    ValuePtr context;
    SliceRange slice;
};

// Bounds the recursion: a subtree nested deeper is kept as one term.
constexpr int kMaxSplitDepth = 10000;

// The sum of a value's entries.
double sumOfEntries(const Value& v) {
    double t = 0;
    for (int j = 0; j < v.cols; ++j)
        for (int i = 0; i < v.rows; ++i) t += v.getBroadcast(i, j);
    return t;
}

// The number of elements a term covers: the node's, or one matrix's.
std::size_t coveredCount(const ENode* n, const SliceRange& slice) {
    if (slice.empty() || n->shape.size() < 2) return elementCount(n->shape);
    return static_cast<std::size_t>(n->shape[n->shape.size() - 2]) * static_cast<std::size_t>(n->shape.back());
}

// A context of one entry is a plain factor.
void foldScalarContext(double& weight, ValuePtr& context) {
    if (context && context->numeric && context->rows == 1 && context->cols == 1) {
        weight *= context->getBroadcast(0, 0);
        context.reset();
    }
}

// The terms of the objective. Sums, differences, negations and constant
// factors are distributed, also under a sum over elements, where a constant
// tensor factor becomes the term's context and a tensor of rank above 2 is
// summed one matrix at a time; a zero weight drops the subtree.
void splitTerms(ENode* n, double weight, bool summed, ValuePtr context, const SliceRange& slice,
                std::vector<ObjectiveTerm>& out, int depth = 0) {
    if (weight == 0.0) return;
    foldScalarContext(weight, context);
    auto leaf = [&] { out.push_back(ObjectiveTerm{weight, n, summed, context, slice}); };
    if (depth > kMaxSplitDepth || n->isConstant() || n->isAffine()) return leaf();
    const std::size_t count = coveredCount(n, slice);
    const auto& ch = n->children;
    // Whether c stands element for element for n under the sum.
    auto covers = [&](const ENode* c) {
        return slice.empty() ? elementCount(c->shape) == count : c->shape == n->shape;
    };
    // Under a sum, the total factor of something constant across the elements.
    auto total = [&](const ValuePtr& ctx) { return ctx ? sumOfEntries(*ctx) : static_cast<double>(count); };
    // A child that covers every element of n keeps the sum and the context; a
    // scalar child under a sum counts once per element.
    auto part = [&](ENode* c, double w) {
        if (!summed || covers(c)) {
            splitTerms(c, w, summed, context, slice, out, depth + 1);
        } else if (c->isScalarShape()) {
            splitTerms(c, w * total(context), false, nullptr, SliceRange{}, out, depth + 1);
        } else {
            util::logErr("***Obj is not proximal fun\n");
            throw ObjNotProximable("ASTToRawModel", 1045,
                                   "A summand of another shape under a sum over elements is not supported: " +
                                       treeText(n));
        }
    };
    if ((n->isOp(Add) || n->isOp(Sum)) && !ch.empty()) {
        for (ENode* c : ch) part(c, weight);
        return;
    }
    if (n->isOp(Subtract) && ch.size() == 2) {
        part(ch[0], weight);
        part(ch[1], -weight);
        return;
    }
    if ((n->isOp(Negate) || n->isOp(Group)) && ch.size() == 1) {
        return splitTerms(ch[0], n->isOp(Negate) ? -weight : weight, summed, context, slice, out, depth + 1);
    }
    if (n->isOp(SumElements) && ch.size() == 1) {
        // An outer context of more than one entry cannot reach a scalar node.
        if (context) return leaf();
        for (const SliceRange& s : matrixSliceRanges(ch[0]->shape))
            splitTerms(ch[0], weight, true, nullptr, s, out, depth + 1);
        return;
    }
    if ((n->isOp(ElemProduct) || n->isOp(MatProduct) || n->isOp(DotProduct)) && ch.size() >= 2) {
        // All factors but one constant: scalar ones scale the weight; under a
        // sum elementwise tensor ones join the context.
        int varying = -1;
        for (std::size_t i = 0; i < ch.size(); ++i) {
            if (ch[i]->isConstant()) continue;
            if (varying >= 0) return leaf();
            varying = static_cast<int>(i);
        }
        if (varying < 0) return leaf();
        double w = weight;
        ValuePtr ctx = context;
        for (std::size_t i = 0; i < ch.size(); ++i) {
            if (static_cast<int>(i) == varying) continue;
            if (ch[i]->isScalarConstant()) {
                w *= ch[i]->getDouble();
            } else if (summed && !n->isOp(MatProduct) && (slice.empty() || ch[i]->shape == n->shape)) {
                ValuePtr v = ch[i]->toValue(slice);
                ctx = ctx ? dotTimes(0, ctx, 0, v, 1.0) : v;
            } else {
                return leaf();
            }
        }
        ENode* f = ch[static_cast<std::size_t>(varying)];
        if (!summed || covers(f)) return splitTerms(f, w, summed, ctx, slice, out, depth + 1);
        if (f->isScalarShape()) {
            // A scalar factor broadcast over the product: the context's total.
            if (ctx && static_cast<std::size_t>(ctx->rows) * static_cast<std::size_t>(ctx->cols) != count)
                return leaf();
            return splitTerms(f, w * total(ctx), false, nullptr, SliceRange{}, out, depth + 1);
        }
        return leaf();
    }
    leaf();
}

// The value of a function node over constant arguments, summed over the
// elements of its first argument (of one matrix slice, when given), each
// times its entry of `factors` when given; false when it cannot be evaluated
// here. `inDomain` turns false when an element lies outside the function's
// domain.
bool constantFunctionValue(const ENode* fun, const ValuePtr& factors, const SliceRange& slice, double& value,
                           bool& inDomain) {
    if (fun->children.empty()) return false;
    for (const ENode* c : fun->children)
        if (!c->isConstant()) return false;
    std::vector<double> xs, k;
    if (!factors && slice.empty()) {
        xs = fun->children[0]->values();
    } else {
        const ValuePtr x = fun->children[0]->toValue(slice);
        if (!x || !x->numeric) return false;
        if (factors && (!factors->numeric || factors->rows != x->rows || factors->cols != x->cols)) return false;
        for (int j = 0; j < x->cols; ++j)
            for (int i = 0; i < x->rows; ++i) {
                xs.push_back(x->getBroadcast(i, j));
                k.push_back(factors ? factors->getBroadcast(i, j) : 1.0);
            }
    }
    if (k.empty()) k.assign(xs.size(), 1.0);
    if (fun->funType == USER_NORM) {
        const int p = fun->intParams.empty() ? 2 : fun->intParams[0];
        if (factors || !slice.empty() || !fun->strParams.empty() || (p != 1 && p != 2)) return false;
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
    for (std::size_t i = 0; i < xs.size(); ++i) {
        std::optional<double> v = functionValueAt(fun->funType, xs[i], a, b);
        if (!v) {
            inDomain = false;
            return true;
        }
        value += k[i] * *v;
    }
    return true;
}

// The sum of a constant node's entries (of its slice), each times its
// context entry.
double constantTermValue(const ENode* n, bool summed, const ValuePtr& context, const SliceRange& slice) {
    if (summed && (context || !slice.empty())) {
        ValuePtr v = n->toValue(slice);
        return sumOfEntries(context ? *dotTimes(0, context, 0, v, 1.0) : *v);
    }
    double total = 0;
    for (double v : n->values()) total += v;
    return total;
}

// One objective term of an affine node into the model's linear objective.
void addAffineTerm(const ObjectiveTerm& t, RawModel& model) {
    Linear form = t.node->toLinear(t.summed ? t.slice : SliceRange{});
    if (t.summed) {
        if (t.context) form.multiplyByValue(t.context, Elementwise);
        form = Linear::sumAll(form);
    }
    form *= t.weight;
    if (!model.addLinearObjective(form))
        throw ObjNotProximable("ASTToRawModel", 1030, "The solver model refused the linear term " + treeText(t.node));
}

// A product of two non-constant operands inside a function's argument is not
// affine; the linear forms cannot hold it, so it is refused by name.
void refuseVariableProducts(const ENode* fun) {
    std::set<const ENode*> nodes;
    for (const ENode* c : fun->children)
        if (c) c->collectNodes(nodes);
    for (const ENode* n : nodes) {
        if (!n || !(n->isOp(ElemProduct) || n->isOp(DotProduct) || n->isOp(MatProduct))) continue;
        const auto varying = std::count_if(n->children.begin(), n->children.end(),
                                           [](const ENode* c) { return c && !c->isConstant(); });
        if (varying >= 2)
            throw ObjNotProximable("ASTToRawModel", 1040,
                                   "The argument of " + treeText(fun) + " is not affine: " + treeText(n) +
                                       " multiplies two non-constant expressions");
    }
}

// One objective term of a function node: its value when its arguments are
// constants, else its converter's functions.
void addFunctionTerm(const ObjectiveTerm& t, RawModel& model, std::int64_t& nextId, double& constant, bool& infeasible) {
    const ENode* fun = t.node;
    double value = 0;
    bool inDomain = true;
    const SliceRange& slice = t.slice;
    if (constantFunctionValue(fun, t.summed ? t.context : nullptr, slice, value, inDomain)) {
        // A function of constants adds its value; outside its domain the
        // problem has no feasible point.
        if (!inDomain) infeasible = true;
        else constant += t.weight * value;
        return;
    }
    refuseVariableProducts(fun);
    auto conv = makeENodeConverter(static_cast<unsigned>(fun->funType));
    if (!conv->convert(t.summed, t.weight, t.summed ? t.context : nullptr, fun, slice, model, nextId))
        std::rethrow_exception(conversionFailureError(*conv));
    for (auto& f : conv->results) {
        // Only elementwise functions take a per-element context; dropping it
        // for any other would solve a different problem.
        if (t.summed && t.context && !dynamic_cast<BatchScalarProxFun*>(f.get())) {
            util::logErr("***Obj is not proximal fun\n");
            throw ObjNotProximable("ASTToRawModel", 1015,
                                   "A constant tensor factor applies only to an elementwise function: " +
                                       treeText(fun));
        }
        if (!model.addProximalFunction(f))
            throw ObjNotProximable("ASTToRawModel", 1020, "The solver model refused a term of " + treeText(fun));
    }
    constant += conv->constant;
}

// The shape a constraint node compares: its own, else its first operand's.
const std::vector<int>& constraintShape(const ENode* c) {
    if (c->shape.size() <= 2 && !c->children.empty()) return c->children[0]->shape;
    return c->shape;
}

void addOrFail(RawModel& model, const Constraint& row, const std::string& what) {
    if (!model.addConstraint(row)) throw ObjNotProximable("ASTToRawModel", 1100, "The solver model refused " + what);
}

// The bounds analysis moved into the bound map, for the elements the trees
// still use: one constraint per run of neighbouring elements with equal
// bounds (x == lower when they are equal, -x >= -upper for an upper bound
// alone).
void addBoundConstraints(RawModel& model, const ASTProblem& problem) {
    for (const auto& [mem, b] : problem.varBounds) {
        const std::size_t n = std::min<std::size_t>(b.used.size(), static_cast<std::size_t>(std::max<std::int64_t>(mem.size, 0)));
        std::size_t i = 0;
        while (i < n) {
            if (!b.used[i] || !b.isBounded(i)) {
                ++i;
                continue;
            }
            std::size_t j = i + 1;
            while (j < n && b.used[j] && b.isBounded(j) && b.lower[j] == b.lower[i] && b.upper[j] == b.upper[i]) ++j;
            const Var x = i == 0 && j == static_cast<std::size_t>(mem.size) ? Var(mem) : Var(mem, RangeList{IndexRange(i, j)});
            const double lo = b.lower[i], up = b.upper[i];
            const std::string what = "a bound of " + mem.name();
            if (b.hasLower(i) && b.hasUpper(i))
                addOrFail(model, lo == up ? Constraint({LinTerm(x)}, kSenseEqual, lo) : Constraint(x, lo, up), what);
            else if (b.hasLower(i))
                addOrFail(model, Constraint({LinTerm(x)}, kSenseGreater, lo), what);
            else
                addOrFail(model, Constraint({LinTerm(x, -1.0)}, kSenseGreater, -up), what);
            i = j;
        }
    }
}

// The constraint rows of the model, in this order: every constraint node
// (one row block per matrix of a tensor of rank above 2), the bounds that
// the analysis keeps per element, then the equalities that symmetric and
// diagonal variables imply.
void addConstraintRows(const ASTProblem& problem, RawModel& model) {
    for (std::size_t i = 0; i < problem.constraints.size(); ++i) {
        const ENode* c = problem.constraints[i];
        const bool linear = (c->isOp(GeZero) || c->isOp(Equal)) && c->property <= NONPOS && !c->children.empty() &&
                            std::all_of(c->children.begin(), c->children.end(),
                                        [](const ENode* d) { return d->isLinear(); });
        if (!linear) {
            util::logErr("***Constraint %zu is not linear\n", i);
            throw ObjNotProximable("PyInterface", 670, "Constraint " + std::to_string(i) + " is not linear: " + treeText(c));
        }
    }
    for (ENode* c : problem.constraints)
        for (const SliceRange& slice : matrixSliceRanges(constraintShape(c)))
            addOrFail(model, c->toConstraint(slice), "the constraint " + treeText(c));
    addBoundConstraints(model, problem);
    if (!problem.directory) return;
    for (int property : {SYM, DIAG}) {
        for (const auto& [index, decl] : problem.directory->declarations) {
            if (decl.property != property) continue;
            // Squareness is checked when the variables are read.
            const int n = decl.shape.empty() ? 1 : decl.shape.back();
            const Var X(problem.directory->memories.at(index),
                        RangeList{IndexRange(0, static_cast<std::uint64_t>(n) * static_cast<std::uint64_t>(n))}, n, n);
            for (const Constraint& row : property == SYM ? symmetryConstraints(X) : diagonalConstraints(X))
                addOrFail(model, row, (property == SYM ? "the symmetry of " : "the diagonal form of ") + decl.name);
        }
    }
}

RawModel translate(ASTProblem& problem, bool minimise, bool& infeasible) {
    RawModel model;
    model.objSense = 0;
    std::int64_t nextId = IdAbleMixin<Value>::peekNextId();
    if (problem.objective) {
        std::vector<ObjectiveTerm> terms;
        splitTerms(problem.objective, minimise ? 1.0 : -1.0, false, nullptr, SliceRange{}, terms);
        for (const ObjectiveTerm& t : terms) {
            if (t.node->isConstant()) {
                // A constant term adds its value.
                model.objConstant += t.weight * constantTermValue(t.node, t.summed, t.context, t.slice);
            } else if (t.node->isAffine()) {
                addAffineTerm(t, model);
            } else if (t.node->isFunction()) {
                addFunctionTerm(t, model, nextId, model.objConstant, infeasible);
            } else {
                util::logErr("***Obj is not proximal fun\n");
                throw ObjNotProximable("ASTToRawModel", 1040,
                                       "Objective term is neither affine nor a function with a proximal operator: " +
                                           treeText(t.node));
            }
        }
    }
    addConstraintRows(problem, model);
    return model;
}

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
        throw CPythonGetError("PyInterface", 569);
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
            throw OpMisMatchException("ENode", 1830,
                                      "Division by zero in " + where + ": " + treeText(n) +
                                          " divides by a constant within 1e-8 of zero");
}

int runPipeline(SdkModel* h, SolveResult* result, const int32_t* intOptions, const double* doubleOptions,
                void* userData1, void* userData2, const char* logPath, AdmmSettings& settings,
                const char** message) {
    result->status = kSolveError;
    util::runPhaseTimes() = {};
    std::optional<util::PhaseTimer> treeTimer(std::in_place, util::RunPhase::Tree);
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
        // The run's log goes to the file as well as to the console.
        if (settings.log_file) util::setLogFile(settings.log_file);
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
    // The analysis and the translation minimise: a maximised objective is
    // negated first, so the terms they add (indicators of constraints) keep
    // their sign, and the solver reports with scale -1.
    refuseDivisionByZero(problem.objective, "the objective");
    for (std::size_t i = 0; i < problem.constraints.size(); ++i)
        refuseDivisionByZero(problem.constraints[i], "constraint " + std::to_string(i));
    const bool minimise = admm_is_minsense(h) != 0;
    if (!minimise) problem.objective = mgr.newNeg(problem.objective);
    treeTimer.reset();
    {
        util::PhaseTimer timer(util::RunPhase::Analysis);
        problem.analyze();
    }

    if (problem.infeasible || problem.unbounded || problem.presolved) {
        reportPresolve(problem, directory, result, minimise);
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
    std::optional<util::PhaseTimer> translationTimer(std::in_place, util::RunPhase::Translation);
    RawModel model = translate(problem, true, outsideDomain);
    tables.releaseTensors();
    if (!minimise) model.objScale = -model.objScale;
    // Contradictory constraints, or a constant outside a function's domain:
    // infeasible without a solve.
    const bool contradictory = model.normalize() == SOLVE_INFEASIBLE;
    translationTimer.reset();
    if (contradictory || outsideDomain) {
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
    // The solver caught an exception and ended the solve: the run itself
    // ends normally, but the caller learns what failed.
    if (sol.failure) {
        errorMessage() = classifyRunException(sol.failure).text;
        util::logText(util::LogLevel::Error, "Solve ended by an exception: " + errorMessage() + "\n");
        if (message) *message = errorMessage().c_str();
    }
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
    if (admm_is_minsense(h) == 0) problem.objective = mgr.newNeg(problem.objective);
    problem.analyze();
    bool outsideDomain = false;
    RawModel model = translate(problem, true, outsideDomain);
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
        result->status = kSolveExceptError;
        return failure.code;
    }
}

}  // namespace zq
