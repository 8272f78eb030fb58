// Exports of the built-in function catalogue: listing, the shape rules of the
// function forms and the evaluation of functions on tensors.
//
// Not built yet: the catalogue is empty, so the shape forms and the
// evaluations on tensors give FUNC_NOT_FOUND and the listing ends at once.
#include "admm.h"

extern "C" {

void admm_fun_info(int* code, int* nextCode, int*, const char**, const char**, const char**) {
    if (code) *code = -1;
    if (nextCode) *nextCode = -1;
}

int admm_shape_unary_fun(int, int, const int*, int*, int*) { return ADMM_FUNC_NOT_FOUND; }

int admm_shape_binary_fun(int, int, const int*, int, const int*, int*, int*) {
    return ADMM_FUNC_NOT_FOUND;
}

int admm_shape_ternary_fun(int, int, const int*, int, const int*, int, const int*, int*, int*) {
    return ADMM_FUNC_NOT_FOUND;
}

int admm_shape_variadic_fun(int, int, const int*, const int* const*, int*, int*) {
    return ADMM_FUNC_NOT_FOUND;
}

int admm_tensor_unary_fun(int, SdkTensor*) { return ADMM_FUNC_NOT_FOUND; }
int admm_tensor_binary_fun(int, SdkTensor*, SdkTensor*) { return ADMM_FUNC_NOT_FOUND; }
int admm_tensor_ternary_fun(int, SdkTensor*, SdkTensor*, SdkTensor*) { return ADMM_FUNC_NOT_FOUND; }
int admm_tensor_variadic_fun(int, int, SdkTensor**) { return ADMM_FUNC_NOT_FOUND; }

}  // extern "C"
