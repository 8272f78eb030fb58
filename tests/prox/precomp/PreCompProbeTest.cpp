// The wrappers' mechanics over a probe function that records what its
// operators receive: the mapped points and steps of every form, the rounding
// of the float forms, empty and failing inner operators, t = 0, offsets of
// the wrong length, repeated getters and clones.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <vector>

#include "prox/ProxTestUtil.h"
#include "prox/precomp/PreCompImpl.h"
#include "util/MyException.h"

namespace pre_comp_probe_test {

using namespace zq;

namespace {

// One Log is shared by a test and the probes made with it, clones included, so a test can read
// what reached the inner operator behind a wrapper. Points and steps are kept as double in both
// precisions; a float widens exactly, so casting back to float loses nothing.
struct Log {
    bool empty = false;   // the getters return empty operators
    bool throws = false;  // the proximal operators scribble, then throw
    bool linear = true;   // f(x) = sum x_i (prox v - s); otherwise prox is the identity
    // Goes up by one for each value getter call that returns an operator, so the first operator
    // made on a fresh Log has generation 1. The proximal getters leave it alone.
    int generation = 0;
    int valueCalls = 0, proxCalls = 0;
    // Compared by address and never read through: equal to the caller's pointer means the wrapper
    // handed the array on, different means it worked in a buffer of its own.
    const void* lastPoint = nullptr;
    const void* lastSteps = nullptr;
    std::vector<double> seen;   // the point the last operator received
    std::vector<double> steps;  // its step(s)
};

// f(x) = sum_i x_i (+ 1000 * generation of the getter that made the operator).
class Probe : public BatchScalarProxFun {
public:
    std::shared_ptr<Log> log;
    Probe(std::shared_ptr<Log> l, const Var& x) : log(std::move(l)) { vars.push_back(x); }
    std::shared_ptr<ProximalFunction> clone() const override {
        // The copy shares the same Log, so calls made through a clone are recorded there too and
        // the generation count runs on across clones.
        return std::make_shared<Probe>(*this);
    }
    std::string name() const override { return "Probe"; }
    void collectParams(std::set<ValuePtr>&) const override {}
    std::ostream& print(std::ostream& os, DumpContext) const override { return os << "Probe(x)"; }
    void scaleCoef(const ValuePtr&) override {}

    DVecFun getDVecFun() const override { return valueFun<double>(); }
    SVecFun getSVecFun() const override { return valueFun<float>(); }
    DVecProxFun getDVecProxFun() const override { return proxFun<double>(); }
    SVecProxFun getSVecProxFun() const override { return proxFun<float>(); }
    DMLamVecProxFun getDMLamVecProxFun() const override { return mlamFun<double>(); }
    SMLamVecProxFun getSMLamVecProxFun() const override { return mlamFun<float>(); }

private:
    template <class T>
    std::function<T(const T*)> valueFun() const {
        if (log->empty) return {};
        // The returned operators hold a plain pointer and do not keep the Log alive. The test's
        // own shared_ptr has to last as long as they are called.
        Log* L = log.get();
        const int n = numElements(), gen = ++L->generation;
        return [L, n, gen](const T* x) {
            ++L->valueCalls;
            L->lastPoint = x;
            L->seen.assign(x, x + n);
            // The generation is worth 1000 while the mapped points of these tests sum to a few
            // units, so the thousands of the result tell which getter call made the operator that
            // ran.
            double s = 1000.0 * gen;
            for (int i = 0; i < n; ++i) s += x[i];
            return static_cast<T>(s);
        };
    }
    template <class T>
    static void step(Log* L, int n, T* x, const T* s, bool perElement) {
        // Counting and recording come before the throw, so the log also shows calls that fail.
        ++L->proxCalls;
        L->lastPoint = x;
        L->seen.assign(x, x + n);
        if (L->throws) {
            // Overwriting the input first makes the failure visible: if a wrapper had passed the
            // caller's own array, -999 would be left in it.
            for (int i = 0; i < n; ++i) x[i] = T(-999);
            throw std::runtime_error("inner failed");
        }
        // With perElement false, s points at a single value, so s[0] has to serve all elements;
        // indexing it by i would read past it.
        if (L->linear)
            for (int i = 0; i < n; ++i) x[i] = x[i] - (perElement ? s[i] : s[0]);
    }
    template <class T>
    std::function<void(T, T*)> proxFun() const {
        if (log->empty) return {};
        Log* L = log.get();
        const int n = numElements();
        return [L, n](T s, T* x) {
            L->steps.assign(1, s);
            step<T>(L, n, x, &s, false);
        };
    }
    template <class T>
    std::function<void(const T*, T*)> mlamFun() const {
        if (log->empty) return {};
        Log* L = log.get();
        const int n = numElements();
        return [L, n](const T* s, T* x) {
            L->lastSteps = s;
            // With no elements both pointers may be null: the range is empty and steps just
            // becomes empty.
            L->steps.assign(s, s + n);
            step<T>(L, n, x, s, true);
        };
    }
};

}  // namespace

}  // namespace pre_comp_probe_test

namespace zq {
// Explicit instantiation compiles all members of the wrappers for Probe, including those no test
// calls. It must stand in a namespace enclosing the template, which is why the test namespace is
// closed and opened again around it.
template class PreComp<pre_comp_probe_test::Probe, std::shared_ptr<pre_comp_probe_test::Log>, Var>;
template class PreBathScalarComp<pre_comp_probe_test::Probe, std::shared_ptr<pre_comp_probe_test::Log>, Var>;
}  // namespace zq

namespace pre_comp_probe_test {

namespace {

using Wrapped = PreComp<Probe, std::shared_ptr<Log>, Var>;
using Batch = PreBathScalarComp<Probe, std::shared_ptr<Log>, Var>;

const std::vector<double> kX = {1.0, -3.0, 0.25, 7.0};
const std::vector<double> kB = {0.5, -1.0, 2.0, 0.1};

// One setting of the map x -> t * x + b, with the variant the wrapper is expected to choose for
// it. The helper make() reads t and shifted; variant is for the checks.
struct Form {
    const char* label;
    double t;
    bool shifted;
    precomp::Variant variant;
};
// Later tests pick kForms[3], the scaled and shifted entry, by position, so keep the order. NaN is
// unequal to both 0 and 1 and must take the general scaled paths. Zero scale has its own test,
// because its proximal operators never reach the inner ones.
const Form kForms[] = {
    {"t=1", 1.0, false, precomp::Variant::Pass},
    {"t=-2", -2.0, false, precomp::Variant::Scaled},
    {"t=1 shifted", 1.0, true, precomp::Variant::Shifted},
    {"t=1/3 shifted", 1.0 / 3.0, true, precomp::Variant::ScaledShifted},
    {"t=NaN", std::nan(""), false, precomp::Variant::Scaled},
    {"t=NaN shifted", std::nan(""), true, precomp::Variant::ScaledShifted},
};

// The mapped element as the wrapper must form it: in double, rounded once.
template <class T>
T mapped(const Form& f, T x, int i) {
    // With t = 1/3 and the offset, element 3 becomes 7/3 + 0.1, about 2.4333. Rounding between the
    // product and the sum could give another float.
    double r = static_cast<double>(x);
    if (f.t != 1.0) r = f.t * r;
    if (f.shifted) r = r + kB[static_cast<std::size_t>(i)];
    return static_cast<T>(r);
}
template <class T>
T back(const Form& f, T y, int i) {
    // Undoes mapped() in reverse order: offset off first, then the division. For t = 1/3, element
    // 0 maps 1 to 0.8333, and (0.8333 - 0.5) / (1/3) gives 1 again.
    double r = static_cast<double>(y);
    if (f.shifted) r = r - kB[static_cast<std::size_t>(i)];
    if (f.t != 1.0) r = r / f.t;
    return static_cast<T>(r);
}

template <class W>
std::shared_ptr<W> make(const Form& f, const std::shared_ptr<Log>& log, int n = 4) {
    // The offset is a view of the first n entries of kB, so a shifted form needs n to be at most
    // 4.
    const std::span<const double> b =
        f.shifted ? std::span<const double>(kB.data(), n) : std::span<const double>();
    return std::make_shared<W>(f.t, b, log, proxtest::columnVar("x", n));
}

template <class T>
bool sameBits(T a, T b) {
    // NaN is unequal to itself, so the NaN forms could not pass a plain comparison. Zeros of
    // either sign count as equal.
    return a == b || (std::isnan(a) && std::isnan(b));
}

template <class T>
void checkForms() {
    for (const Form& f : kForms) {
        SCOPED_TRACE(f.label);
        // A fresh Log per form, so the call count starts at 0 and the first value operator has
        // generation 1.
        auto log = std::make_shared<Log>();
        auto w = make<Batch>(f, log);
        EXPECT_EQ(w->variant(), f.variant);
        std::vector<T> x(kX.begin(), kX.end());
        const std::vector<T> x0 = x;

        // Value: the inner function sees the mapped point; its result is returned as it is.
        const auto value = [&] {
            // The two getters return different types. The branch not taken is discarded for a
            // given T, which lets the lambda have a single deduced return type.
            if constexpr (std::is_same_v<T, double>)
                return w->getDVecFun();
            else
                return w->getSVecFun();
        }();
        const T got = value(x.data());
        EXPECT_EQ(log->valueCalls, 1);
        // Starts from the generation term and adds the elements in index order, as the probe does,
        // so both sums round alike and can be compared exactly. For t = -2 the points are -2, 6,
        // -0.5 and -14, giving 1000 - 10.5 = 989.5.
        double want = 1000.0 * log->generation;
        for (int i = 0; i < 4; ++i) {
            const T m = mapped<T>(f, x0[i], i);
            EXPECT_TRUE(sameBits<T>(static_cast<T>(log->seen[i]), m)) << i;
            want += m;
        }
        EXPECT_TRUE(sameBits<T>(got, static_cast<T>(want)));
        EXPECT_EQ(log->lastPoint == x.data(), f.variant == precomp::Variant::Pass);
        EXPECT_EQ(x, x0);

        // Scalar step: (t * t) * lambda in double, rounded once; result mapped back.
        const T lambda = T(0.3);
        // With y = t * x + b, the squared distance in x is the one in y divided by t * t, so the
        // inner step becomes t * t * lambda. For t = -2 and 0.3 it is 1.2, positive although t is
        // negative.
        const T innerStep =
            f.t == 1.0 ? lambda : static_cast<T>((f.t * f.t) * static_cast<double>(lambda));
        const auto prox = [&] {
            if constexpr (std::is_same_v<T, double>)
                return w->getDVecProxFun();
            else
                return w->getSVecProxFun();
        }();
        prox(lambda, x.data());
        // Must be fatal, since the next check reads steps[0].
        ASSERT_EQ(log->steps.size(), 1u);
        EXPECT_TRUE(sameBits<T>(static_cast<T>(log->steps[0]), innerStep));
        EXPECT_EQ(log->lastPoint == x.data(), f.variant == precomp::Variant::Pass);
        for (int i = 0; i < 4; ++i) {
            const T m = mapped<T>(f, x0[i], i);
            EXPECT_TRUE(sameBits<T>(static_cast<T>(log->seen[i]), m)) << i;
            // For t = -2, element 0: the point -2 less the step 1.2 is -3.2, and dividing by -2
            // gives 1.6, which is 1 - t * lambda.
            EXPECT_TRUE(sameBits<T>(x[i], back<T>(f, static_cast<T>(m - innerStep), i))) << i;
        }

        // One step per element: the caller's steps pass on untouched unless t != 1.
        x = x0;
        // The steps differ so that a mixed-up index shows, and the last is 0, where the inner step
        // leaves its point unchanged.
        const std::vector<T> steps = {T(0.1), T(0.7), T(2.0), T(0.0)};
        const auto mlam = [&] {
            if constexpr (std::is_same_v<T, double>)
                return w->getDMLamVecProxFun();
            else
                return w->getSMLamVecProxFun();
        }();
        mlam(steps.data(), x.data());
        // Depends on t alone: the shifted form with t = 1 copies the point but still passes the
        // caller's step array.
        EXPECT_EQ(log->lastSteps == steps.data(), f.t == 1.0);
        for (int i = 0; i < 4; ++i) {
            const T s =
                f.t == 1.0 ? steps[i] : static_cast<T>((f.t * f.t) * static_cast<double>(steps[i]));
            const T m = mapped<T>(f, x0[i], i);
            EXPECT_TRUE(sameBits<T>(static_cast<T>(log->steps[i]), s)) << i;
            EXPECT_TRUE(sameBits<T>(x[i], back<T>(f, static_cast<T>(m - s), i))) << i;
        }
    }
}

}  // namespace

TEST(PreCompProbe, FormsMapPointsAndStepsInDouble) { checkForms<double>(); }
TEST(PreCompProbe, FormsMapPointsAndStepsInFloat) { checkForms<float>(); }

TEST(PreCompProbe, FloatFormsRoundOnceFromDouble) {
    auto log = std::make_shared<Log>();
    // t = 1/3 at 7: the float nearest the double product, not the float product.
    PreComp<Probe, std::shared_ptr<Log>, Var> scaled(1.0 / 3.0, {}, log,
                                                     proxtest::columnVar("x", 1));
    const float seven = 7.0f;
    scaled.getSVecFun()(&seven);
    EXPECT_EQ(static_cast<float>(log->seen[0]), 2.33333325f);
    // The float product starts from 1/3 already rounded up and lands on the next float, about
    // 2.3333335.
    EXPECT_NE(static_cast<float>(log->seen[0]), (1.0f / 3.0f) * 7.0f);

    // v = 2^24, b = 1: 2^24 + 1 rounds to 2^24 on the way in, so an identity
    // inner step gives back 2^24 - 1.
    log->linear = false;
    const double one = 1.0;
    PreComp<Probe, std::shared_ptr<Log>, Var> shifted(1.0, std::span<const double>(&one, 1), log,
                                                      proxtest::columnVar("x", 1));
    float v = 16777216.0f;
    shifted.getSVecProxFun()(0.5f, &v);
    EXPECT_EQ(static_cast<float>(log->seen[0]), 16777216.0f);
    // Floats are 2 apart above 2^24 but 1 apart just below it, so the result of taking the offset
    // off is exact and the loss of 1 comes from the way in.
    EXPECT_EQ(v, 16777215.0f);
}

TEST(PreCompProbe, NoElementsStillCallsTheInnerOperatorOnce) {
    auto log = std::make_shared<Log>();
    const double b = 5.0;
    // A non-null offset over no elements is no offset.
    Batch w(2.0, std::span<const double>(&b, 0), log, Var());
    EXPECT_EQ(w.elementCount(), 0);
    EXPECT_TRUE(w.offset().empty());
    EXPECT_EQ(w.variant(), precomp::Variant::Scaled);
    const DVecFun value = w.getDVecFun();
    // With nothing to sum, the generation term is all that remains. Null pointers are allowed here
    // since no element is read.
    EXPECT_EQ(value(nullptr), 1000.0 * log->generation);
    w.getDVecProxFun()(0.5, nullptr);
    // The step is still scaled without elements: 2 * 2 * 0.5 = 2.
    EXPECT_EQ(log->steps, std::vector<double>{2.0});
    w.getDMLamVecProxFun()(nullptr, nullptr);
    w.getSMLamVecProxFun()(nullptr, nullptr);
    EXPECT_EQ(log->valueCalls, 1);
    // One scalar step plus the double and float per-element steps.
    EXPECT_EQ(log->proxCalls, 3);
}

TEST(PreCompProbe, EmptyInnerOperatorsGiveEmptyOperators) {
    auto log = std::make_shared<Log>();
    log->empty = true;
    // kForms has no t = 0 entry; there the proximal getters must give working operators even when
    // the inner ones are empty.
    for (const Form& f : kForms) {
        SCOPED_TRACE(f.label);
        auto w = make<Batch>(f, log);
        EXPECT_FALSE(w->getDVecFun());
        EXPECT_FALSE(w->getSVecFun());
        EXPECT_FALSE(w->getDVecProxFun());
        EXPECT_FALSE(w->getSVecProxFun());
        EXPECT_FALSE(w->getDMLamVecProxFun());
        EXPECT_FALSE(w->getSMLamVecProxFun());
        EXPECT_FALSE(make<Wrapped>(f, log)->getDVecProxFun());
    }
}

TEST(PreCompProbe, FailingInnerStepLeavesTheCallersArrayAlone) {
    auto log = std::make_shared<Log>();
    log->throws = true;
    for (const Form& f : kForms) {
        SCOPED_TRACE(f.label);
        if (f.variant == precomp::Variant::Pass)
            continue;  // the inner operator works on the caller's array
        auto w = make<Batch>(f, log);
        std::vector<double> x = kX;
        std::vector<float> xf(kX.begin(), kX.end());
        const std::vector<float> xf0 = xf;
        const std::vector<double> steps(4, 0.5);
        const std::vector<float> fsteps(4, 0.5f);
        EXPECT_THROW(w->getDVecProxFun()(0.5, x.data()), std::runtime_error);
        EXPECT_THROW(w->getDMLamVecProxFun()(steps.data(), x.data()), std::runtime_error);
        // Checked after both the scalar and the per-element failure, so neither may have written
        // to the array.
        EXPECT_EQ(x, kX);
        EXPECT_THROW(w->getSVecProxFun()(0.5f, xf.data()), std::runtime_error);
        EXPECT_THROW(w->getSMLamVecProxFun()(fsteps.data(), xf.data()), std::runtime_error);
        EXPECT_EQ(xf, xf0);
    }
}

TEST(PreCompProbe, ZeroScaleIsTheConstantAtTheOffset) {
    const double inf = std::numeric_limits<double>::infinity();
    // Zero times infinity or NaN is NaN, so evaluating t * x + b literally would spoil the result.
    // The constant form has to ignore the point.
    const std::vector<double> wild = {inf, std::nan(""), -inf, 3.0};
    for (double zero : {0.0, -0.0}) {
        for (bool shifted : {false, true}) {
            auto log = std::make_shared<Log>();
            auto w = make<Batch>({"t=0", zero, shifted, precomp::Variant::Constant}, log);
            ASSERT_EQ(w->variant(), precomp::Variant::Constant);
            double want = shifted ? kB[0] + kB[1] + kB[2] + kB[3] : 0.0;
            const DVecFun value = w->getDVecFun();
            // The operator was made on the line before, so generation is already 1 here: 1000
            // without the offset, about 1001.6 with it. The float getter below raises it to 2.
            EXPECT_EQ(value(wild.data()), want + 1000.0 * log->generation);
            std::vector<float> wf(wild.begin(), wild.end());
            const SVecFun svalue = w->getSVecFun();
            EXPECT_FLOAT_EQ(svalue(wf.data()), static_cast<float>(want + 1000.0 * log->generation));
            EXPECT_EQ(log->seen[0], shifted ? static_cast<double>(static_cast<float>(kB[0])) : 0.0);

            // Identity steps, without calling the inner operator, even when it has none.
            log->empty = true;
            // The inner getters are switched off after the value checks because those still need a
            // working inner function.
            std::vector<double> x = kX;
            const std::vector<double> steps(4, 2.0);
            const std::vector<float> fsteps(4, 2.0f);
            std::vector<float> xf(kX.begin(), kX.end());
            const std::vector<float> xf0 = xf;
            w->getDVecProxFun()(2.0, x.data());
            w->getDMLamVecProxFun()(steps.data(), x.data());
            w->getSVecProxFun()(2.0f, xf.data());
            w->getSMLamVecProxFun()(fsteps.data(), xf.data());
            EXPECT_EQ(x, kX);
            EXPECT_EQ(xf, xf0);
            EXPECT_EQ(log->proxCalls, 0);
        }
    }
}

TEST(PreCompProbe, OffsetMustMatchTheElementCount) {
    auto log = std::make_shared<Log>();
    const std::vector<double> three = {1, 2, 3};
    // Too short here and too long on the next line. With no elements, a non-empty offset is
    // refused as well, while one of length zero is accepted.
    EXPECT_THROW(Wrapped(2.0, three, log, proxtest::columnVar("x", 4)), DimConsistentException);
    EXPECT_THROW(Batch(1.0, three, log, proxtest::columnVar("x", 2)), DimConsistentException);
    EXPECT_THROW(Batch(1.0, three, log, Var()), DimConsistentException);
    Wrapped ok(2.0, three, log, proxtest::columnVar("x", 3));
    EXPECT_EQ(ok.offset(), three);
    EXPECT_EQ(ok.variant(), precomp::Variant::ScaledShifted);
}

TEST(PreCompProbe, EarlierOperatorsUseTheNewestInnerOperator) {
    auto log = std::make_shared<Log>();
    auto w = make<Wrapped>(kForms[3], log);
    const DVecFun first = w->getDVecFun();
    const DVecFun second = w->getDVecFun();
    EXPECT_EQ(log->generation, 2);
    // The second getter call replaces the inner operator that the first one uses too. The points
    // sum to 5.25 / 3 + 1.6 = 3.35, so both return about 2003.35; a first operator still tied to
    // generation 1 would give about 1003.35.
    EXPECT_EQ(first(kX.data()), second(kX.data()));
    EXPECT_GE(first(kX.data()), 2000.0);
}

TEST(PreCompProbe, CloneWorksOnItsOwnState) {
    auto log = std::make_shared<Log>();
    auto w = make<Batch>(kForms[3], log);
    const DVecFun original = w->getDVecFun();
    auto c = w->clone();
    // The clone must keep the batch type, or its per-element getters would be lost.
    ASSERT_NE(dynamic_cast<Batch*>(c.get()), nullptr);
    EXPECT_EQ(c->name(), "Probe");
    const DVecFun cloned = c->getDVecFun();
    const DVecProxFun cprox = c->getDVecProxFun();
    const double want = cloned(kX.data());
    // Destroys the source before the clone's operators run again, so they cannot depend on its
    // state. The operator named original belongs to the source and must not be called after this.
    w.reset();
    EXPECT_EQ(cloned(kX.data()), want);
    std::vector<double> x = kX;
    cprox(0.3, x.data());
    // The step moves element 0 from 1 to about 0.9, that is 1 - 0.3 / 3, so an unchanged array
    // would mean the clone's operator did nothing.
    EXPECT_NE(x, kX);
}

}  // namespace pre_comp_probe_test
