// Solves that go through all three pre-solvers and back: a raw model with
// every kind of range row through the solve dispatcher, and graph-form
// records with a z side (stacked both sides, a map in front of the z terms)
// and with an eliminated side. Each is built around a chosen optimum and its
// multipliers and must be reached, every variable receiving its value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "admm/ObjLAModelBuilder.h"
#include "admm/SolveModel.h"
#include "admm/SolverRunner.h"
#include "linear/LinTerm.h"
#include "linear/Linear.h"
#include "pogs/PreSolvers.h"
#include "pogs/ScalarProximalSolver.h"
#include "pogs/ScalarSolverInstall.h"
#include "prox/BasicPFun.h"
#include "rawmodel/RawModel.h"
#include "util/OptionTable.h"
#include "util/SolveStatus.h"
#include "linear/Constraint.h"

namespace zq {
namespace graph_form_solve_test {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

ValuePtr num(double v) { return std::make_shared<ScalarValue>(v); }

AdmmSettings solveSettings(int precision, double tol) {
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

struct Rows {
    int r, c;
    std::vector<double> a;  // row-major
    double operator()(int i, int j) const { return a[size_t(i) * size_t(c) + size_t(j)]; }
};

Rows randomRows(std::mt19937& gen, int r, int c) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Rows m{r, c, std::vector<double>(size_t(r) * size_t(c))};
    for (double& v : m.a) v = u(gen);
    return m;
}

std::vector<double> times(const Rows& m, const std::vector<double>& x) {
    std::vector<double> y(size_t(m.r), 0.0);
    for (int i = 0; i < m.r; ++i)
        for (int j = 0; j < m.c; ++j) y[size_t(i)] += m(i, j) * x[size_t(j)];
    return y;
}
std::vector<double> timesT(const Rows& m, const std::vector<double>& y) {
    std::vector<double> x(size_t(m.c), 0.0);
    for (int i = 0; i < m.r; ++i)
        for (int j = 0; j < m.c; ++j) x[size_t(j)] += m(i, j) * y[size_t(i)];
    return x;
}

std::shared_ptr<Matrix> toMatrix(const Rows& m) {
    std::vector<int> ri, ci;
    std::vector<double> v;
    for (int i = 0; i < m.r; ++i)
        for (int j = 0; j < m.c; ++j)
            if (m(i, j) != 0.0) ri.push_back(i), ci.push_back(j), v.push_back(m(i, j));
    return std::make_shared<Matrix>(m.r, m.c, ri, ci, v);
}

// Bounds of one inequality row at value v with multiplier mu (positive: the
// upper bound is active, negative: the lower one, zero: neither), by kind.
void rangeRow(int kind, double v, double& lo, double& up, double& mu, double m) {
    switch (kind % 5) {
        case 0: lo = v - 1.0, up = v, mu = m; break;             // box, upper active
        case 1: lo = v, up = v + 1.0, mu = -m; break;            // box, lower active
        case 2: lo = v, up = kInf, mu = -m; break;               // lower only, active
        case 3: lo = -1e30, up = v + 0.5, mu = 0.0; break;       // upper only, inactive
        default: lo = v - 0.5, up = 2e30, mu = 0.0; break;       // lower only, inactive
    }
}

double maxAbs(const std::vector<double>& a, const std::vector<double>& b) {
    double s = 1.0;
    for (double v : a) s = std::max(s, std::fabs(v));
    for (double v : b) s = std::max(s, std::fabs(v));
    return s;
}

class GraphFormEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pogs::installScalarSolver(); }
};

// min sum c_j/2 (x_j - s_j)^2 over rows of every range kind and equalities:
// s = x* + A^T mu / c makes x* optimal for the chosen multipliers.
TEST_F(GraphFormEndToEnd, RangeRowsOfEveryKindThroughTheDispatcher) {
    struct Case {
        const char* name;
        int precision;
        double tol, rel;
    };
    // Float stops about 3e-3 away at tolerance 1e-4 on this model; 1e-5 brings
    // it within 1e-3.
    const Case cases[] = {{"double", 1, 1e-8, 1e-4}, {"float", 0, 1e-5, 1e-3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 gen(5);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        const int m = 10, n = 8, eq = 2;
        const Rows A = randomRows(gen, m + eq, n);
        std::vector<double> xStar(static_cast<size_t>(n)), coef(static_cast<size_t>(n));
        for (int j = 0; j < n; ++j) xStar[size_t(j)] = u(gen), coef[size_t(j)] = 0.5 + std::fabs(u(gen));
        const std::vector<double> v = times(A, xStar);
        std::vector<double> mu(static_cast<size_t>(m + eq)), lo(static_cast<size_t>(m + eq)), up(static_cast<size_t>(m + eq));
        for (int i = 0; i < m + eq; ++i) {
            if (i >= m) {
                lo[size_t(i)] = up[size_t(i)] = v[size_t(i)];
                mu[size_t(i)] = u(gen);
            } else {
                rangeRow(i, v[size_t(i)], lo[size_t(i)], up[size_t(i)], mu[size_t(i)], 0.3 + std::fabs(u(gen)));
            }
        }
        const std::vector<double> atmu = timesT(A, mu);
        RawModel model;
        std::vector<Var> xs;
        for (int j = 0; j < n; ++j) {
            xs.emplace_back(Memory("x" + std::to_string(j), 1));
            auto t = std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0),
                                                 num(xStar[size_t(j)] + atmu[size_t(j)] / coef[size_t(j)]), xs.back());
            t->setCoef(coef[size_t(j)]);
            model.addProximalFunction(t);
        }
        for (int i = 0; i < m + eq; ++i) {
            Linear body;
            for (int j = 0; j < n; ++j) body.terms.emplace_back(xs[size_t(j)], A(i, j));
            model.addConstraint(Constraint(num(lo[size_t(i)]), std::move(body), num(up[size_t(i)])));
        }
        const ModelVarMap map(model);
        const ZQSolution r = solveModel(map, solveSettings(c.precision, c.tol));
        ASSERT_EQ(r.status, SOLVE_OPT_SUCCESS);
        ASSERT_EQ(r.scalarValues.size(), size_t(n));
        const double scale = maxAbs(xStar, {});
        for (int j = 0; j < n; ++j) {
            const auto it = r.scalarValues.find(xs[size_t(j)].memory());
            ASSERT_NE(it, r.scalarValues.end()) << j;
            EXPECT_NEAR(it->second, xStar[size_t(j)], c.rel * scale) << "x" << j;
        }
    }
}

// A graph-form record around (x*, z*) with multipliers nu (equalities) and
// mu (inequalities):
//   min sum 1/2 (x_i - s_i)^2 + sum 1/2 ((P^T z)_j - t_j)^2
//   s.t. A x + B z = w, l <= C x + D z <= u.
// Stationarity in x gives s = x* + A^T nu + C^T mu, in z
// P (P^T z* - t) + B^T nu + D^T mu = 0, solved for t with P lower triangular.
struct ZSideRecord {
    ObjLAModelData d;
    std::vector<double> xStar, zStar;
};

ZSideRecord makeZSide(bool diagonalP, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const int nx = 6, nz = 4, rA = 3, rC = 5;
    ZSideRecord s;
    const Rows A = randomRows(gen, rA, nx), B = randomRows(gen, rA, nz);
    const Rows C = randomRows(gen, rC, nx), D = randomRows(gen, rC, nz);
    Rows P{nz, nz, std::vector<double>(size_t(nz * nz), 0.0)};
    for (int i = 0; i < nz; ++i) {
        P.a[size_t(i * nz + i)] = 1.0 + 0.5 * std::fabs(u(gen));
        if (!diagonalP)
            for (int j = 0; j < i; ++j) P.a[size_t(i * nz + j)] = 0.5 * u(gen);
    }
    s.xStar.resize(static_cast<size_t>(nx));
    s.zStar.resize(static_cast<size_t>(nz));
    for (double& v : s.xStar) v = u(gen);
    for (double& v : s.zStar) v = u(gen);
    std::vector<double> nu(static_cast<size_t>(rA)), mu(static_cast<size_t>(rC));
    for (double& v : nu) v = u(gen);
    std::vector<double> w = times(A, s.xStar);
    const std::vector<double> bz = times(B, s.zStar);
    for (int i = 0; i < rA; ++i) w[size_t(i)] += bz[size_t(i)];
    std::vector<double> v = times(C, s.xStar);
    const std::vector<double> dz = times(D, s.zStar);
    for (int i = 0; i < rC; ++i) {
        v[size_t(i)] += dz[size_t(i)];
        double lo, up;
        rangeRow(i, v[size_t(i)], lo, up, mu[size_t(i)], 0.3 + std::fabs(u(gen)));
        s.d.l.push_back(lo);
        s.d.u.push_back(up);
    }
    const std::vector<double> atnu = timesT(A, nu), ctmu = timesT(C, mu);
    for (int j = 0; j < nx; ++j)
        s.d.f.push_back(std::make_shared<BasicPFun>(
            PFUN_SQUARE, num(1.0), num(s.xStar[size_t(j)] + atnu[size_t(j)] + ctmu[size_t(j)]), num(1.0)));
    // P r = -(B^T nu + D^T mu) by forward substitution; t = P^T z* - r.
    const std::vector<double> btnu = timesT(B, nu), dtmu = timesT(D, mu);
    std::vector<double> r(static_cast<size_t>(nz));
    for (int i = 0; i < nz; ++i) {
        double q = -(btnu[size_t(i)] + dtmu[size_t(i)]);
        for (int j = 0; j < i; ++j) q -= P(i, j) * r[size_t(j)];
        r[size_t(i)] = q / P(i, i);
    }
    const std::vector<double> ptz = timesT(P, s.zStar);
    for (int j = 0; j < nz; ++j)
        s.d.g.push_back(std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0), num(ptz[size_t(j)] - r[size_t(j)]),
                                                    num(1.0)));
    s.d.A = toMatrix(A);
    s.d.B = toMatrix(B);
    s.d.C = toMatrix(C);
    s.d.D = toMatrix(D);
    s.d.P = toMatrix(P);
    s.d.w = w;
    return s;
}

void expectValues(const std::vector<double>& got, const std::vector<double>& want, double tol, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], tol) << what << i;
}

TEST_F(GraphFormEndToEnd, ZSideModelsReachTheirOptimum) {
    for (const bool diagonalP : {true, false}) {
        SCOPED_TRACE(diagonalP ? "diagonal P, scaled" : "triangular P, lifted");
        ZSideRecord s = makeZSide(diagonalP, 21);
        AdmmSettings st = solveSettings(1, 1e-8);
        ADMMObjLAModel model(s.d);
        ScalarProximalSolver solver;
        const SolveRun run = runScalarProximalSolver(model, solver, st, {});
        ASSERT_EQ(run.status, SOLVE_OPT_SUCCESS);
        EXPECT_EQ(dynamic_cast<const ToScalarPreSolver&>(*solver.passes[1]).rewriteCase, diagonalP ? 2 : 0);
        EXPECT_EQ(dynamic_cast<const EliminateConsPreSolver&>(*solver.passes[2]).rewriteCase, 0);
        const double tol = 1e-4 * maxAbs(s.xStar, s.zStar);
        expectValues(run.solution.primalValues, s.xStar, tol, "x");
        expectValues(run.solution.rowValues, s.zStar, tol, "z");
    }
}

// x eliminated: diag(a) x + B z = 0 gives x = M z with M = -diag(1/a) B;
// with f = 1/2 (x - s)^2 and g = 1/2 (z - t)^2, t = z* + M^T (M z* - s)
// makes z* optimal.
TEST_F(GraphFormEndToEnd, EliminatedSideIsRecovered) {
    std::mt19937 gen(8);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const int nx = 5, nz = 4;
    const Rows B = randomRows(gen, nx, nz);
    std::vector<double> a(static_cast<size_t>(nx)), s(static_cast<size_t>(nx)), zStar(static_cast<size_t>(nz));
    Rows Adiag{nx, nx, std::vector<double>(size_t(nx * nx), 0.0)};
    Rows M{nx, nz, std::vector<double>(size_t(nx * nz))};
    for (int i = 0; i < nx; ++i) {
        a[size_t(i)] = (i % 2 ? -1.0 : 1.0) * (0.5 + std::fabs(u(gen)));
        Adiag.a[size_t(i * nx + i)] = a[size_t(i)];
        for (int j = 0; j < nz; ++j) M.a[size_t(i * nz + j)] = -B(i, j) / a[size_t(i)];
    }
    for (double& v : zStar) v = u(gen);
    for (double& v : s) v = u(gen);
    const std::vector<double> xStar = times(M, zStar);
    std::vector<double> res(static_cast<size_t>(nx));
    for (int i = 0; i < nx; ++i) res[size_t(i)] = xStar[size_t(i)] - s[size_t(i)];
    const std::vector<double> mtr = timesT(M, res);
    ObjLAModelData d;
    d.A = toMatrix(Adiag);
    d.B = toMatrix(B);
    d.w.assign(size_t(nx), 0.0);
    for (int i = 0; i < nx; ++i)
        d.f.push_back(std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0), num(s[size_t(i)]), num(1.0)));
    for (int j = 0; j < nz; ++j)
        d.g.push_back(
            std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0), num(zStar[size_t(j)] + mtr[size_t(j)]), num(1.0)));
    AdmmSettings st = solveSettings(1, 1e-8);
    ADMMObjLAModel model(d);
    ScalarProximalSolver solver;
    const SolveRun run = runScalarProximalSolver(model, solver, st, {});
    ASSERT_EQ(run.status, SOLVE_OPT_SUCCESS);
    EXPECT_EQ(dynamic_cast<const EliminateConsPreSolver&>(*solver.passes[2]).rewriteCase, 4);
    const double tol = 1e-4 * maxAbs(xStar, zStar);
    expectValues(run.solution.primalValues, xStar, tol, "x");
    expectValues(run.solution.rowValues, zStar, tol, "z");
}

}  // namespace
}  // namespace graph_form_solve_test
}  // namespace zq

namespace zq {
namespace graph_form_solve_test {
namespace {

// A column without a term of its own is padded with the zero function: here
// x2 carries no term, so min 1/2 (x0 - 1)^2 + 1/2 (x1 - 2)^2 over
// x0 + x1 + x2 = 5 is reached at (1, 2, 2).
TEST_F(GraphFormEndToEnd, ColumnsWithoutTermsArePadded) {
    ObjLAModelData d;
    d.A = std::make_shared<Matrix>(Matrix{{1, 1, 1}});
    d.w = {5.0};
    d.f = {std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0), num(1.0), num(1.0)),
           std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0), num(2.0), num(1.0))};
    AdmmSettings st = solveSettings(1, 1e-9);
    const SolveRun run = pogs::runScalarSolve(d, st, {});
    ASSERT_EQ(run.status, SOLVE_OPT_SUCCESS);
    expectValues(run.solution.primalValues, {1.0, 2.0, 2.0}, 1e-5, "x");
    EXPECT_TRUE(run.solution.rowValues.empty());
}

}  // namespace
}  // namespace graph_form_solve_test
}  // namespace zq
