// The explicit form 0.5 x'Qx + c'x + constant of a quadratic or linear
// objective term, weight applied, and the same form with the variable view it
// is over.
#pragma once

#include <memory>
#include <vector>

#include "matrix/Matrix.h"
#include "vars/Var.h"

namespace zq {

class ProximalFunction;

struct QuadraticForm {
    // May be null: no quadratic part. May be the term's own matrix: read it,
    // never change it.
    std::shared_ptr<brask::Matrix> Q;
    std::vector<double> c;             // empty: no linear part
    double constant = 0.0;

    // Empties c when every entry equals 0 (a NaN keeps it).
    static void dropZeroLinearTerm(QuadraticForm& form);
};

struct VarQuadraticForm {
    QuadraticForm form;
    Var var;
};

// The form of a quadratic function or a one-variable square or linear
// separable term, the term's weight applied; other functions give a zero Q
// over their argument (or an empty form without one). f must not be null.
QuadraticForm buildQuadraticForm(const std::shared_ptr<ProximalFunction>& f);

// A separable term of the square kind.
bool isSquareBasicPFun(const std::shared_ptr<ProximalFunction>& f);

}  // namespace zq
