// The expression-tree builder: the C interface's operator, function and
// user-function codes become expression nodes here and nowhere else. The
// builder keeps its own stack of open expressions, so a deeply nested model
// does not exhaust the call stack.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "admm.h"
#include "vars/FunctionNames.h"
#include "pipeline/ModelEntityTables.h"
#include "pipeline/ReadBack.h"
#include "tree/CModelHelper.h"
#include "tree/ENode.h"
#include "util/MyException.h"
#include "util/RunDeadline.h"
#include "util/FunctionKinds.h"

namespace zq {
namespace {

// Throws with the given number as the error's line and repeats it at the end of the text, so
// fail(808, "x") reads "x (ASTHelper:808)". Being noreturn, it can end a function that returns a
// value.
[[noreturn]] void fail(int line, const std::string& what) {
    throw CPythonGetError("ASTHelper", line, what + " (ASTHelper:" + std::to_string(line) + ")");
}

std::string exprName(int index) { return "expression " + std::to_string(index); }

// How the operands of an expression are read and what they become.
enum class Form { Operator, Slice, Reshape, Unary, Norm, Min, Sqrt, Binary, Minimum, Ternary, TV1D, Stack, Udf };

// Two of the fields are line numbers handed to fail. They are fixed values rather than __LINE__,
// so the reported sites stay the same when code in this file moves.
struct FormInfo {
    Form form;
    int countLine;  // reading the operand count
    int argsLine;   // reading the operands
    int arity;      // operands the form takes; -1 any number
    int minArity;
};

bool isOneOf(int code, std::initializer_list<int> codes) {
    for (int c : codes)
        if (c == code) return true;
    return false;
}

// How each form of function code is read, indexed by FunCodeForm.
constexpr std::array<FormInfo, static_cast<std::size_t>(FunCodeForm::Stack) + 1> makeCodeForms() {
    // A FunCodeForm without a line below stays zero-filled, which reads as Form::Operator taking
    // no operands, so a new form needs its own entry here. The array ends at Stack, so a form
    // placed after Stack also needs a larger size.
    std::array<FormInfo, static_cast<std::size_t>(FunCodeForm::Stack) + 1> f{};
    auto at = [&](FunCodeForm c) -> FormInfo& { return f[static_cast<std::size_t>(c)]; };
    at(FunCodeForm::Unary) = {Form::Unary, 291, 291, 1, 1};
    at(FunCodeForm::Norm) = {Form::Norm, 309, 309, 1, 1};
    at(FunCodeForm::Min) = {Form::Min, 327, 327, 1, 1};
    at(FunCodeForm::Sqrt) = {Form::Sqrt, 346, 346, 1, 1};
    at(FunCodeForm::Binary) = {Form::Binary, 392, 392, 2, 2};
    at(FunCodeForm::Minimum) = {Form::Minimum, 411, 411, 2, 2};
    at(FunCodeForm::Ternary) = {Form::Ternary, 430, 436, 3, 3};
    at(FunCodeForm::TV1D) = {Form::TV1D, 637, 643, 3, 3};
    at(FunCodeForm::Stack) = {Form::Stack, 666, 672, -1, 1};
    return f;
}

// Built at compile time, so an index outside the array stops the build instead of corrupting
// memory at run time.
constexpr auto kCodeForms = makeCodeForms();

FormInfo formOf(int opr, int index) {
    // The code space has three parts: operators up to 99, user functions from ADMM_UDF_CODE_BASE
    // on, and the function table between them. An unknown code throws here, which lets close()
    // assume that the code it gets is known.
    if (opr <= 99) {
        switch (opr) {
            case ADMM_OP_NOP:
            case ADMM_OP_NEG:
            case ADMM_OP_TRS: return {Form::Operator, 193, 193, 1, 1};
            case ADMM_OP_SLC: return {Form::Slice, 104, 111, 2, 2};
            case ADMM_OP_RSP: return {Form::Reshape, 71, 78, 2, 2};
            case ADMM_OP_ADD:
            case ADMM_OP_SUB:
            case ADMM_OP_MUL:
            case ADMM_OP_DIV:
            case ADMM_OP_MML: return {Form::Operator, 193, 193, 2, 2};
            // Power is an operator code but is built as a function of base and exponent, so it
            // takes the binary function form and that form's error site.
            case ADMM_OP_POW: return {Form::Binary, 392, 392, 2, 2};
            default: fail(278, "Operator code " + std::to_string(opr) + " of " + exprName(index) + " is unknown");
        }
    }
    // A user function takes any number of operands, including none; the table is not consulted for
    // it.
    if (opr >= ADMM_UDF_CODE_BASE) return {Form::Udf, 698, 706, -1, 0};
    if (const FunCodeRecord* rec = findFunCode(opr))
        return kCodeForms[static_cast<std::size_t>(rec->form)];
    // The reported site depends on the range of the unknown code: 150 reports 543, 250 reports 616
    // and 350 reports 689.
    const int line = opr < 200 ? 543 : opr < 300 ? 616 : 689;
    fail(line, "Function code " + std::to_string(opr) + " of " + exprName(index) + " is unknown");
}

// The kind a unary or binary function code builds.
int funTypeOfCode(int opr) {
    // Power is not taken from the function table, so it must be answered before the lookup.
    if (opr == ADMM_OP_POW) return USER_POWER;
    // The record is dereferenced unchecked: a code other than power reaches a unary or binary form
    // only after formOf found it in this same table.
    return findFunCode(opr)->kind;
}

// An expression whose operands are being built.
struct Frame {
    int index;
    int opr;
    FormInfo info;
    // Parallel lists with one entry per operand: its index in the model and the kind that says
    // which entity list the index refers to.
    std::vector<int> idx, kinds;
    // Finished operands in their original order. While this frame is on top of the stack, it holds
    // exactly `next` nodes.
    std::vector<ENode*> args;
    // The operand to read next; once it equals idx.size() the expression can be closed.
    std::size_t next = 0;
};

// Turns model entities into nodes with an explicit stack in place of recursion: open() reads an
// expression's code and operand list, leaf() builds operands that are not expressions, and close()
// makes the node once the operands are ready. Tensors read on the way are kept in the shared
// tables, so they outlast the builder.
class Builder {
public:
    Builder(ENodeManager& mgr, SdkModel* h, ModelEntityTables& tables) : mgr_(mgr), h_(h), t_(tables) {}

    // Walks the tree depth first. For v0 + (v1 - v2), the sum is opened and takes v0, then the
    // difference is opened above it, takes v1 and v2, closes and is appended to the sum's
    // operands, and the sum closes last as the result.
    ENode* expression(int root) {
        std::vector<Frame> stack;
        open(stack, root);
        ENode* result = nullptr;
        while (!stack.empty()) {
            // Reached once for each operand read and each expression closed, so a large model
            // checks the deadline throughout the build.
            util::checkRunDeadline();
            Frame& f = stack.back();
            if (f.next < f.idx.size()) {
                // Advanced before the operand is built: if a nested expression is opened now, this
                // frame resumes at the following operand when it comes back to the top.
                const std::size_t i = f.next++;
                const int at = f.idx[i], kind = f.kinds[i];
                // Range lists and shapes are valid just as the second operand of a slice or a
                // reshape. They are handled here because leaf() rejects both kinds.
                if (i == 1 && f.info.form == Form::Slice) {
                    if (kind != ADMM_KIND_R) fail(111, "The second operand of " + exprName(f.index) + " is not a range list");
                    f.args.push_back(mgr_.newSliceNode(located([&] { return getSlice(h_, at); }, "range list", at)));
                } else if (i == 1 && f.info.form == Form::Reshape) {
                    if (kind != ADMM_KIND_A) fail(78, "The second operand of " + exprName(f.index) + " is not a shape");
                    // The target shape travels as an operand node of its own, so a reshape has two
                    // operands like the other binary nodes.
                    ENode* literal = mgr_.newNode(ShapeLiteral);
                    literal->shape = located([&] { return getShape(h_, at); }, "shape", at);
                    f.args.push_back(literal);
                } else if (kind == ADMM_KIND_E) {
                    // Opening pushes onto the vector that holds f, which may move its elements and
                    // leave the reference dangling.
                    open(stack, at);  // f is not used past this point
                } else {
                    f.args.push_back(leaf(at, kind));
                }
                continue;
            }
            // The node is made before the pop, because f refers to the element that the pop
            // destroys.
            ENode* n = close(f);
            stack.pop_back();
            // The node goes to the frame that opened it. That frame has read no further operand
            // meanwhile, so the order of operands is kept, which matters for subtraction, division
            // and matrix products.
            if (stack.empty()) result = n;
            else stack.back().args.push_back(n);
        }
        return result;
    }

    // Entry for a position that may hold either a nested expression or a plain entity, such as one
    // side of a constraint.
    ENode* operand(int index, int kind) { return kind == ADMM_KIND_E ? expression(index) : leaf(index, kind); }

private:
    // The readers of ranges and shapes report their own sites; a report
    // without a text gets one naming the entity and the site.
    template <class Read>
    static auto located(Read read, const char* what, int index) -> decltype(read()) {
        try {
            return read();
        } catch (const CPythonGetError& e) {
            if (!e.message().empty()) throw;
            throw CPythonGetError(e.file(), e.line(),
                                  std::string("The ") + what + " " + std::to_string(index) + " could not be read (" +
                                      e.location() + ")");
        }
    }

    ENodeManager& mgr_;
    SdkModel* h_;
    ModelEntityTables& t_;

    void open(std::vector<Frame>& stack, int index) {
        // Checked before the push, so the stack holds at most kMaxExpressionDepth frames. Closed
        // siblings do not count; just the chain from the root to the current expression does.
        if (static_cast<int>(stack.size()) >= kMaxExpressionDepth)
            fail(880, "Expressions are nested deeper than " + std::to_string(kMaxExpressionDepth) +
                          " levels; rewrite the model with flatter expressions (for example a sum of a stacked vector)");
        // The first call passes no arrays and asks for the code and the operand count, by which
        // the arrays of the second call are sized. A count left at -1 is refused by the arity
        // check.
        int opr = 0, nargs = -1;
        if (admm_get_expr(h_, index, &opr, nullptr, nullptr, &nargs, nullptr, nullptr, nullptr) != 0)
            fail(808, "The operator of " + exprName(index) + " could not be read");
        Frame f{index, opr, formOf(opr, index), {}, {}, {}, 0};
        const Form form = f.info.form;
        const bool fromEntry = form != Form::Ternary && form != Form::TV1D && form != Form::Stack && form != Form::Udf;
        if (fromEntry) t_.expressionEntryAt(index);
        // No form has a minimum below zero, so this also stops a negative count before it is
        // converted to an unsigned size. An arity of -1 switches off the exact comparison.
        if (nargs < f.info.minArity || (f.info.arity >= 0 && nargs != f.info.arity))
            fail(f.info.countLine, exprName(index) + " has " + std::to_string(nargs) + " operands, which its code " +
                                       std::to_string(opr) + " does not take");
        f.idx.assign(static_cast<std::size_t>(nargs), 0);
        f.kinds.assign(static_cast<std::size_t>(nargs), 0);
        // The second call reports the count again; a different one would mean that the arrays do
        // not match the operand list, so it is treated as a failed read.
        int again = nargs;
        if (nargs > 0 &&
            (admm_get_expr(h_, index, nullptr, nullptr, nullptr, &again, f.idx.data(), f.kinds.data(), nullptr) != 0 ||
             again != nargs))
            fail(f.info.argsLine, "The operands of " + exprName(index) + " could not be read");
        // Reading kinds[0] is valid here because the arity check has already made sure that a
        // slice, like a reshape, has exactly two operands.
        if (form == Form::Slice && !isOneOf(f.kinds[0], {ADMM_KIND_S, ADMM_KIND_D, ADMM_KIND_E, ADMM_KIND_V}))
            fail(132, "The sliced operand of " + exprName(index) + " is neither data, a variable nor an expression");
        if (form == Form::Reshape && !isOneOf(f.kinds[0], {ADMM_KIND_V, ADMM_KIND_E}))
            fail(96, "The reshaped operand of " + exprName(index) + " is neither a variable nor an expression");
        f.args.reserve(static_cast<std::size_t>(nargs));
        stack.push_back(std::move(f));
    }

    ENode* leaf(int index, int kind) {
        switch (kind) {
            case ADMM_KIND_S: return sparseLeaf(index);
            case ADMM_KIND_D: return denseLeaf(index);
            case ADMM_KIND_V: return variableLeaf(index);
            case ADMM_KIND_E: return expression(index);
            case ADMM_KIND_R: fail(143, "A range list is not an operand (index " + std::to_string(index) + ")");
            case ADMM_KIND_A: fail(147, "A shape is not an operand (index " + std::to_string(index) + ")");
            case ADMM_KIND_P:
                fail(157, "Parameter " + std::to_string(index) + " has no value: bind it before solving");
            default:
                fail(167, "Operand kind " + std::to_string(kind) + " is unknown (index " + std::to_string(index) + ")");
        }
    }

    // Each use of a variable gets a node of its own, built from the same memory record in the
    // tables. That record, not the node, is what ties the occurrences together.
    ENode* variableLeaf(int index) {
        const EntityEntry& e = t_.variableEntryAt(index);
        const Memory& m = t_.varMemories.at(index);
        return mgr_.newVarNode(ENodeHeader{e.tag, e.kind, e.property, m.name(), e.shape}, Var(m));
    }

    ENode* denseLeaf(int index) {
        EntityEntry& e = t_.denseEntryAt(index);
        // The tensor is fetched on first use and kept in the table entry, so later uses of the
        // same data share it. The flag is set last: a failed read throws and leaves the entry
        // unmarked.
        if (!e.created) {
            SdkTensor* tensor = viewDenseEntity(h_, index);
            if (!tensor) fail(27, "Dense data " + std::to_string(index) + " could not be read");
            e.tensor = tensor;
            e.created = true;
        }
        // An empty shape gives the product 1 and so counts as a scalar, as do shapes such as (1,
        // 1). A dimension of 0 gives 0 and stays a tensor leaf.
        std::uint64_t count = 1;
        for (int d : e.shape) count *= static_cast<std::uint64_t>(d);
        if (count == 1) {
            // A single double is enough as the target because this branch is entered for one
            // element alone. The result is a plain constant that carries neither the entity's name
            // nor its id.
            double v = 0;
            if (admm_tensor_get_dense(e.tensor, &v) != 0) fail(27, "Dense data " + std::to_string(index) + " could not be read");
            return mgr_.newConstant(v);
        }
        ENode* n = mgr_.newLeaf(ENodeHeader{e.tag, DenseTensor, NONE, e.name, e.shape}, e.tensor);
        n->entityId = index;
        return n;
    }

    // The node keeps the entity's tensor: the data stay as sparse as they
    // were added, whatever their shape.
    ENode* sparseLeaf(int index) {
        EntityEntry& e = t_.sparseEntryAt(index);
        if (!e.created) {
            SdkTensor* tensor = nullptr;
            if (admm_create_from_model(&tensor, h_, 0, index) != 0 || !tensor)
                fail(48, "Sparse data " + std::to_string(index) + " could not be read");
            e.tensor = tensor;
            e.created = true;
        }
        std::uint64_t count = 1;
        for (int d : e.shape) count *= static_cast<std::uint64_t>(d);
        if (count == 1) {
            // Asked twice: first without arrays for the number of stored entries, then with arrays
            // of that size. The count can exceed one even for a single element, since a position
            // may be stored repeatedly.
            std::int64_t nnz = 0;
            if (admm_tensor_get_sparse(e.tensor, &nnz, nullptr, nullptr) != 0 || nnz < 0)
                fail(48, "Sparse data " + std::to_string(index) + " could not be read");
            std::vector<std::int64_t> idx(static_cast<std::size_t>(nnz));
            std::vector<double> vals(static_cast<std::size_t>(nnz));
            if (nnz > 0 && admm_tensor_get_sparse(e.tensor, &nnz, idx.data(), vals.data()) != 0)
                fail(48, "Sparse data " + std::to_string(index) + " could not be read");
            // Duplicates of the one position are summed in ascending order, as
            // the matrix of a larger entity sums them.
            std::sort(vals.begin(), vals.end(),
                      [](double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); });
            // Floating-point sums depend on order, so sorting first makes the result independent
            // of how the entries were stored. NaN is ordered last, which keeps the comparison
            // valid for std::sort. Entries 3, NaN, 1 become 1, 3, NaN and sum to NaN; no entries
            // give 0.
            double sum = 0.0;
            for (double v : vals) sum += v;
            return mgr_.newConstant(sum);
        }
        ENode* n = mgr_.newLeaf(ENodeHeader{e.tag, SparseTensor, NONE, e.name, e.shape}, e.tensor);
        n->entityId = index;
        return n;
    }

    ENode* norm(ENode* a, int p, const std::string& ord) {
        // The norm's name is attached after the node exists, so the node is refreshed once its
        // parameters are final.
        ENode* n = mgr_.newNorm(a, p);
        if (!ord.empty()) n->strParams = {ord};
        n->refreshTree();
        return n;
    }

    // Expects every operand of f to be built and the code to have passed formOf. Some forms append
    // a constant to the operand list or replace its entries before making the node.
    ENode* close(Frame& f) {
        std::vector<ENode*>& args = f.args;
        const int opr = f.opr;
        switch (f.info.form) {
            case Form::Operator:
                switch (opr) {
                    // No node is made for this code: the operand itself stands in for the
                    // expression.
                    case ADMM_OP_NOP: return args[0];
                    case ADMM_OP_NEG: return mgr_.newNeg(args[0]);
                    case ADMM_OP_TRS: return mgr_.newTranspose(args[0]);
                    case ADMM_OP_ADD: return mgr_.newOperator(Add, args);
                    case ADMM_OP_SUB: return mgr_.newOperator(Subtract, args);
                    case ADMM_OP_MUL: return mgr_.newOperator(ElemProduct, args);
                    case ADMM_OP_DIV: return mgr_.newOperator(Divide, args);
                    default: return mgr_.newOperator(MatProduct, args);  // MML
                }
            case Form::Slice: return mgr_.newOperator(Index, args);
            case Form::Reshape: return mgr_.newOperator(Reshape, args);
            case Form::Unary:
                if (opr == 109) args.push_back(mgr_.newConstant(2.0));  // square(a) = a^2
                // This code stands for the negative of the log-determinant function, so the result
                // is a negation around the function node.
                if (opr == 113) return mgr_.newNeg(mgr_.newFunction(USER_LOG_DET, args));
                return mgr_.newFunction(funTypeOfCode(opr), args);
            case Form::Norm: {
                const FunCodeRecord* rec = findFunCode(opr);
                return norm(args[0], rec->normOrder, rec->normName);
            }
            case Form::Min: return mgr_.newFunction(USER_MIN, args);
            case Form::Sqrt:
                // sqrt(a) = -(-a^(1/2))
                args.push_back(mgr_.newConstant(2.0));
                // With a = 9 the inner function gives -3 and the outer negation 3.
                return mgr_.newNeg(mgr_.newFunction(USER_NEG_ROOT, args));
            case Form::Binary: return mgr_.newFunction(funTypeOfCode(opr), args);
            case Form::Minimum: {
                // minimum(a, b) = -maximum(-a, -b)
                std::vector<ENode*> neg;
                // For 3 and 5 the negated operands are -3 and -5, their maximum is -3, and the
                // outer negation gives 3.
                for (ENode* a : args) neg.push_back(mgr_.newNeg(a));
                return mgr_.newNeg(mgr_.newFunction(USER_MAXIMUM, neg));
            }
            // Any ternary code other than 301 becomes USER_SCALENE, so a further ternary code
            // would need its own case here.
            case Form::Ternary: return mgr_.newFunction(opr == 301 ? USER_IN_RANGE : USER_SCALENE, args);
            case Form::TV1D: {
                // tv1d(x, weight, p): the order p must be a constant.
                if (!args[2]->isScalarConstant())
                    fail(640, "The order of tv1d in " + exprName(f.index) + " must be a scalar constant");
                const int p = static_cast<int>(args[2]->getDouble());
                // The order moves from the operand list into the node's integer parameters; x and
                // the weight remain as operands.
                ENode* n = mgr_.newFunction(USER_TV1D, {args[0], args[1]});
                n->intParams = {p};
                n->refreshTree();
                return n;
            }
            case Form::Stack: {
                // The C interface's shape rules: vstack joins along axis 0, with
                // vectors and scalars made rows first; hstack along axis 1 for
                // operands of rank 2 and more, else along axis 0.
                const std::size_t rank = args[0]->shape.size();
                // The condition groups as (vstack or rank below 2), and the rank is that of the
                // first operand. Two vectors under hstack join along axis 0, two matrices along
                // axis 1.
                const int axis = opr == 902 || rank < 2 ? 0 : 1;
                if (opr == 902)
                    for (ENode*& a : args)
                        if (a->shape.size() < 2) {
                            // A vector of length 3 becomes a 1 x 3 row, so stacking it on a 2 x 3
                            // matrix gives 3 x 3. A scalar's empty shape leaves the count at 1 and
                            // gives a 1 x 1 row.
                            int count = 1;
                            for (int d : a->shape) count *= d;
                            ENode* row = mgr_.newNode(ShapeLiteral);
                            row->shape = {1, count};
                            a = mgr_.newOperator(Reshape, {a, row});
                        }
                ENode* n = mgr_.newOperator(Concat, args);
                n->intParams = {axis};
                n->refreshTree();
                return n;
            }
            case Form::Udf: return userFunction(f);
        }
        fail(689, "Function code " + std::to_string(opr) + " of " + exprName(f.index) + " is unknown");
    }

    // The shape the C interface states for an operand of a user function.
    const std::vector<int>& statedShape(int index, int kind) {
        // The tables are asked rather than the built nodes, because the two can differ: data of
        // shape (1, 1) becomes a plain constant node, while its stated shape keeps both
        // dimensions.
        switch (kind) {
            case ADMM_KIND_V: return t_.variableEntryAt(index).shape;
            case ADMM_KIND_D: return t_.denseEntryAt(index).shape;
            case ADMM_KIND_S: return t_.sparseEntryAt(index).shape;
            default: return t_.expressionEntryAt(index).shape;
        }
    }

    // A user function node: its operands, the registry's callbacks and the
    // context stored with the expression.
    ENode* userFunction(const Frame& f) {
        UdfInfo info;
        for (std::size_t i = 0; i < f.args.size(); ++i) {
            const std::vector<int>& shape = statedShape(f.idx[i], f.kinds[i]);
            // The shapes are stored flat, with the ranks telling where each one ends: operands of
            // shapes (3) and (2, 4) give ranks 1, 2 and dimensions 3, 2, 4. An operand of empty
            // shape adds rank 0 and no dimension.
            info.argNdims.push_back(static_cast<int>(shape.size()));
            info.argDims.insert(info.argDims.end(), shape.begin(), shape.end());
        }
        const char* name = nullptr;
        admm_udf_value_fn value = nullptr;
        admm_udf_prox_fn prox = nullptr;
        admm_udf_grad_fn grad = nullptr;
        if (admm_get_udf(f.opr, &name, &value, &prox) != 0)
            fail(735, "No user function is registered under code " + std::to_string(f.opr));
        // The result is not checked, unlike that of the lookup above: a function without a
        // gradient is accepted, and the pointer starts as null.
        admm_get_udf_grad(f.opr, &grad);
        void* context = nullptr;
        if (admm_get_expr_udfctx(h_, f.index, &context) != 0)
            fail(739, "The user-function context of " + exprName(f.index) + " could not be read");
        // A std::string must not be built from a null pointer, so a missing name becomes an empty
        // one.
        info.name = name ? name : "";
        info.context = context;
        info.valueFn = value;
        info.proxFn = prox;
        info.gradFn = grad;
        ENode* n = mgr_.newFunction(USER_UDF_PO, f.args);
        mgr_.attachUdfInfo(n, info);
        return n;
    }
};

}  // namespace

// The builder lives for this one call. Passing the same tables to later calls lets them reuse the
// tensors already read.
ENode* buildExpressionNode(ENodeManager& mgr, SdkModel* model, ModelEntityTables& tables, int exprIndex) {
    return Builder(mgr, model, tables).expression(exprIndex);
}

ENode* buildOperand(ENodeManager& mgr, SdkModel* model, ModelEntityTables& tables, int index, int kind) {
    return Builder(mgr, model, tables).operand(index, kind);
}

// Brings the constraints, in model order, to two forms: an equality of both sides, or a difference
// that must be nonnegative. Entry i of the result belongs to constraint i.
std::vector<ENode*> readConstraints(ENodeManager& mgr, SdkModel* model, ModelEntityTables& tables) {
    int n = 0;
    if (admm_get_int_attr(model, "numconstrs", &n) != 0 || n < 0)
        fail(848, "The number of constraints could not be read");
    Builder b(mgr, model, tables);
    std::vector<ENode*> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        int li = 0, lk = 0, s = 0, ri = 0, rk = 0;
        if (admm_get_constr(model, i, &li, &lk, &s, &ri, &rk) != 0)
            fail(753, "Constraint " + std::to_string(i) + " could not be read");
        ENode* lhs = b.operand(li, lk);
        ENode* rhs = b.operand(ri, rk);
        switch (s) {
            // The smaller side is subtracted from the larger, so x <= 5 becomes 5 - x >= 0.
            case 0: out.push_back(mgr.newGeZero(mgr.newSub(rhs, lhs))); break;  // lhs <= rhs
            case 1: out.push_back(mgr.newEqual(lhs, rhs)); break;
            case 2: out.push_back(mgr.newGeZero(mgr.newSub(lhs, rhs))); break;  // lhs >= rhs
            case 3:    // rhs - lhs in the semidefinite cone
            case 4: {  // lhs - rhs in the semidefinite cone
                ENode* ge = s == 3 ? mgr.newGeZero(mgr.newSub(rhs, lhs)) : mgr.newGeZero(mgr.newSub(lhs, rhs));
                // This mark is what separates a semidefinite constraint from an elementwise one;
                // without it, senses 3 and 4 would give the same nodes as 0 and 2.
                ge->property = PSD;
                out.push_back(ge);
                break;
            }
            default: fail(796, "Constraint " + std::to_string(i) + " has the unknown sense " + std::to_string(s));
        }
    }
    return out;
}

}  // namespace zq
