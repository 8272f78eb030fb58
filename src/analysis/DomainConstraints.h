// Generators of the implicit domain constraints of objective functions
// (log needs a positive argument, sqrt and even roots a non-negative one).
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "tree/ENode.h"

namespace zq {

class ASTProblem;

class ENodeGen {
public:
    virtual ~ENodeGen() = default;
    virtual bool match(const ENode* node) const = 0;
    virtual ENode* generate(ENodeManager& manager, ENode* node) const = 0;
};

class ENodeGenFun : public ENodeGen {
public:
    std::function<bool(const ENode*)> predicate;
    std::function<ENode*(ENodeManager&, ENode*)> generator;
    ENodeGenFun(std::function<bool(const ENode*)> p, std::function<ENode*(ENodeManager&, ENode*)> g)
        : predicate(std::move(p)), generator(std::move(g)) {}
    bool match(const ENode* node) const override { return predicate(node); }
    ENode* generate(ENodeManager& manager, ENode* node) const override { return generator(manager, node); }
};

struct DomainConstrRule {
    std::function<bool(const ENode*)> predicate;
    std::function<ENode*(ENodeManager&, ENode*)> generator;
};

DomainConstrRule getLogConstr();
DomainConstrRule getSqrtConstr();
DomainConstrRule getEvenRootConstr();
// The three generators in their order: log, sqrt, even root.
std::vector<DomainConstrRule> getDomainConstrGens();

// Appends the constraint of every generator matching a node of the objective
// (each occurrence visited once, before its children).
void addImplicitConstraints(ASTProblem& problem, const std::vector<std::shared_ptr<ENodeGen>>& gens);

}  // namespace zq
