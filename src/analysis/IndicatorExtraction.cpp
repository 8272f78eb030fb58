// Non-linear constraints become indicator terms of the objective: PSD
// constraints, norm bounds and convex quadratic bounds as cones. A shape the
// pass cannot convert exactly stays as an objective term in its constraint
// form, so the feasible set never changes.
#include "kernel/EigenDecompositions.h"
#include <cmath>
#include <vector>

#include "analysis/ASTProblem.h"
#include "analysis/ErrorSites.h"
#include "analysis/QuadConvexity.h"
#include "vars/FunctionNames.h"
#include "expr/Value.h"
#include "linear/QuadForm.h"
#include "util/Log.h"
#include "util/MyException.h"
#include "vars/Var.h"

namespace zq {

namespace {

// The check for children lets callers take children[0], the norm's argument, without testing
// again.
bool isL2Norm(const ENode* n) {
    return n && n->isFun(USER_NORM) && !n->intParams.empty() && n->intParams[0] == 2 && !n->children.empty();
}

bool isMinusOne(const ENode* n) { return n && n->isScalarConstant() && std::fabs(n->getDouble() + 1.0) <= 1e-8; }

// Matches Negate, or a product whose first or last factor is -1 within 1e-8. A product led by -2
// does not match, so such a constraint keeps its constraint form.
bool isNegation(const ENode* n) {
    if (n->isOp(Negate)) return true;
    if ((n->isOp(ElemProduct) || n->isOp(DotProduct)) && !n->children.empty())
        return isMinusOne(n->children.front()) || isMinusOne(n->children.back());
    return false;
}

bool isLinearConstraint(const ENode* c) {
    return (c->isOp(GeZero) || c->isOp(Equal)) && c->property <= 2 && !c->children.empty() &&
           c->children[0]->isLinear() && !c->isFun(USER_INDICATOR_SOC);
}

// Depth-first search for the variable node that equals x, giving the quadratic rewrite an existing
// node to multiply. Null when x does not occur below n.
const ENode* leafOf(const ENode* n, const Var& x) {
    if (n->isVariable() && n->var() && *n->var() == x) return n;
    for (const ENode* c : n->children)
        if (const ENode* l = leafOf(c, x)) return l;
    return nullptr;
}

}  // namespace

// The quadratic c0 + q >= 0 with q = -x'Mx: an R with ||R x||^2 = x'Sx for
// the symmetric part S of M when S is positive semidefinite (singular
// matrices included); empty when it is not.
bool convexQuadraticFactor(const Eigen::MatrixXd& m, Eigen::MatrixXd& r) {
    // x'Mx depends only on the symmetric part, and the self-adjoint solver reads just one
    // triangle, so M must be symmetrised first. For M = [[1,2],[0,1]], S is [[1,1],[1,1]] with
    // eigenvalues 0 and 2, which is accepted.
    Eigen::MatrixXd s = 0.5 * (m + m.transpose());
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> es(s);
    if (es.info() != Eigen::Success) return false;
    // The tolerance grows with the largest eigenvalue but is based on at least 1: with a largest
    // magnitude of 1e4, eigenvalues down to -1e-6 count as rounding.
    double scale = std::max(1.0, es.eigenvalues().cwiseAbs().maxCoeff());
    if (es.eigenvalues().minCoeff() < -1e-10 * scale) return false;
    // Eigenvalues that are slightly negative yet within tolerance become 0 here; their square root
    // would otherwise be NaN.
    Eigen::VectorXd d = es.eigenvalues().cwiseMax(0.0).cwiseSqrt();
    // With S = V D V', R = sqrt(D) V' gives R'R = S. r is written only on success.
    r = d.asDiagonal() * es.eigenvectors().transpose();
    return true;
}

// Keeps the linear constraints in their order and moves the others into the objective, as a cone
// term where a pattern matches and unchanged otherwise. The tests run from the most specific shape
// to the general quadratic, and each one that handles a constraint ends its turn.
void ASTProblem::addIndicatorFun() {
    std::vector<ENode*> keep, convert;
    for (ENode* c : constraints) (isLinearConstraint(c) ? keep : convert).push_back(c);
    constraints = keep;
    ENodeManager& mgr = *manager;
    // Encodes ||v|| <= t; the vector goes first and the bound second.
    auto soc = [&](ENode* v, ENode* t) {
        ENode* f = mgr.newFunction(USER_INDICATOR_SOC, {v, t});
        addObjectiveTerm(f);
    };
    for (ENode* c : convert) {
        // Semidefinite constraints are GeZero nodes too, so they must be caught before the scalar
        // quadratic code. A is negative semidefinite exactly when -A is positive semidefinite,
        // hence the negation.
        if (c->isOp(GeZero) && (c->property == PSD || c->property == NSD) && !c->children.empty() &&
            c->children[0]->isAffine()) {
            ENode* a = c->children[0];
            addObjectiveTerm(mgr.newFunction(USER_INDICATOR_PSD, {c->property == PSD ? a : mgr.newNeg(a)}));
            continue;
        }
        if (c->isFunction()) {
            addObjectiveTerm(c);
            continue;
        }
        if (c->isNormConstraint()) {
            const ENode* e = c->children.empty() ? nullptr : c->children[0];
            // t - ||v|| >= 0 is already the cone ||v|| <= t.
            if (e && e->isOp(Subtract) && e->children.size() == 2 && isL2Norm(e->children[1])) {
                soc(e->children[1]->children[0], e->children[0]);
                continue;
            }
            if (e && e->isOp(Sum)) {
                ENode* norm = nullptr;
                double k = 0.0;
                std::vector<ENode*> rest;
                for (ENode* t : e->children) {
                    // Only the first norm found is taken out, with its factor k; a later one goes
                    // to rest and becomes part of the bound. A bare norm has k = 1 and fails the
                    // sign test below.
                    if (!norm && isL2Norm(t)) {
                        norm = t;
                        k = 1.0;
                    } else if (!norm && (t->isOp(ElemProduct) || t->isOp(DotProduct)) && t->children.size() == 2 &&
                               ((t->children[0]->isScalarConstant() && isL2Norm(t->children[1])) ||
                                (t->children[1]->isScalarConstant() && isL2Norm(t->children[0])))) {
                        bool first = t->children[0]->isScalarConstant();
                        k = t->children[first ? 0 : 1]->getDouble();
                        norm = t->children[first ? 1 : 0];
                    } else {
                        rest.push_back(t);
                    }
                }
                // rest + k||v|| >= 0 bounds the norm from above only for k < 0, and dividing by -k
                // gives the bound. For 6 - 2||v|| >= 0, k is -2 and t is 0.5 * 6 = 3.
                if (norm && k < 0 && !rest.empty()) {
                    ENode* t = rest.size() == 1 ? rest[0] : mgr.newSumOf(rest);
                    if (k != -1.0) t = mgr.newDotProd(mgr.newConstant(-1.0 / k), t);
                    soc(norm->children[0], t);
                    continue;
                }
            }
            addObjectiveTerm(c);
            continue;
        }
        if (!c->isOp(GeZero))
            throw CPythonGetError(analysis_error::kNonLinearEquality, "a non-linear equality is not supported");
        const ENode* operand = c->children.size() == 1 ? c->children[0] : nullptr;
        if (!operand || !(operand->isOp(Add) || operand->isOp(Sum)) || operand->children.size() != 2) {
            addObjectiveTerm(c);
            continue;
        }
        // Only the exact form c0 - x'Mx >= 0 on one view becomes a cone.
        bool converted = false;
        // The constant may be either operand of the sum, so both orders are tried. A break below
        // gives up on the whole constraint, which then falls through to the objective.
        for (int order = 0; order < 2 && !converted; ++order) {
            const ENode* p = operand->children[order];
            const ENode* q = operand->children[1 - order];
            if (!p->isScalarConstant() || !(p->getDouble() > 0) || !q->isScalarQuadratic() || !isNegation(q)) continue;
            double c0 = p->getDouble();
            std::vector<QuadTerm> terms;
            bool exact = true;
            for (const QuadProduct& prod : q->toQuadratic()) {
                if (prod.left.isZero()) continue;
                QuadForm f = QuadForm::fromProduct(prod);
                // A linear part would shift the centre of the ellipsoid, and ||R x|| <= sqrt(c0)
                // has no place for it.
                if (!f.linear.isZero()) exact = false;
                for (const QuadTerm& t : f.terms)
                    if (!t.isZero()) terms.push_back(t);
            }
            // Several terms, or one that couples two different views, cannot be written as a
            // single x'Mx.
            if (!exact || terms.size() != 1 || !(terms[0].x == terms[0].y) || !terms[0].Q) break;
            const QuadTerm& t = terms[0];
            int n = t.x.rows() * t.x.cols();
            if (t.Q->rows != n || t.Q->cols != n) break;
            // q = 1/2 coef x'Qx, so the constraint reads x'Mx <= c0 with M = -coef/2 Q.
            Eigen::MatrixXd m(n, n);
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) m(i, j) = -0.5 * t.coef * t.Q->get(i, j);
            Eigen::MatrixXd r;
            if (!convexQuadraticFactor(m, r)) {
                util::logOut("Nonconvex quadratic constraint is not supported (Q matrix is not positive semidefinite).\n");
                break;
            }
            const ENode* leaf = leafOf(q, t.x);
            // R has one column per entry of x, so the product needs x as a vector; a leaf with
            // more than one dimension is left alone.
            if (!leaf || leaf->shape.size() > 1) break;
            std::vector<double> values;
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) values.push_back(r(i, j));
            ENode* rn = mgr.newDenseConstant(values, {n, n});
            // Taking roots on both sides of ||R x||^2 <= c0 keeps the set unchanged because c0 > 0
            // was checked above.
            soc(mgr.newMul(rn, const_cast<ENode*>(leaf)), mgr.newConstant(std::sqrt(c0)));
            converted = true;
        }
        if (!converted) addObjectiveTerm(c);
    }
}

}  // namespace zq
