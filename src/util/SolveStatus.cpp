/*
 * Maps status codes to printable names and decides which outcomes carry a solution.
 */
#include "util/SolveStatus.h"

#include <ostream>

namespace zq {

const char* solveStatusName(uint32_t code) {
    static const char* const names[] = {
        "SOLVE_UN_KNOWN",   "SOLVE_OPT_SUCCESS", "SOLVE_INFEASIBLE",      "SOLVE_UNBOUNDED",
        "SOLVE_MAX_ITER",   "SOLVE_MAX_TIME",    "SOLVE_NAN_FOUND",       "SOLVE_PRE_FAILURE",
        "SOLVE_EXCEPT_ERROR", "SOLVE_GET_SOL_FAILURE", "SOLVE_ERROR",
    };
    // A negative code arrives as a large unsigned value (-1 as 4294967295), so this one bound
    // rejects it too.
    return code < sizeof names / sizeof names[0] ? names[code] : "";
}

const char* solveStatusNameOf(int code) { return solveStatusName(static_cast<uint32_t>(code)); }

std::ostream& operator<<(std::ostream& os, StepStatus step) {
    // Tested before the name lookup, because Done is coded 1 and would otherwise print as
    // SOLVE_OPT_SUCCESS.
    if (step == StepStatus::Done) return os << "Done";
    const int32_t code = outcomeOf(step);
    const char* name = solveStatusNameOf(code);
    return os << (*name ? name : "UNKNOWN") << " (" << code << ")";
}

bool statusHasSolution(const int32_t& status) {
    return status == SOLVE_OPT_SUCCESS || status == SOLVE_UNBOUNDED || status == SOLVE_MAX_ITER ||
           status == SOLVE_MAX_TIME;
}

}  // namespace zq
