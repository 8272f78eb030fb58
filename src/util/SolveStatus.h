// Solve status codes and their names.
#pragma once

#include <cstdint>

namespace zq {

enum SolveStatus : int32_t {
    SOLVE_UN_KNOWN = 0,
    SOLVE_OPT_SUCCESS = 1,
    SOLVE_INFEASIBLE = 2,
    SOLVE_UNBOUNDED = 3,
    SOLVE_MAX_ITER = 4,
    SOLVE_MAX_TIME = 5,
    SOLVE_NAN_FOUND = 6,
    SOLVE_PRE_FAILURE = 7,
    SOLVE_EXCEPT_ERROR = 8,
    SOLVE_GET_SOL_FAILURE = 9,
    SOLVE_ERROR = 10,
};

// What a step (an iteration, a stage, a sub-solver) returns when it succeeded
// and the run goes on; any other value is the status that ends the run.
inline constexpr int32_t kStepDone = SOLVE_OPT_SUCCESS;

// "SOLVE_UN_KNOWN" .. "SOLVE_ERROR"; "" for any other code. Never null.
const char* solveStatusName(uint32_t code);
// The same for a signed code (negative codes give ""), usable where a
// status-name function object of int is wanted.
const char* solveStatusNameOf(int code);

// True for the outcomes that carry a usable solution: 1, 3, 4 and 5.
bool statusHasSolution(const int32_t& status);

}  // namespace zq
