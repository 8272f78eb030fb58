// Box-clamped Newton iteration for many independent scalar equations
// f_i(x_i) = 0 at once. The residual and derivative functions are evaluated
// on whole vectors. This header brings in Eigen: include it from .cpp files
// only.
#pragma once

#include <functional>

#include "kernel/EigenCore.h"

namespace zq {

using VectorMap = std::function<Eigen::VectorXd(const Eigen::VectorXd&)>;

// How an iteration ended, for callers that want to know.
struct NewtonReport {
    int iterations = 0;
    bool converged = false;  // the last change had a Euclidean norm below 1e-8
};

// From x0, at most maxIter steps x <- clamp(x - f(x) / (1e-10 + df(x)),
// lo, hi) (upper bound first, then lower: lo > hi ends at lo); stops when the
// Euclidean norm of the change drops below 1e-8. df is evaluated before f,
// both at the same x. maxIter <= 0 returns x0 without calling either.
Eigen::VectorXd vectorNewtonSolve(const VectorMap& f, const VectorMap& df, const Eigen::VectorXd& x0,
                                  const Eigen::VectorXd& lo, const Eigen::VectorXd& hi, int maxIter,
                                  NewtonReport* report = nullptr);
// The same with one lower and one upper bound for every element.
Eigen::VectorXd vectorNewtonSolveConstBounds(const VectorMap& f, const VectorMap& df, const Eigen::VectorXd& x0,
                                             int maxIter, double lo, double hi, NewtonReport* report = nullptr);

}  // namespace zq
