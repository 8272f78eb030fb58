// Ridge and Schatten penalties and the compound log-determinant and entropy
// penalties: the worked singular-value maps and values in double and float,
// the zero-coefficient and zero-step cases, the domains, the eigenvalue maps'
// equations and bounds, and the argument errors.
#include <gtest/gtest.h>

#include <Eigen/Core>
#include <Eigen/QR>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "MatrixTestUtil.h"
#include "prox/matrix/SpectralFunctions.h"
#include "prox/matrix/SpectralPenalties.h"
#include "prox/matrix/SpectralPenaltyMaps.h"
#include "util/MyException.h"

namespace spectral_penalties_test {

using namespace zq;
using mattest::matrixVar;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

std::vector<double> diag(const std::vector<double>& d) {
    const std::size_t n = d.size();
    std::vector<double> m(n * n, 0.0);
    for (std::size_t i = 0; i < n; ++i) m[i + i * n] = d[i];
    return m;
}

using Maker = std::function<std::shared_ptr<ProximalFunction>(double w, const Var& x, double c)>;

template <class F>
Maker maker() {
    return [](double w, const Var& x, double c) { return std::make_shared<F>(w, x, c); };
}

struct SchattenCase {
    std::string name;
    Maker make;
    double map3, map1;  // sigma = 3 and 1 with w = 1, step 1, c = 1
    double value;       // on diag(3, 1) with w = c = 1
};

std::vector<SchattenCase> schattenCases() {
    return {
        {"NuclearNormRidge", maker<NuclearNormRidge>(), 1, 0, 9},
        {"RankRidge", maker<RankRidge>(), 1.5, 0, 7},
        {"Schatten3Penalty", maker<Schatten3Penalty>(), 0.720759, 0.333333, 33},
        {"Schatten4Penalty", maker<Schatten4Penalty>(), 0.728082, 0.385458, 87},
        {"Schatten4_3Penalty", maker<Schatten4_3Penalty>(), 0.864835, 0.147644, 10.326749},
        {"Schatten3_2Penalty", maker<Schatten3_2Penalty>(), 0.820598, 0.180957, 11.196152},
    };
}

}  // namespace

TEST(SchattenPenalties, SingularValueMapsAndValues) {
    const Var x3 = matrixVar("X", 3, 3), x2 = matrixVar("Y", 2, 2);
    for (const auto& c : schattenCases()) {
        SCOPED_TRACE(c.name);
        auto f = c.make(1.0, x3, 1.0);
        EXPECT_EQ(f->name(), c.name);
        // sigma = 3, 1, 0 on one diagonal matrix.
        const std::vector<double> want = diag({c.map3, c.map1, 0});
        mattest::expectNear(mattest::prox(*f, 1.0, diag({3, 1, 0})), want, 5e-7, "double");
        mattest::expectNear(mattest::sprox(*f, 1.0f, mattest::toFloat(diag({3, 1, 0}))), want, 2e-6, "float");
        auto g = c.make(1.0, x2, 1.0);
        EXPECT_NEAR(mattest::value(*g, diag({3, 1})), c.value, 5e-7);
        EXPECT_NEAR(mattest::svalue(*g, diag({3, 1})), c.value, 1e-5 * c.value);
        // The weight scales the value and the step.
        auto h = c.make(2.0, x3, 1.0);
        EXPECT_NEAR(mattest::value(*h, diag({3, 1, 0})), 2 * c.value, 1e-6);
        mattest::expectNear(mattest::prox(*h, 0.5, diag({3, 1, 0})), want, 5e-7, "weight 2");
        // Odd in the matrix: -X maps to -prox(X).
        const std::vector<double> neg = mattest::prox(*f, 1.0, diag({-3, -1, 0}));
        for (std::size_t i = 0; i < neg.size(); ++i) EXPECT_NEAR(neg[i], -want[i], 5e-7);
    }
}

TEST(SchattenPenalties, ZeroCoefficientOrStepGivesTheRidgeProx) {
    const Var x = matrixVar("X", 2, 3);
    const std::vector<double> a = {3, -1, 0.5, 2, 0, 1};
    for (const auto& c : schattenCases()) {
        SCOPED_TRACE(c.name);
        // c = 0: sigma / (1 + t), i.e. X / (1 + t).
        auto f = c.make(1.0, x, 0.0);
        std::vector<double> half = a;
        for (double& v : half) v /= 2.0;
        mattest::expectNear(mattest::prox(*f, 1.0, a), half, 1e-12, "c = 0");
        mattest::expectNear(mattest::sprox(*f, 1.0f, mattest::toFloat(a)), half, 1e-6, "c = 0 float");
        // t = 0 (zero step, or zero weight): the identity, no NaN.
        auto g = c.make(1.0, x, 2.0);
        mattest::expectNear(mattest::prox(*g, 0.0, a), a, 1e-12, "step 0");
        auto z = c.make(0.0, x, 2.0);
        mattest::expectNear(mattest::prox(*z, 1.0, a), a, 1e-12, "weight 0");
    }
}

TEST(SchattenPenalties, ArgumentErrors) {
    const Var x = matrixVar("X", 2, 2);
    for (const auto& c : schattenCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(c.make(1.0, x, -1.0), std::invalid_argument);
        EXPECT_THROW(c.make(1.0, x, std::nan("")), std::invalid_argument);
        // A negative weight: the value is defined, the prox is a clear error.
        auto f = c.make(-1.0, x, 1.0);
        EXPECT_NEAR(mattest::value(*f, diag({3, 1})), -c.value, 5e-7);
        EXPECT_FALSE(f->isConvex());
        std::vector<double> m = {2, 0.5, 0.7, 3};
        try {
            f->getDVecProxFun()(1.0, m.data());
            ADD_FAILURE() << "no throw";
        } catch (const std::domain_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.name), std::string::npos) << e.what();
        }
        EXPECT_EQ(m, (std::vector<double>{2, 0.5, 0.7, 3}));
        std::vector<float> mf = {2, 0.5f, 0.7f, 3};
        EXPECT_THROW(f->getSVecProxFun()(1.0f, mf.data()), std::domain_error);
    }
    // isValid: c > 0.
    EXPECT_TRUE(Schatten3Penalty(1.0, x, 0.5).isValid());
    EXPECT_FALSE(Schatten3Penalty(1.0, x, 0.0).isValid());
    // RankRidge is never convex, the others for a non-negative weight.
    EXPECT_FALSE(RankRidge(1.0, x, 1.0).isConvex());
    EXPECT_TRUE(Schatten4_3Penalty(1.0, x, 1.0).isConvex());
}

TEST(SchattenPenalties, RankRidgeThresholds) {
    // u = sigma / 2, tau = 2tc / 2 = 1 at t = c = 1: sigma = 2 has u^2 = tau and
    // stays; the value counts singular values >= 1e-10.
    RankRidge f(1.0, matrixVar("X", 2, 2), 1.0);
    mattest::expectNear(mattest::prox(f, 1.0, diag({2, 1.9})), diag({1, 0}), 1e-12);
    EXPECT_NEAR(mattest::value(f, diag({1, 1e-10})), 0.5 + 2, 1e-12);
    EXPECT_NEAR(mattest::value(f, diag({1, 9e-11})), 0.5 + 1, 1e-12);
}

// ---- compound log-determinant and entropy penalties -------------------------

namespace {

struct LogDetCase {
    std::string name;
    std::function<std::shared_ptr<ProximalFunction>(double w, const Var& x)> make;
    double identityPerUnit;  // value of the n x n identity / (w * n)
    bool acceptsTinyEigenvalue;  // diag(1, 1e-12) inside the domain
};

std::vector<LogDetCase> logDetCases(double c) {
    return {
        {"NuclearLogDet", [c](double w, const Var& x) { return std::make_shared<NuclearLogDet>(w, x, c); }, c, false},
        {"SquaredFrobeniusNormLogDet",
         [c](double w, const Var& x) { return std::make_shared<SquaredFrobeniusNormLogDet>(w, x, c); }, c, false},
        {"SchattenPenaltyLogDet",
         [c](double w, const Var& x) { return std::make_shared<SchattenPenaltyLogDet>(w, x, c, 0.5); }, c, false},
        {"InvPenaltyLogDet", [c](double w, const Var& x) { return std::make_shared<InvPenaltyLogDet>(w, x, c, 0.5); },
         c, true},
        {"NeumannEntropy", [](double w, const Var& x) { return std::make_shared<NeumannEntropy>(w, x); }, 0, false},
    };
}

// Random symmetric matrix with the given eigenvalues.
std::vector<double> symmetricWithEigenvalues(std::mt19937& rng, const std::vector<double>& lambda) {
    const int n = static_cast<int>(lambda.size());
    Eigen::MatrixXd A(n, n);
    std::normal_distribution<double> g;
    for (int i = 0; i < n * n; ++i) A.data()[i] = g(rng);
    Eigen::HouseholderQR<Eigen::MatrixXd> qr(A);
    const Eigen::MatrixXd Q = qr.householderQ();
    const Eigen::VectorXd l = Eigen::Map<const Eigen::VectorXd>(lambda.data(), n);
    const Eigen::MatrixXd M = Q * l.asDiagonal() * Q.transpose();
    return {M.data(), M.data() + M.size()};
}

}  // namespace

TEST(LogDetPenalties, ValuesAndDomains) {
    const Var x = matrixVar("S", 2, 2);
    for (const auto& c : logDetCases(1.5)) {
        SCOPED_TRACE(c.name);
        auto f = c.make(2.0, x);
        EXPECT_EQ(f->name(), c.name);
        // The identity: w * c * n, the entropy 0.
        EXPECT_NEAR(mattest::value(*f, diag({1, 1})), 2.0 * c.identityPerUnit * 2, 1e-12);
        EXPECT_NEAR(mattest::svalue(*f, diag({1, 1})), 2.0 * c.identityPerUnit * 2, 1e-5);
        // diag(1, 1e-12): the threshold 1e-12 is itself outside; only the
        // inverse penalty (threshold 1e-30) accepts it.
        const double tiny = mattest::value(*f, diag({1, 1e-12}));
        if (c.acceptsTinyEigenvalue) {
            EXPECT_TRUE(std::isfinite(tiny));
        } else {
            EXPECT_EQ(tiny, inf);
            EXPECT_EQ(mattest::svalue(*f, diag({1, 1e-12})), std::numeric_limits<float>::infinity());
        }
        EXPECT_EQ(mattest::value(*f, diag({1, -1})), inf);
        // Only the lower triangle is read.
        EXPECT_EQ(mattest::value(*f, {2, 0.5, 99, 3}), mattest::value(*f, {2, 0.5, -7, 3}));
        // The hook of the log-det family.
        EXPECT_TRUE(domainImpliesPSD(f.get()));
        EXPECT_TRUE(isSymmetricMatrixFunction(f.get()));
    }
    // The inverse penalty at diag(1, 1e-12), d = 0.5: c (1 + 1e6) - log(1e-12).
    InvPenaltyLogDet inv(1.0, x, 1.5, 0.5);
    EXPECT_NEAR(mattest::value(inv, diag({1, 1e-12})), 1.5 * (1 + 1e6) - std::log(1e-12), 1e-6);
    // Worked values on diag(4, 0.25) (log det = 0).
    EXPECT_NEAR(mattest::value(NuclearLogDet(1.0, x, 2.0), diag({4, 0.25})), 2 * 4.25, 1e-12);
    EXPECT_NEAR(mattest::value(SquaredFrobeniusNormLogDet(1.0, x, 2.0), diag({4, 0.25})), 2 * 16.0625, 1e-12);
    EXPECT_NEAR(mattest::value(SchattenPenaltyLogDet(1.0, x, 2.0, 0.5), diag({4, 0.25})), 2 * 2.5, 1e-12);
    EXPECT_NEAR(mattest::value(InvPenaltyLogDet(1.0, x, 2.0, 0.5), diag({4, 0.25})), 2 * 2.5, 1e-12);
    EXPECT_NEAR(mattest::value(NeumannEntropy(1.0, x), diag({std::exp(1.0), 1})), std::exp(1.0), 1e-12);
    // Many eigenvalues far from 1: the log-determinant does not overflow.
    const int n = 400;
    std::vector<double> big(static_cast<std::size_t>(n) * n, 0.0);
    for (int i = 0; i < n; ++i) big[i + static_cast<std::size_t>(i) * n] = 100.0;
    NuclearLogDet bigf(1.0, matrixVar("B", n, n), 0.0);
    EXPECT_NEAR(mattest::value(bigf, big), -n * std::log(100.0), 1e-8 * n);
}

TEST(LogDetPenalties, WorkedProxes) {
    // Entropy, t = 1, [1]: mu = W(1), which solves 1 + log mu + mu - 1 = 0.
    NeumannEntropy ent(1.0, matrixVar("a", 1, 1));
    const double w1 = mattest::prox(ent, 1.0, {1.0})[0];
    EXPECT_NEAR(w1, 0.567143, 1e-6);
    EXPECT_NEAR(std::log(w1) + w1, 0.0, 1e-12);
    EXPECT_NEAR(mattest::sprox(ent, 1.0f, {1.0f})[0], 0.567143, 1e-6);
    // c = 0: the nuclear and squared-Frobenius penalties map like LogDet.
    std::mt19937 rng(17);
    const Var x = matrixVar("S", 3, 3);
    const std::vector<double> m = symmetricWithEigenvalues(rng, {-1.5, 0.2, 2.5});
    const std::vector<double> ld = mattest::prox(LogDet(1.0, x), 0.7, m);
    mattest::expectNear(mattest::prox(NuclearLogDet(1.0, x, 0.0), 0.7, m), ld, 1e-12, "nuclear c = 0");
    mattest::expectNear(mattest::prox(SquaredFrobeniusNormLogDet(1.0, x, 0.0), 0.7, m), ld, 1e-12, "frob c = 0");
    // d = 0: both power penalties reduce to LogDet; d = 1: the Schatten one is
    // the nuclear penalty.
    mattest::expectNear(mattest::prox(SchattenPenaltyLogDet(1.0, x, 2.0, 0.0), 0.7, m), ld, 1e-9, "schatten d = 0");
    mattest::expectNear(mattest::prox(InvPenaltyLogDet(1.0, x, 2.0, 0.0), 0.7, m), ld, 1e-9, "inv d = 0");
    mattest::expectNear(mattest::prox(SchattenPenaltyLogDet(1.0, x, 2.0, 1.0), 0.7, m),
                        mattest::prox(NuclearLogDet(1.0, x, 2.0), 0.7, m), 1e-9, "schatten d = 1");
    // 1 x 1 closed forms.
    const Var a = matrixVar("a", 1, 1);
    EXPECT_NEAR(mattest::prox(NuclearLogDet(1.0, a, 1.0), 2.0, {3.0})[0], (1 + std::sqrt(1 + 8)) / 2, 1e-12);
    EXPECT_NEAR(mattest::prox(SquaredFrobeniusNormLogDet(1.0, a, 1.0), 1.0, {1.0})[0],
                (1 + std::sqrt(1 + 12)) / 6, 1e-12);
    // Zero step: the projection onto the closed cone for the closed forms and
    // the entropy.
    mattest::expectNear(mattest::prox(NuclearLogDet(1.0, matrixVar("S", 2, 2), 1.0), 0.0, diag({2, -3})),
                        diag({2, 0}), 1e-12);
    mattest::expectNear(mattest::prox(NeumannEntropy(1.0, matrixVar("S", 2, 2)), 0.0, diag({2, -3})), diag({2, 0}),
                        1e-12);
}

TEST(LogDetPenalties, EntropyMapIsContinuousAtItsAsymptoticBranch) {
    // t = 1: z = lambda - 1. Both sides of z = 500 solve t(1 + log mu) + mu = lambda.
    for (double lambda : {501.0 - 1e-9, 501.0, 501.0 + 1e-9, 450.0, 800.0, 1e5}) {
        Eigen::VectorXd l(1);
        l(0) = lambda;
        const double mu = phiNeumannEntropy(l, 1.0)(0);
        EXPECT_NEAR(1.0 + std::log(mu) + mu, lambda, 1e-12 * lambda) << lambda;
    }
    Eigen::VectorXd l(2);
    l << 501.0 - 1e-9, 501.0 + 1e-9;
    const Eigen::VectorXd mu = phiNeumannEntropy(l, 1.0);
    EXPECT_NEAR(mu(0), mu(1), 1e-8);
    EXPECT_NEAR(mu(0), 493.79787, 1e-5);
    // Small and large steps: no overflow in exp(lambda / t).
    for (double t : {1e-6, 1e6}) {
        Eigen::VectorXd v(3);
        v << -2.0, 0.5, 3.0;
        const Eigen::VectorXd m = phiNeumannEntropy(v, t);
        for (Eigen::Index i = 0; i < v.size(); ++i) {
            ASSERT_TRUE(std::isfinite(m(i))) << t;
            EXPECT_GE(m(i), 0.0);
            if (m(i) > 1e-300) EXPECT_NEAR(t * (1 + std::log(m(i))) + m(i), v(i), 1e-9 * (t + std::abs(v(i))));
        }
    }
}

TEST(LogDetPenalties, NewtonMapsMeetTheirEquationsWithinBounds) {
    std::mt19937 rng(123);
    std::normal_distribution<double> g(0.0, 3.0);
    for (double c : {0.5, 2.0, 10.0}) {
        for (double t : {0.1, 1.0, 5.0}) {
            for (double d : {0.0, 0.3, 0.5, 1.0, 1.7}) {
                Eigen::VectorXd lambda(40);
                for (Eigen::Index i = 0; i < lambda.size(); ++i) lambda(i) = g(rng);
                const Eigen::VectorXd ms = phiSchattenPenaltyLogDet(lambda, c, t, d);
                const Eigen::VectorXd mi = phiInvPenaltyLogDet(lambda, c, t, d);
                for (Eigen::Index i = 0; i < lambda.size(); ++i) {
                    SCOPED_TRACE("c " + std::to_string(c) + " t " + std::to_string(t) + " d " + std::to_string(d) +
                                 " lambda " + std::to_string(lambda(i)));
                    const double l = lambda(i), x = ms(i), y = mi(i);
                    EXPECT_GE(x, 1e-10);
                    EXPECT_LE(x, 1e30);
                    EXPECT_GE(y, 1e-10);
                    EXPECT_LE(y, 1e30);
                    // x^2 - l x + c t d x^d - t = 0, relative to its terms.
                    const double fs = x * x - l * x + c * t * d * std::pow(x, d) - t;
                    EXPECT_LE(std::abs(fs), 1e-8 * (x * x + std::abs(l * x) + c * t * d * std::pow(x, d) + t));
                    const double fi = std::pow(y, d + 2) - l * std::pow(y, d + 1) - t * std::pow(y, d) - t * c * d;
                    EXPECT_LE(std::abs(fi), 1e-8 * (std::pow(y, d + 2) + std::abs(l) * std::pow(y, d + 1) +
                                                    t * std::pow(y, d) + t * c * d));
                }
            }
        }
    }
}

TEST(LogDetPenalties, ArgumentErrorsAndShapes) {
    const Var wide = matrixVar("W", 2, 3);
    const Var sq = matrixVar("S", 2, 2);
    for (const auto& c : logDetCases(1.0)) {
        SCOPED_TRACE(c.name);
        // Non-square views are refused at construction.
        EXPECT_THROW(c.make(1.0, wide), DimConsistentException);
        EXPECT_THROW(c.make(1.0, matrixVar("T", 3, 1)), DimConsistentException);
        // Rebound later: the function objects refuse to run.
        auto f = c.make(1.0, sq);
        f->vars.front() = matrixVar("T", 3, 2);
        std::vector<double> buf(6, 1.0);
        EXPECT_THROW(f->getDVecFun()(buf.data()), DimConsistentException);
        EXPECT_THROW(f->getDVecProxFun()(1.0, buf.data()), DimConsistentException);
        EXPECT_EQ(buf, std::vector<double>(6, 1.0));
        // A variable without a view: value 0, nothing written.
        auto e = c.make(1.0, Var());
        double sentinel = 42.0;
        float fs = 42.0f;
        EXPECT_EQ(e->getDVecFun()(&sentinel), 0.0);
        EXPECT_EQ(e->getSVecFun()(&fs), 0.0f);
        e->getDVecProxFun()(1.0, &sentinel);
        e->getSVecProxFun()(1.0f, &fs);
        EXPECT_EQ(sentinel, 42.0);
        EXPECT_EQ(fs, 42.0f);
        // A negative weight: a clear error, the buffer untouched.
        auto neg = c.make(-1.0, sq);
        std::vector<double> m = {2, 0.5, 0.7, 3};
        try {
            neg->getDVecProxFun()(1.0, m.data());
            ADD_FAILURE() << "no throw";
        } catch (const std::domain_error& err) {
            EXPECT_NE(std::string(err.what()).find(c.name), std::string::npos) << err.what();
        }
        EXPECT_EQ(m, (std::vector<double>{2, 0.5, 0.7, 3}));
        std::vector<float> mf = {2, 0.5f, 0.7f, 3};
        EXPECT_THROW(neg->getSVecProxFun()(1.0f, mf.data()), std::domain_error);
        EXPECT_FALSE(neg->isConvex());
    }
    EXPECT_THROW(NuclearLogDet(1.0, sq, -1.0), std::invalid_argument);
    EXPECT_THROW(SchattenPenaltyLogDet(1.0, sq, 1.0, std::nan("")), std::invalid_argument);
    EXPECT_THROW(InvPenaltyLogDet(1.0, sq, std::nan(""), 0.5), std::invalid_argument);
    // Convexity: the Schatten penalty is not convex for 0 < d < 1, the inverse
    // one for -1 < d < 0.
    struct Conv {
        double d;
        bool schatten, inv;
    } conv[] = {{0.0, true, true}, {0.5, false, true}, {1.0, true, true}, {2.0, true, true}, {-0.5, true, false}};
    for (const auto& k : conv) {
        EXPECT_EQ(SchattenPenaltyLogDet(1.0, sq, 1.0, k.d).isConvex(), k.schatten) << k.d;
        EXPECT_EQ(InvPenaltyLogDet(1.0, sq, 1.0, k.d).isConvex(), k.inv) << k.d;
    }
    // isValid: c > 0, 0 <= d <= 1 and square.
    EXPECT_TRUE(SchattenPenaltyLogDet(1.0, sq, 1.0, 0.5).isValid());
    EXPECT_FALSE(SchattenPenaltyLogDet(1.0, sq, 1.0, 1.5).isValid());
    EXPECT_FALSE(NuclearLogDet(1.0, sq, 0.0).isValid());
    EXPECT_TRUE(NeumannEntropy(1.0, sq).isValid());
}

TEST(SpectralPenalties, FunctionObjectsRunConcurrently) {
    // One function object of each class, called from several threads at once
    // on their own buffers, gives the serial results.
    const int n = 12;
    const Var x = matrixVar("X", n, n);
    std::vector<std::shared_ptr<ProximalFunction>> fs = {
        std::make_shared<Schatten4Penalty>(1.0, x, 0.5), std::make_shared<RankRidge>(1.0, x, 0.5),
        std::make_shared<SchattenPenaltyLogDet>(1.0, x, 10.0, 0.5), std::make_shared<InvPenaltyLogDet>(1.0, x, 1.0, 1.0),
        std::make_shared<NeumannEntropy>(1.0, x), std::make_shared<NuclearLogDet>(1.0, x, 1.0)};
    std::mt19937 rng(3);
    std::vector<std::vector<double>> inputs;
    for (int k = 0; k < 8; ++k) {
        std::vector<double> m = mattest::randomVector(rng, n * n, 2.0);
        for (int j = 0; j < n; ++j)
            for (int i = j + 1; i < n; ++i) m[j + i * n] = m[i + j * n];
        inputs.push_back(m);
    }
    for (const auto& f : fs) {
        SCOPED_TRACE(f->name());
        const DVecProxFun prox = f->getDVecProxFun();
        const DVecFun value = f->getDVecFun();
        std::vector<std::vector<double>> serial = inputs, parallel = inputs;
        std::vector<double> serialValues(inputs.size()), parallelValues(inputs.size());
        for (std::size_t k = 0; k < inputs.size(); ++k) {
            serialValues[k] = value(inputs[k].data());
            prox(0.8, serial[k].data());
        }
        std::vector<std::thread> threads;
        for (std::size_t k = 0; k < inputs.size(); ++k) {
            threads.emplace_back([&, k] {
                parallelValues[k] = value(inputs[k].data());
                prox(0.8, parallel[k].data());
            });
        }
        for (auto& th : threads) th.join();
        for (std::size_t k = 0; k < inputs.size(); ++k) {
            EXPECT_EQ(parallel[k], serial[k]);
            if (std::isnan(serialValues[k])) {
                EXPECT_TRUE(std::isnan(parallelValues[k]));
            } else {
                EXPECT_EQ(parallelValues[k], serialValues[k]);
            }
        }
    }
}

}  // namespace spectral_penalties_test
