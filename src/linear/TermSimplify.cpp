// Canonical shape of a term and its one-sided products with values and with
// variable-free terms.
#include <algorithm>
#include <string>
#include <utility>

#include "matrix/Simplify.h"
#include "matrix/UnitaryOp.h"
#include "matrix/ValueAlgebra.h"
#include "expr/ValueInspect.h"
#include "linear/LinTerm.h"
#include "linear/LinearDetail.h"
#include "matrix/DenseMat.h"
#include "matrix/Matrix.h"
#include "matrix/StructuredMatrix.h"

namespace zq {

using linear_detail::isFoldable;

namespace {

constexpr const char* kTermSimplifySource = "TermSimplify.cpp";

[[noreturn]] void refuseMixed(int line, const char* what) {
    throw OpMisMatchException(kTermSimplifySource, line, what);
}

ValuePtr diagOf(const ValuePtr& column) { return makeChecked<DiagOp>(column); }

}  // namespace

LinTerm::LinTerm(const Var& v, ValuePtr value) : coef(1.0), x(v) { multiplyRight(TermOp::MatrixProduct, std::move(value)); }

// ---- canonical shape ----------------------------------------------------------

void LinTerm::simplify() {
    // 1-2: a zero term carries no factors; absent factors carry no codes.
    if (coef == 0.0) {
        left.reset();
        right.reset();
    }
    if (!left) leftOp = TermOp::MatrixProduct;
    if (!right) rightOp = TermOp::MatrixProduct;

    // 3-4: simplified factors, numeric scalars folded.
    if (left) {
        left = zq::simplify(left);
        if (isFoldable(left)) {
            coef *= left->getBroadcast(0, 0);
            left.reset();
        }
    }
    if (right) {
        right = zq::simplify(right);
        if (isFoldable(right)) {
            coef *= right->getBroadcast(0, 0);
            right.reset();
        }
    }

    // 5: x .* R = R .* x and <x, R> = <R, x>.
    if (!left && right) {
        if (rightOp == TermOp::Elementwise || rightOp == TermOp::InnerProduct) {
            left = std::move(right);
            right.reset();
            leftOp = rightOp;
            rightOp = TermOp::MatrixProduct;
        } else if (rightOp == TermOp::MatrixProduct) {
            leftOp = TermOp::MatrixProduct;
        }
    }
    if (!left) leftOp = TermOp::MatrixProduct;
    if (!right) rightOp = TermOp::MatrixProduct;

    // 6: a 1 x 1 product x R equals its transpose R^T x^T.
    if (!left && right && rightOp == TermOp::MatrixProduct && shape().isScalarShape()) {
        left = zq::transpose(right);
        right.reset();
        leftOp = TermOp::MatrixProduct;
        if (x.view) x.view->transpose();
    }

    // 7: factors held as matrices.
    if (left) left = asMatrix(left);
    if (right) right = asMatrix(right);

    const bool var = hasVar();
    // 8: a uniform elementwise factor is a plain scale.
    if (var && left && !right && leftOp == TermOp::Elementwise && isUniform(left)) {
        coef *= left->get(0, 0);
        left.reset();
        leftOp = TermOp::MatrixProduct;
    }

    // 9: a column that repeats one element e reads ones * x_e.
    if (var && !right) {
        const MatrixShape s = shape();
        if (s.cols == 1 && s.rows > 1) {
            const std::int64_t e = linear_detail::repeatedIndex(x);
            if (e >= 0) {
                const int n = x.view->rows() * x.view->cols();
                x = Var(x.memory(), std::pair<long, long>(e, e + 1));
                if (!left) {
                    left = std::make_shared<brask::OneValueMatrix>(s.rows, 1, 1.0);
                } else if (leftOp == TermOp::MatrixProduct && left->cols > 1 && left->cols == n) {
                    // L x with x = x_e * ones: the row sums of L times x_e.
                    left = asMatrix(times(left, std::make_shared<brask::OneValueMatrix>(left->cols, 1, 1.0)));
                }
            }
        }
    }

    // 10: every left operator with a scalar variable is a plain product.
    if (!right && x.isScalar()) leftOp = TermOp::MatrixProduct;
}

void LinTerm::toMatrixProduct() {
    simplify();
    if (!left) return;
    if (leftOp == TermOp::InnerProduct) {
        ValuePtr l = left;
        const MemSet& v = *x.view;
        if (v.isTransposed() && v.vecMode == MemSet::kMatrix && v.rows() > 1 && v.cols() > 1) {
            // <L, X^T> = <L^T, X>: read the view in its stored order.
            l = asMatrix(zq::transpose(l));
            x.view->transpose();
        }
        const brask::MatrixPtr m = asMatrix(l);
        left = asMatrix(zq::transpose(m->vectorize(true)));
        leftOp = TermOp::MatrixProduct;
        x.vectorize();
    } else if (leftOp == TermOp::Elementwise) {
        left = diagOf(left);
        leftOp = TermOp::MatrixProduct;
    }
}

// ---- products with values -----------------------------------------------------

LinTerm& LinTerm::multiplyRight(TermOp op, ValuePtr v) {
    if (v->containsVar())
        throw OpMisMatchException(linear_error::kSource,
                                  linear_error::kMultiplyRightHasVar);
    if (isFoldable(v)) return scale(v->getBroadcast(0, 0));
    const MatrixShape s = shape();
    if (op == TermOp::MatrixProduct && !s.isScalarShape() && !(v->rows == 1 && v->cols == 1) && v->rows != s.cols)
        throw OpMisMatchException(linear_error::kSource,
                                  linear_error::kMultiplyRightInnerDim);
    // A zero term still takes the product's shape; its factors are dropped on
    // the next simplification.

    if (!hasVar()) {
        if (op == TermOp::InnerProduct) {
            // <c * L, V> is the number c * sum(L .* V).
            coef *= sumEntries(left ? dotTimes(0, left, 0, v, 1.0) : v);
            left.reset();
            leftOp = TermOp::MatrixProduct;
            return *this;
        }
        if (left) {
            left = productByOp(left, op, v);
            if (!left) refuseMixed(__LINE__, "multiplyRight: unknown operator code");
            simplify();
        } else {
            left = std::move(v);
        }
        return *this;
    }

    if (right) {
        // Only a product of the same kind folds into the right factor.
        if (op != rightOp || op == TermOp::InnerProduct)
            refuseMixed(__LINE__, "multiplyRight: the operator differs from the term's right operator");
        right = productByOp(right, op, v);
        return *this;
    }
    if (left && leftOp != TermOp::MatrixProduct) {
        if (leftOp == TermOp::Elementwise && op == TermOp::Elementwise) {
            // (L .* x) .* V = (L .* V) .* x.
            left = dotTimes(0, left, 0, v, 1.0);
            return *this;
        }
        if (leftOp == TermOp::Elementwise && op == TermOp::InnerProduct) {
            // <L .* x, V> = <L .* V, x>.
            left = dotTimes(0, left, 0, v, 1.0);
            leftOp = TermOp::InnerProduct;
            return *this;
        }
        if (leftOp == TermOp::Elementwise && op == TermOp::MatrixProduct && s.cols == 1 && left->cols == 1) {
            // (L .* x) V = diag(L) x V for a column.
            left = diagOf(left);
            leftOp = TermOp::MatrixProduct;
            right = std::move(v);
            rightOp = TermOp::MatrixProduct;
            return *this;
        }
        refuseMixed(__LINE__, "multiplyRight: the product cannot be held by one term");
    }
    if (left && op == TermOp::Elementwise) {
        // (L x) .* V = (V .* L) x when V is one column: it scales the rows (or,
        // for a 1 x 1 product, spreads it into V's shape).
        if (v->cols != 1) refuseMixed(__LINE__, "multiplyRight: elementwise factor of a product must be a column");
        left = dotTimes(0, v, 0, left, 1.0);
        return *this;
    }
    if (left && op == TermOp::InnerProduct) {
        // <L x, V> = <L^T V, x>.
        left = times(zq::transpose(left), v);
        leftOp = TermOp::InnerProduct;
        return *this;
    }
    right = std::move(v);
    rightOp = op;
    return *this;
}

LinTerm& LinTerm::multiplyLeft(ValuePtr v, TermOp op) {
    if (isFoldable(v)) return scale(v->getBroadcast(0, 0));
    const bool var = hasVar();
    if (!var) leftOp = TermOp::MatrixProduct;  // a constant term is coef * left whatever its code

    if (left) {
        if (op == TermOp::MatrixProduct) {
            if (leftOp == TermOp::Elementwise) {
                // V (L .* x) = V diag(L) x for a column.
                if (!(cols() == 1 && left->cols == 1))
                    refuseMixed(__LINE__, "multiplyLeft: a matrix product of an elementwise term");
                left = diagOf(left);
                leftOp = TermOp::MatrixProduct;
            } else if (leftOp != TermOp::MatrixProduct) {
                refuseMixed(__LINE__, "multiplyLeft: a matrix product of an inner product");
            }
            left = times(v, left);
        } else if (op == TermOp::Elementwise) {
            if (isUniform(v)) {
                coef *= v->get(0, 0);
            } else if (leftOp == TermOp::Elementwise || !var || x.isScalar() ||
                       (leftOp == TermOp::MatrixProduct && v->cols == 1)) {
                // V .* (L x) = (V .* L) x when V is a column spread over L's
                // columns, or when x is one element.
                left = dotTimes(0, v, 0, left, 1.0);
            } else {
                refuseMixed(__LINE__, "multiplyLeft: the elementwise product cannot be held by one term");
            }
        } else {
            throw OpMisMatchException(linear_error::kSource,
                                      linear_error::kMultiplyLeftOp);
        }
        simplify();
        return *this;
    }

    if (!var && op == TermOp::InnerProduct) {
        // <V, c> is the number c * sum(V).
        coef *= sumEntries(v);
        return *this;
    }
    if (op == TermOp::Elementwise && var && right && rightOp == TermOp::MatrixProduct) {
        // V .* (x R) = diag(V) x R for a column V spread over the columns;
        // any other V has no single-term form.
        if (isUniform(v)) {
            coef *= v->get(0, 0);
            return *this;
        }
        if (v->cols != 1) refuseMixed(__LINE__, "multiplyLeft: the elementwise product cannot be held by one term");
        left = diagOf(v);
        leftOp = TermOp::MatrixProduct;
        return *this;
    }
    if (op == TermOp::Elementwise && var && x.view->rows() > 1 && x.view->cols() == 1) {
        if (isUniform(v)) {
            coef *= v->get(0, 0);
            return *this;
        }
        const std::int64_t e = linear_detail::repeatedIndex(x);
        leftOp = TermOp::MatrixProduct;
        if (e < 0) {
            left = diagOf(v);  // V .* x = diag(V) x
        } else {
            left = std::move(v);  // V .* (x_e repeated) = V x_e
            x = Var(x.memory(), std::pair<long, long>(e, e + 1));
        }
        return *this;
    }
    left = std::move(v);
    leftOp = var ? op : TermOp::MatrixProduct;
    return *this;
}

LinTerm& LinTerm::multiplyRightByTerm(TermOp op, const LinTerm& t) {
    coef *= t.coef;
    if (t.left) {
        multiplyRight(op, t.left);
        if (t.hasVar()) timesVar(t.leftOp, t.x);
        if (t.right) multiplyRight(t.rightOp, t.right);
    } else if (t.hasVar()) {
        timesVar(op, t.x);
        if (t.right) multiplyRight(t.rightOp, t.right);
    } else if (t.right) {
        multiplyRight(op, t.right);
    }
    return *this;
}

LinTerm& LinTerm::multiplyLeftByTerm(const LinTerm& t, TermOp op) {
    coef *= t.coef;
    if (t.right) {
        multiplyLeft(t.right, op);
        if (t.hasVar()) varTimes(t.x, t.rightOp);
        if (t.left) multiplyLeft(t.left, t.leftOp);
    } else if (t.hasVar()) {
        varTimes(t.x, op);
        if (t.left) multiplyLeft(t.left, t.leftOp);
    } else if (t.left) {
        multiplyLeft(t.left, op);
    }
    return *this;
}

LinTerm LinTerm::scaled(const LinTerm& t, double f) {
    if (f == 0.0) return LinTerm();
    LinTerm out = t;
    out.scale(f);
    out.simplify();
    return out;
}

LinTerm LinTerm::leftMultiplied(ValuePtr m, const LinTerm& t) {
    LinTerm out = t;
    out.left = t.left ? times(m, t.left) : std::move(m);
    out.simplify();
    if (!out.checkShape())
        throw DimConsistentException(linear_error::kSource,
                                     linear_error::kLeftMultiplied);
    return out;
}

// ---- products fitted to a target shape ---------------------------------------------

LinTerm& LinTerm::broadcastRightProduct(const MatrixShape& target, TermOp op, ValuePtr v) {
    if (shape() == target) return multiplyRight(op, std::move(v));
    if (hasVar()) {
        if (op == TermOp::InnerProduct) {
            coef *= sumEntries(v);
        } else if (op == TermOp::Elementwise) {
            multiplyRight(op, std::move(v));
        } else if (op == TermOp::MatrixProduct) {
            if (v->rows != target.cols)
                throw OpMisMatchException(linear_error::kSource,
                                          linear_error::kBroadcastRightProduct);
            // A broadcast term stands for the same value on every element, so
            // its product with V is that value times V's column sums.
            auto w = std::make_shared<brask::DenseMat<double>>(target.rows, v->cols);
            for (int k = 0; k < v->cols; ++k) {
                double s = 0.0;
                for (int i = 0; i < v->rows; ++i) s += v->getBroadcast(i, k);
                for (int i = 0; i < target.rows; ++i) w->set(i, k, s);
            }
            multiplyRight(TermOp::Elementwise, std::move(w));
        }
        return *this;
    }
    left = makeChecked<TitleOp>(target.rows, target.cols, makeChecked<ScalarValue>(coef));
    coef = 1.0;
    return multiplyRight(op, std::move(v));
}

LinTerm& LinTerm::broadcastLeftProduct(ValuePtr v, TermOp op, const MatrixShape& target) {
    if (shape() == target) return multiplyLeft(std::move(v), op);
    if (hasVar()) {
        if (op == TermOp::InnerProduct) {
            coef *= sumEntries(v);
        } else if (op == TermOp::Elementwise) {
            multiplyLeft(std::move(v), op);
        } else if (op == TermOp::MatrixProduct) {
            auto w = std::make_shared<brask::DenseMat<double>>(v->rows, target.cols);
            for (int j = 0; j < v->rows; ++j) {
                double s = 0.0;
                for (int k = 0; k < v->cols; ++k) s += v->getBroadcast(j, k);
                for (int i = 0; i < target.cols; ++i) w->set(j, i, s);
            }
            multiplyLeft(std::move(w), TermOp::Elementwise);
        }
        return *this;
    }
    left = makeChecked<TitleOp>(target.rows, target.cols, makeChecked<ScalarValue>(coef));
    coef = 1.0;
    return multiplyLeft(std::move(v), op);
}

}  // namespace zq
