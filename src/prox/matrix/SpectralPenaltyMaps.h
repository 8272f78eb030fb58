// Eigenvalue maps of the compound log-determinant and entropy penalties:
// each returns, for every eigenvalue lambda, the minimiser mu of
// t * phi(mu) + (mu - lambda)^2 / 2 over mu > 0 (t >= 0). This header brings
// in Eigen: include it from .cpp files only.
#pragma once

#include "kernel/EigenCore.h"

namespace zq {

// phi(mu) = c * mu^d - log mu. Solves mu^2 - lambda*mu + c*t*d*mu^d - t = 0
// with the bounded vector Newton iteration from |lambda| (100 steps, bounds
// [1e-10, 1e30]), then settles every element on the global minimiser inside
// those bounds (the scalar problem is not convex for 0 < d < 1).
Eigen::VectorXd phiSchattenPenaltyLogDet(const Eigen::VectorXd& lambda, double c, double t, double d);
// phi(mu) = c * mu^(-d) - log mu, the same way, from
// mu^(d+2) - lambda*mu^(d+1) - t*mu^d - t*c*d = 0.
Eigen::VectorXd phiInvPenaltyLogDet(const Eigen::VectorXd& lambda, double c, double t, double d);
// phi(mu) = mu log mu: mu = t * W(exp(lambda/t - log t - 1)), W the principal
// Lambert W function; t = 0 gives max(lambda, 0).
Eigen::VectorXd phiNeumannEntropy(const Eigen::VectorXd& lambda, double t);

}  // namespace zq
