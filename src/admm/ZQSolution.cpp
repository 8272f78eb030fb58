/*
 * Turns a finished solve into printable text: a blank line, three summary lines and, on request
 * after a successful solve, the variables' values.
 */
#include "admm/ZQSolution.h"

#include <sstream>

#include "util/Format.h"
#include "util/SolveStatus.h"

namespace zq {

std::string solutionReport(const ZQSolution& solution, bool with_values) {
    std::ostringstream out;
    out << std::left;
    out << '\n';
    out << "Objective: " << util::format("%f", solution.primalObjective) << ", "
        << "Status: " << solveStatusNameOf(solution.status) << '\n';
    // The dual residual goes through the stream's own number format, which shows 1e-7 as 1e-07
    // where %f would show 0.000000.
    out << "Primal Residual: " << util::format("%f", solution.primalGap) << ", "
        << "Dual Residual: " << solution.dualGap << '\n';
    out << "Time(s): " << util::format("%f", solution.solveTime) << ", "
        << "Iter_num: " << solution.iterations << "\n\n";
    if (solution.status == SOLVE_OPT_SUCCESS && with_values) {
        out << "Var value:\n";
        // Both maps are unordered, so the order of the variables within each group is not fixed.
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
