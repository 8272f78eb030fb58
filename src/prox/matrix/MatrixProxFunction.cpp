#include "prox/matrix/MatrixProxFunction.h"

#include "vars/Var.h"

namespace zq {

MatrixProxFunction::MatrixProxFunction(double w, const Var& x) {
    weight = w;
    installVar(x);
}

void MatrixProxFunction::installVar(const Var& x) {
    if (vars.empty()) {
        vars.push_back(x);
    } else {
        vars.front() = x;
    }
    prepare();
}

int MatrixProxFunction::viewRows() const { return vars.empty() ? 0 : vars.front().rows(); }

int MatrixProxFunction::viewCols() const { return vars.empty() ? 0 : vars.front().cols(); }

bool MatrixProxFunction::isSquare() const {
    if (vars.empty() || !vars.front().hasView()) return true;
    return viewRows() == viewCols();
}

std::string MatrixProxFunction::varText() const { return vars.empty() ? std::string() : toString(vars.front()); }

}  // namespace zq
