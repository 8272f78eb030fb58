// Two-dimensional shapes of values, and the rules that combine shape vectors
// (any number of axes, first axis first) the way array libraries broadcast.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

namespace zq {

// Rows and columns of a value or matrix. The setters keep both at 1 or more.
class MatrixShape {
public:
    int rows = 1;
    int cols = 1;

    MatrixShape() = default;
    // Both counts go through the checked setters.
    MatrixShape(int rows, int cols);
    // Empty: 1 x 1; one entry n: n x 1; otherwise dims[0] x dims[1]. Unchecked.
    explicit MatrixShape(const std::vector<int>& dims);
    MatrixShape(const MatrixShape&) = default;
    MatrixShape& operator=(const MatrixShape&) = default;
    virtual ~MatrixShape() = default;

    // n <= 0 throws DimConsistentException ("MatrixShape.h", 84) / (…, 91)
    // and leaves the count unchanged.
    void setRows(int n);
    void setCols(int n);

    // "[rows * cols]"
    std::ostream& print(std::ostream& os) const;

    const MatrixShape& shape() const { return *this; }
    std::vector<int> dims() const { return {rows, cols}; }
    bool isScalarShape() const { return rows == 1 && cols == 1; }

    bool operator==(const MatrixShape& o) const { return rows == o.rows && cols == o.cols; }
    bool operator!=(const MatrixShape& o) const { return !(*this == o); }
    bool operator<(const MatrixShape& o) const {
        return rows < o.rows || (rows == o.rows && cols < o.cols);
    }
    bool operator>(const MatrixShape& o) const {
        return rows > o.rows || (rows == o.rows && cols > o.cols);
    }

    // Either side 1 x 1, or equal shapes.
    bool isElementwiseCompatible(const MatrixShape& o) const;
    bool canMultiply(const MatrixShape& rhs) const { return cols == rhs.rows; }
    bool isSameLengthColumn(const MatrixShape& o) const {
        return cols == 1 && o.cols == 1 && rows == o.rows;
    }
    // This shape and `other` suit a term operator code (0 matrix product,
    // 1 elementwise, 2 inner product): a 1 x 1 side always does.
    bool isCompatible(int code, const MatrixShape& other) const;
};

std::string shapeText(const MatrixShape& s);

bool isShapeCompatible(const MatrixShape& a, const MatrixShape& b);
bool isElementwiseCompatiblePair(int rowsA, int colsA, int rowsB, int colsB);
bool canMultiplyPair(int rowsA, int colsA, int rowsB, int colsB);

// ---- shape vectors --------------------------------------------------------
// Every function answers a mismatch with false or an empty vector, except
// broadcastShape, which throws BroadcastingDimException ("MatrixShape.cpp", 740).

bool areBroadcastCompatible(const std::vector<std::vector<int>>& shapes);
std::vector<int> broadcastShape(const std::vector<std::vector<int>>& shapes);
bool isBroadcastCompatible(const std::vector<int>& a, const std::vector<int>& b);
// Pairwise broadcast without a check: the larger size wins where neither is 1.
std::vector<int> broadcastShapePair(const std::vector<int>& a, const std::vector<int>& b);
std::vector<int> broadcastShapePair(std::vector<int>&& a, std::vector<int>&& b);
bool isMatmulCompatible(const std::vector<int>& a, const std::vector<int>& b);
// Incompatible batch axes show as -1 entries; inner sizes are not compared.
std::vector<int> matmulShape(const std::vector<int>& a, const std::vector<int>& b);
// One-axis operands promoted to a row (left) or column (right); the inserted
// axes stay in the result.
std::vector<int> promotedMatmulShape(const std::vector<int>& a, const std::vector<int>& b);

// Product of the entries; 0 for the empty vector and on 64-bit overflow.
std::int64_t shapeSize(const std::vector<int>& shape);
bool canReshape(const std::vector<int>& from, const std::vector<int>& to);
bool isValidShape(const std::vector<int>& shape);
int rankOf(const std::vector<int>& shape);
bool isMatrixRank(const std::vector<int>& shape);
bool isBatchedShape(const std::vector<int>& shape);
bool mayNeedBroadcast(const std::vector<int>& target, const std::vector<int>& shape);
bool canBroadcastTo(const std::vector<int>& target, const std::vector<int>& shape);
bool coversLeadingAxis(const std::vector<int>& a, const std::vector<int>& b);
bool areValidAxes(const std::vector<int>& shape, const std::vector<int>& axes);
// Row-major strides, 0 where a size is not positive or the stride would pass
// 2^31 - 1 (and on every axis before it).
std::vector<int> rowMajorStrides(const std::vector<int>& shape);
// Sum of index[i] * strides[i]; 0 on length mismatch, negative input or overflow.
std::uint64_t linearOffset(const std::vector<int>& index, const std::vector<int>& strides);
std::vector<int> unravelIndex(std::uint64_t flat, const std::vector<int>& shape,
                              const std::vector<int>& strides);
std::vector<int> squeezeShape(const std::vector<int>& shape);
std::vector<int> nonTrivialAxes(const std::vector<int>& shape);
std::vector<int> squeezeLike(const std::vector<int>& shape, const std::vector<int>& pattern,
                             bool squeeze);
std::vector<int> expandDims(const std::vector<int>& shape, int axis);
std::vector<int> reduceShape(const std::vector<int>& shape, int axis, bool keepDims);
std::vector<int> reduceShape(const std::vector<int>& shape, const std::vector<int>& axes,
                             bool keepDims);
bool isMatmulCompatiblePadded(const std::vector<int>& a, const std::vector<int>& b);
bool supportsDecomposition(const std::string& name, const std::vector<std::vector<int>>& shapes);
std::vector<int> decompositionShape(const std::string& name,
                                    const std::vector<std::vector<int>>& shapes);

}  // namespace zq
