// The explicit form 0.5 x'Qx + c'x + constant of a quadratic or linear
// objective term, weight applied, and the same form with the variable view it
// is over.
#pragma once

#include <memory>
#include <vector>

#include "matrix/Matrix.h"
#include "vars/Var.h"

namespace zq {

struct QuadraticForm {
    std::shared_ptr<brask::Matrix> Q;  // may be null: no quadratic part
    std::vector<double> c;             // empty: no linear part
    double constant = 0.0;
};

struct VarQuadraticForm {
    QuadraticForm form;
    Var var;
};

}  // namespace zq
