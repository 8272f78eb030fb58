/*
 * Evaluates, reshapes, prints and analyses a weighted sum of scalar kernels over one variable.
 * Constructors and bind store the parameters and the variable, then flatten a matrix-shaped
 * variable to one column, because the element loops pair entry i of a parameter column with
 * element i of the view. The analysis methods build on each other: isZero and isLinear rest on
 * isTriviallyZero and isConstant, and linearConstant on constantPart. Values are held by shared
 * pointer, so changes here replace a, b or c instead of writing into a value another term may
 * hold. A fixed part must be read with fixedPartValue before dropFixedElements removes it from the
 * view.
 */
#include "prox/BasicPFun.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <sstream>

#include "matrix/BinaryOp.h"
#include "vars/FunctionNames.h"
#include "matrix/Simplify.h"
#include "matrix/ValueAlgebra.h"
#include "matrix/DenseMat.h"
#include "matrix/MatrixConstruction.h"
#include "prox/ErrorSites.h"
#include "prox/ParamAccess.h"
#include "prox/ScalarKernels.h"
#include "vars/AbsentBound.h"
#include "vars/IndexRange.h"

namespace zq {

using pfun::broadcastCoeff;

// The run-time kind selects a template argument K, so each kernel is its own instantiation; the
// second lambda supplies the 0 for a kind without a kernel.
double basicPFunValue(int kind, double t) {
    return pfun::dispatchKind(
        kind, [t]<int K>() { return pfun::kernel<K>(t); }, [] { return 0.0; });
}

namespace {

ValuePtr scalar(double x) { return std::make_shared<ScalarValue>(x); }

ValuePtr asDoubleMatrix(const ValuePtr& v) {
    if (!v) throw OpMisMatchException(prox_error::kBasicPFun, "null parameter value");
    return brask::toMatrix(v, true);
}

// Passes the same pointer through, so a setter shares the value with its caller. A null throws
// before the member is assigned, which leaves the old parameter in place.
ValuePtr requireValue(const ValuePtr& v) {
    if (!v) throw OpMisMatchException(prox_error::kBasicPFun, "null parameter value");
    return v;
}

// A 1 x 1 numeric constant without variable or parameter inside.
bool isNumberValue(const ValuePtr& v) {
    return v && v->rows == 1 && v->cols == 1 && v->isConstant();
}

bool isOneByOneNumeric(const ValuePtr& v) {
    return v && v->numeric && v->rows == 1 && v->cols == 1;
}

// Nothing for 0 and 1, " -" for -1, " m * " below 0, "m*" otherwise.
void writeFactor(std::ostream& os, double m) {
    // Since 0 writes nothing, just like 1, print has to deal with a zero coefficient and a zero
    // scale before it calls this.
    if (m == 0.0 || m == 1.0) return;
    if (m == -1.0) {
        os << " -";
    } else if (m < 0.0) {
        os << ' ' << m << " * ";
    } else {
        os << m << '*';
    }
}

// simplify(a .* b)
ValuePtr simplifiedProduct(const ValuePtr& x, const ValuePtr& y) {
    return simplify(makeChecked<DotTimesOp>(x, y));
}

constexpr double kNoBound = kAbsentBound;  // the shared absent-bound threshold
// An absolute tolerance, also for large bounds: 1 and 1.000000005 count as equal. It also keeps
// the width that setInterval divides by above 1e-8.
constexpr double kBoundsEqual = 1e-8;

}  // namespace

// ---- construction ------------------------------------------------------------

BasicPFun::BasicPFun() : a(scalar(1.0)), b(scalar(0.0)), c(scalar(1.0)) {}

BasicPFun::BasicPFun(int k) : BasicPFun() { kind = k; }

BasicPFun::BasicPFun(int k, const Var& x) : BasicPFun() {
    setMainVar(x);
    prepare();
    kind = k;
    normalizeShape();
}

BasicPFun::BasicPFun(int k, const ValuePtr& scale, const Var& x) : BasicPFun() {
    a = asDoubleMatrix(scale);
    setMainVar(x);
    prepare();
    kind = k;
    normalizeShape();
}

BasicPFun::BasicPFun(int k, const ValuePtr& scale, const ValuePtr& shift, const Var& x) : BasicPFun() {
    a = asDoubleMatrix(scale);
    b = asDoubleMatrix(shift);
    setMainVar(x);
    prepare();
    kind = k;
    normalizeShape();
}

BasicPFun::BasicPFun(int k, const ValuePtr& scale, const ValuePtr& shift, const ValuePtr& coef)
    : BasicPFun() {
    a = asDoubleMatrix(scale);
    b = asDoubleMatrix(shift);
    c = asDoubleMatrix(coef);
    kind = k;
    normalizeShape();
}

// Replaces the first variable alone and leaves shapes as they are; the callers follow it with
// prepare and normalizeShape.
void BasicPFun::setMainVar(const Var& x) {
    if (vars.empty()) {
        vars.push_back(x);
    } else {
        vars.front() = x;
    }
}

void BasicPFun::setScale(const ValuePtr& v) { a = requireValue(v); }

// Set the variable first: without a valid view the shift is stored as given. On a 6 x 1 variable a
// 2 x 3 value is reshaped, while a 2 x 1 value has the wrong entry count and is tiled. setScale
// and setCoef do no such fitting.
void BasicPFun::setShift(const ValuePtr& v) {
    requireValue(v);
    Var x = mainVar();
    ValuePtr s = v;
    if (x.hasValidVariableView() && !(v->rows == 1 && v->cols == 1) &&
        (v->rows != x.rows() || v->cols != x.cols())) {
        if (v->rows * v->cols == x.rows() * x.cols()) {
            s = reshape(v, MatrixShape(x.rows(), x.cols()));
        } else {
            s = tile(x.rows(), x.cols(), v);
        }
    }
    b = s;
}

void BasicPFun::setCoef(const ValuePtr& v) { c = requireValue(v); }
void BasicPFun::setScale(double x) { a = scalar(x); }
void BasicPFun::setShift(double x) { b = scalar(x); }
void BasicPFun::setCoef(double x) { c = scalar(x); }

void BasicPFun::resetParams() {
    a = scalar(1.0);
    b = scalar(0.0);
    c = scalar(1.0);
}

// Shift and coefficient survive a rebind, apart from the reshape in normalizeShape, so a reused
// term needs resetParams first if it is to start from b = 0 and c = 1.
void BasicPFun::bind(const ValuePtr& scale, const Var& x) {
    a = requireValue(scale);
    setMainVar(x);
    prepare();
    normalizeShape();
}

void BasicPFun::bind(const Var& x, double scale) {
    a = scalar(scale);
    setMainVar(x);
    prepare();
    normalizeShape();
}

// A variable that already has one column, or no view, returns early and leaves the parameters
// untouched. A 2 x 3 variable becomes 6 x 1, and each parameter that is not 1 x 1 is reshaped to 6
// x 1 with it.
void BasicPFun::normalizeShape() {
    Var x = mainVar();
    if (!x.hasView() || x.cols() < 2) return;
    x.vectorize();
    vars.front() = x;
    // prepare leads back into this method, so the flattened view must be stored first: the nested
    // call then sees one column and returns at once.
    prepare();
    const int n = x.rows() * x.cols();
    for (ValuePtr* p : {&a, &b, &c}) {
        if (*p && !((*p)->rows == 1 && (*p)->cols == 1)) *p = reshape(*p, MatrixShape(n, 1));
    }
}

// Takes the largest row count, so a parameter column can exceed the view: a one-row variable with
// a 4 x 1 shift gives 4 here but 1 from operatorSize, where an existing view settles the count.
int BasicPFun::size() const {
    const Var x = mainVar();
    int n = x.hasView() ? x.rows() : 0;
    for (const ValuePtr* p : {&a, &b, &c}) {
        if (*p) n = std::max(n, (*p)->rows);
    }
    return n;
}

int BasicPFun::operatorSize() const {
    if (!vars.empty() && vars.front().hasView()) return vars.front().rows();
    int n = 0;
    for (const ValuePtr* p : {&a, &b, &c}) {
        if (*p) n = std::max(n, (*p)->rows);
    }
    return n;
}

// The null tests come first because the loops below dereference all three parameters, and the view
// is checked before its shape is compared.
bool BasicPFun::isWellFormed() const {
    if (vars.empty() || !a || !b || !c) return false;
    for (const ValuePtr* p : {&a, &b, &c}) {
        const Value& v = **p;
        if (!v.valid || !v.checkShape() || v.containsVar()) return false;
    }
    const Var& x = vars.front();
    if (!x.hasValidVariableView()) return false;
    for (const ValuePtr* p : {&a, &b, &c}) {
        const Value& v = **p;
        if (!(v.rows == 1 && v.cols == 1) && (v.rows != x.rows() || v.cols != x.cols())) return false;
    }
    // What remains is kinds 5 to 8 and numbers outside 0 to 16, which need every c_i >= 0. The
    // negated comparison also turns down NaN.
    const bool signFree = (kind >= 0 && kind <= 4) || (kind >= 9 && kind <= 16);
    if (!signFree) {
        for (int j = 0; j < c->cols; ++j) {
            for (int i = 0; i < c->rows; ++i) {
                if (!(c->getBroadcast(i, j) >= 0.0)) return false;
            }
        }
    }
    return true;
}

// ---- interface -----------------------------------------------------------------

std::string BasicPFun::name() const {
    return basicPFunKindName(static_cast<unsigned>(kind));
}

// The set holds pointers, so a value shared by two parameters is collected once.
void BasicPFun::collectParams(std::set<ValuePtr>& out) const {
    for (const ValuePtr* p : {&a, &b, &c}) {
        if (*p) out.insert(*p);
    }
}

bool BasicPFun::isConvex() const {
    if (kind == PFUN_IDENTITY || kind == PFUN_ZERO) return true;
    if (!c) return weight >= 0.0;
    // The term of element i is (w * c_i) * h(...): convex kernels need a
    // nonnegative product, the concave min(t, 0) a nonpositive one.
    const bool concave = kind == PFUN_MIN_NEG0;
    // With weight 1, c_i = -2 passes for the concave kernel and fails for the convex ones. A NaN
    // product fails both negated tests, so the term is then reported as not convex.
    for (int j = 0; j < c->cols; ++j) {
        for (int i = 0; i < c->rows; ++i) {
            double s = weight * c->getBroadcast(i, j);
            if (concave ? !(s <= 0.0) : !(s >= 0.0)) return false;
        }
    }
    return true;
}

std::ostream& BasicPFun::print(std::ostream& os, DumpContext ctx) const {
    // Guards the code below, which reads the first variable and all three parameters without
    // further null tests.
    if (!isWellFormed()) return os << "0";
    const int n = size();
    const Var& x = vars.front();
    if (n != 1) os << "sum( ";
    if (isNumberValue(c) && c->getBroadcast(0, 0) == 0.0) {
        os << "0*";
        x.dump(os, ctx);
        if (n != 1) os << ")";
        return os;
    }
    if (kind == PFUN_ZERO) {
        // no coefficient
    } else if (isNumberValue(c)) {
        double m = c->getBroadcast(0, 0);
        // The one half of the square is folded into the printed number: c = 6 prints the factor 3,
        // and c = 2 gives 1, which writeFactor leaves out.
        if (kind == PFUN_SQUARE) m *= 0.5;
        writeFactor(os, m);
    } else {
        if (kind == PFUN_SQUARE) os << "0.5*";
        c->dump(os, ctx);
        os << (n == 1 ? " * " : " .* ");
    }
    // The argument is built apart, in the default number format.
    std::ostringstream arg;
    bool varWritten = false;
    if (isNumberValue(a)) {
        double m = a->getBroadcast(0, 0);
        if (m != 0.0) {
            writeFactor(arg, m);
            x.dump(arg, ctx);
            varWritten = true;
        }
    } else {
        a->dump(arg, ctx);
        arg << (n == 1 ? " * " : " .* ");
        x.dump(arg, ctx);
        varWritten = true;
    }
    // The shift is subtracted, so its sign flips in print: after a written x, b = 3 appends -3 and
    // b = -3 appends +3. With a zero scale there is no x, so b = -3 prints a bare 3 and b = 0 a
    // single 0.
    if (isNumberValue(b)) {
        double m = b->getBroadcast(0, 0);
        if (m > 0.0) {
            arg << -m;
        } else if (m < 0.0) {
            if (varWritten) arg << " +";
            arg << -m;
        } else if (m == 0.0 && arg.tellp() == 0) {
            arg << "0";
        }
    } else if (b->isLeaf()) {
        arg << " -";
        b->dump(arg, ctx);
    } else {
        arg << " -(";
        b->dump(arg, ctx);
        arg << ")";
    }
    os << basicPFunFormula(n == 1, kind, arg.str());
    if (n != 1) os << ")";
    return os;
}

void BasicPFun::scaleCoef(const ValuePtr& s) { c = dotTimes(0, c, 0, requireValue(s), 1.0); }

// ---- analysis ------------------------------------------------------------------

bool BasicPFun::isTriviallyZero() const {
    // For an indicator c is not consulted; the scale must be zero and the point -b must lie in the
    // set. For the box, b = -0.5 gives h(0.5) = 0 and the answer is true. Apart from the equality
    // kind, a column-shaped b answers false here, and isZero then tests it entry by entry.
    const bool indicator = kind >= PFUN_IND_BOX01 && kind <= PFUN_IND_LE0;
    if (!indicator) return c->isZero() || kind == PFUN_ZERO;
    if (!a->isZero()) return false;
    // The term is the constant h(-b).
    const bool scalarB = isOneByOneNumeric(b);
    const double b0 = scalarB ? b->getBroadcast(0, 0) : 0.0;
    switch (kind) {
    case PFUN_IND_BOX01: return scalarB && -1.0 <= b0 && b0 <= 0.0;
    case PFUN_IND_EQ0: return b->isZero();
    case PFUN_IND_GE0: return scalarB && b0 <= 0.0;
    default: return scalarB && b0 >= 0.0;  // indLe0
    }
}

bool BasicPFun::isConstant() const { return isTriviallyZero() || a->isZero(); }

bool BasicPFun::isZero() const {
    if (isTriviallyZero()) return true;
    if (!isConstant()) return false;
    // Past isConstant the kernel argument is -b_i whatever x is, so checking the rows of b is
    // enough. A 1 x 1 shift settles all elements with one test.
    for (int i = 0; i < b->rows; ++i) {
        if (!(basicPFunValue(kind, -broadcastCoeff(*b, i)) == 0.0)) return false;
    }
    return true;
}

bool BasicPFun::isLinear() const {
    return c->isZero() || isConstant() || kind == PFUN_IDENTITY || kind == PFUN_ZERO;
}

bool BasicPFun::isLinearOnAnyOf(const std::vector<Var>& list) const {
    if (!isLinear()) return false;
    const Var x = mainVar();
    return std::any_of(list.begin(), list.end(), [&](const Var& v) { return v == x; });
}

namespace {

// Element i of p, 0 past the rows of a column (only a malformed function
// reads there).
double elementOrZero(const Value& p, int i) {
    if (p.numeric && p.rows == 1 && p.cols == 1) return p.get(0, 0);
    return i < p.rows ? p.get(i, 0) : 0.0;
}

}  // namespace

double BasicPFun::constantPart() const {
    if (isTriviallyZero() || c->isZero()) return 0.0;
    // The identity kind comes before the isConstant test because it has a constant part even when
    // it depends on x.
    if (kind == PFUN_IDENTITY) {
        // -sum c_i * b_i over every entry of the parameters.
        if (b->isZero()) return 0.0;
        const bool scalarC = isOneByOneNumeric(c), scalarB = isOneByOneNumeric(b);
        double sum = 0.0;
        // Two numbers stand for every element, so the count has to enter: b = 2, c = 3 and 4
        // elements give a sum of 24 and a result of -24. In the mixed cases below, the column
        // supplies the count.
        if (scalarC && scalarB) {
            const Var x = mainVar();
            const int m = x.hasView() ? x.rows() * x.cols() : operatorSize();
            sum = b->get(0, 0) * (m * c->get(0, 0));
        } else if (scalarC) {
            const double cv = c->get(0, 0);
            for (int j = 0; j < b->cols; ++j)
                for (int i = 0; i < b->rows; ++i) sum += b->get(i, j) * cv;
        } else if (scalarB) {
            const double bv = b->get(0, 0);
            for (int j = 0; j < c->cols; ++j)
                for (int i = 0; i < c->rows; ++i) sum += c->get(i, j) * bv;
        } else {
            // Entry by entry over c: a shorter shift would be read past its end.
            if (b->rows < c->rows || b->cols < c->cols)
                throw DimConsistentException(prox_error::kBasicPFun, "shift has fewer entries than the coefficient");
            for (int j = 0; j < c->cols; ++j)
                for (int i = 0; i < c->rows; ++i) sum += c->get(i, j) * b->get(i, j);
        }
        return -sum;
    }
    if (!isConstant()) return 0.0;
    // Independent of x: sum c_i * h(-b_i) over the elements and the entries.
    const Var x = mainVar();
    // 1 x 1 parameters repeat over the n elements: with 5 elements and numbers for b and c, the
    // same c * h(-b) is added five times. A longer parameter column raises n.
    int n = x.hasView() ? x.rows() * x.cols() : operatorSize();
    if (!isOneByOneNumeric(b)) n = std::max(n, b->rows);
    if (!isOneByOneNumeric(c)) n = std::max(n, c->rows);
    double sum = 0.0;
    for (int i = 0; i < n; ++i) sum += elementOrZero(*c, i) * basicPFunValue(kind, -elementOrZero(*b, i));
    return sum;
}

double BasicPFun::linearConstant() const {
    if (kind != PFUN_IDENTITY || b->isZero()) return 0.0;
    return constantPart() * weight;
}

// Discards the constant, so read linearConstant first; afterwards it returns 0.
void BasicPFun::clearShift() {
    if (kind == PFUN_IDENTITY && !b->isZero()) b = scalar(0.0);
}

// The weight is left alone in every case. Kinds without a branch keep c, since the code has no
// rewrite for them.
void BasicPFun::absorbCoef() {
    switch (kind) {
    case PFUN_IDENTITY:
        // c * (a * x - b) equals (c * a) * x - c * b: c = 3, a = 2, b = 1 becomes a = 6, b = 3, c
        // = 1. Both products read the old c, so it is reset last.
        b = simplifiedProduct(c, b);
        a = simplifiedProduct(c, a);
        c = scalar(1.0);
        break;
    case PFUN_IND_BOX01:
    case PFUN_IND_EQ0:
    case PFUN_IND_GE0:
    case PFUN_IND_LE0:
        // A positive multiple of a function that is 0 or +inf is the same function, so c can
        // become 1. A zero c is kept because it would change the term.
        if (!c->isZero()) c = scalar(1.0);
        break;
    case PFUN_SQUARE:
        // Only without a shift can the scale leave the square: c = 2 and a = 3 become c = 18 and a
        // = 1.
        if (b->isZero()) {
            c = simplifiedProduct(c, simplifiedProduct(a, a));
            a = scalar(1.0);
        }
        break;
    case PFUN_ZERO:
        c = scalar(1.0);
        a = scalar(1.0);
        b = scalar(0.0);
        break;
    default:
        break;
    }
}

// The map is keyed by storage and holds positions in that storage, not in the view. The ranges are
// half-open, so r.end is not tested.
bool BasicPFun::hasFixedElements(const FixedIndexMap& fixed) const {
    const Var x = mainVar();
    auto it = fixed.find(x.memory());
    if (it == fixed.end()) return false;
    for (const auto& r : x.normalizedRanges()) {
        for (std::uint64_t j = r.start; j < r.end; ++j) {
            if (it->second.count(static_cast<int>(j))) return true;
        }
    }
    return false;
}

double BasicPFun::fixedPartValue(const FixedValueMap& fixed) const {
    const Var x = mainVar();
    auto it = fixed.find(x.memory());
    if (it == fixed.end()) return 0.0;
    double sum = 0.0;
    int i = 0;
    for (const auto& r : x.normalizedRanges()) {
        // j walks the storage while i counts elements of the view, and i advances past free
        // elements too. For a view of positions 5 to 7 with 6 fixed at 2, the parameters are read
        // at i = 1; a = 3 and b = 1 there give t = 5.
        for (std::uint64_t j = r.start; j < r.end; ++j, ++i) {
            auto f = it->second.find(static_cast<int>(j));
            if (f == it->second.end()) continue;
            const double t = broadcastCoeff(*a, i) * f->second - broadcastCoeff(*b, i);
            sum += broadcastCoeff(*c, i) * basicPFunValue(kind, t);
        }
    }
    return sum * weight;
}

// False covers two cases: the storage is not in the map and nothing changed, or free elements
// remain and the term now covers just those.
bool BasicPFun::dropFixedElements(const FixedValueMap& fixed) {
    auto it = fixed.find(mainVar().memory());
    if (it == fixed.end()) return false;
    const Var x = mainVar();
    const RangeList ranges = x.normalizedRanges();
    if (ranges.empty()) return true;
    // Indices locate the free elements in the storage and build the new view; positions locate
    // them in the old parameter columns. For a view of 5 to 7 with 6 fixed, these are 5, 7 and 0,
    // 2.
    std::vector<int> freeIndices, freePositions;
    int pos = 0;
    for (const auto& r : ranges) {
        for (std::uint64_t j = r.start; j < r.end; ++j, ++pos) {
            if (!it->second.count(static_cast<int>(j))) {
                freeIndices.push_back(static_cast<int>(j));
                freePositions.push_back(pos);
            }
        }
    }
    if (freeIndices.empty()) return true;
    const int count = static_cast<int>(freeIndices.size());
    auto gather = [&](const ValuePtr& p) -> ValuePtr {
        if (p->rows == 1 && p->cols == 1) return p;
        std::vector<double> data(static_cast<std::size_t>(count));
        for (int k = 0; k < count; ++k) data[static_cast<std::size_t>(k)] = broadcastCoeff(*p, freePositions[k]);
        return brask::makeDenseMat(count, 1, data);
    };
    // All three parameters are gathered before any member is assigned, so a throw up to this point
    // leaves the term whole, and view and parameters change together.
    ValuePtr na = gather(a), nb = gather(b), nc = gather(c);
    Var nx(x.memory(), rangesFromIndices(freeIndices), count, 1);
    a = na;
    b = nb;
    c = nc;
    vars.front() = nx;
    prepare();
    return false;
}

std::pair<double, double> BasicPFun::impliedBounds() const {
    constexpr double inf = std::numeric_limits<double>::infinity();
    if (kind < PFUN_IND_BOX01 || kind > PFUN_IND_LE0) return {-inf, inf};
    // Only the first entry of each parameter is read, so the result holds for 1 x 1 parameters
    // alone.
    const double av = a->get(0, 0), bv = b->get(0, 0);
    // A zero scale makes the indicator a constant: it bounds nothing.
    if (av == 0.0 || std::isnan(av)) return {-inf, inf};
    const double r = bv / av;
    // Each case solves the kernel's condition on a * x - b for x, and a negative scale swaps the
    // two ends. For the box, a = 2 and b = 4 give 2 to 2.5, while a = -2 and b = 4 give -2.5 to
    // -2.
    switch (kind) {
    case PFUN_IND_BOX01:
        return av > 0.0 ? std::pair{r, (bv + 1.0) / av} : std::pair{(bv + 1.0) / av, r};
    case PFUN_IND_EQ0: return {r, r};
    case PFUN_IND_GE0: return av > 0.0 ? std::pair{r, inf} : std::pair{-inf, r};
    default: return av > 0.0 ? std::pair{-inf, r} : std::pair{r, inf};  // indLe0
    }
}

// The vector has one entry per element in each case, also when it is all zeros. The weight is not
// in it, unlike in linearConstant: a = 2 and c = 3 give 6 for any weight.
std::vector<double> BasicPFun::linearCoefficients() const {
    const Var x = mainVar();
    const int m = x.hasView() ? x.rows() * x.cols() : operatorSize();
    std::vector<double> v(static_cast<std::size_t>(std::max(m, 0)), 0.0);
    if (kind != PFUN_IDENTITY || isZero() || c->isZero() || a->isZero()) return v;
    pfun::requireElements(*a, m);
    pfun::requireElements(*c, m);
    for (int i = 0; i < m; ++i) v[static_cast<std::size_t>(i)] += broadcastCoeff(*a, i) * broadcastCoeff(*c, i);
    return v;
}

// ---- whole storage and builders ---------------------------------------------------

bool BasicPFun::coversWholeMemory(const ProximalFunction& f) {
    // The first valid storage is the reference that later variables must match. Ranges 0 to 3 and
    // 3 to 6 join into 0 to 6 and cover a storage of size 6; a gap leaves two ranges and the
    // answer is false.
    if (f.vars.empty()) return false;
    const Memory* current = nullptr;
    RangeList list;
    for (const auto& v : f.vars) {
        const Memory& m = v.memory();
        if (current && current->isValid()) {
            if (m != *current) return false;
        } else {
            current = &m;
        }
        RangeList r = v.normalizedRanges();
        list.insert(list.end(), r.begin(), r.end());
    }
    compactRanges(list);
    const Memory& first = f.vars.front().memory();
    return list.size() == 1 && list[0].start == 0 &&
           list[0].end == static_cast<std::uint64_t>(first.size);
}

std::shared_ptr<BasicPFun> BasicPFun::zeroOnVarOf(const BasicPFun& other) {
    auto f = std::make_shared<BasicPFun>();
    f->vars.push_back(other.mainVar());
    f->normalizeShape();
    f->kind = PFUN_ZERO;
    return f;
}

namespace {

// Fills kind, scale and shift of an interval indicator on s * x + o. The
// function keeps kind 16 when a bound is not a number.
void setInterval(BasicPFun& f, double s, double o, double l, double u) {
    // The scale s must already be in f, because the equality and one-sided branches set only the
    // shift.
    if (std::isnan(l) || std::isnan(u)) return;
    // Tested before the crossed case, so bounds crossed by no more than the tolerance still give
    // an equality instead of the empty set.
    if (std::fabs(l - u) <= kBoundsEqual) {
        f.kind = PFUN_IND_EQ0;
        f.setShift(l - o);
    } else if (l > u) {
        // Crossed bounds: the indicator of the empty set, +inf everywhere.
        f.kind = PFUN_IND_EQ0;
        // With a = 0 and b = 1 the kernel sees -1 for every x, which never equals 0.
        f.setScale(0.0);
        f.setShift(1.0);
    } else if (l > -kNoBound && u < kNoBound) {
        f.kind = PFUN_IND_BOX01;
        // Maps the interval onto 0 to 1. With s = 2, o = 1, l = 3, u = 7 this gives a = 0.5 and b
        // = 0.5, so x = 1 maps to 0 and x = 3 to 1.
        f.setScale(s / (u - l));
        f.setShift((l - o) / (u - l));
    } else if (l <= -kNoBound) {
        f.kind = PFUN_IND_LE0;
        f.setShift(u - o);
    } else {
        f.kind = PFUN_IND_GE0;
        f.setShift(l - o);
    }
}

}  // namespace

std::shared_ptr<BasicPFun> BasicPFun::boundIndicatorOn(const ProximalFunction& other, double l,
                                                       double u) {
    // The new term keeps its default scale of 1, which matches the s = 1 passed to setInterval.
    auto f = std::make_shared<BasicPFun>();
    f->vars.push_back(other.mainVar());
    f->normalizeShape();
    setInterval(*f, 1.0, 0.0, l, u);
    return f;
}

std::shared_ptr<BasicPFun> BasicPFun::boundIndicator(const Var& x, double s, double o, double l,
                                                     double u) {
    auto f = std::make_shared<BasicPFun>();
    // bind stores s as the scale and has to run before setInterval, which may then overwrite it
    // for a box or an empty set.
    f->bind(x, s);
    setInterval(*f, s, o, l, u);
    return f;
}

}  // namespace zq
