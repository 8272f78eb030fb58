// Fixed-part wrappers: the free layout, the value, the prox as the minimiser
// over the free elements (separable and not), reported non-convergence,
// contradictory fixings, the batch form, copies, and concurrent use.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "MatrixTestUtil.h"
#include "expr/Value.h"
#include "prox/BasicPFun.h"
#include "prox/matrix/FixedPartVarProx.h"
#include "prox/matrix/MatrixNorms.h"
#include "prox/matrix/SpectralFunctions.h"
#include "prox/ProxTestUtil.h"
#include "util/Log.h"

namespace fixed_part_var_prox_test {

using namespace zq;
using mattest::matrixVar;

namespace {

using Fixings = std::vector<FixedPartLayout::Fixing>;

// w * |x| over a column of n elements.
std::shared_ptr<BasicPFun> absTerm(const Var& x, double w) {
    auto f = std::make_shared<BasicPFun>(PFUN_ABS, x);
    // The weight multiplies the value and scales the shrinkage, so a prox step t moves an element
    // towards zero by t * w.
    f->weight = w;
    return f;
}

// Indicator of the origin: its prox maps everything to zero, so no fixed
// value other than 0 is ever reproduced.
class OriginIndicator : public ProximalFunction {
public:
    explicit OriginIndicator(const Var& x) { vars = {x}; }
    std::shared_ptr<ProximalFunction> clone() const override { return std::make_shared<OriginIndicator>(*this); }
    std::string name() const override { return "Origin"; }
    void collectParams(std::set<ValuePtr>&) const override {}
    DVecProxFun getDVecProxFun() const override {
        // The element count is copied into the lambda, so the returned function object does not
        // refer back to this term and may outlive it.
        const int n = numElements();
        return [n](double, double* x) { std::fill(x, x + n, 0.0); };
    }
    DVecFun getDVecFun() const override { return [](const double*) { return 0.0; }; }
    // The single-precision accessors hand back empty function objects; calling one would throw
    // std::bad_function_call, so this term is for double-precision use.
    SVecProxFun getSVecProxFun() const override { return {}; }
    SVecFun getSVecFun() const override { return {}; }
    std::ostream& print(std::ostream& os, DumpContext) const override { return os << "Origin"; }
};

// Minimiser of a convex function of two variables by nested golden-section
// searches on [-R, R]^2.
double golden(const std::function<double(double)>& f, double lo, double hi) {
    // The ratio satisfies g * g = 1 - g, which lets one inner point be reused after each cut. On
    // [0, 1] the points are c = 0.382 and d = 0.618; after cutting to [0, 0.618] the new d would
    // be 0.618 * 0.618 = 0.382, the old c. Each pass therefore costs one new evaluation of f.
    const double g = 0.5 * (std::sqrt(5.0) - 1);
    double a = lo, b = hi, c = b - g * (b - a), d = a + g * (b - a);
    double fc = f(c), fd = f(d);
    // A fixed count replaces a tolerance: 0.618^90 is about 1.5e-19, so an interval of width 20
    // shrinks to the limit of double precision. The minimiser itself is less exact, because near a
    // smooth minimum differences of f vanish in rounding at a distance of about 1e-8.
    for (int it = 0; it < 90; ++it) {
        // For a convex f, f(c) < f(d) puts a minimiser in [a, d]; otherwise one lies in [c, b],
        // ties included. The old points must be shifted before the new one is computed, since it
        // is derived from the updated ends.
        if (fc < fd) {
            b = d;
            d = c;
            fd = fc;
            c = b - g * (b - a);
            fc = f(c);
        } else {
            a = c;
            c = d;
            fc = fd;
            d = a + g * (b - a);
            fd = f(d);
        }
    }
    return 0.5 * (a + b);
}

std::pair<double, double> bruteForce2(const std::function<double(double, double)>& f, double R) {
    // Minimising a jointly convex f over v leaves a convex function of u, so the outer search is
    // valid as well. With 92 evaluations per search, the whole call costs about 8,600 evaluations
    // of f.
    auto inner = [&](double u) { return golden([&](double v) { return f(u, v); }, -R, R); };
    const double u = golden([&](double uu) { return f(uu, inner(uu)); }, -R, R);
    // The outer search returns u alone, so the matching v is found by one more inner search.
    return {u, inner(u)};
}

}  // namespace

TEST(FixedPartVarProx, SeparableTermMinimisesOverTheFreeElement) {
    const Var x = proxtest::columnVar("x", 2);
    // w |x| with x1 fixed at 3: the free entry 5 with t = 1 goes to 4.
    for (double w : {1.0, 2.0}) {
        auto term = absTerm(x, w);
        Fixings fix = {{x.getAt(1, 0), 3.0}};
        FixedPartVarProx general(term, fix);
        FixedPartVarBatchProx batch(term, fix);
        for (ProximalFunction* f : {static_cast<ProximalFunction*>(&general), static_cast<ProximalFunction*>(&batch)}) {
            SCOPED_TRACE(w);
            // Callers pass the free elements alone, so the buffers below hold one number although
            // the term covers two.
            ASSERT_EQ(f->numElements(), 1);
            std::vector<double> v = {5.0};
            f->getDVecProxFun()(1.0, v.data());
            EXPECT_DOUBLE_EQ(v[0], 5.0 - w);
            std::vector<float> vf = {5.0f};
            f->getSVecProxFun()(1.0f, vf.data());
            EXPECT_FLOAT_EQ(vf[0], static_cast<float>(5.0 - w));
            const double five = 5.0;
            // The fixed entry still counts in the value: w * (|5| + |3|) = 8 w.
            EXPECT_DOUBLE_EQ(f->getDVecFun()(&five), w * 8.0);
            const float fivef = 5.0f;
            EXPECT_FLOAT_EQ(f->getSVecFun()(&fivef), static_cast<float>(w * 8.0));
        }
        EXPECT_EQ(general.fixedEntries, (std::vector<FixedPartLayout::FixedEntry>{{1, 3.0}}));
        EXPECT_EQ(general.freePositions, (std::vector<std::int32_t>{0}));
        EXPECT_EQ(general.nonConvergedSteps(), 0);
    }
}

namespace {

struct NonSeparableCase {
    std::string label;
    // A factory rather than a finished term, so that the test can build the term on its own
    // variable.
    std::function<std::shared_ptr<ProximalFunction>(const Var&)> make;
};

}  // namespace

TEST(FixedPartVarProx, NonSeparableTermMatchesBruteForce) {
    const NonSeparableCase cases[] = {
        {"FroNorm", [](const Var& v) { return std::make_shared<FroNorm>(1.5, v); }},
        {"NuclearNorm", [](const Var& v) { return std::make_shared<NuclearNorm>(1.0, v); }},
        {"L2Norm", [](const Var& v) { return std::make_shared<L2Norm>(0.8, v); }},
        {"Linf", [](const Var& v) { return std::make_shared<Linf>(1.2, v); }},
    };
    const Var X = matrixVar("X", 2, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto f = c.make(X);
        // Entries (0, 1) and (1, 1) fixed; (0, 0) and (1, 0) free.
        FixedPartVarProx w(f, {{X.getAt(0, 1), 2.0}, {X.getAt(1, 1), -1.0}});
        // Positions run down the columns: the fixed second column takes 2 and 3, which leaves 0
        // and 1 free.
        ASSERT_EQ(w.freePositions, (std::vector<std::int32_t>{0, 1}));
        const std::vector<double> v = {3.0, 0.5};
        const double step = 0.9;
        std::vector<double> got = v;
        w.getDVecProxFun()(step, got.data());
        EXPECT_EQ(w.nonConvergedSteps(), 0);
        const DVecFun value = f->getDVecFun();
        auto objective = [&](double a, double b) {
            // The full argument is rebuilt in the same column order, free elements first and then
            // the two fixed values.
            const double full[4] = {a, b, 2.0, -1.0};
            // The distance term covers the free elements alone. The fixed ones cannot move, so
            // they enter through the value of the norm, which is what couples them to the free
            // ones.
            return step * value(full) + 0.5 * ((a - v[0]) * (a - v[0]) + (b - v[1]) * (b - v[1]));
        };
        const auto [a, b] = bruteForce2(objective, 10.0);
        EXPECT_NEAR(got[0], a, 1e-6);
        EXPECT_NEAR(got[1], b, 1e-6);
        // This bound is one-sided because the prox may land closer to the minimiser than the
        // search does. It is also the sharper check, as a small error in position changes the
        // objective far less near its minimum.
        EXPECT_LE(objective(got[0], got[1]), objective(a, b) + 1e-12);
        // The float result is held against the same double-precision reference, with a tolerance
        // widened to 1e-4 for rounding.
        std::vector<float> gotf = {3.0f, 0.5f};
        w.getSVecProxFun()(static_cast<float>(step), gotf.data());
        EXPECT_NEAR(gotf[0], a, 1e-4);
        EXPECT_NEAR(gotf[1], b, 1e-4);
    }
}

TEST(FixedPartVarProx, NonConvergenceIsReported) {
    std::vector<std::string> warnings;
    // The sink captures the local vector by reference, so the previous sink has to be put back
    // before this test returns. Each text is copied into a string because a string_view does not
    // own its characters.
    auto previous = util::setLogSink([&](util::LogLevel level, std::string_view text) {
        if (level == util::LogLevel::Warning) warnings.emplace_back(text);
    });
    const Var x = proxtest::columnVar("z", 3);
    // Element 2 is fixed at 3 while the wrapped prox always returns 0 there, so no iteration can
    // reproduce the fixed value.
    FixedPartVarProx w(std::make_shared<OriginIndicator>(x), {{x.getAt(2, 0), 3.0}});
    auto px = w.getDVecProxFun();
    std::vector<double> v = {1.0, 2.0};
    px(1.0, v.data());
    // The second call starts from the result of the first. It adds to the count but not to the
    // warnings.
    px(1.0, v.data());
    util::setLogSink(previous);
    EXPECT_EQ(w.nonConvergedSteps(), 2);
    ASSERT_EQ(warnings.size(), 1u);  // once per wrapper
    EXPECT_NE(warnings[0].find("Origin"), std::string::npos);
    // A step that fails to converge still writes its last result into the caller's buffer instead
    // of throwing.
    EXPECT_EQ(v, (std::vector<double>{0.0, 0.0}));
    // A clone counts into the same record.
    auto c = std::dynamic_pointer_cast<FixedPartVarProx>(w.clone());
    c->getDVecProxFun()(1.0, v.data());
    EXPECT_EQ(w.nonConvergedSteps(), 3);
}

TEST(FixedPartVarProx, ContradictoryFixingsAndNonSeparableBatchThrow) {
    const Var x = proxtest::columnVar("x", 3);
    auto term = absTerm(x, 1.0);
    EXPECT_THROW(FixedPartVarProx(term, {{x.getAt(1, 0), 1.0}, {x.getAt(1, 0), 2.0}}), std::invalid_argument);
    // The row range covers elements 0 and 1, so element 1 is fixed twice with the same value;
    // element 2 stays free.
    FixedPartVarProx w(term, {{x.getAt(1, 0), 1.0}, {x.rowSubMat(0, 2), 1.0}});  // agreeing: kept once
    EXPECT_EQ(w.fixedEntries, (std::vector<FixedPartLayout::FixedEntry>{{0, 1.0}, {1, 1.0}}));
    EXPECT_THROW(w.addFixedEntry(x.getAt(1, 0), 5.0), std::invalid_argument);
    EXPECT_EQ(w.fixedEntries.size(), 2u);  // unchanged after the refusal
    EXPECT_EQ(w.numElements(), 1);

    const Var X = matrixVar("X", 2, 2);
    // The batch form applies a separate step to each element, which needs a separable term. The
    // Frobenius norm ties all elements together under one square root and is refused at
    // construction.
    EXPECT_THROW(FixedPartVarBatchProx(std::make_shared<FroNorm>(1.0, X), {{X.getAt(0, 0), 1.0}}),
                 std::invalid_argument);
    EXPECT_THROW(FixedPartVarBatchProx(nullptr, {}), std::invalid_argument);
    EXPECT_THROW(FixedPartVarProx(nullptr, {}), std::invalid_argument);
}

TEST(FixedPartVarProx, LayoutOverSeveralVariables) {
    Memory m("m", 6);
    const Var a(m, RangeList{{0, 3}});
    const Var b(m, RangeList{{2, 5}});  // shares storage element 2 with a
    const Var other = proxtest::columnVar("o", 2);
    // The argument is the variables laid end to end: a takes positions 0 to 2, b takes 3 to 5 and
    // other takes 6 and 7. A storage element that appears in two variables thus has two positions.
    auto f = std::make_shared<proxtest::ListFun>(std::vector<Var>{a, b, other});
    // The last fixing names a variable that the function does not use; it is ignored rather than
    // refused.
    FixedPartVarProx w(f, {{Var(m, RangeList{{2, 3}}), 7.0}, {other.getAt(0, 0), -1.0},
                           {proxtest::columnVar("unused", 1), 9.0}});
    // Element 2 sits at position 2 (in a) and position 3 (in b).
    EXPECT_EQ(w.fixedEntries, (std::vector<FixedPartLayout::FixedEntry>{{2, 7.0}, {3, 7.0}, {6, -1.0}}));
    EXPECT_EQ(w.freePositions, (std::vector<std::int32_t>{0, 1, 4, 5, 7}));
    ASSERT_EQ(w.vars.size(), 3u);
    EXPECT_EQ(w.vars[0].flatIndices(), (std::vector<long>{0, 1}));
    // These are storage indices, not positions: b starts at storage element 2, so its free
    // positions 4 and 5 are elements 3 and 4.
    EXPECT_EQ(w.vars[1].flatIndices(), (std::vector<long>{3, 4}));
    EXPECT_EQ(w.vars[2].flatIndices(), (std::vector<long>{other.flatIndices()[1]}));
    // The value sums the full argument: 1 + 2 + 7 + 7 + 3 + 4 - 1 + 5.
    const std::vector<double> free = {1, 2, 3, 4, 5};
    EXPECT_DOUBLE_EQ(w.getDVecFun()(free.data()), 28.0);
    std::ostringstream os;
    w.print(os);
    EXPECT_EQ(os.str(), "list(" + toString(w.vars[0]) + ", " + toString(w.vars[1]) + ", " + toString(w.vars[2]) + ")");

    // Everything fixed: no variables, the value at the fixed point, nothing
    // handed back by the prox.
    const Var y = proxtest::columnVar("y", 2);
    // One scalar fixes both elements of y, so the value is |-2| + |-2| = 4.
    FixedPartVarProx all(absTerm(y, 1.0), {{y, -2.0}});
    EXPECT_TRUE(all.vars.empty());
    EXPECT_DOUBLE_EQ(all.getDVecFun()(nullptr), 4.0);
    // With no free elements the buffer is never read or written, so a null pointer is accepted.
    all.getDVecProxFun()(1.0, nullptr);
}

TEST(FixedPartVarProx, CloneSharesTheWrappedFunction) {
    const Var x = proxtest::columnVar("x", 3);
    auto term = absTerm(x, 1.0);
    FixedPartVarProx w(term, {{x.getAt(0, 0), 1.0}});
    // Called for its side effect: it fills the wrapper's stored double value function, which the
    // clone then carries, while the prox that was never requested stays empty.
    w.getDVecFun();
    auto c = std::dynamic_pointer_cast<FixedPartVarProx>(w.clone());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->wrappedFun.get(), term.get());
    EXPECT_EQ(c->fixedEntries, w.fixedEntries);
    EXPECT_EQ(c->freePositions, w.freePositions);
    EXPECT_TRUE(static_cast<bool>(c->wrappedDFun));
    EXPECT_FALSE(static_cast<bool>(c->wrappedDProx));
    // The layout belongs to each copy, so fixing another element in the clone leaves the original
    // with two free elements.
    c->addFixedEntry(x.getAt(2, 0), 4.0);
    EXPECT_EQ(w.fixedEntries.size(), 1u);
    EXPECT_EQ(c->fixedEntries.size(), 2u);
    EXPECT_EQ(w.numElements(), 2);
    EXPECT_EQ(c->numElements(), 1);
    EXPECT_EQ(c->name(), term->name());
    EXPECT_TRUE(w.isConvex());
    term->weight = -1.0;
    EXPECT_FALSE(w.isConvex());  // the wrapped function decides too
}

TEST(FixedPartVarBatchProx, PerElementStepsAndScaleCoef) {
    const Var x = proxtest::columnVar("x", 3);
    auto term = absTerm(x, 1.0);
    FixedPartVarBatchProx w(term, {{x.getAt(1, 0), 3.0}});
    EXPECT_NE(w.wrappedFun.get(), term.get());  // a private clone
    std::vector<double> steps = {1.0, 0.5}, v = {4.0, -4.0};
    // The steps follow the free elements, not the full argument: 1.0 goes to position 0 and 0.5 to
    // position 2. Hence 4 - 1 = 3 and -4 + 0.5 = -3.5, both exact in binary.
    w.getDMLamVecProxFun()(steps.data(), v.data());
    EXPECT_EQ(v, (std::vector<double>{3.0, -3.5}));
    std::vector<float> sf = {1.0f, 0.5f}, vf = {4.0f, -4.0f};
    w.getSMLamVecProxFun()(sf.data(), vf.data());
    EXPECT_EQ(vf, (std::vector<float>{3.0f, -3.5f}));

    // The clone is taken before the scaling, to show that the change reaches it through the shared
    // inner term.
    auto earlier = std::dynamic_pointer_cast<FixedPartVarBatchProx>(w.clone());
    w.scaleCoef(std::make_shared<ScalarValue>(2.0));
    EXPECT_EQ(w.weight, 1.0);
    EXPECT_EQ(w.wrappedFun->weight, 2.0);
    EXPECT_EQ(earlier->wrappedFun->weight, 2.0);  // shared with clones
    // A null coefficient is accepted and changes nothing, as the numbers below still rest on an
    // inner weight of 2.
    w.scaleCoef(nullptr);
    // The wrapper's weight scales the scalar-step prox and the value.
    w.weight = 0.5;
    v = {4.0, -4.0};
    // The shrinkage is step * outer weight * inner weight = 1 * 0.5 * 2 = 1.
    w.getDVecProxFun()(1.0, v.data());
    EXPECT_EQ(v, (std::vector<double>{3.0, -3.0}));
    const std::vector<double> at = {1.0, 1.0};
    EXPECT_DOUBLE_EQ(w.getDVecFun()(at.data()), 0.5 * 2.0 * (1 + 3 + 1));
}

TEST(FixedPartVarProx, FunctionObjectsOwnTheirBuffersAndRunConcurrently) {
    const Var X = matrixVar("X", 3, 3);
    auto fro = std::make_shared<NuclearNorm>(1.0, X);
    DVecProxFun px;
    DVecFun val;
    {
        FixedPartVarProx w(fro, {{X.getAt(0, 0), 1.0}, {X.getAt(2, 2), -2.0}});
        px = w.getDVecProxFun();
        val = w.getDVecFun();
    }  // the function objects outlive the wrapper
    std::vector<std::vector<double>> inputs;
    std::mt19937 rng(3);
    // Two of the nine entries are fixed, so an input has seven numbers.
    for (int k = 0; k < 8; ++k) inputs.push_back(mattest::randomVector(rng, 7, 2.0));
    std::vector<std::vector<double>> sequential = inputs;
    std::vector<double> values;
    for (auto& v : sequential) {
        // The value is taken first because the prox overwrites its input.
        values.push_back(val(v.data()));
        px(0.8, v.data());
    }
    // Several threads on one function object, and matrix function objects
    // alongside.
    auto nucProx = NuclearNorm(1.0, matrixVar("Y", 4, 3)).getDVecProxFun();
    std::vector<double> big = mattest::randomVector(rng, 12);
    std::vector<double> bigExpect = big;
    nucProx(0.5, bigExpect.data());
    for (int round = 0; round < 5; ++round) {
        std::vector<std::vector<double>> parallel = inputs;
        std::vector<double> pvalues(inputs.size());
        std::vector<std::vector<double>> bigs(inputs.size(), big);
        std::vector<std::thread> threads;
        for (std::size_t k = 0; k < inputs.size(); ++k) {
            // The index is captured by value because the loop goes on changing it. Everything else
            // is captured by reference and must live until the joins; each thread writes to its
            // own slot k, so the threads share no output.
            threads.emplace_back([&, k] {
                pvalues[k] = val(parallel[k].data());
                px(0.8, parallel[k].data());
                nucProx(0.5, bigs[k].data());
            });
        }
        for (auto& t : threads) t.join();
        for (std::size_t k = 0; k < inputs.size(); ++k) {
            // Equality is exact on purpose: the same arithmetic on separate buffers gives the same
            // bits, so a work buffer shared between calls could show up as a difference.
            EXPECT_EQ(parallel[k], sequential[k]);
            EXPECT_EQ(pvalues[k], values[k]);
            EXPECT_EQ(bigs[k], bigExpect);
        }
    }
}

TEST(FixedPartVarProx, WithoutFixingsAndNested) {
    const Var X = matrixVar("X", 2, 2);
    auto fro = std::make_shared<FroNorm>(1.0, X);
    FixedPartVarProx w(fro, {});
    EXPECT_EQ(w.numElements(), 4);
    const std::vector<double> v = {3, 0, 0, 4};
    // Without fixings the wrapper must hand the input straight through, so its results equal those
    // of the bare norm exactly.
    EXPECT_EQ(mattest::prox(w, 1.0, v), mattest::prox(*fro, 1.0, v));
    EXPECT_EQ(mattest::value(w, v), mattest::value(*fro, v));

    // A batch wrapper wrapped again: the outer one sees the inner one's free
    // elements.
    const Var x = proxtest::columnVar("x", 3);
    auto inner = std::make_shared<FixedPartVarBatchProx>(absTerm(x, 1.0), Fixings{{x.getAt(0, 0), 1.0}});
    // The inner wrapper leaves x1 and x2 free, and the outer one fixes x2, so x1 alone remains.
    FixedPartVarBatchProx outer(inner, {{x.getAt(2, 0), -2.0}});
    ASSERT_EQ(outer.numElements(), 1);
    EXPECT_EQ(outer.vars.front().flatIndices(), (std::vector<long>{x.flatIndices()[1]}));
    std::vector<double> y = {5.0};
    outer.getDVecProxFun()(2.0, y.data());
    EXPECT_EQ(y[0], 3.0);
    // By now y holds the prox result 3, not 5. The sum takes 1 from the inner fixing, 3 from y and
    // |-2| from the outer fixing.
    EXPECT_DOUBLE_EQ(outer.getDVecFun()(y.data()), 1.0 + 3.0 + 2.0);
}

}  // namespace fixed_part_var_prox_test
