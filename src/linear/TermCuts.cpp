// Cutting one term into a row, a column, an element or all its elements.
#include <vector>

#include "matrix/UnitaryOp.h"
#include "matrix/ValueAlgebra.h"
#include "linear/LinTerm.h"
#include "linear/LinearDetail.h"
#include "matrix/Matrix.h"

namespace zq {

using linear_detail::entryAt;

namespace {

// The range is half-open, so r to r + 1 keeps one row and the result is 1 x cols.
ValuePtr rowOf(const ValuePtr& v, int r) { return makeChecked<RowSubRangeOp>(r, r + 1, v); }
ValuePtr colOf(const ValuePtr& v, int c) { return makeChecked<ColSubRangeOp>(c, c + 1, v); }
// Row r of an elementwise operand: a one-row operand stands for every row.
ValuePtr rowOfSpread(const ValuePtr& v, int r) { return v->rows == 1 ? v : rowOf(v, r); }
// The column counterpart: an operand with one column is returned whole for any c, since an
// elementwise product repeats it across the columns.
ValuePtr colOfSpread(const ValuePtr& v, int c) { return v->cols == 1 ? v : colOf(v, c); }
Var rowOfSpread(const Var& x, int r) { return x.rows() == 1 ? x : x.rowAt(r); }
Var colOfSpread(const Var& x, int c) { return x.cols() == 1 ? x : x.colAt(c); }
// Element (r, c) of a view that an elementwise product spreads.
Var elementOfSpread(const Var& x, int r, int c) {
    // An extent of 1 pins that index to 0. For a 1 x 3 view, element (2, 1) of the spread product
    // reads (0, 1); using r directly would step outside the view.
    return x.getAt(x.rows() == 1 ? 0 : r, x.cols() == 1 ? 0 : c);
}

// A term with neither variable nor factors, so its value is the coefficient alone.
LinTerm pureCoefficient(double c) {
    LinTerm t;
    t.coef = c;
    return t;
}

// Position of element (i, j) in the flat list of a rows x cols term. In a 2 x 3 term, element (0,
// 2) lands at 0 + 2 * 2 = 4 column-major and at 2 + 0 * 3 = 2 row-major. The casts come before the
// multiplication so that the product is formed in size_t rather than int.
std::size_t slot(int i, int j, int rows, int cols, bool columnMajor) {
    return columnMajor ? static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * rows
                       : static_cast<std::size_t>(j) + static_cast<std::size_t>(i) * cols;
}

}  // namespace

// Cuts operands instead of evaluating the product: row r of L x is (row r of L) x, and row r of x
// R is (row r of x) R. The coefficient and the operator codes carry over unchanged.
LinTerm LinTerm::rowAt(int r) const {
    if (r == 0 && rows() == 1) return *this;
    ValuePtr l = left, rr = right;
    Var xv = x;
    const bool var = hasVar();
    // In L x R the rows come from L alone, so x and R pass through whole.
    if (left && right) return LinTerm(rowOf(left, r), leftOp, x, rightOp, right, coef);
    // The part that carries the rows is cut; a one-element variable stays whole.
    if (left) {
        l = leftOp == TermOp::Elementwise ? rowOfSpread(left, r) : rowOf(left, r);
    } else if (var && !x.isScalar()) {
        // Without a left factor the variable carries the rows. For an elementwise right factor it
        // may have a single row that is spread, and that row must then stay whole.
        xv = rightOp == TermOp::Elementwise ? rowOfSpread(x, r) : x.rowAt(r);
    } else if (right) {
        rr = rowOf(right, r);
    }
    // In L .* x both operands have rows, but the chain above cut just L. Leaving x whole would
    // pair one row of L with all rows of x.
    if (var && !x.isScalar() && leftOp == TermOp::Elementwise) xv = rowOfSpread(x, r);
    if (right && rightOp == TermOp::Elementwise) rr = rowOfSpread(right, r);
    return LinTerm(l, leftOp, xv, rightOp, rr, coef);
}

// Mirror of rowAt, testing the right factor first because in x R the columns come from R. In L x
// without a right factor they come from x, or from L when x is a single element.
LinTerm LinTerm::colAt(int c) const {
    if (c == 0 && cols() == 1) return *this;
    ValuePtr l = left, rr = right;
    Var xv = x;
    const bool var = hasVar();
    // In L x R the columns come from R alone.
    if (left && right) return LinTerm(left, leftOp, x, rightOp, colOf(right, c), coef);
    if (right) {
        rr = rightOp == TermOp::Elementwise ? colOfSpread(right, c) : colOf(right, c);
    } else if (var && !x.isScalar()) {
        xv = leftOp == TermOp::Elementwise ? colOfSpread(x, c) : x.colAt(c);
    } else if (left) {
        l = colOf(left, c);
    }
    // For x .* R the chain above cut R and skipped x, so x is cut here to keep the two the same
    // width. The next line does the same for L in L .* x.
    if (var && !x.isScalar() && rightOp == TermOp::Elementwise) xv = colOfSpread(x, c);
    if (left && leftOp == TermOp::Elementwise) l = colOfSpread(left, c);
    return LinTerm(l, leftOp, xv, rightOp, rr, coef);
}

// Gives element (r, c) as a 1 x 1 term. Elementwise and one-element cases fold the matrix entry
// into the coefficient; true matrix products keep a row factor, a column factor or both. A term
// that is already 1 x 1 is returned as it is, whatever r and c are, which covers inner products.
LinTerm LinTerm::elementAt(int r, int c) const {
    if (shape().isScalarShape()) return *this;
    switch (structureKind()) {
        case TermKind::NoVar:
            return pureCoefficient(left ? coef * entryAt(*left, r, c) : coef);
        case TermKind::LeftProduct:
            if (!left) return LinTerm(x.getAt(r, c), coef);
            // A one-element variable times a matrix: the element of the matrix.
            if (x.isScalar()) return LinTerm(x, coef * left->get(r, c));
            // (L x)(r, c) is row r of L times column c of x, so a 1 x k factor meets a k x 1
            // variable.
            return LinTerm(asMatrix(rowOf(left, r)), leftOp, x.colAt(c), rightOp, nullptr, coef);
        case TermKind::RightFactor:
            if (x.isScalar()) return LinTerm(x, coef * entryAt(*right, r, c));
            if (rightOp == TermOp::Elementwise)
                return LinTerm(elementOfSpread(x, r, c), coef * entryAt(*right, r, c));
            return LinTerm(nullptr, leftOp, x.rowAt(r), rightOp, asMatrix(colOf(right, c)), coef);
        case TermKind::TwoSided:
            // Here x stays whole: (1 x p)(p x q)(q x 1) is 1 x 1, and any element of x may
            // contribute to the result.
            return LinTerm(asMatrix(rowOf(left, r)), leftOp, x, rightOp, asMatrix(colOf(right, c)), coef);
        case TermKind::LeftElementwise:
            return LinTerm(elementOfSpread(x, r, c), coef * entryAt(*left, r, c));
        default:
            return LinTerm();
    }
}

// Splits the term into 1 x 1 terms in the requested order, by structure kind. A 1 x 1 shape alone
// does not end the work: unless isWholeColumnVar also holds, the term goes through the switch,
// where an inner product is rewritten as a row times a column.
std::vector<LinTerm> LinTerm::toElementTerms(bool columnMajor) const {
    if (shape().isScalarShape() && isWholeColumnVar()) return {*this};
    switch (structureKind()) {
        case TermKind::NoVar: return splitConstant(columnMajor);
        case TermKind::LeftProduct: return splitLeftProduct(columnMajor);
        case TermKind::RightFactor: return splitRightProduct(columnMajor);
        case TermKind::TwoSided: return splitTwoSided(columnMajor);
        case TermKind::LeftElementwise: return splitElementwise(columnMajor);
        case TermKind::LeftInner: return splitInnerProduct(columnMajor);
        default: return {};
    }
}

std::vector<LinTerm> LinTerm::splitConstant(bool columnMajor) const {
    // With no matrix there is no per-element data, so one term holding the coefficient is
    // returned.
    if (!left) return {pureCoefficient(coef)};
    const int m = left->rows, n = left->cols;
    std::vector<LinTerm> out(static_cast<std::size_t>(m) * n);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < m; ++i) out[slot(i, j, m, n, columnMajor)] = pureCoefficient(coef * left->get(i, j));
    return out;
}

// Handles L x in three forms: a bare variable, a matrix times a one-element variable, and a true
// product. The first two need no matrix cuts, as each element is one variable element with a
// numeric coefficient.
std::vector<LinTerm> LinTerm::splitLeftProduct(bool columnMajor) const {
    const MatrixShape s = shape();
    std::vector<LinTerm> out(static_cast<std::size_t>(s.rows) * s.cols);
    // Without a view the list still has its full length, filled with default-built terms, so
    // positions computed by slot remain in range.
    if (!x.view) return out;
    if (!left) {
        for (int j = 0; j < s.cols; ++j)
            for (int i = 0; i < s.rows; ++i) out[slot(i, j, s.rows, s.cols, columnMajor)] = LinTerm(x.getAt(i, j), coef);
        return out;
    }
    if (x.isScalar()) {
        for (int j = 0; j < s.cols; ++j)
            for (int i = 0; i < s.rows; ++i)
                out[slot(i, j, s.rows, s.cols, columnMajor)] = LinTerm(x, coef * left->get(i, j));
        return out;
    }
    // Rows of L are cut once and reused for each column, and each column of x is cut once in the
    // outer loop. A 100 x 50 result thus takes 150 cuts instead of two for each of its 5000
    // elements.
    std::vector<ValuePtr> leftRows(static_cast<std::size_t>(s.rows));
    for (int i = 0; i < s.rows; ++i) leftRows[static_cast<std::size_t>(i)] = rowOf(left, i);
    for (int j = 0; j < s.cols; ++j) {
        const Var column = x.colAt(j);
        for (int i = 0; i < s.rows; ++i)
            out[slot(i, j, s.rows, s.cols, columnMajor)] = LinTerm(leftRows[static_cast<std::size_t>(i)], column, coef);
    }
    return out;
}

std::vector<LinTerm> LinTerm::splitRightProduct(bool columnMajor) const {
    const MatrixShape s = shape();
    std::vector<LinTerm> out(static_cast<std::size_t>(s.rows) * s.cols);
    if (!x.view) return out;
    if (x.isScalar()) {
        for (int j = 0; j < s.cols; ++j)
            for (int i = 0; i < s.rows; ++i)
                out[slot(i, j, s.rows, s.cols, columnMajor)] = LinTerm(x, coef * entryAt(*right, i, j));
        return out;
    }
    if (rightOp == TermOp::Elementwise) {
        for (int j = 0; j < s.cols; ++j)
            for (int i = 0; i < s.rows; ++i)
                out[slot(i, j, s.rows, s.cols, columnMajor)] =
                    LinTerm(elementOfSpread(x, i, j), coef * entryAt(*right, i, j));
        return out;
    }
    std::vector<ValuePtr> rightCols(static_cast<std::size_t>(s.cols));
    for (int j = 0; j < s.cols; ++j) rightCols[static_cast<std::size_t>(j)] = colOf(right, j);
    // The loops are nested the other way round from splitLeftProduct because the reusable cut of x
    // is now a row. The output order does not depend on the nesting, since slot computes each
    // position.
    for (int i = 0; i < s.rows; ++i) {
        const Var row = x.rowAt(i);
        for (int j = 0; j < s.cols; ++j)
            out[slot(i, j, s.rows, s.cols, columnMajor)] =
                LinTerm(nullptr, TermOp::MatrixProduct, row, TermOp::MatrixProduct, rightCols[static_cast<std::size_t>(j)], coef);
    }
    return out;
}

// Folds each entry of L into the coefficient, leaving no matrix factor. With coef 4 and L = (2, 3)
// as a column, the terms are 8 times the first element of x and 12 times the second.
std::vector<LinTerm> LinTerm::splitElementwise(bool columnMajor) const {
    const MatrixShape s = shape();
    std::vector<LinTerm> out(static_cast<std::size_t>(s.rows) * s.cols);
    if (!x.view) return out;
    for (int j = 0; j < s.cols; ++j)
        for (int i = 0; i < s.rows; ++i)
            out[slot(i, j, s.rows, s.cols, columnMajor)] = LinTerm(elementOfSpread(x, i, j), coef * entryAt(*left, i, j));
    return out;
}

// Yields a single term, so the element order has no effect and the parameter is unnamed. For L
// with rows (1, 2) and (3, 4), the row factor reads 1, 3, 2, 4, matching x taken down its columns.
std::vector<LinTerm> LinTerm::splitInnerProduct(bool) const {
    // <L, x> = vec(L)^T vec(x), both read column-major in x's logical shape.
    ValuePtr l = left;
    // The row needs one entry per element of x, so an L of another shape is first tiled to x's
    // shape.
    if (l->rows != x.rows() || l->cols != x.cols()) l = tile(x.rows(), x.cols(), l);
    ValuePtr row = makeChecked<VecOp>(l, false);
    return {LinTerm(std::move(row), TermOp::MatrixProduct, linear_detail::logicalColumn(x), TermOp::MatrixProduct,
                    nullptr, coef)};
}

std::vector<LinTerm> LinTerm::splitTwoSided(bool columnMajor) const {
    const MatrixShape s = shape();
    std::vector<LinTerm> out(static_cast<std::size_t>(s.rows) * s.cols);
    // Each factor is cut once per row or column, and the pieces are shared by the terms that need
    // them; x goes whole into each term.
    std::vector<ValuePtr> leftRows(static_cast<std::size_t>(s.rows)), rightCols(static_cast<std::size_t>(s.cols));
    for (int i = 0; i < s.rows; ++i) leftRows[static_cast<std::size_t>(i)] = asMatrix(rowOf(left, i));
    for (int j = 0; j < s.cols; ++j) rightCols[static_cast<std::size_t>(j)] = asMatrix(colOf(right, j));
    for (int j = 0; j < s.cols; ++j)
        for (int i = 0; i < s.rows; ++i)
            out[slot(i, j, s.rows, s.cols, columnMajor)] =
                LinTerm(leftRows[static_cast<std::size_t>(i)], TermOp::MatrixProduct, x, TermOp::MatrixProduct,
                        rightCols[static_cast<std::size_t>(j)], coef);
    return out;
}

}  // namespace zq
