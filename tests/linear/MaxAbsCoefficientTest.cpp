// The largest coefficient of a form, read without its coefficient table: the
// table itself is the reference (its entries merge where terms meet), and a
// child process under a tight address-space limit shows that a large dense
// coefficient block is not expanded.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <new>
#include <ostream>
#include <string>
#include <vector>

#include "linear/LinCoefTable.h"
#include "linear/Linear.h"
#include "matrix/CSC.h"
#include "matrix/DenseMat.h"
#include "LinearTestUtil.h"
#include "support/Sanitizers.h"

namespace zq {
namespace max_abs_coefficient_test {
namespace {

using lineartest::mat;
using lineartest::wholeVar;

using zq::support::kSanitized;

struct FormCase {
    const char* name;
    std::function<Linear()> build;
    double want;  // worked out by hand from the merged table
};

Linear termsOf(std::vector<LinTerm> terms, double constant = 0.0) {
    Linear f;
    f.terms = std::move(terms);
    f.constant = constant;
    return f;
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<FormCase> cases() {
    const Var x = wholeVar("x", 3, 1), y = wholeVar("y", 1, 1), X = wholeVar("X", 2, 2);
    Memory shared("r", 2);
    // Element 0 of r twice.
    const Var repeated(shared, RangeList{{0, 1}, {0, 1}}, 2, 1);
    auto csc = std::make_shared<brask::sparse::VecCSC<double>>();
    csc->setFromTriplets({0, 1, 1}, {0, 2, 1}, {1.5, -6.5, 2.0});
    return {
        {"dense_factor_and_constant", [=] { return termsOf({LinTerm(mat({{1, -4, 2}, {0.5, 3, 1}}), x)}, 0.5); }, 4.0},
        {"sparse_factor", [=] { return termsOf({LinTerm(csc, x, 2.0)}); }, 13.0},
        {"same_storage_twice_adds_up", [=] { return termsOf({LinTerm(x, 1.5), LinTerm(x, 1.5)}); }, 3.0},
        {"terms_that_cancel", [=] { return termsOf({LinTerm(y, 3.0), LinTerm(y, -3.0), LinTerm(x, 0.25)}); }, 0.25},
        {"constant_meets_constant_term",
         [=] { return termsOf({LinTerm(mat({{-5.0}}))}, 2.0); },
         3.0},
        {"repeated_element_of_a_view", [=] { return termsOf({LinTerm(mat({{2.0, 3.0}}), repeated)}); }, 5.0},
        {"inner_product_spreads_one_element",
         [=] {
             return termsOf({LinTerm(mat({{1, 2}, {3, 4}}), TermOp::InnerProduct, y, TermOp::MatrixProduct, nullptr, 1.0)});
         },
         10.0},
        {"inner_product_over_the_whole_view",
         [=] {
             return termsOf({LinTerm(mat({{1, -7}, {3, 4}}), TermOp::InnerProduct, X, TermOp::MatrixProduct, nullptr, 1.0)});
         },
         7.0},
        {"two_sided", [=] { return termsOf({LinTerm(mat({{1, -2}, {0, 1}}), TermOp::MatrixProduct, X, TermOp::MatrixProduct, mat({{3, 0}, {0, 0.5}}), 2.0)}); }, 12.0},
        {"nan_is_passed_over", [=] { return termsOf({LinTerm(mat({{kNaN, 2.0, -1.0}}), x)}); }, 2.0},
        // Nine entries: two runs of four and one left over, the largest in each place.
        {"largest_entry_last", [=] { return termsOf({LinTerm(mat({{1, 2, 3}, {-4, 5, 6}, {7, 8, -9}}), x)}); }, 9.0},
        {"largest_entry_first", [=] { return termsOf({LinTerm(mat({{-9, 2, 3}, {4, kNaN, 6}, {7, 8, 1}}), x)}); }, 9.0},
        {"largest_entry_inside_beside_nan",
         [=] { return termsOf({LinTerm(mat({{1, 2, kNaN}, {4, 5, 6}, {7, -8.5, 1}}), x, -2.0)}); },
         17.0},
    };
}

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class MaxAbsCoefficient : public ::testing::TestWithParam<FormCase> {};

TEST_P(MaxAbsCoefficient, IsTheLargestEntryOfTheMergedTable) {
    const Linear f = GetParam().build();
    EXPECT_EQ(f.maxAbsCoefficient(), GetParam().want);
    EXPECT_EQ(f.maxAbsCoefficient(), f.toCoefTable().maxAbsCoef());
}

INSTANTIATE_TEST_SUITE_P(Forms, MaxAbsCoefficient, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<FormCase>& i) { return std::string(i.param.name); });

// A dense factor whose largest magnitude is known answers as the scan of its
// entries does, whatever the term's coefficient: infinite ones make NaNs of
// zero entries (passed over) and of a zero largest magnitude alike.
TEST(MaxAbsCoefficientKnown, AKnownLargestMagnitudeGivesTheScansAnswer) {
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::vector<double>> entries = {
        {1, -4, 2, 0.5, 3, 1},      {0, -0.0, 0, 0, 0, -0.0}, {kNaN, 2, -1, 0, kNaN, 0},
        {1e300, -2e300, 1, 0, 3, 4}, {5e-324, 0, 0, 0, 0, 0},  {1, -inf, 0, 2, 3, 4},
    };
    const std::vector<double> coefs = {1.0, -2.5, 0.0, -0.0, 1e10, 1e-320, inf, -inf, kNaN};
    const Var x = wholeVar("x", 3, 1);
    for (const std::vector<double>& values : entries)
        for (const double coef : coefs) {
            double largest = 0.0;
            for (double v : values) largest = std::fabs(v) > largest ? std::fabs(v) : largest;
            auto scanned = std::make_shared<brask::DenseMat<double>>(2, 3, values);
            auto known = std::make_shared<brask::DenseMat<double>>(2, 3, values);
            known->setKnownLargestMagnitude(largest);
            const double want = termsOf({LinTerm(scanned, x, coef)}).maxAbsCoefficient();
            const double got = termsOf({LinTerm(known, x, coef)}).maxAbsCoefficient();
            EXPECT_TRUE(got == want || (std::isnan(got) && std::isnan(want)))
                << "coef " << coef << ", first entry " << values[0] << ": " << got << " for " << want;
            EXPECT_EQ(std::signbit(got), std::signbit(want)) << "coef " << coef << ", first entry " << values[0];
        }
}

// Every change through a dense matrix's members forgets what was known of
// its entries.
TEST(MaxAbsCoefficientKnown, ChangesForgetTheKnownLargestMagnitude) {
    const std::vector<double> values = {1, -4, 2, 0.5, 3, 1};
    const double v[] = {2, 3};
    struct Change {
        const char* what;
        std::function<void(brask::DenseMat<double>&)> apply;
    };
    const std::vector<Change> changes = {
        {"set", [](brask::DenseMat<double>& m) { m.set(0, 0, 9.0); }},
        {"scale", [](brask::DenseMat<double>& m) { m.scale(3.0); }},
        {"scaleRows", [&](brask::DenseMat<double>& m) { m.scaleRows(v, 1.0); }},
        {"scaleCols", [&](brask::DenseMat<double>& m) { m.scaleCols(values.data(), 1.0); }},
        {"data", [](brask::DenseMat<double>& m) { static_cast<double*>(m.data())[0] = -9.0; }},
        {"expandRows", [](brask::DenseMat<double>& m) { m.expandRows(3); }},
        {"expandCols", [](brask::DenseMat<double>& m) { m.expandCols(4); }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        brask::DenseMat<double> m(2, 3, values);
        m.setKnownLargestMagnitude(4.0);
        c.apply(m);
        EXPECT_EQ(m.knownLargestMagnitude(), -1.0);
    }
    brask::DenseMat<double> original(2, 3, values);
    original.setKnownLargestMagnitude(4.0);
    EXPECT_EQ(brask::DenseMat<double>(original).knownLargestMagnitude(), -1.0) << "a copy";
}

// Address space in use now, in bytes.
rlim_t addressSpaceNow() {
    std::ifstream status("/proc/self/status");
    std::string key;
    long kb = 0;
    while (status >> key) {
        if (key == "VmSize:") {
            status >> kb;
            break;
        }
    }
    return static_cast<rlim_t>(kb) * 1024;
}

// A 1500 x 1500 dense block is 18 MB; its table would hold 2.25 million
// entries, several hundred MB. The child may use 256 MB more than it has.
TEST(MaxAbsCoefficientMemory, DenseBlockIsNotExpanded) {
    if (kSanitized) GTEST_SKIP() << "address-space limits do not hold under a sanitizer";
    const int n = 1500;
    std::vector<double> a(static_cast<std::size_t>(n) * n);
    for (std::size_t k = 0; k < a.size(); ++k) a[k] = std::sin(0.001 * static_cast<double>(k));
    a[12345] = -3.5;
    const Linear f = termsOf({LinTerm(brask::makeDenseMat(n, n, a), wholeVar("x", n, 1), 2.0)}, 1.0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct rlimit lim {};
        lim.rlim_cur = lim.rlim_max = addressSpaceNow() + (rlim_t(256) << 20);
        setrlimit(RLIMIT_AS, &lim);
        try {
            _exit(f.maxAbsCoefficient() == 7.0 ? 0 : 1);
        } catch (const std::bad_alloc&) {
            _exit(2);
        }
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: wrong maximum, 2: out of memory";
}

}  // namespace
}  // namespace max_abs_coefficient_test
}  // namespace zq
