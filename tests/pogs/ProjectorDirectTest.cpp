/*
 * Checks projection of a point (x0, y0) onto the graph y = A x of a dense matrix, across scalar
 * types and storage orders. The typed fixture stores the matrix in the configuration's type and
 * layout, sets up matrix and projector, and converts results back to double so that expected
 * values are compared in one type. The order of calls matters: matrix Init, optional Equilibrate,
 * projector Init, then Project, which factors on first use of a shift. Expected results come from
 * small hand-solved cases, optimality conditions on random data and the linear systems behind each
 * shape.
 */
#include "pogs/ProjectorDirect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/ReturnCodes.h"
#include "pogs/PogsAssert.h"
#include "pogs/PogsTestUtil.h"

namespace projector_direct_test {

namespace {

using namespace pogs_test;

template <typename C>
class ProjectorDirectTyped : public ::testing::Test {
protected:
    using T = typename C::Real;
    using Mat = pogs::MatrixDense<T>;
    using Proj = pogs::ProjectorDirect<T, Mat>;

    // An initialised matrix over `a` (equilibrated when asked) with an
    // initialised projector; `a` is replaced by the entries the projector sees.
    void build(Dense& a, bool equilibrate = false) {
        // The entries stay in a member because A_ is constructed from a raw pointer into them, and
        // P_ in turn from *A_.
        data_ = stored<T>(a, C::kOrder);
        A_ = std::make_unique<Mat>(C::kOrderChar, a.m, a.n, data_.data());
        ASSERT_EQ(A_->Init(), 0);
        if (equilibrate) {
            std::vector<T> d(a.m), e(a.n);
            ASSERT_EQ(A_->Equilibrate(d.data(), e.data()), 0);
            // Equilibration rescales the entries, so the caller's copy is read back; residuals
            // computed with the old entries would not match the projection. The scale vectors d
            // and e are not needed for that.
            a = load(A_->Values(), a.m, a.n, C::kOrder);
        }
        P_ = std::make_unique<Proj>(*A_);
        ASSERT_EQ(P_->Init(), 0);
    }

    struct Result {
        int rc;
        std::vector<double> x, y;
    };

    // Outputs start at -99, so an entry that Project leaves unwritten shows up as a wrong value
    // instead of a plausible zero.
    Result project(const std::vector<double>& x0, const std::vector<double>& y0, double s = 1) {
        const std::vector<T> x0t = toReal<T>(x0), y0t = toReal<T>(y0);
        std::vector<T> x(x0.size(), T(-99)), y(y0.size(), T(-99));
        const int rc = P_->Project(x0t.data(), y0t.data(), x.data(), y.data(), T(s), T(1e-3));
        return {rc, toDouble(x), toDouble(y)};
    }

    // Declaration order matters: members are destroyed in reverse, so the projector goes before
    // the matrix and the matrix before its entries.
    std::vector<T> data_;
    std::unique_ptr<Mat> A_;
    std::unique_ptr<Proj> P_;
};

TYPED_TEST_SUITE(ProjectorDirectTyped, Configs, ConfigNames);

TYPED_TEST(ProjectorDirectTyped, SmallExamples) {
    struct Case {
        const char* name;
        Dense a;
        std::vector<double> x0, y0, x, y;
    };
    // With s = 1 the first case solves (1 + 2) x = 0 + 1 + 1, so x = 2/3 and y repeats it. The
    // wide row solves (1 + 2) w = 1 - 0, so w = 1/3, y = y0 + w = 1/3 and x = x0 - w = (2/3,
    // -1/3). For the identity, x = y = (x0 + y0) / 2.
    const std::vector<Case> cases = {
        {"tall column of ones", Dense{2, 1, {1, 1}}, {0}, {1, 1}, {2.0 / 3}, {2.0 / 3, 2.0 / 3}},
        {"wide row of ones", Dense{1, 2, {1, 1}}, {1, 0}, {0}, {2.0 / 3, -1.0 / 3}, {1.0 / 3}},
        {"point on the graph stays", Dense{2, 2, {1, 2, 3, 4}}, {1, -1}, {-1, -1}, {1, -1},
         {-1, -1}},
        {"identity halves the gap", Dense{2, 2, {1, 0, 0, 1}}, {2, 0}, {0, 4}, {1, 2}, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // build takes a mutable reference, so the constant case is copied first.
        Dense a = c.a;
        this->build(a);
        const auto r = this->project(c.x0, c.y0);
        ASSERT_EQ(r.rc, 0);
        EXPECT_LT(relDiff(r.x, c.x), TypeParam::kTol);
        EXPECT_LT(relDiff(r.y, c.y), TypeParam::kTol);
    }
}

TYPED_TEST(ProjectorDirectTyped, RandomProjectionsLieOnTheGraph) {
    struct Case {
        const char* name;
        std::size_t m, n;
        bool equilibrate;
    };
    const Case cases[] = {
        {"tall 90x35", 90, 35, false},
        {"wide 35x90", 35, 90, false},
        {"square 60x60", 60, 60, false},
        {"wide 300x1000, three factor blocks", 300, 1000, false},
        {"tall 700x300, three factor blocks", 700, 300, false},
        {"equilibrated tall 200x130", 200, 130, true},
        {"equilibrated wide 130x200", 130, 200, true},
    };
    // Float: y = A x is exact up to the rounding of one product and solve.
    const double graphTol = sizeof(typename TypeParam::Real) == 8 ? 1e-10 : 1e-4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The seed follows from the shape, for example 90 * 7 + 35 = 665, which keeps each matrix
        // reproducible and differs between a shape and its transpose here.
        Dense a = randomDense(c.m, c.n, unsigned(c.m * 7 + c.n));
        this->build(a, c.equilibrate);
        const std::vector<double> x0 = randomVector(c.n, 1), y0 = randomVector(c.m, 2);
        const auto r = this->project(x0, y0);
        ASSERT_EQ(r.rc, 0);
        const std::vector<double> ax = times(a, r.x);
        EXPECT_LT(norm(minus(r.y, ax)) / norm(ax), graphTol);
        // Optimality: (x - x0) + Aᵀ (y - y0) = 0, the gap is normal to the graph.
        const std::vector<double> kkt = plus(minus(r.x, x0), timesTransposed(a, minus(r.y, y0)));
        // The residual is scaled by the input norms and gets ten times the graph tolerance, since
        // it adds the rounding of a further product with the transpose.
        EXPECT_LT(norm(kkt) / (norm(x0) + norm(y0)), 10 * graphTol);
    }
}

TYPED_TEST(ProjectorDirectTyped, FactorIsCachedPerShift) {
    for (const bool tall : {true, false}) {
        SCOPED_TRACE(tall ? "tall" : "wide");
        const std::size_t m = tall ? 40 : 25, n = tall ? 25 : 40;
        Dense a = randomDense(m, n, tall ? 3 : 4);
        this->build(a);
        const std::vector<double> x0 = randomVector(n, 5), y0 = randomVector(m, 6);
        // Init alone computes no factor; the first Project does.
        EXPECT_EQ(this->P_->FactorCount(), 0u);

        const auto first = this->project(x0, y0);
        EXPECT_EQ(this->P_->FactorCount(), 1u);
        const auto again = this->project(x0, y0);
        EXPECT_EQ(this->P_->FactorCount(), 1u);
        // Exact equality is intended: a repeated call with the cached factor must perform the same
        // arithmetic.
        EXPECT_EQ(again.x, first.x);
        EXPECT_EQ(again.y, first.y);

        // s = 2 refactors: the tall form solves (2 I + AᵀA) x = x0 + Aᵀ y0; the
        // wide form returns y = y0 + w with (2 I + A Aᵀ) w = A x0 - y0.
        const auto two = this->project(x0, y0, 2.0);
        ASSERT_EQ(two.rc, 0);
        EXPECT_EQ(this->P_->FactorCount(), 2u);
        const double tol = 10 * TypeParam::kTol;
        if (tall) {
            std::vector<double> lhs = timesTransposed(a, times(a, two.x));
            for (std::size_t j = 0; j < n; ++j) lhs[j] += 2 * two.x[j];
            EXPECT_LT(relDiff(lhs, plus(x0, timesTransposed(a, y0))), tol);
        } else {
            // w is not returned by Project, so it is recovered from y = y0 + w and then checked in
            // both the system and the formula for x.
            const std::vector<double> w = minus(two.y, y0);
            std::vector<double> lhs = times(a, timesTransposed(a, w));
            for (std::size_t i = 0; i < m; ++i) lhs[i] += 2 * w[i];
            EXPECT_LT(relDiff(lhs, minus(times(a, x0), y0)), tol);
            EXPECT_LT(relDiff(two.x, minus(x0, timesTransposed(a, w))), tol);
        }

        // Back to s = 1: factored again, and the same answer as the first call.
        const auto back = this->project(x0, y0);
        // The count reaches 3, not 2, because the factor for s = 2 replaced the one for s = 1: one
        // shift is cached at a time.
        EXPECT_EQ(this->P_->FactorCount(), 3u);
        EXPECT_LT(relDiff(back.x, first.x), TypeParam::kTol);
        EXPECT_LT(relDiff(back.y, first.y), TypeParam::kTol);
    }
}

TYPED_TEST(ProjectorDirectTyped, RefusedCallsWriteNothing) {
    using T = typename TypeParam::Real;
    Dense a = randomDense(4, 3, 7);
    const std::vector<T> data = stored<T>(a, TypeParam::kOrder);
    pogs::MatrixDense<T> A(TypeParam::kOrderChar, 4, 3, data.data());
    ASSERT_EQ(A.Init(), 0);
    // Built by hand instead of through the fixture, because the first checks need a projector on
    // which Init has not run.
    pogs::ProjectorDirect<T, pogs::MatrixDense<T>> P(A);
    const std::vector<T> x0(3, T(1)), y0(4, T(2));
    std::vector<T> x(3, T(-5)), y(4, T(-5));

    EXPECT_FALSE(P.IsInitialised());
    EXPECT_EQ(P.Project(x0.data(), y0.data(), x.data(), y.data(), T(1), T(0)), 1);
    EXPECT_EQ(P.Project(x0.data(), y0.data(), x.data(), T(1)), 1);
    ASSERT_EQ(P.Init(), 0);
    // A negative shift is refused with the same code 1 as a missing Init, in both overloads. The
    // -5 fill below shows that x and y were left alone.
    EXPECT_EQ(P.Project(x0.data(), y0.data(), x.data(), y.data(), T(-0.5), T(0)), 1);
    EXPECT_EQ(P.Project(x0.data(), y0.data(), x.data(), T(-0.5)), 1);
    EXPECT_EQ(x, std::vector<T>(3, T(-5)));
    EXPECT_EQ(y, std::vector<T>(4, T(-5)));
    EXPECT_EQ(P.FactorCount(), 0u);

    // A second Init keeps the Gram matrix and the cached factor.
    ASSERT_EQ(P.Project(x0.data(), y0.data(), x.data(), y.data(), T(1), T(0)), 0);
    const std::vector<T> firstX = x, firstY = y;
    // A repeated Init reports 1 but leaves the projector usable, and the next Project still finds
    // its factor, so the count stays at 1.
    EXPECT_EQ(P.Init(), 1);
    ASSERT_EQ(P.Project(x0.data(), y0.data(), x.data(), y.data(), T(1), T(0)), 0);
    EXPECT_EQ(P.FactorCount(), 1u);
    EXPECT_EQ(x, firstX);
    EXPECT_EQ(y, firstY);
}

TYPED_TEST(ProjectorDirectTyped, XOnlyFormMatches) {
    using T = typename TypeParam::Real;
    for (const bool tall : {true, false}) {
        SCOPED_TRACE(tall ? "tall" : "wide");
        Dense a = randomDense(tall ? 30 : 12, tall ? 12 : 30, 8);
        this->build(a);
        const std::vector<double> x0 = randomVector(a.n, 9), y0 = randomVector(a.m, 10);
        const auto full = this->project(x0, y0);
        const std::vector<T> x0t = toReal<T>(x0), y0t = toReal<T>(y0);
        std::vector<T> x(a.n);
        // The overload without y must give the same x as the full call on either shape, even
        // though the wide form derives x from w.
        ASSERT_EQ(this->P_->Project(x0t.data(), y0t.data(), x.data(), T(1)), 0);
        EXPECT_LT(relDiff(toDouble(x), full.x), TypeParam::kTol);
    }
}

TYPED_TEST(ProjectorDirectTyped, EmptySides) {
    // No rows: the graph is all of x-space. No columns: y must be 0.
    Dense wide{0, 3, {}};
    this->build(wide);
    auto r = this->project({1, -2, 3}, {});
    ASSERT_EQ(r.rc, 0);
    // Exact comparison works here: without rows there is nothing to correct, so x is x0 itself,
    // and without columns A x is a zero vector.
    EXPECT_EQ(r.x, (std::vector<double>{1, -2, 3}));

    Dense tall{3, 0, {}};
    this->build(tall);
    r = this->project({}, {1, -2, 3});
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.y, (std::vector<double>{0, 0, 0}));
}

TEST(ProjectorDirect, UninitialisedMatrixReportsAndRaises) {
    const double entries[4] = {1, 2, 3, 4};
    pogs::MatrixDense<double> A('c', 2, 2, entries);
    pogs::ProjectorDirect<double, pogs::MatrixDense<double>> P(A);
    ::testing::internal::CaptureStdout();
    // The exception is kept past the catch block so that the captured output is collected first
    // and the classification can be checked afterwards.
    std::exception_ptr error;
    try {
        P.Init();
    } catch (const pogs::AssertFailure&) {
        error = std::current_exception();
    }
    // The expected text includes a source file name and line number, so moving the assertion
    // within projector_direct_dense.cpp requires changing this string.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "projector_direct_dense.cpp:54:Init\nASSERT_FAILED\n");
    ASSERT_TRUE(error);
    EXPECT_EQ(zq::classifyRunException(error).code, zq::RUN_INTERNAL_ERROR);
    EXPECT_FALSE(P.IsInitialised());

    // Once the matrix is initialised the projector can still be set up.
    ASSERT_EQ(A.Init(), 0);
    EXPECT_EQ(P.Init(), 0);
}

}  // namespace

}  // namespace projector_direct_test
