/*
 * Checks a dense matrix class in float and double and in row- and column-major storage, against
 * plain reference loops that run in double. A test builds the matrix over an array it owns, calls
 * Init to make the working copy, and then multiplies or equilibrates. Results go back to row-major
 * double before they are compared, so one reference serves the four configurations. Equilibrate
 * rescales the working copy that Values exposes, so a test that needs products of the original
 * entries has to take them first. The plain tests at the end cover size limits, null arrays and
 * bad option characters, where the expected result is an exception.
 */
#include "pogs/MatrixDense.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "pipeline/ReturnCodes.h"
#include "pogs/PogsAssert.h"
#include "pogs/PogsTestUtil.h"

namespace matrix_dense_test {

namespace {

using namespace pogs_test;

// Sinkhorn-Knopp balancing of the squared entries followed by normalisation,
// written directly from its definition in double precision.
struct Equilibrated {
    // The scaled matrix in row-major order, equal to d[i] * in(i, j) * e[j] up to rounding.
    Dense a;
    // Row factors d (length m) and column factors e (length n), for the entries themselves and not
    // for their squares.
    std::vector<double> d, e;
};

// Alternates between the two factor vectors for a fixed 50 rounds with no convergence test, then
// rescales the result to a fixed Frobenius norm. Needs m and n above 0 and at least one nonzero
// entry, since it divides by m, n and sigma.
Equilibrated referenceEquilibrate(const Dense& in) {
    const std::size_t m = in.m, n = in.n;
    // The first column sweep reads d, so its start value of 1 matters; e is overwritten before it
    // is read.
    std::vector<double> d(m, 1.0), e(n, 1.0);
    for (int round = 0; round < 50; ++round) {
        for (std::size_t j = 0; j < n; ++j) {
            double s = 0;
            for (std::size_t i = 0; i < m; ++i) s += in(i, j) * in(i, j) * d[i];
            // The small term keeps the divisor above 0 for a zero column. In the 4x3 case with a
            // zero column, s is 0 and e[j] becomes 4 / (1e-4 * 7 / 4), about 22857, instead of
            // infinity.
            e[j] = double(m) / (s + 1e-4 * double(m + n) / double(m));
        }
        for (std::size_t i = 0; i < m; ++i) {
            double s = 0;
            for (std::size_t j = 0; j < n; ++j) s += in(i, j) * in(i, j) * e[j];
            // Uses the e of this same round. The added term does for a zero row what it does above
            // for a zero column.
            d[i] = double(n) / (s + 1e-4 * double(m + n) / double(n));
        }
    }
    // The rounds balance squared entries, so the factors found belong to squares; their roots
    // scale the entries.
    for (double& v : d) v = std::sqrt(v);
    for (double& v : e) v = std::sqrt(v);
    Dense out = in;
    double fro = 0;
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            out.a[i * n + j] = d[i] * in(i, j) * e[j];
            fro += out.a[i * n + j] * out.a[i * n + j];
        }
    // Chosen so that the scaled matrix ends with Frobenius norm sqrt(min(m, n)): a 7x5 input ends
    // at sqrt(5).
    const double sigma = std::sqrt(fro) / std::sqrt(double(std::min(m, n)));
    for (double& v : out.a) v /= sigma;
    // Dividing the entries by sigma is split evenly between d and e, sqrt(sigma) each, so that a =
    // D * in * E still holds.
    for (double& v : d) v /= std::sqrt(sigma);
    for (double& v : e) v /= std::sqrt(sigma);
    return {out, d, e};
}

template <typename C>
class MatrixDenseTyped : public ::testing::Test {
protected:
    using T = typename C::Real;

    // Equilibrates `in` in this configuration; returns entries, d, e in double.
    Equilibrated equilibrate(const Dense& in) {
        // Must outlive A's Init, which reads the entries from this array and not from a copy made
        // by the constructor.
        const std::vector<T> data = stored<T>(in, C::kOrder);
        pogs::MatrixDense<T> A(C::kOrderChar, in.m, in.n, data.data());
        EXPECT_EQ(A.Init(), 0);
        // Factors are positive, so -7 can't be mistaken for a result: an element that Equilibrate
        // failed to write shows up in the comparison.
        std::vector<T> d(in.m, T(-7)), e(in.n, T(-7));
        EXPECT_EQ(A.Equilibrate(d.data(), e.data()), 0);
        // Values is read after Equilibrate and so yields the scaled entries.
        return {load(A.Values(), in.m, in.n, C::kOrder), toDouble(d), toDouble(e)};
    }
};

TYPED_TEST_SUITE(MatrixDenseTyped, Configs, ConfigNames);

TYPED_TEST(MatrixDenseTyped, InitCopiesTheCallerEntriesOnce) {
    using T = typename TypeParam::Real;
    // 3 x 5 gives the 15 entries that the range comparisons below span.
    const Dense src = randomDense(3, 5, 1);
    std::vector<T> data = stored<T>(src, TypeParam::kOrder);
    pogs::MatrixDense<T> A(TypeParam::kOrderChar, 3, 5, data.data());
    EXPECT_FALSE(A.IsInitialised());
    // Before Init there is no working copy, while order and dimensions are already known from the
    // constructor.
    EXPECT_EQ(A.Values(), nullptr);
    EXPECT_EQ(A.StorageOrder(), TypeParam::kOrder);
    EXPECT_EQ(A.RowCount(), 3u);
    EXPECT_EQ(A.ColumnCount(), 5u);

    // Copied while A is still uninitialised; its own Init comes later, after the caller's array
    // has changed.
    pogs::MatrixDense<T> early(A);
    ASSERT_EQ(A.Init(), 0);
    EXPECT_TRUE(A.IsInitialised());
    EXPECT_EQ(std::vector<T>(A.Values(), A.Values() + 15), data);

    // The working copy is private: later changes of the caller's array stay out.
    const std::vector<T> before = data;
    // Changes one entry behind A's back; `before` keeps what A should still hold.
    data[4] = T(42);
    const T* copy = A.Values();
    // A second Init returns 1 and does nothing: same pointer, same contents. Reading the array
    // again would bring in the 42.
    EXPECT_EQ(A.Init(), 1);
    EXPECT_EQ(A.Values(), copy);
    EXPECT_EQ(std::vector<T>(A.Values(), A.Values() + 15), before);

    // A copy shares the caller's array but not the state: it reads at its own Init.
    EXPECT_FALSE(early.IsInitialised());
    EXPECT_EQ(early.StorageOrder(), TypeParam::kOrder);
    EXPECT_EQ(early.RowCount(), 3u);
    EXPECT_EQ(early.ColumnCount(), 5u);
    ASSERT_EQ(early.Init(), 0);
    // `data` holds the 42 by now, so equality shows that the entries were read at early's Init and
    // not when the copy was made.
    EXPECT_EQ(std::vector<T>(early.Values(), early.Values() + 15), data);
}

TYPED_TEST(MatrixDenseTyped, CallsBeforeInitReturnOneAndWriteNothing) {
    using T = typename TypeParam::Real;
    const std::vector<T> data = stored<T>(randomDense(2, 3, 2), TypeParam::kOrder);
    pogs::MatrixDense<T> A(TypeParam::kOrderChar, 2, 3, data.data());
    std::vector<T> x{T(1), T(2), T(3)}, y{T(5), T(6)};
    std::vector<T> d{T(9), T(9)}, e{T(9), T(9), T(9)};
    // With beta 0 a product that ran would overwrite y, so the unchanged 5 and 6 show that the
    // call stopped before writing.
    EXPECT_EQ(A.Multiply('n', T(1), x.data(), T(0), y.data()), 1);
    EXPECT_EQ(A.Equilibrate(d.data(), e.data()), 1);
    EXPECT_EQ(y, (std::vector<T>{T(5), T(6)}));
    EXPECT_EQ(d, (std::vector<T>{T(9), T(9)}));
    EXPECT_EQ(e, (std::vector<T>{T(9), T(9), T(9)}));
}

TYPED_TEST(MatrixDenseTyped, MultiplyTable) {
    using T = typename TypeParam::Real;
    // Row 0 times {2, 1, -1, 0.5} is 2 - 2 - 3 + 0.25 = -2.75. With alpha 2, beta 0.5 and a start
    // value of -1 the expected result is -5.5 - 0.5 = -6.
    const Dense a{3, 4, {1, -2, 3, 0.5, 0, 4, -1, 2, -3, 1, 2, -0.25}};
    const std::vector<T> data = stored<T>(a, TypeParam::kOrder);
    pogs::MatrixDense<T> A(TypeParam::kOrderChar, 3, 4, data.data());
    ASSERT_EQ(A.Init(), 0);

    struct Row {
        char op;
        double alpha, beta;
    };
    // Both letter cases of each operation appear, along with beta 0 (old y ignored) and alpha 0 (y
    // is just scaled by 3).
    const Row rows[] = {{'n', 1, 0}, {'N', 2, 0.5}, {'n', -1, -1}, {'n', 0, 3},
                        {'t', 1, 0}, {'T', 2, 0.5}, {'t', -1, -1}, {'T', 0.5, 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string("op ") + r.op + " alpha " + std::to_string(r.alpha) + " beta " +
                     std::to_string(r.beta));
        const bool trans = r.op == 't' || r.op == 'T';
        // The plain product takes 4 inputs and gives 3 outputs; the transposed one takes 3 and
        // gives 4.
        const std::vector<double> x = trans ? std::vector<double>{1, -1, 2}
                                            : std::vector<double>{2, 1, -1, 0.5};
        std::vector<double> y0 = trans ? std::vector<double>{1, 2, 3, 4}
                                       : std::vector<double>{-1, 0.5, 2};
        std::vector<double> expect = trans ? timesTransposed(a, x) : times(a, x);
        for (std::size_t i = 0; i < expect.size(); ++i)
            expect[i] = r.alpha * expect[i] + r.beta * y0[i];

        const std::vector<T> xt = toReal<T>(x);
        // Built anew for each row because Multiply overwrites y.
        std::vector<T> y = toReal<T>(y0);
        ASSERT_EQ(A.Multiply(r.op, T(r.alpha), xt.data(), T(r.beta), y.data()), 0);
        EXPECT_LT(relDiff(toDouble(y), expect), TypeParam::kTol);
    }
}

TYPED_TEST(MatrixDenseTyped, MultiplyWithAnEmptySideStillAppliesBeta) {
    using T = typename TypeParam::Real;
    const T nan = std::numeric_limits<T>::quiet_NaN();
    // Gives the constructors a non-null address although neither matrix has an entry to read.
    const T none = T(0);
    pogs::MatrixDense<T> wide(TypeParam::kOrderChar, 0, 3, &none);
    pogs::MatrixDense<T> tall(TypeParam::kOrderChar, 3, 0, &none);
    ASSERT_EQ(wide.Init(), 0);
    ASSERT_EQ(tall.Init(), 0);
    std::vector<T> y{T(1), T(-2), T(4)};
    // There are 3 outputs but no rows to sum over, so y just becomes 2 * y. The input has length
    // 0, which is why null is acceptable.
    ASSERT_EQ(wide.Multiply('t', T(1), nullptr, T(2), y.data()), 0);
    EXPECT_EQ(y, (std::vector<T>{T(2), T(-4), T(8)}));
    y = {nan, T(1), nan};
    // Beta 0 has to store zeros rather than multiply: 0 * NaN would stay NaN.
    ASSERT_EQ(tall.Multiply('n', T(1), nullptr, T(0), y.data()), 0);
    EXPECT_EQ(y, (std::vector<T>{T(0), T(0), T(0)}));
}

TYPED_TEST(MatrixDenseTyped, EquilibrateMatchesTheDefinition) {
    struct Case {
        const char* name;
        Dense a;
    };
    const Case cases[] = {
        {"3x3 signs, tail of one entry", {3, 3, {1, -2, 3, -4, 5, -6, 7, -8, 9}}},
        {"zero row", {3, 4, {1, 2, -3, 4, 0, 0, 0, 0, -5, 6, 7, 0.5}}},
        {"zero column", {4, 3, {1, 0, -2, 3, 0, 4, -5, 0, 6, 7, 0, -8}}},
        {"random 7x5", randomDense(7, 5, 3)},
        {"random 5x7", randomDense(5, 7, 4)},
        {"random 16x8, whole groups", randomDense(16, 8, 5)},
        {"badly scaled 6x4", {6, 4, {1e3, 2e3, -1e3, 3e3, 1, -2, 3, 1, 1e-3, 2e-3, 5e-3, -1e-3,
                                     4, 5, -6, 7, 100, -200, 300, 400, 0.1, 0.2, -0.3, 0.4}}},
        {"single row", randomDense(1, 9, 6)},
        {"single column", randomDense(9, 1, 7)},
    };
    // Float keeps 24 bits through 50 rounds; its error grows with the rounds.
    const double tol = sizeof(typename TypeParam::Real) == 8 ? 1e-10 : 5e-4;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The reference uses the same 50 rounds and the same added term, so the factors can be
        // compared directly, not just the properties they should have.
        const Equilibrated got = this->equilibrate(c.a);
        const Equilibrated want = referenceEquilibrate(c.a);
        EXPECT_LT(relDiff(got.d, want.d), tol);
        EXPECT_LT(relDiff(got.e, want.e), tol);
        EXPECT_LT(relDiff(got.a.a, want.a.a), tol);

        double fro = 0;
        for (std::size_t i = 0; i < c.a.m; ++i)
            for (std::size_t j = 0; j < c.a.n; ++j) {
                const double v = got.a(i, j);
                fro += v * v;
                // Signs survive the squaring; zeros stay zero.
                if (c.a(i, j) == 0) EXPECT_EQ(v, 0.0);
                else EXPECT_EQ(std::signbit(v), std::signbit(c.a(i, j))) << i << "," << j;
                // The working copy is D A E.
                EXPECT_NEAR(v, got.d[i] * c.a(i, j) * got.e[j], 10 * tol * (1 + std::abs(v)));
            }
        // The normalisation in one number: 1 for the single row and the single column, sqrt(4) = 2
        // for the 6x4 case.
        EXPECT_NEAR(std::sqrt(fro), std::sqrt(double(std::min(c.a.m, c.a.n))), 10 * tol);
        // Zero rows and columns are the critical inputs here, since without the added term their
        // factors would be infinite.
        for (double v : got.d) EXPECT_TRUE(std::isfinite(v) && v > 0);
        for (double v : got.e) EXPECT_TRUE(std::isfinite(v) && v > 0);
    }
}

TYPED_TEST(MatrixDenseTyped, IdentityStaysIdentity) {
    // By symmetry the five diagonal entries scale alike, and a Frobenius norm of sqrt(5) then
    // makes each of them 1. The factors needn't be 1 themselves, but d[i] * e[i] must be.
    Dense eye{5, 5, std::vector<double>(25, 0.0)};
    for (int i = 0; i < 5; ++i) eye.a[i * 5 + i] = 1;
    const Equilibrated got = this->equilibrate(eye);
    const double tol = 10 * TypeParam::kTol;
    EXPECT_LT(relDiff(got.a.a, eye.a), tol);
    for (int i = 0; i < 5; ++i) {
        EXPECT_NEAR(got.d[i], got.d[0], tol);
        EXPECT_NEAR(got.e[i], got.e[0], tol);
        EXPECT_NEAR(got.d[i] * got.e[i], 1.0, tol);
    }
}

TYPED_TEST(MatrixDenseTyped, AllZeroOrEmptyMatrixStaysFinite) {
    // Not compared with the reference, whose sigma would be 0 here and turn the entries into 0 /
    // 0.
    const Equilibrated zero = this->equilibrate(Dense{3, 2, std::vector<double>(6, 0.0)});
    for (double v : zero.a.a) EXPECT_EQ(v, 0.0);
    for (double v : zero.d) EXPECT_TRUE(std::isfinite(v) && v > 0);
    for (double v : zero.e) EXPECT_TRUE(std::isfinite(v) && v > 0);

    // With no rows there is nothing to balance, and the column factors are expected to be exactly
    // 1.
    const Equilibrated empty = this->equilibrate(Dense{0, 4, {}});
    EXPECT_EQ(empty.e, std::vector<double>(4, 1.0));
}

// Row- and column-major storage of the same matrix agree in the same precision.
template <typename T>
void expectOrdersAgree() {
    const Dense a = randomDense(11, 6, 9);
    const std::vector<T> rowData = stored<T>(a, pogs::kRowMajor);
    const std::vector<T> colData = stored<T>(a, pogs::kColMajor);
    // Uppercase order letters are accepted too; the typed tests pass the lowercase ones.
    pogs::MatrixDense<T> R('R', 11, 6, rowData.data());
    pogs::MatrixDense<T> Cm('C', 11, 6, colData.data());
    ASSERT_EQ(R.Init(), 0);
    ASSERT_EQ(Cm.Init(), 0);
    const double tol = sizeof(T) == 8 ? 1e-12 : 1e-5;

    const std::vector<T> x = toReal<T>(randomVector(6, 10));
    const std::vector<T> z = toReal<T>(randomVector(11, 11));
    // The outputs start at 1 and not 0, so the beta part takes part in the comparison.
    std::vector<T> yr(11, T(1)), yc(11, T(1)), xr(6, T(1)), xc(6, T(1));
    // The products come before Equilibrate, which would replace the entries they are meant to use.
    R.Multiply('n', T(1.5), x.data(), T(0.5), yr.data());
    Cm.Multiply('n', T(1.5), x.data(), T(0.5), yc.data());
    R.Multiply('t', T(-1), z.data(), T(2), xr.data());
    Cm.Multiply('T', T(-1), z.data(), T(2), xc.data());
    EXPECT_LT(relDiff(toDouble(yr), toDouble(yc)), tol);
    EXPECT_LT(relDiff(toDouble(xr), toDouble(xc)), tol);

    std::vector<T> dr(11), er(6), dc(11), ec(6);
    ASSERT_EQ(R.Equilibrate(dr.data(), er.data()), 0);
    ASSERT_EQ(Cm.Equilibrate(dc.data(), ec.data()), 0);
    // Fifty rounds gather more rounding than one product, hence the wider tolerance.
    EXPECT_LT(relDiff(toDouble(dr), toDouble(dc)), 100 * tol);
    EXPECT_LT(relDiff(toDouble(er), toDouble(ec)), 100 * tol);
    EXPECT_LT(relDiff(load(R.Values(), 11, 6, pogs::kRowMajor).a,
                      load(Cm.Values(), 11, 6, pogs::kColMajor).a),
              100 * tol);
}

TEST(MatrixDense, RowAndColumnMajorAgree) {
    {
        SCOPED_TRACE("double");
        expectOrdersAgree<double>();
    }
    {
        SCOPED_TRACE("float");
        expectOrdersAgree<float>();
    }
}

TEST(MatrixDense, SizesBeyondTheBlasInterfaceAreRefused) {
    struct Row {
        std::uint64_t m, n;
        bool refused;
    };
    const std::uint64_t big = INT_MAX;
    // Rows, columns, their sum and their product must each fit in an int. With INT_MAX =
    // 2147483647, big - 1 rows and 1 column sum to exactly that and pass, while big and 1 sum to
    // 2147483648 and are refused.
    const Row rows[] = {
        {46340, 46340, false},       // 2147395600 entries
        {46341, 46341, true},        // 2147488281 entries
        {big - 1, 1, false},         // sum INT_MAX
        {big, 1, true},              // product fits, sum does not
        {1, big, true},
        {big + 1, 0, true},          // no entries, but rows beyond int
        {0, 0, false},
        {1ull << 32, 1ull << 32, true},  // product wraps 64 bits
        {3, 1ull << 62, true},
    };
    // One double backs matrices of up to 2147395600 entries. That works as long as the constructor
    // doesn't read or copy entries, which is left to Init.
    const double dummy = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.m) + " x " + std::to_string(r.n));
        if (!r.refused) {
            EXPECT_NO_THROW(pogs::MatrixDense<double>('r', r.m, r.n, &dummy));
            continue;
        }
        try {
            pogs::MatrixDense<double> A('c', r.m, r.n, &dummy);
            ADD_FAILURE() << "not refused";
        } catch (const zq::DimConsistentException& e) {
            EXPECT_THAT(e.what(), ::testing::HasSubstr("too large for the 32-bit BLAS interface"));
            // The message has to carry the dimensions as given, also where their product wraps:
            // 2^32 * 2^32 is 0 in 64 bits.
            EXPECT_THAT(e.what(), ::testing::HasSubstr(std::to_string(r.m) + " x " +
                                                       std::to_string(r.n)));
        }
        EXPECT_THROW(pogs::MatrixDense<float>('r', r.m, r.n, nullptr),
                     zq::DimConsistentException);
    }
}

TEST(MatrixDense, EntriesAreRequired) {
    // Four entries need an array; a 0 x 2 matrix has none, so null is accepted there.
    EXPECT_THROW(pogs::MatrixDense<double>('r', 2, 2, nullptr), zq::DimConsistentException);
    EXPECT_NO_THROW(pogs::MatrixDense<double>('r', 0, 2, nullptr));
}

// Broken invariants: the report on standard output, then an error the solve
// run turns into a return code; the process goes on.
TEST(MatrixDense, BadCharactersReportAndRaise) {
    const float data[4] = {1, 2, 3, 4};
    // 'n' is a valid operation for Multiply but not a storage order, so the two sets of letters
    // must not be mixed up.
    for (char bad : {'x', 'n', '\0'}) {
        SCOPED_TRACE(std::string("order ") + bad);
        ::testing::internal::CaptureStdout();
        try {
            pogs::MatrixDense<float> A(bad, 2, 2, data);
            ADD_FAILURE() << "accepted";
        } catch (const pogs::AssertFailure& e) {
            EXPECT_EQ(e.file(), "matrix_dense");
            // The reported number is part of the expected output, here and in the captured text
            // below, so a change to it must be made in both.
            EXPECT_EQ(e.line(), 48);
            EXPECT_STREQ(e.what(), "MatrixDense: ASSERT_FAILED");
        }
        // Fetching the text also ends the capture; gtest allows one stdout capture at a time, so
        // this must happen before the next round starts another.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "matrix_dense:48:MatrixDense\nASSERT_FAILED\n");
    }

    const double entries[2] = {1, 2};
    pogs::MatrixDense<double> A('r', 1, 2, entries);
    // Without Init, Multiply would return 1 before it looked at the operation letter.
    ASSERT_EQ(A.Init(), 0);
    const double x[2] = {1, 1};
    double y[2] = {7, 7};
    ::testing::internal::CaptureStdout();
    // Holds the exception past the catch block, so that the capture can be closed first and the
    // error then classified twice.
    std::exception_ptr error;
    try {
        A.Multiply('x', 1.0, x, 0.0, y);
    } catch (...) {
        error = std::current_exception();
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "matrix_dense:30:OpToCblasOp\nASSERT_FAILED\n");
    ASSERT_TRUE(error);
    EXPECT_EQ(zq::classifyRunException(error).code, zq::RUN_INTERNAL_ERROR);
    EXPECT_EQ(zq::classifyRunException(error).text, "OpToCblasOp: ASSERT_FAILED");
    // With beta 0 any write would have replaced the 7, so the bad letter is caught before y is
    // touched.
    EXPECT_EQ(y[0], 7.0);
    EXPECT_EQ(y[1], 7.0);
}

}  // namespace

}  // namespace matrix_dense_test
