// The factory, the validation, argument substitution, the weight and scale
// rules and the failure report of a conversion.
#include <cmath>

#include "ConvertTestUtil.h"
#include "expr/Value.h"
#include "pipeline/ReturnCodes.h"
#include "prox/BasicPFun.h"
#include "prox/matrix/MatrixNorms.h"
#include "support/ExpectThrow.h"
#include "util/FunctionKinds.h"

namespace zq::converttest {
namespace framework_test {
namespace {

using FrameworkTest = ConvertFixture;

// Kinds 30 to 37 and those from 42 up are refused; 0 to 29 and 38 to 41 are made. The test asks
// for this from both sides, first with literal numbers and then against the records of the
// function kinds, so that the factory and the table can't drift apart unnoticed.
TEST_F(FrameworkTest, FactoryAcceptsTheConvertibleKindsOnly) {
    // 30 and 37 are the two ends of the gap and 42 is the first number past the last kind. The
    // cast of -1 wraps to the largest unsigned value, so a kind that was negative as an int has to
    // be refused by the same upper bound as 100.
    for (unsigned k : {30u, 37u, 42u, static_cast<unsigned>(-1), 100u}) {
        support::expectThrowAt<CPythonGetError>([&] { makeENodeConverter(k); }, "ENodeConverter", 2086);
        // The call is repeated to read the message, which must carry the number asked for, "(kind
        // 42) cannot be converted" for 42. On its own this block would pass without a throw, so it
        // depends on the check just before it.
        try {
            makeENodeConverter(k);
        } catch (const CPythonGetError& e) {
            EXPECT_NE(e.message().find("(kind " + std::to_string(k) + ") cannot be converted"), std::string::npos)
                << e.message();
        }
    }
    for (unsigned k = 0; k <= 41; ++k) {
        if (k >= 30 && k <= 37) continue;
        auto c = makeENodeConverter(k);
        ASSERT_TRUE(c) << k;
        // The state of a fresh converter. The tests below that call checkArguments or validate
        // directly count on these defaults and set only the fields their step reads.
        auto& cc = core(c);
        EXPECT_EQ(cc.kind(), k);
        EXPECT_EQ(cc.weight, 1.0);
        EXPECT_TRUE(cc.results.empty());
        EXPECT_FALSE(cc.succeeded);
        EXPECT_EQ(cc.constant, 0.0);
        EXPECT_EQ(cc.node, nullptr);
        EXPECT_FALSE(cc.scale);
    }
    // Every kind, 31 to 36 too: the factory makes exactly the records' converted kinds.
    for (unsigned k = 0; k < kFunKindCount; ++k) {
        // A refusal is an exception and not a null pointer, so it is caught here and leaves made
        // false. The loop then needs no separate branch for the refused kinds.
        bool made = false;
        try {
            made = makeENodeConverter(k) != nullptr;
        } catch (const CPythonGetError&) {}
        EXPECT_EQ(made, k < 30 || k > 37) << k;
        // findFunKind is dereferenced without a test, which holds because k stays below
        // kFunKindCount.
        EXPECT_EQ(made, findFunKind(k)->converted) << k;
    }
}

// Each row's node is meant to get past the checks before its own, so the last line logged tells
// which check stopped it. Moving a check changes which line a row ends with. In the mismatch line
// the node's kind, 26, comes first and the converter's, 25, second.
TEST_F(FrameworkTest, ValidationLinesInCheckOrder) {
    ENode* x = var("x", {3});
    ENode* X = var("X", {2, 2});
    ENode* absX = fn(USER_ABS, {X});
    ENode* kl = fn(USER_KL_DIV, {x, x});
    struct Case {
        const char* what;
        unsigned kind;
        ENode* node;
        bool isSum;
        const char* line;
    } cases[] = {
        {"no node", USER_ABS, nullptr, true, "[valid] no node\n"},
        {"tensor node", USER_ABS, dense({1, 2, 3, 4}, {2, 2}), true, "[valid] node invalid\n"},
        {"matrix node, not summed", USER_ABS, absX, false, "[valid] not scalar, is_sum=0\n"},
        {"variable node", USER_ABS, var("s"), true, "[valid] not fun\n"},
        {"other kind", USER_INDICATOR_SOC, kl, true, "[valid] type mismatch: 26 vs 25\n"},
    };
    for (const Case& c : cases) {
        // Emptied for each row, since the check below reads the last line and could otherwise find
        // one left by the row before.
        logLines.clear();
        auto conv = makeENodeConverter(c.kind);
        EXPECT_FALSE(conv->convert(c.isSum, 1.0, nullptr, c.node, {}, model, nextId)) << c.what;
        // The tree check writes its own report before the line.
        ASSERT_GE(logLines.size(), 1u) << c.what;
        EXPECT_EQ(logLines.back(), c.line) << c.what;
        // The failure text repeats the reason without its tag. Adding 8 skips "[valid] ", seven
        // characters and a space, and the count of 6 compares just the start of the rest: "not sc"
        // for the row that is not summed.
        EXPECT_NE(conv->failure.find(c.line + 8, 0, 6), std::string::npos) << conv->failure;
    }
    // The abs(X) refused above when it was not summed is accepted here, and a successful
    // conversion must log nothing.
    logLines.clear();
    bool ok = false;
    run(absX, &ok, 1.0, nullptr, true);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(logLines.empty());
}

// One accepted and one refused node per kind, by the argument signature.
TEST_F(FrameworkTest, SignatureOfEveryKind) {
    ENode* x = var("x", {3});
    ENode* y = var("y", {3});
    ENode* S = var("S", {2, 2});
    ENode* R = var("R", {2, 3});
    ENode* two = num(2);
    ENode* neg = num(-1);
    ENode* C = dense({1, 2, 3, 4}, {2, 2});
    ENode* xy = add(x, y);
    // Two nodes are needed because the callbacks are attached to a node and not to the kind. The
    // one with value and gradient passes; the one with a value alone is refused.
    ENode* udfBoth = fn(USER_UDF_PO, {x});
    ENode* udfValueOnly = fn(USER_UDF_PO, {x});
    // Lambdas without captures convert to plain function pointers, the form the callback fields
    // take. Their bodies don't matter here, as the check looks at which callbacks are set.
    auto value = [](void*, int, int*, int*, double*, double*) { return 0; };
    auto grad = [](void*, int, int*, int*, double*, double*) { return 0; };
    UdfInfo both;
    both.valueFn = value;
    both.gradFn = grad;
    UdfInfo only;
    only.valueFn = value;
    mgr->attachUdfInfo(udfBoth, both);
    mgr->attachUdfInfo(udfValueOnly, only);
    struct Case {
        // A few rows show more than a count of arguments. Huber refuses the constant -1 but takes
        // y + 2, whose sign isn't fixed by a constant. log_det refuses the 2x3 matrix R. TV1D
        // wants exactly one integer and not 0. The norm indicator passes with an integer beside
        // the unknown name "other", but not with "fro" and no integer.
        unsigned kind;
        std::vector<ENode*> args;
        std::vector<int> ints;
        std::vector<std::string> strs;
        bool pass;
        // Null for rows whose node is built from the fields above; set for the user functions,
        // whose callbacks must be attached beforehand.
        ENode* node = nullptr;
    } cases[] = {
        {USER_ZERO, {}, {}, {}, true},
        {USER_ZERO, {x}, {}, {}, false},
        {USER_ABS, {x}, {}, {}, true},
        {USER_ABS, {x, x}, {}, {}, false},
        {USER_EXP, {x}, {}, {}, true},
        {USER_EXP, {}, {}, {}, false},
        {USER_POWER, {x, two}, {}, {}, true},
        {USER_POWER, {x, C}, {}, {}, false},
        {USER_NEG_ROOT, {x, two}, {}, {}, true},
        {USER_NEG_ROOT, {x, y}, {}, {}, false},
        {USER_HUBER, {x, add(y, two)}, {}, {}, true},
        {USER_HUBER, {x, neg}, {}, {}, false},
        {USER_SQUARED_HINGE, {x}, {}, {}, true},
        {USER_SQUARED_HINGE, {x, two}, {}, {}, false},
        {USER_IN_RANGE, {x, neg, two}, {}, {}, true},
        {USER_IN_RANGE, {x, neg, y}, {}, {}, false},
        {USER_LOG, {x}, {}, {}, true},
        {USER_LOG, {}, {}, {}, false},
        {USER_NEG_LOG, {x}, {}, {}, true},
        {USER_NEG_LOG, {x, x}, {}, {}, false},
        {USER_LOGISTIC, {x, C}, {}, {}, true},
        {USER_LOGISTIC, {x, y}, {}, {}, false},
        {USER_NEG_ENTROPY, {x}, {}, {}, true},
        {USER_NEG_ENTROPY, {}, {}, {}, false},
        {USER_MAXIMUM, {x, two}, {}, {}, true},
        {USER_MAXIMUM, {x}, {}, {}, false},
        {USER_MAX, {x}, {0}, {}, true},
        {USER_MAX, {x}, {0, 1}, {}, false},
        {USER_INVERSE, {x}, {}, {}, true},
        {USER_INVERSE, {x, two}, {}, {}, false},
        {USER_SQUARE, {x, two, y}, {}, {}, true},
        {USER_SQUARE, {}, {}, {}, false},
        {USER_SUM_FOR, {x}, {}, {}, true},
        {USER_SUM_FOR, {x, y}, {}, {}, false},
        {USER_NORM, {x, y}, {2}, {}, true},
        {USER_NORM, {x}, {}, {}, false},
        {USER_RANK, {S}, {}, {}, true},
        {USER_RANK, {}, {}, {}, false},
        {USER_VAPNIK, {x, two}, {}, {}, true},
        {USER_VAPNIK, {x, neg}, {}, {}, false},
        {USER_GQUAD, {x, C, y}, {}, {}, true},
        {USER_GQUAD, {x, C, C, C}, {}, {}, false},
        {USER_GQUAD, {}, {}, {}, false},
        {USER_GQUAD, {x, y}, {}, {}, false},
        {USER_INDICATOR_PSD, {S}, {}, {}, true},
        {USER_INDICATOR_PSD, {S, S}, {}, {}, false},
        {USER_TRACE, {S}, {}, {}, true},
        {USER_TRACE, {S, S}, {}, {}, false},
        {USER_LOG_DET, {S}, {}, {}, true},
        {USER_LOG_DET, {R}, {}, {}, false},
        {USER_INDICATOR_NORM, {x, two}, {}, {"nuc"}, true},
        {USER_INDICATOR_NORM, {x, two}, {2}, {"other"}, true},
        {USER_INDICATOR_NORM, {x, two}, {}, {"fro"}, false},
        {USER_INDICATOR_NORM, {x, two}, {}, {}, false},
        {USER_INDICATOR_SOC, {x, y}, {}, {}, true},
        {USER_INDICATOR_SOC, {x}, {}, {}, false},
        {USER_KL_DIV, {x, y}, {}, {}, true},
        {USER_KL_DIV, {x}, {}, {}, false},
        {USER_TV1D, {x, C}, {1}, {}, true},
        {USER_TV1D, {x, C}, {0}, {}, false},
        {USER_TV1D, {x, C}, {1, 1}, {}, false},
        {USER_TV2D, {S, two}, {}, {}, true},
        {USER_TV2D, {S, C}, {}, {}, false},
        {USER_UDF_PO, {}, {}, {}, true, udfBoth},
        {USER_UDF_PO, {}, {}, {}, false, udfValueOnly},
        {USER_BATHTUB, {x, C}, {}, {}, true},
        {USER_BATHTUB, {x, y}, {}, {}, false},
        {USER_SQUARED_BATHTUB, {x, two}, {}, {}, true},
        {USER_SQUARED_BATHTUB, {x, two, two}, {}, {}, false},
        {USER_SCALENE, {x, two, two}, {}, {}, true},
        {USER_SCALENE, {x, two}, {}, {}, false},
        {USER_MIN, {xy}, {}, {}, true},
        {USER_MIN, {x, y}, {}, {}, false},
    };
    for (Case& c : cases) {
        ENode* node = c.node;
        if (node == nullptr) {
            // Built by hand: the signature test runs on whatever the tree allows.
            node = mgr->newNode(Function);
            node->funType = static_cast<int>(c.kind);
            node->children = c.args;
            node->intParams = c.ints;
            node->strParams = c.strs;
        }
        auto conv = makeENodeConverter(c.kind);
        auto& cc = core(conv);
        // This is the part of convert's work that checkArguments relies on: the node, the sum flag
        // and the linear form of each child. Without the clear and refill, the check would see an
        // empty argument list.
        cc.node = node;
        cc.is_sum = true;
        cc.args.clear();
        for (ENode* ch : node->children) cc.args.push_back(ch->toLinear({}));
        logLines.clear();
        EXPECT_EQ(cc.checkArguments(), c.pass) << funTypeName(c.kind) << " with " << node->children.size() << " args";
        // A refused signature is told by the return value alone; the check itself writes no line.
        EXPECT_TRUE(logLines.empty());
    }
}

// A weight of 0 is refused, and a negative one is accepted only by some kinds: abs, norm and min
// take it, max does not. A scale matrix is accepted by abs alone among the kinds tried, and there
// its entries must not mix signs.
TEST_F(FrameworkTest, WeightRules) {
    ENode* x = var("x", {3});
    struct Case {
        unsigned kind;
        double weight;
        // Null means no scale. For abs, {2, 0, -1} is refused because it holds both signs, while
        // {0, 0}, {1, 3} and {-1, -3} pass, whether given as a row or a column.
        ValuePtr scale;
        bool pass;
    } cases[] = {
        {USER_ABS, 0.0, nullptr, false},
        {USER_ABS, -2.0, nullptr, true},
        {USER_ABS, 1.0, dm(3, 1, {2, 0, -1}), false},
        {USER_ABS, 1.0, dm(2, 1, {0, 0}), true},
        {USER_ABS, 1.0, dm(1, 2, {1, 3}), true},
        {USER_ABS, 1.0, dm(2, 1, {-1, -3}), true},
        {USER_MAX, -1.0, nullptr, false},
        {USER_MAX, 1.0, dm(1, 1, {2}), false},
        {USER_NORM, -1.0, nullptr, true},
        {USER_NORM, 0.0, nullptr, false},
        {USER_NORM, 1.0, dm(1, 1, {2}), false},
        {USER_MIN, -1.0, nullptr, true},
        {USER_MIN, 1.0, dm(1, 1, {2}), false},
        {USER_SUM_FOR, 0.5, dm(1, 1, {2}), false},
    };
    for (const Case& c : cases) {
        std::vector<int> ints;
        // A norm without its order is refused by the signature check, as the table above shows, so
        // an order is given here to leave the weight and the scale as the deciding values.
        if (c.kind == USER_NORM) ints = {1};
        ENode* node = fn(static_cast<int>(c.kind), {x}, ints);
        auto conv = makeENodeConverter(c.kind);
        auto& cc = core(conv);
        // validate is called without convert, so the fields it reads are set by hand, weight and
        // scale included.
        cc.node = node;
        cc.is_sum = true;
        cc.weight = c.weight;
        cc.scale = c.scale;
        cc.args = {x->toLinear({})};
        logLines.clear();
        EXPECT_EQ(cc.validate(), c.pass) << funTypeName(c.kind) << " weight " << c.weight;
        EXPECT_TRUE(logLines.empty());
    }
}

// Conversion must refuse before it changes the model. The argument x + y would need a new variable
// if it got that far, as ArgumentSubstitution shows, so an unmoved counter and an empty constraint
// list prove the order of the steps.
TEST_F(FrameworkTest, RefusedNodeTouchesNothing) {
    ENode* node = fn(USER_ABS, {add(var("x", {3}), var("y", {3}))});
    const int id = nextId;
    // Starts as true so that the false checked below has to come from the run. The weight of 0.0
    // passed next is what causes the refusal.
    bool ok = true;
    auto c = run(node, &ok, 0.0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(nextId, id);
    EXPECT_TRUE(model.constraints.empty());
    // The argument is still held after the refusal: linear forms are gathered before the
    // validation, and substitution comes after it.
    EXPECT_EQ(core(c).args.size(), 1u);
    EXPECT_TRUE(c->results.empty());
}

// An argument with one variable, a scalar factor and an offset is kept as it is. A sum of
// variables or a matrix factor is replaced by a new variable, tied to the old expression by one
// added constraint.
TEST_F(FrameworkTest, ArgumentSubstitution) {
    ENode* x = var("x", {3});
    ENode* y = var("y", {3});
    ENode* A = dense({1, 2, 3, 4, 5, 6, 7, 8, 9}, {3, 3});
    struct Case {
        const char* what;
        ENode* arg;
        // Used for both counts, since each new variable brings exactly one constraint.
        int newVars;
    } cases[] = {
        {"2x + 3", add(emul(num(2), x), num(3)), 0},
        {"x", x, 0},
        {"x + y", add(x, y), 1},
        {"A x", mul(A, x), 1},
    };
    for (const Case& c : cases) {
        // Read before the conversion because a new variable is named after the counter's value at
        // that moment: with nextId at 5 it is new_var5 and the counter moves to 6.
        const int id = nextId;
        const std::size_t cons = model.constraints.size();
        bool ok = false;
        auto conv = run(fn(USER_ABS, {c.arg}), &ok);
        ASSERT_TRUE(ok) << c.what << ": " << conv->failure;
        EXPECT_EQ(nextId, id + c.newVars) << c.what;
        EXPECT_EQ(model.constraints.size(), cons + c.newVars) << c.what;
        const Var v = conv->results[0]->vars[0];
        if (c.newVars == 1)
            EXPECT_EQ(v.memory().name(), "new_var" + std::to_string(id)) << c.what;
        else
            EXPECT_NE(v.memory().name().rfind("new_var", 0), 0u) << c.what;
    }
    // x + y - new_var = 0: the tie constraint holds the two variables and the new one.
    const Constraint& tie = model.constraints[0];
    // Index 0 is the constraint of the x + y row, as the two rows before it add none. Reordering
    // the table would break this.
    EXPECT_EQ(tie.body.vars().size(), 3u);

    // Kinds 20 and 25 keep their arguments for their builders.
    for (unsigned k : {USER_GQUAD, USER_INDICATOR_SOC}) {
        std::vector<ENode*> args = {add(x, y)};
        // The cone's signature needs two arguments, while the quadratic kind accepts one.
        if (k == USER_INDICATOR_SOC) args.push_back(var("t"));
        auto conv = makeENodeConverter(k);
        const int id = nextId;
        conv->convert(true, 1.0, nullptr, fn(static_cast<int>(k), args), {}, model, nextId);
        // Two variables left in the argument mean that x + y was not replaced in the converter's
        // own list, unlike for abs.
        EXPECT_EQ(core(conv).args[0].vars().size(), 2u) << k;
        // The cone's builder then ties the whole x + y to one variable itself.
        if (k == USER_INDICATOR_SOC) EXPECT_EQ(nextId, id + 1);
    }
}

// Shows the order in which identifiers are handed out for L X R + y. The inner product L X gets
// the first new variable, id, which leaves new_var R + y; that whole sum then gets the second, id
// + 1. The result is a single term on the second variable.
TEST_F(FrameworkTest, SubstituteNewVarIds) {
    ENode* X = var("X", {2, 2});
    ENode* y = var("y", {2, 2});
    ENode* L = dense({1, 2, 3, 4}, {2, 2});
    ENode* R = dense({0, 1, 1, 0}, {2, 2});
    Linear lxr = add(mul(mul(L, X), R), y)->toLinear({});
    ASSERT_EQ(lxr.terms.size(), 2u);
    const int id = nextId;
    Linear s = substituteNewVar(lxr, model, nextId);
    EXPECT_EQ(nextId, id + 2);
    ASSERT_EQ(model.constraints.size(), 2u);
    ASSERT_EQ(s.terms.size(), 1u);
    EXPECT_EQ(s.terms[0].x.memory().name(), "new_var" + std::to_string(id + 1));
    // The first constraint ties the two-sided term's inner product L X.
    EXPECT_EQ(model.constraints[0].body.vars().size(), 2u);

    ENode* x = var("x", {3});
    // A scalar constant, a constant vector and a plain multiple of one variable are returned with
    // the same terms and use up no identifier.
    for (ENode* n : {num(4), dense({1, 2}, {2}), emul(num(3), x)}) {
        Linear f = n->toLinear({});
        const int before = nextId;
        Linear g = substituteNewVar(f, model, nextId);
        EXPECT_EQ(nextId, before);
        EXPECT_TRUE(g.sameTerms(f));
    }
    // An offset is enough to make this function create a variable: 3x + 1 takes one. Conversion of
    // abs(2x + 3) takes none, so convert must not pass scaled and shifted arguments through here
    // whole.
    const int before = nextId;
    substituteNewVar(add(emul(num(3), x), num(1))->toLinear({}), model, nextId);
    EXPECT_EQ(nextId, before + 1);
}

// A value is spread over a variable by its shape: a single entry fills it, an equal number of
// entries is taken in stored order even if the shape differs, and a column as long as the
// variable's rows is repeated once per column, so {1, 2} over 2x3 gives {1, 2, 1, 2, 1, 2}.
TEST_F(FrameworkTest, ValuesOverVar) {
    Var v23 = var("v", {2, 3})->toLinear({}).terms[0].x;
    Var v31 = var("w", {3})->toLinear({}).terms[0].x;
    // The expected vectors depend on this shape, so the test stops here if the variable is laid
    // out otherwise.
    ASSERT_EQ(v23.rows(), 2);
    ASSERT_EQ(v23.cols(), 3);
    struct Case {
        const char* what;
        const Var* x;
        ValuePtr value;
        std::vector<double> expected;
    } cases[] = {
        {"1x1 over 2x3", &v23, dm(1, 1, {7}), {7, 7, 7, 7, 7, 7}},
        {"2x3 over 2x3", &v23, dm(2, 3, {1, 2, 3, 4, 5, 6}), {1, 2, 3, 4, 5, 6}},
        {"3x2 over 2x3", &v23, dm(3, 2, {1, 2, 3, 4, 5, 6}), {1, 2, 3, 4, 5, 6}},
        {"1x3 over 3x1", &v31, dm(1, 3, {4, 5, 6}), {4, 5, 6}},
        {"2x1 over 2x3", &v23, dm(2, 1, {1, 2}), {1, 2, 1, 2, 1, 2}},
    };
    for (const Case& c : cases) EXPECT_EQ(valuesOverVar(*c.x, c.value), c.expected) << c.what;
    // A default Var has no entries to fill and gives an empty result instead of an exception. Four
    // entries over a 2x3 variable match neither one entry, nor the six entries, nor the two rows,
    // and so throw.
    EXPECT_TRUE(valuesOverVar(Var(), dm(1, 1, {1})).empty());
    EXPECT_THROW(valuesOverVar(v23, dm(1, 4, {1, 2, 3, 4})), DimConsistentException);
}

TEST_F(FrameworkTest, SetMainVar) {
    Var a = var("a", {2})->toLinear({}).terms[0].x;
    Var b = var("b", {2})->toLinear({}).terms[0].x;
    Var c = var("c", {2})->toLinear({}).terms[0].x;
    L1Norm f(1.0, a);
    // Cleared so that the first call meets an empty list and has to append.
    f.vars.clear();
    setMainVar(f, a);
    ASSERT_EQ(f.vars.size(), 1u);
    f.vars.push_back(b);
    // With entries present, only the first is replaced; b, in second place, must survive.
    setMainVar(f, c);
    ASSERT_EQ(f.vars.size(), 2u);
    EXPECT_EQ(f.vars[0], c);
    EXPECT_EQ(f.vars[1], b);
}

TEST_F(FrameworkTest, WeightAndScaleFolding) {
    ENode* x = var("x", {3});
    // -2 * maximum(x, 0) = 2 * min(-x, 0).
    auto f = only<BasicPFun>(fn(USER_MAXIMUM, {x, num(0)}), -2.0);
    ASSERT_TRUE(f);
    // The negative weight turns the maximum into a minimum, since max(x, 0) = -min(-x, 0). For x =
    // 3, -2 * 3 = -6 and 2 * min(-3, 0) = -6. The sign moves into a, the factor 2 into c, and
    // weight stays 1.
    EXPECT_EQ(f->kind, PFUN_MIN_NEG0);
    EXPECT_EQ(at(f->a), -1.0);
    EXPECT_EQ(at(f->b), 0.0);
    EXPECT_EQ(at(f->c), 2.0);
    EXPECT_EQ(f->weight, 1.0);
    EXPECT_FALSE(f->isConvex());
    auto g = only<BasicPFun>(fn(USER_ABS, {x}), -2.0);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->kind, PFUN_ABS);
    // abs has no mirrored kind here, so the sign stays in the factor c and makes the function
    // nonconvex.
    EXPECT_EQ(at(g->c), -2.0);
    EXPECT_EQ(g->weight, 1.0);
    EXPECT_FALSE(g->isConvex());

    L1Norm n(0.5, x->toLinear({}).terms[0].x);
    // Weights multiply, 0.5 * 3 = 1.5, and do not replace each other.
    applyWeight(n, 3.0);
    EXPECT_EQ(n.weight, 1.5);

    BasicPFun h(PFUN_ABS, x->toLinear({}).terms[0].x);
    h.weight = 1.5;
    // A single entry is folded into the weight, 1.5 * 4 = 6, and leaves c at 1. A scale with
    // several entries goes into c entry by entry and leaves the weight at 6.
    applyScale(h, dm(1, 1, {4}));
    EXPECT_EQ(h.weight, 6.0);
    EXPECT_EQ(at(h.c), 1.0);
    applyScale(h, dm(3, 1, {1, 2, 3}));
    EXPECT_EQ(h.weight, 6.0);
    EXPECT_EQ(at(h.c, 2, 0), 3.0);

    // Through convert: the scale reaches separable functions only.
    bool ok = false;
    auto c = run(fn(USER_ABS, {x}), &ok, 1.0, dm(3, 1, {1, 2, 3}));
    ASSERT_TRUE(ok);
    auto s = std::dynamic_pointer_cast<BasicPFun>(c->results[0]);
    ASSERT_TRUE(s);
    EXPECT_EQ(at(s->c, 1, 0), 2.0);
}

// A constant argument produces no function, only a value with the weight applied: 3 * |2| = 6. The
// same converter is then used again, and convert must reset the results, the constant and the
// weight, or the 6 and the 3 would leak into the second conversion.
TEST_F(FrameworkTest, ConstantTermAndRepeatedConversion) {
    auto c = makeENodeConverter(USER_ABS);
    ENode* n = fn(USER_ABS, {num(2)});
    ASSERT_TRUE(c->convert(true, 3.0, nullptr, n, {}, model, nextId));
    EXPECT_TRUE(c->results.empty());
    EXPECT_EQ(c->constant, 6.0);
    ENode* m = fn(USER_ABS, {var("x", {2})});
    ASSERT_TRUE(c->convert(true, 1.0, nullptr, m, {}, model, nextId));
    EXPECT_EQ(c->results.size(), 1u);
    EXPECT_EQ(c->constant, 0.0);
    EXPECT_EQ(core(c).weight, 1.0);
}

// A builder that cannot build fails the conversion; the run's error names
// the function and maps to the objective error code.
TEST_F(FrameworkTest, FailedBuildIsReportedWithTheKind) {
    ENode* x = var("x", {3});
    // These nodes are refused for their values: a norm of order 3, a negative constant for
    // logistic, and order 3 for TV2D. The name is quoted because that is how the failure text
    // writes it.
    struct Case {
        ENode* node;
        const char* name;
    } cases[] = {
        {fn(USER_NORM, {x}, {3}), "\"norm\""},
        {fn(USER_LOGISTIC, {x, num(-1)}), "\"logistic\""},
        {fn(USER_TV2D, {var("S", {2, 2}), num(3)}), "\"TV2D\""},
    };
    for (const Case& c : cases) {
        bool ok = true;
        auto conv = run(c.node, &ok);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_FALSE(conv->succeeded);
        EXPECT_EQ(conv->constant, 0.0);
        EXPECT_NE(conv->failure.find(c.name), std::string::npos) << conv->failure;
        // Follows the failure along the path a run takes: the converter's text becomes an
        // exception, which is then classified into a return code and a text that must still name
        // the function.
        RunFailure r = classifyRunException(conversionFailureError(*conv));
        EXPECT_EQ(r.code, RUN_OBJ_NOT_SCALAR);
        EXPECT_NE(r.text.find(c.name), std::string::npos) << r.text;
    }
    // A refused validation is reported the same way.
    bool ok = true;
    // The weight of 0 is stopped in the validation, before any builder, yet the text has the same
    // form and also gives the reason.
    auto conv = run(fn(USER_ABS, {x}), &ok, 0.0);
    EXPECT_FALSE(ok);
    EXPECT_NE(conv->failure.find("\"abs\""), std::string::npos);
    EXPECT_NE(conv->failure.find("weight"), std::string::npos);
}

}  // namespace
}  // namespace framework_test
}  // namespace zq::converttest
