// Model read-back, the expression-tree builder and the hand-back of values:
// bad models end in a code and a message naming the failed read, deep
// expressions never exhaust the stack, and every shape comes back row-major.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "admm.h"
#include "analysis/ENodeTransRules.h"
#include "vars/FunctionNames.h"
#include "pipeline/ModelBuilder.h"
#include "pipeline/ModelEntityTables.h"
#include "sdk/OptimizeRun.h"
#include "pipeline/ReadBack.h"
#include "sdk/SdkModel.h"
#include "sdk/SolveRun.h"
#include "tree/ENode.h"

namespace read_back_test {

namespace {

using namespace zq;

using e2e::dense;
using e2e::Handle;
using e2e::scalar;
using e2e::var;

// The index stays -1 if the call fails before writing it. EXPECT is used here and in the helpers
// below because the fatal ASSERT macros need a function that returns void. A failed add is
// therefore reported with its code and the test goes on with whatever index it has.
int unary(SdkModel* h, int code, int a, int ak) {
    int e = -1;
    EXPECT_EQ(admm_add_unary_fun(h, code, a, ak, &e), ADMM_OKAY) << code;
    return e;
}

// Each operand is an index together with its kind, because an index alone does not say whether it
// means a variable, an expression or data.
int binary(SdkModel* h, int code, int a, int ak, int b, int bk) {
    int e = -1;
    EXPECT_EQ(admm_add_binary_fun(h, code, a, ak, b, bk, &e), ADMM_OKAY) << code;
    return e;
}

// min sum(square(x - c)) over a variable of c's shape.
int fitTo(SdkModel* h, int x, int c, int xKind = ADMM_KIND_V) {
    // Three expression rows are chained here: the difference, code 109 over it for the square, and
    // code 111 over that for the sum. The data c is always passed with the dense kind, so sparse
    // targets cannot go through this helper. xKind lets a caller fit a slice, which is an
    // expression, instead of a whole variable.
    int d = -1;
    EXPECT_EQ(admm_add_expr_sub(h, x, xKind, c, ADMM_KIND_D, &d), ADMM_OKAY);
    return unary(h, 111, unary(h, 109, d, ADMM_KIND_E), ADMM_KIND_E);
}

// Result of one run, copied out of the handle so that tests can compare it after the call. The -1
// starting values remain if nothing is written to them.
struct RunOutcome {
    int rc = -1;
    std::string message;
    int status = -1;
};

RunOutcome optimize(SdkModel* h) {
    RunOutcome out;
    // The message pointer may still be null after the run, and a std::string must not be built
    // from a null pointer, so null becomes the empty text. The status is read whatever the return
    // code was, because failing runs are expected to set it too.
    const char* msg = nullptr;
    out.rc = admm_optimize(h, nullptr, nullptr, nullptr, &msg);
    out.message = msg ? msg : "";
    admm_get_int_attr(h, "status", &out.status);
    return out;
}

// Installs a run that damages the model copy before the real run reads it:
// the C interface refuses such models, so this is how the run's own checks
// of what it reads are reached.
class DamagedCopy {
public:
    // The wrapper holds its own copy of the damage function, but anything that function captured
    // by reference must outlive this object. After the damage it calls optimizeRunImpl directly
    // rather than the run that was installed before, so two nested instances would not add up
    // their damage.
    explicit DamagedCopy(std::function<void(SdkModel&)> damage) {
        previous_ = setOptimizeRun([damage](SdkModel* m, SolveResult* r, const int32_t* i, const double* d, void* u1,
                                            void* u2, const char* log, const char** msg) {
            damage(*m);
            return optimizeRunImpl(m, r, i, d, u1, u2, log, msg);
        });
    }
    // Puts back the run that was installed before, so later tests and loop passes get an undamaged
    // model even when a fatal assertion leaves the scope early.
    ~DamagedCopy() { setOptimizeRun(std::move(previous_)); }

private:
    // Whatever setOptimizeRun returned at construction; it is kept just to be handed back in the
    // destructor.
    OptimizeRunFn previous_;
};

// An expression row appended to the store as it is, unchecked.
int rawExpr(SdkModel& m, int opr, std::vector<std::pair<int, int>> operands) {
    // The expression refers to its operands by the row of the first one and their count, so the
    // operands have to be appended one after another before the expression row. With two operands
    // landing in rows 6 and 7, first is 6 and the count is 2.
    int first = -1, row = -1, index = -1;
    for (auto [ref, kind] : operands) {
        EXPECT_EQ(m.store->appendOperand(ref, kind, row), ADMM_OKAY);
        if (first < 0) first = row;
    }
    // A default-constructed shape is stored whatever the operator would really yield, since no
    // shape rule is applied on this path.
    int shape = -1;
    EXPECT_EQ(m.store->appendShape(SdkShape(), shape), ADMM_OKAY);
    // An empty operand list leaves first at -1, which is stored as row 0 with a count of 0.
    EXPECT_EQ(m.store->appendExpr(shape, 0, opr, static_cast<int>(operands.size()), first < 0 ? 0 : first, index),
              ADMM_OKAY);
    // The index of the new row is what a damage function assigns to the objective.
    return index;
}

// A small model: min sum(square(x - c)) + the constraint x[0] >= 0 whose
// sides the damage may replace.
struct SmallModel {
    // The handle is declared first because the constructor body adds everything to it. The indices
    // are kept so that damage functions can build rows that refer to entities which do exist,
    // leaving one thing wrong at a time.
    Handle m;
    int x = -1, c = -1, zero = -1, con = -1;
    SmallModel() {
        x = var(m.h, {2}, "x");
        c = dense(m.h, {2}, {1.0, 2.0});
        // This scalar is the right side of the constraint and also serves the tv1d case as a valid
        // data operand.
        zero = scalar(m.h, 0.0);
        EXPECT_EQ(admm_set_objective(m.h, fitTo(m.h, x, c)), ADMM_OKAY);
        // Sense 2 means lhs >= rhs, with the variable x as the left side and the scalar as the
        // right. It is the first constraint, which is why the damage functions reach it as
        // constraints[0].
        EXPECT_EQ(admm_add_constr(m.h, x, ADMM_KIND_V, 2, zero, ADMM_KIND_D, &con), ADMM_OKAY);
    }
};

TEST(ReadBackTest, BadModelsGiveTheirCodeAndTheFailedRead) {
    // One damaged model and the place where reading it must stop. The damage function gets the
    // copy it may change and the intact SmallModel, from which it takes valid indices.
    struct Case {
        const char* what;
        std::function<void(SdkModel&, const SmallModel&)> damage;
        const char* site;  // "file:line" the message names
        // Each row of the table leaves this at its default, so all of these failures are expected
        // to end in the same status.
        int status = 8;
    };
    // The rows damage the model in two ways. Those on constraints change one field of the first
    // constraint and leave the objective readable, so the run gets as far as the constraint. The
    // others replace the objective, mostly by a raw expression with one wrong code, operand count,
    // operand kind or index.
    const std::vector<Case> cases = {
        {"objective removed", [](SdkModel& m, const SmallModel&) { m.objective = -1; }, "PyInterface:367"},
        {"objective names no expression", [](SdkModel& m, const SmallModel&) { m.objective = 9999; },
         "ASTHelper:808"},
        {"constraint side is a parameter",
         [](SdkModel& m, const SmallModel&) { m.constraints[0].rhsKind = ADMM_KIND_P; }, "ASTHelper:157"},
        {"constraint side is a range list",
         [](SdkModel& m, const SmallModel&) { m.constraints[0].rhsKind = ADMM_KIND_R; }, "ASTHelper:143"},
        {"constraint side is a shape",
         [](SdkModel& m, const SmallModel&) { m.constraints[0].rhsKind = ADMM_KIND_A; }, "ASTHelper:147"},
        {"constraint side of an unknown kind",
         [](SdkModel& m, const SmallModel&) { m.constraints[0].rhsKind = 9; }, "ASTHelper:167"},
        {"constraint of an unknown sense", [](SdkModel& m, const SmallModel&) { m.constraints[0].sense = 7; },
         "ASTHelper:796"},
        {"constraint names a missing variable",
         [](SdkModel& m, const SmallModel&) { m.constraints[0].lhsIndex = 77; }, "CModelHelper:206"},
        {"constraint names missing dense data",
         [](SdkModel& m, const SmallModel&) { m.constraints[0].rhsIndex = 4242; }, "CModelHelper:227"},
        {"constraint names missing sparse data",
         [](SdkModel& m, const SmallModel&) { m.constraints[0].rhsKind = ADMM_KIND_S; }, "CModelHelper:241"},
        {"operator code 11..99",
         [](SdkModel& m, const SmallModel& s) { m.objective = rawExpr(m, 42, {{s.x, ADMM_KIND_V}}); },
         "ASTHelper:278"},
        {"function code 120",
         [](SdkModel& m, const SmallModel& s) { m.objective = rawExpr(m, 120, {{s.x, ADMM_KIND_V}}); },
         "ASTHelper:543"},
        {"function code 215",
         [](SdkModel& m, const SmallModel& s) {
             // Two operands are given, as for the binary codes 202 and 203 used elsewhere in these
             // tests, so the case turns on the code and not on the operand count.
             m.objective = rawExpr(m, 215, {{s.x, ADMM_KIND_V}, {s.x, ADMM_KIND_V}});
         },
         "ASTHelper:616"},
        {"function code 5000",
         [](SdkModel& m, const SmallModel& s) { m.objective = rawExpr(m, 5000, {{s.x, ADMM_KIND_V}}); },
         "ASTHelper:689"},
        {"unregistered user function",
         [](SdkModel& m, const SmallModel& s) {
             // The offset lies far above the codes in use, as these tests register a single user
             // function.
             m.objective = rawExpr(m, ADMM_UDF_CODE_BASE + 9999, {{s.x, ADMM_KIND_V}});
         },
         "ASTHelper:735"},
        {"ADD with one operand",
         [](SdkModel& m, const SmallModel& s) { m.objective = rawExpr(m, ADMM_OP_ADD, {{s.x, ADMM_KIND_V}}); },
         "ASTHelper:193"},
        {"abs with two operands",
         [](SdkModel& m, const SmallModel& s) {
             // Here the code is a known one and the operand count is wrong, the reverse of the
             // unknown-code cases above.
             m.objective = rawExpr(m, 101, {{s.x, ADMM_KIND_V}, {s.x, ADMM_KIND_V}});
         },
         "ASTHelper:291"},
        {"power with one operand",
         [](SdkModel& m, const SmallModel& s) { m.objective = rawExpr(m, 203, {{s.x, ADMM_KIND_V}}); },
         "ASTHelper:392"},
        {"in_range with two operands",
         [](SdkModel& m, const SmallModel& s) {
             // Code 301 is given two valid operands, so the count is the one thing wrong with the
             // row.
             m.objective = rawExpr(m, 301, {{s.x, ADMM_KIND_V}, {s.x, ADMM_KIND_V}});
         },
         "ASTHelper:430"},
        {"slice of a parameter",
         [](SdkModel& m, const SmallModel& s) {
             // The second operand has the kind a slice expects, so the failure named must be the
             // one about the sliced operand.
             m.objective = rawExpr(m, ADMM_OP_SLC, {{0, ADMM_KIND_P}, {0, ADMM_KIND_R}});
         },
         "ASTHelper:132"},
        {"slice whose range is an expression",
         [](SdkModel& m, const SmallModel& s) {
             // Now the sliced operand is fine and the second one has the wrong kind. The next case
             // keeps the right kind but uses an index that does not exist, and that must be
             // reported from a different place.
             m.objective = rawExpr(m, ADMM_OP_SLC, {{s.x, ADMM_KIND_V}, {s.x, ADMM_KIND_V}});
         },
         "ASTHelper:111"},
        {"slice over a missing range list",
         [](SdkModel& m, const SmallModel& s) {
             m.objective = rawExpr(m, ADMM_OP_SLC, {{s.x, ADMM_KIND_V}, {999, ADMM_KIND_R}});
         },
         "CModelHelper:21"},
        {"reshape to a missing shape",
         [](SdkModel& m, const SmallModel& s) {
             // The kind is right and the index is missing, so the failure comes from the lookup of
             // the shape and not from the check of the operand's kind.
             m.objective = rawExpr(m, ADMM_OP_RSP, {{s.x, ADMM_KIND_V}, {999, ADMM_KIND_A}});
         },
         "CModelHelper:13"},
        {"reshape of data",
         [](SdkModel& m, const SmallModel& s) {
             // The target shape is given with the right kind, which leaves the dense operand as
             // the reason for the refusal.
             m.objective = rawExpr(m, ADMM_OP_RSP, {{s.c, ADMM_KIND_D}, {0, ADMM_KIND_A}});
         },
         "ASTHelper:96"},
        {"reshape to a non-shape",
         [](SdkModel& m, const SmallModel& s) {
             // The first operand is acceptable here, and the variable in place of the shape is
             // what must be refused.
             m.objective = rawExpr(m, ADMM_OP_RSP, {{s.x, ADMM_KIND_V}, {s.x, ADMM_KIND_V}});
         },
         "ASTHelper:78"},
        {"tv1d of a variable order",
         [](SdkModel& m, const SmallModel& s) {
             // The first two operands are valid. The third becomes an integer parameter of the
             // node, so it must be data whose value is known when the tree is built, which a
             // variable is not.
             m.objective = rawExpr(m, 302, {{s.x, ADMM_KIND_V}, {s.zero, ADMM_KIND_D}, {s.x, ADMM_KIND_V}});
         },
         "ASTHelper:640"},
    };
    for (const Case& c : cases) {
        // Each case gets a new model. It is declared before the damaged run, so it is destroyed
        // after it: the run's lambda refers to s, and the normal run is back in place before s
        // goes away.
        SmallModel s;
        DamagedCopy run([&](SdkModel& m) { c.damage(m, s); });
        // The model was built undamaged through the C interface; the damage happens inside this
        // call, just before the model is read.
        const RunOutcome out = optimize(s.m.h);
        EXPECT_EQ(out.rc, ADMM_OPTIMIZER_ERROR) << c.what;
        // The site is searched for inside the message, so other text around it does not matter.
        // The full message is printed when the site is not found.
        EXPECT_NE(out.message.find(c.site), std::string::npos) << c.what << ": " << out.message;
        EXPECT_EQ(out.status, c.status) << c.what;
    }
}

TEST(ReadBackTest, VariableAttributesAndNames) {
    // Attribute masks: one attribute each, implied symmetry absorbed, bits
    // above the six attributes ignored.
    struct Case {
        // mask is what the caller passes when adding the variable, and property is the single
        // value the reader must reduce it to. PSD together with SYMMETRIC, for instance, must give
        // PSD alone.
        int mask;
        std::vector<int> dims;
        int property;
    };
    const std::vector<Case> cases = {
        {0, {2}, NONE},
        {ADMM_ATTR_NONNEG, {2}, NONNEG},
        {ADMM_ATTR_NONPOS, {2}, NONPOS},
        {ADMM_ATTR_SYMMETRIC, {2, 2}, SYM},
        {ADMM_ATTR_DIAG, {2, 2}, DIAG},
        {ADMM_ATTR_PSD, {2, 2}, PSD},
        {ADMM_ATTR_NSD, {2, 2}, NSD},
        {ADMM_ATTR_PSD | ADMM_ATTR_SYMMETRIC, {2, 2}, PSD},
        {ADMM_ATTR_DIAG | ADMM_ATTR_SYMMETRIC, {2, 2}, DIAG},
        {ADMM_ATTR_IDENTIFY, {2}, NONE},
    };
    for (const Case& c : cases) {
        Handle m;
        const int x = var(m.h, c.dims, "x", c.mask);
        // The objective sums x so that the model refers to the variable under test.
        ASSERT_EQ(admm_set_objective(m.h, unary(m.h, 111, x, ADMM_KIND_V)), ADMM_OKAY);
        ModelEntityTables tables;
        readVariables(m.h, tables);
        // A fatal check, because at() in the lines below would throw if the variable had no entry.
        ASSERT_EQ(tables.varEntries.count(x), 1u);
        EXPECT_EQ(tables.varEntries.at(x).property, c.property) << c.mask;
        EXPECT_EQ(tables.varEntries.at(x).shape, c.dims) << c.mask;
        EXPECT_EQ(tables.varMemories.at(x).name(), "x");
    }
    // Contradictory attributes are refused rather than dropped.
    {
        Handle m;
        // Neither of these two attributes implies the other, unlike PSD and SYMMETRIC above, so
        // there is no single property the mask could be reduced to.
        const int x = var(m.h, {2}, "x", ADMM_ATTR_NONNEG | ADMM_ATTR_NONPOS);
        ASSERT_EQ(admm_set_objective(m.h, unary(m.h, 111, x, ADMM_KIND_V)), ADMM_OKAY);
        const RunOutcome out = optimize(m.h);
        EXPECT_EQ(out.rc, ADMM_OPTIMIZER_ERROR);
        EXPECT_NE(out.message.find("PyInterface:108"), std::string::npos) << out.message;
    }
    // Unnamed variables are named after their index, after every user name
    // is taken: the unnamed variable 1 meets the user's "x1" read later.
    {
        Handle m;
        const int a = var(m.h, {2}, "a");
        // The unnamed variable is written straight to the store with an empty name and an
        // attribute mask of 0, after a shape row of its own.
        int shape = -1, b = -1;
        SdkShape two;
        ASSERT_EQ(makeShape(1, std::vector<int>{2}.data(), two), ADMM_OKAY);
        ASSERT_EQ(m.h->store->appendShape(two, shape), ADMM_OKAY);
        ASSERT_EQ(m.h->store->appendVar(shape, "", 0, b), ADMM_OKAY);
        const int x1 = var(m.h, {2}, "x1");
        int s1 = -1, s2 = -1;
        // All three variables are added up into the objective, so the reader meets each of them.
        ASSERT_EQ(admm_add_expr_add(m.h, a, ADMM_KIND_V, b, ADMM_KIND_V, &s1), ADMM_OKAY);
        ASSERT_EQ(admm_add_expr_add(m.h, s1, ADMM_KIND_E, x1, ADMM_KIND_V, &s2), ADMM_OKAY);
        ASSERT_EQ(admm_set_objective(m.h, unary(m.h, 111, s2, ADMM_KIND_E)), ADMM_OKAY);
        // The name expected below is derived from this index, so the test stops here if the
        // variable was numbered differently.
        ASSERT_EQ(b, 1);
        ModelEntityTables tables;
        readVariables(m.h, tables);
        EXPECT_EQ(tables.varMemories.at(a).name(), "a");
        // Index 1 would give "x1", which the user's variable already has. Another "x" is put in
        // front, and the result is "xx1".
        EXPECT_EQ(tables.varMemories.at(b).name(), "xx1");
        EXPECT_EQ(tables.varMemories.at(x1).name(), "x1");
        // The generated name lives in the variable's memory object; the entry keeps the empty name
        // that was stored.
        EXPECT_TRUE(tables.varEntries.at(b).name.empty());
    }
}

TEST(ReadBackTest, EntityTablesHoldTheShapesOfEveryKind) {
    Handle m;
    SdkModel* h = m.h;
    const int x = var(h, {2, 3}, "X");
    const int c = dense(h, {2, 3}, {1, 2, 3, 4, 5, 6});
    // Positions of sparse values are flat and row-major: 4 in a 2 x 3 matrix is row 1, column 1,
    // because 1 * 3 + 1 = 4.
    const int64_t at[] = {4};
    const double val[] = {7.0};
    int s = -1, dims[] = {2, 3};
    ASSERT_EQ(admm_add_sparse(h, 2, dims, 1, at, val, &s), ADMM_OKAY);
    // Added to the model but used by no expression, so it must not appear in the tables.
    int unusedData = dense(h, {5}, {1, 2, 3, 4, 5});
    int d = -1, e = -1;
    ASSERT_EQ(admm_add_expr_sub(h, x, ADMM_KIND_V, c, ADMM_KIND_D, &d), ADMM_OKAY);
    ASSERT_EQ(admm_add_expr_mul(h, d, ADMM_KIND_E, s, ADMM_KIND_S, &e), ADMM_OKAY);
    const int obj = unary(h, 111, unary(h, 109, e, ADMM_KIND_E), ADMM_KIND_E);
    ASSERT_EQ(admm_set_objective(h, obj), ADMM_OKAY);
    ModelEntityTables tables;
    // Four expressions are reached from the objective: the difference d, the product e, the square
    // of e and the sum over it.
    readEntityEntries(h, tables);
    // Only the entities the model reaches, each with its shape.
    EXPECT_EQ(tables.exprEntries.size(), 4u);
    EXPECT_EQ(tables.exprEntries.at(d).shape, (std::vector<int>{2, 3}));
    // A sum is a scalar, and a scalar's shape is the empty list, not {1}.
    EXPECT_EQ(tables.exprEntries.at(obj).shape, std::vector<int>{});
    EXPECT_EQ(tables.exprEntries.at(obj).tag, obj);
    EXPECT_EQ(tables.denseEntries.count(unusedData), 0u);
    EXPECT_EQ(tables.denseEntries.at(c).shape, (std::vector<int>{2, 3}));
    EXPECT_EQ(tables.denseEntries.at(c).kind, DenseTensor);
    EXPECT_EQ(tables.sparseEntries.at(s).shape, (std::vector<int>{2, 3}));
    EXPECT_EQ(tables.sparseEntries.at(s).kind, SparseTensor);
    EXPECT_TRUE(tables.paramEntries.empty());
    // Reading the entries records shape and kind only. The tensor behind an entry is made later,
    // when a tree is built that uses it.
    EXPECT_FALSE(tables.denseEntries.at(c).created);
}

// Builds the model's objective as the run does, for a look at the nodes.
struct Built {
    // The order of these members matters: the manager is initialised with the address of the
    // tables and the handle of the model, so both must be constructed before it and destroyed
    // after it.
    Handle m;
    ModelEntityTables tables;
    ENodeManager mgr{&tables, m.h};
    // The expression is reached through a scalar objective over it.
    ENode* build(int expr) {
        // The objective has to be set first, because the tables are filled from what the model
        // reaches. Both tables must be filled before the node is built from them. The node
        // returned is that of expr, not of the sum put around it. The argument must be an
        // expression index, since it is passed with the expression kind.
        int sum = -1;
        EXPECT_EQ(admm_add_unary_fun(m.h, 111, expr, ADMM_KIND_E, &sum), ADMM_OKAY);
        EXPECT_EQ(admm_set_objective(m.h, sum), ADMM_OKAY);
        readVariables(m.h, tables);
        readEntityEntries(m.h, tables);
        return buildExpressionNode(mgr, m.h, tables, expr);
    }
};

// Accepts null, so a missing node shows up as a failed check and not as a crash.
bool isFun(const ENode* n, int funType) { return n && n->kind == Function && n->funType == funType; }
// Requires exactly one child, so code that has seen this return true may use children[0].
bool isNeg(const ENode* n) { return n && n->kind == Operator && n->op == Negate && n->children.size() == 1; }

TEST(ReadBackTest, CatalogueCodesBecomeTheirNodes) {
    {
        // POW and "power" give the same form.
        Built b;
        // The exponent stored in two is 3.0, which keeps it apart from the 2.0 that code 109
        // supplies by itself in the table below.
        const int x = var(b.m.h, {3}, "x"), two = scalar(b.m.h, 3.0);
        int pow = -1;
        ASSERT_EQ(admm_add_expr_pow(b.m.h, x, ADMM_KIND_V, two, ADMM_KIND_D, &pow), ADMM_OKAY);
        const int power = binary(b.m.h, 203, x, ADMM_KIND_V, two, ADMM_KIND_D);
        int both = -1;
        // Joining both forms under one addition lets a single build cover them; each child of the
        // addition is then checked in the same way.
        ASSERT_EQ(admm_add_expr_add(b.m.h, pow, ADMM_KIND_E, power, ADMM_KIND_E, &both), ADMM_OKAY);
        ENode* n = b.build(both);
        ASSERT_EQ(n->children.size(), 2u);
        for (ENode* c : n->children) {
            EXPECT_TRUE(isFun(c, USER_POWER));
            ASSERT_EQ(c->children.size(), 2u);
            EXPECT_EQ(c->children[0]->kind, Variable);
            // The exponent stays a child of the node, in second place after the base.
            EXPECT_DOUBLE_EQ(c->children[1]->getDouble(), 3.0);
        }
    }
    // The check receives the node built for code and says whether it has the expected form. The
    // norm codes share one function type and differ in their integer and string parameters.
    struct Case {
        int code;
        std::function<bool(const ENode*)> check;
    };
    const std::vector<Case> unaries = {
        {109, [](const ENode* n) { return isFun(n, USER_POWER) && n->children[1]->getDouble() == 2.0; }},
        {110,
         [](const ENode* n) {
             // The order of the tests matters: isNeg proves that children[0] exists, and isFun has
             // to hold before the second child of that node is read as a number.
             return isNeg(n) && isFun(n->children[0], USER_NEG_ROOT) && n->children[0]->children[1]->getDouble() == 2.0;
         }},
        {113, [](const ENode* n) { return isNeg(n) && isFun(n->children[0], USER_LOG_DET); }},
        {108, [](const ENode* n) { return isFun(n, USER_INVERSE); }},
        {115, [](const ENode* n) { return isFun(n, USER_RANK); }},
        {103, [](const ENode* n) { return isFun(n, USER_NORM) && n->intParams == std::vector<int>{1} && n->strParams.empty(); }},
        {104, [](const ENode* n) { return isFun(n, USER_NORM) && n->intParams == std::vector<int>{2}; }},
        {117,
         [](const ENode* n) {
             // Code 117 carries both an integer and a string parameter, whereas 103 is checked to
             // carry no string at all.
             return isFun(n, USER_NORM) && n->intParams == std::vector<int>{-1} &&
                    n->strParams == std::vector<std::string>{"default"};
         }},
        {105, [](const ENode* n) { return isFun(n, USER_NORM) && n->strParams == std::vector<std::string>{"fro"}; }},
        {121, [](const ENode* n) { return isFun(n, USER_NORM) && n->strParams == std::vector<std::string>{"nuc"}; }},
    };
    for (const Case& c : unaries) {
        Built b;
        // The matrix is square because the determinant and the inverse need one.
        const int x = var(b.m.h, {3, 3}, "X");
        // 108 and 115 have no catalogue entry: stored as they are.
        const int e = c.code == 108 || c.code == 115 ? rawExpr(*b.m.h, c.code, {{x, ADMM_KIND_V}})
                                                     : unary(b.m.h, c.code, x, ADMM_KIND_V);
        ENode* n = b.build(e);
        EXPECT_TRUE(c.check(n)) << c.code << ": " << treeText(n);
    }
    {
        // minimum(a, b) = -maximum(-a, -b)
        Built b;
        // With values 2 and 5 the identity gives -max(-2, -5) = 2. The test checks the three
        // negations and that x and y keep their order inside the maximum.
        const int x = var(b.m.h, {3}, "x"), y = var(b.m.h, {3}, "y");
        ENode* n = b.build(binary(b.m.h, 202, x, ADMM_KIND_V, y, ADMM_KIND_V));
        // Fatal, since the next line takes the first child.
        ASSERT_TRUE(isNeg(n));
        const ENode* mx = n->children[0];
        ASSERT_TRUE(isFun(mx, USER_MAXIMUM));
        ASSERT_EQ(mx->children.size(), 2u);
        EXPECT_TRUE(isNeg(mx->children[0]) && mx->children[0]->children[0]->name == "x");
        EXPECT_TRUE(isNeg(mx->children[1]) && mx->children[1]->children[0]->name == "y");
    }
    {
        // tv1d's order is truncated and is no child.
        Built b;
        const int x = var(b.m.h, {5}, "x");
        int e = -1;
        // The order 2.7 must arrive as the integer parameter 2, which leaves x and the weight 0.5
        // as the two children.
        ASSERT_EQ(admm_add_ternary_fun(b.m.h, 302, x, ADMM_KIND_V, scalar(b.m.h, 0.5), ADMM_KIND_D,
                                       scalar(b.m.h, 2.7), ADMM_KIND_D, &e),
                  ADMM_OKAY);
        ENode* n = b.build(e);
        EXPECT_TRUE(isFun(n, USER_TV1D));
        EXPECT_EQ(n->children.size(), 2u);
        EXPECT_EQ(n->intParams, std::vector<int>{2});
    }
}

TEST(ReadBackTest, StacksJoinAlongTheirAxis) {
    struct Case {
        // Code 901 is hstack and 902 is vstack. dims is the shape of both operands, and axis is
        // the one the Concat node must carry.
        int code;
        std::vector<int> dims;
        int axis;
    };
    // hstack of matrices and of 3-D tensors joins along axis 1 as the C
    // interface's shape rule does; of vectors along axis 0.
    // vstack of vectors and scalars stacks them as rows.
    const std::vector<Case> cases = {
        {901, {2, 3}, 1}, {901, {3}, 0}, {901, {}, 0}, {901, {2, 3, 4}, 1},
        {902, {2, 3}, 0}, {902, {3}, 0}, {902, {}, 0},
    };
    for (const Case& c : cases) {
        Built b;
        // Two operands of equal shape are enough to tell the axes apart. Joining two 2 x 3
        // matrices gives 2 x 6 along axis 1 and 4 x 3 along axis 0.
        const int x = var(b.m.h, c.dims, "x"), y = var(b.m.h, c.dims, "y");
        const int idx[] = {x, y}, kinds[] = {ADMM_KIND_V, ADMM_KIND_V};
        int st = -1;
        ASSERT_EQ(admm_add_variadic_fun(b.m.h, c.code, 2, idx, kinds, &st), ADMM_OKAY);
        int stated = 0;
        // Room for four dimensions, more than the largest rank in the table. The vector is cut to
        // the stated rank after the call, so that it can be compared with the node's shape.
        std::vector<int> dims(4);
        ASSERT_EQ(admm_get_expr(b.m.h, st, nullptr, &stated, dims.data(), nullptr, nullptr, nullptr, nullptr),
                  ADMM_OKAY);
        dims.resize(static_cast<std::size_t>(stated));
        ENode* n = b.build(st);
        ASSERT_TRUE(n->isOp(Concat));
        EXPECT_EQ(n->intParams, std::vector<int>{c.axis}) << c.code;
        EXPECT_EQ(n->children.size(), 2u);
        // The tree agrees with the shape the C interface states.
        EXPECT_EQ(n->shape, dims) << c.code;
    }
}

TEST(ReadBackTest, VstackOfVectorsSolvesAsRows) {
    // min |x|^2 + |y|^2 s.t. vstack(x, y) == C: x and y are the rows of C.
    Handle m;
    SdkModel* h = m.h;
    const int x = var(h, {3}, "x"), y = var(h, {3}, "y");
    const int idx[] = {x, y}, kinds[] = {ADMM_KIND_V, ADMM_KIND_V};
    int st = -1, c = -1, obj = -1;
    // Two vectors of length 3 become a 2 x 3 expression, which is what lets it be compared with
    // the 2 x 3 data in the next line. Sense 1 is equality.
    ASSERT_EQ(admm_add_variadic_fun(h, 902, 2, idx, kinds, &st), ADMM_OKAY);
    ASSERT_EQ(admm_add_constr(h, st, ADMM_KIND_E, 1, dense(h, {2, 3}, {1, 2, 3, 4, 5, 6}), ADMM_KIND_D, &c), ADMM_OKAY);
    // The equality alone already fixes x and y, so the result shows how the rows were assigned and
    // does not depend on the weights in the objective.
    const int sx = unary(h, 111, unary(h, 109, x, ADMM_KIND_V), ADMM_KIND_E);
    const int sy = unary(h, 111, unary(h, 109, y, ADMM_KIND_V), ADMM_KIND_E);
    ASSERT_EQ(admm_add_expr_add(h, sx, ADMM_KIND_E, sy, ADMM_KIND_E, &obj), ADMM_OKAY);
    ASSERT_EQ(admm_set_objective(h, obj), ADMM_OKAY);
    const RunOutcome out = optimize(h);
    ASSERT_EQ(out.rc, ADMM_OKAY) << out.message;
    std::vector<double> xv(3), yv(3);
    ASSERT_EQ(admm_get_var_solution(h, x, xv.data()), ADMM_OKAY);
    ASSERT_EQ(admm_get_var_solution(h, y, yv.data()), ADMM_OKAY);
    // Row 0 of the data is 1, 2, 3 and belongs to x; row 1 is 4, 5, 6 and belongs to y.
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(xv[i], 1.0 + i, 1e-4);
        EXPECT_NEAR(yv[i], 4.0 + i, 1e-4);
    }
}

TEST(ReadBackTest, DataLeavesAndSharedExpressions) {
    Built b;
    SdkModel* h = b.m.h;
    const int x = var(h, {3}, "x");
    const int c = dense(h, {3}, {1, 2, 3});
    // The expression built is (x * c + x * c) + c, in which the product is stored once and
    // referenced twice.
    int xc = -1, twice = -1, sum = -1;
    ASSERT_EQ(admm_add_expr_mul(h, x, ADMM_KIND_V, c, ADMM_KIND_D, &xc), ADMM_OKAY);
    ASSERT_EQ(admm_add_expr_add(h, xc, ADMM_KIND_E, xc, ADMM_KIND_E, &twice), ADMM_OKAY);
    ASSERT_EQ(admm_add_expr_add(h, twice, ADMM_KIND_E, c, ADMM_KIND_D, &sum), ADMM_OKAY);
    ENode* n = b.build(sum);
    ASSERT_EQ(n->children.size(), 2u);
    // The test does not rely on the order of the outer addition's children: it takes the one that
    // is itself an addition of two terms.
    const ENode* t = n->children[0]->isOp(Add) && n->children[0]->children.size() == 2 ? n->children[0] : n->children[1];
    ASSERT_TRUE(t->isOp(Add));
    // An expression referenced twice is built twice.
    ASSERT_NE(t->children[0], t->children[1]);
    // Collects the leaves with an explicit stack. Building the product twice gives two variable
    // leaves and two data leaves, and the outer c adds a third data leaf.
    std::vector<const ENode*> dataLeaves, varLeaves;
    std::vector<const ENode*> todo{n};
    while (!todo.empty()) {
        const ENode* k = todo.back();
        todo.pop_back();
        if (k->kind == DenseTensor) dataLeaves.push_back(k);
        if (k->kind == Variable) varLeaves.push_back(k);
        for (const ENode* ch : k->children) todo.push_back(ch);
    }
    ASSERT_EQ(dataLeaves.size(), 3u);
    ASSERT_EQ(varLeaves.size(), 2u);
    // The two uses of x are separate nodes, in contrast to the data leaves, which are separate
    // nodes around one shared tensor.
    EXPECT_NE(varLeaves[0], varLeaves[1]);
    // Every leaf of one data entity shares the one tensor the entry made.
    const EntityEntry& entry = b.tables.denseEntries.at(c);
    EXPECT_TRUE(entry.created);
    for (const ENode* l : dataLeaves) {
        EXPECT_EQ(l->tensorHandle(), entry.tensor);
        EXPECT_EQ(l->entityId, c);
    }
    // entry is a reference into the table, so the two checks that follow see the effect of the
    // release. No leaf's tensor is used after this point.
    b.tables.releaseTensors();
    EXPECT_FALSE(entry.created);
    EXPECT_EQ(entry.tensor, nullptr);
}

// Returns the first element of its operand as the value, and 0 as its result code.
int udfValue(void*, int, int*, int*, double* x, double* out) {
    *out = x[0];
    return 0;
}
// Writes no output. That is enough here because the test using it builds a tree and never runs the
// solver.
int udfProx(void*, double, int, int*, int*, double*) { return 0; }

TEST(ReadBackTest, UserFunctionsRecordTheStatedShapesOfTheirOperands) {
    int code = -1;
    // The code handed out by the registration is what ties the later expression to the name and
    // the callbacks.
    ASSERT_EQ(admm_custom_udf("readback_udf", udfValue, udfProx, &code), ADMM_OKAY);
    Built b;
    SdkModel* h = b.m.h;
    const int x = var(h, {3, 2}, "x"), y = var(h, {4}, "y");
    int neg = -1, e = -1;
    // The negation makes the second operand an expression of shape {4}, so the three operands
    // cover a variable, an expression and dense data.
    ASSERT_EQ(admm_add_expr_neg(h, y, ADMM_KIND_V, &neg), ADMM_OKAY);
    const int c = dense(h, {2, 2}, {1, 2, 3, 4});
    // The address of ctx is recorded, not its value, so the variable has to stay alive as long as
    // the expression may use it.
    int ctx = 5;
    const int idx[] = {x, neg, c}, kinds[] = {ADMM_KIND_V, ADMM_KIND_E, ADMM_KIND_D};
    ASSERT_EQ(admm_add_expr_udf(h, code, 3, idx, kinds, &ctx, &e), ADMM_OKAY);
    ENode* n = b.build(e);
    ASSERT_TRUE(isFun(n, USER_UDF_PO));
    EXPECT_EQ(n->children.size(), 3u);
    const UdfInfo* info = n->udfInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->name, "readback_udf");
    // The ranks split up the flat list of dimensions below: 2, 1 and 2 entries read {3, 2, 4, 2,
    // 2} as 3 x 2, 4 and 2 x 2. The ranks add up to 5, the length of that list.
    EXPECT_EQ(info->argNdims, (std::vector<int>{2, 1, 2}));
    EXPECT_EQ(info->argDims, (std::vector<int>{3, 2, 4, 2, 2}));
    EXPECT_EQ(info->context, &ctx);
    EXPECT_EQ(info->valueFn, &udfValue);
}

TEST(ReadBackTest, ConstraintSensesBecomeTheirNodes) {
    // An inequality becomes a difference that must be at least zero, so the sense decides which
    // side is subtracted. Sense 0, X <= Y, becomes Y - X >= 0, and sense 2, X >= Y, becomes X - Y
    // >= 0. Senses 3 and 4 do the same with the PSD property on the node.
    struct Case {
        int sense;
        int op;
        bool lhsFirst;  // the subtraction's (or equality's) first operand is the lhs
        int property;
    };
    const std::vector<Case> cases = {
        {0, GeZero, false, NONE}, {1, Equal, true, NONE}, {2, GeZero, true, NONE},
        {3, GeZero, false, PSD},  {4, GeZero, true, PSD},
    };
    for (const Case& c : cases) {
        Built b;
        SdkModel* h = b.m.h;
        const int x = var(h, {2, 2}, "X"), y = var(h, {2, 2}, "Y");
        int con = -1;
        ASSERT_EQ(admm_add_constr(h, x, ADMM_KIND_V, c.sense, y, ADMM_KIND_V, &con), ADMM_OKAY);
        // Must come before the constraints are read, because it fills the tables they are built
        // from. Y occurs in the constraint alone, so this also needs the tables to include what
        // constraints reach.
        b.build(unary(h, 111, x, ADMM_KIND_V));
        std::vector<ENode*> list = readConstraints(b.mgr, h, b.tables);
        ASSERT_EQ(list.size(), 1u);
        const ENode* n = list[0];
        EXPECT_EQ(n->op, c.op) << c.sense;
        EXPECT_EQ(n->property, c.property) << c.sense;
        // An equality holds its two sides directly, while an inequality holds them one level down,
        // under the subtraction.
        const ENode* pair = c.op == Equal ? n : n->children[0];
        if (c.op == GeZero) {
            ASSERT_TRUE(pair->isOp(Subtract)) << c.sense;
        }
        ASSERT_EQ(pair->children.size(), 2u);
        EXPECT_EQ(pair->children[0]->name, c.lhsFirst ? "X" : "Y") << c.sense;
        EXPECT_EQ(pair->children[1]->name, c.lhsFirst ? "Y" : "X") << c.sense;
    }
    // A model without constraints must give an empty list.
    Built b;
    b.build(unary(b.m.h, 111, var(b.m.h, {2}, "x"), ADMM_KIND_V));
    EXPECT_TRUE(readConstraints(b.mgr, b.m.h, b.tables).empty());
}

TEST(ReadBackTest, EveryShapeComesBackRowMajor) {
    // min sum(square(X - C)) has X = C, which must come back in the caller's order.
    const std::vector<std::vector<int>> shapes = {{}, {1}, {5}, {2, 3}, {3, 1}, {1, 4}};
    for (const auto& dims : shapes) {
        Handle m;
        SdkModel* h = m.h;
        // Starts at 1 so that the scalar, which has no dimensions, counts as one element.
        std::size_t n = 1;
        for (int d : dims) n *= static_cast<std::size_t>(d);
        std::vector<double> c(n);
        // The values are 1, 0.5, 3, -0.5, 5, -1.5 and so on, all different, so a changed order
        // cannot go unnoticed. A 2 x 3 result handed back column-major would read 1, -0.5, 0.5, 5,
        // 3, -1.5.
        for (std::size_t i = 0; i < n; ++i) c[i] = 1.0 + static_cast<double>(i) * (i % 2 ? -0.5 : 1.0);
        const int x = var(h, dims, "X");
        ASSERT_EQ(admm_set_objective(h, fitTo(h, x, dense(h, dims, c))), ADMM_OKAY);
        const RunOutcome out = optimize(h);
        ASSERT_EQ(out.rc, ADMM_OKAY) << out.message << " rank " << dims.size();
        EXPECT_EQ(out.status, 1);
        // The buffer starts with a value that no case expects, so an element that is never written
        // fails the comparison.
        std::vector<double> got(n, -99.0);
        ASSERT_EQ(admm_get_var_solution(h, x, got.data()), ADMM_OKAY);
        for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(got[i], c[i], 1e-4) << "rank " << dims.size() << " at " << i;
    }
}

int sliceOf(SdkModel* h, int x, std::vector<int> start, std::vector<int> stop) {
    // The stop index is exclusive: start {0, 0} with stop {1, 1} selects the single element [0,
    // 0]. start and stop must have the same length, one entry for each dimension of x, and the
    // step is 1 throughout.
    std::vector<int> step(start.size(), 1);
    int e = -1;
    EXPECT_EQ(admm_add_expr_slice(h, x, ADMM_KIND_V, static_cast<int>(start.size()), start.data(), stop.data(),
                                  step.data(), &e),
              ADMM_OKAY);
    return e;
}

TEST(ReadBackTest, SparseDataReadsBackInStoredOrder) {
    // min sum(square(X - S)) with S sparse: X = S, row-major.
    Handle m;
    SdkModel* h = m.h;
    int dims[] = {2, 3}, s = -1, d = -1;
    // Position 1 is row 0, column 1 and position 5 is row 1, column 2. Positions not listed count
    // as zero, so X must come back as 0, 7, 0, 0, 0, -2.
    const int64_t at[] = {1, 5};
    const double val[] = {7.0, -2.0};
    ASSERT_EQ(admm_add_sparse(h, 2, dims, 2, at, val, &s), ADMM_OKAY);
    const int x = var(h, {2, 3}, "X");
    ASSERT_EQ(admm_add_expr_sub(h, x, ADMM_KIND_V, s, ADMM_KIND_S, &d), ADMM_OKAY);
    ASSERT_EQ(admm_set_objective(h, unary(h, 111, unary(h, 109, d, ADMM_KIND_E), ADMM_KIND_E)), ADMM_OKAY);
    const RunOutcome out = optimize(h);
    ASSERT_EQ(out.rc, ADMM_OKAY) << out.message;
    std::vector<double> got(6, -99.0);
    ASSERT_EQ(admm_get_var_solution(h, x, got.data()), ADMM_OKAY);
    const std::vector<double> want = {0, 7, 0, 0, 0, -2};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], want[i], 1e-4) << i;
}

TEST(ReadBackTest, ElementsOutsideTheSolvedModelComeBackInPlace) {
    // Only X[0, 0] is in the objective; X[1, 0] == 5 and X[0, 2] <= -3 are
    // bounds of elements the solver never sees.
    Handle m;
    SdkModel* h = m.h;
    const int x = var(h, {2, 3}, "X");
    // The slice is an expression, so its kind is passed to fitTo in place of the default variable
    // kind.
    ASSERT_EQ(admm_set_objective(h, fitTo(h, sliceOf(h, x, {0, 0}, {1, 1}), dense(h, {1, 1}, {1.0}), ADMM_KIND_E)), ADMM_OKAY);
    int c1 = -1, c2 = -1;
    // Sense 1 fixes X[1, 0], which is flat position 1 * 3 + 0 = 3, at 5.
    ASSERT_EQ(admm_add_constr(h, sliceOf(h, x, {1, 0}, {2, 1}), ADMM_KIND_E, 1, scalar(h, 5.0), ADMM_KIND_D, &c1),
              ADMM_OKAY);
    // Sense 0 bounds X[0, 2], flat position 2, from above by -3.
    ASSERT_EQ(admm_add_constr(h, sliceOf(h, x, {0, 2}, {1, 3}), ADMM_KIND_E, 0, scalar(h, -3.0), ADMM_KIND_D, &c2),
              ADMM_OKAY);
    const RunOutcome out = optimize(h);
    ASSERT_EQ(out.rc, ADMM_OKAY) << out.message;
    std::vector<double> got(6, -99.0);
    ASSERT_EQ(admm_get_var_solution(h, x, got.data()), ADMM_OKAY);
    // Elements with no bound come back as 0. Zero would break the bound X[0, 2] <= -3, so that
    // element comes back as -3.
    const std::vector<double> want = {1, 0, -3, 5, 0, 0};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i], want[i], 1e-4) << i;
}

TEST(ReadBackTest, VariablesOfThreeDimensionsSolveBlockwise) {
    // min sum_i sum(square(X[i] - C_i)) over X of 2 x 2 x 3: X = (C_0, C_1) row-major.
    Handle m;
    SdkModel* h = m.h;
    const int x = var(h, {2, 2, 3}, "X");
    const std::vector<double> c0 = {1, 2, 3, 4, 5, 6}, c1 = {-1, -2, -3, -4, -5, -6};
    int obj = -1;
    // The first dimension picks the block: start 0 and stop 1 for X[0] here, start 1 and stop 2
    // for X[1] in the next line.
    const int f0 = fitTo(h, sliceOf(h, x, {0, 0, 0}, {1, 2, 3}), dense(h, {2, 3}, c0), ADMM_KIND_E);
    const int f1 = fitTo(h, sliceOf(h, x, {1, 0, 0}, {2, 2, 3}), dense(h, {2, 3}, c1), ADMM_KIND_E);
    ASSERT_EQ(admm_add_expr_add(h, f0, ADMM_KIND_E, f1, ADMM_KIND_E, &obj), ADMM_OKAY);
    ASSERT_EQ(admm_set_objective(h, obj), ADMM_OKAY);
    const RunOutcome out = optimize(h);
    ASSERT_EQ(out.rc, ADMM_OKAY) << out.message;
    std::vector<double> got(12, -99.0);
    ASSERT_EQ(admm_get_var_solution(h, x, got.data()), ADMM_OKAY);
    // Blocks follow each other in the result, so X[1] starts at 2 * 3 = 6.
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(got[i], c0[i], 1e-4) << i;
        EXPECT_NEAR(got[6 + i], c1[i], 1e-4) << i;
    }
    // Used whole, the objective is summed one matrix at a time.
    Handle w;
    const int y = var(w.h, {2, 2, 3}, "Y");
    // obj is reused and from here on holds the index of Y - 2 in the second model, not the
    // objective of the first.
    const int shifted = admm_add_expr_sub(w.h, y, ADMM_KIND_V, scalar(w.h, 2.0), ADMM_KIND_D, &obj);
    ASSERT_EQ(shifted, ADMM_OKAY);
    ASSERT_EQ(admm_set_objective(w.h, unary(w.h, 111, unary(w.h, 109, obj, ADMM_KIND_E), ADMM_KIND_E)), ADMM_OKAY);
    const RunOutcome whole = optimize(w.h);
    ASSERT_EQ(whole.rc, ADMM_OKAY) << whole.message;
    std::vector<double> all(12, -99.0);
    ASSERT_EQ(admm_get_var_solution(w.h, y, all.data()), ADMM_OKAY);
    for (int i = 0; i < 12; ++i) EXPECT_NEAR(all[i], 2.0, 1e-4) << i;
}

TEST(ReadBackTest, HandBackConvertsEachTrailingBlock) {
    // Solver order: column-major per trailing 2-D block, blocks in row-major order.
    struct Case {
        // Numbers traced for 2 x 3: the solver's 1..6 are the columns (1, 2), (3, 4), (5, 6), so
        // the rows read 1, 3, 5 and 2, 4, 6. For 2 x 2 x 2 each group of four is converted by
        // itself: 1, 2, 3, 4 becomes 1, 3, 2, 4, and the second group never mixes with it.
        std::vector<int> dims;
        std::vector<double> solver, caller;
    };
    const std::vector<Case> cases = {
        {{}, {7}, {7}},
        {{3}, {1, 2, 3}, {1, 2, 3}},
        {{2, 3}, {1, 2, 3, 4, 5, 6}, {1, 3, 5, 2, 4, 6}},
        {{2, 2, 2}, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 3, 2, 4, 5, 7, 6, 8}},
        {{2, 0}, {}, {}},
    };
    for (const Case& c : cases) {
        // Sized from the expected result, so the 2 x 0 case passes an empty buffer and nothing may
        // be written.
        std::vector<double> dst(c.caller.size(), -1.0);
        copyVariableValues(dst.data(), c.solver.data(), c.dims);
        // Compared exactly, since the values are moved around and not computed.
        EXPECT_EQ(dst, c.caller) << c.dims.size();
    }
}

// e_0 = x, e_{k+1} = e_k + 1: a chain of nested additions.
int additionChain(SdkModel* h, int x, int depth) {
    // One scalar serves all the additions, so a chain adds just one row of data however deep it
    // is.
    const int one = scalar(h, 1.0);
    int cur = x, kind = ADMM_KIND_V;
    // Built in a loop, so making the chain uses no deep call stack itself. The first step takes x
    // as a variable and the later ones take the previous sum as an expression. With a depth of 0
    // the result would be the variable's own index, which callers here could not pass on as an
    // expression.
    for (int i = 0; i < depth; ++i) {
        int e = -1;
        EXPECT_EQ(admm_add_expr_add(h, cur, kind, one, ADMM_KIND_D, &e), ADMM_OKAY);
        cur = e;
        kind = ADMM_KIND_E;
    }
    return cur;
}

TEST(ReadBackTest, DeepExpressionsSolveOrFailCleanly) {
    {
        // min square(x + 1000) has x = -1000.
        Handle m;
        const int x = var(m.h, {}, "x");
        // A depth that must still solve; together with the cases below it places the limit between
        // 1000 and 100000 levels.
        ASSERT_EQ(admm_set_objective(m.h, unary(m.h, 109, additionChain(m.h, x, 1000), ADMM_KIND_E)), ADMM_OKAY);
        const RunOutcome out = optimize(m.h);
        ASSERT_EQ(out.rc, ADMM_OKAY) << out.message;
        double v = 0;
        ASSERT_EQ(admm_get_var_solution(m.h, x, &v), ADMM_OKAY);
        // The tolerance is wider than in the other tests because the value is about 1000 in size;
        // 1e-2 is a relative error of 1e-5.
        EXPECT_NEAR(v, -1000.0, 1e-2);
    }
    const std::string limit = "nested deeper than " + std::to_string(kMaxExpressionDepth);
    {
        // 1e5 nested additions in the objective.
        Handle m;
        const int x = var(m.h, {}, "x");
        // The C interface accepts the deep expression, so the refusal has to come from the run.
        ASSERT_EQ(admm_set_objective(m.h, unary(m.h, 109, additionChain(m.h, x, 100000), ADMM_KIND_E)), ADMM_OKAY);
        const RunOutcome out = optimize(m.h);
        EXPECT_EQ(out.rc, ADMM_OPTIMIZER_ERROR);
        EXPECT_EQ(out.status, 8);
        EXPECT_NE(out.message.find(limit), std::string::npos) << out.message;
    }
    {
        // ... and in a constraint side.
        Handle m;
        const int x = var(m.h, {}, "x");
        // The objective is kept shallow, so the message about the depth can only come from the
        // constraint's left side.
        ASSERT_EQ(admm_set_objective(m.h, unary(m.h, 109, x, ADMM_KIND_V)), ADMM_OKAY);
        int c = -1;
        ASSERT_EQ(admm_add_constr(m.h, additionChain(m.h, x, 100000), ADMM_KIND_E, 2, scalar(m.h, 0.0), ADMM_KIND_D, &c),
                  ADMM_OKAY);
        const RunOutcome out = optimize(m.h);
        EXPECT_EQ(out.rc, ADMM_OPTIMIZER_ERROR);
        EXPECT_NE(out.message.find(limit), std::string::npos) << out.message;
    }
}

}  // namespace

}  // namespace read_back_test
