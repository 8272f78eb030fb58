// The objective's value at the solution, computed as the constant folder
// would compute it on a copy of the model, without the copy: the folder
// stores every intermediate value in the model and reads it back, which for
// a quadratic form over a large stored matrix costs more than the solve.
#include <algorithm>
#include <numeric>
#include <vector>

#include "admm.h"
#include "sdk/ConstantFolder.h"
#include "sdk/DataDedupIndex.h"
#include "sdk/FunctionCatalog.h"
#include "sdk/SdkCommon.h"
#include "sdk/SdkModel.h"
#include "sdk/SdkTensor.h"
#include "sdk/SparseProducts.h"
#include "table/Table.h"

namespace {

bool gDirect = true;

// A value of the walk: a tensor, or a stored entity (dense or sparse data, a
// range list or a shape) that is read where it is used.
struct Value {
    SdkTensor tensor;
    int kind = -1;  // ADMM_KIND_* of a stored entity; -1 for the tensor
    int index = -1;
};

struct Frame {
    ExprRow row;
    std::vector<int> idx, kinds;
    std::vector<Value> args;
    std::size_t next = 0;
};

class Evaluator {
public:
    explicit Evaluator(const SdkModel& model) : m_(model), store_(*model.store) {}

    bool run(int root, double& out) {
        std::vector<Frame> stack;
        if (!open(stack, root)) return false;
        Value done;
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next < f.idx.size()) {
                const std::size_t i = f.next++;
                if (f.kinds[i] == ADMM_KIND_E) {
                    if (!open(stack, f.idx[i])) return false;  // f is not used past this point
                } else {
                    f.args.emplace_back();
                    if (!leaf(f.idx[i], f.kinds[i], f.args.back())) return false;
                }
                continue;
            }
            Value v;
            if (!apply(f, v)) return false;
            stack.pop_back();
            if (stack.empty()) done = std::move(v);
            else stack.back().args.push_back(std::move(v));
        }
        return scalarOf(done.tensor, out);
    }

private:
    const SdkModel& m_;
    const ModelStore& store_;

    bool open(std::vector<Frame>& stack, int expr) {
        Frame f;
        if (m_.exprOperands(expr, f.row, f.idx, f.kinds) != ADMM_OKAY) return false;
        f.args.reserve(f.idx.size());
        stack.push_back(std::move(f));
        return true;
    }

    bool leaf(int index, int kind, Value& out) {
        switch (kind) {
            case ADMM_KIND_V: {
                SdkShape shape;
                if (m_.entityShape(TABLE_VAR, index, shape) != ADMM_OKAY) return false;
                if (sdk::checkElementCount(shape) != ADMM_OKAY) return false;
                std::vector<double> values(static_cast<std::size_t>(shape.elementCount()));
                if (m_.getVarSolution(index, values.data()) != ADMM_OKAY) return false;
                out.tensor = SdkTensor(SdkDenseData::copyOf(shape, values.data()));
                return true;
            }
            case ADMM_KIND_D:
            case ADMM_KIND_S:
            case ADMM_KIND_R:
            case ADMM_KIND_A:
                out.kind = kind;
                out.index = index;
                return true;
            default:
                return false;  // a parameter has no value here
        }
    }

    // The stored data as the folder reads them: an owning copy.
    bool materialize(Value& v) {
        if (v.kind < 0) return true;
        if (v.kind != ADMM_KIND_D && v.kind != ADMM_KIND_S) return false;
        const OperandRef ref{v.kind, v.index};
        if (store_.operandTensor(1, &ref, 0, v.tensor) != ADMM_OKAY) return false;
        v.kind = -1;
        return true;
    }

    bool apply(Frame& f, Value& out) {
        const int code = f.row.opr;
        const int n = static_cast<int>(f.idx.size());
        if (f.row.nargs != n || static_cast<int>(f.args.size()) != n) return false;
        std::vector<OperandRef> list(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) list[static_cast<std::size_t>(i)] = {f.kinds[static_cast<std::size_t>(i)], f.idx[static_cast<std::size_t>(i)]};
        SdkTensor result;
        if (code == ADMM_OP_NOP) {
            return false;  // never folded: the value would not become one number
        } else if (code >= ADMM_OP_NEG && code <= ADMM_OP_POW) {
            if (code == ADMM_OP_MML && n >= 2 && directProduct(f.args[0], f.args[1], result))
                return stored(result, out.tensor);
            SdkTensor none;
            OperatorExtras extras;
            if (n < 1 || !materialize(f.args[0])) return false;
            switch (code) {
                case ADMM_OP_NEG:
                case ADMM_OP_TRS:
                    break;
                case ADMM_OP_SLC:
                    if (store_.sliceOperand(n, list.data(), 1, extras.starts, extras.stops, extras.steps) != ADMM_OKAY)
                        return false;
                    break;
                case ADMM_OP_RSP:
                    if (n < 2 || list[1].kind != ADMM_KIND_A || store_.shapeAt(list[1].index, extras.target) != ADMM_OKAY)
                        return false;
                    break;
                default:
                    if (n < 2 || !materialize(f.args[1])) return false;
                    break;
            }
            SdkTensor& b = n >= 2 && f.args[1].kind < 0 ? f.args[1].tensor : none;
            if (evalOperatorOn(code, f.args[0].tensor, b, extras, result) != ADMM_OKAY) return false;
        } else if (code <= 399 || (code >= 900 && code <= 999)) {
            if (!FunctionCatalog::instance().find(code)) return false;
            const int cls = FunctionCatalog::argClass(code);
            const int needed = cls == 9 ? n : cls;
            if (n < needed) return false;
            std::vector<SdkTensor*> args;
            for (int i = 0; i < needed; ++i) {
                if (!materialize(f.args[static_cast<std::size_t>(i)])) return false;
                args.push_back(&f.args[static_cast<std::size_t>(i)].tensor);
            }
            if (evaluateFunction(code, args, result) != ADMM_OKAY) return false;
        } else {
            return false;  // user functions are left to the folder
        }
        return stored(result, out.tensor);
    }

    // What the folder reads back after storing a result: dense values as
    // they are, sparse entries in the store's (index, value) order.
    static bool stored(SdkTensor& result, SdkTensor& out) {
        if (SdkSparseData* s = result.sparseEntries()) {
            if (s->nnz > static_cast<uint64_t>(INT32_MAX)) return false;
            if (sdk::checkElementCount(s->shape, sdk::kMaxTensorElements) != ADMM_OKAY) return false;
            const auto nnz = static_cast<std::size_t>(s->nnz);
            std::vector<int> order(nnz);
            std::iota(order.begin(), order.end(), 0);
            std::sort(order.begin(), order.end(), [&](int a, int b) {
                return sparsePairLess(static_cast<int64_t>(s->indices[a]), s->values[a], static_cast<int64_t>(s->indices[b]),
                                      s->values[b]);
            });
            SdkSparseData part = SdkSparseData::allocate(s->shape, s->nnz);
            for (std::size_t k = 0; k < nnz; ++k) {
                part.indices[k] = s->indices[order[k]];
                part.values[k] = s->values[order[k]];
            }
            out.setSparse(std::move(part));
            return true;
        }
        SdkDenseData& d = *result.denseEntries();
        if (sdk::checkElementCount(d.shape) != ADMM_OKAY) return false;
        if (d.owns) out = std::move(result);
        else out.setDense(SdkDenseData::copyOf(d.shape, d.values));
        return true;
    }

    // A dense operand read in place: a tensor's values or a stored block.
    bool denseOperand(Value& v, SdkShape& shape, const double*& values) {
        if (v.kind < 0) {
            const SdkDenseData* d = v.tensor.denseEntries();
            if (!d) return false;
            shape = d->shape;
            values = d->values;
            return true;
        }
        if (v.kind != ADMM_KIND_D) return false;
        if (m_.entityShape(TABLE_DENSE, v.index, shape) != ADMM_OKAY) return false;
        return m_.getDenseRef(v.index, &values) == ADMM_OKAY;
    }

    // A sparse operand read in place: a tensor's arrays or a stored run of
    // entries (the store's rows of one block).
    bool sparseOperand(Value& v, SdkShape& shape, sdk::SparseEntries& entries) {
        if (v.kind < 0) {
            const SdkSparseData* s = v.tensor.sparseEntries();
            if (!s) return false;
            shape = s->shape;
            entries.count = s->nnz;
            entries.indices = reinterpret_cast<const unsigned char*>(s->indices);
            entries.values = reinterpret_cast<const unsigned char*>(s->values);
            entries.indexStride = entries.valueStride = sizeof(double);
            return true;
        }
        if (v.kind != ADMM_KIND_S) return false;
        SparseRow row;
        if (store_.sparseAt(v.index, row) != ADMM_OKAY) return false;
        if (m_.entityShape(TABLE_SPARSE, v.index, shape) != ADMM_OKAY) return false;
        const Varnel::DB::Table* t = store_.table(TABLE_ENTRY);
        const int64_t rows = t->rowCount(), shared = t->sharedRowCount();
        if (row.nzs < 0 || (row.nzs > 0 && (row.entry < 0 || row.entry > rows - row.nzs))) return false;
        entries.count = static_cast<uint64_t>(row.nzs);
        if (row.nzs == 0) return true;
        // A run lies in one block: before the rows shared with another table or after them.
        if (row.entry < shared && row.entry + row.nzs > shared) return false;
        const unsigned char* first = t->rowData(row.entry);
        entries.indices = first + t->column(COL_ENTRY_IND).offset();
        entries.values = first + t->column(COL_ENTRY_VAL).offset();
        entries.indexStride = entries.valueStride = t->rowWidth();
        return true;
    }

    // A product of a dense and a sparse matrix in one pass over the sparse
    // entries; false leaves it to the general product.
    bool directProduct(Value& a, Value& b, SdkTensor& out) {
        const bool sparseRight = b.kind == ADMM_KIND_S || (b.kind < 0 && !b.tensor.isDense());
        const bool sparseLeft = a.kind == ADMM_KIND_S || (a.kind < 0 && !a.tensor.isDense());
        if (sparseLeft == sparseRight) return false;
        SdkShape denseShape, sparseShape;
        const double* values = nullptr;
        sdk::SparseEntries entries;
        if (!denseOperand(sparseRight ? a : b, denseShape, values)) return false;
        if (!sparseOperand(sparseRight ? b : a, sparseShape, entries)) return false;
        const SdkShape& as = sparseRight ? denseShape : sparseShape;
        const SdkShape& bs = sparseRight ? sparseShape : denseShape;
        SdkShape result = as, left, right;
        if (!result.matmulOperands(bs, left, right)) return false;
        for (const SdkShape* s : {&result, &left, &right})
            if (s->elementCount() == INT64_MAX) return false;
        if (left.rank() != 2) return false;  // batched products take the general way
        const int64_t m = left.dim(0), k = left.dim(1), n = right.dim(1);
        if (m == 0 || k == 0 || n == 0) return false;
        if (sparseRight) {
            SdkDenseData dense = SdkDenseData::uninitialised(result);
            if (!sdk::denseTimesSparse(m, k, n, values, entries, dense.values)) return false;
            out = SdkTensor(std::move(dense));
        } else {
            SdkCoordList list;
            if (!sdk::sparseTimesDense(m, k, n, entries, values, list)) return false;
            out = SdkTensor(sparseFromCoordList(result, list));
        }
        return true;
    }

    // readScalar's reading of a stored result.
    static bool scalarOf(const SdkTensor& t, double& out) {
        if (const SdkDenseData* d = t.denseEntries()) {
            if (d->shape.elementCount() != 1) return false;
            out = d->values[0];
            return true;
        }
        const SdkSparseData* s = t.sparseEntries();
        if (s->shape.rank() != 0 && s->shape.elementCount() != 1) return false;
        double sum = 0;
        for (uint64_t k = 0; k < s->nnz; ++k) sum += s->values[k];
        out = sum;
        return true;
    }
};

}  // namespace

bool objectiveAtSolutionDirect(const SdkModel& model, double& out) {
    if (!gDirect || model.objective < 0 || !model.hasSolution()) return false;
    double value = 0.0;
    if (!Evaluator(model).run(model.objective, value)) return false;
    out = value;
    return true;
}

bool setDirectObjectiveValue(bool enabled) {
    const bool previous = gDirect;
    gDirect = enabled;
    return previous;
}
