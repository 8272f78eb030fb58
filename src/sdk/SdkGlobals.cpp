// Errors and process-wide values of the C interface.
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "sdk/SdkCommon.h"
#include "sdk/SdkShape.h"
#include "util/Log.h"
#include "util/WorkLimit.h"

namespace {

// Indexed by error code, so the order must match the ADMM_ codes, from OKAY at 0 to SIZE_TOO_LARGE
// at 37. A missing name would leave a null entry at the end, which admm_error_code would hand to
// strcmp.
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
    "SIZE_TOO_LARGE",
};

// Returned for a code outside the table.
const char* const kUnknownErrorName = "UNKNOWN_ERROR";

// Handed out as it is by admm_load_tensor_attrs, which states the length 9 a second time; both
// have to change together.
const char* kAttributeNames[9] = {"nonneg", "nonpos",   "symmetric", "diag",        "PSD",
                                  "NSD",    "identify", "zero",      "scalarmatrix"};

// Constant-initialised, so it holds its value before any static initialiser runs.
double gZeroThreshold = DBL_EPSILON;
uint64_t gOperationLimit = 1000000000000ull;
// Operations spent by the calling thread's current top-level call.
thread_local uint64_t tSpent = 0;
// Number of OperationScope objects open on this thread; 0 means no guarded call is running.
thread_local int tScopeDepth = 0;

}  // namespace

namespace sdk {

const char* errorName(int code) {
    return code >= 0 && code < ADMM_ERROR_CODE_COUNT ? kErrorNames[code] : nullptr;
}

double zeroThreshold() { return gZeroThreshold; }

// A shape of rank 0 gives "()".
std::string shapeText(const SdkShape& shape) {
    std::string text = "(";
    for (int i = 0; i < shape.rank(); ++i) {
        if (i) text += ", ";
        text += std::to_string(shape.dim(i));
    }
    return text + ")";
}

// INT64_MAX marks an uncountable shape and is refused even if the limit itself is that large.
// Under the default limit, (65536, 65536) has 4294967296 elements, more than 2147483647, and is
// refused.
int checkElementCount(const SdkShape& shape, int64_t limit) {
    const int64_t n = shape.elementCount();  // INT64_MAX when it cannot be counted
    if (n <= limit && n < INT64_MAX) return ADMM_OKAY;
    if (n == INT64_MAX)
        util::logErr("shape %s has more elements than can be counted\n", shapeText(shape).c_str());
    else
        util::logErr("shape %s has %lld elements, more than %lld\n", shapeText(shape).c_str(),
                     static_cast<long long>(n), static_cast<long long>(limit));
    return ADMM_SIZE_TOO_LARGE;
}

uint64_t workLimitBytes() { return util::workLimitBytes(); }

uint64_t setWorkLimitBytes(uint64_t bytes) { return util::setWorkLimitBytes(bytes); }

void requireWork(uint64_t count, uint64_t itemBytes, const char* what) {
    util::requireWork(count, itemBytes, what);
}

uint64_t operationLimit() { return gOperationLimit; }

uint64_t setOperationLimit(uint64_t ops) {
    const uint64_t previous = gOperationLimit;
    gOperationLimit = ops;
    return previous;
}

// Only the outermost scope resets the count. An export that calls another guarded export therefore
// keeps adding to the same total instead of starting again with a full allowance.
OperationScope::OperationScope() {
    if (tScopeDepth++ == 0) tSpent = 0;
}

OperationScope::~OperationScope() { --tScopeDepth; }

void requireOperations(uint64_t ops, const char* what) {
    // Outside a scope a call is measured alone.
    const uint64_t before = tScopeDepth > 0 ? tSpent : 0;
    // Saturates instead of wrapping, so a huge request cannot come out as a small total and pass
    // the limit.
    const uint64_t total = ops > UINT64_MAX - before ? UINT64_MAX : before + ops;
    // Reaching the limit exactly is still allowed. A refused request is not added to tSpent, so
    // what was spent before stays correct if the exception is caught within the call.
    if (total <= gOperationLimit) {
        if (tScopeDepth > 0) tSpent = total;
        return;
    }
    char text[240];
    const auto limit = static_cast<unsigned long long>(gOperationLimit);
    // Names the earlier spending only when there was some; otherwise a small request that tips the
    // total over the limit would look puzzling in the log.
    if (before == 0)
        std::snprintf(text, sizeof text, "%s needs %llu operations, more than the limit of %llu for one call", what,
                      static_cast<unsigned long long>(ops), limit);
    else
        std::snprintf(text, sizeof text,
                      "%s needs %llu operations, which with the %llu this call spent before is more than the limit "
                      "of %llu for one call",
                      what, static_cast<unsigned long long>(ops), static_cast<unsigned long long>(before), limit);
    util::logErr("%s\n", text);
    throw TooLargeError(text);
}

// Logs only the file name after the last slash, so messages do not depend on the build directory.
int reportInconsistency(int code, const char* file, int line) {
    const char* base = std::strrchr(file, '/');
    util::logErr("Error %d at %s:%d\n", code, base ? base + 1 : file, line);
    return code;
}

}  // namespace sdk

extern "C" {

// Unlike sdk::errorName it never returns null, so callers can print the result directly.
const char* admm_explain_err(int code) {
    const char* name = sdk::errorName(code);
    return name ? name : kUnknownErrorName;
}

// The reverse of admm_explain_err by exact, case-sensitive comparison. It returns -1 for null and
// for unknown names, including "UNKNOWN_ERROR", which is not in the table.
int admm_error_code(const char* name) {
    if (!name) return -1;
    for (int code = 0; code < ADMM_ERROR_CODE_COUNT; ++code)
        if (std::strcmp(kErrorNames[code], name) == 0) return code;
    return -1;
}

double admm_get_epsilon(void) { return gZeroThreshold; }

// Stores the value as given and returns the old one, so a caller can restore it afterwards.
double admm_set_epsilon(double eps) {
    const double previous = gZeroThreshold;
    gZeroThreshold = eps;
    return previous;
}

// Gives out a pointer to the static table, which the caller must not free.
void admm_load_tensor_attrs(const char*** names, int* n) {
    if (names) *names = kAttributeNames;
    if (n) *n = 9;
}

}  // extern "C"
