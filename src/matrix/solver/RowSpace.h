// What the row-space forms of the x-step system share. For
//   H = diag(base) + pScale P + sum_b s_b A_b'A_b,  P diagonal,
// the blocks with at most one nonzero a row have diagonal Grams: with base
// and P they fold into a diagonal D, and the other ("wide") blocks of
// positive scale stack into B, with the scales Sc by row:
//   H = D + B' Sc B,   H^-1 = D^-1 - D^-1 B' (Sc^-1 + B D^-1 B')^-1 B D^-1,
// a system in the M rows of B instead of the n columns. The matrix-free
// solver iterates in it; the row-space direct solver factors it.
#pragma once

#include <cstddef>
#include <vector>

#include "matrix/Matrix.h"

namespace QP {

struct RowSpaceSplit {
    bool pDiagonal = false;
    std::vector<double> pDiag;                       // P's diagonal
    std::vector<char> narrow;                        // per block: at most one nonzero a row
    std::vector<std::vector<double>> columnSquares;  // per block: squared norm of each column

    // Reads P's upper triangle and every block; the column squares of every
    // block when `allSquares`, else of the narrow blocks only (the others'
    // stay empty).
    void analyse(const brask::Matrix& P, const std::vector<std::shared_ptr<brask::Matrix>>& blocks,
                 bool allSquares);
    // invD := 1 / D for D_j = base_j + pScale pDiag_j + the narrow blocks'
    // scale_b * columnSquares_b[j] (added in block order); false when some
    // D_j is not positive and finite. spread: max D / min D.
    bool diagonal(const std::vector<double>& base, double pScale, const std::vector<double>& scale,
                  std::vector<double>& invD, double& spread) const;
    // The wide blocks of positive scale, in block order; false when a wide
    // block's scale is negative or NaN (Sc^-1 would not be definite).
    bool activeWide(const std::vector<double>& scale, std::vector<std::size_t>& active) const;
    // Rows of the wide blocks that are not zero matrices.
    long long wideRows(const std::vector<std::shared_ptr<brask::Matrix>>& blocks) const;
};

}  // namespace QP
