// Interval evaluation of expression trees over the problem's bound map. Every
// result is an enclosure: a case the walk cannot decide gives the unbounded
// range, never the empty one (which callers read as "no value / false").
#include <algorithm>
#include <cmath>
#include <limits>

#include "analysis/ASTProblem.h"
#include "analysis/IntervalRange.h"
#include "expr/MatrixShape.h"
#include "expr/SliceRange.h"
#include "expr/Value.h"
#include "expr/ValueRange.h"
#include "util/Log.h"
#include "vars/Var.h"

namespace zq {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kTol = 1e-30;

MatrixShape shapeOf(const ENode* n) { return MatrixShape(n->shape); }

// Entry (i, j) of a bound, 1 x 1 axes broadcast.
double bAt(const Value& v, int i, int j) { return v.getBroadcast(v.rows == 1 ? 0 : i, v.cols == 1 ? 0 : j); }

int rowsOf(const ValueRange& r) { return std::max(r.lower->rows, r.upper->rows); }
int colsOf(const ValueRange& r) { return std::max(r.lower->cols, r.upper->cols); }

// Product of two bounds where a zero factor wins over an infinite one.
double mulZ(double a, double b) { return (a == 0.0 || b == 0.0) ? 0.0 : a * b; }

}  // namespace

ValueRange scalarRange(double lower, double upper) {
    ValueRange r;
    auto lo = std::make_shared<ScalarValue>(lower);
    auto hi = std::make_shared<ScalarValue>(upper);
    lo->writable = true;
    hi->writable = true;
    r.lower = lo;
    r.upper = hi;
    return r;
}

ValueRange indicatorLeRange(double lo, double hi, double limit) {
    double t = limit + kTol;
    if (hi <= t) return scalarRange(0.0, 0.0);
    if (lo > t) return scalarRange(kInf, kInf);
    return scalarRange(0.0, kInf);
}

ValueRange indicatorLeRange(double lo, double hi, double limitForHi, double limitForLo) {
    if (hi <= limitForHi + kTol) return scalarRange(0.0, 0.0);
    if (lo > limitForLo + kTol) return scalarRange(kInf, kInf);
    return scalarRange(0.0, kInf);
}

std::pair<double, double> l2NormRange(const std::vector<ValueRange>& ranges) {
    double sLo = 0.0, sHi = 0.0;
    for (const ValueRange& r : ranges) {
        if (!r.isValid()) return {0.0, kInf};
        int rows = rowsOf(r), cols = colsOf(r);
        for (int j = 0; j < cols; ++j)
            for (int i = 0; i < rows; ++i) {
                double lo = bAt(*r.lower, i, j), hi = bAt(*r.upper, i, j);
                double small = (lo <= 0 && hi >= 0) ? 0.0 : std::min(lo * lo, hi * hi);
                double big = std::max(std::fabs(lo), std::fabs(hi));
                sLo += small;
                sHi += big * big;
            }
    }
    return {std::sqrt(sLo), std::sqrt(sHi)};
}

ValueRange ASTProblem::varRange(const ENode* leaf, bool ignoreVarBounds) const {
    MatrixShape s = shapeOf(leaf);
    if (leaf->shape.size() > 2) {
        long long n = 1;
        for (int d : leaf->shape) n *= d;
        s = MatrixShape(static_cast<int>(n), 1);
    }
    ValueRange r(s);
    if (ignoreVarBounds || !leaf->var()) return r;
    const Var& v = *leaf->var();
    std::vector<long> idx = v.flatIndices();
    const Memory& m = v.memory();
    std::size_t n = static_cast<std::size_t>(s.rows) * static_cast<std::size_t>(s.cols);
    // Column-major entry numbering; a view with fewer indices than entries
    // leaves the rest free.
    for (std::size_t e = 0; e < std::min(n, idx.size()); ++e) {
        int i = static_cast<int>(e % static_cast<std::size_t>(s.rows));
        int j = static_cast<int>(e / static_cast<std::size_t>(s.rows));
        r.setLowerAt(i, j, lowerBound(m, static_cast<int>(idx[e])));
        r.setUpperAt(i, j, upperBound(m, static_cast<int>(idx[e])));
    }
    return r;
}

ValueRange ASTProblem::elementwiseProductRange(const ENode* node, bool ignoreVarBounds) const {
    if (node->children.empty()) return ValueRange(shapeOf(node));
    ValueRange r = rangeOf(node->children[0], ignoreVarBounds);
    for (std::size_t k = 1; k < node->children.size(); ++k) r = productRange(r, rangeOf(node->children[k], ignoreVarBounds));
    return r;
}

ValueRange ASTProblem::sumOfElementsRange(const ENode* node, bool ignoreVarBounds) const {
    if (node->children.empty()) return scalarRange(-kInf, kInf);
    ValueRange r = rangeOf(node->children[0], ignoreVarBounds);
    if (r.isEmpty()) return ValueRange::makeDense(shapeOf(node));
    double lo = 0.0, hi = 0.0;
    int rows = rowsOf(r), cols = colsOf(r);
    for (int j = 0; j < cols; ++j)
        for (int i = 0; i < rows; ++i) {
            lo += bAt(*r.lower, i, j);
            hi += bAt(*r.upper, i, j);
        }
    if (std::isnan(lo)) lo = -kInf;
    if (std::isnan(hi)) hi = kInf;
    return scalarRange(lo, hi);
}

ValueRange ASTProblem::matrixProductRange(const ENode* node, bool ignoreVarBounds) const {
    if (node->children.size() < 2) return ValueRange(shapeOf(node));
    ValueRange a = rangeOf(node->children[0], ignoreVarBounds);
    if (a.isEmpty()) return a;
    ValueRange b = rangeOf(node->children[1], ignoreVarBounds);
    if (b.isEmpty()) return b;
    RangeMatrices A = a.boundsMatrices(), B = b.boundsMatrices();
    // A column times a column (or row) is read as an inner or outer product.
    if (A.lower.cols() == 1 && B.lower.rows() != 1) {
        A.lower.transposeInPlace();
        A.upper.transposeInPlace();
        if (A.lower.cols() == 1 && B.lower.rows() != 1) { /* scalar times matrix */ }
        if (B.lower.rows() == 1) {
            B.lower.transposeInPlace();
            B.upper.transposeInPlace();
        }
    } else if (A.lower.cols() != 1 && B.lower.rows() == 1) {
        B.lower.transposeInPlace();
        B.upper.transposeInPlace();
    }
    // Shapes that do not conform say nothing about the value.
    if (B.lower.rows() != A.lower.cols()) return ValueRange(shapeOf(node));
    Eigen::Index rA = A.lower.rows(), cA = A.lower.cols(), cB = B.lower.cols();
    ValueRange r(MatrixShape(static_cast<int>(rA), static_cast<int>(cB)));
    for (Eigen::Index i = 0; i < cB; ++i)
        for (Eigen::Index j = 0; j < rA; ++j) {
            double lo = 0.0, hi = 0.0;
            for (Eigen::Index k = 0; k < cA; ++k) {
                double p[4] = {mulZ(A.lower(j, k), B.lower(k, i)), mulZ(A.lower(j, k), B.upper(k, i)),
                               mulZ(A.upper(j, k), B.lower(k, i)), mulZ(A.upper(j, k), B.upper(k, i))};
                lo += *std::min_element(p, p + 4);
                hi += *std::max_element(p, p + 4);
            }
            if (std::isnan(lo)) lo = -kInf;
            if (std::isnan(hi)) hi = kInf;
            r.setLowerAt(static_cast<int>(j), static_cast<int>(i), lo);
            r.setUpperAt(static_cast<int>(j), static_cast<int>(i), hi);
        }
    return r;
}

namespace {

// The slice of a range; entries it cannot place stay unbounded.
ValueRange sliceRangeOf(const ValueRange& src, const ENode* node) {
    const ENode* base = node->children[0];
    const ENode* desc = node->children.size() > 1 ? node->children[1] : nullptr;
    MatrixShape out = MatrixShape(node->shape);
    const SliceRange* spec = desc ? desc->sliceRange() : nullptr;
    if (!spec) return ValueRange(out);
    std::vector<int> dims, flat;
    try {
        dims = broadcastSliceShape(base->shape, *spec);
        flat = sliceFlatIndices(base->shape, *spec);
    } catch (const std::exception&) {
        return ValueRange(out);
    }
    if (dims.empty()) out = MatrixShape(1, 1);
    else if (dims.size() == 1) out = MatrixShape(dims[0], 1);
    else out = MatrixShape(dims[dims.size() - 2], dims.back());
    ValueRange r(out);
    std::size_t count = static_cast<std::size_t>(out.rows) * static_cast<std::size_t>(out.cols);
    if (flat.size() != count) {
        util::logOut("ERROR: Dimension mismatch in slice operation!\n");
        util::logOut("  - This will cause an assertion failure\n");
        util::logOut("  - Please check the slice specification and shape handling\n");
        return r;
    }
    const std::vector<int>& d = base->shape;
    int srcRows = rowsOf(src), srcCols = colsOf(src);
    for (std::size_t t = 0; t < count; ++t) {
        // Row-major flat index of the source, split into its axes.
        long f = flat[t];
        std::vector<long> mi(d.size(), 0);
        for (int a = static_cast<int>(d.size()) - 1; a >= 0; --a) {
            mi[a] = f % d[a];
            f /= d[a];
        }
        long si = 0, sj = 0;
        if (d.size() == 2) {
            si = mi[0];
            sj = mi[1];
        } else {
            long stride = 1;
            for (std::size_t a = 0; a < d.size(); ++a) {
                si += mi[a] * stride;
                stride *= d[a];
            }
        }
        int ri = static_cast<int>(t / static_cast<std::size_t>(out.cols));
        int rj = static_cast<int>(t % static_cast<std::size_t>(out.cols));
        if (si >= srcRows && src.lower->rows != 1) continue;
        if (sj >= srcCols && src.lower->cols != 1) continue;
        r.setLowerAt(ri, rj, bAt(*src.lower, static_cast<int>(si), static_cast<int>(sj)));
        r.setUpperAt(ri, rj, bAt(*src.upper, static_cast<int>(si), static_cast<int>(sj)));
    }
    return r;
}

}  // namespace

ValueRange ASTProblem::rangeOf(const ENode* node, bool ignoreVarBounds) const {
    if (!node) return ValueRange();
    const auto& ch = node->children;
    switch (node->kind) {
    case Number: return scalarRange(node->value, node->value);
    case SparseTensor:
    case DenseTensor: {
        MatrixShape s = shapeOf(node);
        std::vector<double> v = node->values();
        if (node->shape.size() > 2 || v.size() != static_cast<std::size_t>(s.rows) * s.cols) return ValueRange(s);
        ValueRange r(s, 0.0);
        // Logical values run row by row.
        for (int i = 0; i < s.rows; ++i)
            for (int j = 0; j < s.cols; ++j) {
                double x = v[static_cast<std::size_t>(i) * s.cols + j];
                r.setLowerAt(i, j, x);
                r.setUpperAt(i, j, x);
            }
        return r;
    }
    case Variable: return varRange(node, ignoreVarBounds);
    case Function: return functionRange(node, ignoreVarBounds);
    case Operator: break;
    default: return ValueRange();
    }
    if (ch.empty()) return node->op == Concat ? ValueRange() : ValueRange(shapeOf(node));
    switch (node->op) {
    case Group: return rangeOf(ch[0], ignoreVarBounds);
    case Negate: {
        ValueRange r = rangeOf(ch[0], ignoreVarBounds);
        r.negate();
        return r;
    }
    case Transpose: {
        ValueRange r = rangeOf(ch[0], ignoreVarBounds);
        r.transpose();
        return r;
    }
    case Index: {
        ValueRange r = rangeOf(ch[0], ignoreVarBounds);
        if (r.isEmpty()) return r;
        return sliceRangeOf(r, node);
    }
    case Concat: {
        int axis = node->intParams.empty() ? 0 : node->intParams[0];
        std::vector<ValueRange> parts;
        int rows = 0, cols = 0;
        for (const ENode* c : ch) {
            ValueRange p = rangeOf(c, ignoreVarBounds);
            if (p.isEmpty()) return ValueRange();
            if (parts.empty()) {
                rows = rowsOf(p);
                cols = colsOf(p);
            } else if (axis == 0) {
                rows += rowsOf(p);
            } else {
                cols += colsOf(p);
            }
            parts.push_back(std::move(p));
        }
        if (parts.size() == 1) return parts[0];
        ValueRange r(MatrixShape(rows, cols));
        int offset = 0;
        for (const ValueRange& p : parts) {
            int pr = rowsOf(p), pc = colsOf(p);
            for (int k = 0; k < pc; ++k)
                for (int l = 0; l < pr; ++l) {
                    int ri = axis == 0 ? offset + l : l, rj = axis == 0 ? k : offset + k;
                    if (ri >= rows || rj >= cols) continue;
                    r.setLowerAt(ri, rj, bAt(*p.lower, l, k));
                    r.setUpperAt(ri, rj, bAt(*p.upper, l, k));
                }
            offset += axis == 0 ? pr : pc;
        }
        return r;
    }
    case Reshape: {
        ValueRange r = rangeOf(ch[0], ignoreVarBounds);
        if (r.isEmpty() || ch.size() < 2) return r;
        MatrixShape target(ch[1]->shape.empty() ? node->shape : ch[1]->shape);
        try {
            r.densify(target);
        } catch (const std::exception&) {
            return ValueRange(shapeOf(node));
        }
        return r;
    }
    case Add:
    case Sum: {
        ValueRange r = rangeOf(ch[0], ignoreVarBounds);
        for (std::size_t k = 1; k < ch.size(); ++k) r.addScaled(rangeOf(ch[k], ignoreVarBounds), 1.0);
        return r;
    }
    case Subtract: {
        ValueRange r = rangeOf(ch[0], ignoreVarBounds);
        if (ch.size() > 1) r.addScaled(rangeOf(ch[1], ignoreVarBounds), -1.0);
        return r;
    }
    case Divide: {
        ValueRange x = rangeOf(ch[0], ignoreVarBounds);
        if (x.isEmpty() || ch.size() < 2) return x;
        ValueRange y = rangeOf(ch[1], ignoreVarBounds);
        if (y.isEmpty()) return y;
        // Every divisor entry must keep its sign; a divisor that may reach
        // zero leaves the quotient undecided.
        RangeMatrices Y = y.boundsMatrices();
        bool signKept = (Y.lower.array() >= kTol).all() || (Y.upper.array() <= -kTol).all();
        if (!signKept) return ValueRange(shapeOf(node));
        return productRange(x, reciprocalRange(y));
    }
    case ElemProduct:
    case DotProduct: return elementwiseProductRange(node, ignoreVarBounds);
    case MatProduct: return matrixProductRange(node, ignoreVarBounds);
    case SumElements: return sumOfElementsRange(node, ignoreVarBounds);
    case GeZero: {
        ValueRange r = rangeOf(ch[0], ignoreVarBounds);
        r.applyNonNegative();
        return r;
    }
    case Equal: {
        ValueRange r = rangeOf(ch[0], ignoreVarBounds);
        const ENode* last = ch.back();
        if (ch.size() > 1 && !(last->isScalarConstant() && std::fabs(last->getDouble()) <= 1e-8))
            r.addScaled(rangeOf(ch[1], ignoreVarBounds), -1.0);
        r.applyEqualsZero();
        return r;
    }
    default: return ValueRange();
    }
}

}  // namespace zq
