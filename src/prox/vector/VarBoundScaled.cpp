// Bound indicators from bounds on a scaled variable, l <= a * x <= u.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "expr/Value.h"
#include "expr/ValueInspect.h"
#include "linear/LinTerm.h"
#include "matrix/EntryReader.h"
#include "matrix/Matrix.h"
#include "matrix/MatrixConstruction.h"
#include "prox/BasicPFun.h"
#include "prox/vector/VarBoundIndicator.h"
#include "util/MyException.h"
#include "vars/AbsentBound.h"

namespace zq {

namespace {

constexpr const char* kVarBoundScaledSource = "VarBoundScaled";
constexpr double kInf = std::numeric_limits<double>::infinity();

bool isNumericScalar(const Value& v) { return v.numeric && v.rows == 1 && v.cols == 1; }

// Element (i, j) of a bound; a 1 x 1 number answers every index, any other
// value must hold the element.
double boundAt(const Value& v, int i, int j) {
    if (isNumericScalar(v)) return v.get(0, 0);
    if (i < 0 || j < 0 || i >= v.rows || j >= v.cols)
        throw DimConsistentException(kVarBoundScaledSource, __LINE__,
                                     "bound of shape " + std::to_string(v.rows) + " x " +
                                         std::to_string(v.cols) + " read at (" + std::to_string(i) +
                                         ", " + std::to_string(j) + ")");
    return v.get(i, j);
}

// The item of L <= d * x_p <= U.
void addItem(std::vector<IndexedBound>& items, int p, double d, double L, double U) {
    // With d = 0 the term is 0 whatever x is. Bounds [1, 2] exclude 0, so the item gets lower 1
    // and upper -1, which no value meets; bounds [-1, 2] contain 0 and add nothing.
    if (d == 0.0) {
        // Nothing of x is left: the bounds hold or they never will.
        if (!(L <= 0.0 + 1e-8 || lowerBoundAbsent(L)) || !(U >= 0.0 - 1e-8 || upperBoundAbsent(U)))
            items.push_back({p, 1.0, -1.0});
        return;
    }
    // Dividing by a negative d turns the inequality round, so the sides trade places: -4 <= -2 x
    // <= 6 becomes -3 <= x <= 2. With a nonzero d, a NaN on either side adds no item, since it
    // fails the presence test and the isnan guards.
    const bool loPresent = L > -kAbsentBound, upPresent = U < kAbsentBound;
    if (loPresent && upPresent)
        items.push_back(d > 0 ? IndexedBound{p, L / d, U / d} : IndexedBound{p, U / d, L / d});
    else if (!loPresent && !std::isnan(L) && !std::isnan(U))
        items.push_back(d > 0 ? IndexedBound{p, -kInf, U / d} : IndexedBound{p, U / d, kInf});
    else if (!upPresent && !std::isnan(L) && !std::isnan(U))
        items.push_back(d > 0 ? IndexedBound{p, L / d, kInf} : IndexedBound{p, -kInf, L / d});
}

}  // namespace

std::shared_ptr<VarBoundIndicator> VarBoundIndicator::fromScaledBounds(const ValuePtr& a, const Var& x,
                                                                       const ValuePtr& l, const ValuePtr& u) {
    if (!a || !l || !u)
        throw DimConsistentException(kVarBoundScaledSource, __LINE__,
                                     "fromScaledBounds: missing scale or bound");
    const int r = x.rows(), c = x.cols();
    std::vector<IndexedBound> items;
    if (isNumericScalar(*a)) {
        const double s = a->get(0, 0);
        const brask::EntryReader lowerAt(*l, r, c, &boundAt), upperAt(*u, r, c, &boundAt);
        // A zero scale adds items only where the bounds exclude 0, so nothing is reserved for it.
        // The max calls keep a negative size from turning into a huge unsigned one.
        if (s != 0.0) items.reserve(static_cast<std::size_t>(std::max(r, 0)) * static_cast<std::size_t>(std::max(c, 0)));
        // Positions count down the columns: with r = 3, element (1, 2) is position 2 * 3 + 1 = 7.
        for (int j = 0; j < c; ++j)
            for (int i = 0; i < r; ++i) addItem(items, j * r + i, s, lowerAt(i, j), upperAt(i, j));
    } else {
        const auto A = brask::toMatrix(a, true);
        // Column k of the scale is matched with row k of x, so a further column would put items at
        // positions of the next column of x or past its end.
        if (A->cols > r)
            throw DimConsistentException(kVarBoundScaledSource, __LINE__,
                                         "fromScaledBounds: a scale of " + std::to_string(A->cols) +
                                             " columns on a variable of " + std::to_string(r) +
                                             " rows");
        std::vector<int> colPtr, rowIdx;
        std::vector<double> values;
        A->toCSCArrays(colPtr, rowIdx, values, 0);
        // A row of the scale without a stored entry bounds 0 alone.
        std::vector<char> rowUsed(static_cast<std::size_t>(std::max(A->rows, 0)), 0);
        // Marks the rows that hold a stored entry. The loop over stored entries never visits the
        // others, so their bounds are tested separately below.
        for (int q : rowIdx) rowUsed[static_cast<std::size_t>(q)] = 1;
        for (int j = 0; j < c; ++j) {
            for (int k = 0; k < A->cols; ++k)
                for (int e = colPtr[k]; e < colPtr[k + 1]; ++e) {
                    const int q = rowIdx[e];
                    // Each stored entry is taken alone, so two entries in one row give two items
                    // and not a bound on their sum. Entries 2 and 4 in one column, both with row
                    // bounds [0, 8], give [0, 4] and [0, 2] at the same position, which the
                    // constructor intersects to [0, 2].
                    addItem(items, k + j * r, values[e], boundAt(*l, q, j), boundAt(*u, q, j));
                }
            // Such a row has no element of its own, so a failed test is recorded at the first
            // element of column j. That element exists only when x has rows.
            if (r > 0)
                for (int q = 0; q < A->rows; ++q)
                    if (!rowUsed[static_cast<std::size_t>(q)])
                        addItem(items, j * r, 0.0, boundAt(*l, q, j), boundAt(*u, q, j));
        }
    }
    // The constructor checks the positions, sorts the items and intersects those that share a
    // position.
    return std::make_shared<VarBoundIndicator>(x, items);
}

// Picks the form by the shape of the scale and by which sides are present. The single-scale form
// is tried only for a 1 x 1 number, and whatever it cannot express goes back to fromScaledBounds.
std::shared_ptr<ProximalFunction> boundedTermToProxFun(const LinTerm& term, const ValuePtr& l, const ValuePtr& u) {
    const Var& x = term.var();
    const ValuePtr a = LinTerm::constantPart(term);
    // A separable term needs one number as the scale; anything else is
    // bounded element by element through the scale's entries.
    if (a->rows > 1 || !isNumericScalar(*a)) return VarBoundIndicator::fromScaledBounds(a, x, l, u);
    const bool lu = isUniform(l), uu = isUniform(u);
    // Element (0, 0) speaks for a whole bound only where lu or uu says that bound is uniform; the
    // tests below pair the two for that reason.
    const double L = l->getBroadcast(0, 0), U = u->getBroadcast(0, 0);
    const int n = term.rows();
    if (!lu || !uu) {
        // Per-element bounds that cross, or that the box kind cannot carry
        // (an absent side, a zero width), go element by element.
        const bool box = !(lu && lowerBoundAbsent(L)) && !(uu && upperBoundAbsent(U));
        for (int i = 0; i < n; ++i) {
            // Rows are compared before any width is divided by. With li = ui = 3 the box would
            // need a scale of a / 0, so the element-by-element form takes over.
            const double li = l->getBroadcast(i, 0), ui = u->getBroadcast(i, 0);
            if (li > ui + 1e-8) return VarBoundIndicator::fromScaledBounds(a, x, l, u);
            if (box && (lowerBoundAbsent(li) || upperBoundAbsent(ui) || std::fabs(ui - li) <= 1e-8))
                return VarBoundIndicator::fromScaledBounds(a, x, l, u);
        }
    } else if (L > U + 1e-8) {
        // Crossed: no point satisfies the bounds, and the result must say so.
        return VarBoundIndicator::fromScaledBounds(a, x, l, u);
    }
    auto f = std::make_shared<BasicPFun>();
    f->bind(a, x);
    // The box rows keep the term's scale: (a x - L) / (U - L) in [0, 1].
    auto scaleBox = [&](const std::vector<double>& width) {
        std::vector<double> s(width.size());
        for (std::size_t i = 0; i < width.size(); ++i) s[i] = a->getBroadcast(0, 0) / width[i];
        return s;
    };
    auto column = [](std::vector<double> v) { return std::make_shared<OneColMatrixValue>(std::move(v)); };
    auto scalar = [](double v) { return std::make_shared<ScalarValue>(v); };
    if (lu && uu) {
        if (lowerBoundAbsent(L) && upperBoundAbsent(U)) {
            if (!std::isnan(L) && !std::isnan(U)) f->kind = 16;
        } else if (std::fabs(L - U) <= 1e-8) {
            f->kind = 6;
            f->setShift(scalar(L));
        } else if (L > -kAbsentBound && U < kAbsentBound) {
            // Reached only after the nearly equal case, so U - L is not zero. For 1 <= 2 x <= 5
            // the scale is 2 / 4 = 0.5 and the shift 0.25: x = 0.5 maps to 0 and x = 2.5 to 1.
            f->kind = 5;
            f->setScale(scalar(a->getBroadcast(0, 0) / (U - L)));
            f->setShift(scalar(L / (U - L)));
        } else if (lowerBoundAbsent(L) && !std::isnan(L)) {
            f->kind = 8;
            f->setShift(scalar(U));
        } else if (upperBoundAbsent(U) && !std::isnan(U)) {
            f->kind = 7;
            f->setShift(scalar(L));
        }
    } else if (lu && lowerBoundAbsent(L)) {
        // With the lower side absent everywhere, the upper bound serves as the shift as it is,
        // whether or not it varies by row.
        f->kind = 8;
        f->setShift(u);
    } else if (uu && upperBoundAbsent(U)) {
        f->kind = 7;
        f->setShift(l);
    } else {
        // Both sides matter here, so box was true above and the loop has already sent away absent
        // sides, crossed bounds and widths within 1e-8. Each row has its own scale and shift: li =
        // 1 and ui = 5 give width 4 and shift 0.25.
        std::vector<double> width(static_cast<std::size_t>(n)), shift(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const double li = l->getBroadcast(i, 0), ui = u->getBroadcast(i, 0);
            width[static_cast<std::size_t>(i)] = ui - li;
            shift[static_cast<std::size_t>(i)] = li / (ui - li);
        }
        f->kind = 5;
        f->setScale(column(scaleBox(width)));
        f->setShift(column(shift));
    }
    return std::make_shared<BasicPFun>(*f);
}

}  // namespace zq
