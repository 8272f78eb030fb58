// Expression exports: adding operator, function and user-defined function
// applications with their inferred shapes and features, reading them back,
// and listing the entities the objective and the constraints reach.
//
// Not built yet: every function below returns INTERNAL_ERROR (the listing
// writes nothing).
#include "admm.h"

extern "C" {

int admm_add_expr_nop(SdkModel*, int, int, int*) { return ADMM_INTERNAL_ERROR; }
int admm_add_expr_neg(SdkModel*, int, int, int*) { return ADMM_INTERNAL_ERROR; }
int admm_add_expr_trans(SdkModel*, int, int, int*) { return ADMM_INTERNAL_ERROR; }

int admm_add_expr_slice(SdkModel*, int, int, int, const int*, const int*, const int*, int*) {
    return ADMM_INTERNAL_ERROR;
}

int admm_add_expr_reshape(SdkModel*, int, int, int, const int*, int*) { return ADMM_INTERNAL_ERROR; }
int admm_add_expr_add(SdkModel*, int, int, int, int, int*) { return ADMM_INTERNAL_ERROR; }
int admm_add_expr_sub(SdkModel*, int, int, int, int, int*) { return ADMM_INTERNAL_ERROR; }
int admm_add_expr_mul(SdkModel*, int, int, int, int, int*) { return ADMM_INTERNAL_ERROR; }
int admm_add_expr_div(SdkModel*, int, int, int, int, int*) { return ADMM_INTERNAL_ERROR; }
int admm_add_expr_matmul(SdkModel*, int, int, int, int, int*) { return ADMM_INTERNAL_ERROR; }
int admm_add_expr_pow(SdkModel*, int, int, int, int, int*) { return ADMM_INTERNAL_ERROR; }

int admm_add_expr_udf(SdkModel*, int, int, const int*, const int*, void*, int*) {
    return ADMM_INTERNAL_ERROR;
}

int admm_get_expr_udfctx(SdkModel*, int, void** udfCtx) {
    if (udfCtx) *udfCtx = nullptr;
    return ADMM_INTERNAL_ERROR;
}

int admm_add_unary_fun(SdkModel*, int, int, int, int*) { return ADMM_INTERNAL_ERROR; }
int admm_add_binary_fun(SdkModel*, int, int, int, int, int, int*) { return ADMM_INTERNAL_ERROR; }

int admm_add_ternary_fun(SdkModel*, int, int, int, int, int, int, int, int*) {
    return ADMM_INTERNAL_ERROR;
}

int admm_add_variadic_fun(SdkModel*, int, int, const int*, const int*, int*) {
    return ADMM_INTERNAL_ERROR;
}

int admm_get_expr(SdkModel*, int, int*, int*, int*, int*, int*, int*, int*) {
    return ADMM_INTERNAL_ERROR;
}

int admm_get_slice(SdkModel*, int, int*, int*, int*, int*) { return ADMM_INTERNAL_ERROR; }
int admm_get_shape(SdkModel*, int, int*, int*) { return ADMM_INTERNAL_ERROR; }

void admm_list_entities(SdkModel*, int, int*, int*, int*) {}

}  // extern "C"
