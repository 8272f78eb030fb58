// Eigen's dense matrix and map types, for interfaces that pass arrays as
// Eigen objects. The decompositions are in kernel/EigenDecompositions.h.
#pragma once

#include <Eigen/Core>
