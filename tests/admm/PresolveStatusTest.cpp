// The standard pass list inside a solver run: a model the presolve proves
// infeasible ends with that status before the first iteration.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "admm/ScriptedSolver.h"
#include "admm/SolverRunner.h"
#include "rawmodel/RawModelTestUtil.h"
#include "transfer/PassList.h"
#include "util/SolveStatus.h"

namespace presolve_status_test {

namespace {

using namespace rmtest;

struct Outcome {
    int status = 0;
    int iterations = 0;
    std::string out;
};

// Runs the real standard passes in front of a scripted solver. Its residuals and step results are
// constants, so the outcome depends on the presolve and the cap of three iterations, not on
// numerical convergence.
Outcome solveWithStandardPasses(zq::RawModel& model) {
    admmtest::ScriptedSolver solver;
    AdmmSettings settings = admmtest::quietSettings();
    settings.verbose_level = 2;
    settings.iter_num_limit = 3;
    solver.passes = zq::makeStandardPassList();
    solver.residuals = [](int) { return admmtest::Residuals{1, 1, 1, 1, 0}; };
    solver.step = [](int, int, int) { return 1; };
    Outcome o;
    // The capture has to exist before the run starts, and its text is copied out while it is still
    // alive.
    admmtest::CapturedLog log;
    o.status = zq::runAutoBGSolver(model, solver, settings, makeIterationColumnSpecs({"PRIMAL_OBJ"})).status;
    o.iterations = solver.iteration;
    o.out = log.out;
    return o;
}

TEST(PresolveStatus, InfeasibleModelsStopBeforeIterating) {
    // rhs has two readings: the right-hand sides of the two rows when proportional is true,
    // otherwise the upper and then the lower bound on x. A status of 0 only selects the feasible
    // branch below and is not compared itself.
    struct Case {
        const char* what;
        bool proportional;  // [1;2]x + [1;2]y = rhs, else bounds on x
        std::vector<double> rhs;
        int status;
    } cases[] = {
        {"proportional rows, right-hand side not", true, {1, 3}, zq::SOLVE_INFEASIBLE},
        {"x <= 3 and x >= 4", false, {3, 4}, zq::SOLVE_INFEASIBLE},
        {"proportional rows and right-hand side", true, {1, 2}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zq::RawModel m;
        const Var x = scalarVar("x"), y = scalarVar("y");
        m.addProximalFunction(separable(zq::PFUN_SQUARE, x));
        m.addProximalFunction(separable(zq::PFUN_SQUARE, y));
        if (c.proportional) {
            // The same column on both sides makes the rows equalities: x + y = 1 and 2x + 2y = 3
            // contradict each other, since doubling the first gives 2. With {1, 2} the second row
            // merely repeats the first.
            m.constraints.push_back(Constraint(column(c.rhs), {LinTerm(column({1, 2}), x), LinTerm(column({1, 2}), y)},
                                               column(c.rhs)));
        } else {
            m.constraints.push_back(Constraint({LinTerm(x)}, 1, c.rhs[0]));
            m.constraints.push_back(Constraint({LinTerm(x)}, 2, c.rhs[1]));
        }
        // The rows were pushed straight into the constraint list, so the variable index is brought
        // up to date before the solver reads the model.
        m.syncVarIndexMap();
        const Outcome o = solveWithStandardPasses(m);
        if (c.status == zq::SOLVE_INFEASIBLE) {
            EXPECT_EQ(o.status, zq::SOLVE_INFEASIBLE);
            EXPECT_EQ(o.iterations, 0);
            // The whole log is compared, so even a single line of iteration output would fail the
            // case.
            EXPECT_EQ(o.out, "SOLVE_INFEASIBLE\n");
        } else {
            // Only passing the presolve matters here; the final status is left open because the
            // scripted run may simply reach its iteration cap.
            EXPECT_NE(o.status, zq::SOLVE_INFEASIBLE);
            EXPECT_GT(o.iterations, 0);
        }
    }
}

}  // namespace

}  // namespace presolve_status_test
