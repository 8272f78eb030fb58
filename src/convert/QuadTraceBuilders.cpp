// Builders of "gquad" (x'x and x'Px of an affine argument) and "trace".
#include "convert/Builders.h"
#include "matrix/ValueAlgebra.h"
#include "prox/BasicPFun.h"
#include "prox/QuadPFun.h"
#include "tree/ENode.h"
#include "util/MyException.h"

namespace zq {

namespace {

constexpr int kGQuadChildCountLine = 1373;

// The argument read directly as a * z: one variable term in left-product
// form and no constant part. Anything else (elementwise or right factors,
// several variables, an offset) goes through an auxiliary variable.
bool isDirectQuadArgument(const Linear& x, const std::vector<Var>& vars) {
    if (vars.size() != 1 || x.terms.size() != 1) return false;
    const LinTerm& t = x.terms[0];
    if (!t.hasVar() || t.right || t.structureKind() != TermKind::LeftProduct) return false;
    return Linear::constantValue(x)->isZero();
}

// Q already contains the factor 2 that cancels the half in the square kernel: a = 3 without P
// gives Q = 18, and 18 * x^2 / 2 = 9 * x^2.
std::shared_ptr<ProximalFunction> quadOf(const ValuePtr& Q, const std::vector<Var>& vars) {
    if (Q->rows == 1) {
        auto f = std::make_shared<BasicPFun>(PFUN_SQUARE, vars.front());
        f->setCoef(Q);
        return f;
    }
    return std::make_shared<QuadPFun>(Q, vars, 1.0);
}

// v' P v of a constant column (P absent: v'v).
bool constantQuadValue(const Linear& x, const ValuePtr& P, double& out) {
    const std::vector<double> v = constantEntries(x);
    out = 0.0;
    if (!P) {
        for (double e : v) out += e * e;
        return true;
    }
    if (x.cols() != 1) return false;
    const int n = static_cast<int>(v.size());
    const bool scalarP = P->numeric && P->rows == 1 && P->cols == 1;
    if (!scalarP && (P->rows != n || P->cols != n)) return false;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            // A scalar P stands for P times the identity, so only the diagonal counts: v = (1, 2)
            // with P = 3 gives 15.
            if (scalarP && i != j) continue;
            out += v[i] * P->getBroadcast(i, j) * v[j];
        }
    return true;
}

}  // namespace

BuildResult buildGQuad(ENodeConverterCore& c, RawModel& model, std::int64_t& nextId) {
    ValuePtr P;
    if (c.args.size() > 1) {
        if (c.node->children.size() != 2) throw CPythonGetError("ENodeConverter", kGQuadChildCountLine);
        P = Linear::toValue(c.args[1]);
    }
    Linear X = c.args[0];
    // The direct test counts terms, so the form is simplified first.
    X.simplify();
    std::vector<Var> V = X.vars();
    if (V.empty()) {
        double k = 0.0;
        if (!constantQuadValue(X, P, k)) return c.refuse("the constant argument does not fit the matrix");
        return {{}, k};
    }
    ValuePtr a;
    if (isDirectQuadArgument(X, V)) {
        a = Linear::coefficientOf(X, V.front());
    } else {
        X = substituteNewVar(X, model, nextId);
        // The substitution replaced the argument, so the variable list must be read again before
        // it is used.
        V = X.vars();
        if (!P) {
            auto f = std::make_shared<BasicPFun>(PFUN_SQUARE, V.front());
            // The factor 2 cancels the kernel's half, leaving the plain sum of squares.
            f->setCoef(2.0);
            return {{f}, 0.0};
        }
        a = Linear::coefficientOf(X, V.front());
    }
    ValuePtr Q = times(constantTimes(transpose(a), 2.0), a);
    // Inserts P between the factors, giving 2 * a' * P * a.
    if (P) Q = times(times(constantTimes(transpose(a), 2.0), P), a);
    return {{quadOf(Q, V)}, 0.0};
}

// The trace of an affine argument is itself affine, so it splits into basic functions and a
// constant. Each piece is copied into its own shared object because the result holds pointers.
BuildResult buildTrace(ENodeConverterCore& c, RawModel&, std::int64_t&) {
    Linear T = Linear::trace(c.args[0]);
    auto pieces = linearToBasicPFunList(T);
    BuildResult r{{}, pieces.second};
    for (const BasicPFun& p : pieces.first) r.first.push_back(std::make_shared<BasicPFun>(p));
    return r;
}

}  // namespace zq
