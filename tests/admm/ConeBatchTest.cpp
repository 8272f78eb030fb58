// Batched stepping of cone blocks, and the flat targets and dual update of
// their block constraints: the same iterates, bit for bit, as every block
// stepping alone through its own products; and a batched solve that ends at
// the closed-form projection onto the cones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "admm/AutoBGSolver.h"
#include "admm/BlockBatch.h"
#include "linear/Constraint.h"
#include "linear/LinTerm.h"
#include "linear/Linear.h"
#include "matrix/DenseMat.h"
#include "matrix/MatrixConstruction.h"
#include "prox/BasicPFun.h"
#include "prox/QuadPFun.h"
#include "prox/scalar/SecondOrderCone.h"
#include "rawmodel/RawModel.h"
#include "support/DenseValues.h"
#include "support/ProductSettings.h"
#include "util/MyException.h"
#include "util/SolveStatus.h"
#include "util/HotLoops.h"

namespace zq {
namespace cone_batch_test {
namespace {

using support::column;
using support::dense;

Constraint equal(std::vector<LinTerm> terms, const std::vector<double>& rhs) {
    Linear body;
    body.terms = std::move(terms);
    return Constraint(column(rhs), std::move(body), column(rhs));
}

// How a cone s = (v, t) of k + 1 elements is tied to M x + r.
enum class Tie {
    Identity,     // M x - s = -r: the own matrix is -I
    Scaled,       // M x - 2 s = -r
    Permuted,     // M x - P s = -r, P a signed permutation
    TwoRows       // the rows of v and of t in two constraints
};

// minimise 1/2 mu |x|^2 + f'x  s.t.  |A_i x + b_i| <= c_i'x + d_i, x of n
// elements, one cone per entry of `sizes` (its k), in the decomposed form:
// x on one side, the cones' variables on the other.
struct Socp {
    int n = 12;
    std::vector<int> sizes;
    Tie tie = Tie::Identity;
    // With two rows a cone, every third cone's t tied to a constant alone (no
    // x side).
    bool constantT = false;
    unsigned seed = 7;

    void build(RawModel& m) const {
        std::mt19937_64 gen(seed);
        std::normal_distribution<double> normal(0.0, 1.0);
        const Var x(Memory("x", n));
        m.setVarIndex(x.memory(), 0);
        std::vector<int> qi, qj;
        std::vector<double> qv, f(static_cast<size_t>(n));
        for (int j = 0; j < n; ++j) {
            qi.push_back(j);
            qj.push_back(j);
            qv.push_back(0.05);
            f[static_cast<size_t>(j)] = normal(gen);
        }
        m.addProximalFunction(std::make_shared<QuadPFun>(brask::fromTriplets(qi, qj, qv, n, n), dense(1, n, f),
                                                         std::vector<Var>{x}, 1.0));
        for (size_t c = 0; c < sizes.size(); ++c) {
            const int k = sizes[c];
            std::vector<double> M(static_cast<size_t>(k + 1) * n), r(static_cast<size_t>(k + 1));
            for (double& e : M) e = normal(gen) / std::sqrt(static_cast<double>(n));
            for (double& e : r) e = 0.5 * normal(gen);
            r[static_cast<size_t>(k)] = 2.0 + std::fabs(r[static_cast<size_t>(k)]);
            const std::string name = "s" + std::to_string(c);
            std::vector<double> minusR(r.size());
            for (size_t i = 0; i < r.size(); ++i) minusR[i] = -r[i];
            const Memory mem(name, k + 1);
            m.setVarIndex(mem, 1);
            const Var s(mem);
            m.addProximalFunction(
                std::make_shared<SOC>(Var(mem, std::pair<long, long>(0, k)), Var(mem, std::pair<long, long>(k, k + 1)), 1.0));
            if (tie == Tie::TwoRows) {
                // [-I 0] s = -(A x + b) and [0 -1] s = -(c'x + d), or t = d alone.
                std::vector<double> V(static_cast<size_t>(k) * (k + 1), 0.0), T(static_cast<size_t>(k + 1), 0.0);
                for (int i = 0; i < k; ++i) V[static_cast<size_t>(i) * (k + 1) + i] = -1.0;
                T[static_cast<size_t>(k)] = -1.0;
                const std::vector<double> Mv(M.begin(), M.begin() + static_cast<long>(k) * n), Mt(M.end() - n, M.end());
                m.addConstraint(equal({LinTerm(dense(k, n, Mv), x, 1.0), LinTerm(dense(k, k + 1, V), s, 1.0)},
                                      std::vector<double>(minusR.begin(), minusR.end() - 1)));
                if (constantT && c % 3 == 0)
                    m.addConstraint(equal({LinTerm(dense(1, k + 1, T), s, 1.0)}, {minusR.back()}));
                else
                    m.addConstraint(equal({LinTerm(dense(1, n, Mt), x, 1.0), LinTerm(dense(1, k + 1, T), s, 1.0)},
                                          {minusR.back()}));
                continue;
            }
            if (tie == Tie::Permuted) {
                // Row i takes element (i * 5 + 2) mod (k + 1), every other one negated.
                std::vector<double> P(static_cast<size_t>(k + 1) * (k + 1), 0.0);
                for (int i = 0; i <= k; ++i)
                    P[static_cast<size_t>(i) * (k + 1) + (i * 5 + 2) % (k + 1)] = i % 2 ? 1.0 : -1.0;
                // A permutation while 5 is prime to k + 1, as for every size used.
                m.addConstraint(equal({LinTerm(dense(k + 1, n, M), x, 1.0), LinTerm(dense(k + 1, k + 1, P), s, 1.0)},
                                      minusR));
            } else {
                m.addConstraint(equal({LinTerm(dense(k + 1, n, M), x, 1.0), LinTerm(s, tie == Tie::Scaled ? -2.0 : -1.0)},
                                      minusR));
            }
        }
    }
};

AdmmSettings settingsFor(bool relax, bool adjust, bool parallel) {
    AdmmSettings s = support::productSettings();
    s.verbose_level = 3;
    s.abs_epsilon = 1e-9;
    s.rel_epsilon = 1e-9;
    s.iter_num_limit = 300;
    s.iter_sub_solve_method = parallel ? 1 : 0;
    s.using_over_relaxation = relax;
    s.init_over_relaxation_alpha = 1.6;
    s.adjust_constr_penalty_para = adjust;
    return s;
}

struct Outcome {
    std::vector<double> x, z, u, zStep;
    double objective = 0.0, primal = 0.0, dual = 0.0, rho = 0.0;
    int iterations = 0, status = 0;
    size_t zMembers = 0;
    int vectorBatches = 0;
};

Outcome run(const Socp& model, const AdmmSettings& s, bool batch, bool image) {
    RawModel m;
    model.build(m);
    AutoBGSolver solver;
    solver.passes.clear();  // the model is in decomposed form already
    solver.model = &m;
    solver.settings = s;
    solver.setBatchBlocks(batch);
    solver.setReuseXImage(image);
    EXPECT_EQ(solver.presolve(), 0);
    Outcome r;
    r.zMembers = solver.stages.at(1).size();
    for (const auto& member : solver.stages.at(1))
        r.vectorBatches += dynamic_cast<const VectorBlockBatch*>(member.get()) != nullptr;
    for (int k = 0; k < s.iter_num_limit; ++k) {
        EXPECT_EQ(solver.iterate(), 1);
        if (solver.checkTermination()) break;
    }
    r.x = solver.xVector();
    r.z = solver.zVector();
    r.u = solver.uVector();
    r.zStep = solver.zStepVector();
    solver.refreshAll();
    r.objective = solver.primalObjective;
    r.primal = solver.primalResidual;
    r.dual = solver.dualResidual;
    r.rho = solver.rho;
    r.iterations = solver.iteration;
    r.status = solver.status;
    return r;
}

using util::sameBits;

class ConeBatch : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("ZQ_THREADPOOL_THREADS", "4", 0); }
};

TEST_F(ConeBatch, BatchedConesGiveTheIteratesOfSingleBlocks) {
    const std::vector<int> mixedSizes = {1, 2, 3, 5, 8, 13, 21, 30, 4, 1};
    const std::vector<int> even = std::vector<int>(6, 6);
    struct Case {
        const char* name;
        Socp model;
        bool relax, adjust, parallel;
        bool image = true;  // off: the z steps form their own A x
    };
    const Case cases[] = {
        {"cones of 1 to 30", {12, mixedSizes}, false, false, false},
        {"cones of 1 to 30, relaxed", {12, mixedSizes}, true, false, false},
        {"cones of 1 to 30, penalty updates", {12, mixedSizes}, false, true, false},
        {"equal cones, relaxed, penalty updates", {20, even}, true, true, false},
        {"equal cones on the pool", {20, even, Tie::Identity, false, 3}, true, true, true},
        {"scaled coupling", {12, mixedSizes, Tie::Scaled}, false, true, false},
        {"scaled coupling, relaxed", {12, mixedSizes, Tie::Scaled}, true, false, false},
        {"signed permutations", {10, {1, 2, 3, 5, 7, 12, 21, 28}, Tie::Permuted}, false, true, false},
        {"signed permutations, relaxed", {10, {1, 2, 3, 5, 7, 12, 21, 28}, Tie::Permuted}, true, true, false},
        {"two constraints a cone", {12, mixedSizes, Tie::TwoRows}, false, true, false},
        {"two constraints a cone, relaxed", {12, mixedSizes, Tie::TwoRows}, true, false, false},
        {"constant t rows", {12, mixedSizes, Tie::TwoRows, true}, true, true, false},
        {"constant t rows on the pool", {12, mixedSizes, Tie::TwoRows, true, 11}, false, true, true},
        {"without the x image", {12, mixedSizes, Tie::TwoRows, true}, true, true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AdmmSettings s = settingsFor(c.relax, c.adjust, c.parallel);
        const Outcome alone = run(c.model, s, false, c.image);
        const Outcome batched = run(c.model, s, true, c.image);
        EXPECT_EQ(alone.vectorBatches, 0);
        EXPECT_EQ(batched.vectorBatches, 1);
        EXPECT_EQ(batched.zMembers, 1u);
        EXPECT_EQ(alone.zMembers, c.model.sizes.size());
        EXPECT_GT(alone.iterations, 25);
        EXPECT_EQ(batched.iterations, alone.iterations);
        EXPECT_EQ(batched.status, alone.status);
        EXPECT_TRUE(sameBits(batched.x, alone.x));
        EXPECT_TRUE(sameBits(batched.z, alone.z));
        EXPECT_TRUE(sameBits(batched.u, alone.u));
        EXPECT_TRUE(sameBits(batched.zStep, alone.zStep));
        EXPECT_TRUE(sameBits(batched.objective, alone.objective)) << batched.objective << " " << alone.objective;
        EXPECT_TRUE(sameBits(batched.primal, alone.primal));
        EXPECT_TRUE(sameBits(batched.dual, alone.dual));
        EXPECT_TRUE(sameBits(batched.rho, alone.rho));
    }
}

// The projection of (v, t) onto |v| <= t.
std::vector<double> projected(std::vector<double> p) {
    const size_t k = p.size() - 1;
    double s = 0.0;
    for (size_t i = 0; i < k; ++i) s += p[i] * p[i];
    s = std::sqrt(s);
    const double t = p[k];
    if (s <= t) return p;
    if (s <= -t) return std::vector<double>(p.size(), 0.0);
    const double a = (t / s + 1.0) * 0.5;
    for (size_t i = 0; i < k; ++i) p[i] *= a;
    p[k] = s * a;
    return p;
}

TEST_F(ConeBatch, BatchedSolveEndsAtTheProjectionOntoTheCones) {
    // minimise 1/2 |x - a|^2 over x whose slices lie in cones: x* is the
    // slice-wise projection of a. Points inside, in the polar cone and
    // outside both.
    const std::vector<std::vector<double>> points = {
        {0.3, 2.0}, {3.0, -1.0, 0.5}, {-0.5, 0.2, 0.1, -3.0}, {1.0, 2.0, -2.0, 0.5, 1.0}, {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.7},
        {2.0, -1.0, 0.5, 0.25, -3.0, 1.5, 0.0, 1.0, -0.5, 2.5},
    };
    int n = 0;
    for (const auto& p : points) n += static_cast<int>(p.size());
    RawModel m;
    const Var x(Memory("x", n));
    m.setVarIndex(x.memory(), 0);
    std::vector<int> qi;
    std::vector<double> a, ones(static_cast<size_t>(n), 1.0);
    for (const auto& p : points) a.insert(a.end(), p.begin(), p.end());
    std::vector<double> minusA(a.size());
    for (int j = 0; j < n; ++j) {
        qi.push_back(j);
        minusA[static_cast<size_t>(j)] = -a[static_cast<size_t>(j)];
    }
    m.addProximalFunction(
        std::make_shared<QuadPFun>(brask::fromTriplets(qi, qi, ones, n, n), dense(1, n, minusA), std::vector<Var>{x}, 1.0));
    int at = 0;
    for (size_t c = 0; c < points.size(); ++c) {
        const int k = static_cast<int>(points[c].size()) - 1;
        const Memory mem("s" + std::to_string(c), k + 1);
        m.setVarIndex(mem, 1);
        m.addProximalFunction(std::make_shared<SOC>(Var(mem, std::pair<long, long>(0, k)), Var(mem, std::pair<long, long>(k, k + 1)), 1.0));
        std::vector<double> S(static_cast<size_t>(k + 1) * n, 0.0);
        for (int i = 0; i <= k; ++i) S[static_cast<size_t>(i) * n + at + i] = 1.0;
        m.addConstraint(equal({LinTerm(dense(k + 1, n, S), x, 1.0), LinTerm(Var(mem), -1.0)},
                              std::vector<double>(static_cast<size_t>(k + 1), 0.0)));
        at += k + 1;
    }
    AutoBGSolver solver;
    solver.passes.clear();
    solver.model = &m;
    solver.settings = settingsFor(true, true, false);
    solver.settings.iter_num_limit = 5000;
    ASSERT_EQ(solver.presolve(), 0);
    ASSERT_EQ(solver.stages.at(1).size(), 1u);
    ASSERT_NE(dynamic_cast<const VectorBlockBatch*>(solver.stages.at(1).front().get()), nullptr);
    for (int k = 0; k < solver.settings.iter_num_limit; ++k) {
        ASSERT_EQ(solver.iterate(), 1);
        if (solver.checkTermination()) break;
    }
    EXPECT_EQ(solver.status, SOLVE_OPT_SUCCESS);
    at = 0;
    for (const auto& p : points) {
        const std::vector<double> want = projected(p);
        for (size_t i = 0; i < p.size(); ++i) {
            EXPECT_NEAR(solver.xVector()[static_cast<size_t>(at) + i], want[i], 1e-6) << "x " << at + i;
            EXPECT_NEAR(solver.zVector()[static_cast<size_t>(at) + i], want[i], 1e-6) << "z " << at + i;
        }
        at += static_cast<int>(p.size());
    }
}

TEST_F(ConeBatch, BlockOverStoragesThatAreNotNeighboursIsRefused) {
    // The cone (v, t) with another block's storage w between v and t: a
    // step writes the block as one run, so it would write over w. The set-up
    // refuses the block instead.
    RawModel m;
    const Var x(Memory("x", 4));
    m.setVarIndex(x.memory(), 0);
    std::vector<int> qi{0, 1, 2, 3};
    std::vector<double> ones(4, 1.0);
    m.addProximalFunction(std::make_shared<QuadPFun>(brask::fromTriplets(qi, qi, ones, 4, 4),
                                                     dense(1, 4, {-1.0, 2.0, 0.5, 3.0}), std::vector<Var>{x}, 1.0));
    const Memory v("v", 2), w("w", 1), t("t", 1);
    for (const Memory& mem : {v, w, t}) m.setVarIndex(mem, 1);
    m.addProximalFunction(std::make_shared<SOC>(Var(v), Var(t), 1.0));
    m.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, Var(w)));
    auto pick = [](int row) {
        std::vector<double> r(4, 0.0);
        r[static_cast<size_t>(row)] = 1.0;
        return r;
    };
    std::vector<double> rows01 = pick(0);
    const std::vector<double> second = pick(1);
    rows01.insert(rows01.end(), second.begin(), second.end());
    m.addConstraint(equal({LinTerm(dense(2, 4, rows01), x, 1.0), LinTerm(Var(v), -1.0)}, {0.0, 0.0}));
    m.addConstraint(equal({LinTerm(dense(1, 4, pick(2)), x, 1.0), LinTerm(Var(w), -1.0)}, {0.0}));
    m.addConstraint(equal({LinTerm(dense(1, 4, pick(3)), x, 1.0), LinTerm(Var(t), -1.0)}, {0.0}));
    for (const bool batch : {false, true}) {
        SCOPED_TRACE(batch ? "batched" : "alone");
        AutoBGSolver solver;
        solver.passes.clear();
        solver.model = &m;
        solver.settings = settingsFor(false, false, false);
        solver.setBatchBlocks(batch);
        EXPECT_THROW(solver.presolve(), ObjNotProximable);
    }
}

}  // namespace
}  // namespace cone_batch_test
}  // namespace zq
