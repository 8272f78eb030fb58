// Solver options a caller may switch on keep the solve's answer and its
// status honest: over-relaxation reaches the same optimum, and a failure in a
// block solved on the worker pool ends the run with the failure's status and
// text, as it does when the blocks run one after the other.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "admm.h"
#include "pipeline/ModelBuilder.h"
#include "support/QuietLog.h"

namespace solver_options_result_test {

namespace {

using namespace e2e;

using Quiet = zq::support::QuietLog;

// minimise sum_i 1/2 (v_i - a_i)^2 subject to w'v = 3: v = a - mu w with
// mu = (w'a - 3) / |w|^2, objective mu^2 |w|^2 / 2. Scalar variables and a
// vector one: each element of the constraint's block takes its own target.
TEST(SolverOptionsResult, OverRelaxationReachesTheProjection) {
    const std::vector<double> a{1, 2, -1}, w{1, 2, -1};
    double wa = 0, ww = 0;
    for (int i = 0; i < 3; ++i) {
        wa += w[i] * a[i];
        ww += w[i] * w[i];
    }
    const double mu = (wa - 3) / ww;
    const double objective = 0.5 * mu * mu * ww;
    for (const bool scalars : {true, false}) {
        for (const int relaxation : {0, 1}) {
            SCOPED_TRACE(testing::Message() << (scalars ? "scalars x, y, z" : "one vector")
                                            << (relaxation ? ", over-relaxation on" : ", over-relaxation off"));
            Model m("relax");
            Expect want;
            want.obj = objective;
            if (scalars) {
                const int v[3] = {m.var({}, "x"), m.var({}, "y"), m.var({}, "z")};
                int body = -1, cost = -1;
                for (int i = 0; i < 3; ++i) {
                    const int term = m.mul(m.num(w[i]), D, v[i], V);
                    body = i == 0 ? term : m.add(body, E, term, E);
                    const int half = m.halfDist2(v[i], V, {}, {a[i]});
                    cost = i == 0 ? half : m.add(cost, E, half, E);
                    want.vars.push_back({v[i], {a[i] - mu * w[i]}});
                }
                m.constr(body, E, ADMM_EQ, m.num(3), D);
                m.objective(cost);
            } else {
                const int x = m.var({3}, "x");
                m.constr(m.matmul(m.dense({1, 3}, w), D, x, V), E, ADMM_EQ, m.num(3), D);
                m.objective(m.halfDist2(x, V, {3}, a));
                want.vars.push_back({x, {a[0] - mu * w[0], a[1] - mu * w[1], a[2] - mu * w[2]}});
            }
            ASSERT_EQ(admm_set_int_opt(m.h, "over_relaxation_usage", relaxation), ADMM_OKAY);
            Quiet quiet;
            expectKnownOptimum(m, want, Entries::All);
        }
    }
}

// 1/2 v^2 of one element whose prox fails after `okCalls` calls (shared by
// every term that carries the same counter).
struct FailingSquare {
    int okCalls = 0;
    int calls = 0;
};
int squareValue(void*, int, int*, int*, double* x, double* out) {
    *out = 0.5 * x[0] * x[0];
    return 0;
}
int squareProx(void* ctx, double lambda, int, int*, int*, double* x) {
    auto& f = *static_cast<FailingSquare*>(ctx);
    if (f.calls++ >= f.okCalls) return 3;
    x[0] /= 1 + lambda;
    return 0;
}
int failingSquareCode() {
    static const int code = [] {
        int c = -1;
        EXPECT_EQ(admm_custom_udf("failing_square", squareValue, squareProx, &c), ADMM_OKAY);
        return c;
    }();
    return code;
}

// f(x) + f(y) + f(z) subject to x + y = 1 and x + z = 1: y and z are blocks of
// one side, so a parallel stage runs them on the pool.
TEST(SolverOptionsResult, AFailedBlockOnThePoolEndsTheRunWithItsText) {
    for (const int order : {0, 1}) {
        SCOPED_TRACE(order ? "parallel" : "sequential");
        Model m("pool");
        const int x = m.var({}, "x"), y = m.var({}, "y"), z = m.var({}, "z");
        FailingSquare fx{1 << 30}, fy{4}, fz{1 << 30};
        const int terms = m.add(m.add(m.udf(failingSquareCode(), {x}, {V}, &fx), E,
                                      m.udf(failingSquareCode(), {y}, {V}, &fy), E),
                                E, m.udf(failingSquareCode(), {z}, {V}, &fz), E);
        m.objective(terms);
        m.constr(m.add(x, V, y, V), E, ADMM_EQ, m.num(1), D);
        m.constr(m.add(x, V, z, V), E, ADMM_EQ, m.num(1), D);
        ASSERT_EQ(admm_set_int_opt(m.h, "sub_problem_solving_order", order), ADMM_OKAY);
        const char* msg = nullptr;
        {
            Quiet quiet;
            ASSERT_EQ(admm_optimize(m.h, nullptr, nullptr, nullptr, &msg), ADMM_OKAY);
        }
        EXPECT_GT(fy.calls, fy.okCalls);
        int status = -1;
        ASSERT_EQ(admm_get_int_attr(m.h, "status", &status), ADMM_OKAY);
        EXPECT_EQ(status, 8);
        ASSERT_NE(msg, nullptr);
        EXPECT_STREQ(msg, "a user-defined function's callback reported failure (UDFArgminError)");
    }
}

// The time limit bounds the front end too. A dense LP whose analysis takes
// far longer than the limit ends before the solver starts: status 5, no
// iterations, every variable at 0 (there is no iterate yet) and objval the
// objective there (the constant 5), with a line saying where the limit
// passed. Before, the analysis and the translation ran to their end and only
// the solver's set-up noticed the limit.
TEST(SolverOptionsResult, TimeLimitEndsTheFrontEndWithNoIterate) {
    struct Row {
        double limit;
        int n;
    };
    for (const Row row : {Row{1e-9, 200}, Row{0.02, 800}}) {
        SCOPED_TRACE(testing::Message() << "limit " << row.limit << ", n " << row.n);
        const int n = row.n;
        std::mt19937 g(static_cast<unsigned>(n));
        std::uniform_real_distribution<double> entry(0.5, 1.5);
        std::vector<double> a(static_cast<size_t>(n) * static_cast<size_t>(n));
        for (double& e : a) e = entry(g);
        Model m("late");
        const int x = m.var({n}, "x");
        m.constr(x, V, ADMM_GE, m.num(0), D);
        m.constr(m.matmul(m.dense({n, n}, a), D, x, V), E, ADMM_LE, m.dense({n}, std::vector<double>(n, 10.0)), D);
        m.objective(m.add(m.sum(m.neg(x, V), E), E, m.num(5), D));
        ASSERT_EQ(admm_set_double_opt(m.h, "solver_max_time_limit", row.limit), ADMM_OKAY);
        std::string text;
        auto previous = util::setLogSink([&text](util::LogLevel, std::string_view t) { text += t; });
        const char* msg = nullptr;
        const int rc = admm_optimize(m.h, nullptr, nullptr, nullptr, &msg);
        util::setLogSink(previous);
        ASSERT_EQ(rc, ADMM_OKAY) << (msg ? msg : "");
        int status = -1, iterations = -1;
        ASSERT_EQ(admm_get_int_attr(m.h, "status", &status), ADMM_OKAY);
        ASSERT_EQ(admm_get_int_attr(m.h, "numiters", &iterations), ADMM_OKAY);
        EXPECT_EQ(status, 5);
        EXPECT_EQ(iterations, 0);
        EXPECT_NE(text.find("s reached in the "), std::string::npos) << text;
        EXPECT_NE(text.find(", before the solver started: no iterate, the variables are 0"), std::string::npos);
        std::vector<double> v(static_cast<size_t>(n), -1.0);
        ASSERT_EQ(admm_get_var_solution(m.h, x, v.data()), ADMM_OKAY);
        for (double e : v) EXPECT_EQ(e, 0.0);
        double objective = 0;
        ASSERT_EQ(admm_get_double_attr(m.h, "objval", &objective), ADMM_OKAY);
        EXPECT_EQ(objective, 5.0);
    }
}

}  // namespace

}  // namespace solver_options_result_test
