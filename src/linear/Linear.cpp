/*
 * Answers questions about a linear form, appends to it, prunes or rebinds its terms, and tests
 * whether one matrix value is a multiple of another. The queries walk the term list and combine
 * what each term reports about itself. The building functions only append or add to the constant,
 * so like terms and zeros stay side by side until simplify() runs. Functions that erase or rewrite
 * terms in place first drop the canonical_ record, because the += that takes a whole form relies
 * on it to skip renormalising.
 */
#include "linear/Linear.h"

#include <algorithm>
#include <cmath>
#include <ostream>

#include "expr/ValueInspect.h"
#include "expr/Param.h"
#include "linear/LinearDetail.h"

namespace zq {

namespace {

using linear_detail::isFoldable;

// Stricter than isFoldable: a 1 x 1 value that contains a parameter is refused, so it stays a term
// and keeps its link to the parameter.
bool isPlainConstant(const ValuePtr& v) { return isFoldable(v) && !v->containsVar() && !v->containsParam(); }

// Entry (i, j), a 1 x 1 value answering every index.
double entryOf(const Value& v, int i, int j) { return (v.rows == 1 && v.cols == 1) ? v.get(0, 0) : v.get(i, j); }

}  // namespace

// ---- construction -----------------------------------------------------------

Linear::Linear(ValuePtr&& value) {
    if (!value) return;
    if (isPlainConstant(value)) constant = value->getBroadcast(0, 0);
    else terms.emplace_back(std::move(value));
}

Linear::Linear(const Var& x) { terms.emplace_back(x); }

// ---- queries ----------------------------------------------------------------

int Linear::rows() const {
    // Starting at 1 gives a form without terms, which is just its constant, the shape 1 x 1.
    int r = 1;
    for (const auto& t : terms) r = std::max(r, t.rows());
    return r;
}

int Linear::cols() const {
    int c = 1;
    for (const auto& t : terms) c = std::max(c, t.cols());
    return c;
}

MatrixShape Linear::shape() const {
    MatrixShape s;
    for (const auto& t : terms) {
        const MatrixShape ts = t.shape();
        s.rows = std::max(s.rows, ts.rows);
        s.cols = std::max(s.cols, ts.cols);
    }
    return s;
}

int Linear::termKind() const {
    bool plainVar = false;
    int kind = -1;
    bool mixed = false;
    for (const auto& t : terms) {
        const int k = t.structureKind();
        if (k == TermKind::NoVar) continue;
        // A bare variable fits beside whatever other kind is present, so it is only remembered and
        // decides the result when no other variable term does. For example, x plus a TwoSided term
        // reports TwoSided, not Mixed.
        if (k == TermKind::LeftProduct && !t.left) {
            plainVar = true;
            continue;
        }
        if (kind < 0) kind = k;
        else if (kind != k) mixed = true;
    }
    if (mixed) return TermKind::Mixed;
    if (kind >= 0) return kind;
    return plainVar ? TermKind::LeftProduct : TermKind::NoVar;
}

bool Linear::isZero() const {
    if (constant != 0.0) return false;
    // Nothing is merged here: x - x still holds two terms and is reported as non-zero until
    // simplify() cancels them.
    return terms.empty() || (terms.size() == 1 && terms[0].isZero());
}

bool Linear::hasVarTerm() const {
    return std::any_of(terms.begin(), terms.end(), [](const LinTerm& t) { return t.hasVar(); });
}

int Linear::varTermCount() const {
    return static_cast<int>(std::count_if(terms.begin(), terms.end(), [](const LinTerm& t) { return t.hasVar(); }));
}

bool Linear::allTermsHaveVar() const {
    return constant == 0.0 && std::all_of(terms.begin(), terms.end(), [](const LinTerm& t) { return t.hasVar(); });
}

bool Linear::isSingleScalarVar() const {
    const LinTerm* only = nullptr;
    for (const auto& t : terms) {
        if (!t.hasVar()) continue;
        if (only) return false;
        only = &t;
    }
    // Without a variable term the answer is true before the constant or the remaining terms are
    // looked at.
    if (!only) return true;
    if (terms.size() > 1 || only->structureKind() != TermKind::LeftProduct || constant != 0.0) return false;
    return !only->left || isFoldable(only->left);
}

bool Linear::isScalarTermSum() const {
    return std::all_of(terms.begin(), terms.end(),
                       [](const LinTerm& t) { return t.isLeftProductForm() && t.isRowVar(); });
}

bool Linear::hasParamCoefficient() const {
    return std::any_of(terms.begin(), terms.end(), [](const LinTerm& t) { return t.hasParamCoefficient(); });
}

void Linear::collectParams(ParamSet& out) const {
    for (const auto& t : terms) t.collectParams(out);
}

bool Linear::isShapeUniform() const {
    if (terms.empty()) return true;
    const MatrixShape s = shape();
    if (s.rows == 1 && s.cols == 1) return true;
    // In a form larger than 1 x 1, a non-zero constant is a scalar spread over every element, so
    // it counts as a part of another shape.
    if (constant != 0.0) return false;
    const MatrixShape first = terms[0].shape();
    return std::all_of(terms.begin() + 1, terms.end(), [&first](const LinTerm& t) { return t.shape() == first; });
}

bool Linear::checkShape() const {
    if (terms.empty()) return true;
    for (const auto& t : terms)
        if (!t.checkShape()) return false;
    const MatrixShape first = terms[0].shape();
    for (std::size_t k = 1; k < terms.size(); ++k)
        if (!isShapeCompatible(first, terms[k].shape())) return false;
    return true;
}

std::ostream& Linear::dump(std::ostream& os, DumpContext ctx) const {
    for (std::size_t k = 0; k < terms.size(); ++k) {
        if (k > 0) {
            os << ' ';
            // Only the plus is written here; a minus comes out with the number itself.
            if (terms[k].coef > 0.0) os << '+';
        }
        terms[k].dump(os, ctx);
    }
    if (constant != 0.0) {
        if (!terms.empty()) {
            os << ' ';
            if (constant > 0.0) os << '+';
        }
        os << constant;
    }
    return os;
}

std::vector<Var> Linear::vars() const {
    std::set<Var> set;
    collectVars(set);
    return std::vector<Var>(set.begin(), set.end());
}

void Linear::collectVars(std::set<Var>& out) const {
    for (const auto& t : terms)
        if (t.hasVar()) out.insert(t.x);
}

void Linear::collectFactors(std::set<ValuePtr>& out) const {
    for (const auto& t : terms) {
        if (t.left) out.insert(t.left);
        if (t.right) out.insert(t.right);
    }
}

bool Linear::sameTerms(const Linear& other) const {
    // The comparison depends on order, so x + y and y + x differ unless both were sorted by
    // simplify(). A NaN constant equals nothing, not even itself.
    if (!(constant == other.constant) || terms.size() != other.terms.size()) return false;
    for (std::size_t k = 0; k < terms.size(); ++k)
        if (!terms[k].equals(other.terms[k])) return false;
    return true;
}

bool Linear::dependsOnParam(ID key) const {
    ParamSet params;
    collectParams(params);
    return std::any_of(params.begin(), params.end(), [key](const std::shared_ptr<Param>& p) { return p->key() == key; });
}

// ---- building ---------------------------------------------------------------

Linear& Linear::addTerm(const LinTerm& t) {
    // Appending need not drop canonical_: appendCanonical picks up terms beyond the recorded
    // length as new ones, and if the push moves the buffer, the address check fails and the full
    // normalisation runs.
    terms.push_back(t);
    return *this;
}

Linear& Linear::addTerm(LinTerm&& t) {
    terms.push_back(std::move(t));
    return *this;
}

Linear& Linear::addProductTerm(ValuePtr v, const Var& x) {
    terms.emplace_back(std::move(v), x, 1.0);
    return *this;
}

Linear& Linear::operator+=(ValuePtr v) {
    if (!v) return *this;  // nothing to add
    // Uses isFoldable alone, unlike addScaledValue, so a 1 x 1 parameter value is frozen into the
    // constant and later changes of the parameter no longer reach this form.
    if (isFoldable(v)) constant += v->getBroadcast(0, 0);
    else terms.emplace_back(std::move(v));
    return *this;
}

Linear& Linear::addScaledValue(ValuePtr v, double a) {
    if (!v) return *this;
    if (isPlainConstant(v)) constant += a * v->getBroadcast(0, 0);
    else terms.emplace_back(std::move(v), a);
    return *this;
}

Linear& Linear::addVar(const Var& x, double coef) {
    terms.emplace_back(x, coef);
    return *this;
}

Linear& Linear::addScaled(const Linear& other, double a) {
    // Adding a form to itself would grow the list while it is being walked. The copy has another
    // address, so the nested call takes the normal path; with constant 4 and a = 2 the constant
    // becomes 4 + 2 * 4 = 12.
    if (&other == this) {
        const Linear copy = other;
        return addScaled(copy, a);
    }
    constant += a * other.constant;
    terms.reserve(terms.size() + other.terms.size());
    for (const auto& t : other.terms) {
        terms.push_back(t);
        terms.back().scale(a);
    }
    return *this;
}

Linear operator+(const Linear& form, double c) {
    Linear out = form;
    out.constant += c;
    return out;
}

// ---- pruning and rebinding --------------------------------------------------

void Linear::removeConstantPart() {
    // The prefix check compares only the buffer, the length and the first and last terms, so a
    // change in the middle could pass unnoticed if the record stayed valid.
    forgetCanonical();
    constant = 0.0;
    terms.erase(std::remove_if(terms.begin(), terms.end(), [](const LinTerm& t) { return !t.hasVar(); }),
                terms.end());
}

void Linear::removeZeroTerms() {
    forgetCanonical();
    if (terms.size() == 1) {
        const LinTerm& t = terms[0];
        const MatrixShape s = t.shape();
        // A lone zero 3 x 2 matrix stays, while a lone zero variable term goes whatever its size.
        // simplify() compares the shape before and after and puts a zero matrix back if it shrank.
        if (t.isZero() && ((s.rows == 1 && s.cols == 1) || t.hasVar())) terms.clear();
        return;
    }
    terms.erase(std::remove_if(terms.begin(), terms.end(), [](const LinTerm& t) { return t.isZero(); }),
                terms.end());
}

void Linear::replaceMemory(const Memory& from, const Memory& to) {
    // New memories can change the sort order and make terms mergeable, so the old prefix can no
    // longer be taken as sorted and merged.
    forgetCanonical();
    for (auto& t : terms) t.replaceMemory(from, to);
}

void Linear::replaceVar(const Var& from, const Var& to) {
    forgetCanonical();
    for (auto& t : terms) t.replaceVar(from, to);
}

bool Linear::absorbConstantTerm(const LinTerm& t) {
    // On false nothing has changed and the caller still has to place the term itself.
    if (t.left || t.right || t.hasVar()) return false;
    constant += t.coef;
    return true;
}

// ---- proportionality --------------------------------------------------------

bool proportionalRatio(const ValuePtr& p, const ValuePtr& q, double& ratio, bool& found) {
    // Two all-zero values return true with found false and ratio 0, so callers must check found
    // before using the ratio. After a false return, ratio and found may hold what was seen before
    // the mismatch.
    found = false;
    ratio = 0.0;
    const bool pScalar = p->rows == 1 && p->cols == 1;
    const bool qScalar = q->rows == 1 && q->cols == 1;
    // Shapes that neither match nor broadcast cannot be read side by side.
    if (!pScalar && !qScalar && (p->rows != q->rows || p->cols != q->cols)) return false;
    const int rows = pScalar ? q->rows : p->rows;
    const int cols = pScalar ? q->cols : p->cols;
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < cols; ++j) {
            const double a = entryOf(*p, i, j), b = entryOf(*q, i, j);
            const bool az = a == 0.0, bz = b == 0.0;
            if (az && bz) continue;
            // A zero facing a non-zero entry fits no common non-zero ratio, and leaving here also
            // keeps b from being zero in the division.
            if (az || bz) return false;
            const double r = a / b;
            // The first non-zero pair sets the ratio and later pairs are compared with it, so
            // small deviations do not add up. For p = (2, 0, 6) and q = (1, 0, 3) both ratios are
            // 2; with q = (1, 0, 2) the last is 3 and the test fails. The negated comparison also
            // rejects a NaN difference.
            if (!found) {
                ratio = r;
                found = true;
            } else if (!(std::abs(ratio - r) <= 1e-6)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace zq
