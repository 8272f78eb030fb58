// Implicit domain constraints of objective functions, one row per case:
// the constraints appended and the count of non-simple ones.
#include <gtest/gtest.h>

#include <functional>

#include "AnalysisTestUtil.h"
#include "analysis/ASTProblem.h"
#include "vars/FunctionNames.h"

namespace zq::analysistest {
namespace domain_constraint_test {
namespace {

class DomainConstraintTest : public AnalysisFixture {};

TEST_F(DomainConstraintTest, GeneratedConstraints) {
    ENode* x = var("x");
    ENode* y = var("y");
    struct Case {
        std::string name;
        // A function, so that each case builds its own objective node when its turn comes.
        std::function<ENode*()> objective;
        std::vector<std::string> added;
        std::uint64_t count;
    };
    // The open domain of log is written as the closed bound x - 1e-30 >= 0. Two logs of x add the
    // same bound twice; duplicates are kept. For log(sqrt(x + y)) only the bound on x + y is
    // added, and it alone is counted, as its argument is not a plain variable.
    std::vector<Case> cases = {
        {"log(x)", [&] { return fun(USER_LOG, {x}); }, {"(sum(x, -1e-30) >= 0)"}, 0},
        {"sqrt(x)", [&] { return fun(USER_SQRT, {x}); }, {"(x >= 0)"}, 0},
        {"negRoot(x; 2)", [&] { return fun(USER_NEG_ROOT, {x, num(2)}); }, {"(x >= 0)"}, 0},
        {"negRoot(x; 3)", [&] { return fun(USER_NEG_ROOT, {x, num(3)}); }, {}, 0},
        {"negRoot(x; 2.5)", [&] { return fun(USER_NEG_ROOT, {x, num(2.5)}); }, {}, 0},
        {"log(x * x)", [&] { return fun(USER_LOG, {op(ElemProduct, {x, x})}); }, {}, 0},
        {"log(x) twice", [&] { return op(Add, {fun(USER_LOG, {x}), fun(USER_LOG, {x})}); },
         {"(sum(x, -1e-30) >= 0)", "(sum(x, -1e-30) >= 0)"}, 0},
        {"log(sqrt(x + y))", [&] { return fun(USER_LOG, {fun(USER_SQRT, {op(Add, {x, y})})}); },
         {"((x + y) >= 0)"}, 1},
    };
    for (const Case& c : cases) {
        ASTProblem p;
        p.manager = mgr.get();
        p.objective = c.objective();
        p.constraints = {mgr->newGeZero(fun(USER_LOG, {y}))};  // constraints are not walked
        p.addDomainConstraints();
        std::vector<std::string> got;
        // Position 0 holds the constraint set above, so the appended ones start at 1.
        for (std::size_t k = 1; k < p.constraints.size(); ++k) got.push_back(treeText(p.constraints[k]));
        EXPECT_EQ(got, c.added) << c.name;
        EXPECT_EQ(p.baseConstraintCount, c.count) << c.name;
    }
    ASTProblem none;
    none.manager = mgr.get();
    // No objective was set; the call must cope with that and add nothing.
    none.addDomainConstraints();
    EXPECT_TRUE(none.constraints.empty());
}

}  // namespace
}  // namespace domain_constraint_test
}  // namespace zq::analysistest
