// Tree fixture of the analysis tests: variables with properties and views,
// and simplification to the one-line tree text.
#pragma once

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
    std::string simplified(ENode* n) {
        n->simplify();
        return treeText(n);
    }
};

}  // namespace zq::analysistest
