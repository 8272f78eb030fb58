// Tree fixture of the analysis tests: variables with properties and views,
// and simplification to the one-line tree text.
#pragma once

#include <algorithm>

#include "../tree/TreeTestUtil.h"
#include "analysis/ENodeTransRules.h"

namespace zq::analysistest {

class AnalysisFixture : public treetest::TreeFixture {
protected:
    void SetUp() override {
        TreeFixture::SetUp();
        installENodeTransRules();
    }
    ENode* varP(const std::string& name, std::vector<int> shape, int property) {
        ENode* n = var(name, std::move(shape));
        n->property = property;
        return n;
    }
    // A view over part of a storage.
    ENode* view(const Memory& m, const std::string& name, std::uint64_t start, std::uint64_t end) {
        ENodeHeader h{-1, Variable, NONE, name, {static_cast<int>(end - start)}};
        return mgr->newVarNode(std::move(h), Var(m, RangeList{IndexRange(start, end)}));
    }
    // The named rule's predicate, and its result text when it matches ("-").
    std::string once(const std::string& rule, ENode* n) {
        auto rules = getENodeTransRules();
        const auto& names = enodeTransRuleNames();
        auto it = std::find(names.begin(), names.end(), rule);
        EXPECT_NE(it, names.end()) << rule;
        if (it == names.end()) return "?";
        auto& [pred, transform] = rules[it - names.begin()];
        if (!pred(n)) return "-";
        // The driver offers a rule only the nodes its gate admits.
        EXPECT_NE(enodeTransRuleGates()[static_cast<std::size_t>(it - names.begin())] & nodeClass(n), 0u)
            << rule << " matches a node its gate keeps from it";
        return treeText(transform(*mgr, n));
    }
    ENode* dot(std::vector<ENode*> f) { return op(DotProduct, std::move(f)); }
    std::string simplified(ENode* n) {
        n->simplify();
        return treeText(n);
    }
};

}  // namespace zq::analysistest
