// The solve run behind admm_optimize. The C interface installs it as its
// default run the first time it looks one up (which also keeps it linked).
#pragma once

#include <cstddef>
#include <cstdint>

struct SdkModel;
struct SolveResult;

namespace zq {

// The whole pipeline once: read-back, expression trees, analysis, raw model,
// solve and hand-back. 0 when the run completed, else a code 37..44 with the
// message slot pointing at the failure text.
int optimizeRunImpl(SdkModel* model, SolveResult* result, const int32_t* intOptions,
                    const double* doubleOptions, void* userData1, void* userData2, const char* logPath,
                    const char** message);

// The front end alone: read-back, expression trees, analysis and translation
// into the raw model, without a solve. Returns the raw model's number of
// objective terms plus constraints; throws what the run would catch.
std::size_t translateModel(SdkModel* model);

}  // namespace zq
