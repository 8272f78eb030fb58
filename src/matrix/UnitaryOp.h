// One-operand nodes of constant and parameter expressions. A node holds its
// operand and no entries: every entry is read through the operand on demand.
#pragma once

#include <vector>

#include "expr/Value.h"

namespace zq {

// Operator nodes keep whether a variable or parameter occurs below them, so
// the question is answered without walking the tree; replace operands through
// the setters (or simplify) so this stays right.
class UnitaryOp : public Value {
public:
    ValuePtr operand;

    explicit UnitaryOp(ValuePtr operand);

    // v must have exactly the current operand's shape, else
    // DimConsistentException ("UnitaryOp.cpp", 12) and nothing changes.
    void setOperand(ValuePtr v);

    bool containsVar() const override { return hasVar_; }
    bool containsParam() const override { return hasParam_; }
    void simplify() override;
    bool isZero() const override { return operand->isZero(); }
    // The node itself is 1 x 1 and its operand a 1 x 1 constant.
    bool isConstScalar() const override;
    std::vector<ValuePtr> children() const override { return {operand}; }
    bool checkShape() const override { return operand->valid && operand->checkShape(); }

protected:
    // Refreshes numeric, depth and leafCount from the operand.
    void refreshFromOperand();
    // Refreshes the variable and parameter flags.
    void refreshContent();
    // The operand's text, in parentheses unless it is a leaf.
    std::ostream& dumpOperand(std::ostream& os, DumpContext ctx) const;
    double op(int i, int j) const { return operand->getBroadcast(i, j); }

private:
    bool hasVar_ = false;
    bool hasParam_ = false;
};

class TransposeOp : public UnitaryOp, public ValueCommonCRTP<TransposeOp> {
public:
    explicit TransposeOp(ValuePtr operand);
    std::ostream& dump(std::ostream& os, DumpContext ctx = 0) const override;
    double get(int i, int j) const override { return op(j, i); }
    // Writes through to the operand's entry (j, i) when the operand is writable.
    void set(int i, int j, double x) override;
};

class ConstantTimesOp : public UnitaryOp, public ValueCommonCRTP<ConstantTimesOp> {
public:
    double factor;
    ConstantTimesOp(double factor, ValuePtr operand);
    // Also merges one level of a nested scaling into this node.
    void simplify() override;
    std::ostream& dump(std::ostream& os, DumpContext ctx = 0) const override;
    double get(int i, int j) const override { return op(i, j) * factor; }
};

// Tiling: the operand repeated to the node's shape. A target that is not a
// whole multiple of the operand's shape leaves the node 1 x 1 and not valid.
class TitleOp : public UnitaryOp, public ValueCommonCRTP<TitleOp> {
public:
    TitleOp(int rows, int cols, ValuePtr operand);
    TitleOp(const MatrixShape& target, ValuePtr operand);
    bool checkShape() const override;
    std::ostream& dump(std::ostream& os, DumpContext ctx = 0) const override;
    double get(int i, int j) const override { return op(i % operand->rows, j % operand->cols); }
};

// Rows [begin, end) of the operand; a negative begin is 0, a negative end the
// operand's row count.
class RowSubRangeOp : public UnitaryOp, public ValueCommonCRTP<RowSubRangeOp> {
public:
    int begin, end;
    RowSubRangeOp(int begin, int end, ValuePtr operand);
    bool checkShape() const override;
    std::ostream& dump(std::ostream& os, DumpContext ctx = 0) const override;
    double get(int i, int j) const override { return op(i + begin, j); }
};

class ColSubRangeOp : public UnitaryOp, public ValueCommonCRTP<ColSubRangeOp> {
public:
    int begin, end;
    ColSubRangeOp(int begin, int end, ValuePtr operand);
    bool checkShape() const override;
    std::ostream& dump(std::ostream& os, DumpContext ctx = 0) const override;
    double get(int i, int j) const override { return op(i, j + begin); }
};

// Strided sub-ranges, one (start, stop, step) per dimension (rows, then
// columns); stop is exclusive, so a dimension holds ceil((stop - start) / step)
// entries. One or two dimensions; anything else, a step below 1, a negative
// start or stop, or a range reaching past the operand leaves the node refused
// by its checks.
class SubSetRangeOp : public UnitaryOp, public ValueCommonCRTP<SubSetRangeOp> {
public:
    std::vector<int> starts, stops, steps;
    SubSetRangeOp(std::vector<int> starts, std::vector<int> stops, std::vector<int> steps,
                  ValuePtr operand);
    bool checkShape() const override;
    std::ostream& dump(std::ostream& os, DumpContext ctx = 0) const override;
    double get(int i, int j) const override;

private:
    static int count(int start, int stop, int step);
};

// The n x n diagonal matrix of an n x 1 column.
class DiagOp : public UnitaryOp, public ValueCommonCRTP<DiagOp> {
public:
    explicit DiagOp(ValuePtr operand);
    bool checkShape() const override;
    std::ostream& dump(std::ostream& os, DumpContext ctx = 0) const override;
    double get(int i, int j) const override { return i != j ? 0.0 : op(i, 0); }
};

// Copies of the operand along the block diagonal of the node's shape.
class DiagBlockOp : public UnitaryOp, public ValueCommonCRTP<DiagBlockOp> {
public:
    DiagBlockOp(int rows, int cols, ValuePtr operand);
    bool checkShape() const override;
    std::ostream& dump(std::ostream& os, DumpContext ctx = 0) const override;
    double get(int i, int j) const override;
};

// The operand's entries in column-major order as one column or one row.
class VecOp : public UnitaryOp, public ValueCommonCRTP<VecOp> {
public:
    bool asColumn;
    VecOp(ValuePtr operand, bool asColumn);
    std::ostream& dump(std::ostream& os, DumpContext ctx = 0) const override;
    double get(int i, int j) const override {
        int k = asColumn ? i : j;
        return op(k % operand->rows, k / operand->rows);
    }
};

}  // namespace zq
