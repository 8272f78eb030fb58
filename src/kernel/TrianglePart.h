// Which part of a symmetric matrix an operation reads or stores.
#pragma once

namespace brask {

enum TrianglePart : int { FULL = 0, LOWER = 8, UPPER = 9 };

// Codes 1, 3, 4, 6, 8: the lower triangle with the diagonal (row >= column).
constexpr bool isLowerPart(int code) { return code >= 0 && code <= 9 && ((346 >> code) & 1); }
// Codes 2, 5, 7, 9: the upper triangle with the diagonal (row <= column).
constexpr bool isUpperPart(int code) { return code >= 0 && code <= 9 && ((676 >> code) & 1); }

// Whether entry (row, col) belongs to the part the code selects; codes of
// neither class select the whole matrix.
constexpr bool inTrianglePart(int code, int row, int col) {
    return isLowerPart(code) ? row >= col : isUpperPart(code) ? row <= col : true;
}

}  // namespace brask
