// Linear and quadratic programs in standard form as the front end hands them
// to the block solver, for the solver-level benchmarks: min c'x (plus an
// optional sum of squares) s.t. A x = b, x >= 0.
#pragma once

#include <memory>
#include <random>
#include <vector>

#include "../tests/support/RandomLps.h"
#include "linear/LinTerm.h"
#include "linear/Linear.h"
#include "matrix/DenseMat.h"
#include "prox/BasicPFun.h"
#include "prox/vector/VarBoundIndicator.h"
#include "rawmodel/RawModel.h"
#include "linear/Constraint.h"

namespace benchlp {

using lptest::Mat;
using lptest::Vec;

// min c'x [+ sum_j (x_j - a_j)^2] s.t. A x = b, x >= 0; a empty: an LP.
inline zq::RawModel standardLp(const Mat& A, const Vec& b, const Vec& c, const Vec& a = {}) {
    using namespace zq;
    const int m = static_cast<int>(A.size()), n = static_cast<int>(c.size());
    RawModel model;
    const Var x(Memory("x", n));
    auto cost = std::make_shared<BasicPFun>(PFUN_IDENTITY, x);
    cost->setCoef(std::make_shared<OneColMatrixValue>(c));
    model.addProximalFunction(cost);
    if (!a.empty())
        model.addProximalFunction(std::make_shared<BasicPFun>(PFUN_SQUARE, std::make_shared<ScalarValue>(1.0),
                                                              std::make_shared<OneColMatrixValue>(a), x));
    model.addProximalFunction(std::make_shared<VarBoundIndicator>(x, Vec(c.size(), 0.0), Vec(c.size(), 1e30)));
    Vec colMajor(static_cast<size_t>(m) * static_cast<size_t>(n));
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i) colMajor[static_cast<size_t>(j) * m + i] = A[static_cast<size_t>(i)][static_cast<size_t>(j)];
    Linear body;
    body.terms.emplace_back(brask::makeDenseMat(m, n, colMajor), x, 1.0);
    const auto rhs = std::make_shared<OneColMatrixValue>(b);
    model.addConstraint(Constraint(rhs, std::move(body), rhs));
    model.normalize();
    return model;
}

// A feasible program with a finite optimum: b = A x0 for x0 >= 0 and
// c = A'l + s with s >= 0; with squares a random target for them.
inline zq::RawModel boundedLp(int n, bool squares = false) {
    std::mt19937 g(static_cast<unsigned>(5 * n));
    const Mat A = lptest::gaussianMatrix(g, n / 2, n);
    const Vec x0 = lptest::uniformVector(g, n, 0.1, 2.0);
    const Vec l = lptest::uniformVector(g, n / 2, -1.0, 1.0), s = lptest::uniformVector(g, n, 0.0, 1.0);
    Vec c = lptest::timesT(A, l);
    for (size_t j = 0; j < c.size(); ++j) c[j] += s[j];
    return standardLp(A, lptest::times(A, x0), c, squares ? lptest::uniformVector(g, n, -1.0, 2.0) : Vec{});
}

}  // namespace benchlp
