/*
 * Turns a caller's list of single-element variables into a sorted list without repeats,
 * remembering where each one stood, and writes such a list as text.
 */
#include "prox/vector/ScalarVarList.h"

#include <map>
#include <ostream>
#include <string>

#include "util/MyException.h"

namespace zq {

ScalarVarList sortScalarVars(const std::vector<Var>& given, const char* owner) {
    std::map<Var, std::vector<int>> groups;
    for (std::size_t i = 0; i < given.size(); ++i) {
        const Var& v = given[i];
        if (!v.isScalar()) {
            throw DimConsistentException(owner, 0,
                                         "variable " + std::to_string(i) + " is not a single element (" +
                                             std::to_string(v.rows()) + " x " + std::to_string(v.cols()) + ")");
        }
        // Positions arrive in ascending order, so each group is ascending too. With x < y, the
        // list (y, x, y) gives vars (x, y) and sources {1}, {0, 2}.
        groups[v].push_back(static_cast<int>(i));
    }
    ScalarVarList out;
    out.vars.reserve(groups.size());
    out.sources.reserve(groups.size());
    for (auto& [v, idx] : groups) {
        out.vars.push_back(v);
        // The map is discarded on return, so its position lists can be moved out.
        out.sources.push_back(std::move(idx));
    }
    return out;
}

std::vector<Var> sortedScalarVars(const std::vector<Var>& given, const char* owner) {
    return sortScalarVars(given, owner).vars;
}

std::ostream& writeVarTexts(std::ostream& os, const std::vector<Var>& vars, DumpContext ctx) {
    for (std::size_t k = 0; k < vars.size(); ++k) {
        if (k > 0) os << ", ";
        vars[k].dump(os, ctx);
    }
    return os;
}

}  // namespace zq
