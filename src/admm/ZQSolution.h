// The solution record of one solve run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "vars/Memory.h"

namespace zq {

class ZQSolution {
public:
    int32_t status = 0;  // a SolveStatus code
    int32_t iterations = 0;
    double solveTime = 0.0;  // seconds
    // Variables with one element, and variables with more (column-major).
    std::unordered_map<Memory, double> scalarValues;
    std::unordered_map<Memory, std::vector<double>> vectorValues;
    double primalObjective = std::numeric_limits<double>::infinity();
    double primalGap = std::numeric_limits<double>::infinity();  // primal residual
    double dualGap = std::numeric_limits<double>::infinity();    // dual residual
};

// Objective, status, residuals, time and iterations; with with_values and
// status SOLVE_OPT_SUCCESS also every variable's value.
std::string solutionReport(const ZQSolution& solution, bool with_values);

}  // namespace zq
