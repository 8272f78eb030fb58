// Models whose run once ended in a wrong result reported as success or in a
// misleading status: each now ends in its true optimum, its true verdict or
// a refusal that names the fault.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "admm.h"
#include "pipeline/ModelBuilder.h"
#include "sdk/OptimizeRun.h"
#include "sdk/SolveRun.h"

namespace sound_result_test {

namespace {

using namespace e2e;

// Records the run's own code, which admm_optimize reports as OPTIMIZER_ERROR.
class RunCode {
public:
    RunCode() {
        previous_ = setOptimizeRun([this](SdkModel* m, SolveResult* r, const int32_t* i, const double* d,
                                          void* u1, void* u2, const char* log, const char** msg) {
            code = zq::optimizeRunImpl(m, r, i, d, u1, u2, log, msg);
            return code;
        });
    }
    ~RunCode() { setOptimizeRun(std::move(previous_)); }
    int code = -1;

private:
    OptimizeRunFn previous_;
};

int power(Model& m, int x, double p) { return m.fun2(203, x, V, m.num(p), D); }
int caret(Model& m, int x, double p) {
    int i = -1;
    EXPECT_EQ(admm_add_expr_pow(m.h, x, V, m.num(p), D, &i), ADMM_OKAY);
    return i;
}

// A model the run must refuse: its run code and the parts its message holds.
struct Refused {
    const char* name;
    std::function<void(Model&)> build;
    int code;
    std::vector<const char*> contains;
};

TEST(SoundResultTest, UnsoundModelsAreRefusedWithAClearMessage) {
    const std::vector<Refused> rows = {
        {"min power(x, 0.5): concave",
         [](Model& m) { m.objective(power(m, m.var({}, "x"), 0.5)); },
         40,
         {"concave", "x^0.5", "ObjNotScalarError"}},
        {"min x ^ 0.25: concave",
         [](Model& m) { m.objective(caret(m, m.var({}, "x"), 0.25)); },
         40,
         {"concave", "x^0.25"}},
        {"min 3 * power(x, 0.5) + (x - 1)^2: concave term",
         [](Model& m) {
             int x = m.var({}, "x");
             m.objective(m.add(m.mul(m.num(3), D, power(m, x, 0.5), E), E, m.halfDist2(x, V, {}, {1}), E));
         },
         40,
         {"concave"}},
        {"abs(x / 0)",
         [](Model& m) { m.objective(m.fun1(101, m.div(m.var({}, "x"), V, m.num(0), D), E)); },
         39,
         {"Division by zero", "(x ./ 0)", "the objective", "OpMisMatchException"}},
        {"sum(abs(x / 1e-9)) over a vector",
         [](Model& m) { m.objective(m.sum(m.fun1(101, m.div(m.var({3}, "x"), V, m.num(1e-9), D), E), E)); },
         39,
         {"Division by zero"}},
        {"x / 0 <= 1 in a constraint",
         [](Model& m) {
             int x = m.var({}, "x");
             m.constr(m.div(x, V, m.num(0), D), E, ADMM_LE, m.num(1), D);
             m.objective(m.halfDist2(x, V, {}, {2}));
         },
         39,
         {"Division by zero", "constraint 0"}},
        {"min log(x * y)",
         [](Model& m) {
             int x = m.var({}, "x"), y = m.var({}, "y");
             m.objective(m.fun1(107, m.mul(x, V, y, V), E));
         },
         41,
         {"not affine", "(x .* y)", "ObjNotProximable"}},
        {"min abs(x * y - 1)",
         [](Model& m) {
             int x = m.var({}, "x"), y = m.var({}, "y");
             m.objective(m.fun1(101, m.sub(m.mul(x, V, y, V), E, m.num(1), D), E));
         },
         41,
         {"not affine", "(x .* y)"}},
    };
    RunCode run;
    for (const Refused& row : rows) {
        SCOPED_TRACE(row.name);
        Model m;
        row.build(m);
        const char* msg = nullptr;
        run.code = -1;
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        const int rc = admm_optimize(m.h, nullptr, nullptr, nullptr, &msg);
        ::testing::internal::GetCapturedStdout();
        ::testing::internal::GetCapturedStderr();
        ASSERT_NE(msg, nullptr);
        const std::string text = msg;
        EXPECT_EQ(rc, ADMM_OPTIMIZER_ERROR) << text;
        EXPECT_EQ(run.code, row.code) << text;
        for (const char* part : row.contains)
            EXPECT_NE(text.find(part), std::string::npos) << part << " in: " << text;
        int status = -1;
        EXPECT_EQ(admm_get_int_attr(m.h, "status", &status), ADMM_OKAY);
        EXPECT_EQ(status, 8);
    }
}

// The same functions where the model is sound still solve.
const std::vector<Row>& solvedRows() {
    static const std::vector<Row> kRows = {
        {"MaxPowerHalfUnderABound",
         [](Model& m) {
             int x = m.var({}, "x");
             m.constr(x, V, ADMM_LE, m.num(4), D);
             m.objective(power(m, x, 0.5));
             admm_set_minsense(m.h, 0);
             return Expect{{{x, {4}}}, 2.0, {}};
         }},
        {"KlDivergenceAgainstAFixedSecondArgument",
         [](Model& m) {
             // x log(x / 1) is smallest at x = 1/e.
             int x = m.var({}, "x"), y = m.var({}, "y");
             m.constr(y, V, ADMM_EQ, m.num(1), D);
             m.objective(m.fun2(206, x, V, y, V));
             return Expect{{{x, {std::exp(-1.0)}}, {y, {1}}}, -std::exp(-1.0), {}};
         }},
        {"KlDivergenceAgainstAFixedVector",
         [](Model& m) {
             int x = m.var({2}, "x"), y = m.var({2}, "y");
             m.constr(y, V, ADMM_EQ, m.dense({2}, {1, 1}), D);
             m.objective(m.sum(m.fun2(206, x, V, y, V), E));
             const double e = std::exp(-1.0);
             return Expect{{{x, {e, e}}, {y, {1, 1}}}, -2 * e, {}};
         }},
        {"AbsOfADivisionByANonZeroConstant",
         [](Model& m) {
             int x = m.var({}, "x");
             m.objective(m.add(m.fun1(101, m.div(x, V, m.num(0.5), D), E), E, m.halfDist2(x, V, {}, {3}), E));
             return Expect{{{x, {1}}}, 4.0, {}};
         }},
    };
    return kRows;
}

class SoundSolveTest : public ::testing::TestWithParam<Row> {};

TEST_P(SoundSolveTest, ReachesTheKnownOptimum) {
    const Row& row = GetParam();
    if (row.skip) GTEST_SKIP() << row.skip;
    Model m;
    const Expect want = row.build(m);
    expectKnownOptimum(m, want, Entries::All);
}

INSTANTIATE_TEST_SUITE_P(Rows, SoundSolveTest, ::testing::ValuesIn(solvedRows()), rowName);

// x log(x / y) falls without bound along y = e^k x: the unbounded verdict of
// an unconstrained Kullback-Leibler objective is the true one.
TEST(SoundResultTest, UnconstrainedKlDivergenceIsUnbounded) {
    Model m;
    int x = m.var({}, "x"), y = m.var({}, "y");
    m.objective(m.fun2(206, x, V, y, V));
    const char* msg = nullptr;
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(admm_optimize(m.h, nullptr, nullptr, nullptr, &msg), ADMM_OKAY) << (msg ? msg : "");
    ::testing::internal::GetCapturedStdout();
    int status = -1;
    ASSERT_EQ(admm_get_int_attr(m.h, "status", &status), ADMM_OKAY);
    EXPECT_EQ(status, 3);
    double obj = 0;
    ASSERT_EQ(admm_get_double_attr(m.h, "objval", &obj), ADMM_OKAY);
    EXPECT_LE(obj, -1e30);
}

}  // namespace

}  // namespace sound_result_test
