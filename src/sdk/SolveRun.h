// The hand-off from admm_optimize to the solve pipeline. The pipeline
// registers its run here; the C interface calls whatever is registered, and
// refuses to solve while nothing is.
#pragma once

#include <cstdint>
#include <functional>

struct SdkModel;
struct SolveResult;

// Arguments in this order: the parameter-free copy to solve, the caller's
// result record (status, statistics, solution buffers), the copy's integer
// and double option values, the two user pointers, the caller's log path
// (may be null) and the message slot. 0 when the run ended normally.
using OptimizeRunFn = std::function<int(SdkModel* model, SolveResult* result, const int32_t* intOptions,
                                        const double* doubleOptions, void* userData1, void* userData2,
                                        const char* logPath, const char** message)>;

// Replaces the registered run (an empty function unregisters) and returns
// the previous one.
OptimizeRunFn setOptimizeRun(OptimizeRunFn run);
const OptimizeRunFn& optimizeRun();

// The message of admm_optimize while no run is registered.
inline constexpr const char* kNoSolveRunMessage = "No solve run is registered";
