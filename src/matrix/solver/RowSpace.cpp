/*
 * Splits H into a diagonal part and coupling blocks, so that a solver can work in the rows of
 * those blocks. One pass over the matrices records P's diagonal, which blocks are narrow and the
 * column squares. The other methods combine that record with the current penalties, so a new
 * penalty needs no second pass. The analysis must therefore come first, and scales and blocks must
 * keep the block order it saw.
 */
#include "matrix/solver/RowSpace.h"

#include <algorithm>
#include <limits>

namespace QP {

void RowSpaceSplit::analyse(const brask::Matrix& P,
                            const std::vector<std::shared_ptr<brask::Matrix>>& blocks,
                            bool allSquares) {
    const int n = P.cols;
    std::vector<int> cp, ri;
    std::vector<double> v;
    P.toCSCArrays(cp, ri, v, brask::UPPER);
    pDiag.assign(size_t(n), 0.0);
    pDiagonal = true;
    for (int j = 0; j < n; ++j)
        for (int k = cp[size_t(j)]; k < cp[size_t(j) + 1]; ++k) {
            // An off-diagonal entry stored as an explicit 0 still leaves P diagonal.
            if (ri[size_t(k)] == j)
                pDiag[size_t(j)] = v[size_t(k)];
            else if (v[size_t(k)] != 0.0)
                pDiagonal = false;
        }
    narrow.clear();
    columnSquares.clear();
    for (const auto& a : blocks) {
        narrow.push_back(a->hasAtMostOneNonzeroPerRow());
        std::vector<double> sq;
        if (allSquares || narrow.back()) {
            a->toCSCArrays(cp, ri, v, brask::FULL);
            sq.assign(size_t(n), 0.0);
            for (int j = 0; j < n && j + 1 < int(cp.size()); ++j)
                for (int k = cp[size_t(j)]; k < cp[size_t(j) + 1]; ++k)
                    sq[size_t(j)] += v[size_t(k)] * v[size_t(k)];
        }
        // A block whose squares were not computed still pushes an empty vector, which keeps the
        // index equal to the block number.
        columnSquares.push_back(std::move(sq));
    }
}

bool RowSpaceSplit::diagonal(const std::vector<double>& base, double pScale,
                             const std::vector<double>& scale, std::vector<double>& invD,
                             double& spread) const {
    const size_t n = pDiag.size();
    invD.assign(n, 0.0);
    double lo = std::numeric_limits<double>::infinity(), hi = 0.0;
    bool positive = true;
    for (size_t j = 0; j < n; ++j) {
        double d = base[j] + pScale * pDiag[j];
        for (size_t b = 0; b < narrow.size(); ++b)
            if (narrow[b]) d += scale[b] * columnSquares[b][j];
        // A NaN fails the first comparison. With base 0.5, pScale 2, P entry 1 and one narrow
        // block of scale 3 and column square 4, d is 0.5 + 2 + 12 = 14.5.
        positive = positive && d > 0.0 && d < std::numeric_limits<double>::infinity();
        lo = std::min(lo, d);
        hi = std::max(hi, d);
        invD[j] = 1.0 / d;
    }
    spread = positive && n > 0 ? hi / lo : 0.0;
    return positive;
}

bool RowSpaceSplit::activeWide(const std::vector<double>& scale,
                               std::vector<std::size_t>& active) const {
    active.clear();
    for (size_t b = 0; b < narrow.size(); ++b) {
        if (narrow[b]) continue;
        // Negated so that NaN is refused too. A scale of 0 is merely left out, since its inverse
        // could not go on the reduced diagonal.
        if (!(scale[b] >= 0.0)) return false;
        if (scale[b] > 0.0) active.push_back(b);
    }
    return true;
}

long long RowSpaceSplit::wideRows(const std::vector<std::shared_ptr<brask::Matrix>>& blocks) const {
    long long m = 0;
    for (size_t b = 0; b < blocks.size(); ++b)
        if (!narrow[b] && !blocks[b]->isZero()) m += blocks[b]->rows;
    return m;
}

}  // namespace QP
