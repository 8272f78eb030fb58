#include "util/SolveStatus.h"

#include <sstream>

#include "admm/ZQSolution.h"
#include "util/Format.h"

namespace zq {

const char* solveStatusName(uint32_t code) {
    static const char* const names[] = {
        "SOLVE_UN_KNOWN",   "SOLVE_OPT_SUCCESS", "SOLVE_INFEASIBLE",      "SOLVE_UNBOUNDED",
        "SOLVE_MAX_ITER",   "SOLVE_MAX_TIME",    "SOLVE_NAN_FOUND",       "SOLVE_PRE_FAILURE",
        "SOLVE_EXCEPT_ERROR", "SOLVE_GET_SOL_FAILURE", "SOLVE_ERROR",
    };
    return code < sizeof names / sizeof names[0] ? names[code] : "";
}

const char* solveStatusNameOf(int code) { return solveStatusName(static_cast<uint32_t>(code)); }

bool statusHasSolution(const int32_t& status) {
    return status == SOLVE_OPT_SUCCESS || status == SOLVE_UNBOUNDED || status == SOLVE_MAX_ITER ||
           status == SOLVE_MAX_TIME;
}

std::string solutionReport(const ZQSolution& solution, bool with_values) {
    std::ostringstream out;
    out << std::left;
    out << '\n';
    out << "Objective: " << util::format("%f", solution.primalObjective) << ", "
        << "Status: " << solveStatusNameOf(solution.status) << '\n';
    out << "Primal Residual: " << util::format("%f", solution.primalGap) << ", "
        << "Dual Residual: " << solution.dualGap << '\n';
    out << "Time(s): " << util::format("%f", solution.solveTime) << ", "
        << "Iter_num: " << solution.iterations << "\n\n";
    if (solution.status == SOLVE_OPT_SUCCESS && with_values) {
        out << "Var value:\n";
        for (const auto& [memory, value] : solution.scalarValues)
            out << "  " << memory.name() << " = " << value << '\n';
        for (const auto& [memory, values] : solution.vectorValues) {
            out << "  " << memory.name() << "[" << values.size() << "] = [ ";
            for (size_t i = 0; i < values.size(); ++i) out << (i ? ", " : "") << values[i];
            out << " ]\n";
        }
    }
    return out.str();
}

}  // namespace zq
