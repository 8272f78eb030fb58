// Eigen's sparse matrices and sparse Cholesky.
#pragma once

#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
