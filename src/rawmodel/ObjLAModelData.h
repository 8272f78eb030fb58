// The linear-algebra data record of the graph-form model: minimise
// sum f_i(x) + sum g_j(z) subject to A x + B z = w and l <= C x + D z <= u,
// with the quadratic parts Q and P. Made for the scalar proximal solver.
#pragma once

#include <memory>
#include <vector>

#include "matrix/container/SolverMatrix.h"

namespace zq {

class ProximalFunction;

struct ObjLAModelData {
    // Six distinct default (0 x 0) matrices per record.
    std::shared_ptr<Matrix> A = std::make_shared<Matrix>();
    std::shared_ptr<Matrix> B = std::make_shared<Matrix>();
    std::shared_ptr<Matrix> C = std::make_shared<Matrix>();
    std::shared_ptr<Matrix> D = std::make_shared<Matrix>();
    std::shared_ptr<Matrix> Q = std::make_shared<Matrix>();
    std::shared_ptr<Matrix> P = std::make_shared<Matrix>();
    std::vector<double> w, l, u;
    std::vector<std::shared_ptr<ProximalFunction>> f, g;

    // Matrices present and valid, vector lengths matching the row counts, and
    // the shapes agreeing wherever both sides are non-empty.
    bool isConsistent() const;
};

}  // namespace zq
