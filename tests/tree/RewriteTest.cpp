// Well-formedness rules, the rewrite driver and the Graphviz dump.
#include <sstream>

#include "TreeTestUtil.h"
#include "tree/TreeRewrite.h"

namespace zq::treetest {
namespace rewrite_test {
namespace {

using WellFormedTest = TreeFixture;
using RewriteTest = TreeFixture;
using DumpTest = TreeFixture;

// The checks also run on each node below n, so one bad descendant, such as the opaque leaf under
// an Add, fails the whole tree.
bool wellFormed(const ENode* n) { return n->allNodesSatisfy(wellFormednessChecks()); }

TEST_F(WellFormedTest, RuleCases) {
    ENode* x = var("x", {3});
    ENode* s = var("s");
    ENode* opaque = mgr->newLeaf(ENodeHeader{-1, OpaqueLeaf, NONE, "", {}}, this);
    ENode* leftover = mgr->newSumOf({s, num(1)});
    // setScalar turns the sum into a number but leaves its operands attached, and a number that
    // still has children is rejected.
    leftover->setScalar(0);
    ENode* badSum = op(Sum, {x, s, x});
    // op has already derived shape {3} from the operands. Overwriting it leaves a stored shape
    // that contradicts the children, while the same sum left alone passes.
    badSum->shape = {};
    ENode* one = mgr->newSumNode();
    one->children = {s};
    ENode* unregistered = mgr->newLeaf(ENodeHeader{-1, DenseTensor, NONE, "", {1}}, this);
    // A reshape has to keep the element count: 2*3 = 3*2 = 6 passes, a target of 4 does not.
    ENode* reshapeOk = op(Reshape, {var("m", {2, 3}), shapeLit({3, 2})});
    ENode* reshapeBad = op(Reshape, {var("m", {2, 3}), shapeLit({4})});
    ENode* soc = fun(USER_INDICATOR_SOC, {var("a"), var("b")});
    struct Case {
        const char* what;
        ENode* node;
        bool ok;
    } cases[] = {
        {"opaque leaf inside", op(Add, {s, opaque}), false},
        {"leftover children", leftover, false},
        {"x / 1e-9", op(Divide, {x, num(1e-9)}), false},
        {"x / 2e-8", op(Divide, {x, num(2e-8)}), true},
        {"x / s", op(Divide, {x, s}), true},
        {"x / x", op(Divide, {x, x}), false},
        {"sum {3},{},{3} shape {3}", op(Sum, {x, s, x}), true},
        {"sum {3},{},{3} shape {}", badSum, false},
        {"sum {3},{4}", op(Sum, {x, var("y", {4})}), false},
        {"sum with one child", one, false},
        {"TV1D p=0", fun(USER_TV1D, {x, s}, {0}), false},
        {"TV1D p={1,2}", fun(USER_TV1D, {x, s}, {1, 2}), false},
        {"TV1D p=1", fun(USER_TV1D, {x, s}, {1}), true},
        {"unregistered dense", unregistered, false},
        {"registered dense", dense({1, 2}, {2}), true},
        {"reshape 2x3 -> 3x2", reshapeOk, true},
        {"reshape 2x3 -> 4", reshapeBad, false},
        {"indicator_SOC of a scalar", soc, false},
        {"UDF without payload", fun(USER_UDF_PO, {s}), false},
        {"zero dimension", var("z", {0}), false},
        {"sum_for(log x)", fun(USER_SUM_FOR, {fun(USER_LOG, {x})}), true},
        {"sum_for(norm x vector)", fun(USER_SUM_FOR, {op(MatProduct, {dense(std::vector<double>(9, 1), {3, 3}), fun(USER_LOG, {x})})}), false},
    };
    for (const Case& c : cases) EXPECT_EQ(wellFormed(c.node), c.ok) << c.what;
    // A null operand has to come back as a failed check, not as a dereference. op accepts it, so
    // refreshTree has to cope with null children too.
    ENode* withNull = op(Add, {s, nullptr});
    EXPECT_FALSE(wellFormed(withNull));
    // isNonNull passes for s, so the walk goes on to the empty check, and calling an empty
    // std::function throws std::bad_function_call.
    std::vector<ENodeCheck> broken{isNonNull, ENodeCheck{}};
    EXPECT_THROW(s->allNodesSatisfy(broken), std::bad_function_call);
}

ENodeRuleList rules(std::vector<std::pair<ENodePredicate, ENodeTransform>> pairs) { return makeRuleList(pairs); }

TEST_F(RewriteTest, CanonicalOrder) {
    ENode* a = var("a");
    ENode* b = op(Negate, {var("b")});
    ENode* sum = op(Add, {b, a});
    // Even without rules the driver puts children in canonical order: the plain variable moves
    // ahead of the negation.
    simplifyTree(*mgr, sum, {});
    EXPECT_EQ(sum->children, (std::vector<ENode*>{a, b}));
    ENode* A = var("A", {2, 2});
    ENode* B = dense({1, 2, 3, 4}, {2, 2});
    // Matrix multiplication does not commute, so A and B keep their places although B is a
    // constant. A scalar factor does commute and moves to the front below.
    ENode* mp = op(MatProduct, {A, B});
    mp->canonicalize();
    EXPECT_EQ(mp->children, (std::vector<ENode*>{A, B}));
    ENode* two = num(2);
    ENode* scaled = op(MatProduct, {A, two});
    scaled->canonicalize();
    EXPECT_EQ(scaled->children, (std::vector<ENode*>{two, A}));
    ENode* c1 = dense({1, 2}, {2});
    ENode* c2 = dense({3, 4}, {2});
    // Two dense constants rank equal, so the sort has to be stable: c2 stays first although c1 was
    // created earlier.
    ENode* stable = op(Sum, {c2, c1});
    stable->canonicalize();
    EXPECT_EQ(stable->children, (std::vector<ENode*>{c2, c1}));
}

TEST_F(RewriteTest, PassesNullAndIdentity) {
    ENode* x = var("x");
    ENode* y = var("y");
    // negate(negate(t)) -> t, then a second rule on the result in the same pass.
    int fired2 = 0;
    auto list = rules({
        {[](const ENode* n) { return n->isOp(Negate) && n->children[0] && n->children[0]->isOp(Negate); },
         [](ENodeManager&, ENode* n) { return n->children[0]->children[0]; }},
        {[](const ENode* n) { return n->isOp(Group); },
         [&](ENodeManager& m, ENode* n) {
             ++fired2;
             return m.newSumOf({n->children[0], m.newConstant(0)});
         }},
    });
    ENode* g = op(Group, {x});
    // nn is -(-(g)) with g = (x). The first rule yields the group and the second turns that into x
    // + 0, so nn ends as a Sum and the counter stands at 1.
    ENode* nn = op(Negate, {op(Negate, {g})});
    ENode* root = op(Add, {nn, y});
    int id = nn->id;
    simplifyTree(*mgr, root, list);
    // The result is written into the existing node, so its id and the parent's pointer to it stay
    // valid.
    EXPECT_EQ(nn->id, id);
    EXPECT_TRUE(nn->isOp(Sum));
    EXPECT_EQ(fired2, 1);
    EXPECT_EQ(root->children[0], y);  // a variable sorts before an operator
    // null result on a child: the child becomes 0, its parent stays.
    ENode* z = var("z");
    ENode* parent = op(Add, {var("w"), z});
    // The kind test is what ends this rule: z keeps its address when it is overwritten with the
    // number 0, so comparing pointers alone would match again and again.
    auto zeroZ = rules({{[z](const ENode* n) { return n == z && n->kind == Variable; }, [](ENodeManager&, ENode*) -> ENode* { return nullptr; }}});
    simplifyTree(*mgr, parent, zeroZ);
    EXPECT_TRUE(parent->isOp(Add));
    EXPECT_EQ(z->kind, Number);
    EXPECT_EQ(z->value, 0);
    // null result on the root.
    ENode* r = op(Negate, {var("u")});
    auto zeroRoot = rules({{[r](const ENode* n) { return n == r && n->kind == Operator; }, [](ENodeManager&, ENode*) -> ENode* { return nullptr; }}});
    simplifyTree(*mgr, r, zeroRoot);
    EXPECT_EQ(r->kind, Number);
    // Starts as true to show that the call resets the flag when no rule fires.
    bool changed = true;
    EXPECT_EQ(applyRulesToNode(*mgr, x, {}, changed), x);
    EXPECT_FALSE(changed);
}

TEST_F(RewriteTest, ARuleThatAlwaysMatchesHitsTheCap) {
    ENode* x = var("x");
    // The transform returns its own input, so the node matches again at once and only the cap on
    // applications to one node ends the loop.
    auto forever = rules({{[](const ENode*) { return true; }, [](ENodeManager&, ENode* n) { return n; }}});
    try {
        simplifyTree(*mgr, op(Negate, {x}), forever);
        ADD_FAILURE() << "no exception";
    } catch (const OpMisMatchException& e) {
        EXPECT_NE(std::string(e.what()).find("keep matching"), std::string::npos) << e.what();
    }
    // A rule that fires on every third look at one node: each application
    // ends, but every sweep changes the tree again.
    int calls = 0;
    ENode* s = var("s");
    ENode* root = op(Group, {s});
    // The counter moves only on looks at s, because && stops early for other nodes; looks 0, 3, 6
    // and so on fire. A rewrite keeps the address of s, so the comparison still holds afterwards.
    auto flip = rules({{[&](const ENode* n) { return n == s && calls++ % 3 == 0; },
                        [](ENodeManager& m, ENode*) { return m.newNamedVariable("t"); }}});
    try {
        simplifyTree(*mgr, root, flip);
        ADD_FAILURE() << "no exception";
    } catch (const OpMisMatchException& e) {
        EXPECT_NE(std::string(e.what()).find("sweeps"), std::string::npos) << e.what();
    }
}

TEST_F(RewriteTest, DefaultRulesComeThroughTheHook) {
    // From no source at all: the analysis layer registers its rules at load
    // when it is linked in, as it may be through any object of a group.
    setDefaultRuleSource({});
    ENode* x = var("x");
    ENode* n = op(Negate, {op(Negate, {x})});
    n->simplify();
    EXPECT_TRUE(n->isOp(Negate));
    setDefaultRuleSource([] {
        return ENodeRulePairs{{[](const ENode* m) { return m->isOp(Negate) && m->children[0] && m->children[0]->isOp(Negate); },
                               [](ENodeManager&, ENode* m) { return m->children[0]->children[0]; }}};
    });
    n->simplify();
    EXPECT_EQ(n->kind, Variable);
    EXPECT_EQ(simplifyNode(*mgr, op(Negate, {op(Negate, {x})}))->kind, Variable);
    // The source is set through a free function, not on the manager, so it would outlive this
    // fixture. Clearing it keeps the rule out of later tests.
    setDefaultRuleSource({});
}

TEST_F(DumpTest, SingleLeafAndSharedChild) {
    while (mgr->nextId < 7) mgr->newNode(Number);
    // A new manager numbers its nodes from 0, so after ids 0 to 6 this leaf gets 7.
    ENode* leaf = var("x");
    ASSERT_EQ(leaf->id, 7);
    std::ostringstream os;
    int offset = 0;
    leaf->dump(os, "", offset, "");
    EXPECT_EQ(os.str(), "digraph G{\n\t7 [label=\"x\"]\n}\n");
    EXPECT_EQ(offset, 9);

    ENode* sum = op(Sum, {leaf, leaf});  // id 8, stride 9
    std::ostringstream two;
    // The second path to the leaf is drawn as a node of its own, numbered by its id plus one
    // stride: 7 + 9 = 16.
    two << sum;
    EXPECT_EQ(two.str(),
              "digraph G{\n\t8 -> 7\n\t8 -> 16\n\t7 [label=\"x\"]\n\t16 [label=\"x\"]\n\t8 [label=\"sum\"]\n}\n");
}

TEST_F(DumpTest, SharedSubtreesAreWrittenOncePerPath) {
    ENode* x = var("x");              // 0
    ENode* c = op(Negate, {x});       // 1, under both parents
    ENode* a = op(Group, {c});        // 2
    ENode* b = op(Transpose, {c});    // 3
    ENode* r = op(Add, {a, b});       // 4; stride 5
    std::ostringstream os;
    int offset = 0;
    // Under b the ids shift by the stride: c becomes 1 + 5 = 6 and x becomes 0 + 5 = 5. Edges are
    // written first, then the labels by original id, each followed by its copy.
    r->dump(os, "", offset, "");
    EXPECT_EQ(os.str(),
              "digraph G{\n\t4 -> 2\n\t4 -> 3\n\t2 -> 1\n\t1 -> 0\n\t3 -> 6\n\t6 -> 5\n"
              "\t0 [label=\"x\"]\n\t5 [label=\"x\"]\n\t1 [label=\"-\"]\n\t6 [label=\"-\"]\n"
              "\t2 [label=\"( )\"]\n\t3 [label=\".T\"]\n\t4 [label=\"+\"]\n}\n");
    EXPECT_EQ(offset, 7);
    // A second tree continues the numbering.
    std::ostringstream two;
    x->dump(two, "subgraph s", offset, "");
    EXPECT_EQ(two.str(), "subgraph s{\n\t7 [label=\"x\"]\n}\n");
    EXPECT_EQ(offset, 9);
}

TEST_F(DumpTest, SatellitesColourAndOffsets) {
    ENode* x = var("x");  // id 0
    ENode* n = fun(USER_NORM, {x}, {3});  // id 1
    n->property = PSD;
    std::ostringstream os;
    int offset = 10;
    // Numbers start at the offset: x is 10 + 0 and n is 10 + 1. The extra nodes for the parameter
    // and the property take 13 and 14, above both, and the offset comes back as 15.
    n->dump(os, "subgraph cluster_1", offset, "red");
    std::string s = os.str();
    EXPECT_EQ(s.rfind("subgraph cluster_1{\n\tcolor=\"red\";\n", 0), 0u) << s;
    EXPECT_NE(s.find("\t11 -> 10\n"), std::string::npos) << s;
    EXPECT_NE(s.find("\t11 -> 13\n\t13 [shape=box, label=\"3\"]\n\t11 -> 14\n\t14 [shape=octagon, label=\"PSD\"]\n"),
              std::string::npos)
        << s;
    EXPECT_EQ(offset, 15);
}

}  // namespace
}  // namespace rewrite_test
}  // namespace zq::treetest
