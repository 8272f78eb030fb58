// The variable list of the functions that take one element per variable
// (maximum, positive-part norm, activations, barriers, down-convolution term):
// each variable must be a single element, and the list is kept sorted by
// Var::operator< with every variable once.
#pragma once

#include <iosfwd>
#include <vector>

#include "expr/DumpAble.h"
#include "vars/Var.h"

namespace zq {

struct ScalarVarList {
    std::vector<Var> vars;                  // distinct, ascending
    std::vector<std::vector<int>> sources;  // per variable: its positions in the given list, ascending
};

// A variable that is not a 1 x 1 view throws DimConsistentException(owner, 0).
ScalarVarList sortScalarVars(const std::vector<Var>& given, const char* owner);
std::vector<Var> sortedScalarVars(const std::vector<Var>& given, const char* owner);

// The variables' texts separated by ", ".
std::ostream& writeVarTexts(std::ostream& os, const std::vector<Var>& vars, DumpContext ctx);

}  // namespace zq
