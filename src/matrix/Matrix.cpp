/*
 * Supplies the defaults that the concrete matrix kinds inherit. Questions about entries go through
 * the virtual counts of the concrete class, while scaling by rows or columns throws unless a class
 * overrides it.
 */
#include "matrix/Matrix.h"

#include <ostream>

#include "expr/ValueInspect.h"

// The file name this source reports its errors under.
constexpr const char* kMatrixSource = "Matrix.cpp";

namespace brask {

Matrix::Matrix(MatrixKind k, int r, int c) : kind(k) {
    setRows(r);
    setCols(c);
    numeric = true;
    writable = true;
}

zq::ID Matrix::key() const {
    // Chosen from the shape at each call, so a matrix grown out of scalar shape passes another
    // kind with the same id.
    return zq::ID::make(id, isScalarShape() ? zq::kScalarConstantKind : zq::kConstantKind);
}

std::ostream& Matrix::dump(std::ostream& os, zq::DumpContext ctx) const {
    if (ctx & zq::kDumpBrief) {
        os << "Value@" << id;
        return print(os);
    }
    return zq::dumpValueMatrix(os, *this);
}

// Stops at the first row whose count is zero; a matrix without rows gives true.
bool Matrix::hasNonZeroInEveryRow() const {
    for (int i = 0; i < rows; ++i)
        if (rowNonZeroCount(i) == 0) return false;
    return true;
}

void Matrix::scaleRows(const double*, double) {
    throw zq::OpMisMatchException(kMatrixSource, __LINE__,
                                  "this matrix kind is scaled by rows through scaleRowsInPlace");
}

void Matrix::scaleCols(const double*, double) {
    throw zq::OpMisMatchException(kMatrixSource, __LINE__,
                                  "this matrix kind is scaled by columns through scaleColsInPlace");
}

namespace {
bool keepsKindUnderScaling(MatrixKind kind) {
    switch (kind) {
        case MatrixKind::ZeroMat:
        case MatrixKind::DiagMatrix:
        case MatrixKind::DenseMat:
        case MatrixKind::COO:
        case MatrixKind::VecCSC:
            return true;
        default:
            return false;
    }
}
}  // namespace

bool Matrix::preservesKindUnderRowScaling() const { return keepsKindUnderScaling(kind); }
bool Matrix::preservesKindUnderColScaling() const { return keepsKindUnderScaling(kind); }

}  // namespace brask
