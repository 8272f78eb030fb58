// Binding checks and application, the solution buffers and the objective
// value reported after a solve.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "admm.h"
#include "sdk/ConstantFolder.h"
#include "sdk/FunctionCatalog.h"
#include "sdk/SdkCommon.h"
#include "sdk/SdkModel.h"
#include "sdk/SdkTensor.h"
#include "sdk/SolveContext.h"
#include "sdk/TensorAttributes.h"
#include "util/Log.h"
#include "util/SolveStatus.h"

namespace {

bool isConstantKind(int kind) { return kind == ADMM_KIND_S || kind == ADMM_KIND_D; }

constexpr int kSumFunction = 111;

// codeName indexes this table directly with the operator code, so the order must follow the
// ADMM_OP_ values, with POW as the last entry, because ADMM_OP_POW is the upper bound of that
// lookup.
const char* const kOperatorNames[] = {"NOP", "NEG", "TRS", "SLC", "RSP", "ADD", "SUB", "MUL", "DIV", "MML", "POW"};

// What an operator or function code applies, for messages.
std::string codeName(int code) {
    // The ranges are tried in turn: built-in operators, then user functions from
    // ADMM_UDF_CODE_BASE upwards, then the catalog. A code that none of them knows still yields
    // printable text, so messages can be built for any value.
    if (code >= 0 && code <= ADMM_OP_POW) return kOperatorNames[code];
    if (code >= ADMM_UDF_CODE_BASE) return "user function " + std::to_string(code);
    if (const FunInfo* info = FunctionCatalog::instance().find(code)) return info->name;
    return "code " + std::to_string(code);
}

// Gives the name in quotes when the row can be read and has one, and otherwise the bare index, so
// an unnamed parameter can still be told apart in a message.
std::string paramName(const ModelStore& store, int index) {
    ParamRow row;
    if (store.paramAt(index, row) == ADMM_OKAY && row.name) return std::string("\"") + row.name + "\"";
    return std::to_string(index);
}

// Why folding `where` failed with code, as far as the folder tells.
std::string foldFailure(const ModelStore& store, const ConstantFolder& folder, int code, const std::string& where) {
    // An unbound parameter is handled first because the user can act on it directly. The other
    // failures are described by the expression that failed, or only by the place when the folder
    // reports no expression.
    if (code == ADMM_UNBOUNDED_PARAM && folder.failedParameter() >= 0)
        return "Parameter " + paramName(store, folder.failedParameter()) + " in " + where +
               " has no binding: bind it in the problem context";
    std::string text;
    if (folder.failedExpression() >= 0)
        text = "Expression " + std::to_string(folder.failedExpression()) + " (" + codeName(folder.failedCode()) +
               ") in " + where + " cannot be evaluated from its constant operands: " + admm_explain_err(code);
    else
        text = "The constants of " + where + " cannot be evaluated: " + admm_explain_err(code);
    switch (code) {
        case ADMM_ALGEBRAIC_ERROR:
            return text + " (an operand outside the function's domain, such as the log of a number at or below 0, "
                          "or a division by an exact zero)";
        case ADMM_SHAPE_MISMATCHED: return text + " (operand shapes that do not combine)";
        default: return text;
    }
}

}  // namespace

// Checks each binding on its own and changes nothing in the model. Two bindings of the same
// parameter both have to pass here; applyBindings then uses the first of them. Errors from the
// store or from entityShape are returned without a text in why.
int SdkModel::checkBindings(const ProblemContext& ctx, std::string* why) const {
    // Callers may pass a null why, so the text is stored only when there is somewhere to put it,
    // while the code is returned either way.
    auto refuse = [why](int code, std::string text) {
        if (why) *why = std::move(text);
        return code;
    };
    for (const ParamBinding& b : ctx.bindings) {
        const std::string name = "\"" + b.name + "\"";
        int param;
        if (store->findParam(b.name.c_str(), param) != ADMM_OKAY)
            return refuse(ADMM_PARAM_NOT_FOUND,
                          "The problem context binds " + name + ", which names no parameter of the model");
        SdkShape shape;
        if (int code = entityShape(TABLE_PARAM, param, shape)) return code;
        ParamRow row;
        if (int code = store->paramAt(param, row)) return code;
        const int64_t c = shape.elementCount();
        SdkTensor view;
        if (b.isDense) {
            // Dense values are matched to elements by position, so the count must be exact: a
            // shape of 2 by 3 takes 6 values, not 5 or 7. The sparse branch accepts fewer entries
            // than elements and refuses only more.
            if (b.count != c)
                return refuse(ADMM_SHAPE_MISMATCHED, "The binding of parameter " + name + " holds " +
                                                         std::to_string(b.count) + " values; its shape " +
                                                         sdk::shapeText(shape) + " holds " + std::to_string(c));
            view.makeDense(shape, b.values.data(), false);
        } else {
            if (b.count > c)
                return refuse(ADMM_SHAPE_MISMATCHED, "The binding of parameter " + name + " holds " +
                                                         std::to_string(b.count) + " entries; its shape " +
                                                         sdk::shapeText(shape) + " holds " + std::to_string(c));
            // Indices are flat positions in the shape, so for 6 elements 0 to 5 are valid.
            // Negative ones have to be refused before the conversion to uint64_t below, which
            // would turn them into huge positions.
            for (int64_t i : b.indices)
                if (i < 0 || i >= c)
                    return refuse(ADMM_SHAPE_MISMATCHED, "The binding of parameter " + name + " has the index " +
                                                             std::to_string(i) + ", outside its shape " +
                                                             sdk::shapeText(shape));
            // The tests may sort the entries: work on a copy of the binding's arrays.
            std::vector<uint64_t> idx(b.indices.begin(), b.indices.end());
            view.makeSparse(shape, idx.size(), idx.data(), b.values.data(), true);
        }
        // A mask of 0 means the parameter asks for no attributes, and the test over the values is
        // then skipped.
        if (row.attrs != 0 && !tensorHasAttr(view, row.attrs, nullptr))
            return refuse(ADMM_ATTR_NOT_MET, "The binding of parameter " + name +
                                                 " does not have the parameter's attributes (mask " +
                                                 std::to_string(row.attrs) + ")");
    }
    return ADMM_OKAY;
}

// Works in three passes: size every used variable, map variables to slots, then allocate one
// zeroed buffer per slot. A model that uses no variables succeeds without a buffer table.
// solveMessage is emptied at the start, so text found in it afterwards belongs to this call.
int SdkModel::allocSolution() {
    clearSolution();
    solveMessage.clear();
    int total = 0;
    std::vector<int> used;
    if (int code = listUsedEntities(ADMM_KIND_V, total, used)) return code;
    if (used.empty()) return ADMM_OKAY;
    // Sized first: each solution is one array of the run, held to the limit
    // of any array a computation makes, and refused (naming the variable)
    // before anything is allocated.
    std::vector<int64_t> counts(used.size(), 1);
    // Builds the message, logs it and returns the error code, so a caller can return its result
    // directly. It reads counts[i], which must already hold the size of variable i. An unnamed
    // variable appears as # and its index.
    auto describe = [&](std::size_t i, const char* what) {
        VarRow row{};
        const bool named = store->varAt(used[i], row) == ADMM_OKAY && row.name;
        SdkShape shape;
        entityShape(TABLE_VAR, used[i], shape);
        char text[320];
        std::snprintf(text, sizeof text,
                      "The solution of variable %s%s (shape %s) needs %llu bytes%s",
                      named ? "" : "#", named ? row.name : std::to_string(used[i]).c_str(),
                      sdk::shapeText(shape).c_str(),
                      static_cast<unsigned long long>(counts[i]) * sizeof(double), what);
        solveMessage = text;
        util::logErr("%s\n", text);
        return ADMM_SIZE_TOO_LARGE;
    };
    const uint64_t limit = sdk::workLimitBytes();
    for (std::size_t i = 0; i < used.size(); ++i) {
        SdkShape shape;
        // A variable with no elements still gets one double. A request for zero bytes may return
        // null from calloc, which the loop below would take for a failed allocation.
        if (entityShape(TABLE_VAR, used[i], shape) == ADMM_OKAY)
            counts[i] = std::max<int64_t>(shape.elementCount(), 1);
        // Dividing the limit instead of multiplying the count keeps a huge count from wrapping
        // round. With a limit of 1000 bytes, 125 doubles pass and 126 are refused.
        if (static_cast<uint64_t>(counts[i]) > limit / sizeof(double)) {
            const std::string over =
                ", more than the limit of " + std::to_string(limit) + " bytes for one array";
            return describe(i, over.c_str());
        }
    }
    // Slots are dense numbers over the used variables only, and -1 marks a variable without a
    // buffer. With 5 variables of which 1 and 4 are used, the map becomes -1, 0, -1, -1, 1.
    slotOfVar.assign(static_cast<std::size_t>(total), -1);
    for (std::size_t i = 0; i < used.size(); ++i)
        slotOfVar[static_cast<std::size_t>(used[i])] = static_cast<int>(i);
    auto** buffers = static_cast<double**>(std::calloc(used.size(), sizeof(double*)));
    if (!buffers) {
        slotOfVar.clear();
        solveMessage = "The solution's buffer table could not be allocated";
        return ADMM_SIZE_TOO_LARGE;
    }
    // The table is registered in result before any buffer is filled in, and calloc left its
    // entries null. If a later allocation fails, the buffers obtained so far can be reached
    // through result when clearSolution runs.
    result.buffers = buffers;
    result.slotCount = static_cast<int32_t>(used.size());
    for (std::size_t i = 0; i < used.size(); ++i) {
        buffers[i] =
            static_cast<double*>(std::calloc(static_cast<std::size_t>(counts[i]), sizeof(double)));
        if (!buffers[i]) {
            // Clearing comes before describe, so the message is written after the reset and
            // remains for the caller to read. describe needs only the local counts and used
            // arrays.
            clearSolution();
            return describe(i, ", which could not be allocated");
        }
    }
    return ADMM_OKAY;
}

// Binding happens in a fixed order: store the bound data as constant tensors, replace parameter
// references in operand rows and constraints, then fold the objective and the constraint sides.
// Folding comes last because it needs the constants in place. The model is changed as it goes, and
// an early return does not undo earlier steps.
int SdkModel::applyBindings(const ProblemContext& ctx, std::string* why) {
    const int params = store->rowCount(TABLE_PARAM);
    // One entry per parameter, with a negative kind meaning that it is unbound. boundOf turns that
    // into a null pointer.
    std::vector<OperandRef> bound(static_cast<std::size_t>(params), OperandRef{-1, -1});
    for (const ParamBinding& b : ctx.bindings) {
        int param;
        if (store->findParam(b.name.c_str(), param) != ADMM_OKAY) return ADMM_PARAM_NOT_FOUND;
        SdkShape shape;
        if (int code = entityShape(TABLE_PARAM, param, shape)) return code;
        int index;
        OperandRef ref;
        if (b.isDense) {
            if (int code = addDense(shape, b.values.data(), index)) return code;
            ref = {ADMM_KIND_D, index};
        } else {
            if (int code = addSparse(shape, b.count, b.indices.data(), b.values.data(), index)) return code;
            ref = {ADMM_KIND_S, index};
        }
        // The first binding of a parameter wins; a later one for the same parameter does not
        // replace the reference.
        if (bound[static_cast<std::size_t>(param)].kind < 0) bound[static_cast<std::size_t>(param)] = ref;
    }
    auto boundOf = [&](int p) -> const OperandRef* {
        if (p < 0 || p >= params || bound[static_cast<std::size_t>(p)].kind < 0) return nullptr;
        return &bound[static_cast<std::size_t>(p)];
    };
    const int operands = store->rowCount(TABLE_OPERAND);
    for (int r = 0; r < operands; ++r) {
        OperandRow op;
        if (int code = store->operandAt(r, op)) return code;
        // Only parameter operands are rewritten. One without a binding keeps its reference and is
        // not refused here, so an unbound parameter matters only if a fold below needs its value.
        if (op.type != ADMM_KIND_P) continue;
        if (const OperandRef* ref = boundOf(op.ref))
            if (int code = store->setOperand(r, ref->kind, ref->index)) return code;
    }
    for (SdkConstraint& c : constraints) {
        // The pairs hold pointers into the constraint, so both sides are rewritten in place by the
        // same code. A side that is itself an unbound parameter is refused at once, with the
        // constraint's position in the message.
        for (auto [index, kind] : {std::pair<int32_t*, int32_t*>{&c.lhsIndex, &c.lhsKind},
                                   std::pair<int32_t*, int32_t*>{&c.rhsIndex, &c.rhsKind}}) {
            if (*kind != ADMM_KIND_P) continue;
            const OperandRef* ref = boundOf(*index);
            if (!ref) {
                if (why)
                    *why = "Parameter " + paramName(*store, *index) + " in constraint " +
                           std::to_string(&c - constraints.data()) + " has no binding: bind it in the problem context";
                return ADMM_UNBOUNDED_PARAM;
            }
            *kind = ref->kind;
            *index = ref->index;
        }
    }
    if (objective >= 0) {
        OperandRef ref{ADMM_KIND_E, objective};
        ConstantFolder folder(*this, &ref, nullptr, true);
        if (int code = folder.fold()) {
            if (why) *why = foldFailure(*store, folder, code, "the objective");
            return code;
        }
        // objective holds an expression index, so a fold that ends in a constant cannot be stored
        // there directly. A NOP expression with the constant as its one operand keeps that rule.
        if (ref.kind != ADMM_KIND_E) {
            // A constant objective (a feasibility problem) stays an expression.
            int wrapped = -1;
            if (int code = addExpr(ADMM_OP_NOP, 1, &ref.index, &ref.kind, wrapped)) return code;
            ref = {ADMM_KIND_E, wrapped};
        }
        objective = ref.index;
    }
    for (std::size_t i = 0; i < constraints.size(); ++i) {
        SdkConstraint& c = constraints[i];
        OperandRef lhs{c.lhsKind, c.lhsIndex}, rhs{c.rhsKind, c.rhsIndex};
        for (auto [side, name] : {std::pair<OperandRef*, const char*>{&lhs, "left"}, {&rhs, "right"}}) {
            ConstantFolder folder(*this, side, nullptr, true);
            if (int code = folder.fold()) {
                if (why)
                    *why = foldFailure(*store, folder, code,
                                       "the " + std::string(name) + " side of constraint " + std::to_string(i));
                return code;
            }
        }
        // Both sides are written back only after both folds succeeded. The constraint lists index
        // before kind, while OperandRef lists kind before index, so the order here matters.
        c = {lhs.index, lhs.kind, rhs.index, rhs.kind, c.sense};
    }
    return ADMM_OKAY;
}

// Accepts dense and sparse constants only. A dense one must have exactly one element. A sparse one
// is read as the sum of its entries, so no entries gives 0 and entries of 2 and 3 give 5. On
// failure out keeps its value.
int SdkModel::readScalar(int index, int kind, double& out) const {
    if (kind == ADMM_KIND_D) {
        const double* values = nullptr;
        if (int code = getDenseRef(index, &values)) return code;
        SdkShape shape;
        if (int code = entityShape(TABLE_DENSE, index, shape)) return code;
        if (shape.elementCount() != 1) return ADMM_SHAPE_MISMATCHED;
        out = values[0];
        return ADMM_OKAY;
    }
    if (kind == ADMM_KIND_S) {
        SparseRow row;
        if (int code = store->sparseAt(index, row)) return code;
        SdkShape shape;
        if (int code = entityShape(TABLE_SPARSE, index, shape)) return code;
        if (shape.rank() != 0 && shape.elementCount() != 1) return ADMM_SHAPE_MISMATCHED;
        double sum = 0;
        for (int k = 0; k < row.nzs; ++k) {
            EntryRow e;
            if (int code = store->entryAt(row.entry + k, e)) return code;
            sum += e.val;
        }
        out = sum;
        return ADMM_OKAY;
    }
    return ADMM_INTERNAL_ERROR;
}

// Walks the expression graph depth first with its own stack, so deep expressions do not use up the
// call stack. An expression may be pushed several times through shared operands, but the visited
// mark lets it be examined once. Indices out of range and unreadable expressions are skipped.
bool SdkModel::usesFunctionIn(int expr, const std::vector<int>& codes) const {
    const int exprCount = store->rowCount(TABLE_EXPR);
    std::vector<char> visited(static_cast<std::size_t>(std::max(exprCount, 0)), 0);
    std::vector<int> stack{expr};
    while (!stack.empty()) {
        const int e = stack.back();
        stack.pop_back();
        if (e < 0 || e >= exprCount || visited[static_cast<std::size_t>(e)]) continue;
        visited[static_cast<std::size_t>(e)] = 1;
        ExprRow row;
        std::vector<int> idx, kinds;
        if (exprOperands(e, row, idx, kinds) != ADMM_OKAY) continue;
        for (int c : codes)
            if (row.opr == c) return true;
        for (std::size_t i = 0; i < idx.size(); ++i)
            if (kinds[i] == ADMM_KIND_E) stack.push_back(idx[i]);
    }
    return false;
}

namespace {

// The objective folded with the variables at their solution values; when
// that does not read as a scalar, folded without them.
int objectiveAtSolution(SdkModel& work, const SdkModel& source, double& d) {
    if (work.objective < 0) return ADMM_NO_OBJECTIVE;
    OperandRef ref{ADMM_KIND_E, work.objective};
    if (int code = ConstantFolder(work, &ref, &source).fold()) return code;
    if (work.readScalar(ref.index, ref.kind, d) == ADMM_OKAY) return ADMM_OKAY;
    // The first fold works through ref, so the second attempt starts from a fresh reference to the
    // same objective expression.
    OperandRef plain{ADMM_KIND_E, work.objective};
    if (int code = ConstantFolder(work, &plain, nullptr).fold()) return code;
    return work.readScalar(plain.index, plain.kind, d);
}

// Tries two simple forms before a full fold: the sum function over one constant, and the sum or
// difference of two constants. For 5 minus 2 the operands are read directly and out becomes 3. A
// failed read in these forms is returned and does not go on to the fold.
int constantObjectiveValue(SdkModel& work, double& out) {
    if (work.objective < 0) return ADMM_NO_OBJECTIVE;
    ExprRow row;
    std::vector<int> idx, kinds;
    if (int code = work.exprOperands(work.objective, row, idx, kinds)) return code;
    if (row.opr == kSumFunction && idx.size() == 1 && isConstantKind(kinds[0]))
        return work.readScalar(idx[0], kinds[0], out);
    if ((row.opr == ADMM_OP_ADD || row.opr == ADMM_OP_SUB) && idx.size() == 2 && isConstantKind(kinds[0]) &&
        isConstantKind(kinds[1])) {
        double a, b;
        if (int code = work.readScalar(idx[0], kinds[0], a)) return code;
        if (int code = work.readScalar(idx[1], kinds[1], b)) return code;
        out = row.opr == ADMM_OP_ADD ? a + b : a - b;
        return ADMM_OKAY;
    }
    OperandRef ref{ADMM_KIND_E, work.objective};
    if (int code = ConstantFolder(work, &ref, nullptr).fold()) return code;
    return work.readScalar(ref.index, ref.kind, out);
}

}  // namespace

// Chooses between the solver's reported objective and one evaluated at the solution. Once a
// solution exists, each return gives ADMM_OKAY: when evaluation fails, the value comes from the
// constant form of the objective or, failing that, from the solver.
int SdkModel::objectiveValue(double& out) const {
    if (!hasSolution()) return ADMM_NO_SOLUTION;
    // An infeasible or unbounded verdict's value is the answer (infinite, or
    // the solver's +-1e30 of an unbounded one); the buffers then hold no
    // optimum to evaluate, only the last point along a ray.
    const bool verdict = result.status == zq::SOLVE_INFEASIBLE || result.status == zq::SOLVE_UNBOUNDED;
    // The negated comparison also catches NaN, which a plain test for at least 1e30 would miss. A
    // verdict with a smaller finite objective goes on to the evaluation below.
    if (verdict && !(std::fabs(result.objective) < 1e30)) {
        out = result.objective;
        return ADMM_OKAY;
    }
    const double e = result.objective;
    static const std::vector<int> kExactCodes = {103, 210, 211, 212, 220, 221, 222};
    // Takes the evaluated d when it lies within 1 percent of the solver's e, measured against at
    // least 1. For e = 200, 201.5 is taken (0.0075) and 203 is not (0.015). A non-finite e, or an
    // objective using one of the listed codes, selects d whatever the gap. The walk over the
    // expressions comes last, so it runs only when the cheaper tests fail.
    auto choose = [&](double d) {
        return !std::isfinite(e) || std::fabs(d - e) / std::max(std::fabs(e), 1.0) <= 0.01 ||
                       usesFunctionIn(objective, kExactCodes)
                   ? d
                   : e;
    };
    // The folder's number without its copy of the model, where that applies.
    double d = 0;
    if (objectiveAtSolutionDirect(*this, d) && std::isfinite(d)) {
        out = choose(d);
        return ADMM_OKAY;
    }
    // Folding stores what it computes: do it on a scratch copy.
    SdkModel work;
    work.copyFrom(*this, true);
    const int rc = objectiveAtSolution(work, *this, d);
    if (rc != ADMM_OKAY || !std::isfinite(d)) {
        double c;
        out = constantObjectiveValue(work, c) == ADMM_OKAY ? c : e;
        return ADMM_OKAY;
    }
    out = choose(d);
    return ADMM_OKAY;
}
