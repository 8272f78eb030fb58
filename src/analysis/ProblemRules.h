// Rules that need the whole analysed problem: bound rules consume a
// constraint and record what it implies in the bound map (or the infeasible
// flag); problem rewrite rules replace a node of a tree, like expression
// rules, and may also change the problem (new variables, new constraints).
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace zq {

class ENode;
class ASTProblem;

class ENodeVarBoundGen {
public:
    virtual ~ENodeVarBoundGen() = default;
    virtual bool match(const ENode* node) = 0;
    // True when the rule has consumed the node.
    virtual bool apply(ASTProblem& problem, ENode* node) = 0;
};

using BoundPredicate = std::function<bool(const ENode*)>;
using BoundAction = std::function<bool(ASTProblem&, const ENode*)>;

class ENodeVarBoundGenFun : public ENodeVarBoundGen {
public:
    BoundPredicate predicate;
    BoundAction action;
    ENodeVarBoundGenFun(BoundPredicate p, BoundAction a) : predicate(std::move(p)), action(std::move(a)) {}
    bool match(const ENode* node) override { return predicate(node); }
    bool apply(ASTProblem& problem, ENode* node) override { return action(problem, node); }
};

class ASTProblemTrans {
public:
    virtual ~ASTProblemTrans() = default;
    virtual bool match(const ASTProblem& problem, const ENode* node) = 0;
    // The replacement: the node itself, another node, or null (the number 0).
    virtual ENode* apply(ASTProblem& problem, ENode* node) = 0;
};

using ProblemTransPredicate = std::function<bool(const ASTProblem&, const ENode*)>;
using ProblemTransform = std::function<ENode*(ASTProblem&, ENode*)>;

class ASTProblemTransFun : public ASTProblemTrans {
public:
    ProblemTransPredicate predicate;
    ProblemTransform transform;
    ASTProblemTransFun(ProblemTransPredicate p, ProblemTransform t)
        : predicate(std::move(p)), transform(std::move(t)) {}
    bool match(const ASTProblem& problem, const ENode* node) override { return predicate(problem, node); }
    ENode* apply(ASTProblem& problem, ENode* node) override { return transform(problem, node); }
};

struct BoundRule {
    BoundPredicate predicate;
    BoundAction action;
};

struct ProblemTransRule {
    ProblemTransPredicate predicate;
    ProblemTransform transform;
};

using VarBoundGenList = std::vector<std::shared_ptr<ENodeVarBoundGen>>;
using ProblemTransList = std::vector<std::shared_ptr<ASTProblemTrans>>;

// Bound rules, in the order they are tried.
BoundRule constantTrueRule();
BoundRule constantFalseRule();
BoundRule simpleGEConstrRule();
BoundRule simpleEQConstrRule();
std::vector<BoundRule> getBoundRules();

// Problem rewrite rules, in the order they are tried.
ProblemTransRule varSubstitute();
ProblemTransRule huberNormPatternRule();
std::vector<ProblemTransRule> getProblemTransRules();

// The rules wrapped and applied to the tree under root; the root (its content
// possibly replaced) is returned.
ENode* simplifyProblemTreeWith(ASTProblem& problem, ENode* root, const std::vector<ProblemTransRule>& rules);
ENode* simplifyTree(ASTProblem& problem, ENode* root, const ProblemTransList& rules);
// Rule passes over one node until none matches; the node takes the content of
// the final replacement. Null when a rule returned null.
ENode* applyProblemTransRules(ASTProblem& problem, ENode* node, const ProblemTransList& rules, bool& fired);
// Depth-first walk, children in order, of the nodes the filter accepts:
// enterChildren and enterNode at the first visit, exit after the children.
void traverseWithProblem(ASTProblem& problem, ENode* root, const std::function<bool(ENode*)>& filter,
                         const std::function<void(ASTProblem&, ENode*)>& enterChildren,
                         const std::function<void(ASTProblem&, ENode*)>& enterNode,
                         const std::function<void(ASTProblem&, ENode*)>& exit);

}  // namespace zq
