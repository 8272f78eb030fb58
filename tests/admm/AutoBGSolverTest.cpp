// The automatic block solver end to end on hand-built models in decomposed
// form, its block sub-solvers against reference minimisers, and the mended
// behaviours around non-finite iterates, stale measures and the scales.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "admm/AndersonAcceleration.h"
#include "admm/AutoBGSolver.h"
#include "admm/SolveModel.h"
#include "admm/SolverRunner.h"
#include "admm/TerminalRules.h"
#include "linear/LinTerm.h"
#include "linear/Linear.h"
#include "matrix/DenseMat.h"
#include "prox/BasicPFun.h"
#include "prox/QuadPFun.h"
#include "prox/vector/HyperPlaneIndicator.h"
#include "rawmodel/RawModel.h"
#include "transfer/PassList.h"
#include "util/HotLoops.h"
#include "util/Log.h"
#include "util/MyException.h"
#include "util/OptionTable.h"
#include "util/SolveStatus.h"
#include "linear/Constraint.h"

namespace zq {
namespace auto_bg_solver_test {
namespace {

ValuePtr num(double v) { return std::make_shared<ScalarValue>(v); }
ValuePtr column(std::vector<double> v) { return std::make_shared<OneColMatrixValue>(std::move(v)); }

Constraint eq(std::vector<LinTerm> terms, double rhs) {
    Linear body;
    body.terms = std::move(terms);
    return Constraint(num(rhs), std::move(body), num(rhs));
}

AdmmSettings quietSettings(int threads) {
    defineAdmmOptions();
    AdmmSettings s = AdmmSettings::fromGlobalOptions();
    s.verbose_level = 3;
    s.abs_epsilon = 1e-9;
    s.rel_epsilon = 1e-9;
    s.iter_num_limit = 20000;
    s.iter_sub_solve_method = threads > 1 ? 1 : 0;
    return s;
}

// 1/2 |x - a|^2 subject to sum x = 1: x_i on one side with their square
// terms, copies z_i on the other in one hyperplane block, x_i - z_i = 0.
struct Projection {
    RawModel model;
    std::vector<Var> xs, zs;
    std::vector<double> a;

    explicit Projection(std::vector<double> target) : a(std::move(target)) {
        std::vector<HyperPlaneIndicator::Term> terms;
        for (size_t i = 0; i < a.size(); ++i) {
            const Var x(Memory("x" + std::to_string(i), 1)), z(Memory("z" + std::to_string(i), 1));
            model.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0), num(a[i]), x));
            model.setVarIndex(x.memory(), 0);
            model.setVarIndex(z.memory(), 1);
            model.addConstraint(eq({LinTerm(x, 1.0), LinTerm(z, -1.0)}, 0.0));
            terms.emplace_back(1.0, z);
            xs.push_back(x);
            zs.push_back(z);
        }
        model.addProximalFunction(std::make_shared<HyperPlaneIndicator>(terms, 0, Linear(num(1.0))));
    }
    double expected(size_t i) const {
        const double sum = std::accumulate(a.begin(), a.end(), 0.0);
        return a[i] - (sum - 1.0) / static_cast<double>(a.size());
    }
};

// 1/2 |x - a|^2 + lam |z|_1 with x - z = 0 over vectors: z = shrink(a, lam).
struct Lasso {
    RawModel model;
    Var x, z;
    std::vector<double> a;
    double lam;

    Lasso(std::vector<double> target, double l)
        : x(Memory("x", static_cast<int>(target.size()))), z(Memory("z", static_cast<int>(target.size()))),
          a(std::move(target)), lam(l) {
        model.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0), column(a), x));
        auto l1 = std::make_shared<BasicPFun>(PFUN_ABS, z);
        l1->setCoef(lam);
        model.addProximalFunction(l1);
        model.setVarIndex(x.memory(), 0);
        model.setVarIndex(z.memory(), 1);
        model.addConstraint(eq({LinTerm(x, 1.0), LinTerm(z, -1.0)}, 0.0));
    }
    double expected(size_t i) const {
        const double v = std::fabs(a[i]) - lam;
        return v > 0 ? std::copysign(v, a[i]) : 0.0;
    }
};

double valueOf(const ZQSolution& s, const Memory& m, size_t i = 0) {
    if (auto it = s.scalarValues.find(m); it != s.scalarValues.end()) return it->second;
    if (auto it = s.vectorValues.find(m); it != s.vectorValues.end()) return it->second.at(i);
    ADD_FAILURE() << "no value for " << m.name();
    return std::numeric_limits<double>::quiet_NaN();
}

class EndToEnd : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() { setenv("ZQ_THREADPOOL_THREADS", "4", 0); }
};

TEST_P(EndToEnd, ProjectionOntoTheSimplexPlane) {
    Projection p({0.3, 0.8, -0.2, 0.5, 1.4});
    const ModelVarMap map(p.model);
    const ZQSolution s = solveModel(map, quietSettings(GetParam()));
    ASSERT_EQ(s.status, SOLVE_OPT_SUCCESS);
    double sum = 0.0;
    for (size_t i = 0; i < p.a.size(); ++i) {
        EXPECT_NEAR(valueOf(s, p.xs[i].memory()), p.expected(i), 1e-5) << i;
        sum += valueOf(s, p.xs[i].memory());
    }
    EXPECT_NEAR(sum, 1.0, 1e-5);
    EXPECT_GT(s.iterations, 0);
}

TEST_P(EndToEnd, LassoLikeModelReachesTheShrinkage) {
    Lasso l({1.5, -0.2, 0.05, -2.0, 0.7, 0.0}, 0.5);
    const ModelVarMap map(l.model);
    const ZQSolution s = solveModel(map, quietSettings(GetParam()));
    ASSERT_EQ(s.status, SOLVE_OPT_SUCCESS);
    double objective = 0.0;
    for (size_t i = 0; i < l.a.size(); ++i) {
        const double e = l.expected(i);
        EXPECT_NEAR(valueOf(s, l.x.memory(), i), e, 1e-5) << i;
        EXPECT_NEAR(valueOf(s, l.z.memory(), i), e, 1e-5) << i;
        objective += 0.5 * (e - l.a[i]) * (e - l.a[i]) + l.lam * std::fabs(e);
    }
    EXPECT_NEAR(s.primalObjective, objective, 1e-5);
}

INSTANTIATE_TEST_SUITE_P(Threads, EndToEnd, ::testing::Values(1, 4));

// ---- set-up and the pieces of one run ---------------------------------------------------

// A solver set up on the model as given, ready to iterate: the transformation
// passes are left out and the rows are not equilibrated, so the set-up sees
// exactly the hand-built blocks.
struct Prepared {
    AutoBGSolver solver;
    explicit Prepared(RawModel& m, AdmmSettings s) {
        solver.passes.clear();
        solver.model = &m;
        solver.settings = std::move(s);
        solver.settings.equilibrate_data = false;
        solver.iteration = 0;
        EXPECT_EQ(solver.presolve(), 0);
    }
};

// a x + b z = c between one-element x (square term 1/2 (x - 1)^2) and z
// (term g).
RawModel scalarPair(std::shared_ptr<ProximalFunction> g, const Var& x, const Var& z, double a, double b, double c) {
    RawModel m;
    m.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0), num(1.0), x));
    g->setVars({z});
    m.addProximalFunction(g);
    // With one variable a side, label 1 is the x side.
    m.setVarIndex(x.memory(), 1);
    m.setVarIndex(z.memory(), 0);
    m.addConstraint(eq({LinTerm(x, a), LinTerm(z, b)}, c));
    return m;
}

// Minimiser of a convex one-dimensional function by golden sections.
template <class F>
double argmin1(F f, double lo, double hi) {
    const double r = 0.5 * (std::sqrt(5.0) - 1.0);
    for (int i = 0; i < 300; ++i) {
        const double a = hi - r * (hi - lo), b = lo + r * (hi - lo);
        if (f(a) < f(b)) hi = b; else lo = a;
    }
    return 0.5 * (lo + hi);
}

TEST(AutoBGSolver, SetupBuildsStagesBuffersAndRowPenalties) {
    const Var x(Memory("x", 1)), z(Memory("z", 1));
    RawModel m = scalarPair(std::make_shared<BasicPFun>(PFUN_ABS), x, z, 2.0, -3.0, 1.0);
    AdmmSettings s = quietSettings(1);
    s.init_constr_penalty = 2.0;
    Prepared p(m, s);
    AutoBGSolver& v = p.solver;
    ASSERT_EQ(v.stages.size(), 3u);
    EXPECT_EQ(v.stages[0].size(), 1u);
    EXPECT_EQ(v.stages[1].size(), 1u);
    EXPECT_EQ(v.stages[2].size(), 1u);
    EXPECT_EQ(v.xVector().size(), 1u);
    EXPECT_EQ(v.zVector().size(), 1u);
    EXPECT_EQ(v.uVector().size(), 1u);
    EXPECT_EQ(v.primalDimension(), 1);
    EXPECT_EQ(v.dualDimension(), 2);
    EXPECT_EQ(v.rowRho(0), 4.0);  // kind 1: twice rho
    EXPECT_DOUBLE_EQ(v.constraintConstantNorm, 1.0);
    EXPECT_FALSE(v.nonConvex);
    EXPECT_EQ(v.xVector()[0], 0.0);
    EXPECT_EQ(v.xMemory(-1), v.xMemory(5));  // the shared default storage
    ASSERT_EQ(v.xSolvers().size(), 1u);
    ASSERT_EQ(v.xSolvers()[0]->terms.size(), 1u);
    EXPECT_EQ(v.xSolvers()[0]->terms[0].ownCoef, 2.0);
    EXPECT_EQ(v.zSolvers()[0]->terms[0].ownCoef, -3.0);
    // setZ records the step, which the z-step image then measures.
    v.setZ({0.5});
    EXPECT_DOUBLE_EQ(v.zStepVector()[0], 0.5);
    EXPECT_DOUBLE_EQ(v.zStepImageNorm(), 1.5);
}

// A solver made with a run's settings starts from them, not from the
// global options: its penalty, relaxation and settings are the run's, and
// one made without them reads the global options.
TEST(AutoBGSolver, MadeWithSettingsStartsFromThem) {
    AdmmSettings s = quietSettings(1);
    s.init_constr_penalty = 7.5;
    s.init_over_relaxation_alpha = 1.25;
    s.abs_epsilon = 3e-7;
    const AutoBGSolver given(s);
    EXPECT_EQ(given.rho, 7.5);
    EXPECT_EQ(given.alpha, 1.25);
    EXPECT_EQ(given.settings.abs_epsilon, 3e-7);
    EXPECT_EQ(given.settings.verbose_level, 3);
    const AdmmSettings global = AdmmSettings::fromGlobalOptions();
    ASSERT_NE(global.init_constr_penalty, 7.5);
    const AutoBGSolver plain;
    EXPECT_EQ(plain.rho, global.init_constr_penalty);
    EXPECT_EQ(plain.settings.abs_epsilon, global.abs_epsilon);
}

TEST(AutoBGSolver, NonConvexModelStartsFromTheSeededPoint) {
    const Var x(Memory("x", 1)), z(Memory("z", 1));
    auto g = std::make_shared<BasicPFun>(PFUN_ABS);
    g->weight = -1.0;
    RawModel m = scalarPair(g, x, z, 1.0, -1.0, 0.0);
    Prepared p(m, quietSettings(1));
    ASSERT_TRUE(p.solver.nonConvex);
    std::mt19937 gen(42);
    auto draw = [&gen] {
        const double lo = gen(), hi = gen();
        return 2e-4 * ((lo + hi * 4294967296.0) / 18446744073709551616.0) - 1e-4;
    };
    const double x0 = draw(), z0 = draw();
    EXPECT_DOUBLE_EQ(p.solver.xVector()[0], x0);
    EXPECT_DOUBLE_EQ(p.solver.zVector()[0], z0);
}

TEST(AutoBGSolver, ProximalBlockStepsMatchBruteForce) {
    struct Case {
        int kind;
        double lam, a, b, c, rho, x, z, u;
    };
    const Case cases[] = {
        {PFUN_ABS, 0.5, 2.0, -3.0, 1.0, 2.0, 0.7, 0.1, 0.3},
        {PFUN_ABS, 3.0, 1.0, -1.0, 0.0, 1.0, 0.4, -0.2, -0.1},
        {PFUN_SQUARE, 1.5, 1.0, 2.0, -1.0, 0.5, -0.3, 0.9, 0.6},
        {PFUN_IND_GE0, 1.0, 1.0, -1.0, 2.0, 1.0, 0.2, 0.0, 0.5},
    };
    for (const Case& c : cases) {
        const Var x(Memory("x", 1)), z(Memory("z", 1));
        auto g = std::make_shared<BasicPFun>(c.kind);
        g->setCoef(c.lam);
        RawModel m = scalarPair(g, x, z, c.a, c.b, c.c);
        AdmmSettings s = quietSettings(1);
        s.init_constr_penalty = c.rho;
        Prepared p(m, s);
        AutoBGSolver& v = p.solver;
        v.xVector()[0] = c.x;
        v.zVector()[0] = c.z;
        v.uVector()[0] = c.u;
        // z step: min g(w) + rho/2 (b w + a x - c + u)^2.
        const double q = c.u - c.c + c.a * c.x;
        auto fz = [&](double w) {
            const double gv = c.kind == PFUN_ABS ? c.lam * std::fabs(w)
                              : c.kind == PFUN_SQUARE ? c.lam * 0.5 * w * w
                                                      : (w >= 0 ? 0.0 : 1e300);
            return gv + 0.5 * c.rho * (c.b * w + q) * (c.b * w + q);
        };
        const double expectedZ = argmin1(fz, -10, 10);
        v.zSolvers()[0]->solve();
        EXPECT_NEAR(v.zVector()[0], expectedZ, 1e-7) << c.kind;
        EXPECT_DOUBLE_EQ(v.zStepVector()[0], v.zVector()[0] - c.z);
        // x step: min 1/2 (w - 1)^2 + rho/2 (a w + b z - c + u)^2.
        const double qx = c.u - c.c + c.b * v.zVector()[0];
        auto fx = [&](double w) { return 0.5 * (w - 1) * (w - 1) + 0.5 * c.rho * (c.a * w + qx) * (c.a * w + qx); };
        v.xSolvers()[0]->solve();
        EXPECT_NEAR(v.xVector()[0], argmin1(fx, -10, 10), 1e-7) << c.kind;
    }
}

// Dense (Q + rho M'M) v = -c - rho M'q by elimination.
std::vector<double> denseSolve(std::vector<double> H, std::vector<double> r, int n) {
    for (int k = 0; k < n; ++k)
        for (int i = k + 1; i < n; ++i) {
            const double f = H[i * n + k] / H[k * n + k];
            for (int j = k; j < n; ++j) H[i * n + j] -= f * H[k * n + j];
            r[i] -= f * r[k];
        }
    std::vector<double> v(n);
    for (int i = n - 1; i >= 0; --i) {
        double t = r[i];
        for (int j = i + 1; j < n; ++j) t -= H[i * n + j] * v[j];
        v[i] = t / H[i * n + i];
    }
    return v;
}

TEST(AutoBGSolver, QuadraticBlockStepMatchesADenseSolve) {
    const int n = 3;
    const std::vector<double> Q = {4, 1, 0, 1, 3, 1, 0, 1, 2};  // row-major, symmetric
    const std::vector<double> c = {1, -2, 0.5};
    const std::vector<double> M = {1, 2, 0, 0, 1, -1, 3, 0, 1};  // row-major
    const Var x(Memory("x", n)), z(Memory("z", n));
    RawModel m;
    auto colMajor = [n](const std::vector<double>& rm) {
        std::vector<double> cm(rm.size());
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) cm[j * n + i] = rm[i * n + j];
        return cm;
    };
    auto rowVec = std::make_shared<OneColMatrixValue>(c);
    m.addProximalFunction(std::make_shared<QuadPFun>(brask::makeDenseMat(n, n, colMajor(Q)),
                                                     brask::makeDenseMat(1, n, c), std::vector<Var>{x}, 1.0));
    m.addProximalFunction(std::make_shared<BasicPFun>(PFUN_ABS, z));
    m.setVarIndex(x.memory(), 1);
    m.setVarIndex(z.memory(), 0);
    m.addConstraint(eq({LinTerm(brask::makeDenseMat(n, n, colMajor(M)), x), LinTerm(z, -1.0)}, 0.0));
    AdmmSettings s = quietSettings(1);
    s.init_constr_penalty = 1.5;
    Prepared p(m, s);
    AutoBGSolver& v = p.solver;
    ASSERT_EQ(v.xSolvers().size(), 1u);
    auto* bi = dynamic_cast<BiProxDouble*>(v.xSolvers()[0].get());
    ASSERT_TRUE(bi);
    EXPECT_TRUE(bi->quadraticMode);
    const std::vector<double> zv = {0.3, -0.4, 1.0}, uv = {0.2, 0.1, -0.5};
    v.zVector() = zv;
    v.uVector() = uv;
    v.xSolvers()[0]->solve();
    const double rho = 1.5;
    std::vector<double> H(Q), r(n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j)
            for (int k = 0; k < n; ++k) H[i * n + j] += rho * M[k * n + i] * M[k * n + j];
        double mq = 0.0;
        for (int k = 0; k < n; ++k) mq += M[k * n + i] * (uv[k] - zv[k]);
        r[i] = -c[i] - rho * mq;
    }
    const std::vector<double> expected = denseSolve(H, r, n);
    // The linear solver's own 1e-6 proximal regularisation sets the tolerance.
    for (int i = 0; i < n; ++i) EXPECT_NEAR(v.xVector()[i], expected[i], 1e-6) << i;
    (void)rowVec;
}

TEST(AutoBGSolver, HyperplaneBlockProjectsOntoItsSlab) {
    struct Case {
        double lo, hi;
        std::vector<double> q;  // x_i + u_i, the free minimiser
        double sum;             // expected sum of the block
    };
    const double none = 1e30;
    const Case cases[] = {
        {1.0, 1.0, {0.2, 0.3, 0.1}, 1.0},
        {-none, 5.0, {1.0, 2.0, 1.0}, 4.0},   // inside: unchanged
        {-none, 2.0, {1.0, 2.0, 1.0}, 2.0},   // above: onto the upper face
        {3.0, none, {0.5, 0.5, 0.5}, 3.0},    // below: onto the lower face
        {0.0, 1.0, {0.1, 0.2, 0.3}, 0.6},
    };
    for (const Case& c : cases) {
        RawModel m;
        std::vector<HyperPlaneIndicator::Term> terms;
        std::vector<Var> xs;
        for (size_t i = 0; i < c.q.size(); ++i) {
            const Var x(Memory("x" + std::to_string(i), 1)), z(Memory("z" + std::to_string(i), 1));
            m.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, x));
            m.setVarIndex(x.memory(), 0);
            m.setVarIndex(z.memory(), 1);
            m.addConstraint(eq({LinTerm(x, 1.0), LinTerm(z, -1.0)}, 0.0));
            terms.emplace_back(1.0, z);
        }
        m.addProximalFunction(std::make_shared<HyperPlaneIndicator>(Linear(num(c.lo)), terms, Linear(num(c.hi))));
        Prepared p(m, quietSettings(1));
        AutoBGSolver& v = p.solver;
        ADMMProx<double>* hp = nullptr;
        for (auto* side : {&v.xSolvers(), &v.zSolvers()})
            for (auto& sub : *side)
                if (dynamic_cast<HyperPlaneIndicatorProx*>(sub.get())) hp = sub.get();
        ASSERT_TRUE(hp);
        // The hyperplane's copies are coupled as -w + x = 0: its free
        // minimiser is x + u (u = 0 here).
        double* other = hp->isX ? v.zVector().data() : v.xVector().data();
        for (size_t i = 0; i < c.q.size(); ++i) other[i] = c.q[i];
        hp->solve();
        double sum = 0.0, shift = 0.0;
        for (size_t i = 0; i < c.q.size(); ++i) {
            sum += hp->values[i];
            if (i == 0) shift = hp->values[0] - c.q[0];
            EXPECT_NEAR(hp->values[i] - c.q[i], shift, 1e-12);
        }
        EXPECT_NEAR(sum, c.sum, 1e-12) << c.lo << " " << c.hi;
    }
}

// Each sub-solver names its own class: the step and solve blocks answer
// themselves, the hyperplane projection answers null.
TEST(AutoBGSolver, SubSolversNameTheirOwnClass) {
    Projection proj({0.2, 0.5, -0.1});
    Prepared p(proj.model, quietSettings(1));
    int projections = 0, others = 0;
    for (auto* side : {&p.solver.xSolvers(), &p.solver.zSolvers()})
        for (auto& sub : *side) {
            const ADMMProx<double>& view = *sub;
            EXPECT_EQ(sub->asBiProx(), dynamic_cast<BiProxDouble*>(sub.get()));
            EXPECT_EQ(view.asBiProx(), dynamic_cast<const BiProxDouble*>(&view));
            (sub->asBiProx() ? others : projections) += 1;
        }
    EXPECT_EQ(projections, 1);
    EXPECT_EQ(others, 3);
}

// The hyperplane's variables as element views of one stacked storage w, as a
// term gets them once it is moved onto one auxiliary variable: the couplings
// reach w through one whole-storage tie x - w = 0 (three rows, one entry
// each) or through one selection row per element.
TEST(AutoBGSolver, HyperplaneOverOneStackedStorageTakesAnyOneEntryRowCoupling) {
    const std::vector<double> q = {0.2, 0.9, -0.4};
    for (const bool wholeTie : {true, false}) {
        RawModel m;
        const int k = static_cast<int>(q.size());
        const Var w(Memory("w", k));
        std::vector<HyperPlaneIndicator::Term> terms;
        for (int i = 0; i < k; ++i) terms.emplace_back(1.0, Var(w.memory(), std::pair<long, long>(i, i + 1)));
        m.setVarIndex(w.memory(), 1);
        if (wholeTie) {
            const Var x(Memory("x", k));
            m.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, x));
            m.setVarIndex(x.memory(), 0);
            m.addConstraint(eq({LinTerm(x, 1.0), LinTerm(w, -1.0)}, 0.0));
        } else {
            for (int i = 0; i < k; ++i) {
                const Var x(Memory("x" + std::to_string(i), 1));
                m.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, x));
                m.setVarIndex(x.memory(), 0);
                std::vector<double> row(static_cast<size_t>(k), 0.0);
                row[static_cast<size_t>(i)] = 1.0;
                m.addConstraint(eq({LinTerm(x, 1.0), LinTerm(brask::makeDenseMat(1, k, row), w, -1.0)}, 0.0));
            }
        }
        m.addProximalFunction(std::make_shared<HyperPlaneIndicator>(Linear(num(1.0)), terms, Linear(num(1.0))));
        Prepared p(m, quietSettings(1));
        AutoBGSolver& v = p.solver;
        ADMMProx<double>* hp = nullptr;
        for (auto* side : {&v.xSolvers(), &v.zSolvers()})
            for (auto& sub : *side)
                if (dynamic_cast<HyperPlaneIndicatorProx*>(sub.get())) hp = sub.get();
        ASSERT_TRUE(hp) << wholeTie;
        double* other = hp->isX ? v.zVector().data() : v.xVector().data();
        for (int i = 0; i < k; ++i) other[i] = q[static_cast<size_t>(i)];
        hp->solve();
        // Onto sum w = 1: every element moves by the same shift.
        const double shift = (1.0 - std::accumulate(q.begin(), q.end(), 0.0)) / k;
        for (int i = 0; i < k; ++i)
            EXPECT_NEAR(hp->values[i], q[static_cast<size_t>(i)] + shift, 1e-12) << wholeTie << " " << i;
    }
}

TEST(AutoBGSolver, CouplingOutsideTheBlockIsAnInternalError) {
    const Var x(Memory("x", 1)), z(Memory("z", 1));
    RawModel m = scalarPair(std::make_shared<BasicPFun>(PFUN_ABS), x, z, 1.0, -1.0, 0.0);
    Prepared p(m, quietSettings(1));
    BiProxDouble extra(&p.solver.settings, &p.solver, p.solver.decomposed().zBlocks[0], false);
    CouplingTerm t = p.solver.zSolvers()[0]->terms[0];
    t.ownIndex = 7;  // no storage of this block
    extra.terms.push_back(t);
    EXPECT_THROW(extra.prepare(), ObjNotProximable);
}

// One-element x under fx in the rows a1 x + b1 z1 = 0 and a2 x + b2 z2 = 0,
// z1 and z2 under f1 and f2 on the other side.
RawModel twoRows(const Var& x, const Var& z1, const Var& z2, std::shared_ptr<ProximalFunction> fx,
                 std::shared_ptr<ProximalFunction> f1, std::shared_ptr<ProximalFunction> f2, double a1, double b1,
                 double a2, double b2) {
    RawModel m;
    m.addProximalFunction(std::move(fx));
    m.addProximalFunction(std::move(f1));
    m.addProximalFunction(std::move(f2));
    m.setVarIndex(x.memory(), 0);
    m.setVarIndex(z1.memory(), 1);
    m.setVarIndex(z2.memory(), 1);
    m.addConstraint(eq({LinTerm(x, a1), LinTerm(z1, b1)}, 0.0));
    m.addConstraint(eq({LinTerm(x, a2), LinTerm(z2, b2)}, 0.0));
    return m;
}

TEST(AutoBGSolver, DualResidualScaleIsTheNormOfATransposeY) {
    // x takes part in two rows: x - z1 = 0 and 2 x - z2 = 0.
    const Var x(Memory("x", 1)), z1(Memory("z1", 1)), z2(Memory("z2", 1));
    RawModel m = twoRows(x, z1, z2, std::make_shared<BasicPFun>(PFUN_SQUARE, x), std::make_shared<BasicPFun>(PFUN_ABS, z1),
                         std::make_shared<BasicPFun>(PFUN_ABS, z2), 1.0, -1.0, 2.0, -1.0);
    AdmmSettings s = quietSettings(1);
    s.init_constr_penalty = 2.0;
    Prepared p(m, s);
    ASSERT_EQ(p.solver.uVector().size(), 2u);
    p.solver.uVector() = {1.0, 1.0};
    EXPECT_DOUBLE_EQ(p.solver.dualResidualScale(), 2.0 * 3.0);
}

// The scale of the dual test is rho times the larger of A'u and B'u,
// each gathered per element over the records.
TEST(AutoBGSolver, DualResidualScaleCountsBothSidesOfTheDual) {
    struct Case {
        const char* label;
        double a1, b1, a2, b2;  // rows a1 x + b1 z1 = 0 and a2 x + b2 z2 = 0
        std::vector<double> u;
    };
    const std::vector<Case> cases = {
        {"x side larger", 1.0, -1.0, 2.0, -1.0, {1.0, 1.0}},
        {"z side larger", 1.0, -3.0, 1.0, -2.0, {1.0, 1.0}},
        {"opposite duals cancel on x", 1.0, -1.0, 1.0, -1.0, {0.5, -0.5}},
    };
    for (const Case& c : cases) {
        const Var x(Memory("x", 1)), z1(Memory("z1", 1)), z2(Memory("z2", 1));
        RawModel m = twoRows(x, z1, z2, std::make_shared<BasicPFun>(PFUN_ZERO, x),
                             std::make_shared<BasicPFun>(PFUN_ABS, z1), std::make_shared<BasicPFun>(PFUN_ABS, z2), c.a1,
                             c.b1, c.a2, c.b2);
        AdmmSettings s = quietSettings(1);
        s.init_constr_penalty = 2.0;
        Prepared p(m, s);
        ASSERT_EQ(p.solver.uVector().size(), 2u) << c.label;
        p.solver.uVector() = c.u;
        const double atu = std::fabs(c.a1 * c.u[0] + c.a2 * c.u[1]);
        const double btu = std::hypot(c.b1 * c.u[0], c.b2 * c.u[1]);
        EXPECT_DOUBLE_EQ(p.solver.dualResidualScale(), 2.0 * std::max(atu, btu)) << c.label;
    }
}

// With nothing but a zero term on the x side, rho A'u equals the dual
// residual after every x step (the x step makes A'(Ax + Bz - c + u) = 0).
// A scale of A'u alone would then measure the residual against itself and
// leave the relative threshold no part in the test; the z side's B'u keeps
// the scale of the dual, |z| + 1/2 (z - 3)^2 with x = z1 = z2 here.
TEST(AutoBGSolver, DualScaleIsNotTheDualResidualWithoutAnXObjective) {
    const Var x(Memory("x", 1)), z1(Memory("z1", 1)), z2(Memory("z2", 1));
    RawModel m = twoRows(x, z1, z2, std::make_shared<BasicPFun>(PFUN_ZERO, x), std::make_shared<BasicPFun>(PFUN_ABS, z1),
                         std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0), num(3.0), z2), 1.0, -1.0, 1.0, -1.0);
    AdmmSettings s = quietSettings(1);
    s.adjust_constr_penalty_para = false;
    s.init_constr_penalty = 0.5;
    Prepared p(m, s);
    AutoBGSolver& v = p.solver;
    ASSERT_EQ(v.xVector().size(), 1u);
    for (int it = 0; it < 12; ++it) ASSERT_EQ(v.iterate(), 1);
    v.refreshAll();
    const double atu = 0.5 * std::fabs(v.uVector()[0] + v.uVector()[1]);
    const double btu = 0.5 * std::hypot(v.uVector()[0], v.uVector()[1]);
    ASSERT_GT(v.dualResidual, 0.0);
    EXPECT_NEAR(atu, v.dualResidual, 1e-12);
    EXPECT_DOUBLE_EQ(v.dualResidualScale(), std::max(atu, btu));
    EXPECT_GT(v.dualResidualScale(), 10.0 * v.dualResidual);
    EXPECT_GT(v.dualTolerance(), v.settings.rel_epsilon * 10.0 * v.dualResidual);
}

TEST(AutoBGSolver, NonFiniteIterateEndsWithoutValues) {
    Lasso l({std::numeric_limits<double>::quiet_NaN(), 1.0}, 0.5);
    const ModelVarMap map(l.model);
    const ZQSolution s = solveModel(map, quietSettings(1));
    EXPECT_EQ(s.status, SOLVE_NAN_FOUND);
    EXPECT_TRUE(s.scalarValues.empty());
    EXPECT_TRUE(s.vectorValues.empty());
}

// A stop must be a real fixed point: residuals of 0 at an iterate whose
// rounding exceeds the tolerances (here the z step's, against an absolute
// dual tolerance of sqrt(10) 1e-9) prove nothing. x = z = v at every entry
// of the lasso pair, u = 0: both residuals and the gap are exactly 0.
TEST(AutoBGSolver, ConvergenceNeedsTolerancesAboveTheIteratesRounding) {
    struct Row {
        double v;
        bool converged;
    };
    for (const Row row : {Row{1.0, true}, Row{1e3, true}, Row{1e7, false}, Row{1e15, false}}) {
        SCOPED_TRACE(row.v);
        Lasso l({1.5, -0.2, 0.05, -2.0, 0.7}, 0.5);
        Prepared p(l.model, quietSettings(1));
        AutoBGSolver& v = p.solver;
        std::fill(v.xVector().begin(), v.xVector().end(), row.v);
        std::fill(v.zVector().begin(), v.zVector().end(), row.v);
        std::fill(v.zStepVector().begin(), v.zStepVector().end(), 0.0);
        std::fill(v.uVector().begin(), v.uVector().end(), 0.0);
        v.refreshAll();
        ASSERT_EQ(v.primalResidual, 0.0);
        ASSERT_EQ(v.dualResidual, 0.0);
        EXPECT_EQ(v.residualsResolved(), row.converged);
        EXPECT_EQ(isConverged(v), row.converged);
    }
}

TEST(AutoBGSolver, ReportedMeasuresBelongToTheReturnedIterate) {
    for (const int limit : {37, 50, 51}) {
        Lasso l({1.5, -0.2, 0.7}, 0.5);
        AdmmSettings s = quietSettings(1);
        s.iter_num_limit = limit;
        s.statistics_info_collect_iter_gap = 10;
        s.iter_print_iter_gap = 10;
        const ModelVarMap map(l.model);
        const ZQSolution r = solveModel(map, s);
        ASSERT_TRUE(statusHasSolution(r.status)) << r.status;
        double f = 0.0, res = 0.0;
        for (size_t i = 0; i < l.a.size(); ++i) {
            const double xv = valueOf(r, l.x.memory(), i), zv = valueOf(r, l.z.memory(), i);
            f += 0.5 * (xv - l.a[i]) * (xv - l.a[i]) + l.lam * std::fabs(zv);
            res += (xv - zv) * (xv - zv);
        }
        EXPECT_NEAR(r.primalObjective, f, 1e-12) << limit;
        EXPECT_NEAR(r.primalGap, std::sqrt(res), 1e-12) << limit;
    }
}

TEST(AutoBGSolver, EveryAcceleratedSweepIsSafeguardTested) {
    Lasso l({1.5, -0.2, 0.05, -2.0, 0.7}, 0.5);
    AdmmSettings s = quietSettings(1);
    s.anderson_acceleration_lookback = 5;
    s.anderson_acceleration_interval = 7;
    s.statistics_info_collect_iter_gap = 10;
    s.iter_print_iter_gap = 10;
    s.init_constr_penalty = 0.05;  // slow plain iteration, room to accelerate
    Prepared p(l.model, s);
    int accelerated = 0;
    for (int k = 0; k < 200; ++k) {
        ASSERT_EQ(p.solver.iterate(), 1);
        if (p.solver.acceleratedNow()) {
            ++accelerated;
            EXPECT_TRUE(p.solver.safeguardDone()) << k;
        }
    }
    EXPECT_GT(accelerated, 0);
}


// Three dense row blocks A_i x - w_i = 0 over one x: the x step's A x is
// made once (one stacked product) for the z targets, the dual update and the
// residuals. With over-relaxation, Anderson steps and penalty changes moving
// x and u between the readers, the iterates stay those of a solver whose
// readers each form their own products.
TEST(AutoBGSolver, SharedXImageFollowsEveryMoveOfX) {
    const int n = 6, k = 2, K = 3;
    std::mt19937 gen(5);
    std::normal_distribution<double> normal(0.0, 1.0);
    RawModel m;
    const Var x(Memory("x", n));
    std::vector<double> a(n);
    for (double& v : a) v = normal(gen);
    m.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0), column(a), x));
    m.setVarIndex(x.memory(), 1);
    for (int i = 0; i < K; ++i) {
        const Var w(Memory("w" + std::to_string(i), k));
        std::vector<double> A(static_cast<size_t>(k * n));
        for (double& v : A) v = normal(gen);
        m.addProximalFunction(std::make_shared<BasicPFun>(PFUN_ABS, w));
        m.setVarIndex(w.memory(), 0);
        m.addConstraint(eq({LinTerm(brask::makeDenseMat(k, n, A), x), LinTerm(w, -1.0)}, 0.5));
    }
    AdmmSettings s = quietSettings(1);
    s.anderson_acceleration_lookback = 3;
    s.anderson_acceleration_interval = 5;
    s.using_over_relaxation = true;
    s.init_over_relaxation_alpha = 1.6;
    auto run = [&](bool reuse, RawModel& model, AutoBGSolver& v) {
        v.passes.clear();
        v.setReuseXImage(reuse);
        v.model = &model;
        v.settings = s;
        v.iteration = 0;
        ASSERT_EQ(v.presolve(), 0);
        for (int it = 0; it < 80; ++it) ASSERT_EQ(v.iterate(), 1);
    };
    RawModel m1(m), m2(m);
    AutoBGSolver shared, own;
    run(true, m1, shared);
    run(false, m2, own);
    ASSERT_EQ(shared.xSolvers().size(), 1u);
    EXPECT_EQ(shared.xSolvers()[0]->stackedTerms.size(), 1u);
    EXPECT_TRUE(own.xSolvers()[0]->stackedTerms.empty());
    auto agree = [](const std::vector<double>& p, const std::vector<double>& q, const char* what) {
        ASSERT_EQ(p.size(), q.size()) << what;
        for (size_t i = 0; i < p.size(); ++i) EXPECT_NEAR(p[i], q[i], 1e-9 * (1.0 + std::fabs(q[i]))) << what << i;
    };
    agree(shared.xVector(), own.xVector(), "x");
    agree(shared.zVector(), own.zVector(), "z");
    agree(shared.uVector(), own.uVector(), "u");
    // x moved from outside (an accelerator's setX, a restored state): the
    // residuals follow the new x, not the last x step's product.
    std::vector<double> moved = own.xVector();
    for (double& v : moved) v += normal(gen);
    for (AutoBGSolver* v : {&shared, &own}) {
        v->saveState();
        v->setX(moved);
        v->refreshAll();
    }
    agree(shared.primalResidualVector(), own.primalResidualVector(), "r after setX ");
    for (AutoBGSolver* v : {&shared, &own}) {
        ASSERT_EQ(v->iterate(), 1);
        v->restoreState();
        v->refreshAll();
    }
    agree(shared.primalResidualVector(), own.primalResidualVector(), "r after restoreState ");
}

// A rejected extrapolation falls back to the plain step in the same
// iteration: with a safeguard that rejects every one (factor 0), the run is
// the plain iteration, iterate for iterate; no iteration is lost.
TEST(AutoBGSolver, RejectedExtrapolationsLeaveThePlainIteration) {
    Lasso plainModel({1.5, -0.2, 0.05, -2.0, 0.7}, 0.5), acceleratedModel({1.5, -0.2, 0.05, -2.0, 0.7}, 0.5);
    AdmmSettings s = quietSettings(1);
    s.init_constr_penalty = 0.05;  // slow plain iteration, room to accelerate
    s.iter_print_iter_gap = 10;
    s.anderson_acceleration_lookback = 0;  // the plain iteration
    Prepared plain(plainModel.model, s);
    s.anderson_acceleration_lookback = 5;
    s.anderson_acceleration_interval = 3;
    s.anderson_acceleration_safeguard_factor = 0.0;
    s.verbose_level = 0;
    std::string text;
    auto previous = util::setLogSink([&text](util::LogLevel, std::string_view t) { text += t; });
    Prepared accelerated(acceleratedModel.model, s);
    for (int k = 0; k < 150; ++k) {
        ASSERT_EQ(plain.solver.iterate(), 1);
        ASSERT_EQ(accelerated.solver.iterate(), 1);
    }
    util::setLogSink(previous);
    EXPECT_NE(text.find("[Anderson] Safeguard rejected at iter="), std::string::npos);
    EXPECT_EQ(accelerated.solver.anderson()->keptSteps(), 0);
    EXPECT_EQ(accelerated.solver.xVector(), plain.solver.xVector());
    EXPECT_EQ(accelerated.solver.zVector(), plain.solver.zVector());
    EXPECT_EQ(accelerated.solver.uVector(), plain.solver.uVector());
}

// Three ways through an iteration give the same run, bit for bit: the
// runner's pass (runIteration with its row recorder), iterate() followed by
// checkTermination() as a caller drives it, and the framework's slots in
// their order. The runner's row is taken after the residuals and before the
// terminal test, which sees it.
TEST(AutoBGSolver, RunnersPassSlotsAndIterateAgree) {
    struct Case {
        const char* label;
        int lookback, gap, threads;
        double alpha;
    };
    // A terminal rule that never stops and notes how many rows it saw.
    class RowWitness : public TerminalChecker {
    public:
        explicit RowWitness(const std::vector<std::vector<double>>* rows, std::vector<int>* seen)
            : rows(rows), seen(seen) {}
        std::string name() const override { return "rowWitness"; }
        int check(const ADMM& s) const override {
            seen->push_back(static_cast<int>(rows->size()) - s.iteration);
            return 0;
        }
        const std::vector<std::vector<double>>* rows;
        std::vector<int>* seen;
    };
    auto row = [](const AutoBGSolver& v) {
        std::vector<double> r;
        for (SolverAttr a : {SolverAttr::PrimalInf, SolverAttr::DualInf, SolverAttr::PrimalObj, SolverAttr::AlmObj,
                             SolverAttr::Rho, SolverAttr::Alpha, SolverAttr::Metric1})
            r.push_back(v.attrValue(a));
        return r;
    };
    for (const Case c : {Case{"plain", 0, 1, 1, 1.0}, Case{"anderson", 5, 1, 1, 1.0}, Case{"relaxed", 0, 1, 1, 1.6},
                         Case{"statistics gap", 3, 5, 1, 1.0}, Case{"parallel", 0, 1, 2, 1.0}}) {
        SCOPED_TRACE(c.label);
        AdmmSettings s = quietSettings(c.threads);
        s.init_constr_penalty = 0.05;
        s.iter_num_limit = 600;
        s.anderson_acceleration_lookback = c.lookback;
        s.anderson_acceleration_interval = 3;
        s.using_over_relaxation = c.alpha != 1.0;
        s.init_over_relaxation_alpha = c.alpha;
        s.statistics_info_collect_iter_gap = c.gap;
        s.iter_print_iter_gap = c.gap;
        const std::vector<double> target{1.5, -0.2, 0.05, -2.0, 0.7};
        Lasso la(target, 0.5), lb(target, 0.5), lc(target, 0.5);
        Prepared a(la.model, s), b(lb.model, s), cs(lc.model, s);
        std::vector<std::vector<double>> rowsA, rowsB, rowsC;
        std::vector<int> seen;
        a.solver.terminalCheckers.insert(a.solver.terminalCheckers.begin(), std::make_unique<RowWitness>(&rowsA, &seen));
        const std::function<void()> record = [&] { rowsA.push_back(row(a.solver)); };
        bool stopA = false, stopB = false, stopC = false;
        for (int k = 0; k < s.iter_num_limit && !(stopA && stopB && stopC); ++k) {
            if (!stopA) {
                const IterationOutcome o = a.solver.runIteration(&record);
                ASSERT_EQ(o.step, 1) << k;
                stopA = o.stopped;
            }
            if (!stopB) {
                ASSERT_EQ(b.solver.iterate(), 1) << k;
                rowsB.push_back(row(b.solver));
                stopB = b.solver.checkTermination();
            }
            if (!stopC) {
                AutoBGSolver& v = cs.solver;
                v.status = 0;
                v.updateParameters();
                ASSERT_EQ(v.solveSubProblem(), 1) << k;
                const int n = v.settings.statistics_info_collect_iter_gap;
                if (n <= 1 || v.iteration % n == 0) v.endIteration();
                ++v.iteration;
                rowsC.push_back(row(v));
                stopC = v.checkTermination();
            }
            ASSERT_EQ(stopA, stopB) << k;
            ASSERT_EQ(stopA, stopC) << k;
        }
        ASSERT_EQ(rowsA.size(), rowsB.size());
        ASSERT_EQ(rowsA.size(), rowsC.size());
        for (size_t k = 0; k < rowsA.size(); ++k) {
            ASSERT_TRUE(util::sameBits(rowsA[k], rowsB[k])) << k;
            ASSERT_TRUE(util::sameBits(rowsA[k], rowsC[k])) << k;
        }
        for (const AutoBGSolver* other : {&b.solver, &cs.solver}) {
            EXPECT_TRUE(util::sameBits(a.solver.xVector(), other->xVector()));
            EXPECT_TRUE(util::sameBits(a.solver.zVector(), other->zVector()));
            EXPECT_TRUE(util::sameBits(a.solver.uVector(), other->uVector()));
        }
        EXPECT_EQ(a.solver.status, b.solver.status);
        // The terminal test ran at every check and always after the row of its iteration.
        ASSERT_FALSE(seen.empty());
        for (int d : seen) EXPECT_EQ(d, 0);
    }
}

TEST(AutoBGSolver, AndersonEngineAnnouncesItself) {
    struct Case {
        int lookback;
        bool type1;
        const char* line;
    };
    for (const Case c : {Case{0, true, nullptr}, Case{5, false, "[Anderson] Acceleration enabled with lookback=5, interval=10, type=II\n"},
                         Case{3, true, "[Anderson] Acceleration enabled with lookback=3, interval=10, type=I\n"}}) {
        Lasso l({1.0, 2.0}, 0.1);
        AdmmSettings s = quietSettings(1);
        s.verbose_level = 1;
        s.anderson_acceleration_lookback = c.lookback;
        s.anderson_acceleration_type1 = c.type1;
        s.anderson_acceleration_regularization = 1e-8;
        std::string text;
        auto previous = util::setLogSink([&text](util::LogLevel, std::string_view t) { text += t; });
        Prepared p(l.model, s);
        util::setLogSink(previous);
        if (!c.line) {
            EXPECT_FALSE(p.solver.anderson());
            EXPECT_EQ(text.find("[Anderson]"), std::string::npos);
        } else {
            ASSERT_TRUE(p.solver.anderson());
            EXPECT_EQ(p.solver.andersonCurrent().size(), 2u + 2u + 2u);
            EXPECT_NE(text.find(c.line), std::string::npos) << text;
        }
    }
}

TEST(AutoBGSolver, ExtractionKeysTheModelsStoragesByShape) {
    // A 2 x 3 variable goes to the vector values in column-major order, a
    // one-element one to the scalar values.
    const Memory mm("m", 6);
    const Var mv(mm, RangeList{{0, 6}}, 2, 3);
    const Var s(Memory("s", 1)), t(Memory("t", 1));
    RawModel model;
    model.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0), column({1, 2, 3, 4, 5, 6}), mv));
    model.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0), num(7.0), s));
    model.addProximalFunction(std::make_shared<BasicPFun>(PFUN_ABS, t));
    model.setVarIndex(mm, 1);
    model.setVarIndex(s.memory(), 1);
    model.setVarIndex(t.memory(), 0);
    model.addConstraint(eq({LinTerm(s, 1.0), LinTerm(t, -1.0)}, 0.0));
    Prepared p(model, quietSettings(1));
    for (int k = 0; k < 200; ++k) p.solver.iterate();
    p.solver.status = SOLVE_MAX_ITER;
    p.solver.extractSolution();
    const ZQSolution& r = p.solver.solution;
    ASSERT_EQ(r.vectorValues.count(mm), 1u);
    const std::vector<double>& v = r.vectorValues.at(mm);
    ASSERT_EQ(v.size(), 6u);
    for (size_t i = 0; i < 6; ++i) EXPECT_NEAR(v[i], double(i + 1), 1e-9);
    EXPECT_EQ(r.scalarValues.count(mm), 0u);
    EXPECT_EQ(r.scalarValues.count(s.memory()), 1u);
    EXPECT_EQ(r.iterations, 200);
    EXPECT_EQ(r.status, SOLVE_MAX_ITER);
    (void)mv;
}

TEST(AutoBGSolver, SummaryWithoutSolutionHasThreeLines) {
    Lasso l({1.0}, 0.1);
    Prepared p(l.model, quietSettings(1));
    SolveRun run;
    run.status = SOLVE_INFEASIBLE;
    run.seconds = 0.25;
    std::string text;
    auto previous = util::setLogSink([&text](util::LogLevel, std::string_view t) { text += t; });
    p.solver.printSummary(&l.model, run, 0.25);
    util::setLogSink(previous);
    const std::string expected = std::string("Status:") + std::string(39, ' ') + "SOLVE_INFEASIBLE" + std::string(4, ' ') +
                                 "\n" + "Total solving time(s):" + std::string(24, ' ') + "0.25" + std::string(16, ' ') +
                                 "\n" + "Optimal objective:" + std::string(28, ' ') + "inf" + std::string(17, ' ') + "\n";
    EXPECT_EQ(text, expected);
}


// Relaxed ADMM's z step minimises g(z) + rho/2 |B z + q|^2 with the relaxed
// target q, and the dual update then sets u to B z + q: so after every step
// grad g(z) + rho B'u = 0 holds exactly, on every record. x is a pair with
// 1/2 |x - a|^2 tied to z by x - z = 0; z carries 1/2 |z - b|^2 and, in some
// rows, a record of z alone (2 z_1 = 3, with or without a scalar twin) whose
// target once lacked the relaxed part (alpha - 1) B z_old.
TEST(AutoBGSolver, RelaxedZStepsAreStationaryForTheUpdatedDual) {
    struct Row {
        const char* name;
        bool zOnlyRecord;
        bool relax;
    };
    const std::vector<double> a{1.0, -2.0}, b{0.5, 3.0};
    for (const Row row : {Row{"coupled rows only", false, true}, Row{"a record of z alone", true, true},
                          Row{"a record of z alone, plain", true, false}}) {
        SCOPED_TRACE(row.name);
        const Var x(Memory("x", 2)), z(Memory("z", 2));
        RawModel m;
        m.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0), column(a), x));
        m.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0), column(b), z));
        m.setVarIndex(x.memory(), 1);
        m.setVarIndex(z.memory(), 0);
        m.addConstraint(eq({LinTerm(x, 1.0), LinTerm(z, -1.0)}, 0.0));
        if (row.zOnlyRecord) {
            Linear body;
            body.terms.emplace_back(brask::makeDenseMat(1, 2, std::vector<double>{2.0, 0.0}), z, 1.0);
            m.addConstraint(Constraint(num(3.0), std::move(body), num(3.0)));
        }
        AdmmSettings s = quietSettings(1);
        s.using_over_relaxation = row.relax;
        s.init_over_relaxation_alpha = 1.6;
        s.init_constr_penalty = 0.7;
        Prepared p(m, s);
        AutoBGSolver& v = p.solver;
        bool zOnly = false;
        for (const BlockConstraint& bc : v.decomposed().blockConstraints) zOnly = zOnly || (bc.zMatrix && !bc.xMatrix);
        ASSERT_EQ(zOnly, row.zOnlyRecord);
        std::vector<double> vx(v.xVector().size()), vz(v.zVector().size());
        double worst = 0.0;
        for (int k = 0; k < 40; ++k) {
            ASSERT_EQ(v.iterate(), 1);
            v.transposeProduct(v.uVector().data(), vx.data(), vz.data());
            // 1/2 |z - b|^2 has gradient z - b.
            for (size_t i = 0; i < v.zVector().size(); ++i) worst = std::max(worst, std::fabs(v.zVector()[i] - b[i] + v.rho * vz[i]));
        }
        EXPECT_LE(worst, 1e-12);
    }
}

TEST(AutoBGSolver, RelaxationAndCheckSchedule) {
    Lasso l({1.0, -2.0}, 0.1);
    AdmmSettings s = quietSettings(1);
    s.using_over_relaxation = true;
    s.init_over_relaxation_alpha = 1.5;
    s.statistics_info_collect_iter_gap = 1;
    Prepared p(l.model, s);
    AutoBGSolver& v = p.solver;
    struct Case {
        int k;
        double alpha;
        bool relaxed;
    };
    for (const Case c : {Case{0, 1.5, false}, Case{5, 1.5, false}, Case{6, 1.5, true}, Case{6, 1.0, false},
                         Case{9, std::numeric_limits<double>::quiet_NaN(), true}}) {
        v.iteration = c.k;
        v.alpha = c.alpha;
        EXPECT_EQ(v.zSolvers()[0]->relaxed(), c.relaxed) << c.k << " " << c.alpha;
        EXPECT_FALSE(v.xSolvers()[0]->relaxed());  // x targets never relax
    }
    v.alpha = 1.5;
    // Off the 25 grid the check decides nothing and computes nothing.
    v.iteration = 7;
    ASSERT_EQ(v.lastCheckIteration(), -1);
    EXPECT_FALSE(v.checkTerminal());
    EXPECT_EQ(v.lastCheckIteration(), -1);
    v.iteration = 25;
    v.checkTerminal();
    EXPECT_EQ(v.lastCheckIteration(), 25);
}


TEST(AutoBGSolver, ConstructorInstallsPassesAndStrategiesInOrder) {
    AutoBGSolver solver;
    ASSERT_EQ(solver.passes.size(), kStandardPassNames.size());
    for (size_t i = 0; i < solver.passes.size(); ++i) EXPECT_STREQ(solver.passes[i]->name(), kStandardPassNames[i]) << i;
    std::vector<std::string> rho, alpha;
    for (const auto& st : solver.strategies.at("rho")) rho.push_back(st->name());
    for (const auto& st : solver.strategies.at("alpha")) alpha.push_back(st->name());
    // Highest priority first, registration order among equals.
    EXPECT_EQ(rho, (std::vector<std::string>{"RhoBounderStrategy", "SRARhoStrategy", "ConvergenceSlowStrategy",
                                             "RhoIncreaseStrategy", "RhoReduceStrategy", "NonConvexRhoReduceStrategy",
                                             "DefaultRhoUpdateStrategy"}));
    EXPECT_EQ(alpha, std::vector<std::string>{"DefaultAlphaStrategy"});
    EXPECT_EQ(solver.accelerators.size(), 1u);
}

// ---- dispatch -------------------------------------------------------------------------

SolveRun fakeScalarSolve(ObjLAModelData& data, AdmmSettings&, const std::vector<IterationColumnSpec>&) {
    SolveRun run;
    run.solution.status = SOLVE_MAX_ITER;
    run.solution.iterations = 17;
    run.solution.primalValues.assign(data.f.size(), 0.25);
    run.seconds = 0.5;
    return run;
}

TEST(SolveModel, DispatchesBySolveMethod) {
    const Var x(Memory("x", 1)), z(Memory("z", 1));
    RawModel m = scalarPair(std::make_shared<BasicPFun>(PFUN_ABS), x, z, 1.0, -1.0, 0.0);
    const ModelVarMap map(m);
    struct Case {
        int method;
        bool hook;
        int status;
    };
    for (const Case c : {Case{7, false, 0}, Case{-1, false, 0}, Case{1, false, SOLVE_ERROR}, Case{1, true, SOLVE_MAX_ITER},
                         Case{0, false, SOLVE_OPT_SUCCESS}}) {
        setScalarSolveHook(c.hook ? fakeScalarSolve : nullptr);
        AdmmSettings s = quietSettings(1);
        s.solve_method = c.method;
        const ZQSolution r = solveModel(map, s);
        EXPECT_EQ(r.status, c.status) << c.method;
        if (c.status == 0 || c.status == SOLVE_ERROR) EXPECT_TRUE(r.scalarValues.empty());
        if (c.hook) {
            EXPECT_EQ(r.iterations, 17);
            EXPECT_DOUBLE_EQ(r.solveTime, 0.5);
        }
        if (c.status == SOLVE_OPT_SUCCESS) EXPECT_NEAR(valueOf(r, x.memory()), 0.0, 1e-5);  // 1/2 (x-1)^2 + abs(x): 0
    }
    // The scalar road refuses a model of vector variables.
    Lasso l({1.0, -1.0}, 0.1);
    const ModelVarMap vectorMap(l.model);
    AdmmSettings s = quietSettings(1);
    s.solve_method = 1;
    setScalarSolveHook(fakeScalarSolve);
    EXPECT_THROW(solveModel(vectorMap, s), ObjNotProximable);
    setScalarSolveHook(nullptr);
}

TEST(AutoBGSolver, SummaryLines) {
    Lasso l({1.0, -1.0}, 0.1);
    std::string text;
    auto previous = util::setLogSink([&text](util::LogLevel, std::string_view t) { text += t; });
    AdmmSettings s = quietSettings(1);
    s.verbose_level = 2;
    const ModelVarMap map(l.model);
    const ZQSolution r = solveModel(map, s);
    util::setLogSink(previous);
    ASSERT_EQ(r.status, SOLVE_OPT_SUCCESS);
    const std::string status = std::string("Status:") + std::string(39, ' ') + "SOLVE_OPT_SUCCESS";
    EXPECT_NE(text.find(status), std::string::npos) << text;
    EXPECT_NE(text.find("Total solving time(s):"), std::string::npos);
    EXPECT_NE(text.find("Optimal objective:"), std::string::npos);
    EXPECT_NE(text.find("The model residual (norm1,norm2) is:  "), std::string::npos);
}

}  // namespace
}  // namespace auto_bg_solver_test
}  // namespace zq
