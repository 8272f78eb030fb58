// The one compiled copy of the one-sided Jacobi SVD.
#include "kernel/EigenDecompositions.h"

template Eigen::JacobiSVD<Eigen::MatrixXd>& Eigen::JacobiSVD<Eigen::MatrixXd>::compute(
    const Eigen::MatrixXd&, unsigned int);
