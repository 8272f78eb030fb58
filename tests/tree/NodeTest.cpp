// Nodes, predicates, values, equality and order.
#include <cmath>
#include <limits>
#include <sstream>

#include "TreeTestUtil.h"
#include "sdk/SdkTensor.h"
#include "support/ExpectThrow.h"
#include "util/Log.h"

namespace zq::treetest {
namespace node_test {
namespace {

using NodeTest = TreeFixture;

// The two texts differ in their separator, comma in one and star in the other, and a scalar prints
// as nothing. The count is the product of the sizes, so an empty shape counts 1 and a zero
// anywhere makes it 0.
TEST_F(NodeTest, ShapeTextsCountsAndSetScalar) {
    struct Case {
        std::vector<int> shape;
        const char* text;
        const char* printed;
        std::uint64_t count;
    } cases[] = {
        {{}, "", "", 1}, {{5}, "@[5]", "@[5]", 5}, {{0, 3}, "@[0,3]", "@[0*3]", 0},
        {{2, 3, 4}, "@[2,3,4]", "@[2*3*4]", 24}, {{3, 0}, "@[3,0]", "@[3*0]", 0},
    };
    for (const Case& c : cases) {
        ENode* n = mgr->newNode(Operator);
        n->shape = c.shape;
        std::ostringstream os;
        n->printShape(os);
        EXPECT_EQ(n->shapeText(), c.text);
        EXPECT_EQ(os.str(), c.printed);
        EXPECT_EQ(n->numElements(), c.count);
    }
    ENode* x = var("x", {2});
    ENode* s = mgr->newSumOf({x, num(1)});
    int id = s->id;
    // The node turns into a Number in place, so whatever points to it sees the new value. Its old
    // children stay attached, which means the kind, not an empty child list, tells that it is a
    // leaf.
    s->setScalar(0);
    EXPECT_EQ(s->kind, Number);
    EXPECT_EQ(s->value, 0);
    EXPECT_TRUE(s->shape.empty());
    EXPECT_EQ(s->children.size(), 2u);
    EXPECT_EQ(s->id, id);
    // Ids are handed out in step with the node list; the in-place change must use up neither an id
    // nor a slot.
    EXPECT_EQ(mgr->nextId, static_cast<int>(mgr->nodes.size()));
}

// Sizes of 1 do not count against either predicate: {1,1,1} is scalar and {3,3,1} is square, but
// {3,3,2} is a stack of matrices and is not square. A scalar counts as square too.
TEST_F(NodeTest, ShapePredicates) {
    struct Case {
        std::vector<int> shape;
        bool scalar, square;
    } cases[] = {{{}, true, true},        {{1, 1, 1}, true, true},  {{3}, false, false},
                 {{3, 3, 1}, false, true}, {{3, 3, 2}, false, false}, {{1}, true, true}};
    for (const Case& c : cases) {
        ENode* n = var("v", c.shape);
        EXPECT_EQ(n->isScalarShape(), c.scalar) << n->shapeText();
        EXPECT_EQ(n->isSquareShape(), c.square) << n->shapeText();
    }
    // No entry is stored here, yet the single element makes it a scalar constant. The next tensor
    // also has few entries but four elements, so the shape decides and not the number of stored
    // values.
    ENode* sp1 = sparse({}, {}, {1});
    ENode* sp4 = sparse({0}, {1.0}, {4});
    EXPECT_TRUE(sp1->isScalarConstant());
    EXPECT_TRUE(sp4->isConstant());
    EXPECT_FALSE(sp4->isScalarConstant());
    EXPECT_EQ(op(Sum, {sp4, sp1, dense({1, 2, 3, 4}, {4})})->countConstantChildren(), 2);
}

// The classes follow the form of the tree and not its mathematical meaning. 2 .* x is a scaled
// variable while x .* 2 is not, because the coefficient has to come first, and A * log(z) is not
// separable even though A is the identity.
TEST_F(NodeTest, AlgebraicClasses) {
    ENode* x = var("x", {3});
    ENode* y = var("y", {3});
    ENode* s = var("s");
    ENode* t = var("t");
    ENode* two = num(2);
    ENode* c2 = dense({1, 2}, {2});
    ENode* A = dense({1, 0, 0, 0, 1, 0, 0, 0, 1}, {3, 3});
    ENode* logx = fun(USER_LOG, {var("z", {3, 1})});
    struct Case {
        const char* what;
        ENode* node;
        bool affine, separable, quadratic, scaledVar, singleVarAffine;
    } cases[] = {
        {"number", two, true, true, true, false, false},
        {"x / [1,2]", op(Divide, {x, c2}), false, false, false, false, false},
        {"x / 2", op(Divide, {x, two}), true, true, false, false, false},
        {"s .* t", op(DotProduct, {s, t}), false, true, true, false, false},
        {"s .* t .* s", op(DotProduct, {s, t, s}), false, true, false, false, false},
        {"log(x) vector", fun(USER_LOG, {x}), false, true, false, false, false},
        {"sum_for(x)", fun(USER_SUM_FOR, {x}), true, true, true, false, false},
        {"norm(x)", fun(USER_NORM, {x}, {2}), false, true, false, false, false},
        {"A * log(z)", op(MatProduct, {A, logx}), false, false, false, false, false},
        {"x .* 2", op(ElemProduct, {x, two}), true, true, false, false, false},
        {"2 .* x", op(ElemProduct, {two, x}), true, true, false, true, true},
        {"sum(1.5, 3 .* x)", op(Sum, {num(1.5), op(ElemProduct, {num(3), x})}), true, true, false, false, true},
        {"sum(x, 1, 2)", op(Sum, {x, num(1), num(2)}), true, true, false, false, false},
        {"x + y", op(Add, {x, y}), true, true, false, false, false},
    };
    // The quadratic test also needs a scalar result: x / 2 is affine but has three elements and
    // fails, while sum_for(x) passes. Two scalar factors give degree 2 and pass; a third makes s
    // .* t .* s cubic and fails.
    for (const Case& c : cases) {
        EXPECT_EQ(c.node->isAffine(), c.affine) << c.what;
        // isLinear is held to the same column as isAffine, so a constant term does not make an
        // expression nonlinear here.
        EXPECT_EQ(c.node->isLinear(), c.affine) << c.what;
        EXPECT_EQ(c.node->isSeparable(), c.separable) << c.what;
        EXPECT_EQ(c.node->isScalarQuadratic(), c.quadratic) << c.what;
        EXPECT_EQ(c.node->isScaledVariable(), c.scaledVar) << c.what;
        EXPECT_EQ(c.node->isSingleVarAffine(), c.singleVarAffine) << c.what;
    }
    // With the PSD property the constraint is about the matrix as a whole, so it must not be taken
    // for elementwise bounds; the same tree without the property is one.
    ENode* psd = mgr->newGeZero(x);
    psd->property = PSD;
    EXPECT_FALSE(psd->isSimpleBound());
    EXPECT_TRUE(mgr->newGeZero(x)->isSimpleBound());
    // The constant may be on the left of an equality, so callers cannot assume that the variable
    // is the first child.
    EXPECT_TRUE(op(Equal, {dense({1, 2, 3}, {3}), op(ElemProduct, {two, x})})->isSimpleEquality());
    ENode* n2 = mgr->newNorm(x, 2);
    EXPECT_TRUE(n2->isL2NormTerm());
    EXPECT_TRUE(op(DotProduct, {two, n2})->isL2NormTerm());
    // Without the parameter 2 the order of the norm is not stated, and the term is not accepted as
    // an L2 norm.
    EXPECT_FALSE(fun(USER_NORM, {x})->isL2NormTerm());
    EXPECT_TRUE(mgr->newGeZero(op(Subtract, {s, n2}))->isNormConstraint());
    EXPECT_TRUE(mgr->newGeZero(op(Sum, {s, x}))->containsInequality());
    EXPECT_TRUE(op(Add, {mgr->newGeZero(s), s})->childContainsInequality());
    // childContainsInequality looks only below the node, so a constraint over a plain variable
    // answers false, whereas containsInequality counts the node itself.
    EXPECT_FALSE(mgr->newGeZero(s)->childContainsInequality());
}

// A size of exactly zero is a valid result, a negative one is not: 5 - 6 + 1 = 0 gives {0,0}, but
// 5 - 7 + 1 = -1 leaves the shape empty, as does a rank mismatch.
TEST_F(NodeTest, ShapeHelpers) {
    struct Conv {
        std::vector<int> x, k, out;
    } convs[] = {{{5, 5}, {7, 7}, {}}, {{5, 5}, {6, 6}, {0, 0}}, {{5, 5}, {5, 5}, {1, 1}}, {{4, 5}, {5, 5}, {0, 1}},
                 {{5}, {3, 3}, {}}};
    for (const Conv& c : convs) {
        ENode* n = mgr->newNode(Function);
        n->children = {var("x", c.x), var("k", c.k)};
        n->setValidConvShape();
        EXPECT_EQ(n->shape, c.out);
    }
    // Only the last two axes are swapped, so leading batch axes keep their place. A vector is
    // unchanged, and {1,1} collapses to a scalar shape.
    struct Tr {
        std::vector<int> in, out;
    } trs[] = {{{4}, {4}}, {{2, 3, 4}, {2, 4, 3}}, {{1, 1}, {}}, {{2, 3}, {3, 2}}};
    for (const Tr& t : trs) EXPECT_EQ(mgr->newTranspose(var("x", t.in))->shape, t.out);
}

TEST_F(NodeTest, ValuesOfConstants) {
    // Sparse indices are flat positions and need not be sorted: 5 goes to position 3 and 2 to
    // position 1, with zeros filling the rest.
    ENode* sp = sparse({3, 1}, {5, 2}, {2, 2});
    EXPECT_EQ(sp->values(), (std::vector<double>{0, 2, 0, 5}));
    ENode* empty1 = sparse({}, {}, {1});
    // An element that is not stored reads as zero, so a sparse constant with no entries still has
    // a value.
    EXPECT_EQ(empty1->getDouble(), 0.0);
    EXPECT_EQ(empty1->values(), std::vector<double>{0});
    ENode* d = dense({1, 2, 3, 4, 5, 6}, {2, 3});
    EXPECT_EQ(d->values(), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    // The transposed reading walks down the columns of the 2x3 matrix: 1, 4, then 2, 5, then 3, 6.
    EXPECT_EQ(d->valuesTransposed(), (std::vector<double>{1, 4, 2, 5, 3, 6}));
    EXPECT_EQ(dense({7}, {1})->getDouble(), 7.0);
    EXPECT_TRUE(dense({0, 0}, {2})->isZero());
    // For a matrix, "one" means the identity and not a matrix filled with ones.
    EXPECT_TRUE(dense({1, 0, 0, 1}, {2, 2})->isOne());
    EXPECT_TRUE(num(1)->isOne());
    // A variable answers false here instead of throwing, unlike getDouble on a node that is not
    // constant.
    EXPECT_FALSE(var("x")->isZero());
}

TEST_F(NodeTest, GetDoubleOfNonConstantThrows) {
    ENode* s = mgr->newSumOf({var("x"), num(1)});
    const std::string line =
        "ERROR: getDouble() called on non-constant node! type=7, exprOP=8, funType=-1, shape_size=0\n";
    std::string logged;
    util::LogLevel level = util::LogLevel::Detail;
    // The sink is global and captures this test's locals by reference, so the previous one is kept
    // and put back before those locals go out of scope.
    util::LogSink previous = util::setLogSink([&](util::LogLevel l, std::string_view t) {
        level = l;
        logged += t;
    });
    try {
        s->getDouble();
        ADD_FAILURE() << "no exception";
    } catch (const OpMisMatchException& e) {
        EXPECT_EQ(e.file(), "ENode");
        EXPECT_EQ(e.what(), line);
    }
    util::setLogSink(previous);
    EXPECT_EQ(level, util::LogLevel::Error);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The logged text must begin with the message and, by the next check, go on beyond it.
    EXPECT_EQ(logged.rfind(line, 0), 0u);
    EXPECT_GT(logged.size(), line.size());
}

TEST_F(NodeTest, ToTensorKeepsThePayload) {
    ENode* d = dense({1, 2, 3}, {3});
    // This leaf is made without a payload and gets one by hand, so that conversion is also tried
    // on a tensor the factories did not create.
    ENode* unregistered = mgr->newLeaf(ENodeHeader{-1, DenseTensor, NONE, "", {2}}, nullptr);
    double v[] = {4, 5};
    int dims[] = {2};
    SdkTensor* t = nullptr;
    ASSERT_EQ(admm_create_dense(&t, 1, dims, v), 0);
    unregistered->setPayload(t);
    // The second round would fail if the first conversion had handed the payload over or emptied
    // it.
    for (int round = 0; round < 2; ++round) {
        SdkTensor a = d->toTensor();
        EXPECT_EQ(a.dims(), std::vector<int>{3});
        SdkTensor b = unregistered->toTensor();
        EXPECT_EQ(b.dims(), std::vector<int>{2});
        EXPECT_EQ(unregistered->payload, t);
        EXPECT_EQ(unregistered->values(), (std::vector<double>{4, 5}));
    }
    SdkTensor three = num(3)->toTensor();
    EXPECT_EQ(three.rank(), 0);
    double got = 0;
    admm_tensor_get_dense(&three, &got);
    EXPECT_EQ(got, 3.0);
    // A tensor node that was never given a payload converts to a tensor of rank 0 and does not
    // fail.
    SdkTensor none = mgr->newNode(DenseTensor)->toTensor();
    EXPECT_EQ(none.rank(), 0);
    admm_destroy_tensor(t);
}

// A dense constant holds a NaN wherever one lies among its own elements (in
// the steps of four, their tails, past a block of 256), of either sign,
// quiet or signalling; infinities are not NaNs, nor are elements of a
// longer payload past the node's count.
TEST_F(NodeTest, DenseConstantsTellWhetherTheyHoldANaN) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nans[] = {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::signaling_NaN()};
    for (int n : {1, 3, 4, 5, 7, 8, 9, 255, 256, 257, 600}) {
        SCOPED_TRACE(n);
        std::vector<double> v(static_cast<std::size_t>(n));
        // Both infinities are mixed in because inf + -inf is itself NaN: a check that added
        // elements together would report one where none is stored. The finite values lie at the
        // remaining indices, such as 2.5 at 5.
        for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = i % 3 == 0 ? inf : (i % 3 == 1 ? -inf : 0.5 * i);
        EXPECT_FALSE(dense(v, {n})->hasNaN());
        for (int at : {0, 1, 2, 3, n / 2, n - 2, n - 1, 256}) {
            // The fixed positions do not fit the short lengths: for n = 1, n - 2 is -1 and 1 is
            // already past the end.
            if (at < 0 || at >= n) continue;
            for (double nan : nans) {
                std::vector<double> w = v;
                w[static_cast<std::size_t>(at)] = nan;
                EXPECT_TRUE(dense(w, {n})->hasNaN()) << "at " << at;
            }
        }
    }
    // Only the node's own 3 elements of a payload of 64 count.
    ENode* three = mgr->newLeaf(ENodeHeader{-1, DenseTensor, NONE, "", {3}}, nullptr);
    std::vector<double> payload(64, 1.0);
    // Index 3 is the first element beyond the node's count, so this NaN must be ignored; the later
    // one at index 2 is the last that belongs to the node.
    payload[3] = nans[0];
    int dims[] = {64};
    SdkTensor* t = nullptr;
    ASSERT_EQ(admm_create_dense(&t, 1, dims, payload.data()), 0);
    three->setPayload(t);
    EXPECT_FALSE(three->hasNaN());
    payload[2] = nans[0];
    SdkTensor* u = nullptr;
    ASSERT_EQ(admm_create_dense(&u, 1, dims, payload.data()), 0);
    // This replaces the first payload without freeing it; both tensors were created here and are
    // destroyed below.
    three->setPayload(u);
    EXPECT_TRUE(three->hasNaN());
    admm_destroy_tensor(t);
    admm_destroy_tensor(u);
}

// A payload longer than its node is read into room for all of its elements
// (it writes them all), and the node keeps its own count.
TEST_F(NodeTest, ValuesOfALongerPayloadKeepTheNodesCount) {
    ENode* two = mgr->newLeaf(ENodeHeader{-1, DenseTensor, NONE, "", {2}}, nullptr);
    ENode* one = mgr->newLeaf(ENodeHeader{-1, DenseTensor, NONE, "", {}}, nullptr);
    std::vector<double> v(64);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = 1.0 + static_cast<double>(i);
    int dims[] = {64};
    SdkTensor* t = nullptr;
    ASSERT_EQ(admm_create_dense(&t, 1, dims, v.data()), 0);
    // Two nodes of different size share one payload of 64 values, which shows that the count comes
    // from the node: one reads {1,2}, the other just 1.
    two->setPayload(t);
    one->setPayload(t);
    EXPECT_EQ(two->values(), (std::vector<double>{1, 2}));
    EXPECT_EQ(one->getDouble(), 1.0);
    admm_destroy_tensor(t);
}

TEST_F(NodeTest, EqualityAndConstantTruth) {
    ENode* x = var("x", {2});
    // A second node over the same view, so equality has to look at the variable behind the nodes
    // and not at their addresses.
    ENode* x2 = mgr->newVarNode(ENodeHeader{-1, Variable, NONE, "x", {2}}, *x->var());
    ENode* y = var("y", {2});
    struct Case {
        const char* what;
        ENode *a, *b;
        bool equal;
    } cases[] = {
        {"1 vs 1+5e-9", num(1), num(1 + 5e-9), true},
        {"1 vs 1+2e-8", num(1), num(1 + 2e-8), false},
        {"2 vs dense {2}", num(2), dense({2}, {1}), true},
        {"same view", x, x2, true},
        {"x vs y", x, y, false},
        {"sum order", op(Sum, {x, y}), op(Sum, {y, x}), false},
        {"2x3 vs 3x2", dense({1, 2, 3, 4, 5, 6}, {2, 3}), dense({1, 2, 3, 4, 5, 6}, {3, 2}), false},
        {"{3} vs {3,1}", dense({1, 2, 3}, {3}), dense({1, 2, 3}, {3, 1}), false},
        {"{3} vs {3}", dense({1, 2, 3}, {3}), dense({1, 2, 3 + 1e-9}, {3}), true},
        {"constant vs var", num(1), x, false},
        {"NaN", num(NAN), num(NAN), false},
    };
    // Numbers compare with a tolerance that accepts a difference of 5e-9 and rejects 2e-8. Shapes
    // must match, so {3} differs from {3,1}, except that a Number equals a one-element tensor.
    // Operand order counts, and NaN does not equal itself.
    for (const Case& c : cases) EXPECT_EQ(c.a->equals(c.b), c.equal) << c.what;

    struct Truth {
        const char* what;
        ENode* node;
        bool holds;
    } truths[] = {
        {"(0,-1e-12) >= 0", mgr->newGeZero(dense({0, -1e-12}, {2})), false},
        {"(0,1) >= 0", mgr->newGeZero(dense({0, 1}, {2})), true},
        {"3 == (3, 3+1e-9)", mgr->newEqual(num(3), dense({3, 3 + 1e-9}, {2})), true},
        {"2x3 == 3x2", mgr->newEqual(dense({1, 2, 3, 4, 5, 6}, {2, 3}), dense({1, 2, 3, 4, 5, 6}, {3, 2})), false},
        {"x >= 0", mgr->newGeZero(x), false},
        {"number", num(1), false},
    };
    // The inequality has no tolerance, so -1e-12 already fails, whereas the equality accepts 1e-9.
    // False does not mean that a constraint is violated: x >= 0 is merely undecided, and a bare
    // number is no constraint at all.
    for (const Truth& t : truths) EXPECT_EQ(t.node->isConstantTrue(), t.holds) << t.what;
}

TEST_F(NodeTest, CanonicalOrder) {
    ENode* x = var("x");
    ENode* sumN = op(Sum, {x, x});
    ENode* divN = op(Divide, {x, num(2)});
    ENode* d1 = dense({1, 2}, {2});
    ENode* d2 = dense({5, 6}, {2});
    std::vector<ENode*> later = {mgr->newSliceNode(range1(0, 1)), shapeLit({2}), d1, x, sumN,
                                 fun(USER_ABS, {x})};
    // Numbers sort before the other kinds whatever their value, so even 100 comes first; values
    // matter only between two numbers.
    for (ENode* n : later) EXPECT_TRUE(num(100)->lessThan(n));
    EXPECT_TRUE(num(-1)->lessThan(num(2)));
    EXPECT_FALSE(num(2)->lessThan(num(-1)));
    EXPECT_TRUE(sumN->lessThan(divN));
    // Tensors of the same shape tie even when their contents differ, so neither being less does
    // not prove equality; equals has to settle that.
    EXPECT_FALSE(d1->lessThan(d2));
    EXPECT_FALSE(d2->lessThan(d1));
    // A leaf has height 1, which makes a sum over leaves 2.
    EXPECT_EQ(sumN->height(), 2);
}

TEST_F(NodeTest, QuadProductScaling) {
    QuadProduct p;
    p.scale = 0.0;
    std::vector<QuadProduct> list{p, p};
    // A factor of 1 changes nothing, so products whose scale is already zero stay in the list; a
    // factor of 0 empties it.
    scaleQuadProducts(list, 1.0);
    EXPECT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].scale, 0.0);
    scaleQuadProducts(list, 0.0);
    EXPECT_TRUE(list.empty());
    QuadProduct q;
    q.offset.constant = 3;
    // A NaN factor leaves the offset's constant at 3, while a factor of 0 resets it to 0.
    scaleQuadProduct(q, NAN);
    EXPECT_EQ(q.offset.constant, 3);
    scaleQuadProduct(q, 0.0);
    QuadProduct r;
    r.offset.constant = 3;
    scaleQuadProduct(r, 0.0);
    EXPECT_EQ(r.offset.constant, 0);
}

// Each node uses the one before twice: 2^60 paths from the top.
TEST_F(NodeTest, PureQueriesVisitSharedNodesOnce) {
    // The two chains share only the leaf, so comparing them cannot stop early at identical nodes.
    // Without remembering pairs already compared, equals would follow all the paths and not
    // finish; the same holds for the other queries below.
    auto chain = [&](ENode* leaf) {
        ENode* n = leaf;
        for (int i = 0; i < 60; ++i) n = op(Add, {n, n});
        return n;
    };
    ENode* x = var("x");
    ENode* a = chain(x);
    ENode* b = chain(x);
    EXPECT_TRUE(a->equals(b));
    EXPECT_FALSE(a->lessThan(b));
    EXPECT_TRUE(a->isAffine());
    EXPECT_TRUE(a->isSeparable());
    EXPECT_TRUE(a->isScalarQuadratic());
    // 60 Adds stacked on a leaf of height 1 give 61, which is also the number of distinct nodes.
    EXPECT_EQ(a->height(), 61);
    std::set<Var> vars;
    a->collectVars(vars);
    EXPECT_EQ(vars.size(), 1u);
    std::set<Memory> mems;
    a->collectMemories(mems);
    EXPECT_EQ(mems.size(), 1u);
    EXPECT_TRUE(a->checkScalarObjective());
    EXPECT_FALSE(a->containsInequality());
    // Canonicalizing must keep the sharing: the count afterwards is still 61, where copying a node
    // once per use would make the tree explode.
    a->canonicalize();
    std::set<const ENode*> nodes;
    a->collectNodes(nodes);
    EXPECT_EQ(nodes.size(), 61u);
}

}  // namespace
}  // namespace node_test
}  // namespace zq::treetest
