// Makers of separable scalar functions for the tests.
#pragma once

#include "prox/BasicPFun.h"

namespace zq::support {

// The function of the given kind over x with scale a, shift b, coefficient c
// and weight w.
inline BasicPFun makeBasicPFun(int kind, const Var& x, ValuePtr a, ValuePtr b, ValuePtr c,
                               double w = 1.0) {
    BasicPFun f(kind, x);
    f.setScale(a);
    f.setShift(b);
    f.setCoef(c);
    f.weight = w;
    return f;
}

}  // namespace zq::support
