// The simplifier's ordered list of rewrite rules and the helpers its sum
// rules share.
#pragma once

#include <string>
#include <vector>

#include "tree/TreeRewrite.h"

namespace zq {

class ENode;
class ENodeManager;

// The 67 (predicate, transform) pairs in application order, built anew.
ENodeRulePairs getENodeTransRules();
// The rule names in the same order.
const std::vector<std::string>& enodeTransRuleNames();
// Makes getENodeTransRules the tree's default rule list (idempotent).
void installENodeTransRules();
// The node classes each rule's predicate can accept, in the same order.
const std::vector<std::uint64_t>& enodeTransRuleGates();

// A scalar constant within 1e-8 of -1.
bool isMinusOneFactor(const ENode* n);
// a and b add up to zero term by term (see the cancel rule).
bool areOppositeTerms(const ENode* a, const ENode* b);
ENode* cancelOppositeTerms(ENodeManager& manager, ENode* node);
ENode* collectScalarCoefficients(ENodeManager& manager, ENode* node);

// A one-line infix text of a tree, for logs and tests.
std::string treeText(const ENode* node);

}  // namespace zq
