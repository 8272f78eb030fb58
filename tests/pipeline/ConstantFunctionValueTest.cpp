// A built-in function of a constant matrix has one value: the one the tensor
// functions of the C interface compute (admm_tensor_*_fun, whose spectral
// 2-norm is the largest singular value). A solve folds the same value where
// the function stands in the objective, as a whole constraint side, or next
// to a variable inside one. Every code that takes a rank-2 argument, every
// norm order among them, is checked on a square and a non-square matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "admm.h"
#include "pipeline/ModelBuilder.h"
#include "support/QuietLog.h"

namespace constant_function_value_test {

namespace {

using namespace e2e;
using Vec = std::vector<double>;

// A constant tensor as a shape and its entries, listed row by row. The length of values must be
// the product of dims; empty dims mean a scalar, whose product is 1, so values then holds one
// number.
struct Arg {
    std::vector<int> dims;
    Vec values;
};

// One function call to check. The range of code fixes how many params are read: none below 200,
// one from 200, two from 300 and all of them from 900. The name becomes part of the gtest name, so
// it must be unique in the list and hold only letters, digits or underscores.
struct Case {
    std::string name;
    int code;
    Arg x;
    std::vector<Arg> params;  // the further constant arguments
};

// gtest finds this overload by argument lookup and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The caller owns the returned tensor and must pass it to admm_destroy_tensor.
SdkTensor* tensorOf(const Arg& a) {
    SdkTensor* t = nullptr;
    EXPECT_EQ(admm_create_dense(&t, static_cast<int>(a.dims.size()), a.dims.data(), a.values.data()), ADMM_OKAY);
    return t;
}

// The tensor function's value, summed over the entries of a tensor result.
double tensorValue(const Case& c) {
    // The call below leaves its result in x, so the shape and entries are read back from x
    // afterwards.
    SdkTensor* x = tensorOf(c.x);
    std::vector<SdkTensor*> p;
    for (const Arg& a : c.params) p.push_back(tensorOf(a));
    int rc;
    // The tests must run from the highest range down: 901 also passes >= 300, and that branch
    // would read p[1] where a stacking case has only p[0].
    if (c.code >= 900) {
        std::vector<SdkTensor*> all{x};
        all.insert(all.end(), p.begin(), p.end());
        rc = admm_tensor_variadic_fun(c.code, static_cast<int>(all.size()), all.data());
    } else if (c.code >= 300) {
        rc = admm_tensor_ternary_fun(c.code, x, p[0], p[1]);
    } else if (c.code >= 200) {
        rc = admm_tensor_binary_fun(c.code, x, p[0]);
    } else {
        rc = admm_tensor_unary_fun(c.code, x);
    }
    EXPECT_EQ(rc, ADMM_OKAY);
    // The shape is asked again after the call because the result need not have the argument's
    // shape. A rank of 0 leaves n at 1, so a scalar still reads one entry.
    int rank = 0, sizes[8] = {0};
    EXPECT_EQ(admm_tensor_get_shape(x, &rank, sizes), ADMM_OKAY);
    std::size_t n = 1;
    for (int i = 0; i < rank; ++i) n *= static_cast<std::size_t>(sizes[i]);
    Vec v(n);
    EXPECT_EQ(admm_tensor_get_dense(x, v.data()), ADMM_OKAY);
    double s = 0;
    for (double e : v) s += e;
    admm_destroy_tensor(x);
    for (SdkTensor* t : p) admm_destroy_tensor(t);
    return s;
}

// The function applied in a model, summed when it is not a scalar.
int applied(Model& m, const Case& c) {
    // Mirrors tensorValue inside a model, with the same branches on code, so both sides reduce the
    // same call to one number. Constants are passed with kind D; the result is an expression index
    // that callers use with kind E.
    const int x = m.dense(c.x.dims, c.x.values);
    std::vector<int> p;
    for (const Arg& a : c.params) p.push_back(m.dense(a.dims, a.values));
    int f = -1;
    if (c.code >= 900) {
        std::vector<int> idx{x}, kinds{D};
        for (int i : p) {
            idx.push_back(i);
            kinds.push_back(D);
        }
        EXPECT_EQ(admm_add_variadic_fun(m.h, c.code, static_cast<int>(idx.size()), idx.data(), kinds.data(), &f),
                  ADMM_OKAY);
    } else if (c.code >= 300) {
        f = m.fun3(c.code, x, D, p[0], D, p[1], D);
    } else if (c.code >= 200) {
        f = m.fun2(c.code, x, D, p[0], D);
    } else {
        f = m.fun1(c.code, x, D);
    }
    // The rank decides whether a sum is needed: objectives and constraint sides here take a
    // scalar, and tensorValue sums its entries in the same way.
    int ndim = -1;
    EXPECT_EQ(admm_get_expr(m.h, f, nullptr, &ndim, nullptr, nullptr, nullptr, nullptr, nullptr), ADMM_OKAY);
    return ndim > 0 ? m.sum(f, E) : f;
}

// Not symmetric, so different norms give different numbers: the largest singular value is about
// 4.515, the root of the summed squares is sqrt(30), about 5.477.
const Arg kSquare{{2, 2}, {3, -1, 2, 4}};
const Arg kDiagonal{{2, 2}, {3, 0, 0, 4}};
const Arg kWide{{2, 3}, {1, -2, 0.5, 3, 0, -1}};
const Arg kPositive{{2, 2}, {3, 1, 1, 2}};  // positive definite, positive entries
const Arg kImage{{3, 3}, {1, 2, 3, 4, 5, 6, 7, 8, 9}};
const Arg kKernel{{2, 2}, {1, 0, -1, 2}};

Arg scalar(double v) { return Arg{{}, {v}}; }

std::vector<Case> cases() {
    std::vector<Case> out;
    // Every norm order, and the matrix functions, on each matrix.
    for (const auto& [tag, a] : {std::pair<const char*, Arg>{"Square", kSquare}, {"Diagonal", kDiagonal}, {"Wide", kWide}})
        for (const auto& [code, name] : {std::pair<int, const char*>{103, "Norm1"}, {104, "Norm2"}, {105, "NormFro"},
                                         {116, "NormInf"}, {117, "NormDefault"}, {121, "NormNuclear"},
                                         {111, "Sum"}, {114, "Trace"}, {118, "Max"}, {119, "Min"}, {112, "Diag"},
                                         {101, "Abs"}, {102, "Exp"}, {109, "Square"}, {122, "SquaredHinge"}})
            out.push_back({std::string(name) + tag, code, a, {}});
    for (const auto& [tag, a] : {std::pair<const char*, Arg>{"Square", kSquare}, {"Wide", kWide}}) {
        out.push_back({std::string("Vapnik") + tag, 209, a, {scalar(1.0)}});
        out.push_back({std::string("Maximum") + tag, 201, a, {scalar(0.5)}});
        out.push_back({std::string("Minimum") + tag, 202, a, {scalar(0.5)}});
        out.push_back({std::string("Power") + tag, 203, a, {scalar(3.0)}});
        out.push_back({std::string("Logistic") + tag, 204, a, {scalar(1.0)}});
        out.push_back({std::string("Huber") + tag, 205, a, {scalar(1.0)}});
        out.push_back({std::string("Bathtub") + tag, 207, a, {scalar(1.0)}});
        out.push_back({std::string("SquaredBathtub") + tag, 208, a, {scalar(1.0)}});
        out.push_back({std::string("Scalene") + tag, 303, a, {scalar(-1.0), scalar(2.0)}});
        // The bounds enclose the entries of both matrices, which run from -2 to 4.
        out.push_back({std::string("InRange") + tag, 301, a, {scalar(-5.0), scalar(5.0)}});
        // Stacking a matrix with itself keeps the shapes compatible in either direction, also for
        // the 2 x 3 one.
        out.push_back({std::string("Hstack") + tag, 901, a, {a}});
        out.push_back({std::string("Vstack") + tag, 902, a, {a}});
    }
    // Functions with a domain, on a positive (definite) matrix.
    for (const auto& [code, name] : {std::pair<int, const char*>{106, "Entropy"}, {107, "Log"}, {110, "Sqrt"},
                                     {113, "LogDet"}})
        out.push_back({name, code, kPositive, {}});
    out.push_back({"KlDiv", 206, kPositive, {Arg{{2, 2}, {1, 2, 3, 4}}}});
    out.push_back({"Tv2dAnisotropic", 223, kImage, {scalar(1.0)}});
    out.push_back({"Tv2dIsotropic", 223, kImage, {scalar(2.0)}});
    // The kernel changes when rotated by 180 degrees, which separates convolution from
    // correlation: over the four full 2 x 2 windows of the image the summed results are 36 and 44.
    for (const auto& [code, name] : {std::pair<int, const char*>{210, "Conv2dSame"}, {211, "Conv2dValid"},
                                     {212, "Conv2dFull"}, {220, "Corr2dSame"}, {221, "Corr2dValid"},
                                     {222, "Corr2dFull"}})
        out.push_back({name, code, kImage, {kKernel}});
    return out;
}

// The fields start as NaN, so a value that was never written fails EXPECT_NEAR instead of passing
// as 0.
struct Solved {
    double objective = NAN;
    double x = NAN;
};

// Solves to 1e-10, well below the 1e-6 the callers compare with, so a mismatch points to the
// folded value and not to early stopping. xVar must be a scalar variable, since its solution is
// written into a single double.
Solved solve(Model& m, int xVar) {
    EXPECT_EQ(admm_set_double_opt(m.h, "termination_absolute_error_threshold", 1e-10), ADMM_OKAY);
    EXPECT_EQ(admm_set_double_opt(m.h, "termination_relative_error_threshold", 1e-10), ADMM_OKAY);
    const char* msg = nullptr;
    {
        zq::support::QuietLog quiet;
        EXPECT_EQ(admm_optimize(m.h, nullptr, nullptr, nullptr, &msg), ADMM_OKAY) << (msg ? msg : "");
    }
    int status = -1;
    EXPECT_EQ(admm_get_int_attr(m.h, "status", &status), ADMM_OKAY);
    EXPECT_EQ(status, 1);
    Solved s;
    EXPECT_EQ(admm_get_double_attr(m.h, "objval", &s.objective), ADMM_OKAY);
    EXPECT_EQ(admm_get_var_solution(m.h, xVar, &s.x), ADMM_OKAY);
    return s;
}

class ConstantFunctionValue : public ::testing::TestWithParam<Case> {};

TEST_P(ConstantFunctionValue, FoldsToTheTensorFunctionsValue) {
    const Case& c = GetParam();
    const double want = tensorValue(c);
    // An infinite or NaN reference would make the comparisons below meaningless, so the case stops
    // here.
    ASSERT_TRUE(std::isfinite(want));
    // Relative for large values and absolute below 1: a value of 90 allows 9e-5, a value of 0
    // allows 1e-6.
    const double tol = 1e-6 * std::max(1.0, std::fabs(want));
    {
        SCOPED_TRACE("objective: min x^2 + f(A)");
        Model m("fold");
        const int x = m.var({}, "x");
        // x^2 has its minimum 0 at x = 0, so the optimal objective is f(A) itself.
        m.objective(m.add(m.fun1(109, x, V), E, applied(m, c), E));
        EXPECT_NEAR(solve(m, x).objective, want, tol);
    }
    {
        SCOPED_TRACE("constraint side: min (x - 1)^2 s.t. x == f(A)");
        Model m("fold");
        const int x = m.var({}, "x");
        // Alone this objective would give x = 1; the equality forces x to f(A), so the solution
        // shows the folded value.
        m.objective(m.fun1(109, m.sub(x, V, m.num(1.0), D), E));
        m.constr(x, V, ADMM_EQ, applied(m, c), E);
        EXPECT_NEAR(solve(m, x).x, want, tol);
    }
    {
        SCOPED_TRACE("next to a variable: min (x - 1)^2 s.t. x - f(A) == 0");
        Model m("fold");
        const int x = m.var({}, "x");
        m.objective(m.fun1(109, m.sub(x, V, m.num(1.0), D), E));
        m.constr(m.sub(x, V, applied(m, c), E), E, ADMM_EQ, m.num(0.0), D);
        EXPECT_NEAR(solve(m, x).x, want, tol);
    }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, ConstantFunctionValue, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// The values the fault report gives for the spectral norm, worked out here:
// the largest singular value of [[3, -1], [2, 4]] is the root of the larger
// eigenvalue of A'A = [[13, 5], [5, 17]], sqrt(15 + sqrt(29)).
TEST(ConstantFunctionValueSpectral, NormTwoIsTheLargestSingularValue) {
    const double want = std::sqrt(15.0 + std::sqrt(29.0));
    // The diagonal matrix has singular values 3 and 4, so 4 is expected, where the Frobenius norm
    // would give 5.
    for (const auto& [a, value] : {std::pair<Arg, double>{kSquare, want}, {kDiagonal, 4.0}}) {
        Model m("spectral");
        const int x = m.var({}, "x");
        m.objective(m.add(m.fun1(109, x, V), E, m.fun1(104, m.dense(a.dims, a.values), D), E));
        EXPECT_NEAR(solve(m, x).objective, value, 1e-6 * value);
    }
}

}  // namespace

}  // namespace constant_function_value_test
