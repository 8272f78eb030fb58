// Exports of the model handle, the store dump, constant data, parameters,
// variables, constraints, the objective and per-model options: thin wrappers
// over SdkModel. A null handle gives INTERNAL_ERROR.
#include "admm.h"
#include "sdk/SdkCommon.h"
#include "sdk/SdkModel.h"

namespace {

// A handle counts as usable only with both its store and its dedup in place; the exports that
// reach into the model test this first.
bool usable(const SdkModel* h) { return h && h->store && h->dedup; }

// Runs body on a usable handle under the exception guard.
template <class Body>
int withModel(SdkModel* h, Body&& body) {
    // Tested before the guard and before body runs, so body may use h without a check of its own.
    if (!usable(h)) return ADMM_INTERNAL_ERROR;
    return sdk::guarded(body);
}

// Index-returning calls accept a null out-pointer and skip it.
int* orScratch(int* out, int& scratch) { return out ? out : &scratch; }

}  // namespace

extern "C" {

// ---- model handle ------------------------------------------------------------

int admm_create(SdkModel** out, const char* name, const char* modelFile, const char* logPath) {
    // The one argument that must not be null, as the new handle is returned through it.
    if (!out) return ADMM_BAD_ARG_TYPE;
    *out = nullptr;
    // Allocation has its own try block because nothing exists yet to hand back; *out is already
    // null by then, so the caller sees no handle when it fails.
    SdkModel* h = nullptr;
    try {
        h = new SdkModel();
    } catch (...) {
        return ADMM_INTERNAL_ERROR;
    }
    *out = h;
    // The handle is published before the file is read. When the read fails, the caller gets the
    // error code and a live handle, and still has to pass it to admm_destroy.
    if (modelFile) {
        if (int code = admm_model_read(h, modelFile)) return code;
    }
    // Runs after the read, so a name given by the caller replaces the one from the file, while a
    // null name keeps what the file set.
    return sdk::guarded([&]() -> int {
        h->setLogPath(logPath);
        return name ? h->setName(name) : ADMM_OKAY;
    });
}

// Gives a new model that the caller owns and must release with admm_destroy, or null when the
// source is not usable or the copy fails.
SdkModel* admm_copy(const SdkModel* src) {
    if (!usable(src)) return nullptr;
    try {
        auto* copy = new SdkModel();
        // The inner try exists to delete the half-filled copy; an exception from the allocation
        // itself has nothing to delete and goes to the outer handler.
        try {
            copy->copyFrom(*src);
        } catch (...) {
            delete copy;
            return nullptr;
        }
        return copy;
    } catch (...) {
        return nullptr;
    }
}

// Accepts null, since deleting a null pointer does nothing.
void admm_destroy(SdkModel* h) { delete h; }

// The pointer leads into the model's own string, so it is valid only while the model lives and its
// name is unchanged. A null handle and an unnamed model both give null.
const char* admm_get_model_name(const SdkModel* h) {
    return h && h->name ? h->name->c_str() : nullptr;
}

// ---- store dump ----------------------------------------------------------------

void admm_print(SdkModel* h, const char* table, int start, int count) {
    if (!usable(h)) return;
    // The function returns nothing, so the code from the guard is dropped; the guard still keeps
    // exceptions from crossing the C boundary.
    sdk::guarded([&]() -> int {
        h->store->print(table, start, count);
        return ADMM_OKAY;
    });
}

// ---- constant data ---------------------------------------------------------------

int admm_add_dense(SdkModel* h, int ndim, const int* dims, const double* values, int* outIndex) {
    // Takes the index when the caller passed no out-pointer. The lambda runs before this function
    // returns, so its reference to the local stays valid. The other adding calls do the same.
    int scratch;
    return withModel(h, [&] { return h->addDense(ndim, dims, values, *orScratch(outIndex, scratch)); });
}

int admm_add_sparse(SdkModel* h, int ndim, const int* dims, int nnz, const int64_t* flatIndices,
                    const double* values, int* outIndex) {
    int scratch;
    return withModel(h, [&]() -> int {
        return h->addSparse(ndim, dims, nnz, flatIndices, values, *orScratch(outIndex, scratch));
    });
}

int admm_get_dense(SdkModel* h, int index, int* ndim, int* dims, double* values) {
    return withModel(h, [&] { return h->getDense(index, ndim, dims, values); });
}

int admm_get_sparse(SdkModel* h, int index, int* ndim, int* dims, int* nnz, int64_t* flatIndices,
                    double* values) {
    return withModel(h, [&] { return h->getSparse(index, ndim, dims, nnz, flatIndices, values); });
}

int admm_get_dense_ref(SdkModel* h, int index, const double** out) {
    return withModel(h, [&] { return h->getDenseRef(index, out); });
}

// ---- parameters and variables ------------------------------------------------------

int admm_add_param(SdkModel* h, int ndim, const int* dims, const char* name, int attrMask,
                   int* outIndex) {
    int scratch;
    return withModel(h, [&]() -> int {
        return h->addParam(ndim, dims, name, attrMask, *orScratch(outIndex, scratch));
    });
}

int admm_get_param(SdkModel* h, int index, int* ndim, int* dims, const char** name, int* attrMask) {
    return withModel(h, [&] { return h->getParam(index, ndim, dims, name, attrMask); });
}

// Looks a parameter up by name and returns the code of the search itself.
int admm_get_param_by_name(SdkModel* h, const char* name, int* outIndex) {
    return withModel(h, [&]() -> int {
        // Set first so that a null name, refused on the next line, also leaves a definite -1
        // behind.
        if (outIndex) *outIndex = -1;
        if (!name) return ADMM_INVALID_NAME;
        int index;
        const int code = h->store->findParam(name, index);
        if (outIndex) *outIndex = index;
        return code;
    });
}

int admm_add_var(SdkModel* h, int ndim, const int* dims, const char* name, int attrMask,
                 int* outIndex) {
    int scratch;
    return withModel(h, [&]() -> int {
        return h->addVar(ndim, dims, name, attrMask, *orScratch(outIndex, scratch));
    });
}

int admm_get_var(SdkModel* h, int index, int* ndim, int* dims, const char** name, int* attrMask) {
    return withModel(h, [&] { return h->getVar(index, ndim, dims, name, attrMask); });
}

// Unlike the parameter lookup, this returns OKAY whether or not the name exists; the caller must
// look at the index, which is negative when there is no such variable.
int admm_get_var_by_name(SdkModel* h, const char* name, int* outIndex) {
    return withModel(h, [&]() -> int {
        if (outIndex) *outIndex = h->store->findVar(name);
        return ADMM_OKAY;
    });
}

int admm_set_variable_start(SdkModel* h, int var, int denseIndex) {
    return withModel(h, [&] { return h->setVariableStart(var, denseIndex); });
}

int admm_get_variable_start(SdkModel* h, int var, int* denseIndex) {
    return withModel(h, [&] { return h->getVariableStart(var, denseIndex); });
}

// ---- constraints and objective -------------------------------------------------------

int admm_add_constr(SdkModel* h, int lhsIndex, int lhsKind, int sense, int rhsIndex, int rhsKind,
                    int* outIndex) {
    int scratch;
    return withModel(h, [&]() -> int {
        return h->addConstr(lhsIndex, lhsKind, sense, rhsIndex, rhsKind, *orScratch(outIndex, scratch));
    });
}

// Fills the five out-values in the same index, kind, sense, index, kind order that admm_add_constr
// takes.
int admm_get_constr(SdkModel* h, int i, int* lhsIndex, int* lhsKind, int* sense, int* rhsIndex,
                    int* rhsKind) {
    return withModel(h, [&] { return h->getConstr(i, lhsIndex, lhsKind, sense, rhsIndex, rhsKind); });
}

int admm_remove_constr_range(SdkModel* h, int first, int count) {
    return withModel(h, [&] { return h->removeConstrRange(first, count); });
}

int admm_remove_constr_list(SdkModel* h, const int* indices, int n) {
    return withModel(h, [&] { return h->removeConstrList(indices, n); });
}

int admm_set_objective(SdkModel* h, int expr) {
    return withModel(h, [&] { return h->setObjective(expr); });
}

int admm_get_objective(SdkModel* h, int* expr) {
    return withModel(h, [&] { return h->getObjective(expr); });
}

// Takes a flag, where any nonzero value means minimise. An unusable handle gives 1 here, not
// INTERNAL_ERROR as in the calls that go through withModel.
int admm_set_minsense(SdkModel* h, int minimise) {
    if (!usable(h)) return 1;
    return h->setSense(minimise != 0);
}

// The sense is stored as 1 for minimising. An unusable handle answers 0, which a caller cannot
// tell apart from a maximising model.
int admm_is_minsense(SdkModel* h) { return usable(h) && h->sense == 1 ? 1 : 0; }

// Gives the stored sense itself, 1 for minimising and -1 for maximising; an unusable handle
// answers 1.
int admm_model_sense(SdkModel* h) { return usable(h) ? h->sense : 1; }

// ---- per-model options ----------------------------------------------------------------

int admm_set_int_opt(SdkModel* h, const char* name, int value) {
    return withModel(h, [&] { return h->options.setInt(name, value); });
}

int admm_get_int_opt(SdkModel* h, const char* name, int* value) {
    return withModel(h, [&] { return h->options.getInt(name, value); });
}

int admm_set_double_opt(SdkModel* h, const char* name, double value) {
    return withModel(h, [&] { return h->options.setDouble(name, value); });
}

int admm_get_double_opt(SdkModel* h, const char* name, double* value) {
    return withModel(h, [&] { return h->options.getDouble(name, value); });
}

// Has no way to report an error, so an unusable handle is ignored.
void admm_reset_opts(SdkModel* h) {
    if (usable(h)) h->options.reset();
}

}  // extern "C"
