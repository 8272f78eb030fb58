// Constant folding of operator and function nodes (the simplifier's
// functionWithConstantArg rule).
#pragma once

namespace zq {

class ENode;
class ENodeManager;

// Always false: (-1 + -0) >= 0.
ENode* newFalseConstraint(ENodeManager& manager);
// The node's operands are constants that fold to a value.
bool isFoldable(const ENode* node);
ENode* foldConstantNode(ENodeManager& manager, ENode* node);

}  // namespace zq
