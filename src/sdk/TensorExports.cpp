// Tensor exports: storage, arithmetic, slicing and attribute tests of
// SdkTensor, and reading a model's data entity into a tensor.
//
// Every check runs before anything is changed, so a refused call leaves its
// tensors exactly as they were.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "admm.h"
#include "sdk/SdkCommon.h"
#include "sdk/SdkModel.h"
#include "sdk/SdkTensor.h"
#include "sdk/TensorAttributes.h"

namespace {

// Refuses indices outside [0, count) before anything is copied.
int checkIndices(int64_t nnz, const int64_t* indices, const SdkShape& shape) {
    // A shape of no elements has count 0 and so refuses whatever index is given, while nnz 0 reads
    // nothing, which lets a null indices pointer through. For a 2 x 3 shape, 5 passes and 6 or -1
    // gives ADMM_INVALID_IDX.
    const int64_t count = shape.elementCount();
    for (int64_t k = 0; k < nnz; ++k)
        if (indices[k] < 0 || indices[k] >= count) return ADMM_INVALID_IDX;
    return ADMM_OKAY;
}

SdkTensor* newSparse(const SdkShape& shape, int64_t nnz, const int64_t* indices,
                     const double* values) {
    // The unique_ptr owns the tensor while makeSparse runs, so an exception there frees it. The
    // casts to unsigned rely on the caller having refused a negative nnz and, through
    // checkIndices, negative indices.
    auto t = std::make_unique<SdkTensor>();
    t->makeSparse(shape, static_cast<uint64_t>(nnz), reinterpret_cast<const uint64_t*>(indices),
                  values, true);
    return t.release();
}

// Computes a op b and puts the result in a; b is an operand only. The result is built apart in r,
// so a and b may be the same tensor.
int binaryOp(SdkTensor& a, SdkTensor& b, int op) {
    if (op < ADMM_OP_ADD || op > ADMM_OP_POW) return ADMM_INVALID_OP;
    // A result shape that cannot be counted is refused before any work.
    SdkShape shape = a.shape();
    // Both calls turn shape into the result's shape and return false when the operands do not fit.
    // A misfit skips the size check here and is reported further down from the operation itself.
    // Broadcasting 1000000 x 1 with 1 x 1000000 is judged by its 10^12 result elements, not by the
    // size of the operands.
    if (op == ADMM_OP_MML ? shape.matmulWith(b.shape()) : shape.broadcastWith(b.shape()))
        if (int code = sdk::checkElementCount(shape, sdk::kMaxTensorElements)) return code;
    SdkTensorResult r;
    switch (op) {
        case ADMM_OP_ADD: r = SdkTensor::add(a, b); break;
        case ADMM_OP_SUB: r = SdkTensor::sub(a, b); break;
        case ADMM_OP_MUL: r = SdkTensor::mul(a, b); break;
        case ADMM_OP_DIV: {
            // Division can fail for two reasons that r.ok does not tell apart. Testing the shapes
            // first means a failure of div after this point is reported as an algebraic error and
            // not as a mismatch.
            SdkShape common = a.shape();
            if (!common.broadcastWith(b.shape())) return ADMM_SHAPE_MISMATCHED;
            r = SdkTensor::div(a, b);
            if (!r.ok) return ADMM_ALGEBRAIC_ERROR;
            break;
        }
        case ADMM_OP_MML: r = SdkTensor::matmul(a, b); break;
        default: r = SdkTensor::pow(a, b); break;
    }
    if (!r.ok) return ADMM_SHAPE_MISMATCHED;
    // This is the one assignment to a, reached after all the error returns, so a refused operation
    // does not replace its contents.
    a = std::move(r.tensor);
    return ADMM_OKAY;
}

}  // namespace

extern "C" {

int admm_create_from_model(SdkTensor** out, SdkModel* h, int isDense, int index) {
    if (!out) return ADMM_BAD_ARG_TYPE;
    *out = nullptr;
    // *out is already null here, so a caller that ignores the code sees a null tensor on this and
    // the later error returns.
    if (!h || !h->store || !h->dedup) return ADMM_INTERNAL_ERROR;
    return sdk::guarded([&]() -> int {
        SdkShape shape;
        if (isDense) {
            const double* values = nullptr;
            if (int code = h->getDenseRef(index, &values)) return code;
            if (int code = h->entityShape(TABLE_DENSE, index, shape)) return code;
            auto t = std::make_unique<SdkTensor>();
            t->makeDense(shape, values, true);
            *out = t.release();
            return ADMM_OKAY;
        }
        int nnz = 0;
        // The first of two reads asks for the entry count alone, which sizes the arrays that the
        // second read fills.
        if (int code = h->getSparse(index, nullptr, nullptr, &nnz, nullptr, nullptr)) return code;
        if (int code = h->entityShape(TABLE_SPARSE, index, shape)) return code;
        // Read straight into the tensor's own arrays: no cleared copy between.
        SdkSparseData entries = SdkSparseData::allocate(shape, static_cast<uint64_t>(nnz));
        // The model writes signed indices into the tensor's unsigned array. A negative one then
        // reads as a huge value (-1 as 2^64 - 1), so the single comparison with count below
        // catches both ends of the range.
        int64_t* indices = reinterpret_cast<int64_t*>(entries.indices);
        // The indices found in order or not as they are read (known in order,
        // as a model stores them, they are not scanned again by the first
        // walk over the entries) and checked: in order, the first and last
        // bound the rest.
        bool inOrder = true;
        if (int code = h->getSparse(index, nullptr, nullptr, nullptr, indices, entries.values, &inOrder)) return code;
        // Clamping at zero keeps a negative element count from turning into a huge unsigned bound
        // that would let bad indices pass.
        const auto count = static_cast<uint64_t>(std::max<int64_t>(0, shape.elementCount()));
        // The test of nnz comes first because indices[0] and indices[nnz - 1] do not exist for an
        // entity without entries.
        bool inRange = nnz == 0 || (static_cast<uint64_t>(indices[0]) < count &&
                                    static_cast<uint64_t>(indices[nnz - 1]) < count);
        if (!inOrder)
            for (int64_t k = 0; k < nnz; ++k) inRange &= static_cast<uint64_t>(indices[k]) < count;
        if (!inRange) return ADMM_INVALID_IDX;
        // The flag must match the real order of the indices, since later walks rely on it to
        // decide whether a sort is needed.
        entries.sorted = inOrder;
        *out = new SdkTensor(std::move(entries));
        return ADMM_OKAY;
    });
}

int admm_create_dense(SdkTensor** out, int rank, const int* sizes, const double* values) {
    if (!out) return ADMM_BAD_ARG_TYPE;
    *out = nullptr;
    SdkShape shape;
    if (int code = makeShape(rank, sizes, shape, sdk::kMaxTensorElements)) return code;
    // A null values pointer is accepted for a shape without elements, such as 0 x 3, because there
    // is nothing to read.
    if (shape.elementCount() > 0 && !values) return ADMM_BAD_ARG_TYPE;
    return sdk::guarded([&]() -> int {
        auto t = std::make_unique<SdkTensor>();
        t->makeDense(shape, values, true);
        *out = t.release();
        return ADMM_OKAY;
    });
}

int admm_create_sparse(SdkTensor** out, int rank, const int* sizes, int64_t nnz,
                       const int64_t* flatIndices, const double* values) {
    if (!out) return ADMM_BAD_ARG_TYPE;
    *out = nullptr;
    SdkShape shape;
    if (int code = makeShape(rank, sizes, shape, sdk::kMaxTensorElements)) return code;
    if (nnz < 0) return ADMM_NEGATIVE_SIZE;
    // The order of these checks matters: checkIndices reads flatIndices, so the sign of nnz and
    // the pointers have to be settled before it runs.
    if (nnz > 0 && (!flatIndices || !values)) return ADMM_BAD_ARG_TYPE;
    if (int code = checkIndices(nnz, flatIndices, shape)) return code;
    return sdk::guarded([&]() -> int {
        *out = newSparse(shape, nnz, flatIndices, values);
        return ADMM_OKAY;
    });
}

int admm_destroy_tensor(SdkTensor* t) {
    // Deleting null does nothing in C++, so destroying a null tensor also returns ADMM_OKAY.
    delete t;
    return ADMM_OKAY;
}

int admm_tensor_copy(SdkTensor** out, const SdkTensor* t) {
    if (!out) return ADMM_BAD_ARG_TYPE;
    *out = nullptr;
    if (!t) return ADMM_BAD_ARG_TYPE;
    return sdk::guarded([&]() -> int {
        *out = new SdkTensor(t->clone());
        return ADMM_OKAY;
    });
}

int admm_tensor_toggle_type(SdkTensor* t) {
    if (!t) return ADMM_BAD_ARG_TYPE;
    return sdk::guarded([&]() -> int {
        t->toggle();
        return ADMM_OKAY;
    });
}

// The conditional applies to the whole conjunction, so a null tensor answers 0, the same as a
// sparse one.
int admm_tensor_is_dense(const SdkTensor* t) { return t && t->isDense() ? 1 : 0; }

int admm_tensor_get_shape(const SdkTensor* t, int* rank, int* sizes) {
    if (!t) return ADMM_BAD_ARG_TYPE;
    t->shape().exportTo(rank, sizes);
    return ADMM_OKAY;
}

int admm_tensor_get_dense(SdkTensor* t, double* dst) {
    if (!t) return ADMM_BAD_ARG_TYPE;
    const SdkDenseData* d = t->denseEntries();
    if (!d) return ADMM_BAD_MAT_TYPE;
    const uint64_t n = d->count();
    // The caller's buffer must hold n doubles, the full element count of the shape; null is
    // allowed when n is 0.
    if (n > 0 && !dst) return ADMM_BAD_ARG_TYPE;
    std::copy(d->values, d->values + n, dst);
    return ADMM_OKAY;
}

// Meant to be called twice: with both arrays null it reports the count, which sizes the buffers
// for a second call that fills them. Either array may be left out of the second call.
int admm_tensor_get_sparse(SdkTensor* t, int64_t* nnz, int64_t* indices, double* values) {
    if (!t) return ADMM_BAD_ARG_TYPE;
    SdkSparseData* s = t->sparseEntries();
    if (!s) return ADMM_BAD_MAT_TYPE;
    if (nnz) *nnz = static_cast<int64_t>(s->nnz);
    if (!indices && !values) return ADMM_OKAY;
    // Sorting is put off until entries are really copied, so asking for the count costs no sort.
    // Index and value are moved together, hence the pairs agree even if the caller fetches the
    // arrays in separate calls.
    s->ensureSorted();
    for (uint64_t k = 0; k < s->nnz; ++k) {
        if (indices) indices[k] = static_cast<int64_t>(s->indices[k]);
        if (values) values[k] = s->values[k];
    }
    return ADMM_OKAY;
}

int admm_tensor_reshape_op(SdkTensor* t, int rank, const int* sizes) {
    if (!t) return ADMM_BAD_ARG_TYPE;
    SdkShape shape;
    if (int code = makeShape(rank, sizes, shape, sdk::kMaxTensorElements)) return code;
    return t->reshape(shape) ? ADMM_OKAY : ADMM_SHAPE_MISMATCHED;
}

int admm_tensor_unary_op(SdkTensor* t, int opCode) {
    if (!t) return ADMM_BAD_ARG_TYPE;
    if (opCode < ADMM_OP_NOP || opCode > ADMM_OP_TRS) return ADMM_INVALID_OP;
    return sdk::guarded([&]() -> int {
        // ADMM_OP_NOP passes the range check and matches neither branch, so the tensor stays as it
        // is and the call succeeds.
        if (opCode == ADMM_OP_NEG) *t = SdkTensor::negate(*t);
        else if (opCode == ADMM_OP_TRS) *t = SdkTensor::transposed(*t);
        return ADMM_OKAY;
    });
}

int admm_tensor_binary_op(SdkTensor* a, SdkTensor* b, int opCode) {
    if (!a || !b) return ADMM_BAD_ARG_TYPE;
    return sdk::guarded([&] { return binaryOp(*a, *b, opCode); });
}

// Tests whether x = f * y for one number f, with exact comparison of the quotients and no
// tolerance. For x = (2, 4) and y = (1, 2) both quotients are 2, so f is 2; for x = (2, 5) the
// second is 2.5 and the answer is no.
int admm_tensor_is_ax(SdkTensor* x, SdkTensor* y, double* factor, int* answer) {
    if (!x || !y) return ADMM_BAD_ARG_TYPE;
    SdkBroadcastMerge merge;
    merge.addOperand(*x, SdkElementCursor::SkipZeros);
    if (!merge.addOperand(*y, SdkElementCursor::SkipZeros)) return ADMM_SHAPE_MISMATCHED;
    return sdk::guarded([&]() -> int {
        bool set = false;
        double f = 0.0;
        const bool yes = merge.runWith([&](uint64_t, const double* v) {
            const double u = v[0], w = v[1];
            if (u != 0.0) {
                if (w == 0.0) return false;
                const double q = u / w;
                if (set && q != f) return false;
                f = q;
                set = true;
            } else if (w != 0.0) {
                // A zero in x against a non-zero in y forces the factor 0, which contradicts a
                // non-zero factor found earlier. Setting f to 0 makes a later non-zero quotient
                // fail in the same way.
                if (set && f != 0.0) return false;
                f = 0.0;
                set = true;
            }
            return true;
        });
        if (answer) *answer = yes ? 1 : 0;
        // When both tensors are zero throughout, no element fixes the factor and 1 is reported. On
        // a negative answer *factor is left untouched.
        if (yes && factor) *factor = set ? f : 1.0;
        return ADMM_OKAY;
    });
}

int admm_tensor_slice_op(SdkTensor* src, int n, const int* start, const int* stop, const int* step,
                         SdkTensor* dst) {
    if (!src || !dst) return ADMM_BAD_ARG_TYPE;
    return sdk::guarded([&]() -> int {
        // The slice is held in r until it has succeeded, so dst may be the same tensor as src and
        // keeps its contents on a mismatch.
        SdkTensorResult r = SdkTensor::slice(*src, n, start, stop, step);
        if (!r.ok) return ADMM_SHAPE_MISMATCHED;
        *dst = std::move(r.tensor);
        return ADMM_OKAY;
    });
}

int admm_tensor_has_attr(SdkTensor* t, int mask, int* resultMask) {
    if (!t) return 0;
    try {
        // A test refused as too costly answers that the attribute is not shown.
        const sdk::OperationScope scope;
        return tensorHasAttr(*t, mask, resultMask);
    } catch (...) {
        // No exception may cross the C interface, and the return value has no room for an error
        // code, so a failure reads as 0, like an attribute that does not hold.
        return 0;
    }
}

}  // extern "C"
