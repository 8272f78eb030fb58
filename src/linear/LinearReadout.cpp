// Reading numbers out of forms: constant parts as values, coefficients of one
// variable, comparisons, dense matrices, fixed-value substitution, element
// forms, evaluation at variable values and layout index lists.
#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "matrix/Simplify.h"
#include "matrix/ValueAlgebra.h"
#include "linear/Linear.h"
#include "linear/LinearDetail.h"
#include "matrix/DenseMat.h"
#include "matrix/MatrixConstruction.h"
#include "util/MyException.h"

namespace zq {

using linear_detail::isFoldable;

namespace {

constexpr const char* kLinearReadoutSource = "LinearReadout.cpp";
// Absolute slack used for both ratios and differences of constants in the comparisons below.
constexpr double kTolerance = 1e-6;

// Adds the constant parts of the terms to the form's number. With variableTermsToo set, terms with
// a variable contribute their constant part as well, as if the variable were dropped.
ValuePtr sumOfParts(const Linear& form, bool variableTermsToo) {
    ValuePtr s = makeChecked<ScalarValue>(form.constant);
    for (const auto& t : form.terms)
        if (variableTermsToo || !t.hasVar()) s = plus(s, LinTerm::constantPart(t));
    return s;
}

bool sameVarSets(const Linear& a, const Linear& b, std::vector<Var>& vars) {
    // The sets below collapse repeated variables, so the term counts are compared first: two terms
    // over x do not match a single one.
    if (a.varTermCount() != b.varTermCount()) return false;
    std::set<Var> va, vb;
    a.collectVars(va);
    b.collectVars(vb);
    if (va.size() != vb.size()) return false;
    // Both sets are sorted the same way, so equal sets match pair by pair. The output list is
    // filled only on success.
    for (auto i = va.begin(), j = vb.begin(); i != va.end(); ++i, ++j)
        if (!(*i == *j)) return false;
    vars.assign(va.begin(), va.end());
    return true;
}

bool sameShape(const ValuePtr& a, const ValuePtr& b) { return a->rows == b->rows && a->cols == b->cols; }

}  // namespace

// ---- constant parts -------------------------------------------------------------

ValuePtr Linear::constantValue(const Linear& form) { return sumOfParts(form, false); }
ValuePtr Linear::toValue(const Linear& form) { return sumOfParts(form, true); }

// Reads the first term over x and stops, so like terms must already be merged for the result to be
// the whole coefficient. A variable that does not occur gives a 1 x 1 zero.
ValuePtr Linear::coefficientOf(const Linear& form, const Var& x) {
    for (const auto& t : form.terms)
        if (t.hasVarEqualTo(x)) return LinTerm::constantPart(t);
    return std::make_shared<ScalarValue>(0);
}

// Returns a copy of the first term over x as a form of its own, or an empty form if x does not
// occur.
Linear Linear::termOf(const Linear& form, const Var& x) {
    for (const auto& t : form.terms)
        if (t.hasVarEqualTo(x)) {
            Linear out;
            out.terms.push_back(t);
            return out.simplify();
        }
    return Linear();
}

// Works like termOf, but keeps what coefficientTermFor makes of the term instead of the term
// itself.
Linear Linear::coefficientTermOf(const Linear& form, const Var& x) {
    for (const auto& t : form.terms)
        if (t.hasVarEqualTo(x)) {
            Linear out;
            out.terms.push_back(t.coefficientTermFor(x));
            return out.simplify();
        }
    return Linear();
}

// ---- comparisons -----------------------------------------------------------------

bool Linear::isEquivalent(const Linear& a, const Linear& b) {
    std::vector<Var> vars;
    if (!sameVarSets(a, b, vars)) return false;
    // Coefficients are compared variable by variable: their shapes must match and their ratio,
    // where one is found, must be 1 within the tolerance.
    for (const Var& x : vars) {
        const ValuePtr ca = coefficientOf(a, x), cb = coefficientOf(b, x);
        if (!sameShape(ca, cb)) return false;
        double r;
        bool found;
        if (!proportionalRatio(ca, cb, r, found)) return false;
        // Writing the test as a negated <= also rejects a NaN ratio.
        if (found && !(std::abs(r - 1.0) <= kTolerance)) return false;
    }
    const ValuePtr ka = constantValue(a), kb = constantValue(b);
    if (!sameShape(ka, kb)) return false;
    // Plain numbers are compared by difference, since a ratio says nothing useful next to zero: 0
    // and 1e-9 count as equal.
    if (isFoldable(ka) && isFoldable(kb)) return std::abs(ka->get(0, 0) - kb->get(0, 0)) < kTolerance;
    double r;
    bool found;
    if (!proportionalRatio(ka, kb, r, found)) return false;
    return !found || std::abs(r - 1.0) <= kTolerance;
}

// Looks for numbers with a = factor * b + offset. The form b is simplified in place while a is
// copied, and the outputs are written only when a relation is found. For a = 2x + 7 and b = x + 3
// the factor is 2 and the offset 7 - 2 * 3 = 1.
bool Linear::affineRelationTo(const Linear& aIn, Linear& b, double& factor, double& offset) {
    b.simplify();
    Linear a = aIn;
    a.simplify();
    if (a.isZero() && b.isZero()) {
        factor = 1.0;
        offset = 0.0;
        return true;
    }
    std::vector<Var> vars;
    if (!sameVarSets(a, b, vars)) return false;
    std::vector<double> ratios;
    for (const Var& x : vars) {
        const ValuePtr ca = coefficientOf(a, x), cb = coefficientOf(b, x);
        if (!sameShape(ca, cb)) return false;
        double r;
        bool found;
        if (!proportionalRatio(ca, cb, r, found)) return false;
        if (found) ratios.push_back(r);
    }
    // One factor has to serve all variables, so the spread of the ratios is tested: 2x + 3y
    // against x + y gives 2 and 3 and is refused.
    if (ratios.size() >= 2) {
        const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
        if (!(*hi - *lo <= kTolerance)) return false;
    }
    const ValuePtr ka = constantValue(a), kb = constantValue(b);
    if (!sameShape(ka, kb)) return false;
    if (isFoldable(ka) && isFoldable(kb)) {
        const double d = ka->get(0, 0), e = kb->get(0, 0);
        if (!ratios.empty()) {
            factor = ratios.front();
            // The variables fix the factor, and the offset takes up what remains of the constant.
            offset = d - factor * e;
        } else if (e != 0.0) {
            // Without a ratio from the variables the constants decide: 6 against 3 gives factor 2
            // and an offset of 0, apart from rounding.
            factor = d / e;
            offset = d - e * factor;
        } else {
            // No multiple of a zero constant reaches d, so the offset carries all of it.
            factor = 0.0;
            offset = d;
        }
        return true;
    }
    double g;
    bool found;
    // Matrix constants are related by pure scaling only, with offset 0, so their ratio has to
    // agree with that of the variables.
    if (!proportionalRatio(ka, kb, g, found)) return false;
    if (found) {
        if (!ratios.empty() && !(std::abs(g - ratios.front()) <= kTolerance)) return false;
        factor = g;
    } else {
        // The constants gave no ratio, so the variables' factor stands, or 0 if they gave none
        // either.
        factor = ratios.empty() ? 0.0 : ratios.front();
    }
    offset = 0.0;
    return true;
}

// ---- dense matrices ----------------------------------------------------------------

std::shared_ptr<brask::DenseMat<double>> Linear::toDenseMat(const Linear& form) {
    const MatrixShape s = form.shape();
    auto m = std::make_shared<brask::DenseMat<double>>(s.rows, s.cols);
    double* d = m->storage.data();
    for (const auto& t : form.terms) t.accumulateConstant(s, d);
    const double k = form.constant;
    if (k != 0.0) {
        // In a square form the number stands for a multiple of the identity. Stepping by rows + 1
        // walks the diagonal of the column-major data: positions 0, 4 and 8 for 3 x 3.
        if (s.rows == s.cols) {
            for (int i = 0; i < s.rows; ++i) d[static_cast<std::size_t>(i) * (s.rows + 1)] += k;
        } else {
            // A vector (or any other non-square form): the constant is every element.
            for (double& v : m->storage) v += k;
        }
    }
    return m;
}

// ---- fixed values -----------------------------------------------------------------

double LinTerm::substituteFixedValues(const FixedValueMap& fixed) {
    if (!hasVar()) return 0.0;
    const auto it = fixed.find(x.memory());
    if (it == fixed.end()) return 0.0;
    const auto& values = it->second;
    const RangeList list = x.normalizedRanges();
    // Looks for a fixed element before checking the shape, so a term that no fixed value touches
    // passes through unchanged instead of raising an error.
    bool any = false;
    for (const auto& r : list) {
        for (std::uint64_t i = r.start; i < r.end && !any; ++i) any = values.count(static_cast<int>(i)) > 0;
        if (any) break;
    }
    if (!any) return 0.0;
    // One number comes out: the term must be a row times a column (or one element).
    if (!shape().isScalarShape() || right)
        throw DimConsistentException(kLinearReadoutSource, __LINE__,
                                     "substituteFixedValues: the term's value is not one number");

    // Splits the elements into fixed ones, summed into t, and kept ones. With coefficient 2,
    // factor [3 4 5], indices 7, 8, 9 and index 8 fixed at 10, t is 40 and 80 is returned, while
    // [3 5] and indices 7 and 9 remain.
    double t = 0.0;
    std::vector<std::int64_t> kept;
    std::vector<double> keptLeft;
    // Counts elements across all ranges, because the factor is addressed by position in the view
    // and not by storage index.
    std::size_t p = 0;
    for (const auto& r : list)
        for (std::uint64_t i = r.start; i < r.end; ++i, ++p) {
            const double l = left ? left->getBroadcast(0, static_cast<int>(p)) : 1.0;
            const auto hit = values.find(static_cast<int>(i));
            if (hit != values.end()) {
                t += l * hit->second;
            } else {
                kept.push_back(static_cast<std::int64_t>(i));
                if (left) keptLeft.push_back(l);
            }
        }
    // Computed before the coefficient can be cleared below. A term that keeps some elements also
    // keeps its coefficient.
    const double contribution = coef * t;
    if (kept.empty()) {
        coef = 0.0;
        left.reset();
        x = Var();
    } else {
        const Memory m = x.memory();
        // The view and the factor are rebuilt from the same kept elements, so factor column k
        // still meets element k.
        x = Var(m, linear_detail::rangesOf(kept), static_cast<int>(kept.size()), 1);
        if (left) left = brask::makeDenseMat(1, static_cast<int>(keptLeft.size()), keptLeft);
    }
    return contribution;
}

// The fixed part is returned and not added to the form's constant, so the caller must account for
// it.
double Linear::substituteFixedValues(const FixedValueMap& fixed) {
    forgetCanonical();
    double s = 0.0;
    for (auto& t : terms) s += t.substituteFixedValues(fixed);
    simplify();
    return s;
}

// ---- element forms ------------------------------------------------------------------

std::vector<Linear> Linear::toElementForms(bool columnMajor) const {
    // Makes one scalar form per element of this form. The form's constant goes into each of them,
    // since it applies to all elements.
    const std::size_t n = static_cast<std::size_t>(rows()) * static_cast<std::size_t>(cols());
    std::vector<Linear> out(n);
    if (constant != 0.0)
        for (auto& f : out) f.constant = constant;
    for (const auto& t : terms) {
        std::vector<LinTerm> elements = t.toElementTerms(columnMajor);
        // A term with a single element counts for every element of the form, so it is copied into
        // all outputs. Full-size terms hand over one element each.
        if (elements.size() == 1) {
            for (auto& f : out) f.terms.push_back(elements.front());
        } else if (elements.size() == n) {
            for (std::size_t k = 0; k < n; ++k) out[k].terms.push_back(std::move(elements[k]));
        } else {
            throw DimConsistentException(kLinearReadoutSource, __LINE__,
                                         "toElementForms: a term does not have the form's shape");
        }
    }
    return out;
}

// ---- evaluation ------------------------------------------------------------------------

namespace {

// Plain numeric matrix used during evaluation. An axis of size 1 answers any index, so at(5, 2) on
// a 1 x 3 row reads d[2].
struct Dense {
    int rows = 1, cols = 1;
    std::vector<double> d;  // column-major
    double at(int i, int j) const {
        return d[static_cast<std::size_t>(rows == 1 ? 0 : i) + static_cast<std::size_t>(cols == 1 ? 0 : j) * rows];
    }
};

Dense denseOf(const Value& v) {
    Dense out{v.rows, v.cols, std::vector<double>(static_cast<std::size_t>(v.rows) * v.cols)};
    for (int j = 0; j < v.cols; ++j)
        for (int i = 0; i < v.rows; ++i) out.d[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * v.rows] = v.get(i, j);
    return out;
}

Dense scaledBy(Dense a, double s) {
    for (double& v : a.d) v *= s;
    return a;
}

// a op b for the operator codes, a 1 x 1 side scaling the other.
Dense combine(const Dense& a, TermOp op, const Dense& b) {
    const bool aScalar = a.rows == 1 && a.cols == 1, bScalar = b.rows == 1 && b.cols == 1;
    if (op == TermOp::MatrixProduct) {
        // A 1 x 1 side is handled before the inner sizes are compared, because scaling a 3 x 2
        // matrix by a number would fail that check.
        if (aScalar) return scaledBy(b, a.d[0]);
        if (bScalar) return scaledBy(a, b.d[0]);
        if (a.cols != b.rows)
            throw DimConsistentException(kLinearReadoutSource, __LINE__,
                                         "evaluate: inner sizes differ");
        Dense out{a.rows, b.cols, std::vector<double>(static_cast<std::size_t>(a.rows) * b.cols, 0.0)};
        for (int j = 0; j < b.cols; ++j)
            for (int k = 0; k < a.cols; ++k) {
                const double bk = b.d[static_cast<std::size_t>(k) + static_cast<std::size_t>(j) * b.rows];
                // A zero entry skips a whole column of a, so an infinity or NaN in that column
                // does not enter the sum through it.
                if (bk == 0.0) continue;
                for (int i = 0; i < a.rows; ++i)
                    out.d[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * a.rows] +=
                        a.d[static_cast<std::size_t>(i) + static_cast<std::size_t>(k) * a.rows] * bk;
            }
        return out;
    }
    // The elementwise and inner products share this path: both sides are spread to the larger size
    // on each axis, so 3 x 1 with 1 x 3 gives 3 x 3. The inner product then sums the entries.
    const int R = std::max(a.rows, b.rows), C = std::max(a.cols, b.cols);
    if ((a.rows != R && a.rows != 1) || (b.rows != R && b.rows != 1) || (a.cols != C && a.cols != 1) ||
        (b.cols != C && b.cols != 1))
        throw DimConsistentException(kLinearReadoutSource, __LINE__,
                                     "evaluate: shapes do not broadcast");
    Dense out{R, C, std::vector<double>(static_cast<std::size_t>(R) * C)};
    for (int j = 0; j < C; ++j)
        for (int i = 0; i < R; ++i) out.d[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * R] = a.at(i, j) * b.at(i, j);
    if (op == TermOp::Elementwise) return out;
    double s = 0.0;
    for (double v : out.d) s += v;
    return Dense{1, 1, {s}};
}

}  // namespace

// Writes the term's value to out in column-major order, so out needs room for as many elements as
// the term has. The left factor is applied first, then the right one, then the coefficient.
void LinTerm::evaluate(const ScalarValues& scalars, const VectorValues& vectors, double* out) const {
    Dense value;
    if (!hasVar()) {
        value = left ? scaledBy(denseOf(*left), coef) : Dense{1, 1, {coef}};
    } else {
        const Memory& m = x.memory();
        Dense xv{x.rows(), x.cols(), {}};
        if (m.size == 1) {
            // A one-element memory has its value in the scalar map. The view may repeat that
            // element, so the whole shape is filled with it.
            xv.d.assign(static_cast<std::size_t>(xv.rows) * xv.cols, scalars.at(m));
        } else {
            const std::vector<double>& data = vectors.at(m);
            xv.d = x.values(data.data(), data.size());
        }
        Dense v;
        // A 1 x 1 factor or variable means scaling, which combine handles; the matrix's own
        // product needs matching inner sizes.
        if (left && leftOp == TermOp::MatrixProduct && !(left->rows == 1 && left->cols == 1) &&
            !(xv.rows == 1 && xv.cols == 1)) {
            // L x through the matrix's own product, column by column of x.
            const brask::MatrixPtr m = asMatrix(left);
            if (m->cols != xv.rows)
                throw DimConsistentException(kLinearReadoutSource, __LINE__,
                                             "evaluate: inner sizes differ");
            v = Dense{m->rows, xv.cols, std::vector<double>(static_cast<std::size_t>(m->rows) * xv.cols)};
            for (int j = 0; j < xv.cols; ++j)
                m->gemv(xv.d.data() + static_cast<std::size_t>(j) * xv.rows,
                        v.d.data() + static_cast<std::size_t>(j) * m->rows, false, 1.0, 0.0);
        } else {
            v = left ? combine(denseOf(*left), leftOp, xv) : xv;
        }
        if (right) v = combine(v, rightOp, denseOf(*right));
        value = scaledBy(std::move(v), coef);
    }
    std::copy(value.d.begin(), value.d.end(), out);
}

std::vector<double> Linear::evaluate(const ScalarValues& scalars, const VectorValues& vectors) const {
    const MatrixShape s = shape();
    const std::size_t n = static_cast<std::size_t>(s.rows) * static_cast<std::size_t>(s.cols);
    // The constant is put into every element here, even for a square form, unlike in toDenseMat.
    std::vector<double> result(n, constant), scratch;
    for (const auto& t : terms) {
        const MatrixShape ts = t.shape();
        // Sized by the term's own shape, which may be 1 x 1 inside a larger form; such a term is
        // then added to all elements.
        scratch.assign(static_cast<std::size_t>(ts.rows) * static_cast<std::size_t>(ts.cols), 0.0);
        t.evaluate(scalars, vectors, scratch.data());
        if (ts.isScalarShape()) {
            for (double& r : result) r += scratch[0];
        } else if (ts == s) {
            for (std::size_t e = 0; e < n; ++e) result[e] += scratch[e];
        } else {
            throw DimConsistentException(kLinearReadoutSource, __LINE__,
                                         "evaluate: a term does not have the form's shape");
        }
    }
    return result;
}

// ---- layout index lists -------------------------------------------------------------------

void LinTerm::collectIndices(const VarLayout& layout, std::vector<int>& positions, std::vector<double>& coefs,
                             double& constant) const {
    // Appends a layout position and a coefficient for each contribution, treating the term as one
    // number. Repeated positions are not merged, and a term without a variable goes into the
    // constant.
    const int kind = structureKind();
    if (kind == TermKind::NoVar) {
        constant += constantValue();
        return;
    }
    // Puts the layout positions in logical column-major order, so that element (i, j) of x is
    // found at i + j * rows in the cases below.
    const std::vector<std::int64_t> pos =
        linear_detail::toLogicalOrder(x, expandRanges(Var::positionsInLayout(layout, x)));
    const std::size_t elements = static_cast<std::size_t>(x.rows()) * static_cast<std::size_t>(x.cols());
    // A shorter list means that some elements of x have no position, and the lookups below would
    // run past its end.
    if (pos.size() < elements)
        throw DimConsistentException(
            kLinearReadoutSource, __LINE__,
            "collectIndices: " + x.memory().name() + " is not fully in the layout");
    auto P = [&](std::size_t e) { return static_cast<int>(pos[e]); };
    auto emit = [&](int p, double c) {
        positions.push_back(p);
        coefs.push_back(c);
    };
    const std::size_t xr = static_cast<std::size_t>(x.rows());
    switch (kind) {
        case TermKind::LeftProduct:
            if (!left) {
                for (std::size_t e = 0; e < elements; ++e) emit(P(e), coef);
            } else {
                std::vector<int> r, c;
                std::vector<double> v;
                brask::toMatrix(left, true)->emitTriplets(r, c, v);
                // Column c of the factor meets element c of x. The row index is not used, as the
                // product is taken to be a single number.
                for (std::size_t k = 0; k < v.size(); ++k) emit(P(static_cast<std::size_t>(c[k])), coef * v[k]);
            }
            break;
        case TermKind::RightFactor: {
            std::vector<int> r, c;
            std::vector<double> v;
            brask::toMatrix(right, true)->emitTriplets(r, c, v);
            // Here x stands on the left, so the row index of the factor selects the element of x.
            for (std::size_t k = 0; k < v.size(); ++k) emit(P(static_cast<std::size_t>(r[k])), coef * v[k]);
            break;
        }
        case TermKind::TwoSided: {
            std::vector<int> lr, lc, rr, rc;
            std::vector<double> lv, rv;
            brask::toMatrix(left, true)->emitTriplets(lr, lc, lv);
            brask::toMatrix(right, true)->emitTriplets(rr, rc, rv);
            // Each pair of entries belongs to one element of x: with 3 rows in x, left column 2
            // and right row 1 select element 2 + 1 * 3 = 5. Its coefficient is the product of both
            // entries and coef.
            for (std::size_t a = 0; a < lv.size(); ++a)
                for (std::size_t b = 0; b < rv.size(); ++b)
                    emit(P(static_cast<std::size_t>(lc[a]) + static_cast<std::size_t>(rr[b]) * xr), coef * lv[a] * rv[b]);
            break;
        }
        case TermKind::LeftElementwise:
            // Splits e into row and column: with 3 rows, element 5 is row 2, column 1. A factor
            // with a size-1 axis is spread by entryAt.
            for (std::size_t e = 0; e < elements; ++e)
                emit(P(e), coef * linear_detail::entryAt(*left, static_cast<int>(e % xr), static_cast<int>(e / xr)));
            break;
        case TermKind::LeftInner: {
            std::vector<int> r, c;
            std::vector<double> v;
            brask::toMatrix(left, true)->emitTriplets(r, c, v);
            // An inner product pairs entries at the same place, so both indices of the factor's
            // entry locate the element of x.
            for (std::size_t k = 0; k < v.size(); ++k)
                emit(P(static_cast<std::size_t>(r[k]) + static_cast<std::size_t>(c[k]) * xr), coef * v[k]);
            break;
        }
        default:
            break;
    }
}

// Appends the entries of all terms, then the summed constant under position -1. A constant of zero
// adds no entry, so callers cannot count on one being there.
void Linear::collectIndices(const VarLayout& layout, std::vector<int>& positions, std::vector<double>& coefs) const {
    double c = constant;
    for (const auto& t : terms) t.collectIndices(layout, positions, coefs, c);
    if (c != 0.0) {  // a NaN counts as non-zero
        positions.push_back(-1);
        coefs.push_back(c);
    }
}

}  // namespace zq
