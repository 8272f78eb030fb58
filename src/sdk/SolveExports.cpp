// Solve exports: parameter binding contexts, admm_optimize, solutions and
// result attributes.
#include <strings.h>

#include <cstring>
#include <exception>
#include <string>

#include "admm.h"
#include "sdk/SdkCommon.h"
#include "sdk/SdkModel.h"
#include "sdk/SolveContext.h"
#include "sdk/SolveRun.h"
#include "sdk/OptimizeRun.h"
#include "util/PhaseTimes.h"
#include "util/SolveStatus.h"

namespace {

// A function-local static is built on first use, so a call made during another file's static
// initialization still finds a constructed slot.
OptimizeRunFn& storedRun() {
    static OptimizeRunFn run;
    return run;
}

// The pipeline's run is installed on first use; referencing it from here
// keeps it linked into every program that uses admm_optimize.
OptimizeRunFn& registeredRun() {
    // The initializer runs once, on the first call, so the pipeline's run is in place before
    // anyone reads or replaces the slot, and a run set later by setOptimizeRun is not overwritten
    // by the default.
    static const bool installed = [] {
        storedRun() = &zq::optimizeRunImpl;
        return true;
    }();
    (void)installed;
    return storedRun();
}

bool usable(const SdkModel* h) { return h && h->store && h->dedup; }

// admm_optimize compares the message slot with this pointer by address, not by text, to tell
// whether a failure has written a message of its own.
constexpr const char* kNothingWrong = "Nothing wrong";

// The text of a refusal before the run, kept for the caller until the next
// admm_optimize on this thread.
std::string& refusalText() {
    // One string per thread keeps a refusal on one thread from changing the text another thread's
    // caller still points to.
    thread_local std::string text;
    return text;
}

const char* refusal(std::string text) {
    refusalText() = std::move(text);
    return refusalText().c_str();
}

}  // namespace

OptimizeRunFn setOptimizeRun(OptimizeRunFn run) {
    // The move leaves the stored function in an unspecified state, so the assignment below must
    // follow even when the new run is empty. On a first call, what comes back is the pipeline's
    // default run.
    OptimizeRunFn previous = std::move(registeredRun());
    registeredRun() = std::move(run);
    return previous;
}

const OptimizeRunFn& optimizeRun() { return registeredRun(); }

extern "C" {

int admm_create_problem_ctx(ProblemContext** out) {
    // Past this check the slot is nulled before allocating, so a caller whose allocation fails
    // sees a null context rather than an old pointer.
    if (!out) return ADMM_BAD_ARG_TYPE;
    *out = nullptr;
    return sdk::guarded([&] {
        *out = new ProblemContext();
        return ADMM_OKAY;
    });
}

void admm_destroy_problem_ctx(ProblemContext* ctx) { delete ctx; }

// Records one parameter's values without looking at the model. Whether name and size fit is
// decided later, by checkBindings in admm_optimize.
int admm_add_dense_binding(ProblemContext* ctx, const char* paramName, int n, const double* values) {
    if (!ctx) return ADMM_INTERNAL_ERROR;
    if (!paramName) return ADMM_INVALID_NAME;
    return sdk::guarded([&] {
        ParamBinding b;
        b.name = paramName;
        b.isDense = 1;
        // A count of zero or less, or null values, still adds the binding, with count 0 and no
        // values, and returns ADMM_OKAY.
        if (n > 0 && values) {
            b.count = n;
            b.values.assign(values, values + n);
        }
        // Appending comes last, so a copy that runs out of memory leaves the context's list as it
        // was. A repeated name is appended as another binding.
        ctx->bindings.push_back(std::move(b));
        return ADMM_OKAY;
    });
}

int admm_add_sparse_binding(ProblemContext* ctx, const char* paramName, int nnz, const int64_t* flatIndices,
                            const double* values) {
    if (!ctx) return ADMM_INTERNAL_ERROR;
    if (!paramName) return ADMM_INVALID_NAME;
    return sdk::guarded([&] {
        ParamBinding b;
        b.name = paramName;
        b.isDense = 0;
        // Indices and values are taken together or not at all, so both arrays have length count:
        // nnz = 3 gives three of each, while one null array gives count 0.
        if (nnz > 0 && flatIndices && values) {
            b.count = nnz;
            b.indices.assign(flatIndices, flatIndices + nnz);
            b.values.assign(values, values + nnz);
        }
        ctx->bindings.push_back(std::move(b));
        return ADMM_OKAY;
    });
}

// Checks the handle and bindings, sizes the solution on h, copies the model, applies the bindings
// to the copy and runs that. Parameter values thus go into the copy, while status, statistics and
// solution land in h->result.
int admm_optimize(SdkModel* h, ProblemContext* ctx, void* userData1, void* userData2, const char** message) {
    const char* scratchMessage = nullptr;
    // With a local slot standing in for a null one, the code below can write a message without
    // testing the pointer.
    if (!message) message = &scratchMessage;
    *message = kNothingWrong;
    if (!usable(h)) {
        *message = refusal("The model handle is null or not a model made by admm_create");
        return ADMM_INTERNAL_ERROR;
    }
    const int outcome = sdk::guarded([&]() -> int {
        static const ProblemContext kNoBindings;
        const ProblemContext& bindings = ctx ? *ctx : kNoBindings;
        std::string why;
        // This and the missing-run check come before allocSolution, so a call refused here does
        // not reach the clearSolution below.
        if (int code = h->checkBindings(bindings, &why)) {
            *message = refusal(why.empty() ? std::string("The parameter bindings were refused") : why);
            return code;
        }
        const OptimizeRunFn& run = optimizeRun();
        if (!run) {
            *message = kNoSolveRunMessage;
            return ADMM_OPTIMIZER_ERROR;
        }
        // From here on a failure before the run leaves no solution at all:
        // neither zero buffers nor an earlier status may read as a result.
        // The solution is sized before the model is copied for the run.
        int code;
        SdkModel copy;
        // The reset must precede the copy timer, or the copy's time would be wiped from this
        // solve's figures.
        util::resetPhaseTimes();
        try {
            code = h->allocSolution();
            if (code != ADMM_OKAY) {
                why = !h->solveMessage.empty()
                          ? h->solveMessage
                          : std::string("The solution buffers of the model's variables could not be set up");
            } else {
                {
                    // The inner scope ends the timer as soon as the copy is made, so applying the
                    // bindings is not counted as copying.
                    const util::PhaseTimer copyTime(util::kCopy);
                    copy.copyFrom(*h, true);
                }
                code = copy.applyBindings(bindings, &why);
            }
        } catch (const std::exception& e) {
            code = ADMM_INTERNAL_ERROR;
            why = std::string("The model could not be copied for the solve: ") + e.what();
        } catch (...) {
            code = ADMM_INTERNAL_ERROR;
            why = "The model could not be copied for the solve";
        }
        if (code != ADMM_OKAY) {
            // The buffers may already be sized by now; clearing them keeps the getters from
            // reading a solve that never started.
            h->clearSolution();
            *message = refusal(why.empty() ? std::string("The model was refused before the solve: ") +
                                                 admm_explain_err(code)
                                           : why);
            return code;
        }
        int rc;
        try {
            // The options come from the copy, but the result record and log path belong to h. The
            // run may also write its own text to the message slot.
            rc = run(&copy, &h->result, copy.options.ints.data(), copy.options.doubles.data(), userData1,
                     userData2, h->logPath ? h->logPath->c_str() : nullptr, message);
        } catch (...) {
            // Caught here rather than left to the guard, so that the status records the exception.
            // Unlike a failure before the run, this does not clear the solution.
            h->result.status = zq::SOLVE_EXCEPT_ERROR;
            rc = 1;
        }
        return rc != 0 ? ADMM_OPTIMIZER_ERROR : ADMM_OKAY;
    });
    // A failure the guard caught (no memory, say) has no text of its own yet.
    if (outcome != ADMM_OKAY && *message == kNothingWrong)
        *message = refusal(std::string("admm_optimize failed: ") + admm_explain_err(outcome));
    return outcome;
}

int admm_get_var_solution(SdkModel* h, int var, double* dst) {
    if (!usable(h)) return ADMM_INTERNAL_ERROR;
    return sdk::guarded([&]() -> int {
        // The solution is tested before the index, so a bad index on an unsolved model reports
        // ADMM_NO_SOLUTION.
        if (!h->hasSolution()) return ADMM_NO_SOLUTION;
        SdkShape shape;
        if (int code = h->entityShape(TABLE_VAR, var, shape)) return code;
        // A variable with no elements has nothing to copy and is answered as an invalid index.
        if (shape.elementCount() == 0) return ADMM_INVALID_IDX;
        return h->getVarSolution(var, dst);
    });
}

int admm_get_int_attr(SdkModel* h, const char* name, int* out) {
    if (!usable(h)) return ADMM_INTERNAL_ERROR;
    if (!name) return ADMM_INVALID_ATTR;
    int value;
    if (strcasecmp(name, "numiters") == 0 || strcasecmp(name, "status") == 0) {
        // Only the two figures taken from the result record need a solve; the constraint and
        // variable counts can be read at any time.
        if (!h->hasSolution()) return ADMM_NO_SOLUTION;
        value = strcasecmp(name, "status") == 0 ? h->result.status : h->result.iterations;
    } else if (strcasecmp(name, "numconstrs") == 0) {
        value = static_cast<int>(h->constraints.size());
    } else if (strcasecmp(name, "numvars") == 0) {
        value = h->store->rowCount(TABLE_VAR);
    } else {
        return ADMM_INVALID_ATTR;
    }
    // A null out is accepted: the return code alone then tells whether the attribute is available.
    if (out) *out = value;
    return ADMM_OKAY;
}

int admm_get_double_attr(SdkModel* h, const char* name, double* out) {
    if (!usable(h)) return ADMM_INTERNAL_ERROR;
    if (!name) return ADMM_INVALID_ATTR;
    const SolveResult& r = h->result;
    // Only the address is chosen while matching names, so an unknown name is refused as
    // ADMM_INVALID_ATTR even without a solution, and the value is read once a solution is known to
    // exist.
    const double* field = nullptr;
    const bool objval = strcasecmp(name, "objval") == 0 || strcasecmp(name, "primalobjval") == 0;
    if (!objval) {
        if (strcasecmp(name, "dualobjval") == 0) field = &r.dualObjective;
        else if (strcasecmp(name, "solvertime") == 0) field = &r.solveTime;
        else if (strcasecmp(name, "primalgap") == 0) field = &r.primalGap;
        else if (strcasecmp(name, "dualgap") == 0) field = &r.dualGap;
        else return ADMM_INVALID_ATTR;
    }
    if (!h->hasSolution()) return ADMM_NO_SOLUTION;
    double value;
    if (objval) {
        // The objective is computed on request instead of read from the record, so it can fail and
        // needs the guard.
        if (int code = sdk::guarded([&] { return h->objectiveValue(value); })) return code;
    } else {
        value = *field;
    }
    if (out) *out = value;
    return ADMM_OKAY;
}

}  // extern "C"
