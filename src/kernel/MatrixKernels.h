// Dense kernels shared by the matrix functions and by the function families
// built on them: norms along an axis, the symmetric read of a buffer, and
// the singular-value and eigenvalue pipelines (decompose, map the spectrum,
// rebuild, write back). This header brings in Eigen: include it from .cpp
// files only.
#pragma once

#include <functional>

#include "kernel/EigenCore.h"

namespace zq {

// Euclidean norms: mode 0 one per column, 1 one per row, 2 the Frobenius
// norm, any other mode the largest singular value (0 for an empty matrix).
Eigen::VectorXd axisNorms(const Eigen::MatrixXd& X, int mode);
// Mode 0 column norms, 1 row norms, any other mode the Frobenius norm.
Eigen::VectorXd frobeniusAxisNorms(const Eigen::MatrixXd& X, int mode);
// Sums of magnitudes: axis 0 one per column, 1 one per row, any other axis
// the largest column sum (the first column wins ties). X needs a column for
// the last case.
Eigen::VectorXd axisL1Norms(const Eigen::MatrixXd& X, int axis);

// The rows x cols column-major array as a double matrix.
template <class T>
Eigen::MatrixXd toDenseMatrix(const T* x, int rows, int cols);
// The n x n buffer's lower triangle, mirrored, in double.
Eigen::MatrixXd toSymmetricMatrix(const double* x, int n);
Eigen::MatrixXd toSymmetricMatrix(const float* x, int n);

// Singular values of the array (decreasing, min(rows, cols) of them).
template <class T>
Eigen::VectorXd singularValues(const T* x, int rows, int cols);
// Replaces the array by U * diag(map(sigma)) * V^T, computed in double from a
// thin decomposition; map receives the decreasing singular values and
// changes them in place. Nothing is done for an empty shape.
using SpectrumMap = std::function<void(Eigen::VectorXd&)>;
template <class T>
void mapSingularValues(T* x, int rows, int cols, const SpectrumMap& map);

// Eigenvalues (increasing) of the n x n buffer read from its lower triangle,
// in the buffer's own precision.
template <class T>
Eigen::Matrix<T, Eigen::Dynamic, 1> symmetricEigenvalues(const T* x, int n);
// Decomposes the n x n buffer read from its lower triangle (in T), maps the
// increasing eigenvalues in place and writes V * diag(mu) * V^T back into the
// whole buffer. Nothing is done for n <= 0.
template <class T>
using EigenMap = std::function<void(Eigen::Matrix<T, Eigen::Dynamic, 1>&)>;
template <class T>
void mapSymmetricEigenvalues(T* x, int n, const EigenMap<T>& map);

}  // namespace zq
