// Two-operand nodes of constant and parameter expressions: sums, differences,
// matrix, elementwise and Kronecker products, and the product of a 1 x 1
// non-constant with a matrix. Entries are computed from the operands on demand.
#pragma once

#include <string>
#include <vector>

#include "expr/Value.h"

namespace zq {

class BinaryOp : public Value {
public:
    ValuePtr lhs;
    ValuePtr rhs;
    // Set by zq::simplify when it found an operand of a sum free of variables
    // and parameters and not zero: the sum is then not zero either, and the
    // question is not asked of the whole tree again.
    bool knownNonZero = false;

    BinaryOp(ValuePtr lhs, ValuePtr rhs);

    // Same shape as the operand replaced, else DimConsistentException
    // ("BinaryOp.cpp", 20) / ("BinaryOp.cpp", 27) and nothing changes.
    void setLhs(ValuePtr v);
    void setRhs(ValuePtr v);

    bool containsVar() const override { return hasVar_; }
    bool containsParam() const override { return hasParam_; }
    void simplify() override;
    std::vector<ValuePtr> children() const override { return {lhs, rhs}; }
    bool checkShape() const override;

    // Left text, operator text, right text; non-leaf operands in parentheses.
    std::ostream& dumpInfix(std::ostream& os, const char* opText, DumpContext ctx = 0) const;

protected:
    void refreshFromOperands();
    void refreshContent();
    double L(int i, int j) const { return lhs->getBroadcast(i, j); }
    double R(int i, int j) const { return rhs->getBroadcast(i, j); }
    bool isOneByOne() const { return rows == 1 && cols == 1; }

private:
    bool hasVar_ = false;
    bool hasParam_ = false;
};

// Sum with broadcasting of rows and columns; shapes that do not broadcast
// leave the node 1 x 1 and not valid.
class PlusOp : public BinaryOp, public ValueCommonCRTP<PlusOp> {
public:
    PlusOp(ValuePtr lhs, ValuePtr rhs);
    bool isZero() const override { return !knownNonZero && lhs->isZero() && rhs->isZero(); }
    bool isConstScalar() const override;
    bool checkShape() const override;
    std::ostream& dump(std::ostream& os, DumpContext ctx = 0) const override;
    double get(int i, int j) const override;
};

class MinusOp : public BinaryOp, public ValueCommonCRTP<MinusOp> {
public:
    MinusOp(ValuePtr lhs, ValuePtr rhs);
    bool isZero() const override { return lhs->isZero() && rhs->isZero(); }
    bool isConstScalar() const override;
    bool checkShape() const override;
    std::ostream& dump(std::ostream& os, DumpContext ctx = 0) const override;
    double get(int i, int j) const override { return L(i, j) - R(i, j); }
};

class TimesOp : public BinaryOp, public ValueCommonCRTP<TimesOp> {
public:
    TimesOp(ValuePtr lhs, ValuePtr rhs);
    bool isZero() const override { return lhs->isZero() || rhs->isZero(); }
    bool isConstScalar() const override;
    bool checkShape() const override;
    std::ostream& dump(std::ostream& os, DumpContext ctx = 0) const override;
    double get(int i, int j) const override;
};

// Elementwise product; operands smaller than the common shape are tiled to it
// (a tiling that does not fit throws ("Value.h", 279)).
class DotTimesOp : public BinaryOp, public ValueCommonCRTP<DotTimesOp> {
public:
    DotTimesOp(ValuePtr lhs, ValuePtr rhs);
    bool isZero() const override { return lhs->isZero() || rhs->isZero(); }
    bool isConstScalar() const override;
    bool checkShape() const override;
    std::ostream& dump(std::ostream& os, DumpContext ctx = 0) const override;
    double get(int i, int j) const override { return L(i, j) * R(i, j); }
};

class KroneProd : public BinaryOp, public ValueCommonCRTP<KroneProd> {
public:
    KroneProd(ValuePtr lhs, ValuePtr rhs);
    bool isZero() const override { return lhs->isZero() || rhs->isZero(); }
    bool isConstScalar() const override;
    std::ostream& dump(std::ostream& os, DumpContext ctx = 0) const override;
    double get(int i, int j) const override {
        int c = rhs->rows, d = rhs->cols;
        return L(i / c, j / d) * R(i % c, j % d);
    }
};

// A 1 x 1 value that is not a known constant (a parameter, say) times a matrix.
class ScalarParamTimesOp : public BinaryOp, public ValueCommonCRTP<ScalarParamTimesOp> {
public:
    ScalarParamTimesOp(ValuePtr scalar, ValuePtr matrix);
    void simplify() override {}
    bool checkShape() const override;
    std::ostream& dump(std::ostream& os, DumpContext ctx = 0) const override;
    double get(int i, int j) const override { return lhs->get(0, 0) * R(i, j); }
};

}  // namespace zq
