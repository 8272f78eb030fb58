// The sum of the elements of a matrix product of two affine forms, sum(A B),
// as part of a convex quadratic objective: square (X' X) and rectangular
// (X Y, X X') products, alone and under a weight. The reference optimum
// comes from the model's own formula: its Hessian and gradient are read off
// the objective evaluated here, and the stationary point is a dense solve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "admm.h"
#include "pipeline/ModelBuilder.h"
#include "support/QuietLog.h"

namespace sum_of_products_test {

namespace {

using namespace e2e;
using Vec = std::vector<double>;
using Mat = std::vector<Vec>;

// Row-major r x c block of z starting at `at`.
Mat block(const Vec& z, int at, int r, int c) {
    Mat m(r, Vec(c));
    for (int i = 0; i < r; ++i)
        for (int j = 0; j < c; ++j) m[i][j] = z[at + i * c + j];
    return m;
}

Mat times(const Mat& a, const Mat& b) {
    Mat p(a.size(), Vec(b[0].size(), 0.0));
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t k = 0; k < b.size(); ++k)
            for (std::size_t j = 0; j < b[0].size(); ++j) p[i][j] += a[i][k] * b[k][j];
    return p;
}

Mat transposed(const Mat& a) {
    Mat t(a[0].size(), Vec(a.size()));
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < a[0].size(); ++j) t[j][i] = a[i][j];
    return t;
}

double total(const Mat& a) {
    double s = 0;
    for (const Vec& r : a)
        for (double x : r) s += x;
    return s;
}

double squares(const Mat& a) {
    double s = 0;
    for (const Vec& r : a)
        for (double x : r) s += x * x;
    return s;
}

// The minimum of a convex quadratic f over R^n, f given as a function: with
// f(z) = f(0) + g'z + z'Hz/2, H and g come from f at 0, e_a, -e_a and
// e_a + e_b (exact for a quadratic); H z = -g by Gaussian elimination, every
// pivot positive (H positive definite, the minimum unique).
double quadraticMinimum(int n, const std::function<double(const Vec&)>& f) {
    const Vec zero(n, 0.0);
    const double f0 = f(zero);
    Vec fp(n), fm(n), g(n);
    auto unit = [&](int a, double s) {
        Vec z(n, 0.0);
        z[a] = s;
        return z;
    };
    for (int a = 0; a < n; ++a) {
        fp[a] = f(unit(a, 1.0));
        fm[a] = f(unit(a, -1.0));
        g[a] = (fp[a] - fm[a]) / 2;
    }
    Mat H(n, Vec(n + 1));
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) {
            if (a == b) {
                H[a][a] = fp[a] + fm[a] - 2 * f0;
                continue;
            }
            Vec z(n, 0.0);
            z[a] = z[b] = 1.0;
            H[a][b] = f(z) - fp[a] - fp[b] + f0;
        }
    for (int a = 0; a < n; ++a) H[a][n] = -g[a];
    for (int k = 0; k < n; ++k) {
        EXPECT_GT(H[k][k], 1e-9) << "the reference objective is not strictly convex";
        for (int r = k + 1; r < n; ++r) {
            const double m = H[r][k] / H[k][k];
            for (int c = k; c <= n; ++c) H[r][c] -= m * H[k][c];
        }
    }
    Vec z(n);
    for (int k = n - 1; k >= 0; --k) {
        double s = H[k][n];
        for (int c = k + 1; c < n; ++c) s -= H[k][c] * z[c];
        z[k] = s / H[k][k];
    }
    return f(z);
}

struct Case {
    const char* name;
    // Variables (rows, cols) in order, cols 0 for a vector of rows entries;
    // the model's objective over them.
    std::vector<std::pair<int, int>> shapes;
    std::function<int(Model&, const std::vector<int>&)> objective;
    // The same objective over the stacked row-major values of the variables.
    std::function<double(const Vec&)> value;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

Vec entries(int n, double scale, double shift) {
    Vec v(n);
    for (int i = 0; i < n; ++i) v[i] = scale * (i % 5) + shift;
    return v;
}

// sum(C .* X) for the data C and its value at the block of X.
int linearPart(Model& m, int x, int r, int c, const Vec& C) { return m.sum(m.mul(m.dense({r, c}, C), D, x, V), E); }
double linearValue(const Mat& X, const Vec& C) {
    double s = 0;
    for (std::size_t i = 0; i < X.size(); ++i)
        for (std::size_t j = 0; j < X[0].size(); ++j) s += C[i * X[0].size() + j] * X[i][j];
    return s;
}
int squaresPart(Model& m, int x) { return m.sum(m.fun1(109, x, V), E); }

std::vector<Case> cases() {
    const Vec c22 = entries(4, 1.0, -1.5), c32 = entries(6, 0.5, -1.0), c24 = entries(8, -0.75, 1.0),
              c23 = entries(6, 1.25, -2.0);
    return {
        // sum(X' X) = |X 1|^2 over a free 2 x 2 X: optimum 0 without a linear part.
        {"SquareAlone", {{2, 2}},
         [](Model& m, const std::vector<int>& v) {
             const int p = m.sum(m.matmul(m.trans(v[0], V), E, v[0], V), E);
             return m.add(p, E, squaresPart(m, v[0]), E);
         },
         [](const Vec& z) {
             const Mat X = block(z, 0, 2, 2);
             return total(times(transposed(X), X)) + squares(X);
         }},
        {"SquareWithLinearPart", {{2, 2}},
         [c22](Model& m, const std::vector<int>& v) {
             const int p = m.sum(m.matmul(m.trans(v[0], V), E, v[0], V), E);
             return m.sub(m.add(p, E, squaresPart(m, v[0]), E), E, linearPart(m, v[0], 2, 2, c22), E);
         },
         [c22](const Vec& z) {
             const Mat X = block(z, 0, 2, 2);
             return total(times(transposed(X), X)) + squares(X) - linearValue(X, c22);
         }},
        // A weight in front of the sum: 3 sum(X' X).
        {"SquareWeighted", {{2, 2}},
         [c22](Model& m, const std::vector<int>& v) {
             const int p = m.mul(m.num(3.0), D, m.sum(m.matmul(m.trans(v[0], V), E, v[0], V), E), E);
             return m.sub(m.add(p, E, squaresPart(m, v[0]), E), E, linearPart(m, v[0], 2, 2, c22), E);
         },
         [c22](const Vec& z) {
             const Mat X = block(z, 0, 2, 2);
             return 3 * total(times(transposed(X), X)) + squares(X) - linearValue(X, c22);
         }},
        // X 3 x 2 times Y 2 x 4 (12 products), weight 1/2: convex because
        // |w| < 1/sqrt(3) against the squares of X and Y.
        {"RectangularWeighted", {{3, 2}, {2, 4}},
         [c32, c24](Model& m, const std::vector<int>& v) {
             const int p = m.mul(m.num(0.5), D, m.sum(m.matmul(v[0], V, v[1], V), E), E);
             const int sq = m.add(squaresPart(m, v[0]), E, squaresPart(m, v[1]), E);
             const int lin = m.add(linearPart(m, v[0], 3, 2, c32), E, linearPart(m, v[1], 2, 4, c24), E);
             return m.sub(m.add(p, E, sq, E), E, lin, E);
         },
         [c32, c24](const Vec& z) {
             const Mat X = block(z, 0, 3, 2), Y = block(z, 6, 2, 4);
             return 0.5 * total(times(X, Y)) + squares(X) + squares(Y) - linearValue(X, c32) - linearValue(Y, c24);
         }},
        // A 2 x 3 X times its transpose: sum(X X') = |X' 1|^2.
        {"RectangularWithTranspose", {{2, 3}},
         [c23](Model& m, const std::vector<int>& v) {
             const int p = m.sum(m.matmul(v[0], V, m.trans(v[0], V), E), E);
             return m.sub(m.add(p, E, squaresPart(m, v[0]), E), E, linearPart(m, v[0], 2, 3, c23), E);
         },
         [c23](const Vec& z) {
             const Mat X = block(z, 0, 2, 3);
             return total(times(X, transposed(X))) + squares(X) - linearValue(X, c23);
         }},
        // A one-axis variable on the left is a row: sum(x' Y) = x'(Y 1).
        {"RowVectorTimesMatrix", {{2, 0}, {2, 3}},
         [c23](Model& m, const std::vector<int>& v) {
             const int p = m.mul(m.num(0.5), D, m.sum(m.matmul(v[0], V, v[1], V), E), E);
             const int sq = m.add(squaresPart(m, v[0]), E, squaresPart(m, v[1]), E);
             const int lin = m.add(m.sum(m.mul(m.dense({2}, {1.0, -2.0}), D, v[0], V), E), E,
                                   linearPart(m, v[1], 2, 3, c23), E);
             return m.sub(m.add(p, E, sq, E), E, lin, E);
         },
         [c23](const Vec& z) {
             const Mat x = block(z, 0, 1, 2), Y = block(z, 2, 2, 3);
             return 0.5 * total(times(x, Y)) + squares(x) + squares(Y) - (z[0] - 2 * z[1]) - linearValue(Y, c23);
         }},
        // The sum inside a difference and under a negation: -(sum(lin) - sum(X' X) - ...).
        {"SquareUnderNegation", {{2, 2}},
         [c22](Model& m, const std::vector<int>& v) {
             const int p = m.sum(m.matmul(m.trans(v[0], V), E, v[0], V), E);
             const int inner = m.sub(m.sub(linearPart(m, v[0], 2, 2, c22), E, p, E), E, squaresPart(m, v[0]), E);
             return m.neg(inner, E);
         },
         [c22](const Vec& z) {
             const Mat X = block(z, 0, 2, 2);
             return total(times(transposed(X), X)) + squares(X) - linearValue(X, c22);
         }},
    };
}

class SumOfProducts : public ::testing::TestWithParam<Case> {};

TEST_P(SumOfProducts, SolvesToTheStationaryPointOfTheQuadratic) {
    const Case& c = GetParam();
    Model m("products");
    std::vector<int> vars;
    int n = 0;
    for (std::size_t k = 0; k < c.shapes.size(); ++k) {
        const auto [r, cols] = c.shapes[k];
        const std::vector<int> dims = cols == 0 ? std::vector<int>{r} : std::vector<int>{r, cols};
        vars.push_back(m.var(dims, ("X" + std::to_string(k)).c_str()));
        n += r * std::max(cols, 1);
    }
    m.objective(c.objective(m, vars));
    EXPECT_EQ(admm_set_double_opt(m.h, "termination_absolute_error_threshold", 1e-9), ADMM_OKAY);
    EXPECT_EQ(admm_set_double_opt(m.h, "termination_relative_error_threshold", 1e-9), ADMM_OKAY);
    EXPECT_EQ(admm_set_int_opt(m.h, "admm_max_iteration", 20000), ADMM_OKAY);
    const double want = quadraticMinimum(n, c.value);
    const char* msg = nullptr;
    {
        zq::support::QuietLog quiet;
        ASSERT_EQ(admm_optimize(m.h, nullptr, nullptr, nullptr, &msg), ADMM_OKAY) << (msg ? msg : "");
    }
    int status = -1;
    ASSERT_EQ(admm_get_int_attr(m.h, "status", &status), ADMM_OKAY);
    EXPECT_EQ(status, 1);
    double obj = 0;
    ASSERT_EQ(admm_get_double_attr(m.h, "objval", &obj), ADMM_OKAY);
    EXPECT_NEAR(obj, want, 1e-5 * std::max(1.0, std::fabs(want)));
    // The returned point has that value too.
    Vec z;
    for (std::size_t k = 0; k < vars.size(); ++k) {
        Vec x(static_cast<std::size_t>(c.shapes[k].first * std::max(c.shapes[k].second, 1)));
        ASSERT_EQ(admm_get_var_solution(m.h, vars[k], x.data()), ADMM_OKAY);
        z.insert(z.end(), x.begin(), x.end());
    }
    EXPECT_NEAR(c.value(z), want, 1e-5 * std::max(1.0, std::fabs(want)));
}

INSTANTIATE_TEST_SUITE_P(AffineForms, SumOfProducts, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace sum_of_products_test
