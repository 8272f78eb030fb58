// Small builders of raw-model tests: variables over fresh storages, terms and
// constraints written out as in the model.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "expr/Value.h"
#include "linear/LinTerm.h"
#include "linear/Linear.h"
#include "matrix/DenseMat.h"
#include "prox/BasicPFun.h"
#include "rawmodel/RawModel.h"
#include "linear/Constraint.h"
#include "vars/Memory.h"
#include "vars/Var.h"

namespace rmtest {

using namespace zq;

inline Var scalarVar(const std::string& name) { return Var(Memory(name, 1)); }
inline Var vectorVar(const std::string& name, int n) { return Var(Memory(name, n)); }
inline Var matrixVar(const std::string& name, int r, int c) {
    return Var(Memory(name, r * c), RangeList{{0, static_cast<std::uint64_t>(r * c)}}, r, c);
}
// Element i of a column variable as a 1 x 1 view.
inline Var elem(const Var& x, int i) { return x.getAt(i, 0); }

inline ValuePtr num(double v) { return std::make_shared<ScalarValue>(v); }
inline ValuePtr column(std::vector<double> v) { return std::make_shared<OneColMatrixValue>(std::move(v)); }
inline ValuePtr dense(int r, int c, std::vector<double> v) { return brask::makeDenseMat(r, c, v); }

// The body exactly as given (not simplified), between two numbers.
inline Constraint raw(std::vector<LinTerm> terms, double lo, double up, double constant = 0.0) {
    Linear body;
    body.terms = std::move(terms);
    body.constant = constant;
    return Constraint(num(lo), std::move(body), num(up));
}
inline Constraint rawEq(std::vector<LinTerm> terms, double rhs = 0.0) { return raw(std::move(terms), rhs, rhs); }

inline std::shared_ptr<BasicPFun> separable(int kind, const Var& x) { return std::make_shared<BasicPFun>(kind, x); }

}  // namespace rmtest
