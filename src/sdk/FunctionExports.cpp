// Exports of the built-in function catalogue: listing, the shape rules of the
// function forms and the evaluation of functions on tensors. Every form
// refuses a code the catalogue does not hold (FUNC_NOT_FOUND) and a count of
// arguments that does not suit the code's class (BAD_ARG_NUM) before
// anything is read or written.
#include <vector>

#include "admm.h"
#include "sdk/FunctionCatalog.h"
#include "sdk/SdkCommon.h"
#include "sdk/SdkModel.h"
#include "sdk/SdkShape.h"
#include "sdk/SdkTensor.h"

namespace {

// Shared body of the shape exports. It builds an SdkShape from each rank and size array, passes
// pointers to them to applyShapeRule, and writes outRank and outSizes only after the rule has
// succeeded, so a refusal leaves the caller's buffers alone.
int shapeForm(int code, int n, const int* ranks, const int* const* sizes, int* outRank,
              int* outSizes) {
    if (!FunctionCatalog::instance().find(code)) return ADMM_FUNC_NOT_FOUND;
    if (n < 0 || !FunctionCatalog::argCountFits(code, n)) return ADMM_BAD_ARG_NUM;
    // The arrays are needed only when there is something to read: a count of 0 that suits the
    // code's class may come with null pointers.
    if (n > 0 && (!ranks || !sizes)) return ADMM_BAD_ARG_TYPE;
    return sdk::guarded([&]() -> int {
        // Sized once and not grown afterwards, because args keeps pointers into this vector;
        // growing it in the loop could move the shapes and leave those pointers dangling.
        std::vector<SdkShape> shapes(static_cast<std::size_t>(n));
        std::vector<const SdkShape*> args;
        for (int i = 0; i < n; ++i) {
            if (int rc = makeShape(ranks[i], sizes[i], shapes[static_cast<std::size_t>(i)], sdk::kMaxTensorElements))
                return rc;
            args.push_back(&shapes[static_cast<std::size_t>(i)]);
        }
        SdkShape out;
        if (int rc = applyShapeRule(code, args, out)) return rc;
        out.exportTo(outRank, outSizes);
        return ADMM_OKAY;
    });
}

// Shared body of the tensor exports. The first tensor is both an input and the place where the
// result lands, so its old contents are gone after a successful call.
int tensorForm(int code, int n, SdkTensor* const* tensors) {
    if (!FunctionCatalog::instance().find(code)) return ADMM_FUNC_NOT_FOUND;
    // At least one tensor is required whatever the class allows, since the result is moved into
    // tensors[0].
    if (n < 1 || !FunctionCatalog::argCountFits(code, n)) return ADMM_BAD_ARG_NUM;
    if (!tensors) return ADMM_BAD_ARG_TYPE;
    for (int i = 0; i < n; ++i)
        if (!tensors[i]) return ADMM_BAD_ARG_TYPE;
    return sdk::guarded([&]() -> int {
        std::vector<SdkTensor*> args(tensors, tensors + n);
        // The result is built apart from the arguments and moved over the first one last, so
        // evaluation can still read that argument, even when the same tensor is passed twice.
        SdkTensor result;
        if (int rc = evaluateFunction(code, args, result)) return rc;
        *tensors[0] = std::move(result);
        return ADMM_OKAY;
    });
}

}  // namespace

extern "C" {

// Steps through the catalogue in code order. A caller starts with a negative *code, which is
// replaced by the first code, then passes each *nextCode back as *code until it is -1. The other
// out-pointers may be null and are then skipped.
void admm_fun_info(int* code, int* nextCode, int* argClass, const char** tag, const char** name,
                   const char** signature) {
    if (!code) return;
    const auto& entries = FunctionCatalog::instance().entries();
    if (entries.empty()) {
        *code = -1;
        if (nextCode) *nextCode = -1;
        return;
    }
    int k = *code;
    if (k < 0) {
        k = entries.begin()->first;
        *code = k;
    }
    if (nextCode) {
        // The smallest code above k, or -1 after the last one, which ends the caller's loop.
        auto next = entries.upper_bound(k);
        *nextCode = next == entries.end() ? -1 : next->first;
    }
    auto it = entries.lower_bound(k);
    if (it == entries.end()) {
        *code = -1;
        return;
    }
    if (argClass) *argClass = FunctionCatalog::argClass(k);
    if (tag) *tag = it->second.tag;
    if (name) *name = it->second.name;
    if (signature) *signature = it->second.signature;
}

int admm_shape_unary_fun(int funCode, int rank, const int* sizes, int* outRank, int* outSizes) {
    const int ranks[1] = {rank};
    const int* all[1] = {sizes};
    return shapeForm(funCode, 1, ranks, all, outRank, outSizes);
}

int admm_shape_binary_fun(int funCode, int rank1, const int* sizes1, int rank2, const int* sizes2,
                          int* outRank, int* outSizes) {
    const int ranks[2] = {rank1, rank2};
    const int* all[2] = {sizes1, sizes2};
    return shapeForm(funCode, 2, ranks, all, outRank, outSizes);
}

int admm_shape_ternary_fun(int funCode, int rank1, const int* sizes1, int rank2, const int* sizes2,
                           int rank3, const int* sizes3, int* outRank, int* outSizes) {
    const int ranks[3] = {rank1, rank2, rank3};
    const int* all[3] = {sizes1, sizes2, sizes3};
    return shapeForm(funCode, 3, ranks, all, outRank, outSizes);
}

// The count comes from the caller here instead of being fixed by the signature; shapeForm refuses
// a negative one before it sizes its vector by it.
int admm_shape_variadic_fun(int funCode, int n, const int* ranks, const int* const* sizes,
                            int* outRank, int* outSizes) {
    return shapeForm(funCode, n, ranks, sizes, outRank, outSizes);
}

int admm_tensor_unary_fun(int funCode, SdkTensor* a) {
    SdkTensor* t[1] = {a};
    return tensorForm(funCode, 1, t);
}

int admm_tensor_binary_fun(int funCode, SdkTensor* a, SdkTensor* b) {
    SdkTensor* t[2] = {a, b};
    return tensorForm(funCode, 2, t);
}

int admm_tensor_ternary_fun(int funCode, SdkTensor* a, SdkTensor* b, SdkTensor* c) {
    SdkTensor* t[3] = {a, b, c};
    return tensorForm(funCode, 3, t);
}

int admm_tensor_variadic_fun(int funCode, int n, SdkTensor** tensors) {
    return tensorForm(funCode, n, tensors);
}

}  // extern "C"
