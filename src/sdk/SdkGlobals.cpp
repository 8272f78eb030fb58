// Errors and process-wide values of the C interface.
#include <cfloat>
#include <cstring>

#include "sdk/SdkCommon.h"
#include "util/Log.h"

namespace {

const char* const kErrorNames[ADMM_ERROR_CODE_COUNT] = {
    "OKAY",
    "INTERNAL_ERROR",
    "INVALID_NAME",
    "NEGATIVE_SIZE",
    "RANGE_NOT_FOUND",
    "BAD_SLICE",
    "BAD_ARG_NUM",
    "BAD_ARG_TYPE",
    "UDF_NOT_FOUND",
    "SPARSE_NOT_FOUND",
    "DENSE_NOT_FOUND",
    "PARAM_NOT_FOUND",
    "NAME_DUPLICATED",
    "VAR_NOT_FOUND",
    "EXPR_NOT_FOUND",
    "FUNC_NOT_FOUND",
    "CONSTR_NOT_FOUND",
    "INVALID_IDX",
    "SHAPE_MISMATCHED",
    "ATTR_NOT_MET",
    "MAX_DEGREE_EXCEEDED",
    "OPT_NOT_FOUND",
    "OPT_VAL_OUT_OF_BOUND",
    "OPT_READONLY",
    "NO_OBJECTIVE",
    "NO_SOLUTION",
    "INVALID_ATTR",
    "BAD_MAT_TYPE",
    "ALGEBRAIC_ERROR",
    "UNBOUNDED_PARAM",
    "INVALID_OP",
    "UNEXPECTED_EOF",
    "IO_BAD_FIELD",
    "IO_ERROR",
    "IO_UDF",
    "IO_BAD_SHAPE",
    "OPTIMIZER_ERROR",
};

// Returned for a code outside the table.
const char* const kUnknownErrorName = "UNKNOWN_ERROR";

const char* kAttributeNames[9] = {"nonneg", "nonpos",   "symmetric", "diag",        "PSD",
                                  "NSD",    "identify", "zero",      "scalarmatrix"};

// Constant-initialised, so it holds its value before any static initialiser runs.
double gZeroThreshold = DBL_EPSILON;

}  // namespace

namespace sdk {

const char* errorName(int code) {
    return code >= 0 && code < ADMM_ERROR_CODE_COUNT ? kErrorNames[code] : nullptr;
}

double zeroThreshold() { return gZeroThreshold; }

int reportInconsistency(int code, const char* file, int line) {
    const char* base = std::strrchr(file, '/');
    util::logErr("Error %d at %s:%d\n", code, base ? base + 1 : file, line);
    return code;
}

}  // namespace sdk

extern "C" {

const char* admm_explain_err(int code) {
    const char* name = sdk::errorName(code);
    return name ? name : kUnknownErrorName;
}

int admm_error_code(const char* name) {
    if (!name) return -1;
    for (int code = 0; code < ADMM_ERROR_CODE_COUNT; ++code)
        if (std::strcmp(kErrorNames[code], name) == 0) return code;
    return -1;
}

double admm_get_epsilon(void) { return gZeroThreshold; }

double admm_set_epsilon(double eps) {
    const double previous = gZeroThreshold;
    gZeroThreshold = eps;
    return previous;
}

void admm_load_tensor_attrs(const char*** names, int* n) {
    if (names) *names = kAttributeNames;
    if (n) *n = 9;
}

}  // extern "C"
