// Bringing forms to their full shape, scaling them by numbers, rows and
// variable columns, and one-sided products of whole forms.
#include <string>
#include <vector>

#include "matrix/ValueAlgebra.h"
#include "expr/ValueInspect.h"
#include "linear/Linear.h"
#include "linear/LinearDetail.h"
#include "matrix/MatrixFunctions.h"
#include "matrix/RowPermutationMatrix.h"
#include "matrix/StructuredMatrix.h"
#include "util/MyException.h"

namespace zq {

using linear_detail::isFoldable;

namespace {

constexpr const char* kLinearBroadcastSource = "LinearBroadcast.cpp";

std::string shapeText(int r, int c) { return std::to_string(r) + "x" + std::to_string(c); }

// Both sizes must divide evenly: 2 x 3 tiles 4 x 3 or 2 x 6, but not 5 x 3. The source shape's
// sizes act as divisors, so neither may be zero.
void requireMultiple(const MatrixShape& s, const MatrixShape& target, int line) {
    if (target.rows % s.rows != 0 || target.cols % s.cols != 0)
        throw DimConsistentException(kLinearBroadcastSource, line,
                                     "broadcastTo: " + shapeText(s.rows, s.cols) +
                                         " does not tile " + shapeText(target.rows, target.cols));
}

}  // namespace

// ---- broadcasting ---------------------------------------------------------------

void LinTerm::broadcastTo(const MatrixShape& target) {
    const MatrixShape s = shape();
    if (s == target) return;
    requireMultiple(s, target, __LINE__);
    // A term without a variable becomes a full matrix in its left factor.
    if (!hasVar()) {
        if (left) {
            // The factor's values are repeated, not replaced by the coefficient.
            left = tile(target.rows, target.cols, left);
        } else {
            // The number moves into the matrix and the coefficient goes back to 1, or it would
            // count twice: coefficient 3 spread to 2 x 2 gives a block of 3s times 1.
            left = std::make_shared<brask::OneValueMatrix>(target.rows, target.cols, coef);
            coef = 1.0;
        }
        return;
    }
    // With no factors the variable's view can do the repeating itself, and the coefficient is
    // untouched.
    if (!left && !right) {
        x = Var::broadcastTo(x, target);
        return;
    }
    // A term with factors is repeated through them: rows through the left
    // factor (or the variable), columns through the right factor (or an
    // identity), which needs the matrix-product reading of the term.
    if (!isMatrixProductForm()) toMatrixProduct();
    // The conversion may leave the term elementwise, so the form is tested again before the tiling
    // below relies on it.
    if (!isMatrixProductForm())
        throw DimConsistentException(kLinearBroadcastSource, __LINE__,
                                     "broadcastTo: an elementwise matrix term cannot be repeated");
    // The conversion may have rewritten the factors, so the shape is measured afresh.
    const MatrixShape now = shape();
    if (now == target) return;
    requireMultiple(now, target, __LINE__);
    // Only the row count of the left factor grows. Its columns must stay as they are to keep
    // matching the variable's rows.
    if (target.rows != now.rows) {
        if (left) left = tile(target.rows, left->cols, left);
        else x = Var::broadcastTo(x, MatrixShape(target.rows, x.cols()));
    }
    if (target.cols != now.cols) {
        if (right) {
            right = tile(right->rows, target.cols, right);
        } else {
            // Multiplying by identities laid side by side repeats columns: going from 2 to 4
            // columns, X * [I I] = [X X].
            right = tile(now.cols, target.cols, std::make_shared<brask::ScaleMatrix>(now.cols, 1.0));
            rightOp = TermOp::MatrixProduct;
        }
    }
}

// Turns the form into terms of one common shape, so that the products and scalings below can work
// term by term. A form that is already uniform is left alone and may keep its constant.
void Linear::broadcastToFullShape() {
    forgetCanonical();
    if (isShapeUniform()) return;
    const MatrixShape s = shape();
    // The constant is turned into a matrix term before it is cleared. Clearing it first would lose
    // it, and not clearing it would count it twice.
    if (constant != 0.0) {
        *this += ValuePtr(std::make_shared<brask::OneValueMatrix>(s.rows, s.cols, constant));
        constant = 0.0;
    }
    for (auto& t : terms) t.broadcastTo(s);
}

// ---- scaling by numbers ----------------------------------------------------------

Linear& Linear::operator*=(double f) {
    forgetCanonical();
    // A NaN factor differs from 0 and so takes this branch, spreading through the constant and the
    // terms.
    if (f != 0.0) {
        constant *= f;
        for (auto& t : terms) t.scale(f);
        return *this;
    }
    // The shape comes from the terms, so it is read before they are cleared. A 3 x 1 form times 0
    // stays a 3 x 1 zero term instead of shrinking to a number.
    const MatrixShape s = shape();
    terms.clear();
    constant = 0.0;
    if (!s.isScalarShape()) terms.emplace_back(ValuePtr(std::make_shared<brask::ZeroMat>(s.rows, s.cols)));
    return *this;
}

// ---- products of whole forms -------------------------------------------------------

Linear& Linear::multiplyRightByValue(TermOp op, ValuePtr v) {
    forgetCanonical();
    // A numeric 1 x 1 value without variables or parameters is just a number, so the form is
    // scaled directly and needs no broadcast.
    if (isFoldable(v) && !v->containsVar() && !v->containsParam()) return *this *= v->getBroadcast(0, 0);
    broadcastToFullShape();
    // The constant is set aside and multiplied separately after the terms. It can be non-zero here
    // only if the form was already uniform, because the broadcast otherwise absorbs it.
    const double c = constant;
    constant = 0.0;
    for (auto& t : terms) t.multiplyRight(op, v);
    if (c != 0.0) {
        // <c, V> is a number; c * V and c .* V are the scaled value.
        if (op == TermOp::InnerProduct) constant = c * sumEntries(v);
        else terms.emplace_back(std::move(v), c);
    }
    return *this;
}

namespace {

// c op x as a term (the inner product sums the variable's elements).
LinTerm scaledVarTerm(const Var& x, TermOp op, double c) {
    // A scalar variable is its own sum, so even the inner product reduces to c * x.
    if (op != TermOp::InnerProduct || x.isScalar()) return LinTerm(x, c);
    // The sum is written as an inner product with a matrix of ones: for c = 2 and x = (1, 4) the
    // term is worth 2 * (1 + 4) = 10.
    return LinTerm(std::make_shared<brask::OneValueMatrix>(x.rows(), x.cols(), 1.0), TermOp::InnerProduct, x,
                   TermOp::MatrixProduct, nullptr, c);
}

}  // namespace

Linear& Linear::multiplyRightByVar(TermOp op, const Var& x) {
    forgetCanonical();
    broadcastToFullShape();
    const double c = constant;
    constant = 0.0;
    for (auto& t : terms) t.timesVar(op, x);
    // Added after the loop, since a term pushed earlier would be multiplied by x a second time.
    if (c != 0.0) terms.push_back(scaledVarTerm(x, op, c));
    return *this;
}

// Mirrors multiplyRightByVar with x on the other side. The constant's share is the same from
// either side, so both use scaledVarTerm.
Linear& Linear::multiplyLeftByVar(const Var& x, TermOp op) {
    forgetCanonical();
    broadcastToFullShape();
    const double c = constant;
    constant = 0.0;
    for (auto& t : terms) t.varTimes(x, op);
    if (c != 0.0) terms.push_back(scaledVarTerm(x, op, c));
    return *this;
}

// ---- row and variable-column scaling --------------------------------------------------

LinTerm& LinTerm::scaleRows(const double* d, std::size_t n) {
    // Scaling the left factor's rows scales the term's rows under the matrix product, so other
    // operators are first given a chance to simplify.
    if (leftOp != TermOp::MatrixProduct || rightOp != TermOp::MatrixProduct) simplify();
    const MatrixShape s = shape();
    if (static_cast<std::size_t>(s.rows) > n)
        throw DimConsistentException(
            kLinearBroadcastSource, __LINE__,
            "scaleRows: " + std::to_string(n) + " factors for " + std::to_string(s.rows) + " rows");
    if (left && leftOp == TermOp::InnerProduct) {
        coef *= d[0];  // a 1 x 1 value
    } else if (left) {
        // Scaled as a copy: the factor may be shared with other terms.
        left = brask::rowScaled(d, *asMatrix(left), 1.0);
    } else if (s.rows == 1) {
        coef *= d[0];
    } else {
        // With no left factor to scale, a diagonal one is put in front: row i of D * x is d[i]
        // times row i of x.
        left = std::make_shared<brask::DiagMatrix>(std::vector<double>(d, d + s.rows));
        leftOp = TermOp::MatrixProduct;
    }
    return *this;
}

// Row i of the form is multiplied by d[i]; factors beyond the row count are ignored. The count is
// checked before the loop so that a short list fails before any term is scaled.
Linear& Linear::scaleRows(const double* d, std::size_t n) {
    forgetCanonical();
    broadcastToFullShape();
    if (static_cast<std::size_t>(rows()) > n)
        throw DimConsistentException(
            kLinearBroadcastSource, __LINE__,
            "scaleRows: " + std::to_string(n) + " factors for " + std::to_string(rows()) + " rows");
    for (auto& t : terms) t.scaleRows(d, n);
    return *this;
}

// Replaces each element of x by its weight times itself, by moving the weights into the
// coefficients. Terms without a variable stay as they are.
LinTerm& LinTerm::scaleVarColumns(const std::map<Memory, std::vector<double>>& weights) {
    if (!hasVar()) return *this;
    const std::vector<double> w = varWeights(weights, x);
    if (x.cols() != 1)
        throw DimConsistentException(kLinearBroadcastSource, __LINE__,
                                     "scaleVarColumns: the variable view has more than one column");
    if (left) {
        const brask::MatrixPtr m = asMatrix(left);
        if (leftOp == TermOp::MatrixProduct) {
            if (static_cast<std::size_t>(m->cols) != w.size())
                throw DimConsistentException(
                    kLinearBroadcastSource, __LINE__,
                    "scaleVarColumns: factor columns differ from the view");
            // Column k of the factor meets element k of x, so the factor [3 4] with weights 2 and
            // 10 becomes [6 40].
            left = brask::colScaled(*m, w.data(), 1.0);
        } else {
            // L .* x and <L, x>: each element of x meets one row of L.
            if (static_cast<std::size_t>(m->rows) != w.size())
                throw DimConsistentException(kLinearBroadcastSource, __LINE__,
                                             "scaleVarColumns: factor rows differ from the view");
            left = brask::rowScaled(w.data(), *m, 1.0);
        }
    } else if (x.rows() == 1) {
        coef *= w[0];
    } else {
        left = std::make_shared<brask::DiagMatrix>(w);
        leftOp = TermOp::MatrixProduct;
    }
    return *this;
}

Linear& Linear::scaleVarColumns(const std::map<Memory, std::vector<double>>& weights) {
    forgetCanonical();
    broadcastToFullShape();
    for (auto& t : terms) t.scaleVarColumns(weights);
    return *this;
}

}  // namespace zq
