/*
 * Checks an operator object built on user-supplied C callbacks for value, prox and gradient. The
 * callbacks share a context passed as an untyped pointer: it tells them how many elements to read
 * and when to fail, and it keeps what they saw for the test to inspect. The solver stores matrices
 * column by column while the callbacks expect them row by row, so arrays are converted on the way
 * in and, for the prox, on the way back. The tests follow that round trip through weights, both
 * precisions, failures, rebinding, cloning and threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "prox/scalar/BallTestUtil.h"
#include "prox/scalar/UDFProxFun.h"
#include "util/MyException.h"

namespace udf_prox_fun_test {

namespace {

using balltest::matrixVar;

// What the callbacks saw and how they behave.
struct Ctx {
    std::vector<double> seenX;  // the argument array of the last call
    std::vector<int> seenRanks, seenDims;
    double seenLambda = 0.0;
    // Set by makeUdf from the views. A test that rebinds a variable has to update it by hand, or
    // the callbacks read the wrong number of elements.
    int elements = 0;           // how many elements the callbacks read
    // A nonzero entry is returned as the callback's error code. The value and gradient callbacks
    // return it before writing anything, the prox callback after it has overwritten its array.
    int failValue = 0, failProx = 0, failGrad = 0;
    // Atomic because the thread test runs callbacks concurrently on one context. The other fields
    // are plain, so callbacks that record must not run in parallel.
    std::atomic<int> calls{0};
};

// dims is one flat list, of which each argument takes as many entries as its rank. Ranks {2, 1}
// with dims {2, 2, 3} give 4 + 3 = 7, and an argument of rank 0 counts as one element.
int elementsFromDims(int nargs, const int* ranks, const int* dims) {
    int n = 0, k = 0;
    for (int a = 0; a < nargs; ++a) {
        int m = 1;
        for (int d = 0; d < ranks[a]; ++d) m *= dims[k++];
        n += m;
    }
    return n;
}

// The ranks add up to the length of dims. The array is copied up to c.elements, so that count must
// match the buffer passed in.
void record(Ctx& c, int nargs, int* ranks, int* dims, const double* x) {
    int nd = 0;
    for (int a = 0; a < nargs; ++a) nd += ranks[a];
    c.seenRanks.assign(ranks, ranks + nargs);
    c.seenDims.assign(dims, dims + nd);
    c.seenX.assign(x, x + c.elements);
}

// f(z) = sum z_i^2 / 2.
int halfSquares(void* ctx, int nargs, int* ranks, int* dims, double* x, double* out) {
    auto& c = *static_cast<Ctx*>(ctx);
    ++c.calls;
    // Failing here leaves *out unwritten, so the caller cannot use it after a nonzero return.
    if (c.failValue) return c.failValue;
    double s = 0.0;
    for (int i = 0; i < c.elements; ++i) s += x[i] * x[i];
    *out = 0.5 * s;
    return 0;
}

int recordingValue(void* ctx, int nargs, int* ranks, int* dims, double* x, double* out) {
    auto& c = *static_cast<Ctx*>(ctx);
    record(c, nargs, ranks, dims, x);
    return halfSquares(ctx, nargs, ranks, dims, x, out);
}

// Writes 10 * (position + 1) into the callback array (then fails when asked).
int positionProx(void* ctx, double lambda, int nargs, int* ranks, int* dims, double* x) {
    auto& c = *static_cast<Ctx*>(ctx);
    // Recording has to come first, since the loop below overwrites x in place.
    record(c, nargs, ranks, dims, x);
    c.seenLambda = lambda;
    for (int i = 0; i < c.elements; ++i) x[i] = 10.0 * (i + 1);
    return c.failProx;
}

// Leaves the array alone, so any change seen in x afterwards comes from the conversion around the
// call.
int identityProx(void* ctx, double lambda, int nargs, int* ranks, int* dims, double* x) {
    static_cast<Ctx*>(ctx)->seenLambda = lambda;
    return 0;
}

// The prox of lambda * ||z||^2 / 2: z / (1 + lambda), sized from the dims.
int shrinkProx(void* ctx, double lambda, int nargs, int* ranks, int* dims, double* x) {
    // Sizing from the dims and touching only the atomic counter keeps this callback usable from
    // several threads at once.
    const int n = elementsFromDims(nargs, ranks, dims);
    for (int i = 0; i < n; ++i) x[i] /= 1.0 + lambda;
    ++static_cast<Ctx*>(ctx)->calls;
    return 0;
}

// The gradient of halfSquares is z itself, so the two must be passed together.
int identityGrad(void* ctx, int nargs, int* ranks, int* dims, double* x, double* g) {
    auto& c = *static_cast<Ctx*>(ctx);
    if (c.failGrad) return c.failGrad;
    for (int i = 0; i < c.elements; ++i) g[i] = x[i];
    return 0;
}

// The object keeps the address of c, so the context must outlive it, its clones and the operators
// taken from it.
zq::UDFProxFun makeUdf(Ctx& c, std::vector<zq::Var> args, std::vector<int> ranks, std::vector<int> dims,
                       admm_udf_value_fn v, admm_udf_prox_fn p, admm_udf_grad_fn g) {
    c.elements = 0;
    // Counted before args is moved from below. A variable without a view adds nothing.
    for (const auto& a : args) c.elements += a.hasView() ? a.rows() * a.cols() : 0;
    return zq::UDFProxFun("myfun", &c, std::move(args), std::move(ranks), std::move(dims), v, p, g);
}

TEST(UDFProxFunLayout, MatrixArgumentsReachTheCallbacksRowMajor) {
    struct Case {
        const char* label;
        int rows, cols;
        std::vector<double> solver;    // column-major
        std::vector<double> callback;  // row-major
    };
    const std::vector<Case> cases = {
        {"2 x 3", 2, 3, {0, 10, 1, 11, 2, 12}, {0, 1, 2, 10, 11, 12}},
        {"2 x 2", 2, 2, {0, 10, 1, 11}, {0, 1, 10, 11}},
        {"column", 3, 1, {1, 2, 3}, {1, 2, 3}},
        {"row", 1, 3, {1, 2, 3}, {1, 2, 3}},
    };
    for (const auto& k : cases) {
        Ctx c;
        auto f = makeUdf(c, {matrixVar("a", k.rows, k.cols)}, {2}, {k.rows, k.cols}, recordingValue, positionProx,
                         nullptr);
        // A sum of squares is the same in any order, so this value cannot reveal a wrong layout;
        // the recorded array is what does.
        double squares = 0.0;
        for (double v : k.solver) squares += v * v;
        EXPECT_DOUBLE_EQ(f.getDVecFun()(k.solver.data()), 0.5 * squares) << k.label;
        EXPECT_EQ(c.seenX, k.callback) << k.label;
        EXPECT_EQ(c.seenRanks, std::vector<int>{2});
        EXPECT_EQ(c.seenDims, (std::vector<int>{k.rows, k.cols}));
        // The prox result (10, 20, ... in callback order) comes back in
        // solver order.
        std::vector<double> x = k.solver;
        f.getDVecProxFun()(1.0, x.data());
        std::vector<double> want(x.size());
        // Entry (i, j) is at i * cols + j for the callback and at i + j * rows for the solver. In
        // the 2 x 3 case entry (1, 0) is fourth for the callback, so 40 must land at solver index
        // 1.
        for (int i = 0; i < k.rows; ++i)
            for (int j = 0; j < k.cols; ++j) want[i + j * k.rows] = 10.0 * (i * k.cols + j + 1);
        EXPECT_EQ(x, want) << k.label;
    }

    // An unchanged buffer leaves x unchanged; several arguments keep their
    // blocks; an argument without a view contributes nothing.
    Ctx c;
    // The middle argument has rank 0 and takes no entry of dims, leaving {2, 2} for a and {2} for
    // b. The buffer holds 4 + 0 + 2 = 6 elements, which is why this case uses callbacks that go by
    // c.elements: elementsFromDims would count 7.
    auto f = makeUdf(c, {matrixVar("a", 2, 2), zq::Var(), matrixVar("b", 2, 1)}, {2, 0, 1}, {2, 2, 2},
                     recordingValue, identityProx, nullptr);
    std::vector<double> x = {0, 10, 1, 11, 7, 8};
    f.getDVecFun()(x.data());
    EXPECT_EQ(c.seenX, (std::vector<double>{0, 1, 10, 11, 7, 8}));
    const auto before = x;
    f.getDVecProxFun()(1.0, x.data());
    EXPECT_EQ(x, before);
}

// The prox of w * f with step lambda equals the prox of f with step w * lambda, so the callback
// sees 0.5 * 2 = 1.0 and never the weight itself. The value is scaled after the callback, 12.5 * 2
// = 25.
TEST(UDFProxFunWeight, ValueTimesWeightAndStepTimesWeight) {
    Ctx c;
    auto f = makeUdf(c, {matrixVar("a", 2, 1)}, {1}, {2}, halfSquares, identityProx, nullptr);
    std::vector<double> x = {3, 4};
    EXPECT_DOUBLE_EQ(f.getDVecFun()(x.data()), 12.5);
    f.getDVecProxFun()(0.5, x.data());
    EXPECT_EQ(c.seenLambda, 0.5);
    f.weight = 2.0;
    EXPECT_DOUBLE_EQ(f.getDVecFun()(x.data()), 25.0);
    f.getDVecProxFun()(0.5, x.data());
    EXPECT_EQ(c.seenLambda, 1.0);
    std::vector<float> y = {3, 4};
    EXPECT_FLOAT_EQ(f.getSVecFun()(y.data()), 25.0f);
    f.getSVecProxFun()(0.25f, y.data());
    EXPECT_EQ(c.seenLambda, 0.5);
}

TEST(UDFProxFunFailure, FailingCallbacksThrowAndLeaveXAlone) {
    Ctx c;
    auto f = makeUdf(c, {matrixVar("a", 2, 3)}, {2}, {2, 3}, halfSquares, positionProx, nullptr);
    std::vector<double> x = {1, 2, 3, 4, 5, 6};
    const auto before = x;
    c.failValue = 1;
    EXPECT_THROW(f.getDVecFun()(x.data()), zq::UDFArgminError);
    c.failProx = 1;
    EXPECT_THROW(f.getDVecProxFun()(1.0, x.data()), zq::UDFArgminError);
    // The callback had already overwritten its array when it failed, so x survives only if results
    // are copied back after a successful return.
    EXPECT_EQ(x, before);
    std::vector<float> y(x.begin(), x.end());
    EXPECT_THROW(f.getSVecProxFun()(1.0f, y.data()), zq::UDFArgminError);
    EXPECT_EQ(std::vector<double>(y.begin(), y.end()), before);
    // The throw itself is asserted above; this block only looks at what the exception carries,
    // which is no text of its own.
    try {
        f.getDVecFun()(x.data());
    } catch (const zq::UDFArgminError& e) {
        EXPECT_TRUE(e.message.empty());
        EXPECT_STREQ(e.what(), std::exception().what());
    }

    // Vector arguments, whose layouts agree.
    Ctx v;
    // For a column and a row both layouts coincide and no reordering is needed. Even so, a failing
    // callback must not have written into the caller's array.
    auto vf = makeUdf(v, {matrixVar("a", 3, 1), matrixVar("b", 1, 2)}, {1, 2}, {3, 1, 2}, halfSquares,
                      positionProx, nullptr);
    std::vector<double> vx = {1, 2, 3, 4, 5};
    v.failProx = 2;
    EXPECT_THROW(vf.getDVecProxFun()(1.0, vx.data()), zq::UDFArgminError);
    EXPECT_EQ(vx, (std::vector<double>{1, 2, 3, 4, 5}));
    // The same object has to work again once the callback stops failing.
    v.failProx = 0;
    vf.getDVecProxFun()(1.0, vx.data());
    EXPECT_EQ(vx, (std::vector<double>{10, 20, 30, 40, 50}));

    Ctx g;
    // With no prox callback the operator minimises using the gradient, and an error from that
    // callback must surface in the same way.
    auto h = makeUdf(g, {matrixVar("a", 2, 1)}, {1}, {2}, halfSquares, nullptr, identityGrad);
    g.failGrad = 3;
    EXPECT_THROW(h.getDVecProxFun()(1.0, x.data()), zq::UDFArgminError);
    EXPECT_EQ(x, before);
}

// The prox minimises ||z||^2 / 2 + ||z - v||^2 / (2 * lambda), whose solution is v / (1 + lambda):
// v / 2 at step 1 and v / 4 at step 3. Here it is found from the value and gradient callbacks
// alone.
TEST(UDFProxFunGradient, QuadraticGivesHalfTheInput) {
    Ctx c;
    auto f = makeUdf(c, {matrixVar("a", 2, 2), matrixVar("b", 3, 1)}, {2, 1}, {2, 2, 3}, halfSquares, nullptr,
                     identityGrad);
    const std::vector<double> v = {1, -2, 3, 4, 0.5, -6, 7};
    std::vector<double> x = v;
    f.getDVecProxFun()(1.0, x.data());
    for (std::size_t i = 0; i < v.size(); ++i) EXPECT_DOUBLE_EQ(x[i], v[i] / 2) << i;
    // Step 3: the minimiser v / 4, reached to the gradient test's accuracy.
    x = v;
    f.getDVecProxFun()(3.0, x.data());
    for (std::size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(x[i], v[i] / 4, 1e-9) << i;
    std::vector<float> y(v.begin(), v.end());
    f.getSVecProxFun()(1.0f, y.data());
    for (std::size_t i = 0; i < v.size(); ++i) EXPECT_FLOAT_EQ(y[i], static_cast<float>(v[i] / 2)) << i;
}

TEST(UDFProxFunOperators, MissingOperatorsAreEmpty) {
    Ctx c;
    auto f = makeUdf(c, {matrixVar("a", 2, 1)}, {1}, {2}, halfSquares, nullptr, nullptr);
    EXPECT_FALSE(f.getDVecProxFun());
    EXPECT_FALSE(f.getSVecProxFun());
    // A weight other than 1 must not wrap the absent operator in a callable that would then look
    // usable.
    f.weight = 3.0;
    EXPECT_FALSE(f.getDVecProxFun());
    EXPECT_TRUE(f.getDVecFun());
    EXPECT_TRUE(f.getSVecFun());
    // Operators given directly.
    zq::UDFProxFun d(
        "direct", {matrixVar("a", 2, 1)}, [](const double* x) { return x[0] + x[1]; },
        [](double lambda, double* x) { x[0] -= lambda; });
    std::vector<double> x = {1, 2};
    EXPECT_EQ(d.getDVecFun()(x.data()), 3.0);
    // The weight acts on direct operators as it does on callbacks: the value 3 becomes 6, and the
    // step 0.5 becomes 1, taking x[0] from 1 to 0.
    d.weight = 2.0;
    EXPECT_EQ(d.getDVecFun()(x.data()), 6.0);
    d.getDVecProxFun()(0.5, x.data());
    EXPECT_EQ(x[0], 0.0);
    std::vector<float> y = {1, 2};
    EXPECT_EQ(d.getSVecFun()(y.data()), 6.0f);
    d.getSVecProxFun()(0.25f, y.data());
    EXPECT_EQ(y[0], 0.5f);
    // With no double operator to wrap, the float one must be empty as well.
    EXPECT_FALSE(zq::UDFProxFun("none", {matrixVar("a", 1, 1)}, {}, {}).getSVecProxFun());
}

TEST(UDFProxFunOperators, FloatOperatorsUseTheSameCallbacks) {
    Ctx c;
    auto f = makeUdf(c, {matrixVar("a", 2, 3)}, {2}, {2, 3}, recordingValue, positionProx, nullptr);
    std::vector<float> y = {0, 10, 1, 11, 2, 12};
    EXPECT_FLOAT_EQ(f.getSVecFun()(y.data()), 0.5f * (1 + 4 + 100 + 121 + 144));
    EXPECT_EQ(c.seenX, (std::vector<double>{0, 1, 2, 10, 11, 12}));
    // The callback writes rows {10, 20, 30} and {40, 50, 60}, which the solver reads column by
    // column as 10, 40, 20, 50, 30, 60.
    f.getSVecProxFun()(2.0f, y.data());
    EXPECT_EQ(c.seenLambda, 2.0);
    EXPECT_EQ(y, (std::vector<float>{10, 40, 20, 50, 30, 60}));
}

TEST(UDFProxFunShapes, BuffersFollowTheViewsAtEachGetter) {
    Ctx c;
    auto f = makeUdf(c, {matrixVar("a", 2, 1)}, {1}, {2}, halfSquares, shrinkProx, nullptr);
    // Rebound to a larger view (with lists to match): the operators built
    // afterwards move every element.
    f.vars[0] = matrixVar("b", 3, 4);
    // The view, the dims and the context's count must change together. The rank stays 1, so the 3
    // x 4 view is described to the callback as 12 elements in a row.
    f.argDims = {12};
    c.elements = 12;
    std::vector<double> x(12, 2.0);
    f.getDVecProxFun()(1.0, x.data());
    for (double v : x) EXPECT_EQ(v, 1.0);
    EXPECT_DOUBLE_EQ(f.getDVecFun()(x.data()), 6.0);
    std::vector<float> y(12, 4.0f);
    f.getSVecProxFun()(1.0f, y.data());
    for (float v : y) EXPECT_EQ(v, 2.0f);
    // The stored shapes still describe the variable given at construction, so they cannot be what
    // sizes the buffers after a rebind.
    EXPECT_EQ(f.argShapes, (std::vector<int>{2, 1}));

    // The lists are checked at construction: four elements against a dims product of two, then one
    // argument against no ranks at all.
    EXPECT_THROW(zq::UDFProxFun("bad", &c, {matrixVar("a", 2, 2)}, {2}, {2}, halfSquares, nullptr, nullptr),
                 zq::DimConsistentException);
    EXPECT_THROW(zq::UDFProxFun("bad", &c, {matrixVar("a", 2, 2)}, {}, {}, halfSquares, nullptr, nullptr),
                 zq::DimConsistentException);
}

TEST(UDFProxFunObject, NameTextAndCloneOutlivingItsSource) {
    Ctx c;
    const zq::Var a = matrixVar("a", 2, 1), b = matrixVar("b", 1, 1);
    auto f = std::make_shared<zq::UDFProxFun>(
        makeUdf(c, {a, b}, {1, 0}, {2}, halfSquares, nullptr, identityGrad));
    EXPECT_EQ(f->name(), "myfun");
    std::ostringstream os;
    f->print(os);
    EXPECT_EQ(os.str(), "myfun(" + zq::toString(a) + ", " + zq::toString(b) + ")");
    f->weight = 2.0;
    std::ostringstream dumped;
    f->dump(dumped);
    EXPECT_EQ(dumped.str(), "2*" + os.str());

    // The clone and the operator fetched early must both go on working after the source object is
    // destroyed, so neither may refer back to it.
    auto copy = f->clone();
    auto early = f->getDVecProxFun();
    f.reset();
    std::vector<double> x = {3, 6, 9};
    // Step 2 (weight 2): z / 3, to the accuracy a line search on function
    // values reaches (about the square root of the rounding error).
    copy->getDVecProxFun()(1.0, x.data());
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], (3.0 * (i + 1)) / 3.0, 1e-7);
    x = {3, 6, 9};
    early(1.0, x.data());
    EXPECT_NEAR(x[0], 1.0, 1e-7);
    // x is now close to {1, 2, 3}, so the value is 2 * 14 / 2 = 14.
    EXPECT_NEAR(copy->getDVecFun()(x.data()), 14.0, 1e-5);
    // The context pointer is shared with the clone, not duplicated.
    EXPECT_EQ(std::dynamic_pointer_cast<zq::UDFProxFun>(copy)->udfCtx, &c);
}

// The prox halves every entry, and halving is exact in double, so results are compared with !=.
// The start values vary with thread, element and round, so that scratch memory shared between
// calls would tend to show up as wrong halves.
TEST(UDFProxFunThreads, ConcurrentCallsOnDistinctArrays) {
    Ctx c;
    auto f = makeUdf(c, {matrixVar("a", 4, 3)}, {2}, {4, 3}, halfSquares, shrinkProx, nullptr);
    const auto prox = f.getDVecProxFun();
    const auto clone = f.clone();
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // Half the threads share one function object, the others build
            // their own from a clone.
            const auto mine = t % 2 ? clone->getDVecProxFun() : prox;
            for (int it = 0; it < 300; ++it) {
                std::vector<double> x(12);
                for (int i = 0; i < 12; ++i) x[i] = t * 100.0 + i + it;
                mine(1.0, x.data());
                for (int i = 0; i < 12; ++i)
                    if (x[i] != (t * 100.0 + i + it) / 2.0) ++wrong;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    // Only shrinkProx runs here, so the counter must equal the number of prox calls, one per
    // round.
    EXPECT_EQ(c.calls.load(), 8 * 300);
}

}  // namespace

}  // namespace udf_prox_fun_test
