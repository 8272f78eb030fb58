// Per-term algebra that builds new factor values: transposition, merging of
// like terms, the left-product constructor with tiling and the table entries
// of a constant term.
#include <utility>

#include "matrix/ValueAlgebra.h"
#include "linear/LinCoefTable.h"
#include "linear/LinTerm.h"
#include "linear/LinearDetail.h"
#include "matrix/MatrixConstruction.h"
#include "matrix/StructuredMatrix.h"

namespace zq {

namespace {

using linear_detail::isFoldable;

}  // namespace

LinTerm makeLeftProductTerm(ValuePtr& value, const Var& x) {
    if (isFoldable(value)) return LinTerm(ValuePtr(value), x, 1.0);
    const int b = x.view ? x.view->rows() : 0;
    if (value->cols != b) value = tile(value->rows, b, value);
    return LinTerm(ValuePtr(value), x, 1.0);
}

void LinTerm::transpose() {
    if (left) left = zq::transpose(left);
    if (right) right = zq::transpose(right);
    std::swap(left, right);
    std::swap(leftOp, rightOp);
    if (hasVar()) {
        x.view->transpose();
    } else {
        // A constant term keeps each transposed factor on its own side.
        std::swap(left, right);
        std::swap(leftOp, rightOp);
    }
}

LinTerm& LinTerm::merge(const LinTerm& other) {
    const int kind = structureKind();
    if (kind == TermKind::TwoSided) return *this;
    const bool useRight = kind == TermKind::RightFactor;
    ValuePtr& mine = useRight ? right : left;
    const ValuePtr& theirs = useRight ? other.right : other.left;

    if (mine && theirs) {
        mine = plus(constantTimes(mine, coef), constantTimes(theirs, other.coef));
        coef = 1.0;
    } else if (mine || theirs) {
        const ValuePtr f = mine ? mine : theirs;
        const double c = mine ? coef : other.coef;
        const double b = mine ? other.coef : coef;
        const ValuePtr scaled = constantTimes(f, c);
        // The bare term stands for b on every element when there is no
        // variable or the variable is one element, else for b times the
        // identity of the factor's order.
        if (kind == TermKind::NoVar || (x.view->rows() == 1 && x.view->cols() == 1))
            mine = plus(scaled, b);
        else
            mine = plus(scaled, std::make_shared<brask::ScaleMatrix>(f->rows, b));
        coef = 1.0;
    } else {
        coef += other.coef;
    }
    return *this;
}

void LinTerm::appendConstantEntries(LinCoefTable& table) const {
    if (!left) {
        table.add(0, 0, emptyMemory(), 0, coef);
        return;
    }
    const brask::MatrixPtr m = brask::toMatrix(left, true);
    std::vector<int> colPtr, rowIdx;
    std::vector<double> values;
    m->toCSCArrays(colPtr, rowIdx, values, 0);
    for (int c = 0; c + 1 < static_cast<int>(colPtr.size()); ++c) {
        for (int k = colPtr[static_cast<std::size_t>(c)]; k < colPtr[static_cast<std::size_t>(c) + 1]; ++k) {
            const double v = values[static_cast<std::size_t>(k)] * coef;
            if (v != 0.0) table.entries.emplace_back(rowIdx[static_cast<std::size_t>(k)], c, emptyMemory(), 0, v);
        }
    }
}

}  // namespace zq
