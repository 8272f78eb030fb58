// Operator codes of a linear term c * ((L op1 x) op2 R); the value algebra
// uses the same codes for its shape rules.
#pragma once

namespace zq {

enum TermOp : int {
    MatrixProduct = 0,
    Elementwise = 1,
    InnerProduct = 2,  // <A, B> = sum of A .* B, a 1 x 1 result
};

}  // namespace zq
