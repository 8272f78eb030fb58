// The walk over a tree with the problem at hand: hooks in order, subtrees the
// filter rejects skipped whole, shared nodes met once per path.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AnalysisTestUtil.h"
#include "analysis/ASTProblem.h"
#include "analysis/ProblemRules.h"

namespace zq::analysistest {
namespace problem_traversal_test {
namespace {

using ProblemTraversalTest = AnalysisFixture;

TEST_F(ProblemTraversalTest, HooksRunInOrderAndTheFilterPrunes) {
    ENode* c = var("c");
    ENode* a = op(Negate, {c});
    ENode* b = op(Group, {c});
    ENode* root = op(Add, {a, b});
    ASTProblem problem;
    problem.manager = mgr.get();
    auto name = [&](ENode* n) { return n == c ? "c" : n == a ? "a" : n == b ? "b" : "r"; };
    std::vector<std::string> events;
    auto hook = [&](const char* tag) {
        return [&, tag](ASTProblem& p, ENode* n) {
            EXPECT_EQ(&p, &problem);
            events.push_back(tag + std::string(name(n)));
        };
    };
    traverseWithProblem(problem, root, [](ENode* n) { return n != nullptr; }, hook("c"), hook("n"), hook("x"));
    const std::vector<std::string> all = {"cr", "nr", "ca", "na", "cc", "nc", "xc", "xa",
                                          "cb", "nb", "cc", "nc", "xc", "xb", "xr"};
    EXPECT_EQ(events, all);

    events.clear();
    traverseWithProblem(problem, root, [&](ENode* n) { return n != a; }, hook("c"), hook("n"), hook("x"));
    const std::vector<std::string> withoutA = {"cr", "nr", "cb", "nb", "cc", "nc", "xc", "xb", "xr"};
    EXPECT_EQ(events, withoutA);

    // A null root the filter rejects is no walk at all.
    events.clear();
    traverseWithProblem(problem, nullptr, [](ENode* n) { return n != nullptr; }, hook("c"), hook("n"), hook("x"));
    EXPECT_TRUE(events.empty());
}

}  // namespace
}  // namespace problem_traversal_test
}  // namespace zq::analysistest
