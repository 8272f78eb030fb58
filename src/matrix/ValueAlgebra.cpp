/*
 * Turns arithmetic on expression handles into operator nodes, and computes some results at once:
 * small products, reshapes and zeros. The sums tile a 1 x 1 side to the other's shape, the
 * products deal with scalar factors first, and linearCombination and scaledProduct reduce to these
 * builders after handling the factors 0 and 1. A result can be one of the arguments itself instead
 * of a new object, so writing into it may change the input too. Size conflicts in the builders
 * throw, either from the tests here or from makeChecked.
 */
#include "matrix/ValueAlgebra.h"

#include <algorithm>
#include <climits>

#include "matrix/BinaryOp.h"
#include "expr/ErrorSites.h"
#include "matrix/MultiArgOp.h"
#include "matrix/Simplify.h"
#include "matrix/UnitaryOp.h"
#include "matrix/DenseMat.h"
#include "matrix/Matrix.h"
#include "matrix/MatrixConstruction.h"
#include "matrix/MatrixProduct.h"
#include "matrix/StructuredMatrix.h"

namespace zq {

namespace {

bool oneByOne(const Value& v) { return v.rows == 1 && v.cols == 1; }

ValuePtr scalar(double x) { return makeChecked<ScalarValue>(x); }

// Shape of op(a) .* op(b) as the elementwise node tiles it.
MatrixShape elementwiseShape(const MatrixShape& a, const MatrixShape& b) {
    // The larger size on each axis must be a whole multiple of both sizes: 4 x 1 with 2 x 3 gives
    // 4 x 3, while 3 x 1 with 2 x 1 throws because 3 % 2 is 1. The sizes are divisors here, so
    // they must not be 0.
    int M = std::max(a.rows, b.rows), N = std::max(a.cols, b.cols);
    if (M % a.rows || M % b.rows || N % a.cols || N % b.cols)
        throw DimConsistentException(expr_error::kValueShape);
    return MatrixShape(M, N);
}

MatrixShape transposedShape(const Value& v, int trans) {
    return trans ? MatrixShape(v.cols, v.rows) : MatrixShape(v.rows, v.cols);
}

}  // namespace

ValuePtr zeroOfShape(const MatrixShape& s) {
    if (s.rows == 1 && s.cols == 1) return scalar(0.0);
    return std::make_shared<brask::ZeroMat>(s.rows, s.cols);
}

// ---- sums -------------------------------------------------------------------

ValuePtr plus(const ValuePtr& a, const ValuePtr& b) {
    ValuePtr node;
    // Tiling is needed only when exactly one side is 1 x 1. Two scalars, or two larger operands,
    // go to PlusOp as they are, and makeChecked refuses a pair that does not fit.
    if (oneByOne(*a) && !oneByOne(*b))
        node = makeChecked<PlusOp>(makeChecked<TitleOp>(b->rows, b->cols, a), b);
    else if (oneByOne(*b) && !oneByOne(*a))
        node = makeChecked<PlusOp>(a, makeChecked<TitleOp>(a->rows, a->cols, b));
    else
        node = makeChecked<PlusOp>(a, b);
    return simplify(node);
}

ValuePtr plus(ValuePtr&& v, double x) {
    // Adding 0 hands back the same handle without simplifying it. A NaN x is not equal to 0 and
    // takes the node path.
    if (x == 0.0) return std::move(v);
    ValuePtr node = makeChecked<PlusOp>(makeChecked<TitleOp>(v->rows, v->cols, scalar(x)), std::move(v));
    return simplify(node);
}

ValuePtr plus(const ValuePtr& v, double x) { return plus(ValuePtr(v), x); }

ValuePtr minus(const ValuePtr& a, const ValuePtr& b) {
    // The scaling by -1 keeps b's shape, so plus still recognises a 1 x 1 b and tiles it.
    return plus(a, ValuePtr(makeChecked<ConstantTimesOp>(-1.0, b)));
}

ValuePtr minus(const ValuePtr& v, double x) {
    if (x == 0.0) return v;
    return plus(v, -x);
}

ValuePtr minus(double x, const ValuePtr& v) {
    // Only a constant zero is dropped. A parameter that is 0 now may hold another value later, so
    // it has to stay in the sum.
    if (oneByOne(*v) && v->isConstant() && v->getBroadcast(0, 0) == 0.0) return scalar(x);
    ValuePtr node = makeChecked<PlusOp>(makeChecked<TitleOp>(v->rows, v->cols, scalar(x)),
                                        makeChecked<ConstantTimesOp>(-1.0, v));
    return simplify(node);
}

// ---- scaling and products ---------------------------------------------------

ValuePtr constantTimes(ValuePtr&& v, double x) {
    if (x == 1.0) return std::move(v);
    // The operand is simplified before it is wrapped, so the factor sits on the reduced form. A
    // factor of 0 has no shortcut here and still yields a scaling node.
    return makeChecked<ConstantTimesOp>(x, simplify(v));
}

ValuePtr constantTimes(const ValuePtr& v, double x) { return constantTimes(ValuePtr(v), x); }

brask::Triplets toTriplets(const brask::Matrix& m) {
    brask::Triplets t;
    m.emitTriplets(t.rows, t.cols, t.values);
    return t;
}

ValuePtr times(const ValuePtr& a, const ValuePtr& b) {
    ValuePtr node;
    if (!oneByOne(*a)) {
        if (oneByOne(*b)) {
            // A constant 1 x 1 factor is read now and becomes a plain number on the other operand.
            // A scalar that is not constant is passed on as a handle, because its value must not
            // be fixed here. Two 1 x 1 operands skip both branches and go on to the general code
            // below.
            if (b->isConstant()) return makeChecked<ConstantTimesOp>(b->getBroadcast(0, 0), a);
            return simplify(makeChecked<ScalarParamTimesOp>(b, a));
        }
        if (a->cols != b->rows) throw DimConsistentException(expr_error::kProductInnerDims);
    } else if (!oneByOne(*b)) {
        if (a->isConstant()) return makeChecked<ConstantTimesOp>(a->getBroadcast(0, 0), b);
        return simplify(makeChecked<ScalarParamTimesOp>(a, b));
    }
    // Small products of known numbers are evaluated now. Parameters are left
    // in a node so that their later values are read, not today's.
    if (static_cast<long long>(a->rows) + b->cols <= 9 && a->isConstant() && b->isConstant()) {
        // The limit counts the rows of a plus the columns of b, not the inner size: 4 x 100 times
        // 100 x 5 is evaluated here (4 + 5 = 9), while 5 x 1 times 1 x 5 is not (5 + 5 = 10).
        std::vector<int> ri, ci;
        std::vector<double> vals;
        for (int r = 0; r < a->rows; ++r)
            for (int c = 0; c < b->cols; ++c) {
                double s = 0.0;
                for (int k = 0; k < a->cols; ++k) s = b->getBroadcast(k, c) * a->getBroadcast(r, k) + s;
                // Sums equal to 0 are left out of the triplet lists. NaN differs from 0, so it is
                // stored and stays visible in the result.
                if (s != 0.0 || s != s) {
                    ri.push_back(r);
                    ci.push_back(c);
                    vals.push_back(s);
                }
            }
        return brask::fromTriplets(ri, ci, vals, a->rows, b->cols);
    }
    // Products that miss the test above are still multiplied directly when both operands are
    // matrices with at most 19 nonzeros together. The counts are added in 64 bits so that two
    // large ones cannot overflow.
    auto ma = std::dynamic_pointer_cast<brask::Matrix>(a);
    auto mb = std::dynamic_pointer_cast<brask::Matrix>(b);
    if (ma && mb && static_cast<long long>(ma->nonZeroCount()) + mb->nonZeroCount() <= 19)
        return brask::multiplyTriplets(toTriplets(*ma), toTriplets(*mb), a->rows, b->cols);
    return simplify(makeChecked<TimesOp>(a, b));
}

ValuePtr dotTimes(int transA, const ValuePtr& a, int transB, const ValuePtr& b, double alpha) {
    // With a zero alpha no entry is read, so infinite or NaN operands give zeros too. Shapes that
    // do not tile still throw.
    if (alpha == 0.0) return zeroOfShape(elementwiseShape(transposedShape(*a, transA), transposedShape(*b, transB)));
    if (oneByOne(*a) && a->isConstant()) {
        // The scalar and alpha merge into one factor: a = 3 with alpha = 2 scales op(b) by 6.
        // transA plays no part, since a 1 x 1 value is its own transpose.
        double x = a->getBroadcast(0, 0) * alpha;
        return constantTimes(transB == 1 ? transpose(b) : b, x);
    }
    if (oneByOne(*b) && b->isConstant()) {
        double x = b->getBroadcast(0, 0) * alpha;
        return constantTimes(transA == 1 ? transpose(a) : a, x);
    }
    ValuePtr opA = transA ? ValuePtr(makeChecked<TransposeOp>(a)) : a;
    ValuePtr opB = transB ? ValuePtr(makeChecked<TransposeOp>(b)) : b;
    ValuePtr node = makeChecked<DotTimesOp>(opA, opB);
    if (alpha == 1.0) return simplify(node);
    return simplify(constantTimes(node, alpha));
}

ValuePtr transpose(const ValuePtr& v) { return simplify(makeChecked<TransposeOp>(v)); }

ValuePtr tile(int rows, int cols, ValuePtr v) {
    // Simplifying first means the shape test and the tiling node both work on the reduced form.
    // Target sizes that are not whole multiples are refused by makeChecked.
    v = simplify(v);
    if (v->rows == rows && v->cols == cols) return v;
    return makeChecked<TitleOp>(rows, cols, v);
}

ValuePtr reshape(ValuePtr v, const MatrixShape& shape) {
    // A 1 x 1 value is spread over the whole target, so the element count test below does not
    // apply to it. Entries are read now, here and in the loop below, so the result does not follow
    // later parameter values.
    if (oneByOne(*v)) return std::make_shared<brask::OneValueMatrix>(shape.rows, shape.cols, v->getBroadcast(0, 0));
    const long long n = static_cast<long long>(v->rows) * v->cols;
    if (static_cast<long long>(shape.rows) * shape.cols != n)
        throw DimConsistentException(expr_error::kReshapeCount);
    if (shape == v->shape()) return v;
    std::vector<double> d(static_cast<std::size_t>(n));
    // Entries are laid out column after column: entry (0, 1) of a 2 x 3 value goes to d[0 + 1 * 2]
    // = d[2], which is entry (2, 0) of a 3 x 2 target.
    for (int i = 0; i < v->cols; ++i)
        for (int j = 0; j < v->rows; ++j)
            d[static_cast<std::size_t>(j) + static_cast<std::size_t>(i) * v->rows] = v->getBroadcast(j, i);
    return brask::makeDenseMat(shape.rows, shape.cols, d);
}

// ---- vectorisation and stacking --------------------------------------------

ValuePtr vec(const ValuePtr& v) {
    std::vector<ValuePtr> cols;
    cols.reserve(static_cast<std::size_t>(v->cols));
    // Each part is a one-column window that reads through v, not a copy. A 2 x 3 value gives three
    // 2 x 1 windows and a 6 x 1 result.
    for (int c = 0; c < v->cols; ++c) cols.push_back(makeChecked<ColSubRangeOp>(c, c + 1, v));
    return makeChecked<ColBlockOp>(std::move(cols));
}

ValuePtr rowVec(const ValuePtr& v) {
    std::vector<ValuePtr> rows;
    rows.reserve(static_cast<std::size_t>(v->rows));
    for (int r = 0; r < v->rows; ++r) rows.push_back(makeChecked<RowSubRangeOp>(r, r + 1, v));
    return makeChecked<RowBlockOp>(std::move(rows));
}

ValuePtr colBlock(const std::vector<ValuePtr>& parts) {
    if (parts.size() == 1) return parts[0];
    int m = 0;
    for (const auto& p : parts) m = std::max(m, p->cols);
    bool equal = true;
    for (const auto& p : parts) {
        // Widths 2 and 4 are accepted and the first part is tiled twice across; widths 3 and 4
        // throw because 4 % 3 is 1. The check covers the parts before any tiling node is built.
        if (m % p->cols != 0) throw DimConsistentException(expr_error::kColBlockTiling);
        equal = equal && p->cols == m;
    }
    if (equal) return makeChecked<ColBlockOp>(parts);
    std::vector<ValuePtr> tiled;
    tiled.reserve(parts.size());
    for (const auto& p : parts)
        tiled.push_back(p->cols == m ? p : ValuePtr(makeChecked<TitleOp>(p->rows, m, p)));
    return makeChecked<ColBlockOp>(std::move(tiled));
}

ValuePtr rowBlock(const std::vector<ValuePtr>& parts) {
    if (parts.size() == 1) return parts[0];
    int m = 0;
    for (const auto& p : parts) m = std::max(m, p->rows);
    bool equal = true;
    for (const auto& p : parts) {
        // The same rule as in colBlock, applied to heights: the parts end up side by side, so they
        // must share a row count after tiling.
        if (m % p->rows != 0) throw DimConsistentException(expr_error::kRowBlockTiling);
        equal = equal && p->rows == m;
    }
    if (equal) return makeChecked<RowBlockOp>(parts);
    std::vector<ValuePtr> tiled;
    tiled.reserve(parts.size());
    for (const auto& p : parts)
        tiled.push_back(p->rows == m ? p : ValuePtr(makeChecked<TitleOp>(m, p->cols, p)));
    return makeChecked<RowBlockOp>(std::move(tiled));
}

// ---- combinations -----------------------------------------------------------

ValuePtr productByOp(const ValuePtr& a, int code, const ValuePtr& b) {
    if (code == 0) return times(a, b);
    if (code == 1) return dotTimes(0, a, 0, b, 1.0);
    // An unknown code raises no exception, so the caller has to test the handle before using it.
    return nullptr;
}

ValuePtr linearCombination(const ValuePtr& a, const ValuePtr& b, double ca, double cb) {
    if (ca == 0.0 && cb == 0.0) {
        // The zero keeps the shape the sum would have.
        if (oneByOne(*a)) return zeroOfShape(b->shape());
        if (oneByOne(*b)) return zeroOfShape(a->shape());
        if (!areBroadcastCompatible({{a->rows, a->cols}, {b->rows, b->cols}}))
            throw DimConsistentException(expr_error::kValueShape);
        return zeroOfShape(MatrixShape(std::max(a->rows, b->rows), std::max(a->cols, b->cols)));
    }
    if (ca == 0.0) return constantTimes(b, cb);
    if (cb == 0.0) return constantTimes(a, ca);
    if (ca == 1.0 && cb == 1.0) return plus(a, b);
    if (ca == 1.0) return plus(a, constantTimes(b, cb));
    if (cb == 1.0) return plus(b, constantTimes(a, ca));
    return plus(constantTimes(a, ca), constantTimes(b, cb));
}

ValuePtr scaledProduct(int transA, const ValuePtr& a, int transB, const ValuePtr& b, double alpha) {
    if (alpha == 0.0) {
        // Only the shapes matter for a zero alpha: a 2 x 3 a with transA set and a 2 x 4 b give a
        // 3 x 4 zero. The inner size test of times is repeated so that a zero factor does not hide
        // a product that cannot be formed.
        MatrixShape sa = transposedShape(*a, transA), sb = transposedShape(*b, transB);
        if (sa.isScalarShape()) return zeroOfShape(sb);
        if (sb.isScalarShape()) return zeroOfShape(sa);
        if (sa.cols != sb.rows) throw DimConsistentException(expr_error::kProductInnerDims);
        return zeroOfShape(MatrixShape(sa.rows, sb.cols));
    }
    ValuePtr A = transA ? transpose(a) : a;
    ValuePtr B = transB ? transpose(b) : b;
    if (alpha == 1.0) return times(A, B);
    // The factor goes onto one operand only, since on both it would count twice. When just a is
    // transposed it goes onto b, otherwise onto op(a).
    if (transA && !transB) return times(transpose(a), constantTimes(b, alpha));
    return times(constantTimes(A, alpha), B);
}

std::shared_ptr<brask::Matrix> asMatrix(const ValuePtr& v) {
    // The cast comes after simplification, so an expression that reduces to a matrix is returned
    // without a conversion.
    ValuePtr s = simplify(v);
    if (auto m = std::dynamic_pointer_cast<brask::Matrix>(s)) return m;
    return brask::toMatrix(s, true);
}

// ---- shape rules of the operator codes -------------------------------------

bool isCompatibleTransposed(int transA, MatrixShape a, int code, int transB, MatrixShape b) {
    if (transA == 1) std::swap(a.rows, a.cols);
    if (transB == 1) std::swap(b.rows, b.cols);
    return a.isCompatible(code, b);
}

MatrixShape resultShape(const MatrixShape& a, int code, const MatrixShape& b) {
    if (code == 0 || code == 1) {
        if (a.isScalarShape()) return b;
        if (b.isScalarShape()) return a;
        // The inner sizes are not compared here: 2 x 3 with 3 x 4 gives 2 x 4, but a misfit would
        // also get a shape. The caller must check the fit, for example with
        // isCompatibleTransposed.
        if (code == 0) return MatrixShape(std::vector<int>{a.rows, b.cols});
        return MatrixShape(broadcastShape({{a.rows, a.cols}, {b.rows, b.cols}}));
    }
    return MatrixShape();
}

}  // namespace zq
