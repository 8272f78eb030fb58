// The coefficients of a form over one storage: the entries of a coefficient
// table that share a Memory, with a common factor. A block over the
// placeholder Memory (or any non-variable Memory) is a constant matrix.
#pragma once

#include <cstdint>
#include <vector>

#include "expr/Value.h"
#include "linear/LinCoefTable.h"
#include "linear/TermOp.h"
#include "vars/Memory.h"
#include "vars/Var.h"

namespace zq {

struct LinCoefBlockEntry {
    std::int32_t row = 0;
    std::int32_t col = 0;
    std::int64_t index = 0;  // storage element of the block's Memory
    double value = 0.0;
};

class LinCoefBlock {
public:
    double coefficient = 1.0;
    Memory memory;
    std::int32_t rows = 1;
    std::int32_t cols = 1;
    std::vector<LinCoefBlockEntry> entries;

    // The Memory is a variable (kind 4 to 7, usable key).
    bool isVariable() const;
    // Coefficient 0, or every entry value 0.
    bool isZero() const;
    // A zero coefficient empties the block; otherwise zero entries go, the
    // rest is sorted stably by (row, col, index) and equal elements summed.
    void normalize();
    LinCoefBlock rowBlock(int r) const;
    LinCoefBlock colBlock(int c) const;
    LinCoefBlock& scale(double f);
    void transpose();
    double sum() const;
    bool isValid() const;

    // Products with values, variables and other blocks (operator codes of
    // terms); each ends with normalize. Shapes that do not combine throw
    // DimConsistentException; a product of two variable blocks is refused
    // (OpMisMatchException).
    LinCoefBlock& multiplyRightByValue(TermOp op, const ValuePtr& v);
    LinCoefBlock& multiplyLeftByValue(const ValuePtr& v, TermOp op);
    LinCoefBlock& multiplyRightByVar(TermOp op, const Var& x);
    LinCoefBlock& multiplyLeftByVar(const Var& x, TermOp op);
    LinCoefBlock& multiplyRightByBlock(TermOp op, const LinCoefBlock& other);
    LinCoefBlock& multiplyLeftByBlock(const LinCoefBlock& other, TermOp op);
};

// One normalised block per Memory of the table, in Memory order.
std::vector<LinCoefBlock> splitTableByMemory(const LinCoefTable& table);

}  // namespace zq
