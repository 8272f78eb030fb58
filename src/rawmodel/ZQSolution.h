// The solution record of one solve run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "vars/Memory.h"

namespace zq {

class RawModel;
struct ModelVarMap;

class ZQSolution {
public:
    int32_t status = 0;  // a SolveStatus code
    int32_t iterations = 0;
    double solveTime = 0.0;  // seconds
    // Variables with one element, and variables with more (column-major).
    std::unordered_map<Memory, double> scalarValues;
    std::unordered_map<Memory, std::vector<double>> vectorValues;
    std::unordered_map<Memory, int> intValues;
    // Flat column and row values of the scalar proximal solver's model.
    std::vector<double> primalValues;
    std::vector<double> rowValues;
    double primalObjective = std::numeric_limits<double>::infinity();
    double dualObjective = -std::numeric_limits<double>::infinity();
    double primalGap = std::numeric_limits<double>::infinity();  // primal residual
    double dualGap = std::numeric_limits<double>::infinity();    // dual residual
    double reserved = std::numeric_limits<double>::infinity();
    // What ended the solve when an exception did; null otherwise.
    std::exception_ptr failure;

    ZQSolution() = default;
    ZQSolution(const ZQSolution&) = default;
    ZQSolution& operator=(const ZQSolution&) = default;
    ZQSolution(ZQSolution&&) = default;
    ZQSolution& operator=(ZQSolution&&) = default;
    virtual ~ZQSolution() = default;

    // Back to the values of a new record.
    virtual void clear();

    // The source's result carried over to the variables of the map's model:
    // status, iterations and time always; with a usable status one scalar
    // value per variable (the source's primal value at the renumbered id) and
    // the measures, the model's objective constant added to the primal one.
    static ZQSolution initFrom(const ModelVarMap& map, const ZQSolution& source);
};

// The numbering 0 .. n-1 of a raw model's variable storages, in the order of
// the model's variable views, and its inverse. The model must outlive the map.
struct ModelVarMap {
    const RawModel* model = nullptr;
    std::unordered_map<Memory, Memory> renumbered;
    std::unordered_map<Memory, Memory> inverse;

    ModelVarMap() = default;
    explicit ModelVarMap(const RawModel& model);
    void reset(const RawModel& model);
};

// Objective, status, residuals, time and iterations; with with_values and
// status SOLVE_OPT_SUCCESS also every variable's value.
std::string solutionReport(const ZQSolution& solution, bool with_values);

}  // namespace zq
