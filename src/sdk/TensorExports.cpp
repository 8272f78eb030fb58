// Tensor exports: storage, arithmetic, slicing and attribute tests of
// SdkTensor, and reading a model's data entity into a tensor.
//
// Not built yet: every function below returns INTERNAL_ERROR (the two
// predicates answer 0) until the tensor record exists.
#include "admm.h"

extern "C" {

int admm_create_from_model(SdkTensor** out, SdkModel*, int, int) {
    if (out) *out = nullptr;
    return ADMM_INTERNAL_ERROR;
}

int admm_create_dense(SdkTensor** out, int, const int*, const double*) {
    if (out) *out = nullptr;
    return ADMM_INTERNAL_ERROR;
}

int admm_create_sparse(SdkTensor** out, int, const int*, int64_t, const int64_t*, const double*) {
    if (out) *out = nullptr;
    return ADMM_INTERNAL_ERROR;
}

int admm_destroy_tensor(SdkTensor*) { return ADMM_OKAY; }

int admm_tensor_copy(SdkTensor** out, const SdkTensor*) {
    if (out) *out = nullptr;
    return ADMM_INTERNAL_ERROR;
}

int admm_tensor_toggle_type(SdkTensor*) { return ADMM_INTERNAL_ERROR; }
int admm_tensor_is_dense(const SdkTensor*) { return 0; }
int admm_tensor_get_shape(const SdkTensor*, int*, int*) { return ADMM_INTERNAL_ERROR; }
int admm_tensor_get_dense(SdkTensor*, double*) { return ADMM_INTERNAL_ERROR; }
int admm_tensor_get_sparse(SdkTensor*, int64_t*, int64_t*, double*) { return ADMM_INTERNAL_ERROR; }
int admm_tensor_reshape_op(SdkTensor*, int, const int*) { return ADMM_INTERNAL_ERROR; }
int admm_tensor_unary_op(SdkTensor*, int) { return ADMM_INTERNAL_ERROR; }
int admm_tensor_binary_op(SdkTensor*, SdkTensor*, int) { return ADMM_INTERNAL_ERROR; }
int admm_tensor_is_ax(SdkTensor*, SdkTensor*, double*, int*) { return ADMM_INTERNAL_ERROR; }

int admm_tensor_slice_op(SdkTensor*, int, const int*, const int*, const int*, SdkTensor*) {
    return ADMM_INTERNAL_ERROR;
}

int admm_tensor_has_attr(SdkTensor*, int, int* resultMask) {
    if (resultMask) *resultMask = 0;
    return 0;
}

}  // extern "C"
