// Batched stepping of separable blocks: the same iterates, bit for bit, as
// every block stepping alone, on mixed models whose blocks batch, batch in
// several runs, or do not batch at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "admm/AutoBGSolver.h"
#include "admm/BlockBatch.h"
#include "linear/LinTerm.h"
#include "linear/Linear.h"
#include "matrix/MatrixConstruction.h"
#include "prox/BasicPFun.h"
#include "prox/QuadPFun.h"
#include "prox/vector/HyperPlaneIndicator.h"
#include "rawmodel/RawModel.h"
#include "util/OptionTable.h"
#include "util/SolveStatus.h"
#include "linear/Constraint.h"
#include "util/HotLoops.h"

namespace zq {
namespace block_batch_test {
namespace {

// Checks that an ADMM solver which steps runs of similar scalar blocks together gives the same
// results, to the bit, as one that steps them singly. Mixed::build turns tables of Kind rows into
// a RawModel, runMixed presolves and iterates that model with batching on or off, and the tests
// compare the two Outcome records. Each run builds its own model and solver from the same
// description, so the batching switch is the one input that differs. The last test stops after
// presolve and looks only at how the blocks were cut into stage members.
ValuePtr num(double v) { return std::make_shared<ScalarValue>(v); }

Constraint eq(std::vector<LinTerm> terms, double rhs) {
    Linear body;
    body.terms = std::move(terms);
    return Constraint(num(rhs), std::move(body), num(rhs));
}

// One scalar term w * c * h(a t - b) of the table.
struct Kind {
    // The weight is kept apart from c because the two reach the function by different routes, c
    // through setCoef and weight as a field, and a change of weight between neighbours ends a
    // batch.
    int kind;
    double a, b, c, weight;
};

// x_i carries xKinds[i], z_i carries zKinds[i], coupled by p x_i + q z_i = r
// with coefficients varying by row. Extras:
//  shared   - z_0 also enters a second row with a new x (two terms on a block);
//  quad     - a quadratic x block over two variables, each tied to its own z;
//  plane    - three z copies in a hyperplane block sum(z) = 1, tied to square x;
//  vector   - a 3-element pair v - w = 0 (a block row, not scalar rows).
struct Mixed {
    // Both lists must have the same length: build loops over xKinds and indexes zKinds with the
    // same i, without a check.
    std::vector<Kind> xKinds, zKinds;
    // The test tables set these flags by position, so their order is part of the interface: after
    // the two lists come shared, quad, plane, vector, constants, varied. Inserting or moving a
    // flag silently changes what the cases mean.
    bool shared = false, quad = false, plane = false, vector = false;
    bool constants = true;  // some rows with a nonzero constant
    bool varied = true;     // row coefficients that vary from row to row

    void build(RawModel& m) const {
        int label = 0;
        // Every coupled pair puts x at variable index 1 and z at index 0; the single variables
        // made further down follow the same split. The name suffix must be unique within a model,
        // hence the running label and the q and h prefixes.
        auto pair = [&](const std::string& name) {
            const Var x(Memory("x" + name, 1)), z(Memory("z" + name, 1));
            m.setVarIndex(x.memory(), 1);
            m.setVarIndex(z.memory(), 0);
            return std::pair<Var, Var>(x, z);
        };
        auto term = [&](const Kind& k, const Var& v) {
            auto f = std::make_shared<BasicPFun>(k.kind, num(k.a), num(k.b), v);
            f->setCoef(k.c);
            f->weight = k.weight;
            m.addProximalFunction(f);
        };
        std::vector<Var> zs;
        for (size_t i = 0; i < xKinds.size(); ++i) {
            auto [x, z] = pair(std::to_string(label++));
            term(xKinds[i], x);
            term(zKinds[i], z);
            // The coefficients cycle with different periods, p through 1, 1.25, 1.5 and q through
            // -0.5, -1, and rows 1, 5, 9 and so on get the constant. Row 5, for example, has p = 1
            // + 0.25 * 2 = 1.5, q = -1 and r = 0.3, so it reads 1.5 x - z = 0.3.
            const double p = varied ? 1.0 + 0.25 * static_cast<double>(i % 3) : 1.0;
            const double q = varied && i % 2 == 0 ? -0.5 : -1.0;
            m.addConstraint(eq({LinTerm(x, p), LinTerm(z, q)}, constants && i % 4 == 1 ? 0.3 : 0.0));
            zs.push_back(z);
        }
        // With the default coefficients z_0 now sits in two rows, x_0 - 0.5 z_0 = 0 and xs + 2 z_0
        // = -0.2, so its step has to gather from both. An empty table has no z_0 to share, hence
        // the second condition.
        if (shared && !zs.empty()) {
            const Var x(Memory("xs", 1));
            m.setVarIndex(x.memory(), 1);
            term({PFUN_SQUARE, 1.0, 0.4, 1.0, 1.0}, x);
            m.addConstraint(eq({LinTerm(x, 1.0), LinTerm(zs.front(), 2.0)}, -0.2));
        }
        if (quad) {
            auto [x1, z1] = pair("q1");
            auto [x2, z2] = pair("q2");
            // The triplets give the full symmetric matrix [[2, 0.5], [0.5, 1]], whose determinant
            // of 1.75 makes it positive definite. The off-diagonal entries tie x1 and x2 together,
            // so this block cannot be split into scalar ones.
            auto Q = brask::fromTriplets({0, 0, 1, 1}, {0, 1, 0, 1}, {2.0, 0.5, 0.5, 1.0}, 2, 2);
            auto c = brask::fromTriplets({0, 0}, {0, 1}, {-1.0, 0.5}, 1, 2);
            m.addProximalFunction(std::make_shared<QuadPFun>(Q, c, std::vector<Var>{x1, x2}, 1.0));
            term({PFUN_ABS, 1.0, 0.0, 0.2, 1.0}, z1);
            term({PFUN_ABS, 1.0, 0.0, 0.2, 1.0}, z2);
            m.addConstraint(eq({LinTerm(x1, 1.0), LinTerm(z1, -1.0)}, 0.0));
            m.addConstraint(eq({LinTerm(x2, 1.0), LinTerm(z2, -1.0)}, 0.0));
        }
        // These z copies get no term of their own; the hyperplane is the one function on them. The
        // squares are centred at 0, 0.2 and 0.4, which sum to 0.6 rather than 1, so the constraint
        // really moves the solution.
        if (plane) {
            std::vector<HyperPlaneIndicator::Term> terms;
            for (int i = 0; i < 3; ++i) {
                auto [x, z] = pair("h" + std::to_string(i));
                term({PFUN_SQUARE, 1.0, 0.2 * i, 1.0, 1.0}, x);
                m.addConstraint(eq({LinTerm(x, 1.0), LinTerm(z, -1.0)}, 0.0));
                terms.emplace_back(1.0, z);
            }
            m.addProximalFunction(std::make_shared<HyperPlaneIndicator>(terms, 0, Linear(num(1.0))));
        }
        if (vector) {
            const Var v(Memory("v", 3)), w(Memory("w", 3));
            m.setVarIndex(v.memory(), 1);
            m.setVarIndex(w.memory(), 0);
            auto f = std::make_shared<BasicPFun>(PFUN_SQUARE, num(1.0), num(0.5), v);
            m.addProximalFunction(f);
            auto g = std::make_shared<BasicPFun>(PFUN_ABS, w);
            g->setCoef(0.1);
            m.addProximalFunction(g);
            m.addConstraint(eq({LinTerm(v, 1.0), LinTerm(w, -1.0)}, 0.0));
        }
    }
};

AdmmSettings settingsFor(bool parallel, bool relax, bool adjust) {
    // The options are defined before they are read into the settings on the next line, so keep
    // this order.
    defineAdmmOptions();
    AdmmSettings s = AdmmSettings::fromGlobalOptions();
    s.verbose_level = 3;
    // Tolerances this tight keep the runs going for many iterations, while the limit of 400 bounds
    // the time for cases that do not reach them.
    s.abs_epsilon = 1e-10;
    s.rel_epsilon = 1e-10;
    s.iter_num_limit = 400;
    s.iter_sub_solve_method = parallel ? 1 : 0;
    s.using_over_relaxation = relax;
    s.init_over_relaxation_alpha = 1.5;
    s.adjust_constr_penalty_para = adjust;
    return s;
}

struct Outcome {
    std::vector<double> x, z, u, zStep;
    double objective = 0.0, primal = 0.0, dual = 0.0, rho = 0.0, metric = 0.0, zStepNorm = 0.0;
    int iterations = 0;
    int status = 0;
    // Stage member counts after presolve, where a batch counts as one member however many blocks
    // it holds.
    size_t xMembers = 0, zMembers = 0;
    int regularBatches = 0;
};

// Iterates until a terminal check holds or the limit, with or without batches.
Outcome runMixed(const Mixed& mixed, const AdmmSettings& s, bool batch) {
    // The solver keeps a pointer to this model, so the model is declared first and therefore
    // destroyed last.
    RawModel m;
    mixed.build(m);
    AutoBGSolver solver;
    solver.model = &m;
    solver.settings = s;
    // The switch is set before presolve because the stages inspected right after it already
    // contain the batches.
    solver.setBatchBlocks(batch);
    // EXPECT is used because the ASSERT macros need a function returning void; a failure here is
    // recorded and the run carries on.
    EXPECT_EQ(solver.presolve(), 0);
    Outcome r;
    r.xMembers = solver.stages.at(0).size();
    r.zMembers = solver.stages.at(1).size();
    // Members that are not batches give a null cast and are skipped, so only batches reporting
    // themselves as regular are counted.
    for (const auto& stage : solver.stages)
        for (const auto& member : stage)
            if (const auto* b = dynamic_cast<const SeparableBlockBatch*>(member.get())) r.regularBatches += b->regular();
    for (int k = 0; k < s.iter_num_limit; ++k) {
        EXPECT_EQ(solver.iterate(), 1);
        if (solver.checkTermination()) break;
    }
    r.x = solver.xVector();
    r.z = solver.zVector();
    r.u = solver.uVector();
    r.zStep = solver.zStepVector();
    // The iterate vectors are copied before this call and the scalar measures after it. Both runs
    // of a comparison go through the same order, so like is compared with like.
    solver.refreshAll();
    r.objective = solver.primalObjective;
    r.primal = solver.primalResidual;
    r.dual = solver.dualResidual;
    r.rho = solver.rho;
    r.metric = solver.metric1;
    r.zStepNorm = solver.zStepImageNorm();
    r.iterations = solver.iteration;
    r.status = solver.status;
    return r;
}

using util::sameBits;

class BlockBatch : public ::testing::Test {
protected:
    // Runs once, before the first test body, so the thread count is in place before these tests
    // start a solver. The final 0 keeps a value that is already set in the environment.
    static void SetUpTestSuite() { setenv("ZQ_THREADPOOL_THREADS", "4", 0); }
};

TEST_F(BlockBatch, BatchedSweepsGiveTheIteratesOfSingleBlocks) {
    // Kinds of every family: closed forms, indicators, a shifted and scaled
    // square, an unequal weight (its own run), a nonconvex weight.
    const std::vector<Kind> xk = {
        {PFUN_SQUARE, 1.0, 0.3, 1.0, 1.0},  {PFUN_SQUARE, 2.0, -0.5, 1.0, 1.0}, {PFUN_SQUARE, 1.0, 0.7, 1.0, 1.0},
        {PFUN_SQUARE, 1.0, 0.1, 1.0, 2.5},  {PFUN_HUBER, 1.0, 0.2, 0.5, 1.0},   {PFUN_HUBER, 0.5, -1.0, 2.0, 1.0},
        {PFUN_LOGISTIC, 1.0, 0.0, 1.0, 1.0}, {PFUN_SQUARE, 1.0, -0.4, 1.0, 1.0}, {PFUN_IDENTITY, 1.0, 0.5, 0.3, 1.0},
        {PFUN_SQUARE, 1.0, 0.9, 1.0, 1.0},
    };
    // Entry i is coupled to entry i of xk. The neighbours sharing both kind and weight are entries
    // 0 to 2 and 4 to 5 in xk, and 0 to 1 here; the others have no like neighbour to join.
    const std::vector<Kind> zk = {
        {PFUN_ABS, 1.0, 0.0, 0.1, 1.0},  {PFUN_ABS, 1.0, 0.2, 0.3, 1.0},      {PFUN_IND_GE0, 1.0, 0.0, 1.0, 1.0},
        {PFUN_IND_BOX01, 1.0, 0.0, 1.0, 1.0}, {PFUN_ABS, 2.0, 0.0, 0.1, 1.0}, {PFUN_SQUARED_HINGE, 1.0, 0.0, 1.0, 1.0},
        {PFUN_ABS, 1.0, 0.0, 0.1, 1.0},  {PFUN_ZERO, 1.0, 0.0, 1.0, 1.0},     {PFUN_ABS, 1.0, 0.0, 0.1, 1.0},
        {PFUN_MAX_POS0, 1.0, 0.1, 1.0, 1.0},
    };
    struct Case {
        const char* name;
        Mixed model;
        bool parallel, relax, adjust;
    };
    // Twelve identical blocks a side, so neither kind nor weight interrupts the run.
    const std::vector<Kind> squares(12, Kind{PFUN_SQUARE, 1.0, 0.3, 1.0, 1.0});
    const std::vector<Kind> l1(12, Kind{PFUN_ABS, 1.0, 0.0, 0.2, 1.0});
    const Case cases[] = {
        {"mixed kinds", {xk, zk}, false, false, false},
        {"mixed kinds, relaxed", {xk, zk}, false, true, false},
        {"mixed kinds, penalty updates", {xk, zk}, false, false, true},
        {"mixed kinds on the pool", {xk, zk}, true, true, false},
        {"one kind a side", {squares, l1}, false, true, true},
        {"one kind a side, regular rows", {squares, l1, false, false, false, false, false}, false, true, true},
        {"mixed kinds, regular rows", {xk, zk, false, false, false, false, false}, false, true, false},
        {"regular rows on the pool", {squares, l1, false, false, false, false, false}, true, false, true},
        {"uniform rows", {squares, l1, false, false, false, false, false, false}, false, true, true},
        {"uniform rows, mixed kinds", {xk, zk, false, false, false, false, false, false}, false, false, false},
        {"uniform rows on the pool", {squares, l1, false, false, false, false, false, false}, true, true, false},
        {"shared element", {xk, zk, true}, false, true, false},
        {"heterogeneous", {xk, zk, true, true, true, true}, false, true, true},
        {"heterogeneous on the pool", {xk, zk, true, true, true, true}, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AdmmSettings s = settingsFor(c.parallel, c.relax, c.adjust);
        const Outcome alone = runMixed(c.model, s, false);
        const Outcome batched = runMixed(c.model, s, true);
        // Guards against an empty comparison: if no blocks were merged, both runs would do the
        // same work and the checks below would prove nothing.
        EXPECT_LT(batched.xMembers + batched.zMembers, alone.xMembers + alone.zMembers);
        // Regular batches are demanded as soon as the row constants are gone, even when the
        // coefficients still vary from row to row.
        if (!c.model.constants) EXPECT_GT(batched.regularBatches, 0);
        // A rounding difference in one step needs further steps to spread, so a run that stops
        // early would be weak evidence.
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
        EXPECT_TRUE(sameBits(batched.metric, alone.metric));
        EXPECT_TRUE(sameBits(batched.zStepNorm, alone.zStepNorm));
    }
}

TEST_F(BlockBatch, HeterogeneousModelReachesItsSolution) {
    // Scalar pairs next to a quadratic, a hyperplane and a vector block, run
    // to convergence: the batched run ends where the unbatched one does.
    Mixed mixed{std::vector<Kind>(20, Kind{PFUN_SQUARE, 1.0, 0.6, 1.0, 1.0}),
                std::vector<Kind>(20, Kind{PFUN_ABS, 1.0, 0.0, 0.2, 1.0}), true, true, true, true};
    // The shared settings stop at 400 iterations with very tight tolerances; this test needs a run
    // that ends by converging, so it loosens the tolerances and raises the limit.
    AdmmSettings s = settingsFor(false, false, true);
    s.abs_epsilon = 1e-7;
    s.rel_epsilon = 1e-7;
    s.iter_num_limit = 20000;
    const Outcome batched = runMixed(mixed, s, true);
    const Outcome alone = runMixed(mixed, s, false);
    EXPECT_EQ(batched.status, SOLVE_OPT_SUCCESS);
    EXPECT_LT(batched.primal, 1e-5);
    EXPECT_EQ(batched.iterations, alone.iterations);
    EXPECT_TRUE(sameBits(batched.x, alone.x));
    EXPECT_TRUE(sameBits(batched.z, alone.z));
}

TEST_F(BlockBatch, RunsAreCutAtKindWeightAndSize) {
    struct Case {
        std::vector<Kind> x;
        size_t members;  // x-stage members with batches
    };
    const Kind sq{PFUN_SQUARE, 1.0, 0.0, 1.0, 1.0}, sq2{PFUN_SQUARE, 1.0, 0.0, 1.0, 2.0}, hu{PFUN_HUBER, 1.0, 0.0, 1.0, 1.0};
    const Kind l1{PFUN_ABS, 1.0, 0.0, 0.1, 1.0};
    // Each block here has one element, so a uniform run of this length fills one batch and leaves
    // five blocks for a second.
    const int big = SeparableBlockBatch::kMaxElements + 5;
    const Case cases[] = {
        {{sq, sq, sq}, 1},
        {{sq, sq2, sq}, 3},           // the weight cuts the run
        {{sq, sq, hu, hu, sq}, 3},    // so does the kernel
        {std::vector<Kind>(static_cast<size_t>(big), sq), 2},  // and the size
    };
    for (const Case& c : cases) {
        // The rows keep their default varying coefficients and constants, yet three equal squares
        // are expected to form one member: differences between rows do not cut a run.
        Mixed mixed{c.x, std::vector<Kind>(c.x.size(), l1)};
        RawModel m;
        mixed.build(m);
        AutoBGSolver solver;
        solver.passes.clear();  // the model is in decomposed form already
        solver.model = &m;
        // Batching is not switched on explicitly, so the expected counts also depend on it being
        // the solver's default.
        solver.settings = settingsFor(false, false, false);
        ASSERT_EQ(solver.presolve(), 0);
        EXPECT_EQ(solver.stages.at(0).size(), c.members) << c.x.size();
        // The z side is uniform in kind and weight, so only size can cut it. The small cases have
        // at most five blocks and give one member; the oversized case gives two.
        EXPECT_EQ(solver.stages.at(1).size(), c.x.size() > 5 ? 2u : 1u);
        // There is still one x solver per block, whatever the number of stage members.
        EXPECT_EQ(solver.xSolvers().size(), c.x.size());  // the blocks themselves stay
    }
}

}  // namespace
}  // namespace block_batch_test
}  // namespace zq
