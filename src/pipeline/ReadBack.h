// Reading the model back through the C interface into the run's entity
// tables and expression trees, and handing the solver's values back into the
// caller's row-major buffers.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "analysis/VarDirectory.h"

struct SdkModel;
struct SolveResult;

namespace zq {

class ENode;
class ENodeManager;
class ModelEntityTables;
class ZQSolution;

// Expressions nested deeper than this are refused when the trees are built:
// the analysis and translation walk the trees recursively.
inline constexpr int kMaxExpressionDepth = 2000;

// The variables: their storages (user names first, then generated ones
// "x<index>", more x's while taken) and entries.
void readVariables(SdkModel* model, ModelEntityTables& tables);
// The shapes of the expressions, parameters, dense and sparse data.
void readEntityEntries(SdkModel* model, ModelEntityTables& tables);
// The analysis' view of the variable tables.
VarDirectory makeVarDirectory(const ModelEntityTables& tables);

// The tree of one expression, built without recursion.
ENode* buildExpressionNode(ENodeManager& mgr, SdkModel* model, ModelEntityTables& tables, int exprIndex);
// The node of an operand (index, kind).
ENode* buildOperand(ENodeManager& mgr, SdkModel* model, ModelEntityTables& tables, int index, int kind);
// One constraint node per model constraint, in constraint order.
std::vector<ENode*> readConstraints(ENodeManager& mgr, SdkModel* model, ModelEntityTables& tables);

// The number of entries of a shape (1 for a scalar).
std::uint64_t elementCount(const std::vector<int>& shape);

// One variable's values from solver (column-major per trailing 2-D block)
// to caller order (row-major).
void copyVariableValues(double* dst, const double* src, const std::vector<int>& shape);
// The solution's values into the result buffers, one per variable of the
// directory in ascending index order.
void copyValues(const ZQSolution& sol, const VarDirectory& dir, const std::map<int, ENodeHeader>& decl,
                SolveResult* result);

}  // namespace zq
