// The hyperplane sub-solver against an independent dense minimiser of its
// sub-problem, iteration by iteration, and the closing summary's objective
// line on a model of known optimum.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "admm/ADMMProx.h"
#include "admm/AutoBGSolver.h"
#include "admm/SolveModel.h"
#include "linear/LinTerm.h"
#include "linear/Linear.h"
#include "matrix/DenseMat.h"
#include "matrix/Matrix.h"
#include "prox/BasicPFun.h"
#include "prox/vector/HyperPlaneIndicator.h"
#include "rawmodel/RawModel.h"
#include "util/Log.h"
#include "util/OptionTable.h"
#include "util/SolveStatus.h"
#include "linear/Constraint.h"

namespace zq {
namespace hyper_plane_prox_test {
namespace {

ValuePtr num(double v) { return std::make_shared<ScalarValue>(v); }
ValuePtr column(std::vector<double> v) { return std::make_shared<OneColMatrixValue>(std::move(v)); }

// States an equality as a two-sided constraint whose lower and upper bounds are both rhs.
Constraint eq(std::vector<LinTerm> terms, double rhs) {
    Linear body;
    body.terms = std::move(terms);
    return Constraint(num(rhs), std::move(body), num(rhs));
}

// The options must be defined before the global table is read into the settings. Tolerances are
// far tighter than the 1e-5 used on the objective below, so the stopping error does not decide
// that comparison, and the high iteration limit gives the run room to reach them. Method 0 solves
// the members of a stage in order.
AdmmSettings settingsFor(int verbose) {
    defineAdmmOptions();
    AdmmSettings s = AdmmSettings::fromGlobalOptions();
    s.verbose_level = verbose;
    s.abs_epsilon = 1e-10;
    s.rel_epsilon = 1e-10;
    s.iter_num_limit = 20000;
    s.iter_sub_solve_method = 0;
    return s;
}

// Three vector variables of four rows with square terms toward a_k, copies
// z_k in one slab block  lo <= 2 z_0 - z_1 + 0.5 z_2 <= hi  (an equality row,
// a one-sided row, a two-sided row and an open row), x_0 - z_0 = 0,
// x_1 - 2 z_1 = 0 and x_2 - diag(2, 1, -3, 0.5) z_2 = 0, so the block's
// diagonal is not uniform and one tie is read row by row.
struct SlabModel {
    static constexpr int kRows = 4;
    RawModel model;
    std::vector<Var> xs, zs;

    // Rows 0 to 3 get the bounds [1, 1], (-inf, 0.25], [-0.5, 0.5] and (-inf, inf), so one solve
    // covers a fixed, a one-sided, a two-sided and a free row.
    SlabModel() {
        const double inf = std::numeric_limits<double>::infinity();
        const std::vector<std::vector<double>> a = {{0.3, -1.0, 2.0, 0.5}, {1.2, 0.4, -0.7, 0.0}, {-0.5, 0.9, 0.1, 3.0}};
        const double scale[] = {1.0, 2.0};
        const double coef[] = {2.0, -1.0, 0.5};
        std::vector<HyperPlaneIndicator::Term> terms;
        for (int k = 0; k < 3; ++k) {
            const Var x(Memory("x" + std::to_string(k), kRows)), z(Memory("z" + std::to_string(k), kRows));
            model.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0), column(a[k]), x));
            // Puts the x variables in one ADMM block and their copies z in the other, so the
            // square terms and the slab constraint meet only through the ties.
            model.setVarIndex(x.memory(), 0);
            model.setVarIndex(z.memory(), 1);
            if (k < 2) {
                model.addConstraint(eq({LinTerm(x, 1.0), LinTerm(z, -scale[k])}, 0.0));
            } else {
                std::vector<double> d(kRows * kRows, 0.0);
                // Signs are flipped because the tie is written as x_2 + D z_2 = 0. The first
                // entry, -2, therefore means x_2 = 2 z_2 in row 0.
                const double diagonal[] = {-2.0, -1.0, 3.0, -0.5};
                // Index i * kRows + i is the diagonal entry in row-major and column-major storage
                // alike.
                for (int i = 0; i < kRows; ++i) d[static_cast<size_t>(i * kRows + i)] = diagonal[i];
                model.addConstraint(eq({LinTerm(x, 1.0), LinTerm(brask::makeDenseMat(kRows, kRows, d), z)}, 0.0));
            }
            terms.emplace_back(coef[k], z);
            xs.push_back(x);
            zs.push_back(z);
        }
        model.addProximalFunction(std::make_shared<HyperPlaneIndicator>(
            Linear(column({1.0, -inf, -0.5, -inf})), terms, Linear(column({1.0, 0.25, 0.5, inf}))));
    }
};

// The minimiser of sum_t 1/2 |M_t v + q_t|^2 subject to the block's row
// slabs, from the own matrices read entry by entry: a D-weighted projection
// of the free minimiser, row by row.
std::vector<double> referenceSolve(const HyperPlaneIndicatorProx& h) {
    // D collects the diagonal of the summed M_t' M_t and g the matching -M_t' q_t, so g / D is the
    // free minimiser. Off-diagonal products are not formed, which is exact only while the columns
    // of each own matrix are orthogonal, as with the scaled identities and the diagonal matrix
    // used here.
    const size_t L = static_cast<size_t>(h.blockLength());
    std::vector<double> D(L, 0.0), g(L, 0.0);
    for (const CouplingTerm& t : h.terms) {
        std::vector<double> q(static_cast<size_t>(t.own->rows));
        h.targetVector(t, q.data());
        // Several terms may act on the same variable; the offset maps a term's columns to that
        // variable's part of the block, and the sums accumulate there.
        const int offset = h.storageOffsets[static_cast<size_t>(t.ownIndex)];
        for (int j = 0; j < t.own->cols; ++j)
            for (int i = 0; i < t.own->rows; ++i) {
                const double m = t.own->get(i, j);
                D[static_cast<size_t>(offset + j)] += m * m;
                g[static_cast<size_t>(offset + j)] -= m * q[static_cast<size_t>(i)];
            }
    }
    // The cast is unchecked: the function held by this sub-solver must be a HyperPlaneIndicator.
    const auto& f = static_cast<const HyperPlaneIndicator&>(*h.function);
    std::vector<double> v(L);
    for (int i = 0; i < h.n; ++i) {
        // For row i, s is the slab expression at the free minimiser and w is the sum of a_k^2 /
        // D_k, the amount by which s falls per unit of multiplier.
        double s = 0.0, w = 0.0;
        for (int k = 0; k < h.K; ++k) {
            // The block is stored variable by variable, so the entries of one row lie n apart.
            const size_t at = static_cast<size_t>(k * h.n + i);
            s += h.coefficients[static_cast<size_t>(k)] * g[at] / D[at];
            w += h.coefficients[static_cast<size_t>(k)] * h.coefficients[static_cast<size_t>(k)] / D[at];
        }
        const double lo = f.lower->getBroadcast(i, 0), hi = f.upper->getBroadcast(i, 0);
        const double b = std::fmin(std::fmax(s, lo), hi);
        for (int k = 0; k < h.K; ++k) {
            const size_t at = static_cast<size_t>(k * h.n + i);
            // With D = 1, coefficients 2, -1, 0.5 and upper bound 1, s = 6.25 gives w = 5.25 and a
            // multiplier of 1. The entries move by -2, +1 and -0.5, which lowers s by 5.25 to
            // exactly 1. If s already lies within its bounds, b equals s and the free minimiser is
            // kept.
            v[at] = (g[at] - (s - b) / w * h.coefficients[static_cast<size_t>(k)]) / D[at];
        }
    }
    return v;
}

// Looks through both sides, x first, because the solver may place the block on either one. onZ is
// written only when a sub-solver is found, and the returned pointer still belongs to the solver.
// Null means that no hyperplane sub-solver was chosen.
HyperPlaneIndicatorProx* hyperplaneSolver(AutoBGSolver& solver, bool& onZ) {
    for (bool z : {false, true})
        for (auto& s : z ? solver.zSolvers() : solver.xSolvers())
            if (auto* h = dynamic_cast<HyperPlaneIndicatorProx*>(s.get())) {
                onZ = z;
                return h;
            }
    return nullptr;
}

TEST(HyperPlaneProx, IteratesMatchDenseMinimiserOfTheSubProblem) {
    SlabModel m;
    AutoBGSolver solver;
    // Without transfer passes the block reaches the solver as it was built, which the checks on K,
    // n and the number of uniform ties rely on.
    solver.passes.clear();
    solver.model = &m.model;
    solver.settings = settingsFor(3);
    solver.settings.using_over_relaxation = false;
    solver.iteration = 0;
    ASSERT_EQ(solver.presolve(), 0);
    bool onZ = false;
    HyperPlaneIndicatorProx* h = hyperplaneSolver(solver, onZ);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(h->K, 3);
    ASSERT_EQ(h->n, SlabModel::kRows);
    // The scaled-identity ties keep their factor, the diagonal one its rows.
    ASSERT_EQ(h->termUniform.size(), 3u);
    // Two ties are multiples of the identity and one is a general diagonal, so two flags are set
    // and four row entries are stored, one for each row of the diagonal tie.
    size_t uniform = 0;
    for (char u : h->termUniform) uniform += u ? 1 : 0;
    EXPECT_EQ(uniform, 2u);
    EXPECT_EQ(h->entryIndex.size(), static_cast<size_t>(SlabModel::kRows));
    const size_t L = static_cast<size_t>(h->blockLength());
    for (int k = 0; k < 40; ++k) {
        solver.iterate();
        // The block solved from the state the run reached, against the
        // reference from the same state.
        const std::vector<double> ref = referenceSolve(*h);
        // The reference and the old values have to be taken before solve(), which overwrites
        // h->values in place.
        const std::vector<double> before(h->values, h->values + L);
        h->solve();
        for (size_t e = 0; e < L; ++e) {
            // The tolerance is absolute near zero and relative for large entries.
            EXPECT_NEAR(h->values[e], ref[e], 1e-12 * (1.0 + std::fabs(ref[e]))) << "iteration " << k << " element " << e;
            // On the z side the sub-solver also records the change made by the solve, which must
            // equal new minus old values.
            if (onZ) EXPECT_NEAR(h->stepValues[e], h->values[e] - before[e], 1e-15);
        }
        // Stops at the first bad iteration, since later ones start from the state it left and
        // would only repeat the failure.
        ASSERT_FALSE(HasFailure()) << "iteration " << k;
    }
}

// The indicator's own projection and value with many variables (read
// variable by variable) and with few, against a row-by-row reference.
TEST(HyperPlaneProx, IndicatorProjectionAndValueAgreeWithRowReference) {
    const double inf = std::numeric_limits<double>::infinity();
    const int n = 5;
    // Three variables take the path for few and twelve the path for many; both must agree with the
    // same reference.
    for (int K : {3, 12}) {
        std::vector<HyperPlaneIndicator::Term> terms;
        std::vector<double> a;
        for (int k = 0; k < K; ++k) {
            a.push_back(k % 3 == 0 ? -1.5 + 0.1 * k : 0.5 + 0.25 * k);
            terms.emplace_back(a.back(), Var(Memory("v" + std::to_string(k), n)));
        }
        const std::vector<double> lo = {1.0, -inf, -2.0, 0.0, -inf}, hi = {1.0, 3.0, 2.0, inf, inf};
        const HyperPlaneIndicator h(Linear(column(lo)), terms, Linear(column(hi)));
        std::vector<double> x(static_cast<size_t>(K * n));
        for (size_t e = 0; e < x.size(); ++e) x[e] = std::sin(1.7 * static_cast<double>(e)) * 3.0;
        std::vector<double> ref = x;
        double q = 0.0;
        // The squared length of the coefficient vector, shared by all rows. For K = 3 the
        // coefficients are -1.5, 0.75 and 1, so q = 3.8125.
        for (double c : a) q += c * c;
        for (int i = 0; i < n; ++i) {
            double s = 0.0;
            for (int k = 0; k < K; ++k) s += a[static_cast<size_t>(k)] * x[static_cast<size_t>(k * n + i)];
            const double b = std::fmin(std::fmax(s, lo[static_cast<size_t>(i)]), hi[static_cast<size_t>(i)]);
            // Moves the row along the coefficient vector until its sum reaches b. Rows already
            // within their bounds have s equal to b and stay as they are.
            for (int k = 0; k < K; ++k) ref[static_cast<size_t>(k * n + i)] -= a[static_cast<size_t>(k)] * (s - b) / q;
        }
        std::vector<double> y = x;
        // The starting point breaks at least one row, so the indicator is infinite. After the
        // projection it must be exactly 0, although the row sums are then met only up to rounding.
        EXPECT_EQ(h.getDVecFun()(y.data()), inf) << K;
        h.getDVecProxFun()(1.0, y.data());
        for (size_t e = 0; e < y.size(); ++e) EXPECT_NEAR(y[e], ref[e], 1e-12) << K << " " << e;
        EXPECT_EQ(h.getDVecFun()(y.data()), 0.0) << K;
        std::vector<float> yf(x.begin(), x.end());
        // The single-precision version starts from the same point and is held to a looser
        // tolerance because of float rounding.
        h.getSVecProxFun()(1.0f, yf.data());
        for (size_t e = 0; e < yf.size(); ++e) EXPECT_NEAR(yf[e], ref[e], 1e-4) << K << " " << e;
    }
}

// 1/2 sum (x_i - a_i)^2 subject to sum x = 1: x_i = a_i - (sum a - 1) / n.
struct Projection {
    RawModel model;
    std::vector<double> a;
    // The sum constraint is placed on the copies z, and the ties z_i = x_i carry it over to the x
    // variables that hold the square terms.
    explicit Projection(std::vector<double> target) : a(std::move(target)) {
        std::vector<HyperPlaneIndicator::Term> terms;
        for (size_t i = 0; i < a.size(); ++i) {
            const Var x(Memory("x" + std::to_string(i), 1)), z(Memory("z" + std::to_string(i), 1));
            model.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0), num(a[i]), x));
            model.setVarIndex(x.memory(), 0);
            model.setVarIndex(z.memory(), 1);
            model.addConstraint(eq({LinTerm(x, 1.0), LinTerm(z, -1.0)}, 0.0));
            terms.emplace_back(1.0, z);
        }
        model.addProximalFunction(std::make_shared<HyperPlaneIndicator>(terms, 0, Linear(num(1.0))));
    }
    // All entries shift by the same d, so the objective is n d^2 / 2. For the target used below
    // the sum is 2.8, d = 1.8 / 5 = 0.36 and the optimum is 0.324.
    double optimum() const {
        double sum = 0.0;
        for (double v : a) sum += v;
        const double d = (sum - 1.0) / static_cast<double>(a.size());
        return 0.5 * static_cast<double>(a.size()) * d * d;
    }
};

// Returns NaN when the label is absent. A NaN fails any EXPECT_NEAR, so a missing line cannot pass
// as a match.
double printedObjective(const std::string& text) {
    const std::string label = "Optimal objective:";
    const size_t at = text.find(label);
    if (at == std::string::npos) return std::numeric_limits<double>::quiet_NaN();
    // Label left-justified in 46 characters, then the value.
    EXPECT_EQ(text.compare(at + label.size(), 46 - label.size(), std::string(46 - label.size(), ' ')), 0) << text;
    return std::strtod(text.c_str() + at + 46, nullptr);
}

// The constant is added before scaling: with constant 1 and scale 4 the expected value is 4 *
// 1.324 = 5.296. The printed line and the returned solution must both show this value of the
// user's model.
TEST(HyperPlaneProx, SummaryPrintsTheModelObjectiveWithConstantAndScale) {
    struct Case {
        double constant, scale;
    };
    for (const Case c : {Case{0.0, 1.0}, Case{5.0, 1.0}, Case{-2.5, -1.0}, Case{1.0, 4.0}}) {
        Projection p({0.3, 0.8, -0.2, 0.5, 1.4});
        p.model.objConstant = c.constant;
        p.model.objScale = c.scale;
        std::string text;
        auto previous = util::setLogSink([&text](util::LogLevel, std::string_view t) { text += t; });
        const ModelVarMap map(p.model);
        const ZQSolution s = solveModel(map, settingsFor(2));
        // The sink refers to the local text, so the old one is put back before the ASSERT below,
        // which could leave the test early and keep a dangling reference in place.
        util::setLogSink(previous);
        ASSERT_EQ(s.status, SOLVE_OPT_SUCCESS) << text;
        const double expected = c.scale * (c.constant + p.optimum());
        EXPECT_NEAR(printedObjective(text), expected, 1e-5 * (1.0 + std::fabs(expected)))
            << "constant " << c.constant << " scale " << c.scale << "\n" << text;
        EXPECT_NEAR(s.primalObjective, expected, 1e-5 * (1.0 + std::fabs(expected)));
    }
}

}  // namespace
}  // namespace hyper_plane_prox_test
}  // namespace zq
