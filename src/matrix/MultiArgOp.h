// Nodes with a list of operands, and the two stacking nodes that join their
// operands side by side (RowBlockOp) or one above the other (ColBlockOp)
// without copying entries.
#pragma once

#include <vector>

#include "expr/Value.h"

namespace zq {

class MultiArgOp : public Value {
public:
    std::vector<ValuePtr> operands;

    explicit MultiArgOp(std::vector<ValuePtr> operands);

    // Replaces operand i by a value of the same shape; an index outside the
    // list throws DimConsistentException ("MultiArgOp.cpp", 19), another shape
    // ("MultiArgOp.cpp", 22). Derived fields are not refreshed.
    void setOperand(int i, ValuePtr v);
    // Recomputes writable, numeric, leafCount and depth from the operands.
    virtual void refresh();

    bool containsVar() const override { return hasVar_; }
    bool containsParam() const override { return hasParam_; }
    void simplify() override;
    std::vector<ValuePtr> children() const override { return operands; }
    bool checkShape() const override;

private:
    void refreshContent();
    bool hasVar_ = false;
    bool hasParam_ = false;
};

// Shared part of the two stacking nodes; `alongRows` tells which dimension
// the operands are stacked along.
class BlockOp : public MultiArgOp {
public:
    void simplify() override;
    void refresh() override;
    bool isZero() const override;
    bool isConstScalar() const override;

protected:
    BlockOp(std::vector<ValuePtr> operands, bool alongRows);
    // Index of the operand holding position p along the stacking dimension,
    // with p turned into a position inside that operand; throws
    // OUT_BOUNDARY_Exception for p outside the node.
    std::size_t locate(int& p) const;
    std::ostream& dumpList(std::ostream& os, const char* open, const char* sep,
                           DumpContext ctx) const;

private:
    bool alongRows_;
    std::vector<long long> starts_;  // first position of each operand, then the total
};

// Operands side by side: rows of the first, columns added up.
class RowBlockOp : public BlockOp, public ValueCommonCRTP<RowBlockOp> {
public:
    explicit RowBlockOp(std::vector<ValuePtr> operands);
    bool checkShape() const override;
    std::ostream& dump(std::ostream& os, DumpContext ctx = 0) const override;
    double get(int i, int j) const override;
};

// Operands one above the other: columns of the first, rows added up.
class ColBlockOp : public BlockOp, public ValueCommonCRTP<ColBlockOp> {
public:
    explicit ColBlockOp(std::vector<ValuePtr> operands);
    bool checkShape() const override;
    std::ostream& dump(std::ostream& os, DumpContext ctx = 0) const override;
    double get(int i, int j) const override;
};

}  // namespace zq
