// Quadratic programs written the ordinary way through the C interface
// (x'Px built with transposes and matrix products), solved end to end; every
// optimum is computed here independently: a dense solve of the optimality
// system, or a long projected-gradient run checked by its KKT conditions.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ModelBuilder.h"

namespace quadratic_objective_test {

namespace {

using e2e::D;
using e2e::E;
using e2e::Model;
using e2e::V;
using Eigen::MatrixXd;
using Eigen::VectorXd;

constexpr int kAbs = 101, kSquare = 109, kSum = 111;

// Random positive definite n x n matrix with condition number of order 10.
MatrixXd randomPd(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> g;
    MatrixXd B(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) B(i, j) = g(gen);
    return B.transpose() * B / n + 0.5 * MatrixXd::Identity(n, n);
}

VectorXd randomVec(int n, unsigned seed, double scale = 1.0) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> g;
    VectorXd v(n);
    for (int i = 0; i < n; ++i) v(i) = scale * g(gen);
    return v;
}

// Row-major entries, the C interface's order.
std::vector<double> entries(const MatrixXd& M) {
    std::vector<double> out;
    for (int i = 0; i < M.rows(); ++i)
        for (int j = 0; j < M.cols(); ++j) out.push_back(M(i, j));
    return out;
}

std::vector<double> entries(const VectorXd& v) { return {v.data(), v.data() + v.size()}; }

int denseMat(Model& m, const MatrixXd& M) { return m.dense({int(M.rows()), int(M.cols())}, entries(M)); }
int denseVec(Model& m, const VectorXd& v) { return m.dense({int(v.size())}, entries(v)); }

// x'Px in the two ways a user writes it, and c'x.
int quadLeft(Model& m, int x, int P, int kind = D) { return m.matmul(m.matmul(m.trans(x, V), E, P, kind), E, x, V); }
int quadRight(Model& m, int x, int P) { return m.matmul(m.trans(x, V), E, m.matmul(P, D, x, V), E); }
int linear(Model& m, int c, int x) { return m.matmul(m.trans(c, D), E, x, V); }

struct Solved {
    int rc = -1;
    int status = -1;
    double objective = 0;
    std::string message;
    std::string err;
    std::vector<std::vector<double>> values;
};

// Solves to tight tolerances and reads back the listed variables.
Solved solve(Model& m, const std::vector<int>& vars) {
    EXPECT_EQ(admm_set_double_opt(m.h, "termination_absolute_error_threshold", 1e-9), ADMM_OKAY);
    EXPECT_EQ(admm_set_double_opt(m.h, "termination_relative_error_threshold", 1e-9), ADMM_OKAY);
    EXPECT_EQ(admm_set_int_opt(m.h, "admm_max_iteration", 20000), ADMM_OKAY);
    Solved s;
    const char* msg = nullptr;
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    s.rc = admm_optimize(m.h, nullptr, nullptr, nullptr, &msg);
    s.err = ::testing::internal::GetCapturedStderr() + ::testing::internal::GetCapturedStdout();
    s.message = msg ? msg : "";
    EXPECT_EQ(admm_get_int_attr(m.h, "status", &s.status), ADMM_OKAY);
    EXPECT_EQ(admm_get_double_attr(m.h, "objval", &s.objective), ADMM_OKAY);
    for (int v : vars) {
        std::vector<double> x(static_cast<std::size_t>(e2e::varSize(m.h, v)), 0.0);
        EXPECT_EQ(admm_get_var_solution(m.h, v, x.data()), ADMM_OKAY);
        s.values.push_back(std::move(x));
    }
    return s;
}

void expectVector(const std::vector<double>& got, const VectorXd& want, double tol, const std::string& what) {
    ASSERT_EQ(got.size(), static_cast<std::size_t>(want.size())) << what;
    for (int i = 0; i < want.size(); ++i) EXPECT_NEAR(got[static_cast<std::size_t>(i)], want(i), tol) << what << " " << i;
}

VectorXd toVec(const std::vector<double>& v) { return Eigen::Map<const VectorXd>(v.data(), Eigen::Index(v.size())); }

void expectOptimal(const Solved& s) {
    ASSERT_EQ(s.rc, ADMM_OKAY) << s.message;
    EXPECT_EQ(s.status, 1) << s.message << "\n" << s.err;
    EXPECT_EQ(s.err.find("not convex"), std::string::npos) << s.err;
}

// Unconstrained objectives a * x'Px + q'x written in every form the tree
// takes: the optimum solves 2a P x = -q, at the value q'x / 2.
TEST(QuadraticObjective, FormsOfXPXSolveToTheStationaryPoint) {
    const int n = 8;
    const MatrixXd P = randomPd(n, 1);
    const MatrixXd I = MatrixXd::Identity(n, n);
    // Tridiagonal (2, -0.9): positive definite, stored as sparse data.
    MatrixXd T = 2 * I;
    for (int i = 0; i + 1 < n; ++i) T(i, i + 1) = T(i + 1, i) = -0.9;
    const VectorXd q = randomVec(n, 2);
    struct Form {
        const char* name;
        MatrixXd M;     // the matrix of the quadratic
        double a;       // the factor in front of x'Mx, as the objective states it
        bool maximise;  // then the objective is -a' x'Mx - q'x with a = -a'
        std::function<int(Model&, int x, int M, int q)> build;
    };
    const std::vector<Form> forms = {
        {"(x'P)x + q'x", P, 1, false,
         [](Model& m, int x, int M, int q) { return m.add(quadLeft(m, x, M), E, linear(m, q, x), E); }},
        {"(x'T)x + q'x with T as sparse data", T, 1, false,
         [&T](Model& m, int x, int, int q) {
             std::vector<std::int64_t> idx;
             std::vector<double> val;
             for (int i = 0; i < T.rows(); ++i)
                 for (int j = 0; j < T.cols(); ++j)
                     if (T(i, j) != 0.0) {
                         idx.push_back(static_cast<std::int64_t>(i) * T.cols() + j);
                         val.push_back(T(i, j));
                     }
             int dims[] = {int(T.rows()), int(T.cols())}, Ts = -1;
             EXPECT_EQ(admm_add_sparse(m.h, 2, dims, int(idx.size()), idx.data(), val.data(), &Ts), ADMM_OKAY);
             return m.add(quadLeft(m, x, Ts, ADMM_KIND_S), E, linear(m, q, x), E);
         }},
        {"x'(Px) + q'x", P, 1, false,
         [](Model& m, int x, int M, int q) { return m.add(quadRight(m, x, M), E, linear(m, q, x), E); }},
        {"x'x + q'x", I, 1, false,
         [](Model& m, int x, int, int q) {
             return m.add(m.matmul(m.trans(x, V), E, x, V), E, linear(m, q, x), E);
         }},
        {"2 * (x'Px) + q'x", P, 2, false,
         [](Model& m, int x, int M, int q) {
             return m.add(m.mul(m.num(2), D, quadLeft(m, x, M), E), E, linear(m, q, x), E);
         }},
        {"q'x - (x'P)x / 4, weight -1 on the quadratic", P, 0.25, false,
         [](Model& m, int x, int M, int q) {
             // minimise -(-(x'Px)/4 - q'x): both negations meet on the way down
             int inner = m.sub(m.neg(m.div(quadLeft(m, x, M), E, m.num(4), D), E), E, linear(m, q, x), E);
             return m.neg(inner, E);
         }},
        {"maximise -(x'(Px)) - q'x", P, -1, true,
         [](Model& m, int x, int M, int q) {
             return m.sub(m.neg(quadRight(m, x, M), E), E, linear(m, q, x), E);
         }},
    };
    for (const Form& f : forms) {
        SCOPED_TRACE(f.name);
        Model m;
        const int x = m.var({n}, "x");
        const int Mi = denseMat(m, f.M), qi = denseVec(m, q);
        m.objective(f.build(m, x, Mi, qi));
        if (f.maximise) admm_set_minsense(m.h, 0);
        // The stated objective is a x'Mx + sigma q'x (sigma -1 only in the
        // maximised row); its stationary point solves 2a M x = -sigma q.
        const double sigma = f.maximise ? -1.0 : 1.0;
        const VectorXd xs = (2 * f.a * f.M).ldlt().solve(-sigma * q);
        const double value = f.a * xs.dot(f.M * xs) + sigma * q.dot(xs);
        const Solved r = solve(m, {x});
        expectOptimal(r);
        expectVector(r.values[0], xs, 1e-4, "x");
        EXPECT_NEAR(r.objective, value, 1e-5 * (1 + std::fabs(value)));
    }
}

// min x'Px + q'x over lo <= x <= hi with P random positive definite (n = 20).
// Reference: projected gradient to convergence; the solver's point must meet
// the KKT conditions (gradient sign at active bounds, zero in between).
TEST(QuadraticObjective, BoxConstrainedQpMeetsItsKktConditions) {
    const int n = 20;
    const MatrixXd P = randomPd(n, 3);
    const VectorXd q = randomVec(n, 4, 2.0);
    const double lo = -0.3, hi = 0.4;
    Model m;
    const int x = m.var({n}, "x");
    m.objective(m.add(quadLeft(m, x, denseMat(m, P)), E, linear(m, denseVec(m, q), x), E));
    m.constr(x, V, ADMM_GE, m.dense({n}, std::vector<double>(n, lo)), D);
    m.constr(x, V, ADMM_LE, m.dense({n}, std::vector<double>(n, hi)), D);

    VectorXd ref = VectorXd::Zero(n);
    const double step = 1.0 / (2 * P.operatorNorm());
    for (int k = 0; k < 20000; ++k) ref = (ref - step * (2 * P * ref + q)).cwiseMax(lo).cwiseMin(hi);
    int active = 0;
    for (int i = 0; i < n; ++i) active += ref(i) == lo || ref(i) == hi;
    ASSERT_GT(active, 2);
    ASSERT_LT(active, n - 2);

    const Solved r = solve(m, {x});
    expectOptimal(r);
    const VectorXd xs = toVec(r.values[0]);
    const VectorXd g = 2 * P * xs + q;
    for (int i = 0; i < n; ++i) {
        EXPECT_GE(xs(i), lo - 1e-5);
        EXPECT_LE(xs(i), hi + 1e-5);
        if (ref(i) == lo) EXPECT_GE(g(i), -1e-4) << i;
        else if (ref(i) == hi) EXPECT_LE(g(i), 1e-4) << i;
        else EXPECT_NEAR(g(i), 0.0, 1e-4) << i;
    }
    expectVector(r.values[0], ref, 1e-4, "x");
    EXPECT_NEAR(r.objective, ref.dot(P * ref) + q.dot(ref), 1e-5);
}

// min x'Px + q'x subject to Ax = b: the KKT system [2P A'; A 0] [x; y] =
// [-q; b] in closed form.
TEST(QuadraticObjective, EqualityConstrainedQpMatchesTheKktSolve) {
    const int n = 12, k = 3;
    const MatrixXd P = randomPd(n, 5);
    const VectorXd q = randomVec(n, 6);
    MatrixXd A(k, n);
    for (int i = 0; i < k; ++i) A.row(i) = randomVec(n, 20 + i).transpose();
    const VectorXd b = randomVec(k, 7);
    Model m;
    const int x = m.var({n}, "x");
    m.objective(m.add(quadRight(m, x, denseMat(m, P)), E, linear(m, denseVec(m, q), x), E));
    m.constr(m.matmul(denseMat(m, A), D, x, V), E, ADMM_EQ, denseVec(m, b), D);

    MatrixXd K = MatrixXd::Zero(n + k, n + k);
    K.topLeftCorner(n, n) = 2 * P;
    K.topRightCorner(n, k) = A.transpose();
    K.bottomLeftCorner(k, n) = A;
    VectorXd rhs(n + k);
    rhs << -q, b;
    const VectorXd sol = K.fullPivLu().solve(rhs);
    const VectorXd xs = sol.head(n);

    const Solved r = solve(m, {x});
    expectOptimal(r);
    expectVector(r.values[0], xs, 1e-4, "x");
    EXPECT_NEAR(r.objective, xs.dot(P * xs) + q.dot(xs), 1e-4);
}

// Euclidean projection onto the simplex {x >= 0, sum x = 1}.
VectorXd projectSimplex(const VectorXd& v) {
    std::vector<double> u(v.data(), v.data() + v.size());
    std::sort(u.begin(), u.end(), std::greater<>());
    double cum = 0, theta = 0;
    for (std::size_t i = 0; i < u.size(); ++i) {
        cum += u[i];
        const double t = (cum - 1) / static_cast<double>(i + 1);
        if (u[i] - t > 0) theta = t;
    }
    return (v.array() - theta).cwiseMax(0.0);
}

// maximise mu'x - gamma x'Sx over the simplex, written with the covariance
// matrix itself. Reference: projected gradient ascent to convergence.
TEST(QuadraticObjective, MeanVariancePortfolioMatchesProjectedGradient) {
    const int n = 10;
    const MatrixXd S = randomPd(n, 8) * 0.1;
    const VectorXd mu = randomVec(n, 9, 0.3);
    const double gamma = 2.0;
    Model m;
    const int x = m.var({n}, "w", ADMM_ATTR_NONNEG);
    const int risk = m.mul(m.num(gamma), D, quadLeft(m, x, denseMat(m, S)), E);
    m.objective(m.sub(linear(m, denseVec(m, mu), x), E, risk, E));
    admm_set_minsense(m.h, 0);
    m.constr(m.sum(x, V), E, ADMM_EQ, m.num(1), D);

    VectorXd ref = VectorXd::Constant(n, 1.0 / n);
    const double step = 1.0 / (2 * gamma * S.operatorNorm());
    for (int k = 0; k < 50000; ++k) ref = projectSimplex(ref + step * (mu - 2 * gamma * S * ref));
    int zeros = 0;
    for (int i = 0; i < n; ++i) zeros += ref(i) == 0.0;
    ASSERT_GT(zeros, 0);  // the sign bounds matter

    const Solved r = solve(m, {x});
    expectOptimal(r);
    expectVector(r.values[0], ref, 1e-4, "w");
    EXPECT_NEAR(r.objective, mu.dot(ref) - gamma * ref.dot(S * ref), 1e-5);
}

// (Ax - b)'(Ax - b) + lambda ||x||_1: the quadratic of an affine form next to
// a proximal term. Reference: ISTA to convergence, checked by its optimality
// condition 0 in 2A'(Ax - b) + lambda sign(x).
TEST(QuadraticObjective, LassoWrittenAsAQuadraticOfAResidual) {
    const int rows = 15, n = 10;
    MatrixXd A(rows, n);
    for (int i = 0; i < rows; ++i) A.row(i) = randomVec(n, 40 + i).transpose();
    const VectorXd b = randomVec(rows, 11, 2.0);
    const double lambda = 6.0;
    Model m;
    const int x = m.var({n}, "x");
    const int res = m.sub(m.matmul(denseMat(m, A), D, x, V), E, denseVec(m, b), D);
    const int quad = m.matmul(m.trans(res, E), E, res, E);
    m.objective(m.add(quad, E, m.mul(m.num(lambda), D, m.sum(m.fun1(kAbs, x, V), E), E), E));

    VectorXd ref = VectorXd::Zero(n);
    const double L = 2 * (A.transpose() * A).operatorNorm();
    for (int k = 0; k < 50000; ++k) {
        VectorXd z = ref - (2 * A.transpose() * (A * ref - b)) / L;
        ref = (z.array().abs() - lambda / L).cwiseMax(0.0) * z.array().sign();
    }
    const VectorXd g = 2 * A.transpose() * (A * ref - b);
    int zeros = 0;
    for (int i = 0; i < n; ++i) {
        if (ref(i) == 0.0) {
            ++zeros;
            ASSERT_LE(std::fabs(g(i)), lambda + 1e-8);
        } else {
            ASSERT_NEAR(g(i) + lambda * (ref(i) > 0 ? 1 : -1), 0.0, 1e-8);
        }
    }
    ASSERT_GT(zeros, 0);
    ASSERT_LT(zeros, n);

    const Solved r = solve(m, {x});
    expectOptimal(r);
    expectVector(r.values[0], ref, 1e-4, "x");
    EXPECT_NEAR(r.objective, (A * ref - b).squaredNorm() + lambda * ref.lpNorm<1>(), 1e-4);
}

// A quadratic and a function of the same variable, and a quadratic coupling
// two variables: dense solves of the stationarity systems.
TEST(QuadraticObjective, QuadraticsOverSharedAndDifferentVariables) {
    const int n = 6;
    const MatrixXd P = randomPd(n, 12);
    const VectorXd q = randomVec(n, 13), c = randomVec(n, 14);
    {
        SCOPED_TRACE("x'Px + q'x + sum(square(x - c))");
        Model m;
        const int x = m.var({n}, "x");
        const int sq = m.sum(m.fun1(kSquare, m.sub(x, V, denseVec(m, c), D), E), E);
        m.objective(m.add(m.add(quadLeft(m, x, denseMat(m, P)), E, linear(m, denseVec(m, q), x), E), E, sq, E));
        const VectorXd xs = (2 * P + 2 * MatrixXd::Identity(n, n)).ldlt().solve(2 * c - q);
        const Solved r = solve(m, {x});
        expectOptimal(r);
        expectVector(r.values[0], xs, 1e-4, "x");
        EXPECT_NEAR(r.objective, xs.dot(P * xs) + q.dot(xs) + (xs - c).squaredNorm(), 1e-5);
    }
    {
        SCOPED_TRACE("x'x + y'y + x'My + q'x + c'y");
        const int k = 4;
        MatrixXd M(n, k);
        for (int i = 0; i < n; ++i) M.row(i) = randomVec(k, 60 + i, 0.25).transpose();
        Model m;
        const int x = m.var({n}, "x"), y = m.var({k}, "y");
        const VectorXd cy = c.head(k);
        const int xMy = m.matmul(m.matmul(m.trans(x, V), E, denseMat(m, M), D), E, y, V);
        const int sq = m.add(m.matmul(m.trans(x, V), E, x, V), E, m.matmul(m.trans(y, V), E, y, V), E);
        const int lin = m.add(linear(m, denseVec(m, q), x), E, linear(m, denseVec(m, cy), y), E);
        m.objective(m.add(m.add(sq, E, xMy, E), E, lin, E));
        MatrixXd H = MatrixXd::Zero(n + k, n + k);
        H.topLeftCorner(n, n) = 2 * MatrixXd::Identity(n, n);
        H.bottomRightCorner(k, k) = 2 * MatrixXd::Identity(k, k);
        H.topRightCorner(n, k) = M;
        H.bottomLeftCorner(k, n) = M.transpose();
        ASSERT_GT(H.selfadjointView<Eigen::Lower>().eigenvalues().minCoeff(), 0.1);
        VectorXd rhs(n + k);
        rhs << -q, -cy;
        const VectorXd z = H.ldlt().solve(rhs);
        const Solved r = solve(m, {x, y});
        expectOptimal(r);
        expectVector(r.values[0], z.head(n), 1e-4, "x");
        expectVector(r.values[1], z.tail(k), 1e-4, "y");
        EXPECT_NEAR(r.objective, 0.5 * z.dot(H * z) + rhs.dot(-z), 1e-5);
    }
}

// Non-convex quadratic objectives never come back silently as an optimum:
// either the quadratic step cannot be factored and the run says so, or the
// solver runs its non-convex path (seeded start) and the log says the result
// is a local point.
TEST(QuadraticObjective, NonConvexQuadraticsAreNeverSilentOptima) {
    const int n = 4;
    MatrixXd Indef = MatrixXd::Identity(n, n);
    Indef(0, 0) = -2.0;  // one negative eigenvalue
    // Slightly indefinite: the step's system Q + rho I stays factorisable.
    const MatrixXd mild = Eigen::Vector4d(-0.1, 1, 1, 1).asDiagonal();
    struct Case {
        const char* name;
        MatrixXd P;
        bool maximise;
        bool factorable;  // the solver runs its non-convex iteration
    };
    const std::vector<Case> cases = {
        {"indefinite Q minimised", Indef, false, false},
        {"negative definite Q minimised", -MatrixXd::Identity(n, n), false, false},
        {"positive definite Q maximised", Eigen::Vector4d(1, 2, 3, 4).asDiagonal(), true, false},
        {"x'x maximised", MatrixXd::Identity(n, n), true, false},
        {"slightly indefinite Q minimised", mild, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model m;
        const int x = m.var({n}, "x");
        m.objective(m.add(quadLeft(m, x, denseMat(m, c.P)), E, linear(m, denseVec(m, VectorXd::Ones(n)), x), E));
        if (c.maximise) admm_set_minsense(m.h, 0);
        m.constr(x, V, ADMM_GE, m.dense({n}, std::vector<double>(n, -1.0)), D);
        m.constr(x, V, ADMM_LE, m.dense({n}, std::vector<double>(n, 1.0)), D);
        const Solved r = solve(m, {x});
        ASSERT_EQ(r.rc, ADMM_OKAY) << r.message;
        EXPECT_NE(r.err.find("The objective is not convex: the result is a local point"), std::string::npos)
            << r.err;
        if (!c.factorable) {
            // The step's system could not be factored: the run says why and
            // hands back no values.
            EXPECT_EQ(r.status, 8);
            EXPECT_NE(r.message.find("could not be factored"), std::string::npos) << r.message;
            continue;
        }
        // The non-convex iteration ends at a feasible KKT point of the box
        // problem: here x0 = -1 (the concave coordinate at the bound where
        // its derivative -0.2 x0 + 1 is positive), the others -1/2.
        ASSERT_TRUE(r.status == 1 || r.status == 4) << r.status << " " << r.message;
        expectVector(r.values[0], Eigen::Vector4d(-1, -0.5, -0.5, -0.5), 1e-3, "x");
        EXPECT_NEAR(r.objective, -0.1 - 1 - 3 * 0.25, 1e-3);
    }
}

}  // namespace

}  // namespace quadratic_objective_test
