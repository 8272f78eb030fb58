// The raw model split for a two-block splitting: every variable on the x or
// the z side, every objective term a block (a clone rebound to renumbered
// copies of its side's variables), every constraint a scalar row
// t * x_i + v * z_j = c or a block constraint A * x_i + B * z_j = c, and the
// tables through which the solver finds, by plain indexing, where each
// variable lives in its side's value buffer and which dual rows each
// constraint owns.
#pragma once

#include <memory>
#include <unordered_map>
#include <vector>

#include "rawmodel/RawModel.h"

namespace brask {
class Matrix;
}

namespace zq {

// The kind of a constraint row: both its blocks take part (its penalty is
// 2 rho), or the block of either variable is identically zero (rho).
constexpr int kCoupledRow = 1;
constexpr int kZeroBlockRow = 2;

struct ScalarConstraintRow {
    double xCoef = 0.0;
    int xIndex = -1;
    double zCoef = 0.0;
    int zIndex = -1;
    double rhs = 0.0;
    int kind = kCoupledRow;
};

struct BlockConstraint {
    std::shared_ptr<brask::Matrix> xMatrix;  // empty when no x variable takes part
    int xIndex = -1;
    std::shared_ptr<brask::Matrix> zMatrix;  // empty when no z variable takes part
    int zIndex = -1;
    std::shared_ptr<Value> rhs;  // as many rows as the constraint
    bool rhsIsZero = false;
    int kind = kCoupledRow;
};

class DecomposedModel : public RawModel {
public:
    std::unordered_map<Memory, int> xIndexMap;
    std::unordered_map<Memory, int> zIndexMap;
    std::vector<Memory> xMemories;  // renumbered copies, by side index
    std::vector<Memory> zMemories;
    std::vector<int> xSizes;
    std::vector<int> zSizes;
    std::vector<int> xOffsets;
    std::vector<int> zOffsets;
    std::vector<int> rowOffsets;
    int xSideLabel = 0;
    std::vector<std::shared_ptr<ProximalFunction>> xBlocks;
    std::vector<std::shared_ptr<ProximalFunction>> zBlocks;
    std::vector<ScalarConstraintRow> scalarRows;
    std::vector<BlockConstraint> blockConstraints;
    std::vector<int> blockRowCounts;

    DecomposedModel() = default;
    // Takes the model over and synchronises its index map.
    explicit DecomposedModel(RawModel&& model);
    DecomposedModel(DecomposedModel&&) noexcept = default;
    DecomposedModel& operator=(DecomposedModel&&) noexcept = default;
    DecomposedModel(const DecomposedModel&) = delete;
    DecomposedModel& operator=(const DecomposedModel&) = delete;

    // Blocks, constraint records, offset tables. A model the split cannot
    // represent (a constraint over more than two variables or over two
    // variables of one side, a variable in two blocks of one side or in
    // blocks of both sides, a block that covers part of a variable, a scalar
    // row not between whole one-element variables of both sides, a
    // constraint with several columns) throws ObjNotProximable naming the
    // cause.
    void decompose();
    void assignBlocks();
    void sortObjectiveTerms();
    void renumberSides();
    void assignBlockOffsets();
    void buildConstraintRows();
    void buildScalarRows();
    void buildBlockConstraints();
    void addBlockConstraint(int rows, std::shared_ptr<brask::Matrix> a, int xIndex,
                            std::shared_ptr<brask::Matrix> b, int zIndex, std::shared_ptr<Value> rhs);
    void buildOffsetTables();

    int numConstraintRows() const;
    // First dual row of record k (scalar rows first); -1 past the last one.
    int rowOffset(int k) const;
    // The model's own variables by side index (not the renumbered copies).
    std::vector<Memory> firstSideMemories() const;
    std::vector<Memory> secondSideMemories() const;
    // The first block of the side with an argument over side index `id`.
    ProximalFunction* xBlockOf(int id) const;
    ProximalFunction* zBlockOf(int id) const;
    bool isZeroXBlock(int index) const;
    bool isZeroZBlock(int index) const;
    // Buffer position of side variable `index`; -1 when no block has it.
    int xVariableOffset(int index) const;
    int zVariableOffset(int index) const;
    // The tables agree with each other and with the blocks.
    bool isConsistent() const;

private:
    // Side index -> block number, filled by renumberSides.
    std::vector<int> xBlockOfIndex_;
    std::vector<int> zBlockOfIndex_;
    // Prefix sums of the block constraints' row counts.
    std::vector<int> blockRowPrefix_;
};

// The simplified value as a matrix (shared when it already is one, else a
// new one).
std::shared_ptr<brask::Matrix> coefficientMatrix(std::shared_ptr<Value> v);

}  // namespace zq
