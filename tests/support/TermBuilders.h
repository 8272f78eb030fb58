// Builders of linear terms for the tests, taking the operator codes as the
// tests' tables give them.
#pragma once

#include <utility>

#include "linear/LinTerm.h"

namespace zq::support {

// c * ((l lop x) rop r) exactly as given: nothing folded or checked.
inline LinTerm rawTerm(ValuePtr l, int lop, const Var& x, int rop, ValuePtr r, double c = 1.0) {
    LinTerm t;
    t.left = std::move(l);
    t.leftOp = TermOp(lop);
    t.x = x;
    t.rightOp = TermOp(rop);
    t.right = std::move(r);
    t.coef = c;
    return t;
}

}  // namespace zq::support
