/*
 * Holds the one variable of a matrix function and answers questions about its shape. The
 * constructor stores the weight and passes the variable to installVar, which fills or replaces the
 * first list element and then calls prepare. The shape getters read that element anew on each
 * call, and the square checks build on them.
 */
#include "prox/matrix/MatrixProxFunction.h"

#include <sstream>

#include "util/MyException.h"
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
        // Overwrites instead of appending, so installing another variable does not lengthen the
        // list.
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

void MatrixProxFunction::requireSquareView(const char* who) const {
    if (isSquare()) return;
    std::ostringstream msg;
    msg << who << " needs a square variable; its view is " << viewRows() << " x " << viewCols();
    throw DimConsistentException(who, __LINE__, msg.str());
}

void requireSquareShape(int rows, int cols, const char* who) {
    // Empty shapes pass, whatever the other dimension is.
    if (rows == cols || rows <= 0 || cols <= 0) return;
    std::ostringstream msg;
    msg << who << " needs a square variable; its view is " << rows << " x " << cols;
    throw DimConsistentException(who, __LINE__, msg.str());
}

std::string MatrixProxFunction::varText() const { return vars.empty() ? std::string() : toString(vars.front()); }


}  // namespace zq
