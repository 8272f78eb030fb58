// The thread-safe model holder: filled, solved and read from several threads
// at once (the thread-sanitizer run of this program checks the locking), with
// the optimum of the model checked against its closed form.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "admm/ModelContext.h"
#include "linear/LinTerm.h"
#include "prox/BasicPFun.h"
#include "rawmodel/RawModelTestUtil.h"
#include "support/SolveHelpers.h"
#include "util/Log.h"
#include "util/SolveStatus.h"

namespace zq {
namespace model_context_test {
namespace {

using rmtest::num;

constexpr int kThreads = 8;

// x_i near a_i with sum(x) = 1: x_i = a_i + d, d = (1 - sum(a)) / n, and the
// objective sum h(x_i - a_i) = n h(d) for the square kernel h.
double target(int i) { return 0.25 * i - 0.5; }
double shift() {
    double s = 0;
    for (int i = 0; i < kThreads; ++i) s += target(i);
    return (1.0 - s) / kThreads;
}

// The messages the holder writes, captured for the test's duration.
struct LogCapture {
    std::mutex mutex;
    std::string text;
    util::LogSink previous;
    LogCapture() {
        previous = util::setLogSink([this](util::LogLevel, std::string_view t) {
            const std::lock_guard<std::mutex> lock(mutex);
            text.append(t);
        });
    }
    ~LogCapture() { util::setLogSink(previous); }
};

// Every thread adds its own variable, its objective term and its part of the
// sum constraint's terms; the main thread adds the constraint.
std::vector<Var> fillFromThreads(ModelContext& ctx) {
    std::vector<Var> xs(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&ctx, &xs, i] {
            const Var x = ctx.addVariable("x" + std::to_string(i), 1);
            xs[static_cast<std::size_t>(i)] = x;
            EXPECT_TRUE(ctx.addObjectiveTerm(std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0), num(target(i)), x)));
            EXPECT_NE(ctx.addVectorParam("p" + std::to_string(i), {target(i), 1.0}), nullptr);
        });
    for (std::thread& t : threads) t.join();
    std::vector<LinTerm> terms;
    for (const Var& x : xs) terms.emplace_back(x, 1.0);
    EXPECT_TRUE(ctx.addConstraint(terms, kSenseEqual, 1.0));
    return xs;
}

TEST(ModelContext, FilledAndSolvedFromSeveralThreadsOnce) {
    ModelContext ctx;
    const std::vector<Var> xs = fillFromThreads(ctx);
    for (int i = 0; i < kThreads; ++i) EXPECT_TRUE(ctx.hasVariable("x" + std::to_string(i)));
    EXPECT_EQ(ctx.environment()->params().size(), static_cast<std::size_t>(kThreads));

    const AdmmSettings settings = support::quietSettings(1e-10, 20000);
    std::vector<ZQSolution> returned(4);
    std::atomic<bool> done{false};
    std::atomic<int> solvedSeen{0};
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < returned.size(); ++k)
        threads.emplace_back([&, k] { returned[k] = ctx.solve(settings); });
    // Readers copy the record and try changes while the solve runs.
    for (int r = 0; r < 2; ++r)
        threads.emplace_back([&] {
            while (!done.load()) {
                const ZQSolution s = ctx.solution();
                EXPECT_TRUE(s.status == 0 || s.status == SOLVE_OPT_SUCCESS) << s.status;
                if (s.status == SOLVE_OPT_SUCCESS) {
                    ++solvedSeen;
                    EXPECT_EQ(s.vectorValues.size() + s.scalarValues.size(), static_cast<std::size_t>(kThreads));
                }
                if (ctx.state() != ModelContext::kOpen) {
                    EXPECT_FALSE(ctx.addLinearObjective(Linear(xs[0])));
                }
                std::this_thread::yield();
            }
        });
    for (std::size_t k = 0; k < returned.size(); ++k) threads[k].join();
    done = true;
    for (std::size_t k = returned.size(); k < threads.size(); ++k) threads[k].join();

    // One call solved; each other call returned at once, with the record as
    // it stood: the defaults while the solve ran, else the solved record.
    int solvedReturns = 0;
    for (const ZQSolution& s : returned) {
        EXPECT_TRUE(s.status == 0 || s.status == SOLVE_OPT_SUCCESS) << s.status;
        if (s.status == SOLVE_OPT_SUCCESS) ++solvedReturns;
        if (s.status == 0) {
            EXPECT_TRUE(s.scalarValues.empty() && s.vectorValues.empty());
        }
    }
    EXPECT_GE(solvedReturns, 1);
    EXPECT_EQ(ctx.state(), ModelContext::kSolved);
    const ZQSolution s = ctx.solution();
    ASSERT_EQ(s.status, SOLVE_OPT_SUCCESS);
    const double d = shift();
    for (int i = 0; i < kThreads; ++i)
        EXPECT_NEAR(support::valueOf(s, xs[static_cast<std::size_t>(i)].memory()), target(i) + d, 1e-6) << i;
    EXPECT_NEAR(s.primalObjective, kThreads * basicPFunValue(PFUN_SQUARE, d), 1e-6);
    // A later solve is not run again: the same record comes back.
    EXPECT_EQ(ctx.solve(settings).iterations, s.iterations);
}

TEST(ModelContext, ChangesAreRefusedOnceSolvingBegan) {
    ModelContext ctx;
    const Var x = ctx.addVariable("x", 1);
    ASSERT_TRUE(ctx.addObjectiveTerm(std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0), num(2.0), x)));
    RawModel other;
    const Var y(Memory("y", 1));
    other.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0), num(-1.0), y));
    ASSERT_TRUE(ctx.merge(other));
    EXPECT_TRUE(ctx.hasVariable("y"));
    const ZQSolution s = ctx.solve(support::quietSettings(1e-10, 20000));
    ASSERT_EQ(s.status, SOLVE_OPT_SUCCESS);
    EXPECT_NEAR(support::valueOf(s, x.memory()), 2.0, 1e-6);
    EXPECT_NEAR(support::valueOf(s, y.memory()), -1.0, 1e-6);

    const std::size_t terms = ctx.model().objTerms.size(), rows = ctx.model().constraints.size();
    EXPECT_FALSE(ctx.addObjectiveTerm(std::make_shared<BasicPFun>(PFUN_ABS, x)));
    EXPECT_FALSE(ctx.addLinearObjective(Linear(x)));
    EXPECT_FALSE(ctx.addConstraint({LinTerm(x, 1.0)}, kSenseGreater, 0.0));
    EXPECT_FALSE(ctx.merge(other));
    EXPECT_FALSE(ctx.exportModel(testing::TempDir() + "/model_context_late.txt"));
    EXPECT_EQ(ctx.model().objTerms.size(), terms);
    EXPECT_EQ(ctx.model().constraints.size(), rows);
}

TEST(ModelContext, InfeasibleConstraintsAreTheRecordsStatus) {
    ModelContext ctx;
    const Var x = ctx.addVariable("x", 1);
    ASSERT_TRUE(ctx.addObjectiveTerm(std::make_shared<BasicPFun>(PFUN_SQUARE, x)));
    ASSERT_TRUE(ctx.addConstraint({LinTerm(x, 1.0)}, kSenseGreater, 1.0));
    ASSERT_TRUE(ctx.addConstraint({LinTerm(x, 1.0)}, kSenseLess, 0.0));
    EXPECT_EQ(ctx.solve(support::quietSettings(1e-8, 1000)).status, SOLVE_INFEASIBLE);
    EXPECT_EQ(ctx.state(), ModelContext::kSolved);
}

TEST(ModelContext, ExportWritesTheModelTextOrSaysTheFileFailed) {
    LogCapture log;
    ModelContext ctx;
    const Var x = ctx.addVariable("x", 1);
    ASSERT_TRUE(ctx.addObjectiveTerm(std::make_shared<BasicPFun>(PFUN_ABS, x)));
    ASSERT_TRUE(ctx.addConstraint({LinTerm(x, 1.0)}, kSenseGreater, 3.0));
    const std::string path = testing::TempDir() + "/model_context_export.txt";
    {
        std::ofstream stale(path);
        stale << "an older and much longer content that the export must replace entirely\n";
    }
    ASSERT_TRUE(ctx.exportModel(path));
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::ostringstream want;
    ctx.model().dump(want);
    EXPECT_EQ(text.str(), want.str());
    EXPECT_NE(log.text.find("\nExport Model successfully! \n"), std::string::npos) << log.text;
    std::remove(path.c_str());

    EXPECT_FALSE(ctx.exportModel(testing::TempDir() + "/no-such-folder/model.txt"));
    EXPECT_NE(log.text.find("Failed to create file."), std::string::npos) << log.text;
    // A failed export changes nothing: the model still solves.
    EXPECT_EQ(ctx.state(), ModelContext::kOpen);
}

}  // namespace
}  // namespace model_context_test
}  // namespace zq
