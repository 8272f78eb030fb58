// The nine scalar wrapper instances over the real penalty classes: the
// pass-through and shift-only getters, the coefficient a context binds
// (adopted, multiplied, kept apart from clones, reaching earlier operators at
// the next getter call), clones that outlive their source, the ownership a
// destroyed instance gives back, and the two Huber and two SquaredHinge forms.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "matrix/DenseMat.h"
#include "prox/matrix/MatrixTestUtil.h"
#include "prox/precomp/PreCompInstances.h"

namespace scalar_instances_test {

using namespace zq;

namespace {

using Make = std::function<ProxFunPtr(double, std::span<const double>, const Var&, bool)>;

struct Instance {
    std::string label;
    Make make;  // the wrapper, or the bare class when !wrap
};

template <class Fun, class... Args, class ArgsOf>
Instance instance(std::string label, ArgsOf argsOf) {
    Make m = [argsOf](double t, std::span<const double> b, const Var& x, bool wrap) -> ProxFunPtr {
        auto args = argsOf(x);
        if (wrap)
            return std::apply(
                [&](auto&&... a) { return std::make_shared<PreBathScalarComp<Fun, Args...>>(t, b, a...); }, args);
        return std::apply([&](auto&&... a) { return std::make_shared<Fun>(a...); }, args);
    };
    return {std::move(label), std::move(m)};
}

std::vector<Instance> instances() {
    return {
        instance<Power, double, Var, double>("Power", [](const Var& x) { return std::make_tuple(1.0, x, 2.5); }),
        instance<NegativeRoot, double, Var, double>("NegativeRoot",
                                                    [](const Var& x) { return std::make_tuple(0.9, x, 2.0); }),
        instance<Huber, double, Var, double>("Huber delta", [](const Var& x) { return std::make_tuple(1.0, x, 0.5); }),
        instance<Huber, double, Var>("Huber", [](const Var& x) { return std::make_tuple(1.0, x); }),
        instance<SquaredHinge, double, Var>("SquaredHinge w", [](const Var& x) { return std::make_tuple(0.7, x); }),
        instance<SquaredHinge, Var>("SquaredHinge", [](const Var& x) { return std::make_tuple(x); }),
        instance<Bathtub, double, Var, double>("Bathtub", [](const Var& x) { return std::make_tuple(1.0, x, 0.3); }),
        instance<SquaredBathtub, double, Var, double>("SquaredBathtub",
                                                      [](const Var& x) { return std::make_tuple(1.0, x, 0.3); }),
        instance<Thresholder, double, Var, double, double>(
            "Thresholder", [](const Var& x) { return std::make_tuple(1.0, x, -0.5, 1.5); }),
    };
}

constexpr int kN = 4;
const std::vector<double> kPoint = {0.1, 0.4, 0.7, 1.0};
const std::vector<double> kShift = {2.0, 3.0, 4.0, 5.0};
const std::vector<double> kSteps = {0.2, 0.5, 0.8, 1.1};

BatchScalarProxFun& batch(const ProxFunPtr& f) { return dynamic_cast<BatchScalarProxFun&>(*f); }

double valueOf(const ProxFunPtr& f, std::vector<double> p) { return f->getDVecFun()(p.data()); }

std::vector<double> proxOf(const ProxFunPtr& f, std::vector<double> v) {
    f->getDVecProxFun()(0.6, v.data());
    return v;
}

std::vector<double> mlamOf(const ProxFunPtr& f, std::vector<double> v) {
    batch(f).getDMLamVecProxFun()(kSteps.data(), v.data());
    return v;
}

std::vector<float> smlamOf(const ProxFunPtr& f, const std::vector<double>& v0) {
    std::vector<float> v(v0.begin(), v0.end());
    const std::vector<float> s(kSteps.begin(), kSteps.end());
    batch(f).getSMLamVecProxFun()(s.data(), v.data());
    return v;
}

std::vector<double> mapped(double t, const std::vector<double>& b) {
    std::vector<double> y(kN);
    for (int i = 0; i < kN; ++i) y[i] = t * kPoint[i] + (b.empty() ? 0.0 : b[i]);
    return y;
}

ValuePtr column(std::vector<double> v) { return brask::makeDenseMat(static_cast<int>(v.size()), 1, v); }

}  // namespace

// t = 1 without offset hands the caller's arrays through; t = 1 with an offset
// shifts and shifts back without dividing.
TEST(ScalarInstances, PassAndShiftGetters) {
    const Var x = mattest::matrixVar("x", kN, 1);
    for (const Instance& c : instances()) {
        SCOPED_TRACE(c.label);
        const ProxFunPtr bare = c.make(1.0, {}, x, false);
        const ProxFunPtr pass = c.make(1.0, {}, x, true);
        EXPECT_EQ(valueOf(pass, kPoint), valueOf(bare, kPoint));
        EXPECT_EQ(mlamOf(pass, kPoint), mlamOf(bare, kPoint));
        EXPECT_EQ(proxOf(pass, kPoint), proxOf(bare, kPoint));

        const ProxFunPtr shifted = c.make(1.0, kShift, x, true);
        EXPECT_EQ(valueOf(shifted, kPoint), valueOf(bare, mapped(1.0, kShift)));
        std::vector<double> want = mlamOf(bare, mapped(1.0, kShift));
        for (int i = 0; i < kN; ++i) want[i] -= kShift[i];
        EXPECT_EQ(mlamOf(shifted, kPoint), want);
    }
}

// The coefficient a context binds: adopted first, multiplied elementwise
// after, read by the operators from the next getter call on.
TEST(ScalarInstances, ScaleCoefAdoptsThenMultiplies) {
    const Var x = mattest::matrixVar("x", kN, 1);
    const ValuePtr s1 = column({1.0, 2.0, 3.0, 4.0});
    const ValuePtr s2 = column({0.5, 0.5, 2.0, 1.0});
    for (const Instance& c : instances()) {
        SCOPED_TRACE(c.label);
        const double t = 0.5;
        const ProxFunPtr w = c.make(t, kShift, x, true);
        const ProxFunPtr bare = c.make(1.0, {}, x, false);
        const DVecFun before = w->getDVecFun();
        const double plain = before(kPoint.data());

        batch(w).scaleCoef(s1);
        batch(bare).scaleCoef(s1);
        // An operator made before keeps its cache until the getter runs again.
        EXPECT_EQ(before(kPoint.data()), plain);
        const DVecFun after = w->getDVecFun();
        const double once = valueOf(bare, mapped(t, kShift));
        EXPECT_EQ(after(kPoint.data()), once);
        EXPECT_EQ(before(kPoint.data()), once);
        if (c.label.rfind("SquaredHinge", 0) != 0) {  // the hinge is flat there
            EXPECT_NE(once, plain);
        }

        // A clone shares the value but not later rebinding.
        const ProxFunPtr copy = w->clone();
        batch(w).scaleCoef(s2);
        batch(bare).scaleCoef(s2);
        EXPECT_EQ(valueOf(w, kPoint), valueOf(bare, mapped(t, kShift)));
        EXPECT_EQ(valueOf(copy, kPoint), once);

        // The elementwise product reaches the per-element prox as well.
        const ProxFunPtr ref = c.make(1.0, {}, x, false);
        batch(ref).scaleCoef(column({0.5, 1.0, 6.0, 4.0}));
        EXPECT_EQ(valueOf(w, kPoint), valueOf(ref, mapped(t, kShift)));
        const ProxFunPtr refWrapped = c.make(t, kShift, x, true);
        batch(refWrapped).scaleCoef(column({0.5, 1.0, 6.0, 4.0}));
        EXPECT_EQ(mlamOf(w, kPoint), mlamOf(refWrapped, kPoint));

        // A shape that does not fit leaves the coefficient as it was.
        EXPECT_ANY_THROW(batch(w).scaleCoef(column({1.0, 2.0, 3.0})));
        EXPECT_EQ(mlamOf(w, kPoint), mlamOf(refWrapped, kPoint));
    }
}

// A clone, with or without operators made on its source, works on its own
// state after the source is gone (a coefficient makes Power's operators use
// its own buffers), and the shared coefficient is given back on destruction.
TEST(ScalarInstances, ClonesOutliveTheirSource) {
    const Var x = mattest::matrixVar("x", kN, 1);
    const ValuePtr s = column({1.0, 2.0, 0.5, 3.0});
    for (const Instance& c : instances()) {
        for (bool primed : {false, true}) {
            SCOPED_TRACE(c.label + (primed ? " primed" : " fresh"));
            const ProxFunPtr ref = c.make(-2.0, kShift, x, true);
            batch(ref).scaleCoef(column({1.0, 2.0, 0.5, 3.0}));
            ProxFunPtr src = c.make(-2.0, kShift, x, true);
            batch(src).scaleCoef(s);
            ASSERT_EQ(s.use_count(), 2);
            if (primed) {
                (void)valueOf(src, kPoint);
                (void)mlamOf(src, kPoint);
                (void)proxOf(src, kPoint);
                (void)smlamOf(src, kPoint);
            }
            ProxFunPtr copy = src->clone();
            EXPECT_EQ(typeid(*copy), typeid(*src));
            EXPECT_GE(s.use_count(), 3);
            src.reset();
            if (!primed) {
                EXPECT_EQ(s.use_count(), 2);
            }
            const std::vector<double> v = {-1.0, -1.5, -2.5, -3.0};
            EXPECT_EQ(valueOf(copy, v), valueOf(ref, v));
            EXPECT_EQ(proxOf(copy, v), proxOf(ref, v));
            EXPECT_EQ(mlamOf(copy, v), mlamOf(ref, v));
            EXPECT_EQ(smlamOf(copy, v), smlamOf(ref, v));
            // Destroying the last instance gives every share back.
            copy.reset();
            EXPECT_EQ(s.use_count(), 1);
        }
    }
}

// The constructor forms that differ only in their arguments give one function.
TEST(ScalarInstances, TheTwoFormsAgree) {
    const Var x = mattest::matrixVar("x", kN, 1);
    const std::vector<double> v = {-3.0, -0.4, 0.3, 2.0};
    for (double t : {1.0, -2.0, 0.5}) {
        for (bool shifted : {false, true}) {
            SCOPED_TRACE("t=" + std::to_string(t) + (shifted ? " shifted" : ""));
            const std::span<const double> b = shifted ? std::span<const double>(kShift) : std::span<const double>();
            const std::vector<std::pair<ProxFunPtr, ProxFunPtr>> pairs = {
                {std::make_shared<PreBathScalarComp<Huber, double, Var>>(t, b, 1.0, x),
                 std::make_shared<PreBathScalarComp<Huber, double, Var, double>>(t, b, 1.0, x, 1.0)},
                {std::make_shared<PreBathScalarComp<SquaredHinge, Var>>(t, b, x),
                 std::make_shared<PreBathScalarComp<SquaredHinge, double, Var>>(t, b, 1.0, x)},
            };
            for (const auto& [one, other] : pairs) {
                EXPECT_EQ(one->name(), other->name());
                EXPECT_EQ(valueOf(one, v), valueOf(other, v));
                EXPECT_EQ(proxOf(one, v), proxOf(other, v));
                EXPECT_EQ(mlamOf(one, v), mlamOf(other, v));
                EXPECT_EQ(smlamOf(one, v), smlamOf(other, v));
                std::vector<float> f1(v.begin(), v.end()), f2 = f1;
                EXPECT_EQ(one->getSVecFun()(f1.data()), other->getSVecFun()(f2.data()));
            }
        }
    }
}

}  // namespace scalar_instances_test
