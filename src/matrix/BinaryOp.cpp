/*
 * Derives the shape, cached flags and text form of two-operand expression nodes, and computes
 * entries from the operands on demand. Each constructor first lets BinaryOp reject null operands
 * and derive leaf count, depth and content flags, then sets the node's own rows and columns. The
 * sum marks operands that do not fit as not valid, while the difference and the matrix product
 * take their shape unchecked and leave the comparison to checkShape. Since containsVar and
 * containsParam read cached flags, code that replaces an operand has to refresh them, as the
 * setters and simplify do.
 */
#include "matrix/BinaryOp.h"

#include <algorithm>
#include <climits>
#include <ostream>

#include "expr/ErrorSites.h"
#include "matrix/Simplify.h"
#include "matrix/UnitaryOp.h"

// The file name this source reports its errors under.
constexpr const char* kBinaryOpSource = "BinaryOp.cpp";

namespace zq {

namespace {

// Rows and columns broadcast: each pair equal or one side 1.
bool shapesBroadcast(const Value& a, const Value& b) {
    return areBroadcastCompatible({{a.rows, a.cols}, {b.rows, b.cols}});
}

// Yields 0 when the product does not fit an int: 65536 times 65536 is 2^32, so KroneProd passes 0
// on as the dimension.
int checkedProduct(int a, int b) {
    int p;
    if (__builtin_mul_overflow(a, b, &p)) return 0;  // refused by the setter
    return p;
}

}  // namespace

void BinaryOp::setLhs(ValuePtr v) {
    if (!v || *v != *lhs) throw DimConsistentException(expr_error::kBinaryLeftShape);
    lhs = std::move(v);
    // Both marks were earned with the old operand. A sum that kept knownNonZero would go on
    // denying isZero after its operands had been replaced by zeros.
    simplifiedMark = false;
    knownNonZero = false;
    refreshContent();
}

void BinaryOp::setRhs(ValuePtr v) {
    if (!v || *v != *rhs) throw DimConsistentException(expr_error::kBinaryRightShape);
    rhs = std::move(v);
    simplifiedMark = false;
    knownNonZero = false;
    refreshContent();
}

BinaryOp::BinaryOp(ValuePtr l, ValuePtr r) : lhs(std::move(l)), rhs(std::move(r)) {
    // This test has to precede the refresh calls, which dereference both operands.
    if (!lhs || !rhs)
        throw OpMisMatchException(kBinaryOpSource, __LINE__, "operator node without operand");
    refreshFromOperands();
    refreshContent();
}

void BinaryOp::refreshContent() {
    hasVar_ = lhs->containsVar() || rhs->containsVar();
    hasParam_ = lhs->containsParam() || rhs->containsParam();
}

void BinaryOp::refreshFromOperands() {
    numeric = lhs->numeric && rhs->numeric;
    leafCount = addLeafCounts(lhs->leafCount, rhs->leafCount);
    int d = std::max(lhs->depth, rhs->depth);
    // Saturates at INT_MAX, where adding 1 would be signed overflow.
    depth = d == INT_MAX ? INT_MAX : d + 1;
}

void BinaryOp::simplify() {
    lhs = zq::simplify(lhs);
    rhs = zq::simplify(rhs);
    writable = false;
    // Simplified operands may differ in depth and leaf count, so the values derived from them are
    // computed again.
    refreshFromOperands();
    refreshContent();
}

bool BinaryOp::checkShape() const {
    return lhs->valid && lhs->checkShape() && rhs->valid && rhs->checkShape();
}

std::ostream& BinaryOp::dumpInfix(std::ostream& os, const char* opText, DumpContext ctx) const {
    auto side = [&](const ValuePtr& v) {
        if (v->isLeaf()) {
            v->dump(os, ctx);
        } else {
            os << "(";
            v->dump(os, ctx);
            os << ")";
        }
    };
    side(lhs);
    os << opText;
    side(rhs);
    return os;
}

// ---- sum ------------------------------------------------------------------

PlusOp::PlusOp(ValuePtr l, ValuePtr r) : BinaryOp(std::move(l), std::move(r)) {
    if (!shapesBroadcast(*lhs, *rhs)) {
        valid = false;
        return;
    }
    // A side of 1 stretches to the other operand's side: 3 x 1 plus 1 x 4 gives 3 x 4.
    std::vector<int> s = broadcastShape({{lhs->rows, lhs->cols}, {rhs->rows, rhs->cols}});
    setRows(s[0]);
    setCols(s[1]);
}

bool PlusOp::isConstScalar() const {
    return isOneByOne() && lhs->isConstScalar() && rhs->isConstScalar();
}

bool PlusOp::checkShape() const {
    return shapesBroadcast(*lhs, *rhs) || (*this == *lhs && *lhs == *rhs);
}

double PlusOp::get(int i, int j) const {
    // A dimension of size 1 pins its index to 0. With a 3 x 1 left operand, entry (2, 3) of the
    // sum reads its element (2, 0).
    int p = lhs->rows == 1 ? 0 : i, q = lhs->cols == 1 ? 0 : j;
    int s = rhs->rows == 1 ? 0 : i, t = rhs->cols == 1 ? 0 : j;
    return L(p, q) + R(s, t);
}

std::ostream& PlusOp::dump(std::ostream& os, DumpContext ctx) const { return dumpInfix(os, "+", ctx); }

// ---- difference -----------------------------------------------------------

MinusOp::MinusOp(ValuePtr l, ValuePtr r) : BinaryOp(std::move(l), std::move(r)) {
    setRows(lhs->rows);
    setCols(lhs->cols);
}

bool MinusOp::isConstScalar() const {
    return isOneByOne() && lhs->isConstScalar() && rhs->isConstScalar();
}

bool MinusOp::checkShape() const { return *this == *lhs && *rhs == *lhs; }

std::ostream& MinusOp::dump(std::ostream& os, DumpContext ctx) const { return dumpInfix(os, "-", ctx); }

// ---- matrix product -------------------------------------------------------

TimesOp::TimesOp(ValuePtr l, ValuePtr r) : BinaryOp(std::move(l), std::move(r)) {
    setRows(lhs->rows);
    setCols(rhs->cols);
}

bool TimesOp::isConstScalar() const {
    if (!isOneByOne()) return false;
    // A 1 x 1 product can come from 1 x n times n x 1, so the operands need not be scalars. A zero
    // operand makes the result the constant 0 even when the other one holds a parameter.
    return (lhs->isConstScalar() && rhs->isConstScalar()) || lhs->isZero() || rhs->isZero();
}

bool TimesOp::checkShape() const {
    return rows == lhs->rows && cols == rhs->cols && lhs->cols == rhs->rows;
}

double TimesOp::get(int i, int j) const {
    double sum = 0.0;
    for (int k = 0; k < lhs->cols; ++k) sum += L(i, k) * R(k, j);
    return sum;
}

std::ostream& TimesOp::dump(std::ostream& os, DumpContext ctx) const { return dumpInfix(os, "*", ctx); }

// ---- elementwise product --------------------------------------------------

DotTimesOp::DotTimesOp(ValuePtr l, ValuePtr r) : BinaryOp(std::move(l), std::move(r)) {
    int M = std::max(lhs->rows, rhs->rows), N = std::max(lhs->cols, rhs->cols);
    // The common shape is fixed before either operand is replaced. For 1 x 3 and 2 x 1 it is 2 x
    // 3, and both sides are tiled to it.
    if (lhs->cols < rhs->cols || lhs->rows < rhs->rows) lhs = makeChecked<TitleOp>(M, N, lhs);
    if (rhs->rows != M || rhs->cols != N) rhs = makeChecked<TitleOp>(M, N, rhs);
    setRows(lhs->rows);
    setCols(lhs->cols);
}

bool DotTimesOp::isConstScalar() const {
    if (!isOneByOne()) return false;
    return (lhs->isConstScalar() && rhs->isConstScalar()) || lhs->isZero() || rhs->isZero();
}

bool DotTimesOp::checkShape() const { return *this == *rhs && *lhs == *rhs; }

std::ostream& DotTimesOp::dump(std::ostream& os, DumpContext ctx) const {
    return dumpInfix(os, ".*", ctx);
}

// ---- Kronecker product ----------------------------------------------------

KroneProd::KroneProd(ValuePtr l, ValuePtr r) : BinaryOp(std::move(l), std::move(r)) {
    // Every element of the left operand becomes a block of the right one's shape, so 2 x 3 with 4
    // x 5 gives 8 x 15.
    setRows(checkedProduct(lhs->rows, rhs->rows));
    setCols(checkedProduct(lhs->cols, rhs->cols));
}

bool KroneProd::isConstScalar() const {
    return isOneByOne() && lhs->isConstScalar() && rhs->isConstScalar();
}

std::ostream& KroneProd::dump(std::ostream& os, DumpContext ctx) const {
    os << "KroneProd(";
    lhs->dump(os, ctx) << ",";
    rhs->dump(os, ctx);
    return os << ")";
}

// ---- 1 x 1 non-constant times a matrix ------------------------------------

ScalarParamTimesOp::ScalarParamTimesOp(ValuePtr s, ValuePtr m) : BinaryOp(std::move(s), std::move(m)) {
    setRows(rhs->rows);
    setCols(rhs->cols);
}

bool ScalarParamTimesOp::checkShape() const {
    // The base test checks both operands recursively; the 1 x 1 condition matters because get
    // reads only element (0, 0) of lhs.
    return BinaryOp::checkShape() && lhs->rows == 1 && lhs->cols == 1;
}

std::ostream& ScalarParamTimesOp::dump(std::ostream& os, DumpContext ctx) const {
    if (lhs->isLeaf()) {
        lhs->dump(os, ctx) << "*";
    } else {
        os << "(";
        lhs->dump(os, ctx) << ")*";
    }
    if (rhs->isLeaf()) return rhs->dump(os, ctx);
    os << "(";
    rhs->dump(os, ctx);
    return os << ")";
}

}  // namespace zq
