// The column-oriented data of a model for the scalar proximal solver: one
// separable scalar function per column, equality rows A x = w and range rows
// l <= C x <= u. Only models whose variables and constraints are scalar and
// whose objective terms are separable scalar functions belong to that class;
// the builder refuses every other model rather than truncate it.
#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "rawmodel/ObjLAModelData.h"
#include "rawmodel/ZQSolution.h"
#include "vars/Var.h"

namespace zq {

class ProximalFunction;

// A separable term that is identically zero.
bool isZeroBasicTerm(const std::shared_ptr<ProximalFunction>& f);

// Fills data.f, one function per column; returns the (copy, variable) pairs
// of terms moved to copy columns.
std::vector<std::pair<Var, Var>> buildObjectiveColumns(const ModelVarMap& map, ObjLAModelData& data);

// Throws ObjNotProximable for a model outside the class.
ObjLAModelData buildObjLAModelData(const ModelVarMap& map);

}  // namespace zq
