// The graph-form solver path end to end through the solve dispatcher: dense
// lasso and LP models built around a chosen optimum and its multipliers, the
// refusals (sparse A, terms outside the class), the iteration limit, and the
// pieces around the build (dense export, density test, terms, the rho rule).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "admm/SolveModel.h"
#include "admm/SolverRunner.h"
#include "linear/LinTerm.h"
#include "linear/Linear.h"
#include "pogs/Pogs.h"
#include "pogs/PreSolvers.h"
#include "pogs/ScalarProximalSolver.h"
#include "pogs/ScalarSolverInstall.h"
#include "prox/BasicPFun.h"
#include "prox/QuadPFun.h"
#include "rawmodel/RawModel.h"
#include "util/OptionTable.h"
#include "admm/ObjLAModelBuilder.h"
#include "util/SolveStatus.h"
#include "linear/Constraint.h"

namespace zq {
namespace scalar_solver_test {
namespace {

ValuePtr num(double v) { return std::make_shared<ScalarValue>(v); }

// Builds lo <= body <= up. Equal ends make an equality row, and an infinite upper end leaves a
// one-sided bound.
Constraint between(std::vector<LinTerm> terms, double lo, double up) {
    Linear body;
    body.terms = std::move(terms);
    return Constraint(num(lo), std::move(body), num(up));
}

// The options are defined before the global values are read into the settings. For precision, 1
// selects double, 0 float and -1 the default, which the precision test below expects to be double.
// The large iteration limit lets the tolerance decide when a run ends.
AdmmSettings graphFormSettings(int precision, double tol) {
    defineAdmmOptions();
    AdmmSettings s = AdmmSettings::fromGlobalOptions();
    s.solve_method = 1;
    s.solve_use_base_type = precision;
    s.verbose_level = 3;
    s.abs_epsilon = tol;
    s.rel_epsilon = tol;
    s.iter_num_limit = 100000;
    return s;
}

// Solves the n x n system M v = r (row-major) by Gaussian elimination.
std::vector<double> solveSquare(std::vector<double> M, std::vector<double> r) {
    const size_t n = r.size();
    for (size_t k = 0; k < n; ++k) {
        // Partial pivoting: the row with the largest entry in column k moves up, which avoids
        // dividing by a small or zero pivot. M must be non-singular, as nothing here checks the
        // pivot.
        size_t p = k;
        for (size_t i = k + 1; i < n; ++i)
            if (std::fabs(M[i * n + k]) > std::fabs(M[p * n + k])) p = i;
        for (size_t j = 0; j < n; ++j) std::swap(M[k * n + j], M[p * n + j]);
        std::swap(r[k], r[p]);
        for (size_t i = k + 1; i < n; ++i) {
            // The factor is taken before the inner loop, which overwrites M[i * n + k] with zero
            // at its first step.
            const double f = M[i * n + k] / M[k * n + k];
            for (size_t j = k; j < n; ++j) M[i * n + j] -= f * M[k * n + j];
            r[i] -= f * r[k];
        }
    }
    std::vector<double> v(n);
    // Back substitution runs from the last row. The test k-- > 0 compares before decrementing, so
    // the unsigned index visits n - 1 down to 0 and n = 0 skips the loop.
    for (size_t k = n; k-- > 0;) {
        double s = r[k];
        for (size_t j = k + 1; j < n; ++j) s -= M[k * n + j] * v[j];
        v[k] = s / M[k * n + k];
    }
    return v;
}

// A model together with its known optimum. xStar[j] belongs to xs[j] and yStar[i] to ys[i]; the LP
// has no y variables and leaves both y vectors empty.
struct ScalarModel {
    RawModel model;
    std::vector<Var> xs, ys;
    std::vector<double> xStar, yStar;
};

// Each variable gets its own one-element Memory with a numbered name such as x0 or x1; that Memory
// is also the key used to look up its value in a solution.
std::vector<Var> scalars(const std::string& name, size_t n) {
    std::vector<Var> v;
    for (size_t i = 0; i < n; ++i) v.emplace_back(Memory(name + std::to_string(i), 1));
    return v;
}

// min sum 1/2 (y_i - b_i)^2 + lam sum |x_j| s.t. y - A x = 0, around a chosen
// sparse x* and multiplier nu: b = A x* + nu with A^T nu = lam sign(x*) on the
// support and |A^T nu| < lam off it.
ScalarModel makeLasso(size_t m, size_t n, unsigned seed) {
    // The fixed seed makes the model repeatable. Draws are consumed in program order, so
    // reordering the loops below changes the data.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> A(m * n);
    for (double& a : A) a = u(gen);
    const double lam = 0.7;
    ScalarModel s;
    s.xStar.assign(n, 0.0);
    std::vector<double> sub(n);
    for (size_t j = 0; j < n; ++j) {
        // Every third coordinate (2, 5, 8, ...) is zero at the optimum. Its subgradient stays
        // within 0.35 in magnitude, strictly inside lam = 0.7, so the zero holds with a margin.
        if (j % 3 == 2) {
            sub[j] = 0.5 * lam * u(gen);
        } else {
            // Nonzero entries have magnitude between 0.5 and 1.5, well away from the kink of |x|,
            // and their sign follows the parity of j. There the subgradient must equal lam times
            // the sign.
            s.xStar[j] = (j % 2 ? -1.0 : 1.0) * (0.5 + std::fabs(u(gen)));
            sub[j] = lam * (s.xStar[j] > 0 ? 1.0 : -1.0);
        }
    }
    // nu = A (A^T A)^{-1} sub.
    std::vector<double> G(n * n, 0.0);
    // G = A^T A is invertible only when A has full column rank, so callers need m >= n.
    for (size_t i = 0; i < n; ++i)
        for (size_t j = 0; j < n; ++j)
            for (size_t k = 0; k < m; ++k) G[i * n + j] += A[k * n + i] * A[k * n + j];
    // Solving G t = sub and setting nu = A t gives A^T nu = G t = sub, the condition that the
    // chosen x* has to meet.
    const std::vector<double> t = solveSquare(G, sub);
    std::vector<double> nu(m, 0.0);
    for (size_t k = 0; k < m; ++k)
        for (size_t j = 0; j < n; ++j) nu[k] += A[k * n + j] * t[j];
    s.xs = scalars("x", n);
    s.ys = scalars("y", m);
    s.yStar.assign(m, 0.0);
    for (size_t k = 0; k < m; ++k)
        for (size_t j = 0; j < n; ++j) s.yStar[k] += A[k * n + j] * s.xStar[j];
    for (size_t k = 0; k < m; ++k) {
        // The target is y* + nu, so the gradient of the square at y* is -nu. Carried through y = A
        // x it cancels the subgradient of the absolute values, which makes the pair optimal.
        s.model.addProximalFunction(
            std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0), num(s.yStar[k] + nu[k]), s.ys[k]));
        // Row k reads y_k - sum A_kj x_j = 0, hence the negated matrix entries.
        std::vector<LinTerm> row{LinTerm(s.ys[k], 1.0)};
        for (size_t j = 0; j < n; ++j) row.emplace_back(s.xs[j], -A[k * n + j]);
        s.model.addConstraint(between(std::move(row), 0.0, 0.0));
    }
    for (size_t j = 0; j < n; ++j) {
        auto t1 = std::make_shared<BasicPFun>(PFUN_ABS, s.xs[j]);
        t1->setCoef(lam);
        s.model.addProximalFunction(t1);
    }
    return s;
}

// min c^T x s.t. A x = b, x >= 0, around a chosen vertex x* (support of m
// columns) with multiplier nu and reduced costs s: c = A^T nu + s, s = 0 on the
// support and s > 0 off it.
ScalarModel makeLP(size_t m, size_t n, unsigned seed) {
    // Needs m <= n, because the first m columns form the support of the vertex.
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> A(m * n);
    for (double& a : A) a = u(gen);
    ScalarModel s;
    s.xs = scalars("x", n);
    s.xStar.assign(n, 0.0);
    // The multipliers may take either sign, since they belong to equality rows.
    std::vector<double> nu(m), c(n);
    for (double& v : nu) v = u(gen);
    for (size_t j = 0; j < n; ++j) {
        double atnu = 0.0;
        for (size_t k = 0; k < m; ++k) atnu += A[k * n + j] * nu[k];
        const bool support = j < m;
        // Support entries lie between 0.5 and 1.5, so their bound x >= 0 is inactive, which agrees
        // with a reduced cost of zero.
        if (support) s.xStar[j] = 0.5 + std::fabs(u(gen));
        // Off the support the reduced cost is at least 0.3. Raising such a variable from zero
        // therefore costs strictly more, and the optimum is unique when the support columns are
        // independent.
        c[j] = atnu + (support ? 0.0 : 0.3 + std::fabs(u(gen)));
    }
    for (size_t k = 0; k < m; ++k) {
        double b = 0.0;
        std::vector<LinTerm> row;
        for (size_t j = 0; j < n; ++j) {
            // The right-hand side is accumulated from x*, so the vertex satisfies the row up to
            // rounding.
            b += A[k * n + j] * s.xStar[j];
            row.emplace_back(s.xs[j], A[k * n + j]);
        }
        s.model.addConstraint(between(std::move(row), b, b));
    }
    for (size_t j = 0; j < n; ++j) {
        auto t = std::make_shared<BasicPFun>(PFUN_IDENTITY, s.xs[j]);
        t->setCoef(c[j]);
        s.model.addProximalFunction(t);
        // Non-negativity enters the model as a one-term row per variable, not as a property of the
        // variable.
        s.model.addConstraint(between({LinTerm(s.xs[j], 1.0)}, 0.0, std::numeric_limits<double>::infinity()));
    }
    return s;
}

// A missing value records a failure without stopping the test. The returned NaN also fails the
// caller's EXPECT_NEAR, so the gap cannot pass as a number.
double valueOf(const ZQSolution& s, const Var& v) {
    const auto it = s.scalarValues.find(v.memory());
    if (it == s.scalarValues.end()) {
        ADD_FAILURE() << "no value for " << v.memory().name();
        return std::numeric_limits<double>::quiet_NaN();
    }
    return it->second;
}

void expectReached(const ZQSolution& r, const ScalarModel& s, double rel) {
    // Starting at 1 keeps the tolerance from shrinking below rel when the optimum is small; for
    // larger optima it grows with the largest entry.
    double scale = 1.0;
    for (double v : s.xStar) scale = std::max(scale, std::fabs(v));
    for (double v : s.yStar) scale = std::max(scale, std::fabs(v));
    for (size_t j = 0; j < s.xs.size(); ++j) EXPECT_NEAR(valueOf(r, s.xs[j]), s.xStar[j], rel * scale) << "x" << j;
    for (size_t i = 0; i < s.ys.size(); ++i) EXPECT_NEAR(valueOf(r, s.ys[i]), s.yStar[i], rel * scale) << "y" << i;
    // The count catches extra entries, such as helper variables that should not appear among the
    // model's own values.
    EXPECT_EQ(r.scalarValues.size(), s.xs.size() + s.ys.size());
}

class GraphFormSolve : public ::testing::Test {
protected:
    // gtest runs this once before the first test of the fixture, so the tests share one
    // installation.
    static void SetUpTestSuite() { pogs::installScalarSolver(); }
};

TEST_F(GraphFormSolve, LassoAndLPReachTheirOptimumInBothPrecisions) {
    struct Case {
        const char* name;
        bool lasso;
        int precision;
        double tol, rel;
    };
    const Case cases[] = {
        {"lasso double", true, 1, 1e-7, 1e-4}, {"lasso default", true, -1, 1e-7, 1e-4},
        {"lasso float", true, 0, 1e-4, 1e-3},  {"lp double", false, 1, 1e-7, 1e-4},
        // The residual test at 1e-4 leaves this LP about 5e-3 from its vertex
        // in either precision; float reaches 5e-3 only at 1e-5.
        {"lp float", false, 0, 1e-5, 5e-3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The shapes meet the generators' needs: 40 >= 12 gives the lasso full column rank for
        // generic data, and 6 <= 16 leaves the LP ten columns off its support.
        const ScalarModel s = c.lasso ? makeLasso(40, 12, 7) : makeLP(6, 16, 11);
        const ModelVarMap map(s.model);
        const ZQSolution r = solveModel(map, graphFormSettings(c.precision, c.tol));
        ASSERT_EQ(r.status, SOLVE_OPT_SUCCESS);
        EXPECT_GT(r.iterations, 0);
        expectReached(r, s, c.rel);
    }
}

TEST_F(GraphFormSolve, IterationLimitZeroEndsWithMaxIterAndTheSummary) {
    const ScalarModel s = makeLasso(20, 6, 3);
    const ModelVarMap map(s.model);
    AdmmSettings st = graphFormSettings(1, 1e-6);
    // With no iteration allowed the run still has to print the table header and the closing
    // summary, and to report the limit instead of an error.
    st.iter_num_limit = 0;
    st.verbose_level = 2;
    testing::internal::CaptureStdout();
    const ZQSolution r = solveModel(map, st);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.status, SOLVE_MAX_ITER);
    EXPECT_EQ(r.iterations, 0);
    EXPECT_NE(out.find(" Iter | pri res | pri tol | dua res | dua tol |   gap   | eps gap | pri obj\n"), std::string::npos);
    EXPECT_NE(out.find("Status: SOLVE_MAX_ITER\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Iter  : 0\n"), std::string::npos);
    EXPECT_NE(out.find("Error Metrics:\n"), std::string::npos);
}

TEST_F(GraphFormSolve, SparseConstraintMatrixIsRefusedWithoutValues) {
    // 12 columns, 12 rows x_j + x_{j+1} = 1: 24 of 144 stored, under a tenth
    // only with more rows; 30 single-entry rows over 30 columns are 1/30.
    RawModel m;
    const auto xs = scalars("x", 30);
    for (size_t j = 0; j < xs.size(); ++j) {
        m.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, xs[j]));
        m.addConstraint(between({LinTerm(xs[j], 1.0)}, 1.0, 1.0));
    }
    const ModelVarMap map(m);
    const ZQSolution r = solveModel(map, graphFormSettings(1, 1e-6));
    // The refusal arrives as a status, not as an exception, and the empty map leaves no partial
    // values that could be taken for a solution.
    EXPECT_EQ(r.status, SOLVE_PRE_FAILURE);
    EXPECT_TRUE(r.scalarValues.empty());
}

TEST_F(GraphFormSolve, TermOutsideTheClassIsRefused) {
    ObjLAModelData data;
    // A 1 x 1 matrix with its one entry stored is fully dense, so density cannot cause the
    // refusal. That leaves the QuadPFun, which is not a BasicPFun.
    data.A = std::make_shared<Matrix>(1, 1, std::vector<int>{0}, std::vector<int>{0}, std::vector<double>{1.0});
    data.w = {1.0};
    data.f = {std::make_shared<QuadPFun>(std::vector<Var>{Var(Memory("q", 1))}, 1.0)};
    AdmmSettings st = graphFormSettings(1, 1e-6);
    const SolveRun run = pogs::runScalarSolve(data, st, {});
    EXPECT_EQ(run.status, SOLVE_PRE_FAILURE);
    EXPECT_TRUE(run.solution.primalValues.empty());
}

TEST_F(GraphFormSolve, CrossedRangeIsInfeasible) {
    RawModel m;
    const auto xs = scalars("x", 2);
    for (const Var& x : xs) m.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, x));
    // The ends differ so that the row is built as a range with its own l and u. These are
    // overwritten below with 2 > 1, after the build and directly in the record handed to the
    // solver.
    m.addConstraint(between({LinTerm(xs[0], 1.0), LinTerm(xs[1], 1.0)}, 0.0, 1.0));
    const ModelVarMap map(m);
    ObjLAModelData data = buildObjLAModelData(map);
    data.l = {2.0};
    data.u = {1.0};
    AdmmSettings st = graphFormSettings(1, 1e-6);
    EXPECT_EQ(pogs::runScalarSolve(data, st, {}).status, SOLVE_INFEASIBLE);
}

}  // namespace
}  // namespace scalar_solver_test
}  // namespace zq

namespace zq {
namespace scalar_solver_test {
namespace {

// Entries count up row by row from first: denseOf(2, 3, 10) holds 10, 11, 12 and then 13, 14, 15.
// Distinct values reveal a misplaced entry.
std::shared_ptr<Matrix> denseOf(int r, int c, double first) {
    std::vector<int> rows, cols;
    std::vector<double> vals;
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < c; ++j) {
            rows.push_back(i);
            cols.push_back(j);
            vals.push_back(first + i * c + j);
        }
    auto m = std::make_shared<Matrix>(r, c, rows, cols, vals);
    return m;
}

TEST(GraphFormBuild, ExportDenseLayouts) {
    // Heights 2 and 1, widths 1 and 3.
    BlockMatrix g(2, 2);
    g.setBlock(0, 0, denseOf(2, 1, 1.0));
    g.setBlock(0, 1, denseOf(2, 3, 10.0));
    g.setBlock(1, 0, denseOf(1, 1, 100.0));
    g.setBlock(1, 1, denseOf(1, 3, 200.0));
    // A grid of several blocks has no single contiguous array to use directly, so it needs the
    // copy.
    EXPECT_TRUE(needsDenseCopy(g));
    std::vector<double> cm, rm;
    exportDense(g, cm, true);
    exportDense(g, rm, false);
    ASSERT_EQ(cm.size(), 12u);
    // The assembled matrix is 3 x 4. Entry (i, j) sits at j * 3 + i in column order and at i * 4 +
    // j in row order, and both exports must agree on it.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(cm[size_t(j * 3 + i)], rm[size_t(i * 4 + j)]) << i << " " << j;
    EXPECT_EQ(cm[2], 100.0);  // block (1, 0) at column 0, row 2
    EXPECT_EQ(cm[3], 10.0);   // block (0, 1) at column 1, row 0
    EXPECT_EQ(rm[8], 100.0);
    EXPECT_EQ(rm[1], 10.0);

    BlockMatrix single(denseOf(2, 2, 1.0));
    // A nonzero scale alone does not force a copy, yet the export must apply it: 1, 2, 3, 4 become
    // 2, 4, 6, 8.
    single.block(0, 0).scale = 2.0;
    EXPECT_FALSE(needsDenseCopy(single));
    std::vector<float> f;
    exportDense(single, f, false);
    EXPECT_EQ(f, (std::vector<float>{2, 4, 6, 8}));
    single.block(0, 0).transposed = true;
    EXPECT_TRUE(needsDenseCopy(single));
    // The transpose flag is cleared first, so the next check depends on the zero scale alone.
    single.block(0, 0).transposed = false;
    single.block(0, 0).scale = 0.0;
    EXPECT_TRUE(needsDenseCopy(single));
    // The vector still holds 2, 4, 6, 8 from the earlier export, so this also checks that a zero
    // block overwrites old contents.
    exportDense(single, f, true);
    EXPECT_EQ(f, (std::vector<float>(4, 0.0f)));
    EXPECT_TRUE(needsDenseCopy(BlockMatrix::identity(3)));
}

TEST(GraphFormBuild, TermsBecomeSeparateCopiesWithTheirWeight) {
    auto t = std::make_shared<BasicPFun>(PFUN_HUBER, num(3.0), num(0.5), num(2.0));
    // The weight is separate from the three parameters and has to survive the conversion
    // unchanged.
    t->weight = 2.0;
    std::vector<BasicPFun> out;
    ASSERT_TRUE(toPogsFunctions({t}, out));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, PFUN_HUBER);
    EXPECT_EQ(out[0].weight, 2.0);
    EXPECT_EQ(out[0].a->getBroadcast(0, 0), 3.0);
    EXPECT_EQ(out[0].b->getBroadcast(0, 0), 0.5);
    EXPECT_EQ(out[0].c->getBroadcast(0, 0), 2.0);
    // The output still holds one function here; an empty input has to clear it, not append to it.
    ASSERT_TRUE(toPogsFunctions({}, out));
    EXPECT_TRUE(out.empty());
    // A null term makes the conversion return false instead of being dereferenced.
    EXPECT_FALSE(toPogsFunctions({nullptr}, out));
}

// A 10 x 10 equality block with `stored` entries on distinct positions.
ObjLAModelData squareRecord(int stored) {
    ObjLAModelData d;
    std::vector<int> rows, cols;
    std::vector<double> vals;
    // The first ten entries fill the diagonal and each further ten fill the next wrapped diagonal:
    // k = 13 lands at row 3, column 4. Positions stay distinct up to 100 entries, so the density
    // is stored / 100.
    for (int k = 0; k < stored; ++k) {
        rows.push_back(k % 10);
        cols.push_back((k % 10 + k / 10) % 10);
        vals.push_back(1.0 + k);
    }
    d.A = std::make_shared<Matrix>(10, 10, rows, cols, vals);
    d.w.assign(10, 1.0);
    for (int j = 0; j < 10; ++j) d.f.push_back(std::make_shared<BasicPFun>(PFUN_SQUARE));
    return d;
}

TEST(GraphFormBuild, DensityTestAndPrecision) {
    struct Case {
        int stored, precision;
        int status;
        bool dbl;
    };
    // The threshold is strict: 10 of 100 entries is exactly a tenth and is refused, while 11 pass.
    const Case cases[] = {
        {10, 1, SOLVE_PRE_FAILURE, false}, {11, 1, 0, true}, {11, -1, 0, true}, {11, 0, 0, false},
    };
    for (const Case& c : cases) {
        ObjLAModelData d = squareRecord(c.stored);
        ADMMObjLAModel model(d);
        ScalarProximalSolver solver;
        solver.model = &model;
        solver.settings = graphFormSettings(c.precision, 1e-6);
        EXPECT_EQ(solver.presolve(), c.status) << c.stored;
        if (c.status != 0) {
            // A refused presolve must leave no inner solver behind.
            EXPECT_FALSE(solver.pogsSolver);
            continue;
        }
        // The two casts identify the concrete type behind the base pointer, so exactly one of them
        // must succeed and it must match the chosen precision.
        EXPECT_EQ(dynamic_cast<pogs::PogsD*>(solver.pogsSolver.get()) != nullptr, c.dbl);
        EXPECT_EQ(dynamic_cast<pogs::PogsF*>(solver.pogsSolver.get()) != nullptr, !c.dbl);
        EXPECT_EQ(solver.numConstraintRows(), 10);
        EXPECT_EQ(solver.numVariables(), 10);
        ASSERT_EQ(solver.stages.size(), 1u);
        EXPECT_EQ(solver.stages[0].size(), 1u);
    }
}

TEST(GraphFormBuild, ExceptionInTheLoopEndsWithExceptError) {
    // The base setup runs first, then a step that throws is added to stage 0, so the exception is
    // raised during the iteration and not while building. The runner must turn it into a status.
    struct Throwing : ScalarProximalSolver {
        int32_t setup() override {
            const int32_t s = ScalarProximalSolver::setup();
            addSubSolver(0, 0, [](void*, int32_t) -> StepStatus { throw std::runtime_error("step failed"); });
            return s;
        }
    };
    // 20 of 100 entries is above the density threshold, so the run gets as far as the loop.
    ObjLAModelData d = squareRecord(20);
    ADMMObjLAModel model(d);
    Throwing solver;
    AdmmSettings st = graphFormSettings(1, 1e-6);
    const SolveRun run = runScalarProximalSolver(model, solver, st, {});
    EXPECT_EQ(run.status, SOLVE_EXCEPT_ERROR);
}

TEST(GraphFormBuild, NonConvexTermLowersTheInitialPenalty) {
    // Static storage lets the hook below write the value without a lambda capture.
    static double seen = 0.0;
    // The hook is shared state, so the previous one is kept and put back at the end; otherwise
    // later tests would reach this stub instead of the solver.
    const ScalarSolveHook before = scalarSolveHook();
    setScalarSolveHook([](ObjLAModelData&, AdmmSettings& s, const std::vector<IterationColumnSpec>&) {
        // The stub records the penalty that reaches the solver and returns an error status, so
        // nothing is solved and the result of solveModel is of no interest.
        seen = s.init_constr_penalty;
        SolveRun r;
        r.status = SOLVE_ERROR;
        return r;
    });
    // With a negative coefficient the penalty is capped at 1: 5 becomes 1, while 0.5 is already
    // lower and stays. With a positive coefficient 5 passes through unchanged.
    for (const auto& [coef, penalty, expected] :
         std::vector<std::tuple<double, double, double>>{{-1.0, 5.0, 1.0}, {-1.0, 0.5, 0.5}, {1.0, 5.0, 5.0}}) {
        RawModel m;
        const Var x(Memory("x", 1));
        auto t = std::make_shared<BasicPFun>(PFUN_SQUARE, x);
        t->setCoef(coef);
        m.addProximalFunction(t);
        m.addConstraint(between({LinTerm(x, 1.0)}, 1.0, 1.0));
        const ModelVarMap map(m);
        AdmmSettings st = graphFormSettings(1, 1e-6);
        st.init_constr_penalty = penalty;
        solveModel(map, st);
        EXPECT_EQ(seen, expected) << coef << " " << penalty;
    }
    setScalarSolveHook(before);
}

// The rho rule on a solver with two columns and no functions.
struct RhoRig {
    pogs::PogsD solver;
    RhoRig() {
        // Verbosity 1 is the highest level at which the rho messages are still printed, which the
        // output checks rely on.
        solver.settings.verbose_level = 1;
        solver.m = 0;
        solver.n = 2;
        solver.z.assign(2, 0.0);
        solver.z12.assign(2, 0.0);
        solver.zprev.assign(2, 0.0);
        solver.zt.assign(2, 1.0);
        solver.rho = 1.0;
    }
    // Residuals that ask for an increase.
    void step(int32_t k) {
        solver.iteration = k;
        // The primal residual is ten times its tolerance while the dual one is a tenth of its own,
        // the imbalance that calls for a larger rho.
        solver.primalResidual = 1.0;
        solver.epsPri = 0.1;
        solver.dualResidual = 0.01;
        solver.epsDua = 0.1;
        solver.computeResiduals();
    }
};

// The first step multiplies rho by 1.05, and the growth factor itself then rises to 1.05 * 1.01 =
// 1.0605 for the second, giving about 1.1135. zt is divided by the same factors, so rho * zt stays
// at 1.
TEST(GraphFormRho, IncreasesGrowByDeltaUpToTheCap) {
    RhoRig r;
    testing::internal::CaptureStdout();
    r.step(10);
    EXPECT_DOUBLE_EQ(r.solver.rho, 1.05);
    EXPECT_DOUBLE_EQ(r.solver.zt[0], 1.0 / 1.05);
    r.step(20);
    EXPECT_DOUBLE_EQ(r.solver.rho, 1.05 * 1.0605);
    EXPECT_NEAR(r.solver.zt[1], 1.0 / (1.05 * 1.0605), 1e-15);
    EXPECT_EQ(r.solver.lastRhoIncrease, 20u);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("+ rho 1.050000e+00\n"), std::string::npos) << out;

    // At the cap of 1e4 the step must have no effect: no message, no growth of delta, and the last
    // increase stays recorded at iteration 20.
    r.solver.rho = 1e4;
    const double delta = r.solver.delta;
    testing::internal::CaptureStdout();
    r.step(30);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(r.solver.rho, 1e4);
    EXPECT_EQ(r.solver.delta, delta);
    EXPECT_EQ(r.solver.lastRhoIncrease, 20u);
}

TEST(GraphFormRho, MessagesOnlyAtVerbosityOneOrLess) {
    for (const int level : {0, 1, 2, 3}) {
        RhoRig r;
        r.solver.settings.verbose_level = level;
        testing::internal::CaptureStdout();
        r.step(10);
        const std::string out = testing::internal::GetCapturedStdout();
        // The comparison checks both directions: the message has to appear at levels 0 and 1 and
        // be absent at 2 and 3.
        EXPECT_EQ(out.find("+ rho") != std::string::npos, level <= 1) << level;
    }
}

// The values fit 0.01 / (k + 1)^1.3 with a floor of 1e-8. For k = 99 the divisor is 100^1.3, about
// 398, giving 2.51e-5; at k = 41246 it has reached about 1e6 and the floor applies.
TEST(GraphFormRho, ProjectionToleranceSchedule) {
    EXPECT_DOUBLE_EQ(pogs::PogsD::projectionTolerance(0), 0.01);
    EXPECT_NEAR(pogs::PogsD::projectionTolerance(1), 4.06e-3, 1e-5);
    EXPECT_NEAR(pogs::PogsD::projectionTolerance(99), 2.51e-5, 1e-7);
    EXPECT_EQ(pogs::PogsD::projectionTolerance(41246), 1e-8);
}

}  // namespace
}  // namespace scalar_solver_test
}  // namespace zq

namespace zq {
namespace scalar_solver_test {
namespace {

TEST(GraphFormBuild, DerivedGridsDoNotAlias) {
    auto m = std::make_shared<Matrix>(Matrix{{1, 2}, {3, 4}});
    // This grid is built on m's handle, while the grids derived from it below must own separate
    // entries.
    const BlockMatrix source(m);
    const BlockMatrix neg = source.scaled(-1.0);
    const BlockMatrix tr = source.transposed();
    BlockMatrix stacked;
    stacked.vstack(source, source);
    const BlockMatrix side = BlockMatrix::hconcat(source, source);
    const double five[] = {5, 5, 5, 5};
    // Scaling the source's columns changes no derived grid.
    BlockMatrix src = source;
    src.scaleColumns(five);
    // Derived entries keep the values from before the scaling: the transpose has 3 at (0, 1), row
    // 2 of the stack starts the second copy with 1, and column 3 of the side-by-side grid is the
    // second copy's 2.
    EXPECT_EQ(neg.at(0, 0), -1.0);
    EXPECT_EQ(tr.at(0, 1), 3.0);
    EXPECT_EQ(stacked.at(2, 0), 1.0);
    EXPECT_EQ(side.at(0, 3), 2.0);
    // Nor does scaling a derived grid change its source or its siblings.
    BlockMatrix n2 = neg;
    n2.scaleColumns(five);
    BlockMatrix s2 = stacked;
    s2.scaleColumns(five);
    EXPECT_EQ(n2.at(0, 0), -5.0);
    // 5 and not 25: scaling the negated copy must not reach back into the source, whose 1 was
    // multiplied by five once.
    EXPECT_EQ(src.at(0, 0), 5.0);
    EXPECT_EQ(tr.at(1, 1), 4.0);
    EXPECT_EQ(side.at(1, 2), 3.0);
    EXPECT_EQ(m->at(1, 1), 20.0);  // the grid built on m's handle scales m itself
}

}  // namespace
}  // namespace scalar_solver_test
}  // namespace zq

namespace zq {
namespace scalar_solver_test {
namespace {

// Builds 1/2 (v - target)^2, whose minimum lies at the target.
BasicPFunPtr squareAt(double target) {
    return std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0), num(target), num(1.0));
}

TEST(GraphFormPreSolve, MapsInFrontOfTheTermsAreScaledOrLifted) {
    struct Case {
        const char* name;
        std::shared_ptr<Matrix> q;
        double rhs;
        int rewriteCase;
        std::vector<double> x;
    };
    // Terms 1/2 ((Q^T x)_0 - 1)^2 + 1/2 ((Q^T x)_1 - 2)^2 with x0 + x1 = rhs,
    // built so that the unconstrained minimiser satisfies the row.
    const Case cases[] = {
        {"lifted", std::make_shared<Matrix>(Matrix{{1, 1}, {0, 1}}), 2.0, 4, {1.0, 1.0}},
        {"scaled", std::make_shared<Matrix>(Matrix{{2, 0}, {0, 4}}), 1.0, 5, {0.5, 0.5}},
    };
    pogs::installScalarSolver();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ObjLAModelData d;
        d.A = std::make_shared<Matrix>(Matrix{{1, 1}});
        d.w = {c.rhs};
        d.Q = c.q;
        d.f = {squareAt(1.0), squareAt(2.0)};
        ADMMObjLAModel model(d);
        ScalarProximalSolver solver;
        AdmmSettings st = graphFormSettings(1, 1e-9);
        const SolveRun run = runScalarProximalSolver(model, solver, st, {});
        ASSERT_EQ(run.status, SOLVE_OPT_SUCCESS);
        // The rewrite is expected to be the second pass in the list, so inserting a pass before it
        // shifts this index.
        const auto* pass = dynamic_cast<const ToScalarPreSolver*>(solver.passes[1].get());
        ASSERT_NE(pass, nullptr);
        EXPECT_EQ(pass->rewriteCase, c.rewriteCase);
        // Lifting adds variables during the solve; recovery has to reduce the result to the two
        // original ones.
        ASSERT_EQ(run.solution.primalValues.size(), 2u);
        for (size_t j = 0; j < 2; ++j) EXPECT_NEAR(run.solution.primalValues[j], c.x[j], 1e-5) << j;
    }
}

TEST(GraphFormPreSolve, WideDiagonalMapIsLiftedAndZSideMovesToX) {
    // A 1 x 2 diagonal would leave a term without a factor: lifted.
    ObjLAModelData d;
    d.A = std::make_shared<Matrix>(Matrix{{1}});
    d.w = {1.0};
    d.Q = std::make_shared<Matrix>(Matrix{{2, 0}});
    d.f = {squareAt(1.0), squareAt(1.0)};
    ADMMObjLAModel model(d);
    ToScalarPreSolver pass;
    AdmmSettings st = graphFormSettings(1, 1e-6);
    EXPECT_EQ(pass.apply(model, st), 0);
    EXPECT_EQ(pass.rewriteCase, 4);
    // Two linking rows for the two terms come before the original row, so its right-hand side 1
    // moves to index 2. The columns are two lifted variables followed by the original one.
    EXPECT_EQ(model.A.rows(), 3);
    EXPECT_EQ(model.A.cols(), 3);
    EXPECT_EQ(model.w.size(), 3);
    EXPECT_EQ(model.w.at(2), 1.0);
    EXPECT_TRUE(isEmptyGrid(model.Q));
    ZQSolution s;
    // Distinct values show which positions recovery keeps: the first two belong to the lifted
    // variables, so 9 alone remains.
    s.primalValues = {7, 8, 9};
    pass.recover(s);
    EXPECT_EQ(s.primalValues, (std::vector<double>{9}));

    ObjLAModelData z;
    // This model has only a z side, B with the terms g; the pass moves both to the x side and
    // leaves B and g empty.
    z.B = std::make_shared<Matrix>(Matrix{{1, 2}});
    z.w = {3.0};
    z.g = {squareAt(0.0), squareAt(0.0)};
    ADMMObjLAModel zm(z);
    ToXSidePreSolver swap;
    EXPECT_EQ(swap.apply(zm, st), 0);
    EXPECT_TRUE(swap.swapped);
    EXPECT_EQ(zm.A.cols(), 2);
    EXPECT_EQ(zm.f.size(), 2u);
    EXPECT_TRUE(zm.g.empty());
    EXPECT_TRUE(isEmptyGrid(zm.B));
    ZQSolution r;
    r.primalValues = {1, 2};
    // Recovery undoes the move, so the solved values leave primalValues and are reported as
    // rowValues.
    swap.recover(r);
    EXPECT_TRUE(r.primalValues.empty());
    EXPECT_EQ(r.rowValues, (std::vector<double>{1, 2}));
}

}  // namespace
}  // namespace scalar_solver_test
}  // namespace zq
