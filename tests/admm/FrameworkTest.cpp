/*
 * Tests the control flow around an ADMM solve rather than its numerics, mostly through a scripted
 * solver whose stage layout, sub-problem steps and residuals are supplied by the test. The cases
 * follow a run from presolve, where transfer passes are applied and strategies filtered, through
 * iterations and termination tests, to restoring the solution. Status codes carry the result
 * between these phases: 1 from an iteration means it succeeded, 0 from presolve means the run may
 * go on, and other codes are expected back unchanged. Several tests call the phases by hand, so
 * they set up beforehand the model, settings and status that the next phase reads.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "admm/ParameterStrategies.h"
#include "admm/SolverRunner.h"
#include "admm/ScriptedSolver.h"
#include "transfer/PassList.h"
#include "util/SolveStatus.h"

namespace framework_test {

namespace {

using admmtest::ScriptedSolver;

// Residuals are recorded under the iteration number before it is advanced, terminal tests under
// the number after it. With interval 5 and 15 iterations, residuals are taken at 0, 5 and 10,
// while the tests run at 5, 10 and 15. Interval 1 does both in each iteration, so the two lists
// are the same run of numbers shifted by one.
TEST(DecomposeSolver, CheckIntervalSchedulesResidualsAndTerminalTests) {
    struct Case {
        int interval;
        std::vector<int> residualCounts;
        std::vector<int> terminalAfter;
    };
    for (const Case& c : {Case{5, {0, 5, 10}, {5, 10, 15}}, Case{1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
                                                                      {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}}}) {
        ScriptedSolver solver;
        solver.settings = admmtest::quietSettings();
        solver.settings.statistics_info_collect_iter_gap = c.interval;
        solver.setup();
        // Set a second time after setup(), so the loop runs with the case's interval whatever
        // setup() did to the settings.
        solver.settings.statistics_info_collect_iter_gap = c.interval;
        solver.terminalCheckers.clear();
        std::vector<int> tested;
        for (int k = 0; k < 15; ++k) {
            ASSERT_EQ(solver.iterate(), 1);
            const size_t before = solver.residualIterations.size();
            (void)before;
            // A terminal test that counts its calls.
            class Counter : public zq::TerminalChecker {
            public:
                explicit Counter(std::vector<int>* seen) : seen(seen) {}
                std::string name() const override { return "counter"; }
                int check(const zq::ADMM& s) const override {
                    seen->push_back(s.iteration);
                    // Zero means "do not stop", which is what lets checkTermination() return false
                    // for all 15 iterations.
                    return 0;
                }
                std::vector<int>* seen;
            };
            // The checker is installed after the first iterate() but before the first
            // checkTermination(), so with interval 1 the recorded list still starts at 1.
            if (solver.terminalCheckers.empty()) solver.terminalCheckers.push_back(std::make_unique<Counter>(&tested));
            EXPECT_FALSE(solver.checkTermination());
        }
        EXPECT_EQ(solver.residualIterations, c.residualCounts) << c.interval;
        EXPECT_EQ(tested, c.terminalAfter) << c.interval;
    }
}

// Failure is injected by position: the step returns failStatus for one stage and member, and 1
// elsewhere. The number of steps that ran then tells the modes apart. With three members in stage
// 0 and member 1 failing, mode 0 stops after 2 steps and mode 1 after 3, and stage 1 is skipped in
// both.
TEST(DecomposeSolver, StageModesAndFailures) {
    struct Case {
        int mode;
        std::vector<std::vector<int>> layout;
        // A failStage of -1 matches no stage, so nothing fails in that case.
        int failStage, failMember, failStatus;
        int expected;
        int ranMembers;
    };
    const std::vector<Case> cases = {
        {0, {{1, 1}, {1}}, -1, -1, 0, 1, 3},
        {0, {{1, 1, 1}, {1}}, 0, 1, 6, 6, 2},  // later members and stages do not run
        {1, {{1, 1, 1}, {1}}, 0, 1, 6, 6, 3},  // the whole parallel stage runs
        {1, {{1}, {1}}, 1, 0, 9, 9, 2},
        {2, {{1, 1}, {1}}, 0, 0, 6, 1, 0},     // mode 2 solves nothing
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        ScriptedSolver solver;
        solver.settings = admmtest::quietSettings();
        solver.settings.iter_sub_solve_method = c.mode;
        solver.layout = c.layout;
        // Atomic because mode 1 may call the step from several threads at once.
        std::atomic<int> ran{0};
        solver.step = [&](int stage, int member, int) {
            ++ran;
            return stage == c.failStage && member == c.failMember ? c.failStatus : 1;
        };
        solver.setup();
        EXPECT_EQ(solver.iterate(), c.expected) << n;
        EXPECT_EQ(ran.load(), c.ranMembers) << n;
        if (c.expected != 1) {
            // The failing member's code has to arrive unchanged both as the return value of
            // iterate() and in the solver's status.
            EXPECT_EQ(solver.status, c.expected) << n;
            EXPECT_EQ(solver.iteration, 0) << n;  // a failed iteration does not count
        }
    }
}

// The parallel order cuts a stage by its members' work: a stage of small
// members runs on the calling thread (a hand-off would cost more than the
// work), a large one is spread over at most `lanes` pool tasks of
// neighbouring members; every member runs once either way.
TEST(DecomposeSolver, ParallelStagesAreCutByTheirMembersWork) {
    // The first case has 40 members of work 80, or 3200 in all, which is small enough to stay on
    // the caller. Six members of 1e6 also stay there when only one lane is available, and leave it
    // with four lanes. Work 0 stands for unknown, so even three such members are handed off.
    struct Case {
        const char* label;
        int members;
        double work;  // of each member; 0 counts as large
        int lanes;
        bool onCaller;
    };
    const std::vector<Case> cases = {
        {"forty tiny cone projections", 40, 80.0, 8, true},
        {"large members on one lane", 6, 1e6, 1, true},
        {"large members", 6, 1e6, 4, false},
        {"members of unknown work", 3, 0.0, 4, false},
    };
    for (const Case& c : cases) {
        ScriptedSolver solver;
        solver.settings = admmtest::quietSettings();
        solver.settings.iter_sub_solve_method = 1;
        solver.layout = {std::vector<int>(static_cast<size_t>(c.members), 1)};
        std::mutex lock;
        // Sized before the stage runs, so the step assigns to existing slots and needs no
        // reallocation. A member that did not run would keep a default thread id, which differs
        // from the caller's and would show up in the set below.
        std::vector<std::thread::id> ranOn(static_cast<size_t>(c.members));
        std::vector<int> runs(static_cast<size_t>(c.members), 0);
        solver.step = [&](int, int member, int) {
            // Pool tasks may run this step concurrently, so one lock covers both records.
            std::lock_guard<std::mutex> guard(lock);
            ranOn[static_cast<size_t>(member)] = std::this_thread::get_id();
            ++runs[static_cast<size_t>(member)];
            return 1;
        };
        solver.setup();
        ASSERT_EQ(solver.stages.size(), 1u) << c.label;
        // Work and lanes are replaced after setup() has built the members, so the stage has to be
        // planned again before solving for the new values to count.
        for (auto& member : solver.stages[0]) member->work = c.work;
        solver.lanes = c.lanes;
        solver.planParallelStages();
        ASSERT_EQ(solver.solveSubProblem(), 1) << c.label;
        const std::thread::id caller = std::this_thread::get_id();
        std::set<std::thread::id> threads(ranOn.begin(), ranOn.end());
        for (int r : runs) EXPECT_EQ(r, 1) << c.label;
        if (c.onCaller) {
            // Equality of the sets proves that all members ran on the calling thread, not just
            // some of them.
            EXPECT_EQ(threads, std::set<std::thread::id>{caller}) << c.label;
        } else {
            // When a stage is handed off, the caller runs none of its members. Distinct threads
            // can be fewer than the tasks, since one pool thread may take several, hence an upper
            // bound and not an exact count.
            EXPECT_EQ(threads.count(caller), 0u) << c.label;
            EXPECT_LE(threads.size(), static_cast<size_t>(c.lanes)) << c.label;
        }
    }
}

// An empty layout is a success: solveSubProblem() returns 1 even though no step ran. The status is
// set to 0 after setup() so that a write by solveSubProblem() itself would be noticed.
TEST(DecomposeSolver, NoStagesSucceedWithoutTouchingStatus) {
    ScriptedSolver solver;
    solver.layout.clear();
    solver.setup();
    solver.status = 0;
    EXPECT_EQ(solver.solveSubProblem(), 1);
    EXPECT_EQ(solver.status, 0);
}

// An exception that escapes a thread's own function ends the process, so one thrown in a pool task
// has to be carried back to the thread that runs the solve. Both modes must then report the same
// status.
TEST(DecomposeSolver, ExceptionInAPoolTaskEndsTheRunLikeOneOnTheCallersThread) {
    for (int mode : {0, 1}) {
        ScriptedSolver solver;
        zq::RawModel model;
        AdmmSettings settings = admmtest::quietSettings();
        settings.iter_sub_solve_method = mode;
        // The limit leaves room to reach iteration 2, where member 1 throws.
        settings.iter_num_limit = 10;
        solver.layout = {{1, 1, 1}};
        solver.residuals = [](int) { return admmtest::Residuals{1, 1, 0, 0, 0}; };
        solver.step = [](int, int member, int iteration) -> int {
            if (iteration == 2 && member == 1) throw std::runtime_error("step failed");
            return 1;
        };
        admmtest::CapturedLog log;
        const zq::SolveRun run = zq::runAutoBGSolver(model, solver, settings, {});
        EXPECT_EQ(run.status, zq::SOLVE_EXCEPT_ERROR) << mode;
        EXPECT_EQ(run.seconds, 0.0);
        EXPECT_EQ(run.solution.status, 0);  // not restored
    }
}

// Registration fixes the order of the strategies, and presolve() removes those whose option is off
// while keeping the others in order. Switching off the second of seven "rho" strategies leaves six
// and moves the third into its place.
TEST(DecomposeSolver, StrategiesOrderedByPriorityAndFilteredByOption) {
    ScriptedSolver solver;
    zq::registerDefaultStrategies(solver);
    std::vector<std::string> names;
    for (const auto& s : solver.strategies.at("rho")) names.push_back(s->name());
    EXPECT_EQ(names, (std::vector<std::string>{"RhoBounderStrategy", "SRARhoStrategy", "ConvergenceSlowStrategy",
                                                "RhoIncreaseStrategy", "RhoReduceStrategy",
                                                "NonConvexRhoReduceStrategy", "DefaultRhoUpdateStrategy"}));
    ASSERT_EQ(solver.strategies.at("alpha").size(), 1u);

    op::BoolOption off("ParameterStrategy", "SRARhoStrategy", "sra_off", "", "", false, "", "");
    solver.settings.add(off);
    solver.model = nullptr;
    zq::RawModel model;
    solver.model = &model;
    // The filter is applied here, so the option has to be in the settings before this call.
    ASSERT_EQ(solver.presolve(), 0);
    names.clear();
    for (const auto& s : solver.strategies.at("rho")) names.push_back(s->name());
    EXPECT_EQ(names.size(), 6u);
    EXPECT_EQ(names[1], "ConvergenceSlowStrategy");
}

// A pass that is always applicable and records its runs and recoveries.
class CountingPass : public zq::ModelTransfer {
public:
    CountingPass(std::string n, int status, std::vector<std::string>* log) : n_(std::move(n)), status_(status), log_(log) {}
    const char* name() const override { return n_.c_str(); }
    bool isApplicable(zq::Model&, const AdmmSettings&) override { return true; }
    int apply(zq::Model&, const AdmmSettings&) override {
        log_->push_back("apply " + n_);
        return status_;
    }
    zq::ZQSolution& recover(zq::ZQSolution& s) override {
        log_->push_back("recover " + n_);
        // Adds one per recovery, so the final objective counts how many passes were undone.
        s.primalObjective += 1;
        return s;
    }

private:
    std::string n_;
    int status_;
    std::vector<std::string>* log_;
};

// The first solver covers the success path, the second a pass that fails. Recovery has to mirror
// the passes that were applied: a pass skipped by its option is not recovered, and a failed
// presolve leads to no recovery at all.
TEST(DecomposeSolver, PresolveRunsPassesUntilOneFailsAndRestoreRecoversAppliedOnesInReverse) {
    std::vector<std::string> log;
    zq::RawModel model;
    {
        ScriptedSolver solver;
        solver.passes.push_back(std::make_unique<CountingPass>("A", 0, &log));
        solver.passes.push_back(std::make_unique<CountingPass>("MergeLinObjTrans", 0, &log));  // off by default
        solver.passes.push_back(std::make_unique<CountingPass>("C", 0, &log));
        solver.settings = admmtest::quietSettings();
        solver.model = &model;
        // The status that setup() reports once the passes are through; presolve() hands it on as
        // its own result.
        solver.setupStatus = 0;
        ASSERT_EQ(solver.presolve(), 0);
        EXPECT_EQ(log, (std::vector<std::string>{"apply A", "apply C"}));
        log.clear();
        // restoreSolution() decides from the status whether there is a solution to extract, so it
        // is set by hand in place of a real solve.
        solver.status = zq::SOLVE_OPT_SUCCESS;
        solver.solution.primalObjective = 0;
        solver.restoreSolution();
        EXPECT_TRUE(solver.extracted);
        EXPECT_EQ(log, (std::vector<std::string>{"recover C", "recover A"}));
        // Starts at 0 and gains one each from C and A.
        EXPECT_EQ(solver.solution.primalObjective, 2);

        // With the option on, the merge runs.
        log.clear();
        // The same solver is presolved again, so the choice of passes must be made afresh from the
        // current settings and not kept from the first call.
        solver.settings.setBoolValue("ModelTransfer", "MergeLinObjTrans", true);
        ASSERT_EQ(solver.presolve(), 0);
        EXPECT_EQ(log, (std::vector<std::string>{"apply A", "apply MergeLinObjTrans", "apply C"}));
    }
    log.clear();
    ScriptedSolver solver;
    solver.passes.push_back(std::make_unique<CountingPass>("A", zq::SOLVE_INFEASIBLE, &log));
    solver.passes.push_back(std::make_unique<CountingPass>("B", 0, &log));
    solver.settings = admmtest::quietSettings();
    solver.model = &model;
    solver.setupStatus = 5;  // never reached
    // The result is the pass's own status and not 5, which shows that setup() was not run after
    // the failure.
    EXPECT_EQ(solver.presolve(), zq::SOLVE_INFEASIBLE);
    EXPECT_FALSE(solver.passes[1]->applied);
    solver.status = zq::SOLVE_INFEASIBLE;
    solver.restoreSolution();
    EXPECT_FALSE(solver.extracted);
    EXPECT_EQ(log, (std::vector<std::string>{"apply A"}));
}

// An empty model has to pass through the standard list without a failing status.
TEST(DecomposeSolver, StandardPassListLeavesTheModelAlone) {
    ScriptedSolver solver;
    solver.passes = zq::makeStandardPassList();
    zq::RawModel model;
    solver.model = &model;
    solver.settings = admmtest::quietSettings();
    EXPECT_EQ(solver.presolve(), 0);
}

// The objective is scaled first and then compared with the unbounded limit in the direction of the
// sense. With sense 1 and scale -1, -2e30 becomes 2e30, so status 1 turns into 3 and the objective
// is set to 1e30. With scale 2, an ordinary objective of 5 becomes 10.
TEST(RestoreSolution, StatusObjectiveScaleAndTheUnboundednessRule) {
    struct Case {
        int sense;
        double scale;
        int status;
        double objective;
        int expectedStatus;
        double expectedObjective;
    };
    const std::vector<Case> cases = {
        {0, 1, 1, -2e30, 3, -1e30},   // minimisation unbounded below
        {0, 1, 1, 2e30, 1, 2e30},     // a minimisation far above is not unbounded
        {0, 1, 4, -2e30, 4, -2e30},   // only status 1 turns into 3
        {1, -1, 1, -2e30, 3, 1e30},   // maximisation: scaled to +2e30, unbounded above
        {1, -1, 1, 2e30, 1, -2e30},
        {0, 2, 3, 5, 3, -1e30},
        {0, 2, 1, 5, 1, 10},
        {0, 2, 2, 5, 2, 5},           // no solution: no scaling
    };
    for (size_t n = 0; n < cases.size(); ++n) {
        const Case& c = cases[n];
        zq::RawModel model;
        model.objSense = c.sense;
        model.objScale = c.scale;
        ScriptedSolver solver;
        solver.model = &model;
        solver.status = c.status;
        solver.iteration = 12;
        solver.iterationSeconds = 0.25;
        solver.solution.primalObjective = c.objective;
        solver.solution.dualObjective = c.objective;
        // Exact comparison is fine because 0.25 has an exact binary form and is passed through
        // without arithmetic.
        EXPECT_EQ(solver.restoreSolution(), 0.25);
        EXPECT_EQ(solver.status, c.expectedStatus) << n;
        EXPECT_EQ(solver.solution.status, c.expectedStatus) << n;
        EXPECT_EQ(solver.solution.primalObjective, c.expectedObjective) << n;
        // The dual objective is compared only for status 3, where it must take the same infinite
        // value as the primal one.
        if (c.expectedStatus == 3) EXPECT_EQ(solver.solution.dualObjective, c.expectedObjective) << n;
        EXPECT_EQ(solver.solution.iterations, 12);
        EXPECT_EQ(solver.solution.solveTime, 0.25);
    }
}

}  // namespace

}  // namespace framework_test
