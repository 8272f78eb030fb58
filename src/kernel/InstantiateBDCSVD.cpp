// The one compiled copy of the divide-and-conquer SVD (one file per
// decomposition keeps the longest single compile short).
#include "kernel/EigenDecompositions.h"

template Eigen::BDCSVD<Eigen::MatrixXd>& Eigen::BDCSVD<Eigen::MatrixXd>::compute(
    const Eigen::MatrixXd&, unsigned int);
