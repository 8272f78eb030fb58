// Parameter bindings, the hand-off of admm_optimize to the registered run,
// the solution buffers and the result attributes, with a fake run standing
// in for the solve pipeline.
#include <gtest/gtest.h>

#include <bit>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "SdkTestUtil.h"
#include "admm.h"
#include "sdk/SdkModel.h"
#include "sdk/ConstantFolder.h"
#include "sdk/SolveRun.h"
#include "support/ChildRun.h"
#include "support/Sanitizers.h"

namespace solve_test {

using namespace sdktest;

namespace {

// Filled by the fake run while admm_optimize is still executing. The model and option pointers are
// kept to compare addresses; what belongs to the copy has to be read during the run, which is why
// the operand kinds and values are stored here as plain data.
struct RunRecord {
    int calls = 0;
    SdkModel* model = nullptr;
    SolveResult* result = nullptr;
    const int32_t* ints = nullptr;
    const double* doubles = nullptr;
    // The copy's own option arrays, taken while the copy is alive.
    const int32_t* copyInts = nullptr;
    const double* copyDoubles = nullptr;
    void* user1 = nullptr;
    void* user2 = nullptr;
    const char* logPath = nullptr;
    const char** message = nullptr;
    // Stored as a string because the run may replace the pointer behind msg before it returns.
    std::string messageOnEntry;
    int slotCountOnEntry = -1;
    // This flag and the next one only ever change in one direction and are not reset between runs,
    // so they speak for every run of the test so far. The two vectors below are refilled by each
    // run.
    bool buffersZeroOnEntry = true;
    bool copyHasParamOperands = false;
    std::vector<std::vector<int>> constraintKinds;  // lhs, rhs kinds of the copy
    std::vector<double> rhsValues;                   // first constraint's rhs when dense
};

// Registers a fake run for the life of the fixture: it records its
// arguments, then writes `values` into the solution buffers in order.
class SolveTest : public ::testing::Test {
protected:
    // The run captures this and reads the fixture's members only when it is called, so a test can
    // set values, status, objective or runResult right up to admm_optimize. The run registered
    // before is kept so that TearDown can put it back before the fixture goes away.
    void SetUp() override {
        previous_ = setOptimizeRun([this](SdkModel* m, SolveResult* r, const int32_t* ints, const double* doubles,
                                          void* u1, void* u2, const char* log, const char** msg) {
            RunRecord& rec = record;
            ++rec.calls;
            rec.model = m;
            rec.result = r;
            rec.ints = ints;
            rec.doubles = doubles;
            rec.copyInts = m->options.ints.data();
            rec.copyDoubles = m->options.doubles.data();
            rec.user1 = u1;
            rec.user2 = u2;
            rec.logPath = log;
            rec.message = msg;
            rec.messageOnEntry = *msg;
            rec.slotCountOnEntry = r->slotCount;
            // The buffers carry no length here, so each slot's element count is taken from its
            // variable in the copy. Reading every element shows that no value of an earlier solve
            // is handed to the run.
            for (int s = 0; s < r->slotCount; ++s)
                for (int k = 0; k < slotSizes(m, s); ++k)
                    if (r->buffers[s][k] != 0) rec.buffersZeroOnEntry = false;
            // Looks through the whole operand table, not only the constraints, because a parameter
            // may also be buried inside an expression.
            for (int row = 0; row < m->store->rowCount(TABLE_OPERAND); ++row) {
                OperandRow op;
                m->store->operandAt(row, op);
                if (op.type == ADMM_KIND_P) rec.copyHasParamOperands = true;
            }
            rec.constraintKinds.clear();
            for (const SdkConstraint& c : m->constraints) rec.constraintKinds.push_back({c.lhsKind, c.rhsKind});
            rec.rhsValues.clear();
            // The constant is read in two calls, first its shape and then its values, once the
            // buffer has the right size. A scalar has no dimensions, so n stays 1. The dims array
            // limits this to constants of rank 4 or less.
            if (!m->constraints.empty() && m->constraints[0].rhsKind == ADMM_KIND_D) {
                int ndim, dims[4];
                admm_get_dense(m, m->constraints[0].rhsIndex, &ndim, dims, nullptr);
                int64_t n = 1;
                for (int i = 0; i < ndim; ++i) n *= dims[i];
                rec.rhsValues.resize(static_cast<std::size_t>(n));
                admm_get_dense(m, m->constraints[0].rhsIndex, nullptr, nullptr, rec.rhsValues.data());
            }
            r->status = 10;
            // The position runs on across the slots instead of restarting for each one. Elements
            // beyond the end of values become 0, so {1.0} fills a long vector with 1, 0, 0 and so
            // on.
            std::size_t next = 0;
            for (int s = 0; s < r->slotCount; ++s)
                for (int k = 0; k < slotSizes(m, s); ++k)
                    r->buffers[s][k] = next < values.size() ? values[next++] : 0;
            r->status = status;
            r->iterations = 42;
            r->objective = objective;
            // This and the iteration count, time and gaps are fixed numbers that
            // SolutionsAndAttributes reads back by name.
            r->dualObjective = 2.5;
            r->solveTime = 0.125;
            r->primalGap = 1e-7;
            r->dualGap = 2e-7;
            // The message is touched only on failure, so after a success the caller sees whatever
            // text was set before the run.
            if (runResult != 0) *msg = "fake run failed";
            return runResult;
        });
    }
    // Without this the library would keep a run whose captured fixture no longer exists.
    void TearDown() override { setOptimizeRun(std::move(previous_)); }

    // Element count of the used variable in slot s of model m.
    static int slotSizes(SdkModel* m, int s) {
        // Slot s belongs to the s-th used variable, so unused ones have to be skipped to find it.
        // The first call only asks for the counts and the second fills the list. The size is the
        // product of the dimensions, 1 for a scalar.
        int total = 0, count = 0;
        admm_list_entities(m, ADMM_KIND_V, &total, &count, nullptr);
        std::vector<int> used(static_cast<std::size_t>(count));
        admm_list_entities(m, ADMM_KIND_V, &total, &count, used.data());
        int ndim, dims[8];
        admm_get_var(m, used[static_cast<std::size_t>(s)], &ndim, dims, nullptr, nullptr);
        int n = 1;
        for (int i = 0; i < ndim; ++i) n *= dims[i];
        return n;
    }

    // The members from here to runResult are how a test talks to the fake run: record is what it
    // saw and the others are what it will answer. Each test gets a new fixture and so starts from
    // these defaults.
    RunRecord record;
    std::vector<double> values;
    int status = 1;
    double objective = 0;
    int runResult = 0;

private:
    OptimizeRunFn previous_;
};

struct CtxDeleter {
    void operator()(ProblemContext* c) const { admm_destroy_problem_ctx(c); }
};
using CtxPtr = std::unique_ptr<ProblemContext, CtxDeleter>;

CtxPtr newCtx() {
    ProblemContext* c = nullptr;
    EXPECT_EQ(admm_create_problem_ctx(&c), ADMM_OKAY);
    return CtxPtr(c);
}

// x (2 x 2) and an unused y; P a nonneg 2 x 2 parameter; objective
// sum(x); constraint x <= P.
struct ParamModel {
    // y is added before x but never used, so the position of x among the variables differs from
    // its solution slot. Code that mixed up the two would show in the tests that read x back.
    ModelPtr h = newModel("pm");
    int x = -1, y = -1, p = -1, obj = -1;
    ParamModel() {
        const int d[] = {2, 2};
        EXPECT_EQ(admm_add_var(h.get(), 2, d, "y", 0, &y), ADMM_OKAY);
        EXPECT_EQ(admm_add_var(h.get(), 2, d, "x", 0, &x), ADMM_OKAY);
        EXPECT_EQ(admm_add_param(h.get(), 2, d, "P", ADMM_ATTR_NONNEG, &p), ADMM_OKAY);
        int c;
        EXPECT_EQ(admm_add_unary_fun(h.get(), 111, x, ADMM_KIND_V, &obj), ADMM_OKAY);
        EXPECT_EQ(admm_set_objective(h.get(), obj), ADMM_OKAY);
        EXPECT_EQ(admm_add_constr(h.get(), x, ADMM_KIND_V, ADMM_LE, p, ADMM_KIND_P, &c), ADMM_OKAY);
    }
};

}  // namespace

// Shows which arguments belong to the caller and which to the temporary copy. The copy has the
// parameter replaced by a dense constant, while the result is the caller's own, so the solution
// can still be read through the caller's handle afterwards.
TEST_F(SolveTest, RunReceivesItsEightArgumentsInOrder) {
    ParamModel m;
    m.h->setLogPath("/tmp/solve.log");
    CtxPtr ctx = newCtx();
    const double pv[] = {1, 2, 3, 4};
    ASSERT_EQ(admm_add_dense_binding(ctx.get(), "P", 4, pv), ADMM_OKAY);
    int u1 = 0, u2 = 0;
    // The preset text has to be gone when the run starts, which proves that admm_optimize resets
    // the message itself.
    const char* msg = "preset";
    values = {5, 6, 7, 8};
    const ModelState before = stateOf(m.h.get());
    ASSERT_EQ(admm_optimize(m.h.get(), ctx.get(), &u1, &u2, &msg), ADMM_OKAY);
    ASSERT_EQ(record.calls, 1);
    EXPECT_NE(record.model, m.h.get());                   // 1: the copy
    EXPECT_FALSE(record.copyHasParamOperands);
    EXPECT_EQ(record.constraintKinds, (std::vector<std::vector<int>>{{ADMM_KIND_V, ADMM_KIND_D}}));
    EXPECT_EQ(record.rhsValues, std::vector<double>(pv, pv + 4));
    EXPECT_EQ(record.result, &m.h->result);               // 2: the caller's result
    // The option arrays must come from the model that is being solved, so they are compared with
    // the addresses taken from the copy and not with those of the caller's model.
    EXPECT_EQ(record.ints, record.copyInts);        // 3
    EXPECT_EQ(record.doubles, record.copyDoubles);  // 4
    EXPECT_EQ(record.user1, &u1);                         // 5
    EXPECT_EQ(record.user2, &u2);                         // 6
    ASSERT_NE(record.logPath, nullptr);                   // 7
    EXPECT_STREQ(record.logPath, "/tmp/solve.log");
    EXPECT_EQ(record.message, &msg);                      // 8
    EXPECT_EQ(record.messageOnEntry, "Nothing wrong");
    EXPECT_STREQ(msg, "Nothing wrong");
    EXPECT_EQ(record.slotCountOnEntry, 1);
    EXPECT_TRUE(record.buffersZeroOnEntry);
    // The caller's model keeps its parameters.
    EXPECT_EQ(stateOf(m.h.get()), before);
    // Read by variable index, although the run wrote the values by slot.
    double x[4];
    ASSERT_EQ(admm_get_var_solution(m.h.get(), m.x, x), ADMM_OKAY);
    EXPECT_EQ(std::vector<double>(x, x + 4), (std::vector<double>{5, 6, 7, 8}));
}

// The codes in this table are those of admm_optimize. A binding is recorded by name in a context
// that is not tied to a model, so its length, indices and signs can only be compared with P once
// both are brought together.
TEST_F(SolveTest, BindingChecks) {
    const double four[] = {1, 2, 3, 4}, three[] = {1, 2, 3}, negative[] = {1, -2, 3, 4};
    // P has four elements, so the valid flat indices are 0 to 3. The last list has five entries,
    // each one in range, and is refused for their number.
    const int64_t inside[] = {0, 3}, past[] = {4}, below[] = {-1}, many[] = {0, 1, 2, 3, 0};
    const double two[] = {1, 2}, one[] = {1}, five[] = {1, 1, 1, 1, 1};
    struct Case {
        const char* what;
        std::function<void(ProblemContext*)> bind;
        int code;
    };
    const Case cases[] = {
        {"dense of 4", [&](ProblemContext* c) { admm_add_dense_binding(c, "P", 4, four); }, ADMM_OKAY},
        {"dense of 3", [&](ProblemContext* c) { admm_add_dense_binding(c, "P", 3, three); }, ADMM_SHAPE_MISMATCHED},
        {"dense without values", [&](ProblemContext* c) { admm_add_dense_binding(c, "P", 4, nullptr); },
         ADMM_SHAPE_MISMATCHED},
        {"sparse inside", [&](ProblemContext* c) { admm_add_sparse_binding(c, "P", 2, inside, two); }, ADMM_OKAY},
        {"sparse index 4", [&](ProblemContext* c) { admm_add_sparse_binding(c, "P", 1, past, one); },
         ADMM_SHAPE_MISMATCHED},
        {"sparse index -1", [&](ProblemContext* c) { admm_add_sparse_binding(c, "P", 1, below, one); },
         ADMM_SHAPE_MISMATCHED},
        {"sparse too many", [&](ProblemContext* c) { admm_add_sparse_binding(c, "P", 5, many, five); },
         ADMM_SHAPE_MISMATCHED},
        {"negative for nonneg", [&](ProblemContext* c) { admm_add_dense_binding(c, "P", 4, negative); },
         ADMM_ATTR_NOT_MET},
        {"unknown name", [&](ProblemContext* c) { admm_add_dense_binding(c, "Q", 4, four); }, ADMM_PARAM_NOT_FOUND},
        {"second binding checked too",
         [&](ProblemContext* c) {
             // The first binding is valid and would be the one used. The code expected here shows
             // that the second is checked all the same.
             admm_add_dense_binding(c, "P", 4, four);
             admm_add_dense_binding(c, "P", 4, negative);
         },
         ADMM_ATTR_NOT_MET},
        {"no binding for a constraint side", [](ProblemContext*) {}, ADMM_UNBOUNDED_PARAM},
    };
    // Every case gets a new model and context, so a refusal cannot carry over into the next one.
    // The fixture is shared by the loop, so its call count is reset by hand.
    for (const Case& c : cases) {
        ParamModel m;
        CtxPtr ctx = newCtx();
        c.bind(ctx.get());
        record.calls = 0;
        EXPECT_EQ(admm_optimize(m.h.get(), ctx.get(), nullptr, nullptr, nullptr), c.code) << c.what;
        // A refused binding must stop the call before the run is started.
        EXPECT_EQ(record.calls, c.code == ADMM_OKAY ? 1 : 0) << c.what;
    }
    // Two bindings of one parameter: the first one's values are used.
    ParamModel m;
    CtxPtr ctx = newCtx();
    const double other[] = {9, 9, 9, 9};
    admm_add_dense_binding(ctx.get(), "P", 4, four);
    admm_add_dense_binding(ctx.get(), "P", 4, other);
    ASSERT_EQ(admm_optimize(m.h.get(), ctx.get(), nullptr, nullptr, nullptr), ADMM_OKAY);
    EXPECT_EQ(record.rhsValues, std::vector<double>(four, four + 4));
    // A null name is refused when it is added, unlike the unknown name "Q" above, which is
    // reported only by admm_optimize.
    EXPECT_EQ(admm_add_dense_binding(ctx.get(), nullptr, 4, four), ADMM_INVALID_NAME);
}

// The order of the three calls matters: the first leaves a solution behind, the second must keep
// it and the third must discard it.
TEST_F(SolveTest, FailuresBeforeTheRunLeaveNoStaleSolution) {
    ParamModel m;
    CtxPtr good = newCtx();
    const double pv[] = {1, 2, 3, 4}, negative[] = {-1, 0, 0, 0};
    admm_add_dense_binding(good.get(), "P", 4, pv);
    values = {5, 6, 7, 8};
    ASSERT_EQ(admm_optimize(m.h.get(), good.get(), nullptr, nullptr, nullptr), ADMM_OKAY);

    // A refused binding check changes nothing: the old solution stays readable.
    CtxPtr bad = newCtx();
    admm_add_dense_binding(bad.get(), "P", 4, negative);
    EXPECT_EQ(admm_optimize(m.h.get(), bad.get(), nullptr, nullptr, nullptr), ADMM_ATTR_NOT_MET);
    double x[4];
    ASSERT_EQ(admm_get_var_solution(m.h.get(), m.x, x), ADMM_OKAY);
    EXPECT_EQ(x[3], 8);
    int st;
    ASSERT_EQ(admm_get_int_attr(m.h.get(), "status", &st), ADMM_OKAY);
    EXPECT_EQ(st, 1);

    // A failure after the checks but before the run: neither zeros nor the
    // earlier status read as a solution.
    CtxPtr none = newCtx();
    // With no binding at all there is nothing for the binding checks to refuse. The missing value
    // is noticed only while the copy is prepared, and by then the old solution has been given up.
    EXPECT_EQ(admm_optimize(m.h.get(), none.get(), nullptr, nullptr, nullptr), ADMM_UNBOUNDED_PARAM);
    EXPECT_EQ(admm_get_var_solution(m.h.get(), m.x, x), ADMM_NO_SOLUTION);
    EXPECT_EQ(admm_get_int_attr(m.h.get(), "status", &st), ADMM_NO_SOLUTION);
    double v;
    EXPECT_EQ(admm_get_double_attr(m.h.get(), "objval", &v), ADMM_NO_SOLUTION);
}

TEST_F(SolveTest, RunFailuresAndAMissingRun) {
    ParamModel m;
    CtxPtr ctx = newCtx();
    const double pv[] = {1, 2, 3, 4};
    admm_add_dense_binding(ctx.get(), "P", 4, pv);
    // Any number other than 0 counts as a failure, and the caller gets ADMM_OPTIMIZER_ERROR
    // instead of the run's own number.
    runResult = 37;
    status = 8;
    const char* msg = nullptr;
    EXPECT_EQ(admm_optimize(m.h.get(), ctx.get(), nullptr, nullptr, &msg), ADMM_OPTIMIZER_ERROR);
    EXPECT_STREQ(msg, "fake run failed");
    int st;
    // A failed run still counts as having run, so the status it wrote can be read.
    ASSERT_EQ(admm_get_int_attr(m.h.get(), "status", &st), ADMM_OKAY);
    EXPECT_EQ(st, 8);

    // Takes the fake out and keeps it. msg still holds the text of the previous failure, so the
    // comparison below also shows that it is replaced.
    OptimizeRunFn fake = setOptimizeRun(nullptr);
    EXPECT_EQ(admm_optimize(m.h.get(), ctx.get(), nullptr, nullptr, &msg), ADMM_OPTIMIZER_ERROR);
    EXPECT_STREQ(msg, kNoSolveRunMessage);
    setOptimizeRun(std::move(fake));
}

TEST_F(SolveTest, SolutionsAndAttributes) {
    ParamModel m;
    int st;
    // Before the first solve both the status and the solution are refused, so a new model never
    // reports defaults as results.
    EXPECT_EQ(admm_get_int_attr(m.h.get(), "status", &st), ADMM_NO_SOLUTION);
    double x[4];
    EXPECT_EQ(admm_get_var_solution(m.h.get(), m.x, x), ADMM_NO_SOLUTION);
    CtxPtr ctx = newCtx();
    const double pv[] = {1, 2, 3, 4};
    admm_add_dense_binding(ctx.get(), "P", 4, pv);
    values = {5, 6, 7, 8};
    // 5 + 6 + 7 + 8 is 26, so the solver's value and the objective worked out again from the
    // solution agree, and the test does not depend on which of them is returned.
    objective = 26;
    ASSERT_EQ(admm_optimize(m.h.get(), ctx.get(), nullptr, nullptr, nullptr), ADMM_OKAY);

    struct IntCase { const char* name; int code; int value; };
    // Names are matched without regard to case, but an unknown name such as "iterations" is
    // refused. numvars is 2 because it counts the unused y as well.
    const IntCase ints[] = {
        {"numiters", ADMM_OKAY, 42}, {"NUMITERS", ADMM_OKAY, 42}, {"Status", ADMM_OKAY, 1},
        {"numconstrs", ADMM_OKAY, 1}, {"NumVars", ADMM_OKAY, 2}, {"iterations", ADMM_INVALID_ATTR, 0},
    };
    for (const IntCase& c : ints) {
        int v = -1;
        EXPECT_EQ(admm_get_int_attr(m.h.get(), c.name, &v), c.code) << c.name;
        if (c.code == ADMM_OKAY) EXPECT_EQ(v, c.value) << c.name;
    }
    struct DoubleCase { const char* name; int code; double value; };
    const DoubleCase doubles[] = {
        {"objval", ADMM_OKAY, 26}, {"PrimalObjVal", ADMM_OKAY, 26}, {"dualobjval", ADMM_OKAY, 2.5},
        {"solvertime", ADMM_OKAY, 0.125}, {"primalgap", ADMM_OKAY, 1e-7}, {"DUALGAP", ADMM_OKAY, 2e-7},
        {"gap", ADMM_INVALID_ATTR, 0},
    };
    for (const DoubleCase& c : doubles) {
        double v = -1;
        EXPECT_EQ(admm_get_double_attr(m.h.get(), c.name, &v), c.code) << c.name;
        if (c.code == ADMM_OKAY) EXPECT_EQ(v, c.value) << c.name;
    }
    struct VarCase { const char* what; int var; int code; };
    int later;
    // A variable added after the solve has no slot in the existing solution. It must be answered
    // with ADMM_NO_SOLUTION and must not disturb the values of x, and it raises numvars to 3.
    ASSERT_EQ(admm_add_var(m.h.get(), 0, nullptr, "later", 0, &later), ADMM_OKAY);
    const VarCase vars[] = {
        {"used", m.x, ADMM_OKAY}, {"unused", m.y, ADMM_NO_SOLUTION}, {"added after", later, ADMM_NO_SOLUTION},
        {"outside", 99, ADMM_VAR_NOT_FOUND}, {"negative", -1, ADMM_VAR_NOT_FOUND},
    };
    for (const VarCase& c : vars) EXPECT_EQ(admm_get_var_solution(m.h.get(), c.var, x), c.code) << c.what;
    int numvars;
    ASSERT_EQ(admm_get_int_attr(m.h.get(), "numvars", &numvars), ADMM_OKAY);
    EXPECT_EQ(numvars, 3);
}

TEST_F(SolveTest, ObjectiveValueAgainstTheSolver) {
    // sum(x) or norm1(x) of a 4-vector; the solver reports 100.
    struct Case { int fun; std::vector<double> x; double reported; };
    // The second case sums to 110 against a reported 100, which is 10 % off, so the reported value
    // wins. The third has the same numbers but uses the 1-norm, where the value worked out from x
    // is returned however far apart the two are.
    const Case cases[] = {
        {111, {25, 25, 25, 25.5}, 100.5},  // within 1 %: the re-evaluation
        {111, {25, 25, 25, 35}, 100},      // apart: the solver's value
        {103, {25, 25, 25, 35}, 110},      // the 1-norm: the re-evaluation
    };
    for (const Case& c : cases) {
        ModelPtr h = newModel();
        const int d[] = {4};
        int x, e, k;
        ASSERT_EQ(admm_add_var(h.get(), 1, d, "x", 0, &x), ADMM_OKAY);
        ASSERT_EQ(admm_add_unary_fun(h.get(), c.fun, x, ADMM_KIND_V, &e), ADMM_OKAY);
        ASSERT_EQ(admm_set_objective(h.get(), e), ADMM_OKAY);
        const double zero[] = {0};
        int z;
        ASSERT_EQ(admm_add_dense(h.get(), 0, nullptr, zero, &z), ADMM_OKAY);
        ASSERT_EQ(admm_add_constr(h.get(), x, ADMM_KIND_V, ADMM_GE, z, ADMM_KIND_D, &k), ADMM_OKAY);
        values = c.x;
        objective = 100;
        // No context is needed because the model has no parameters.
        ASSERT_EQ(admm_optimize(h.get(), nullptr, nullptr, nullptr, nullptr), ADMM_OKAY);
        const ModelState before = stateOf(h.get());
        double v1 = 0, v2 = 0;
        ASSERT_EQ(admm_get_double_attr(h.get(), "objval", &v1), ADMM_OKAY);
        // Read twice to show that the first read leaves nothing behind that changes the second.
        ASSERT_EQ(admm_get_double_attr(h.get(), "objval", &v2), ADMM_OKAY);
        EXPECT_DOUBLE_EQ(v1, c.reported) << c.fun;
        EXPECT_EQ(v1, v2);
        // Reading the value leaves every table as it was.
        EXPECT_EQ(stateOf(h.get()), before);
        int total = 0, count = 0;
        // The only constant is the zero of the constraint. A higher total would mean that
        // evaluating the objective had added temporary constants to the caller's model.
        admm_list_entities(h.get(), ADMM_KIND_D, &total, &count, nullptr);
        EXPECT_EQ(total, 1);
    }
}

namespace {

// Indices are flat and row-major: in a 3 by 6 matrix, 10 is row 1, column 4. flat and values have
// to be equally long, since only the length of flat is passed on.
int addSparse(SdkModel* h, const std::vector<int>& dims, const std::vector<int64_t>& flat,
              const std::vector<double>& values) {
    int i = -1;
    EXPECT_EQ(admm_add_sparse(h, static_cast<int>(dims.size()), dims.data(), static_cast<int>(flat.size()), flat.data(),
                              values.data(), &i),
              ADMM_OKAY);
    return i;
}

// Empty dims with a single value make a scalar constant.
int addDense(SdkModel* h, const std::vector<int>& dims, const std::vector<double>& values) {
    int i = -1;
    EXPECT_EQ(admm_add_dense(h, static_cast<int>(dims.size()), dims.data(), values.data(), &i), ADMM_OKAY);
    return i;
}

// Takes any of the two-operand expression functions and returns the index of the new expression,
// so that calls can be nested. The result has to be passed on with kind E.
int op(int (*f)(SdkModel*, int, int, int, int, int*), SdkModel* h, int a, int ka, int b, int kb) {
    int i = -1;
    EXPECT_EQ(f(h, a, ka, b, kb, &i), ADMM_OKAY);
    return i;
}

// Does the same for functions of one operand, chosen by their code.
int fun(SdkModel* h, int code, int a, int ka) {
    int i = -1;
    EXPECT_EQ(admm_add_unary_fun(h, code, a, ka, &i), ADMM_OKAY);
    return i;
}

constexpr int V = ADMM_KIND_V, E = ADMM_KIND_E, D = ADMM_KIND_D, S = ADMM_KIND_S;

}  // namespace

// The objective value read without a copy of the model is the folder's
// number, bit for bit, on the quadratic forms, fits and products the
// families of models write, with zeros of both signs in the solution,
// explicit and cancelling zeros in the data and repeated sparse indices; a
// model the direct way cannot evaluate (a parameter) is folded as before.
TEST_F(SolveTest, ObjectiveValueReadDirectlyIsTheFoldersNumber) {
    // The fourth element is negative zero. Together with the plain zero it makes the sign of a
    // zero product depend on how the terms are formed and added, which a comparison of bits will
    // notice.
    const std::vector<double> x = {1.5, 0.0, -2.25, -0.0, 3.0, 0.125};
    struct Case {
        const char* what;
        std::function<int(SdkModel*, int)> objective;  // from the 6-vector x
        // Tells whether objectiveAtSolutionDirect is expected to manage this objective. When it is
        // false, expected is not compared.
        bool direct;
        double expected;  // computed apart
    };
    // P symmetric with an explicit zero and a negative zero; q.
    const std::vector<int64_t> pFlat = {0, 1, 6, 7, 14, 15, 20, 21, 27, 28, 33, 35};
    // Entry e sits in row pFlat[e] / 6 and column pFlat[e] % 6, so index 15 with value 2 is row 2,
    // column 3. The stored zeros are entries like any other and must not change the result.
    const std::vector<double> pVal = {4, 1, 1, 3, 0.0, 2, 2, 5, -0.0, 1, 1, 7};
    const std::vector<double> q = {1, -1, 0.5, 2, -3, 0.25};
    // The expected values are added up with plain loops that use nothing of the library. Here quad
    // is 18.109375 and lin is -8.59375, so the first case expects 9.0546875 - 8.59375 = 0.4609375.
    double quad = 0;
    for (std::size_t e = 0; e < pFlat.size(); ++e)
        quad += x[static_cast<std::size_t>(pFlat[e] / 6)] * pVal[e] * x[static_cast<std::size_t>(pFlat[e] % 6)];
    double lin = 0;
    for (int j = 0; j < 6; ++j) lin += q[static_cast<std::size_t>(j)] * x[static_cast<std::size_t>(j)];
    // A (3 x 6): its last row meets x where x is 0 or the products cancel.
    const std::vector<int64_t> aFlat = {0, 2, 5, 7, 10, 13, 15};
    const std::vector<double> aVal = {2, 1, -4, 1, 1, 2, 1};
    const std::vector<double> y = {1, -1, 0};
    double fit = 0;
    {
        // The residual starts at -y and the products are added to it. It ends as -0.75, 4 and 0,
        // so fit is 0.5625 + 16 = 16.5625.
        std::vector<double> r = {-y[0], -y[1], -y[2]};
        for (std::size_t e = 0; e < aFlat.size(); ++e)
            r[static_cast<std::size_t>(aFlat[e] / 6)] += aVal[e] * x[static_cast<std::size_t>(aFlat[e] % 6)];
        for (double v : r) fit += v * v;
    }
    double l1 = 0;
    for (double v : x) l1 += std::fabs(v);
    const Case cases[] = {
        {"0.5 x'Px + q'x",
         [&](SdkModel* h, int xv) {
             // The form is built from the left, x'P first and then its product with x, so both a
             // vector times a sparse matrix and a product of two vectors are evaluated.
             int xt = -1;
             EXPECT_EQ(admm_add_expr_trans(h, xv, V, &xt), ADMM_OKAY);
             const int p = addSparse(h, {6, 6}, pFlat, pVal);
             const int xpx = op(admm_add_expr_matmul, h, op(admm_add_expr_matmul, h, xt, E, p, S), E, xv, V);
             const int half = op(admm_add_expr_mul, h, addDense(h, {}, {0.5}), D, xpx, E);
             const int qx = fun(h, 111, op(admm_add_expr_mul, h, addDense(h, {6}, q), D, xv, V), E);
             return op(admm_add_expr_add, h, half, E, qx, E);
         },
         true, 0.5 * quad + lin},
        {"sum((A x - y)^2) + 0.3 sum(|x|)",
         [&](SdkModel* h, int xv) {
             const int ax = op(admm_add_expr_matmul, h, addSparse(h, {3, 6}, aFlat, aVal), S, xv, V);
             const int r = op(admm_add_expr_sub, h, ax, E, addDense(h, {3}, y), D);
             const int pen = op(admm_add_expr_mul, h, addDense(h, {}, {0.3}), D, fun(h, 111, fun(h, 101, xv, V), E), E);
             return op(admm_add_expr_add, h, fun(h, 111, fun(h, 109, r, E), E), E, pen, E);
         },
         true, fit + 0.3 * l1},
        {"f'x, both dense",
         [&](SdkModel* h, int xv) { return op(admm_add_expr_matmul, h, addDense(h, {6}, q), D, xv, V); }, true, lin},
        {"x' S with S stored sparse, a column vector",
         [&](SdkModel* h, int xv) {
             // 2 * 1.5 - 1 * 3 + 8 * 0.125 gives 1.
             return op(admm_add_expr_matmul, h, xv, V, addSparse(h, {6}, {0, 4, 5}, {2, -1, 8}), S);
         },
         true, 2 * 1.5 - 3.0 + 8 * 0.125},
        {"repeated sparse indices: the general product",
         [&](SdkModel* h, int xv) {
             // Values stored at the same index add up: index 0 holds 1 + 2 = 3 and index 4 holds
             // -1 + 0.5 = -0.5. Index 11 is the last column of row 1. The sum over both rows is
             // 4.5 - 1.5 + 0.375 = 3.375.
             const int s = addSparse(h, {2, 6}, {0, 0, 4, 4, 11}, {1, 2, -1, 0.5, 3});
             return fun(h, 111, op(admm_add_expr_matmul, h, s, S, xv, V), E);
         },
         true, 3 * 1.5 - 0.5 * 3.0 + 3 * 0.125},
        {"a reshaped and sliced x in a dense product",
         [&](SdkModel* h, int xv) {
             // The first row of x as a 2 by 3 matrix is 1.5, 0, -2.25, and the slice from 0 to 1
             // keeps it as a 1 by 3 matrix. Multiplied by 4, 0, -2 and summed it gives 6 + 4.5 =
             // 10.5.
             const int dims[] = {2, 3};
             int xr = -1, xs = -1;
             EXPECT_EQ(admm_add_expr_reshape(h, xv, V, 2, dims, &xr), ADMM_OKAY);
             const int start[] = {0}, stop[] = {1}, step[] = {1};
             EXPECT_EQ(admm_add_expr_slice(h, xr, E, 1, start, stop, step, &xs), ADMM_OKAY);
             return fun(h, 111, op(admm_add_expr_mul, h, xs, E, addSparse(h, {1, 3}, {0, 2}, {4, -2}), S), E);
         },
         true, 4 * 1.5 - 2 * -2.25},
        {"a parameter: folded as before",
         [&](SdkModel* h, int xv) {
             int p = -1;
             const int d[] = {6};
             EXPECT_EQ(admm_add_param(h, 1, d, "w", 0, &p), ADMM_OKAY);
             return fun(h, 111, op(admm_add_expr_mul, h, p, ADMM_KIND_P, xv, V), E);
         },
         false, std::nan("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModelPtr h = newModel();
        const int d[] = {6};
        int xv = -1;
        ASSERT_EQ(admm_add_var(h.get(), 1, d, "x", 0, &xv), ADMM_OKAY);
        ASSERT_EQ(admm_set_objective(h.get(), c.objective(h.get(), xv)), ADMM_OKAY);
        values = x;
        objective = std::nan("");  // the re-evaluation is then the value
        CtxPtr ctx = newCtx();
        std::vector<double> ones(6, 1.0);
        // Only the last case has a parameter, and without a binding its solve would be refused.
        // The other cases pass an empty context.
        if (!c.direct) admm_add_dense_binding(ctx.get(), "w", 6, ones.data());
        ASSERT_EQ(admm_optimize(h.get(), ctx.get(), nullptr, nullptr, nullptr), ADMM_OKAY);
        const ModelState before = stateOf(h.get());
        double direct = 0;
        EXPECT_EQ(objectiveAtSolutionDirect(*h, direct), c.direct);
        // The direct way is switched off for one read to obtain the folder's number, then put back
        // to its earlier setting so that the second read takes the normal path.
        const bool previous = setDirectObjectiveValue(false);
        double folded = 0;
        ASSERT_EQ(admm_get_double_attr(h.get(), "objval", &folded), ADMM_OKAY);
        setDirectObjectiveValue(previous);
        double read = 0;
        ASSERT_EQ(admm_get_double_attr(h.get(), "objval", &read), ADMM_OKAY);
        // Comparing bits is stricter than comparing doubles: it tells 0.0 from -0.0, and it also
        // works should both values be the same NaN, which would never compare equal.
        EXPECT_EQ(std::bit_cast<uint64_t>(read), std::bit_cast<uint64_t>(folded)) << read << " vs " << folded;
        if (c.direct) {
            EXPECT_EQ(std::bit_cast<uint64_t>(direct), std::bit_cast<uint64_t>(folded));
            // The hand-written sums may round differently, so they are held only to a relative
            // 1e-12, or an absolute one for values below 1.
            EXPECT_NEAR(read, c.expected, 1e-12 * std::max(1.0, std::fabs(c.expected)));
        }
        EXPECT_EQ(stateOf(h.get()), before);
    }
}

namespace {

// minimise sum(x) subject to x >= 0, x of n elements named `name`.
ModelPtr boundedSum(int n, const char* name, int* x) {
    ModelPtr h = newModel("sized");
    // The address of n serves as the one-element list of dimensions.
    EXPECT_EQ(admm_add_var(h.get(), 1, &n, name, 0, x), ADMM_OKAY);
    int obj = -1, zero = -1, c = -1;
    const double z = 0.0;
    EXPECT_EQ(admm_add_unary_fun(h.get(), 111, *x, ADMM_KIND_V, &obj), ADMM_OKAY);
    EXPECT_EQ(admm_set_objective(h.get(), obj), ADMM_OKAY);
    // The bound is a single scalar that broadcasts over x, so the model needs no constant of n
    // elements. That lets the same helper build the largest variable under a tight memory limit.
    EXPECT_EQ(admm_add_dense(h.get(), 0, nullptr, &z, &zero), ADMM_OKAY);
    EXPECT_EQ(admm_add_constr(h.get(), *x, ADMM_KIND_V, ADMM_GE, zero, ADMM_KIND_D, &c), ADMM_OKAY);
    return h;
}

}  // namespace

// The solution is sized before the run: a variable whose solution array
// passes the work limit is refused with SIZE_TOO_LARGE and a message naming
// it and its shape, the run never starts and an earlier solution is gone; a
// variable at the limit solves.
TEST_F(SolveTest, SolutionBeyondTheWorkLimitIsRefusedNamingTheVariable) {
    // The limit is 1048576 bytes. At 8 bytes a value, 1 << 17 = 131072 elements need exactly that
    // and are accepted, while one element more needs 1048584 bytes and is refused.
    const uint64_t saved = sdk::setWorkLimitBytes(uint64_t{1} << 20);
    int x = -1;
    ModelPtr fits = boundedSum(1 << 17, "fits", &x);
    EXPECT_EQ(admm_optimize(fits.get(), nullptr, nullptr, nullptr, nullptr), ADMM_OKAY);
    EXPECT_EQ(record.calls, 1);
    ModelPtr over = boundedSum((1 << 17) + 1, "x-over", &x);
    values = {1.0};
    const char* msg = nullptr;
    // Created after the accepted solve and before the refused one, so the log it holds comes from
    // the second call only.
    CapturedLog log;
    EXPECT_EQ(admm_optimize(over.get(), nullptr, nullptr, nullptr, &msg), ADMM_SIZE_TOO_LARGE);
    // The count is still that of the first solve, so the second one never reached the run.
    EXPECT_EQ(record.calls, 1);
    ASSERT_NE(msg, nullptr);
    const std::string text = msg;
    EXPECT_NE(text.find("variable x-over"), std::string::npos) << text;
    EXPECT_NE(text.find("(131073)"), std::string::npos) << text;
    EXPECT_NE(text.find("limit of 1048576 bytes"), std::string::npos) << text;
    // The same text has to be logged at warning level or above, since err() collects only those
    // levels.
    EXPECT_NE(log.err().find(text), std::string::npos);
    double v[1];
    EXPECT_EQ(admm_get_var_solution(over.get(), x, v), ADMM_NO_SOLUTION);
    sdk::setWorkLimitBytes(saved);
}

namespace {

// In a process of its own under an address-space limit of 2 GB: a variable
// of 2147483647 elements and a constraint. Reports code and message to fd.
[[noreturn]] void hugeVariableUnderLimit(int fd) {
    struct rlimit lim {};
    // The shift is done in rlim_t because 2 << 30 does not fit in an int. The hard limit is
    // lowered as well, which an ordinary process cannot undo, so this must not happen in the main
    // test process.
    lim.rlim_cur = lim.rlim_max = rlim_t(2) << 30;
    setrlimit(RLIMIT_AS, &lim);
    int x = -1;
    ModelPtr h = boundedSum(2147483647, "huge", &x);
    const char* msg = nullptr;
    const int code = admm_optimize(h.get(), nullptr, nullptr, nullptr, &msg);
    // The parent reads this as the code, a space and then the message.
    const std::string report = std::to_string(code) + " " + (msg ? msg : "");
    // Leaving through _exit skips destructors and the test framework's own shutdown in the child.
    // The 3 lets the parent tell a failed write from a finished report.
    if (write(fd, report.data(), report.size()) < 0) _exit(3);
    _exit(0);
}

}  // namespace

// The largest variable the interface admits, with a constraint, under a cap:
// SIZE_TOO_LARGE naming it, before 16 GiB of solution is asked for.
TEST_F(SolveTest, LargestVariableIsSizedBeforeItsSolutionIsAllocated) {
    if (zq::support::kSanitized)
        GTEST_SKIP() << "address-space limits do not hold under a sanitizer";
    // The same test runs in both processes and the variable tells them apart: in the child it
    // holds the descriptor to report to. This has to come before the rerun below, or the child
    // would start a child of its own.
    if (const char* fd = std::getenv("ADMM_HUGE_VARIABLE_FD"))
        hugeVariableUnderLimit(std::atoi(fd));
    int status = 0;
    std::string report;
    ASSERT_NO_FATAL_FAILURE(
        zq::support::rerunTestInChild("ADMM_HUGE_VARIABLE_FD", {{"MALLOC_ARENA_MAX", "2"}}, status, report));
    // The exit code means something only if the child ended by itself, so a child killed by a
    // signal has to fail here first.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The first three characters are the numeric result code and the space after it, as written by
    // the child.
    EXPECT_EQ(report.substr(0, 3), "37 ") << report;
    // 2147483647 elements of 8 bytes are 17179869176 bytes. That does not fit in 32 bits and is
    // far beyond the child's address space, so the figure has to be worked out in wider arithmetic
    // before any allocation.
    EXPECT_NE(report.find("variable huge (shape (2147483647)) needs 17179869176 bytes"),
              std::string::npos)
        << report;
}

}  // namespace solve_test
