// Solve status codes and their names.
#pragma once

#include <cstdint>
#include <iosfwd>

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

// What one step answers (a sub-solver's call, a stage, a whole iteration):
// Done, and the run goes on, or the outcome (a SolveStatus code) that ends the
// run. A run's outcome stays an int32 SolveStatus. Done is coded 1, as is
// SOLVE_OPT_SUCCESS, but never means it: only a terminal rule ends a run
// optimal, so the two are converted by name where one becomes the other.
enum class StepStatus : int32_t { Done = 1 };

// The step result a bare code stands for: 1 is Done, any other code the
// outcome the step ends the run with.
constexpr StepStatus stepFromCode(int32_t code) { return static_cast<StepStatus>(code); }
// The bare code of a step result (1 for Done), for the status fields that
// keep the last step's answer.
constexpr int32_t stepCode(StepStatus step) { return static_cast<int32_t>(step); }
// The run outcome of a step that ends the run (one that is not Done).
constexpr int32_t outcomeOf(StepStatus step) { return static_cast<int32_t>(step); }

// A step result against a bare code, as a caller holding the code 1 compares
// it; against a SolveStatus name it does not compile: Done is not an optimum.
constexpr bool operator==(StepStatus step, int32_t code) { return stepCode(step) == code; }
bool operator==(StepStatus, SolveStatus) = delete;
// "Done", else the outcome's name and code.
std::ostream& operator<<(std::ostream& os, StepStatus step);

// "SOLVE_UN_KNOWN" .. "SOLVE_ERROR"; "" for any other code. Never null.
const char* solveStatusName(uint32_t code);
// The same for a signed code (negative codes give ""), usable where a
// status-name function object of int is wanted.
const char* solveStatusNameOf(int code);

// True for the outcomes that carry a usable solution: 1, 3, 4 and 5.
bool statusHasSolution(const int32_t& status);

}  // namespace zq
