/*
 * Evaluates constant expressions of a stored model from the bottom up and puts a new dense or
 * sparse constant in the place of each. The fold walks the graph with its own stack and writes
 * every result through a reference into the operand list one level up, so a parent sees constants
 * by the time it is evaluated itself. Evaluation goes by code to an operator, a catalogue function
 * or a user-defined function, whose operands are first read from the store's tables into tensors.
 * Each step returns a status code, and the first nonzero one normally ends the fold.
 */
#include "sdk/ConstantFolder.h"

#include <climits>
#include <vector>

#include "admm.h"
#include "sdk/FunctionCatalog.h"
#include "sdk/SdkCommon.h"
#include "sdk/SdkModel.h"
#include "sdk/SdkTensor.h"
#include "sdk/UdfRegistry.h"
#include "util/Log.h"

namespace {

// An expression whose operands are being folded; ref points into the
// operand list of the expression above it (or is the folder's own).
struct FoldFrame {
    // Stays valid while the stack grows: moving a frame moves its list's heap buffer along, so the
    // elements of that list keep their addresses.
    OperandRef* ref;
    ExprRow row;
    std::vector<OperandRef> list;
    std::size_t next = 0;
};

}  // namespace

// Post-order over an explicit stack, so deeply nested expressions do not
// exhaust the call stack.
int ConstantFolder::fold() {
    // Handles what is not an expression. A variable stays as it is without a source; with one, its
    // solution is stored as a dense constant and the reference is turned to that. A parameter has
    // no value to fold, so its index is noted and the whole fold ends.
    auto foldLeaf = [this](OperandRef& ref) -> int {
        switch (ref.kind) {
            case ADMM_KIND_P:
                failedParam_ = ref.index;
                return ADMM_UNBOUNDED_PARAM;
            case ADMM_KIND_V: {
                if (!source_) return ADMM_OKAY;
                SdkShape shape;
                if (int code = source_->entityShape(TABLE_VAR, ref.index, shape)) return code;
                // A rank-0 variable is one element.
                std::vector<double> values(static_cast<std::size_t>(shape.elementCount()));
                if (int code = source_->getVarSolution(ref.index, values.data())) return code;
                int index;
                if (int code = model_->addDense(shape, values.data(), index)) return code;
                ref = {ADMM_KIND_D, index};
                return ADMM_OKAY;
            }
            default:
                return ADMM_OKAY;  // R, A, S and D are constants already
        }
    };
    std::vector<FoldFrame> stack;
    // Reads an expression's operands into a private list and pushes it as a new frame. The fold
    // changes that list and not the stored rows, which is why rewriting needs a step of its own
    // below.
    auto open = [&](OperandRef& ref) -> int {
        FoldFrame f{&ref, {}, {}, 0};
        std::vector<int> idx, kinds;
        if (int code = model_->exprOperands(ref.index, f.row, idx, kinds)) {
            failedExpr_ = ref.index;
            return code;
        }
        f.list.resize(idx.size());
        for (std::size_t i = 0; i < idx.size(); ++i) f.list[i] = {kinds[i], idx[i]};
        stack.push_back(std::move(f));
        return ADMM_OKAY;
    };
    if (ref_->kind != ADMM_KIND_E) return foldLeaf(*ref_);
    if (int code = open(*ref_)) return code;
    while (!stack.empty()) {
        FoldFrame& f = stack.back();
        if (f.next < f.list.size()) {
            OperandRef& op = f.list[f.next++];
            // Opening an operand pushes onto the stack and may move the frames, so f must not be
            // used after this call; the loop goes round and fetches the top again. The position
            // was advanced beforehand, so the parent resumes at its next operand.
            if (int code = op.kind == ADMM_KIND_E ? open(op) : foldLeaf(op)) return code;
            continue;
        }
        // All operands are settled here. One remaining variable or unfolded expression keeps this
        // expression from folding, and through it every expression above; a NOP is never folded,
        // whatever its operands are.
        bool constant = f.row.opr != ADMM_OP_NOP;
        for (const OperandRef& op : f.list)
            if (op.kind == ADMM_KIND_V || op.kind == ADMM_KIND_E) constant = false;
        // A constant expression needs no rewriting, as it is itself replaced one level up. In the
        // others, only operands stored as expressions and now folded to D or S are written back,
        // so a variable replaced by its solution keeps its stored row.
        if (rewrite_ && !constant)
            for (std::size_t i = 0; i < f.list.size(); ++i) {
                OperandRow was;
                // An expression's operands lie in consecutive rows, so operand i is at the first
                // row plus i.
                const int row = f.row.operand + static_cast<int>(i);
                if (model_->store->operandAt(row, was) != ADMM_OKAY) continue;
                const OperandRef& now = f.list[i];
                if (was.type == ADMM_KIND_E && (now.kind == ADMM_KIND_D || now.kind == ADMM_KIND_S))
                    if (int code = model_->store->setOperand(row, now.kind, now.index)) return code;
            }
        // Copied now because the frame is gone after the pop, while a failure still has to report
        // both.
        const int expr = f.ref->index, opr = f.row.opr;
        int code = constant ? model_->evalToData(*f.ref, f.row.opr, f.row.nargs, f.list.data()) : ADMM_OKAY;
        stack.pop_back();
        if (code) {
            failedExpr_ = expr;
            failedCode_ = opr;
            return code;
        }
    }
    return ADMM_OKAY;
}

// Codes up to 99 are operators; 100 to 399 and 900 to 999 are catalogue functions, so 250 and 950
// both go to evalFunction. The reference is assigned only after the new constant has been added,
// so it still names the expression when anything fails.
int SdkModel::evalToData(OperandRef& ref, int code, int n, const OperandRef* list) {
    SdkTensor result;
    int rc;
    if (code <= 99)
        rc = store->evalOperator(code, n, list, result);
    else if (code <= 399 || (code >= 900 && code <= 999))
        rc = store->evalFunction(code, n, list, result);
    else if (code >= ADMM_UDF_CODE_BASE)
        rc = evalUdf(ref, code, n, list, result);
    else {
        util::logErr("unknown operator %d\n", code);
        return ADMM_INTERNAL_ERROR;
    }
    if (rc) return rc;
    int index;
    if (const SdkSparseData* s = result.sparseEntries()) {
        // The entry count is handed on as an int, so a larger one has to be refused before the
        // cast.
        if (s->nnz > static_cast<uint64_t>(INT32_MAX)) return ADMM_INVALID_IDX;
        std::vector<int64_t> indices(s->indices, s->indices + s->nnz);
        if (int c = addSparse(s->shape, static_cast<int>(s->nnz), indices.data(), s->values, index))
            return c;
        ref = {ADMM_KIND_S, index};
        return ADMM_OKAY;
    }
    const SdkDenseData& d = *result.denseEntries();
    if (int c = addDense(d.shape, d.values, index)) return c;
    ref = {ADMM_KIND_D, index};
    return ADMM_OKAY;
}

// Passes all operands to the callback as flat arrays: one rank per operand, then the axis sizes
// and the values of all operands end to end. A 2 x 3 matrix and a scalar give ranks 2, 0, sizes 2,
// 3 and seven values. The callback yields one number, stored as a rank-0 tensor.
int SdkModel::evalUdf(const OperandRef& ref, int code, int n, const OperandRef* list,
                      SdkTensor& result) const {
    void* ctx = nullptr;
    // The context belongs to the expression and not to the function code, so ref must still be the
    // reference to the expression here.
    if (int rc = getExprUdfCtx(ref.index, &ctx)) return rc;
    const char* name = nullptr;
    admm_udf_value_fn fn = nullptr;
    admm_udf_prox_fn prox = nullptr;
    if (int rc = admm_get_udf(code, &name, &fn, &prox)) return rc;
    if (!fn) return ADMM_UDF_NOT_FOUND;
    std::vector<int> ranks, sizes;
    std::vector<double> values;
    for (int i = 0; i < n; ++i) {
        SdkShape shape;
        if (int rc = store->operandShape(list[i].index, list[i].kind, shape)) return rc;
        ranks.push_back(shape.rank());
        for (int s : shape.sizes()) sizes.push_back(s);
        SdkTensor t;
        if (int rc = store->operandTensor(n, list, i, t)) return rc;
        // The flat layout has no room for indices, so a sparse operand is refused, not expanded.
        const SdkDenseData* d = t.denseEntries();
        if (!d) return ADMM_BAD_ARG_TYPE;
        // Stored order, which is row-major for every rank.
        values.insert(values.end(), d->values, d->values + d->count());
    }
    double out = 0.0;
    if (fn(ctx, n, ranks.data(), sizes.data(), values.data(), &out) != 0)
        return ADMM_INTERNAL_ERROR;
    result = SdkTensor(SdkDenseData::copyOf(SdkShape(), &out));
    return ADMM_OKAY;
}

// ---- the store's side ----------------------------------------------------------

int ModelStore::operandTensor(int n, const OperandRef* list, int p, SdkTensor& result) const {
    if (p < 0 || p >= n) return ADMM_INTERNAL_ERROR;
    const OperandRef& op = list[p];
    if (op.kind == ADMM_KIND_D) {
        DenseRow row;
        if (int code = denseAt(op.index, row)) return code;
        SdkShape shape;
        if (shapeAt(row.shape, shape) != ADMM_OKAY)
            return sdk::reportInconsistency(ADMM_INTERNAL_ERROR, __FILE__, __LINE__);
        const int64_t count = shape.elementCount();
        // Comparing with the difference avoids a sum that could overflow. With 10 stored values
        // and a start at 8, a count of 3 exceeds the 2 left and is refused.
        if (row.data < 0 || count > rowCount(TABLE_DATA) - static_cast<int64_t>(row.data))
            return sdk::reportInconsistency(ADMM_INTERNAL_ERROR, __FILE__, __LINE__);
        const double* first = nullptr;
        if (count > 0) dataAt(row.data, &first);
        result.makeDense(shape, first, true);
        return ADMM_OKAY;
    }
    if (op.kind == ADMM_KIND_S) {
        SparseRow row;
        if (int code = sparseAt(op.index, row)) return code;
        SdkShape shape;
        if (shapeAt(row.shape, shape) != ADMM_OKAY)
            return sdk::reportInconsistency(ADMM_INTERNAL_ERROR, __FILE__, __LINE__);
        // The start is only checked when there are entries, since an empty matrix reads none.
        if (row.nzs < 0 ||
            (row.nzs > 0 && (row.entry < 0 || row.entry > rowCount(TABLE_ENTRY) - row.nzs)))
            return sdk::reportInconsistency(ADMM_INTERNAL_ERROR, __FILE__, __LINE__);
        const int64_t count = shape.elementCount();
        SdkSparseData part = SdkSparseData::allocate(shape, static_cast<uint64_t>(row.nzs));
        for (int k = 0; k < row.nzs; ++k) {
            EntryRow e;
            entryAt(row.entry + k, e);
            if (e.ind < 0 || e.ind >= count)
                return sdk::reportInconsistency(ADMM_INTERNAL_ERROR, __FILE__, __LINE__);
            part.indices[k] = static_cast<uint64_t>(e.ind);
            part.values[k] = e.val;
        }
        result.setSparse(std::move(part));
        return ADMM_OKAY;
    }
    return ADMM_INTERNAL_ERROR;
}

// Reads one slice row per axis, from the operand's index on, until a row has no successor. The
// values are appended, so the caller passes empty vectors.
int ModelStore::sliceOperand(int n, const OperandRef* list, int p, std::vector<int>& starts,
                             std::vector<int>& stops, std::vector<int>& steps) const {
    if (p < 0 || p >= n || list[p].kind != ADMM_KIND_R) return ADMM_INTERNAL_ERROR;
    SliceRow row;
    if (int code = sliceAt(list[p].index, row)) return code;
    for (int i = list[p].index; sliceAt(i, row) == ADMM_OKAY; ++i) {
        starts.push_back(row.start);
        stops.push_back(row.stop);
        steps.push_back(row.step);
        if (row.hasnext == 0) break;
    }
    return ADMM_OKAY;
}

int ModelStore::evalOperator(int code, int n, const OperandRef* list, SdkTensor& result) const {
    if (code < ADMM_OP_NEG || code > ADMM_OP_POW) {
        // The store only holds the operators it accepted.
        util::logErr("bad oprator type %d\n", code);
        return sdk::reportInconsistency(ADMM_INTERNAL_ERROR, __FILE__, __LINE__);
    }
    SdkTensor a;
    // Each operator has a tensor as its first operand. The second is loaded only after the first
    // switch, because for a slice or a reshape it is not a tensor.
    if (int rc = operandTensor(n, list, 0, a)) return rc;
    switch (code) {
        case ADMM_OP_NEG:
            result = SdkTensor::negate(a);
            return ADMM_OKAY;
        case ADMM_OP_TRS:
            result = SdkTensor::transposed(a);
            return ADMM_OKAY;
        case ADMM_OP_SLC: {
            std::vector<int> starts, stops, steps;
            if (int rc = sliceOperand(n, list, 1, starts, stops, steps)) return rc;
            SdkTensorResult r = SdkTensor::slice(a, static_cast<int>(starts.size()), starts.data(),
                                                 stops.data(), steps.data());
            if (!r.ok) return ADMM_BAD_SLICE;
            result = std::move(r.tensor);
            return ADMM_OKAY;
        }
        case ADMM_OP_RSP: {
            SdkShape target;
            if (n < 2 || list[1].kind != ADMM_KIND_A || shapeAt(list[1].index, target) != ADMM_OKAY)
                return ADMM_INTERNAL_ERROR;
            if (!a.reshape(target)) return ADMM_SHAPE_MISMATCHED;
            result = std::move(a);
            return ADMM_OKAY;
        }
        default:
            break;
    }
    SdkTensor b;
    if (int rc = operandTensor(n, list, 1, b)) return rc;
    SdkShape common = a.shape();
    // A matrix product has its own shape rule: 2 x 3 times 3 x 4 is valid although the shapes do
    // not broadcast. Its mismatch shows up in r.ok instead.
    if (code != ADMM_OP_MML && !common.broadcastWith(b.shape())) return ADMM_SHAPE_MISMATCHED;
    SdkTensorResult r;
    switch (code) {
        case ADMM_OP_ADD:
            r = SdkTensor::add(a, b);
            break;
        case ADMM_OP_SUB:
            r = SdkTensor::sub(a, b);
            break;
        case ADMM_OP_MUL:
            r = SdkTensor::mul(a, b);
            break;
        case ADMM_OP_DIV:
            r = SdkTensor::div(a, b);
            // The shapes are known to broadcast by now, so a failed division is reported as an
            // arithmetic error and not as a mismatch.
            if (!r.ok) return ADMM_ALGEBRAIC_ERROR;
            break;
        case ADMM_OP_MML:
            r = SdkTensor::matmul(a, b);
            break;
        default:
            r = SdkTensor::pow(a, b);
            break;
    }
    if (!r.ok) return ADMM_SHAPE_MISMATCHED;
    result = std::move(r.tensor);
    return ADMM_OKAY;
}

int ModelStore::evalFunction(int code, int n, const OperandRef* list, SdkTensor& result) const {
    const FunInfo* info = FunctionCatalog::instance().find(code);
    if (!info) return sdk::reportInconsistency(ADMM_INTERNAL_ERROR, __FILE__, __LINE__);
    const int cls = FunctionCatalog::argClass(code);
    // Class 9 takes all n operands; any other class is itself the number needed, and operands
    // beyond it are not read.
    const int needed = cls == 9 ? n : cls;
    if (n < needed) return ADMM_INTERNAL_ERROR;
    // Sized once up front, because args keeps pointers to the elements and growth would move them.
    std::vector<SdkTensor> tensors(static_cast<std::size_t>(needed));
    std::vector<SdkTensor*> args;
    for (int i = 0; i < needed; ++i) {
        if (int rc = operandTensor(n, list, i, tensors[static_cast<std::size_t>(i)])) return rc;
        args.push_back(&tensors[static_cast<std::size_t>(i)]);
    }
    return evaluateFunction(code, args, result);
}
