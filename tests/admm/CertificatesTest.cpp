// The block solver's certificate rules: where they stand among the terminal
// rules, and that they are what ends an infeasible or unbounded raw model
// (switched off, the same runs reach the iteration limit).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "admm/AutoBGSolver.h"
#include "admm/ScriptedSolver.h"
#include "admm/SolverRunner.h"
#include "linear/LinTerm.h"
#include "linear/Linear.h"
#include "matrix/DenseMat.h"
#include "matrix/MatrixConstruction.h"
#include "prox/BasicPFun.h"
#include "prox/vector/HyperPlaneIndicator.h"
#include "prox/vector/VarBoundIndicator.h"
#include "rawmodel/RawModel.h"
#include "util/SolveStatus.h"
#include "linear/Constraint.h"

namespace zq {
namespace certificates_test {
namespace {

ValuePtr num(double v) { return std::make_shared<ScalarValue>(v); }

TEST(Certificates, RulesAreAskedAfterConvergenceAndBeforeTheStuckResidualRule) {
    AutoBGSolver solver;
    std::vector<std::pair<std::string, int>> rules;
    for (const auto& r : solver.terminalCheckers) rules.emplace_back(r->name(), r->priority);
    EXPECT_EQ(rules, (std::vector<std::pair<std::string, int>>{{"unboundedDetect", 100},
                                                                {"optCheck", 99},
                                                                {"infeasibilityCertificate", 97},
                                                                {"unboundednessCertificate", 96},
                                                                {"infeasibleDetect", 95}}));
}

// x_i - z_i = 0 with x in the box [0, 1]^2 and z on the line z_1 + z_2 = b,
// objective c'x: infeasible for b = 5; for b = 1 and c = (-1, 0) with the box
// opened upwards for x_1 (and z on the half-plane z_1 + z_2 >= 1), unbounded.
RawModel tiedModel(bool infeasible) {
    RawModel m;
    std::vector<HyperPlaneIndicator::Term> terms;
    std::vector<Var> xs;
    for (int i = 0; i < 2; ++i) {
        const Var x(Memory("x" + std::to_string(i), 1)), z(Memory("z" + std::to_string(i), 1));
        xs.push_back(x);
        m.setVarIndex(x.memory(), 0);
        m.setVarIndex(z.memory(), 1);
        Linear body;
        body.terms = {LinTerm(x, 1.0), LinTerm(z, -1.0)};
        m.addConstraint(Constraint(num(0), std::move(body), num(0)));
        terms.emplace_back(1.0, z);
        auto cost = std::make_shared<BasicPFun>(PFUN_IDENTITY, x);
        cost->setCoef(infeasible ? 1.0 : (i == 0 ? -1.0 : 0.0));
        m.addProximalFunction(cost);
        const double hi = !infeasible && i == 0 ? 1e30 : 1.0;
        m.addProximalFunction(std::make_shared<VarBoundIndicator>(x, std::vector<double>{0}, std::vector<double>{hi}));
    }
    if (infeasible)
        m.addProximalFunction(std::make_shared<HyperPlaneIndicator>(Linear(num(5)), terms, Linear(num(5))));
    else
        m.addProximalFunction(std::make_shared<HyperPlaneIndicator>(Linear(num(1)), terms, Linear(num(1e30))));
    return m;
}

TEST(Certificates, EndInfeasibleAndUnboundedRunsThatOtherwiseReachTheLimit) {
    struct Case {
        bool infeasible;
        bool checks;
        int status;
    };
    for (const Case c : {Case{true, true, SOLVE_INFEASIBLE}, Case{true, false, SOLVE_MAX_ITER},
                         Case{false, true, SOLVE_UNBOUNDED}, Case{false, false, SOLVE_MAX_ITER}}) {
        SCOPED_TRACE(testing::Message() << (c.infeasible ? "infeasible" : "unbounded")
                                        << (c.checks ? ", checks on" : ", checks off"));
        RawModel model = tiedModel(c.infeasible);
        AutoBGSolver solver;
        solver.setCertificateChecks(c.checks);
        AdmmSettings settings = admmtest::quietSettings();
        settings.iter_num_limit = 3000;
        admmtest::CapturedLog log;
        const SolveRun run = runAutoBGSolver(model, solver, settings, {});
        EXPECT_EQ(run.status, c.status);
        if (c.checks) {
            EXPECT_LE(solver.iteration, 1000);
            EXPECT_GT(solver.certificateSeconds(), 0.0);
        }
    }
}

// An extrapolation is no ADMM step: the certificates must not see it. Far
// along the ray of the unbounded model (x_1 = z_1 large, every term linear
// or inactive there), moving x_1 and z_1 on by t changes none of the later
// steps (at a fixed rho), so a run that an accelerator moves that way
// mid-window must decide at the same check, with the same certificate, as
// the run left alone.
TEST(Certificates, ExtrapolationsMoveTheWindowWithTheIterate) {
    struct Outcome {
        int status = 0, iteration = 0;
        CertificateFinding found;
    };
    auto run = [](double t) {
        RawModel model = tiedModel(false);
        AutoBGSolver solver;
        solver.model = &model;
        solver.settings = admmtest::quietSettings();
        // A fixed rho: the move's jump in the residuals must not change it.
        solver.settings.adjust_constr_penalty_para = false;
        solver.iteration = 0;
        EXPECT_EQ(solver.presolve(), 0);
        Outcome o;
        for (int k = 0; k < 3000; ++k) {
            EXPECT_EQ(solver.iterate(), 1);
            // Between two checks, once the ray is under way.
            if (solver.iteration == 60 && t != 0.0) {
                std::vector<double> x = solver.getX(), z = solver.getZ();
                // The entries far out: x_1, z_1 and the copies the passes made.
                int moved = 0;
                for (auto* side : {&x, &z})
                    for (double& e : *side)
                        if (e > 5.0) {
                            e += t;
                            ++moved;
                        }
                EXPECT_GE(moved, 2);
                solver.setX(x);
                solver.setZ(z);
            }
            if (solver.checkTerminal()) break;
        }
        o.status = solver.status;
        o.iteration = solver.iteration;
        o.found = solver.unboundednessFound();
        return o;
    };
    admmtest::CapturedLog log;
    const Outcome alone = run(0.0), moved = run(1000.0);
    ASSERT_EQ(alone.status, SOLVE_UNBOUNDED);
    ASSERT_GT(alone.iteration, 60);  // the move falls inside the deciding windows
    EXPECT_EQ(moved.status, SOLVE_UNBOUNDED);
    EXPECT_EQ(moved.iteration, alone.iteration);
    EXPECT_NEAR(moved.found.size, alone.found.size, 1e-9 * alone.found.size);
    EXPECT_NEAR(moved.found.value, alone.found.value, 1e-9 * std::fabs(alone.found.value));
}

// A solver of m without passes, quiet, its rows' norms as given.
void quietOnRowsAsGiven(AutoBGSolver& solver, RawModel& m) {
    solver.passes.clear();
    solver.model = &m;
    solver.settings = admmtest::quietSettings();
    solver.settings.equilibrate_data = false;
    solver.iteration = 0;
}

// The nonzero entries of a column-major rows x cols array, compressed.
brask::MatrixPtr compressedOf(const std::vector<double>& e, int rows, int cols) {
    std::vector<int> ri, ci;
    std::vector<double> vi;
    for (int j = 0; j < cols; ++j)
        for (int i = 0; i < rows; ++i)
            if (e[static_cast<size_t>(j * rows + i)] != 0.0) {
                ri.push_back(i);
                ci.push_back(j);
                vi.push_back(e[static_cast<size_t>(j * rows + i)]);
            }
    return brask::fromTriplets(ri, ci, vi, rows, cols);
}

// The row and column norms of the certificate tests (sums of |entries|)
// come out the same whether the coupling is stored dense or compressed,
// and equal the sums taken here; a zero and a negative entry included.
TEST(Certificates, NormsOfADenseCouplingAreThoseOfItsEntries) {
    const int rows = 3, cols = 4;
    const std::vector<double> A = {1.5, 0.0, -2.0, 0.25, -1.0, 0.0,
                                   3.0, 0.5, 0.75, -0.5, 2.0,  -4.0};  // column-major
    struct Norms {
        std::vector<double> xColumnNorm, zColumnNorm, rowNorm;
    };
    auto norms = [&](const brask::MatrixPtr& a) {
        RawModel m;
        const Var x(Memory("x", cols)), z(Memory("z", rows));
        m.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, x));
        m.addProximalFunction(std::make_shared<BasicPFun>(PFUN_ABS, z));
        m.setVarIndex(x.memory(), 1);  // the x side
        m.setVarIndex(z.memory(), 0);
        Linear body;
        body.terms = {LinTerm(ValuePtr(a), x), LinTerm(z, -1.0)};
        m.addConstraint(Constraint(num(0), std::move(body), num(0)));
        AutoBGSolver solver;
        quietOnRowsAsGiven(solver, m);
        EXPECT_EQ(solver.presolve(), 0);
        const CertificateTracker& t = solver.certificateTracker();
        return Norms{t.xColumnNorm, t.zColumnNorm, t.rowNorm};
    };
    const Norms dense = norms(brask::makeDenseMat(rows, cols, A));
    const Norms sparse = norms(compressedOf(A, rows, cols));
    std::vector<double> column(cols, 0.0), row(rows, 1.0);  // each row also holds -1 z_i
    for (int j = 0; j < cols; ++j)
        for (int i = 0; i < rows; ++i) {
            column[static_cast<size_t>(j)] += std::fabs(A[static_cast<size_t>(j * rows + i)]);
            row[static_cast<size_t>(i)] += std::fabs(A[static_cast<size_t>(j * rows + i)]);
        }
    for (const Norms* t : {&dense, &sparse}) {
        EXPECT_EQ(t->xColumnNorm, column);
        EXPECT_EQ(t->zColumnNorm, std::vector<double>(rows, 1.0));
        EXPECT_EQ(t->rowNorm, row);
    }
}

// Dense couplings past the steps of four rows and four columns: each sum
// adds its terms in order, a column's row by row and a row's column by
// column and then its z term (magnitudes 1 and 1e16 make the order show in
// the bits).
TEST(Certificates, NormsOfWideDenseCouplingsAddTheirTermsInOrder) {
    struct Shape {
        int rows, cols;
    };
    for (const Shape shape : {Shape{4, 4}, Shape{7, 5}, Shape{9, 9}, Shape{12, 8}, Shape{5, 11}}) {
        const int rows = shape.rows, cols = shape.cols;
        SCOPED_TRACE(std::to_string(rows) + " x " + std::to_string(cols));
        std::vector<double> A(static_cast<size_t>(rows * cols));
        for (int j = 0; j < cols; ++j)
            for (int i = 0; i < rows; ++i) {
                const int k = (3 * i + 5 * j) % 7;
                A[static_cast<size_t>(j * rows + i)] = k == 0   ? 0.0
                                                       : k == 1 ? -1e16
                                                       : k == 2 ? 1e16
                                                                : (k % 2 ? -1.0 : 1.0) * (k - 2);
            }
        RawModel m;
        const Var x(Memory("x", cols)), z(Memory("z", rows));
        m.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, x));
        m.addProximalFunction(std::make_shared<BasicPFun>(PFUN_ABS, z));
        m.setVarIndex(x.memory(), 1);
        m.setVarIndex(z.memory(), 0);
        Linear body;
        body.terms = {LinTerm(ValuePtr(brask::makeDenseMat(rows, cols, A)), x), LinTerm(z, -1.0)};
        m.addConstraint(Constraint(num(0), std::move(body), num(0)));
        AutoBGSolver solver;
        quietOnRowsAsGiven(solver, m);
        ASSERT_EQ(solver.presolve(), 0);
        const CertificateTracker& t = solver.certificateTracker();
        std::vector<double> column(static_cast<size_t>(cols), 0.0),
            row(static_cast<size_t>(rows), 0.0);
        for (int j = 0; j < cols; ++j)
            for (int i = 0; i < rows; ++i)
                column[static_cast<size_t>(j)] += std::fabs(A[static_cast<size_t>(j * rows + i)]);
        for (int i = 0; i < rows; ++i) {
            for (int j = 0; j < cols; ++j)
                row[static_cast<size_t>(i)] += std::fabs(A[static_cast<size_t>(j * rows + i)]);
            row[static_cast<size_t>(i)] += 1.0;
        }
        EXPECT_EQ(t.xColumnNorm, column);
        EXPECT_EQ(t.rowNorm, row);
    }
}

// Blocks that the x-side image stacks give the norms of the same blocks
// read one by one: each column sum adds its terms block by block, row by
// row (magnitudes 1 and 1e16 make that order show in the bits), each row
// sum its x terms and then its z ones; with a compressed block over x before
// the stacked ones and one after, and with the image's stacking off.
TEST(Certificates, NormsOfStackedBlocksAreThoseOfTheBlocksInOrder) {
    const int cols = 3, rows = 2, stacked = 3;
    struct Block {
        brask::MatrixPtr a;
        std::vector<double> entries;  // column-major
    };
    std::vector<Block> blocks;
    auto add = [&](std::vector<double> e, bool compressed) {
        const brask::MatrixPtr a =
            compressed ? compressedOf(e, rows, cols) : brask::makeDenseMat(rows, cols, e);
        blocks.push_back({a, std::move(e)});
    };
    add({1.0, 0.0, 0.0, 1.0, 0.0, 0.0}, true);
    for (int k = 0; k < stacked; ++k) add({1.0, -1e16, 1.0 + k, -2.0, 1e16, 3.0, -0.5, 1.0, 1e16, 1.0, -4.0, 0.25}, false);
    add({0.0, 1.0, 0.0, 0.0, 1.0, 0.0}, true);
    auto norms = [&](bool stack) {
        RawModel m;
        const Var x(Memory("x", cols));
        m.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, x));
        m.setVarIndex(x.memory(), 1);
        for (size_t k = 0; k < blocks.size(); ++k) {
            const Var z(Memory("z" + std::to_string(k), rows));
            m.addProximalFunction(std::make_shared<BasicPFun>(PFUN_ABS, z));
            m.setVarIndex(z.memory(), 0);
            Linear body;
            body.terms = {LinTerm(ValuePtr(blocks[k].a), x), LinTerm(z, -1.0 - static_cast<double>(k))};
            m.addConstraint(Constraint(num(0), std::move(body), num(0)));
        }
        AutoBGSolver solver;
        quietOnRowsAsGiven(solver, m);
        solver.setReuseXImage(stack);
        EXPECT_EQ(solver.presolve(), 0);
        const CertificateTracker& t = solver.certificateTracker();
        return std::vector<std::vector<double>>{t.xColumnNorm, t.zColumnNorm, t.rowNorm};
    };
    std::vector<double> column(cols, 0.0), row;
    std::vector<double> zColumn;
    for (size_t k = 0; k < blocks.size(); ++k)
        for (int i = 0; i < rows; ++i) {
            double r = 0.0;
            for (int j = 0; j < cols; ++j) r += std::fabs(blocks[k].entries[static_cast<size_t>(j * rows + i)]);
            row.push_back(r + (1.0 + static_cast<double>(k)));
            zColumn.push_back(1.0 + static_cast<double>(k));
        }
    for (size_t k = 0; k < blocks.size(); ++k)
        for (int j = 0; j < cols; ++j)
            for (int i = 0; i < rows; ++i) column[static_cast<size_t>(j)] += std::fabs(blocks[k].entries[static_cast<size_t>(j * rows + i)]);
    const auto withImage = norms(true), without = norms(false);
    EXPECT_EQ(withImage[0], column);
    EXPECT_EQ(withImage[1], zColumn);
    EXPECT_EQ(withImage[2], row);
    EXPECT_EQ(without, withImage);
}

// The debugging aids of the infeasibility report act on a certificate too,
// and only when their variable is set (the run above ends normally).
void certifyInChild() {
    setenv("ADMM_EXIT_ON_INFEASIBLE", "1", 1);
    RawModel model = tiedModel(true);
    AutoBGSolver solver;
    AdmmSettings settings = admmtest::quietSettings();
    settings.iter_num_limit = 3000;
    runAutoBGSolver(model, solver, settings, {});
}

TEST(CertificatesDeathTest, ExitVariableEndsTheProcessOnACertificate) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(certifyInChild(), ::testing::ExitedWithCode(88), "");
}

}  // namespace
}  // namespace certificates_test
}  // namespace zq
