// Solve exports: parameter binding contexts, admm_optimize, solutions and
// result attributes.
//
// Not built yet: every function below returns INTERNAL_ERROR.
#include "admm.h"

extern "C" {

int admm_create_problem_ctx(ProblemContext** out) {
    if (out) *out = nullptr;
    return ADMM_INTERNAL_ERROR;
}

void admm_destroy_problem_ctx(ProblemContext*) {}

int admm_add_dense_binding(ProblemContext*, const char*, int, const double*) {
    return ADMM_INTERNAL_ERROR;
}

int admm_add_sparse_binding(ProblemContext*, const char*, int, const int64_t*, const double*) {
    return ADMM_INTERNAL_ERROR;
}

int admm_optimize(SdkModel*, ProblemContext*, void*, void*, const char** message) {
    if (message) *message = "Nothing wrong";
    return ADMM_INTERNAL_ERROR;
}

int admm_get_var_solution(SdkModel*, int, double*) { return ADMM_INTERNAL_ERROR; }
int admm_get_int_attr(SdkModel*, const char*, int*) { return ADMM_INTERNAL_ERROR; }
int admm_get_double_attr(SdkModel*, const char*, double*) { return ADMM_INTERNAL_ERROR; }

}  // extern "C"
