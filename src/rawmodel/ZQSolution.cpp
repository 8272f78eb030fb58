/*
 * Turns the flat result of a scalar solve back into values for a model's own variables, and prints
 * a result as text. ModelVarMap numbers each distinct storage once; initFrom walks the inverse of
 * that numbering and uses each id as an index into the source's value list. The map therefore has
 * to come from the same model whose numbering the source's columns follow.
 */
#include "rawmodel/ZQSolution.h"

#include <sstream>

#include "rawmodel/RawModel.h"
#include "util/Format.h"
#include "util/SolveStatus.h"

namespace zq {

void ZQSolution::clear() {
    *this = ZQSolution();
}

ZQSolution ZQSolution::initFrom(const ModelVarMap& map, const ZQSolution& source) {
    ZQSolution result;
    result.status = source.status;
    result.iterations = source.iterations;
    result.solveTime = source.solveTime;
    result.failure = source.failure;
    // Without a usable status the measures keep the infinities of a new record and no variable
    // gets a value.
    if (!statusHasSolution(result.status)) return result;
    for (const auto& [copy, original] : map.inverse) {
        const std::uint64_t id = copy.keyIndex();
        // The scalar solver sizes its list to every renumbered column; a short
        // list leaves the variable without a value rather than reading past it.
        if (id < source.primalValues.size()) result.scalarValues[original] = source.primalValues[id];
    }
    // A map without a model adds 0; a constant of 5 and a source objective of 2 give 7.
    result.primalObjective = (map.model ? map.model->objectiveConstant() : 0.0) + source.primalObjective;
    result.dualObjective = source.dualObjective;
    result.primalGap = source.primalGap;
    result.dualGap = source.dualGap;
    result.reserved = source.reserved;
    return result;
}

ModelVarMap::ModelVarMap(const RawModel& m) {
    reset(m);
}

void ModelVarMap::reset(const RawModel& m) {
    model = &m;
    renumbered.clear();
    for (const Var& v : m.collectVars()) {
        const Memory& storage = v.memory();
        // Several views can share a storage, and only the first one numbers it. The map's size is
        // thus the next free id: views of storages a, b, a give a the id 0 and b the id 1.
        if (renumbered.count(storage)) continue;
        const auto id = static_cast<std::int32_t>(renumbered.size());
        renumbered.emplace(storage, Memory(storage, id));
    }
    inverse.clear();
    for (const auto& [original, copy] : renumbered) inverse.emplace(copy, original);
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
