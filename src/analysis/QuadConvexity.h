// Convexity of a quadratic constraint x'Mx <= c0.
#pragma once

#include "kernel/EigenCore.h"

namespace zq {

// True when the symmetric part S of m is positive semidefinite (within a
// relative 1e-10; singular matrices count); r then satisfies r'r = S.
bool convexQuadraticFactor(const Eigen::MatrixXd& m, Eigen::MatrixXd& r);

}  // namespace zq
