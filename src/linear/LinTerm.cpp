/*
 * Implements the basic operations on one summand coef * ((left leftOp x) rightOp right): building
 * it, asking about its structure, attaching a variable and adding its constant part to a buffer.
 * Constructors fold numeric 1 x 1 factors into coef, so an absent factor behaves as a scalar one
 * throughout. Most queries rest on hasVar, structureKind and shape, while checkShape decides
 * whether the fields fit together. The mutators do not run checkShape themselves. Two free helpers
 * at the end read per-element weights and compact index lists.
 */
#include "linear/LinTerm.h"

#include <algorithm>
#include <ostream>
#include <stdexcept>
#include <string>

#include "linear/LinearDetail.h"
#include "matrix/UnitaryOp.h"
#include "expr/ValueInspect.h"
#include "util/MyException.h"
#include "vars/VarIndexMap.h"

// The file name this source reports its errors under.
constexpr const char* kLinTermSource = "LinTerm.cpp";

namespace zq {

namespace {

using linear_detail::isFoldable;

bool isOneByOne(const MatrixShape& s) { return s.rows == 1 && s.cols == 1; }

// Each dimension is judged separately: 3 x 1 with 1 x 4 passes and later combines to 3 x 4, while
// 3 x 1 with 2 x 4 fails on rows.
bool dimsBroadcast(const MatrixShape& a, const MatrixShape& b) {
    return (a.rows == b.rows || a.rows == 1 || b.rows == 1) && (a.cols == b.cols || a.cols == 1 || b.cols == 1);
}

// Result shape of a op b for the term's shape rule. Unlike resultShape it
// never throws: elementwise shapes that do not broadcast give a back (the
// validity check reports them).
MatrixShape combineShape(const MatrixShape& a, TermOp op, const MatrixShape& b) {
    MatrixShape r;  // 1 x 1
    // A 1 x 1 operand acts as a scalar, so the other shape passes through unchanged. Inner sizes
    // are not compared here; that is left to checkShape.
    if (op == TermOp::MatrixProduct) {
        if (isOneByOne(a)) return b;
        if (isOneByOne(b)) return a;
        r.rows = a.rows;
        r.cols = b.cols;
        return r;
    }
    if (op == TermOp::Elementwise) {
        if (isOneByOne(a)) return b;
        if (isOneByOne(b)) return a;
        if (!dimsBroadcast(a, b)) return a;
        r.rows = std::max(a.rows, b.rows);
        r.cols = std::max(a.cols, b.cols);
        return r;
    }
    // The remaining code is the inner product, whose result is the 1 x 1 default.
    return r;
}

// An absent factor reports 1 x 1, which is neutral in combineShape, so callers need no null test.
MatrixShape shapeOf(const ValuePtr& v) {
    MatrixShape s;
    if (v) {
        s.rows = v->rows;
        s.cols = v->cols;
    }
    return s;
}

// Dereferences v directly, so the caller must have tested it for null.
bool factorValid(const ValuePtr& v) { return v->valid && v->checkShape() && !(v->rows == 1 && v->cols == 1); }

bool sameOptionalValue(const ValuePtr& a, const ValuePtr& b) {
    if (!a && !b) return true;
    if (!a || !b) return false;
    return isSameValue(a, b);
}

}  // namespace

// ---- construction -----------------------------------------------------------

LinTerm::LinTerm(ValuePtr&& value) : coef(1.0) {
    if (isFoldable(value)) coef = value->getBroadcast(0, 0);
    else left = std::move(value);
}

LinTerm::LinTerm(ValuePtr&& value, double c) : coef(c) {
    if (isFoldable(value)) coef *= value->getBroadcast(0, 0);
    else left = std::move(value);
}

LinTerm::LinTerm(ValuePtr&& l, const Var& v, double c) : coef(c), x(v) {
    if (isFoldable(l)) coef *= l->getBroadcast(0, 0);
    else left = std::move(l);
}

LinTerm::LinTerm(ValuePtr l, TermOp lop, const Var& v, TermOp rop, ValuePtr r, double c)
    : coef(c), left(std::move(l)), right(std::move(r)), leftOp(lop), rightOp(rop), x(v) {
    // The value is read before the pointer is dropped. The operator code must go back to
    // MatrixProduct along with it, because checkShape rejects an elementwise or inner code without
    // its factor. With c = 2 and an elementwise left factor of 3, the term ends as coef 6, no left
    // factor and leftOp MatrixProduct.
    if (isFoldable(left)) {
        coef *= left->getBroadcast(0, 0);
        left.reset();
        leftOp = TermOp::MatrixProduct;
    }
    if (isFoldable(right)) {
        coef *= right->getBroadcast(0, 0);
        right.reset();
        rightOp = TermOp::MatrixProduct;
    }
}

LinTerm LinTerm::make(const Var& v, double c) {
    if (c == 0.0) return LinTerm();
    return LinTerm(v, c);
}

// ---- queries ----------------------------------------------------------------

bool LinTerm::hasVar() const {
    if (!x.view) return false;
    const Memory& m = x.view->memory;
    const unsigned k = m.kind();
    return k >= Memory::kScalarElement && k <= Memory::kAuxiliary && m.keyWord() < Memory::kKeyLimit;
}

// Operator codes matter only for a lone left factor. With no factor the result is LeftProduct
// whatever leftOp holds, and any term with a right factor is RightFactor or TwoSided whatever its
// codes are.
int LinTerm::structureKind() const {
    if (!hasVar()) return TermKind::NoVar;
    if (!right) {
        if (!left || leftOp == TermOp::MatrixProduct) return TermKind::LeftProduct;
        if (leftOp == TermOp::Elementwise) return TermKind::LeftElementwise;
        return TermKind::LeftInner;
    }
    return left ? TermKind::TwoSided : TermKind::RightFactor;
}

// Without a variable the size counts as 1 x 1, so a constant term takes its shape from its factor
// alone.
int LinTerm::varRows() const { return hasVar() ? x.view->rows() : 1; }
int LinTerm::varCols() const { return hasVar() ? x.view->cols() : 1; }

// Combines from left to right. A 3 x 4 left factor, a 4 x 2 variable and a 2 x 5 right factor give
// 3 x 2 and then 3 x 5 under matrix products.
MatrixShape LinTerm::shape() const {
    MatrixShape v;
    v.rows = varRows();
    v.cols = varCols();
    return combineShape(combineShape(shapeOf(left), leftOp, v), rightOp, shapeOf(right));
}

// The answer is conservative: a term with a right factor and a nonzero coef reports false without
// looking at its factors.
bool LinTerm::isZero() const {
    if (coef == 0.0) return true;
    if (right) return false;
    if (left) return left->isZero();
    return false;
}

double LinTerm::constantValue() const { return left ? coef * left->get(0, 0) : coef; }

// A 1 x 1 left factor that is not foldable, such as a parametric one, has no fixed number yet and
// gives false.
bool LinTerm::isScalarConstant() const {
    if (hasVar() || !isOneByOne(shape())) return false;
    return !left || isFoldable(left);
}

bool LinTerm::hasParamCoefficient() const { return left && left->containsParam(); }

bool LinTerm::hasVarEqualTo(const Var& v) const { return hasVar() && x.view->isValid() && x == v; }

bool LinTerm::varIsOneOf(const std::vector<Var>& vars) const {
    return std::any_of(vars.begin(), vars.end(), [this](const Var& v) { return x == v; });
}

bool LinTerm::isRowVar() const { return !hasVar() || x.view->rows() == 1; }

bool LinTerm::isColumnUnlessElementwise() const { return leftOp != TermOp::Elementwise || cols() == 1; }

// Constant terms pass whatever their shape; the column test applies only to terms with a variable.
bool LinTerm::isColumnVarTerm() const {
    if (!hasVar()) return true;
    if (right) return false;
    return cols() == 1;
}

bool LinTerm::isWholeColumnVar() const {
    return hasVar() && cols() == 1 && x.view->isWhole() && !right && leftOp == TermOp::MatrixProduct;
}

// A left matrix factor is still accepted; only the view has to be whole. Constant terms pass here,
// whereas isWholeColumnVar refuses them.
bool LinTerm::isPlainWholeVar() const {
    if (!hasVar()) return true;
    return x.view->isWhole() && !right && leftOp == TermOp::MatrixProduct;
}

// The code of an absent factor is ignored, since that operator drops out of the term.
bool LinTerm::isMatrixProductForm() const {
    return (!left || leftOp == TermOp::MatrixProduct) && (!right || rightOp == TermOp::MatrixProduct);
}

bool LinTerm::checkShape() const {
    if (left && !factorValid(left)) return false;
    if (right && !factorValid(right)) return false;

    if (leftOp == TermOp::InnerProduct && rightOp == TermOp::InnerProduct) return false;
    if (leftOp == TermOp::InnerProduct && !left) return false;
    if (rightOp == TermOp::InnerProduct && !right) return false;
    if (leftOp == TermOp::Elementwise && rightOp == TermOp::Elementwise) return false;
    if (leftOp == TermOp::Elementwise && !left) return false;
    if (rightOp == TermOp::Elementwise && !right) return false;
    // Elementwise and inner products are allowed only with a single factor; a two-sided term must
    // use matrix products on both sides.
    if ((leftOp != TermOp::MatrixProduct || rightOp != TermOp::MatrixProduct) && left && right) return false;

    // A right factor needs a variable to act on, so a constant term may carry only a left one.
    if (hasVar()) {
        if (!x.view->isValid()) return false;
    } else if (right) {
        return false;
    }

    // Each factor is tested against the variable's own shape, with absent factors and an absent
    // variable standing in as 1 x 1.
    MatrixShape v;
    v.rows = varRows();
    v.cols = varCols();
    return shapeOf(left).isCompatible(leftOp, v) && v.isCompatible(rightOp, shapeOf(right));
}

// A constant term with a consistent left factor passes too, because no variable is demanded.
bool LinTerm::isLeftProductForm() const { return checkShape() && !right && leftOp == TermOp::MatrixProduct; }

std::ostream& LinTerm::dump(std::ostream& os, DumpContext ctx) const {
    const bool withVar = hasVar();
    // A coef of 1 is left out and -1 shrinks to a minus sign. Other values get a '*' only when
    // something follows, so coef 2 on L*x starts with "2*".
    if (coef == -1.0) {
        os << '-';
    } else if (coef != 1.0) {
        os << coef;
        if (withVar || left) os << '*';
    }
    if (!withVar) {
        if (left) left->dump(os, ctx);
        return os;
    }
    if (left) {
        if (leftOp == TermOp::MatrixProduct) {
            left->dump(os, ctx) << '*';
            x.view->dump(os, ctx);
        } else if (leftOp == TermOp::Elementwise) {
            left->dump(os, ctx) << ".*";
            x.view->dump(os, ctx);
        } else {
            os << '<';
            left->dump(os, ctx) << " , ";
            x.view->dump(os, ctx) << '>';
        }
        if (right) {
            if (rightOp == TermOp::MatrixProduct) right->dump(os << '*', ctx);
            else if (rightOp == TermOp::Elementwise) right->dump(os << ".*", ctx);
        }
        return os;
    }
    if (!right) return x.view->dump(os, ctx);
    if (rightOp == TermOp::MatrixProduct) {
        x.view->dump(os, ctx) << '*';
        right->dump(os, ctx);
    } else if (rightOp == TermOp::Elementwise) {
        x.view->dump(os, ctx) << ".*";
        right->dump(os, ctx);
    } else if (rightOp == TermOp::InnerProduct) {
        os << '<';
        x.view->dump(os, ctx) << " , ";
        right->dump(os, ctx) << '>';
    } else {
        x.view->dump(os, ctx);
    }
    return os;
}

// Coefficients and factors take no part, so two terms over the same variable can be equivalent in
// this order and still differ under equals.
bool LinTerm::operator<(const LinTerm& o) const {
    const int ka = structureKind(), kb = o.structureKind();
    if (ka != kb) return ka < kb;
    return x < o.x;
}

bool LinTerm::memoryLess(const LinTerm& a, const LinTerm& b) { return a.x.memory() < b.x.memory(); }

bool LinTerm::overlapsRanges(const Memory& memory, const RangeList& ranges) const {
    return hasVar() && x.view->memory == memory && rangesOverlap(x.view->normalizedRanges(), ranges);
}

bool LinTerm::intersects(const VarIndexMap& map) const {
    if (!hasVar()) return false;
    const Memory& m = x.view->memory;
    // The entry is confirmed first, so ranges is asked only about a Memory the map holds.
    if (!map.hasEntry(m)) return false;
    return rangesOverlap(x.view->normalizedRanges(), map.ranges(m));
}

void LinTerm::collectParams(ParamSet& out) const {
    if (left) zq::collectParams(left, out);
}

// ---- changes ----------------------------------------------------------------

bool LinTerm::replaceMemory(const Memory& from, const Memory& to) { return x.replaceMemory(from, to); }

// Only the view is exchanged; factors and operator codes stay, and the new shape is not checked
// against them.
bool LinTerm::replaceVar(const Var& from, const Var& to) {
    if (!(x == from)) return false;
    x = to;
    return true;
}

void LinTerm::accumulateConstant(const MatrixShape& target, double* buffer) const {
    // Widened before multiplying, so that a large target does not overflow int.
    const long long n = static_cast<long long>(target.rows) * target.cols;
    if (!left) {
        for (long long k = 0; k < n; ++k) buffer[k] += coef;
        return;
    }
    if (left->rows == 1 && left->cols == 1) {
        const double v = coef * left->getBroadcast(0, 0);
        for (long long k = 0; k < n; ++k) buffer[k] += v;
        return;
    }
    const int lr = left->rows, lc = left->cols;
    // Tiling a factor that does not divide the target would write outside it.
    if (target.rows % lr != 0 || target.cols % lc != 0)
        throw DimConsistentException(
            kLinTermSource, __LINE__,
            "accumulateConstant: target shape is not a multiple of the left factor");
    // c0 and r0 step over the top-left corners of the copies, j and i run inside one copy. For a 4
    // x 2 target and a 2 x 1 factor, the copy at r0 = 2, c0 = 1 fills buffer entries 6 and 7.
    // Entries are added to, so the caller must have initialised the buffer.
    for (int c0 = 0; c0 < target.cols; c0 += lc)
        for (int r0 = 0; r0 < target.rows; r0 += lr)
            for (int j = 0; j < lc; ++j)
                for (int i = 0; i < lr; ++i)
                    buffer[(r0 + i) + static_cast<long long>(c0 + j) * target.rows] += coef * left->get(i, j);
}

// ---- per-term algebra -------------------------------------------------------

LinTerm& LinTerm::timesVar(TermOp op, const Var& v) {
    if (hasVar() || right)
        throw OpMisMatchException(linear_error::kSource, linear_error::kTimesVar);
    // Without a left factor there is nothing for op to join, so the code is not stored. A
    // one-element variable merely scales the factor, and recording MatrixProduct keeps such a term
    // in the LeftProduct kind.
    if (left) {
        leftOp = op;
        if (v.view && v.view->rows() == 1 && v.view->cols() == 1) leftOp = TermOp::MatrixProduct;
    }
    x = v;
    return *this;
}

LinTerm& LinTerm::varTimes(const Var& v, TermOp op) {
    if (hasVar())
        throw OpMisMatchException(linear_error::kSource, linear_error::kVarTimesHasVar);
    if (left) {
        if (right)
            throw OpMisMatchException(linear_error::kSource,
                                      linear_error::kVarTimesBothFactors);
        // The constant was held on the left, but in x op L it stands on the right, so the factor
        // changes sides before the variable is set.
        right = std::move(left);
        left.reset();
    }
    x = v;
    rightOp = op;
    return *this;
}

LinTerm& LinTerm::timesVarTiled(const MatrixShape& target, TermOp op, const Var& v) {
    if (shape() != target) {
        left = makeChecked<TitleOp>(target.rows, target.cols, makeChecked<ScalarValue>(coef));
        // The coefficient now lives inside the tiled factor; keeping it here as well would count
        // it twice. A bare 3 with a 2 x 2 target becomes coef 1 and a 2 x 2 factor of threes.
        coef = 1.0;
    }
    return timesVar(op, v);
}

LinTerm& LinTerm::varTimesTiled(const Var& v, TermOp op, const MatrixShape& target) {
    if (shape() != target) {
        left = makeChecked<TitleOp>(target.rows, target.cols, makeChecked<ScalarValue>(coef));
        coef = 1.0;
    }
    return varTimes(v, op);
}

LinTerm& LinTerm::scale(double factor) {
    // Zero is absorbing: a zero term stays zero even for an infinite or NaN factor, and a factor
    // of 0 sets coef to exactly 0 where multiplying could give NaN.
    if (coef == 0.0) return *this;
    if (factor == 0.0) {
        coef = 0.0;
        left.reset();
    } else {
        coef *= factor;
    }
    return *this;
}

bool LinTerm::equals(const LinTerm& o) const {
    // A NaN coefficient compares unequal to everything, so such a term does not even equal itself.
    if (!(coef == o.coef)) return false;
    const bool va = hasVar(), vb = o.hasVar();
    if (va != vb) return false;
    if (va && x != o.x) return false;
    if (!sameOptionalValue(left, o.left)) return false;
    // Right factors and operator codes take part too: 2*(A*x) is not 2*(A.*x).
    if (!sameOptionalValue(right, o.right)) return false;
    // A code counts only if at least one side has the factor; leftover codes of absent factors do
    // not make terms differ.
    if ((left || o.left) && leftOp != o.leftOp) return false;
    if ((right || o.right) && rightOp != o.rightOp) return false;
    return true;
}

LinTerm LinTerm::coefficientTermFor(const Var& v) const {
    LinTerm t;
    if (!hasVarEqualTo(v)) return t;
    t.coef = coef;
    t.left = left;
    return t;
}

ValuePtr LinTerm::constantPart(const LinTerm& term) {
    if (term.left) {
        // With coef 1 the term's own factor pointer is returned without a wrapper, so the result
        // shares that value with the term.
        if (term.coef != 1.0) return makeChecked<ConstantTimesOp>(term.coef, term.left);
        return term.left;
    }
    return makeChecked<ScalarValue>(term.coef);
}

bool LinTerm::touchesIndices(const std::map<Memory, std::set<int>>& indices) const {
    if (!hasVar()) return false;
    const auto it = indices.find(x.view->memory);
    if (it == indices.end()) return false;
    const std::set<int>& set = it->second;
    if (set.empty()) return false;
    for (const IndexRange& r : x.view->normalizedRanges()) {
        // Skips empty ranges and those starting beyond the largest listed index. The second test
        // also keeps the cast to int below in range, as start is then no larger than an int
        // already in the set.
        if (r.start >= r.end || r.start > static_cast<std::uint64_t>(*set.rbegin())) continue;
        // The first listed index at or after start decides, since ranges exclude their end. For
        // indices {2, 9}, the range from 3 to 9 misses and the range from 3 to 10 hits.
        const auto hit = set.lower_bound(static_cast<int>(r.start));
        if (hit != set.end() && static_cast<std::uint64_t>(*hit) < r.end) return true;
    }
    return false;
}

// ---- free functions ---------------------------------------------------------

std::vector<double> varWeights(const std::map<Memory, std::vector<double>>& weights, const Var& v) {
    // at throws std::out_of_range when the Memory has no weights.
    const std::vector<double>& w = weights.at(v.memory());
    const RangeList list = v.normalizedRanges();
    std::vector<double> out;
    out.reserve(static_cast<std::size_t>(totalLength(list)));
    for (const IndexRange& r : list) {
        // Checked before copying, because the iterators below would otherwise run past the vector.
        // An end equal to the size is fine, as it is exclusive.
        if (r.end > w.size())
            throw std::out_of_range("varWeights: weights of " + v.memory().name() + " end before element " +
                                    std::to_string(r.end - 1));
        out.insert(out.end(), w.begin() + static_cast<std::ptrdiff_t>(r.start),
                   w.begin() + static_cast<std::ptrdiff_t>(r.end));
    }
    return out;
}

void compactIndexWeights(std::vector<std::pair<long, double>>& list) {
    auto dropZeros = [&list] {
        list.erase(std::remove_if(list.begin(), list.end(), [](const auto& p) { return p.second == 0.0; }),
                   list.end());
    };
    // Dropping zeros first can bring equal indices together: (4, 1), (5, 0), (4, 2) becomes one
    // entry (4, 3).
    dropZeros();
    // The guard matters for an empty list, which resize(keep + 1) would otherwise grow by a
    // made-up entry.
    if (list.size() >= 2) {
        std::size_t keep = 0;
        for (std::size_t k = 1; k < list.size(); ++k) {
            // keep marks the last merged entry and never passes k, so the list is compacted in
            // place. Equal indices that are not adjacent stay separate.
            if (list[k].first == list[keep].first) list[keep].second += list[k].second;
            else list[++keep] = list[k];
        }
        list.resize(keep + 1);
    }
    // Merging can cancel weights, as with (4, 1), (4, -1), so zeros are removed again.
    dropZeros();
}

}  // namespace zq
