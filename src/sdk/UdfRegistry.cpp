/*
 * Stores user-supplied callbacks under integer codes and exposes them through C functions that
 * report status codes. Registration goes through one shared check, which appends to the
 * process-wide list and hands back the new code. Lookups turn a code back into a position and copy
 * out what the caller asks for.
 */
#include "sdk/UdfRegistry.h"

#include <climits>

#include "sdk/SdkCommon.h"

UdfRegistry& UdfRegistry::instance() {
    static UdfRegistry registry;
    return registry;
}

int UdfRegistry::add(UdfRecord record) {
    records_.push_back(std::move(record));
    return ADMM_UDF_CODE_BASE + static_cast<int>(records_.size()) - 1;
}

const UdfRecord* UdfRegistry::find(int code) const {
    if (code < ADMM_UDF_CODE_BASE) return nullptr;
    // The code is at least the base here, so the position is not negative: the base itself is
    // position 0.
    const long long position = static_cast<long long>(code) - ADMM_UDF_CODE_BASE;
    return position < static_cast<long long>(records_.size())
               ? &records_[static_cast<std::size_t>(position)]
               : nullptr;
}

namespace {

// A function needs a value callback, and a proximal or a gradient callback
// for the solver's step; a name is required to list it.
int registerUdf(const char* name, admm_udf_value_fn fn, admm_udf_prox_fn prox,
                admm_udf_grad_fn grad, int* outCode) {
    if (!name) return ADMM_INVALID_NAME;
    if (!fn || (!prox && !grad)) return ADMM_BAD_ARG_TYPE;
    UdfRegistry& registry = UdfRegistry::instance();
    // Refuses before the next code could exceed the range of int.
    if (registry.size() >= INT_MAX - ADMM_UDF_CODE_BASE) return ADMM_INTERNAL_ERROR;
    const int code = registry.add({name, fn, prox, grad});
    // The record is added even when the caller passes no place for its code.
    if (outCode) *outCode = code;
    return ADMM_OKAY;
}

}  // namespace

extern "C" {

int admm_custom_udf(const char* name, admm_udf_value_fn fn, admm_udf_prox_fn prox, int* outCode) {
    return sdk::guarded([&]() -> int { return registerUdf(name, fn, prox, nullptr, outCode); });
}

int admm_custom_udf_with_grad(const char* name, admm_udf_value_fn fn, admm_udf_grad_fn grad,
                              int* outCode) {
    return sdk::guarded([&]() -> int { return registerUdf(name, fn, nullptr, grad, outCode); });
}

// Null output pointers are skipped, and an unknown code leaves the outputs untouched. The name
// points into the record and is not a copy, so the caller must not free it. prox is null for a
// function registered with a gradient.
int admm_get_udf(int code, const char** name, admm_udf_value_fn* fn, admm_udf_prox_fn* prox) {
    const UdfRecord* r = UdfRegistry::instance().find(code);
    if (!r) return ADMM_UDF_NOT_FOUND;
    if (name) *name = r->name.c_str();
    if (fn) *fn = r->fn;
    if (prox) *prox = r->prox;
    return ADMM_OKAY;
}

int admm_get_udf_grad(int code, admm_udf_grad_fn* grad) {
    const UdfRecord* r = UdfRegistry::instance().find(code);
    if (!r) return ADMM_UDF_NOT_FOUND;
    if (grad) *grad = r->grad;
    return ADMM_OKAY;
}

// Tests only the range, not whether a record exists: with two records, base + 5 gives 1 here while
// admm_get_udf reports it as not found.
int admm_is_udf_opr(int code) { return code >= ADMM_UDF_CODE_BASE ? 1 : 0; }

}  // extern "C"
