/*
 * Solves the x-step system directly by factoring a dense matrix with one row per active coupling
 * row instead of one per column. A penalty update only records new scales and marks what went
 * stale; the next solve rebuilds the diagonal, the reduced product and the factor, each only if
 * needed. The inverse is then applied through the diagonal and the factor, and repeated against
 * H's residual when the diagonal is widely spread. Products with H and its entries come from the
 * blocks and scales, so they need no factor.
 */
#include "matrix/solver/RowSpaceSolver.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <ostream>
#include <string>

#include "kernel/DenseSplit.h"
#include "matrix/DenseMat.h"
#include "matrix/SplitProduct.h"
#include "util/PhaseTimes.h"

namespace QP {

namespace {

// Null for a block of another type or without data, which sends the caller to the compressed
// columns.
const brask::Dense<double>* denseDouble(const MatrixPtr& a) {
    const auto* d = dynamic_cast<const brask::Dense<double>*>(a.get());
    return d && d->dataPtr ? d : nullptr;
}

}  // namespace

namespace {

// Process-wide and read only when suitability is judged, so a change leaves existing solvers as
// they are.
std::atomic<bool> gRowSpaceChoice{true};

}  // namespace

void setRowSpaceChoice(bool enabled) { gRowSpaceChoice = enabled; }

// Compares the work of a row-space solve, 2mn + m^2, with a share of n^2. For n = 1000 and m = 100
// that is 210000 against 1000000, so the share must be at least 0.21. A negative or NaN entry on
// P's diagonal rules the form out.
bool RowSpaceDirectSolver::suits(const MatrixPtr& P, const std::vector<MatrixPtr>& blocks) {
    if (!gRowSpaceChoice) return false;
    RowSpaceSplit s;
    s.analyse(*P, {}, false);
    if (!s.pDiagonal) return false;
    for (double p : s.pDiag)
        if (!(p >= 0.0)) return false;
    long long m = 0;
    for (const MatrixPtr& a : blocks)
        if (!a->isZero() && !a->hasAtMostOneNonzeroPerRow()) m += a->rows;
    const double n = P->cols;
    return 2.0 * double(m) * n + double(m) * double(m) <= kSolveShare * n * n;
}

RowSpaceDirectSolver::RowSpaceDirectSolver(const MatrixPtr& P, const double* c, bool scalar,
                                           std::vector<MatrixPtr>&& b)
    : LinSolver(BookkeepingOnly{}, P, c, scalar, std::move(b)) {
    split_.analyse(*P, blocks, false);
    pScale_ = scalarRho ? 0.0 : 1.0;  // the penalty-dependent part waits for the first penalty
    // Scalar mode keeps each block at scale 1 and puts the penalty on P. Block-wise mode starts
    // from 0, so the first positive penalties register as changes.
    scale_.assign(blocks.size(), scalarRho ? 1.0 : 0.0);
    // The regularisation of the dense form, so H is the same matrix.
    if (scalarRho) {
        std::fill(reg.begin(), reg.end(), 2.0 * sigma);
    } else {
        for (int j = 0; j < n; ++j) reg[size_t(j)] = split_.pDiag[size_t(j)] != 0.0 ? 0.0 : sigma;
    }
    work_.assign(size_t(n), 0.0);
}

brask::sparse::CscView<double> RowSpaceDirectSolver::Wide::view() const {
    if (csc) return csc->view();
    return {rows, int(copy.colPtr.size()) - 1, copy.colPtr.data(), copy.rowIdx.data(),
            copy.values.data()};
}

void RowSpaceDirectSolver::setRho(double invRho) {
    pScale_ = invRho;
    // Without P the reduced matrix does not depend on the penalty.
    if (std::any_of(split_.pDiag.begin(), split_.pDiag.end(), [](double p) { return p != 0.0; }))
        dStale_ = true;
    matrixChanged = true;
}

// A wide block's penalty enters only through Sc^-1, so changing it costs a new factor but leaves B
// D^-1 B' valid. A narrow block's penalty is part of D, which makes the product stale as well.
void RowSpaceDirectSolver::updateMatrixBlockwise() {
    bool narrowChanged = false;
    for (size_t b = 0; b < blocks.size(); ++b) {
        if (scale_[b] == rho[b]) continue;
        if (split_.narrow[b]) narrowChanged = true;
        scale_[b] = rho[b];
    }
    if (narrowChanged) dStale_ = true;
    factorStale_ = true;
    matrixChanged = true;
}

// Adds the terms in the same order as the split's diagonal, so products with H see the D that was
// inverted.
double RowSpaceDirectSolver::diagonalEntry(int j) const {
    double d = reg[size_t(j)] + pScale_ * split_.pDiag[size_t(j)];
    for (size_t b = 0; b < blocks.size(); ++b)
        if (split_.narrow[b]) d += scale_[b] * split_.columnSquares[b][size_t(j)];
    return d;
}

// Staleness runs one way: a new D forces a new product, and a new product forces a new factor. A
// false return leaves the reason in `failure`.
bool RowSpaceDirectSolver::refresh() {
    if (dStale_) {
        dPositive_ = split_.diagonal(reg, pScale_, scale_, invD_, spread_);
        dStale_ = false;
        formStale_ = true;
    }
    if (!dPositive_) {
        failure = "its diagonal part (the quadratic term, the regularisation and the one-entry rows) "
                  "has an entry that is not positive and finite";
        return false;
    }
    std::vector<size_t> active;
    if (!split_.activeWide(scale_, active)) {
        failure = "a coupling block has a negative or undefined penalty";
        return false;
    }
    // A penalty moving between 0 and a positive value adds or removes rows of B, so offsets and
    // array sizes must be laid out again.
    bool same = active.size() == wide_.size();
    for (size_t k = 0; same && k < active.size(); ++k) same = wide_[k].block == active[k];
    if (!same) {
        wide_.clear();
        m_ = 0;
        for (size_t b : active) {
            Wide w;
            w.block = b;
            w.rows = blocks[b]->rows;
            w.offset = m_;
            w.dense = denseDouble(blocks[b]);
            if (!w.dense) {
                w.csc = dynamic_cast<const brask::sparse::CSC<double>*>(blocks[b].get());
                if (!w.csc) {
                    blocks[b]->toCSCArrays(w.copy.colPtr, w.copy.rowIdx, w.copy.values,
                                           brask::FULL);
                    // Pads missing trailing columns as empty, because the loops index up to column
                    // n. With n = 3, pointers {0, 2} become {0, 2, 2, 2}.
                    w.copy.colPtr.resize(size_t(n) + 1,
                                         w.copy.colPtr.empty() ? 0 : w.copy.colPtr.back());
                }
            }
            m_ += w.rows;
            wide_.push_back(std::move(w));
        }
        rows_.assign(size_t(m_), 0.0);
        G_.assign(size_t(m_) * size_t(m_), 0.0);
        U_.assign(size_t(m_) * size_t(m_), 0.0);
        formStale_ = true;
    }
    if (formStale_) {
        formReduced();
        formStale_ = false;
        factorStale_ = true;
    }
    if (factorStale_ || !factorsValid_) {
        util::PhaseTimer timer(util::kFactorisations);
        factorStale_ = false;
        // Sc^-1 + B D^-1 B', factored in place of a copy.
        brask::splitCopyUpper(G_.data(), U_.data(), m_, lanes);
        // Only positive scales reach this list, so the division is defined; a scale of 4 adds
        // 0.25. The sum goes into the copy, which keeps G_ reusable for the next penalty.
        for (const Wide& w : wide_)
            for (int i = w.offset; i < w.offset + w.rows; ++i)
                U_[size_t(i) * size_t(m_) + size_t(i)] += 1.0 / scale_[w.block];
        // With no active rows H is just D, and the empty factor counts as valid.
        factorsValid_ = m_ == 0 || brask::splitCholeskyFactor(U_.data(), m_, lanes) == 0;
        if (factorsValid_) ++factorCount;
        else failure = "the Cholesky factorisation of its " + std::to_string(m_) + " x " +
                       std::to_string(m_) + " row-space matrix met a pivot that is not positive";
    }
    return factorsValid_;
}

void RowSpaceDirectSolver::formReduced() {
    ++reducedFormings;
    std::fill(G_.begin(), G_.end(), 0.0);
    if (m_ == 0) return;
    // B D^-1 B' = W'W over pieces of columns: W (piece x M, column-major)
    // holds those columns of B transposed, each scaled by D_j^-1/2. The
    // piece width follows the sizes alone (the bits do not depend on the
    // thread count).
    const int width =
        static_cast<int>(std::clamp<long long>((1LL << 21) / m_, 256, std::max(n, 1)));
    std::vector<double> W(size_t(width) * size_t(m_));
    std::vector<double> root(static_cast<size_t>(width));
    for (int c0 = 0; c0 < n; c0 += width) {
        const int w = std::min(width, n - c0);
        // Sparse blocks write only their nonzeros, so values of the previous piece would otherwise
        // remain.
        std::fill(W.begin(), W.begin() + std::ptrdiff_t(size_t(w) * size_t(m_)), 0.0);
        // The root goes on both sides of the product: D_j = 4 scales each factor by 0.5, giving
        // 0.25 = 1/D_j. It needs the positive D that the refresh has checked.
        for (int jj = 0; jj < w; ++jj) root[size_t(jj)] = std::sqrt(invD_[size_t(c0 + jj)]);
        for (const Wide& b : wide_) {
            if (b.dense) {
                // A transpose in tiles, so both sides stay in cache.
                const double* a = b.dense->dataPtr;
                const std::int64_t ld = b.dense->leadingDim;
                constexpr int kTile = 32;
                for (int j0 = 0; j0 < w; j0 += kTile)
                    for (int k0 = 0; k0 < b.rows; k0 += kTile) {
                        const int j1 = std::min(w, j0 + kTile), k1 = std::min(b.rows, k0 + kTile);
                        for (int jj = j0; jj < j1; ++jj) {
                            const double* col = a + std::int64_t(c0 + jj) * ld;
                            const double r = root[size_t(jj)];
                            for (int k = k0; k < k1; ++k)
                                W[size_t(b.offset + k) * size_t(w) + size_t(jj)] = col[k] * r;
                        }
                    }
                continue;
            }
            const brask::sparse::CscView<double> v = b.view();
            for (int jj = 0; jj < w; ++jj) {
                const int j = c0 + jj;
                for (int k = v.colPtr[j]; k < v.colPtr[j + 1]; ++k)
                    W[size_t(b.offset + v.rowIdx[k]) * size_t(w) + size_t(jj)] =
                        v.values[k] * root[size_t(jj)];
            }
        }
        // Each piece adds its share to G_, which is why G_ is zeroed at the start.
        brask::splitGramUpper(W.data(), w, w, m_, 1.0, G_.data(), lanes);
    }
}

// Needs a successful refresh. With D = 2, B = 1, Sc = 2 and r = 4, H is 4: D^-1 r = 2, the reduced
// matrix is 0.5 + 0.5 = 1, y = 2, and x = (4 - 2) / 2 = 1. `r` must not be the work array, which
// is overwritten before `r` is last read.
void RowSpaceDirectSolver::applyInverse(const double* r, double* out) {
    const double* id = invD_.data();
    double* t = work_.data();
    if (m_ == 0) {
        for (int j = 0; j < n; ++j) out[j] = r[j] * id[j];
        return;
    }
    // y = (Sc^-1 + B D^-1 B')^-1 B D^-1 r
    for (int j = 0; j < n; ++j) t[j] = r[j] * id[j];
    for (const Wide& b : wide_)
        brask::splitProduct(*blocks[b.block], t, rows_.data() + b.offset, 1.0, 0.0, lanes);
    brask::splitCholeskySolve(U_.data(), m_, rows_.data(), lanes);
    // x = D^-1 (r - B' y)
    std::copy(r, r + n, t);
    for (const Wide& b : wide_)
        brask::splitProductT(*blocks[b.block], rows_.data() + b.offset, t, -1.0, 1.0, lanes);
    for (int j = 0; j < n; ++j) out[j] = t[j] * id[j];
}

// A direct solve has no use for the settings or the starting point.
bool RowSpaceDirectSolver::solveSystem(const AdmmSettings&, const double*, double* out) {
    if (!refresh()) return false;
    applyInverse(rhs.data(), out);
    // D^-1 (rhs - B'y) cancels where D spreads: a refinement against H
    // itself (two products with B more) brings the residual back to that
    // of H's own factor.
    if (spread_ <= kEvenSpread || m_ == 0) return true;
    residual_.resize(size_t(n));
    correction_.resize(size_t(n));
    double last = HUGE_VAL;
    for (int pass = 0; pass < kRefinements; ++pass) {
        multiply(out, residual_.data(), true);
        double size = 0.0;
        for (int j = 0; j < n; ++j) {
            residual_[size_t(j)] = rhs[size_t(j)] - residual_[size_t(j)];
            size += residual_[size_t(j)] * residual_[size_t(j)];
        }
        // Stops once the squared residual no longer falls; the negated test also stops on NaN.
        if (!(size < last)) break;
        last = size;
        applyInverse(residual_.data(), correction_.data());
        for (int j = 0; j < n; ++j) out[j] += correction_[size_t(j)];
    }
    return true;
}

// `x` and `y` must not overlap, since `x` is read again for the blocks after `y` has been written.
// The diagonal goes first because it settles overwrite or add; the blocks then only add.
void RowSpaceDirectSolver::multiply(const double* x, double* y, bool overwrite) const {
    for (int j = 0; j < n; ++j) {
        const double d = diagonalEntry(j) * x[j];
        y[j] = overwrite ? d : y[j] + d;
    }
    std::vector<double> ax;
    for (size_t b = 0; b < blocks.size(); ++b) {
        if (split_.narrow[b] || scale_[b] == 0.0) continue;
        ax.assign(size_t(blocks[b]->rows), 0.0);
        brask::splitProduct(*blocks[b], x, ax.data(), 1.0, 0.0, lanes);
        brask::splitProductT(*blocks[b], ax.data(), y, scale_[b], 1.0, lanes);
    }
}

// Narrow blocks appear only on the diagonal: a row with one nonzero contributes nothing to a pair
// of different columns.
double RowSpaceDirectSolver::entry(int i, int j) const {
    double h = i == j ? diagonalEntry(i) : 0.0;
    for (size_t b = 0; b < blocks.size(); ++b) {
        if (split_.narrow[b] || scale_[b] == 0.0) continue;
        double g = 0.0;
        for (int k = 0; k < blocks[b]->rows; ++k) g += blocks[b]->get(k, i) * blocks[b]->get(k, j);
        h += scale_[b] * g;
    }
    return h;
}

std::ostream& RowSpaceDirectSolver::print(std::ostream& os) const {
    os.precision(3);
    printSquare(os, n, [this](int i, int j) { return entry(i, j); }) << " ]\n\n";
    return printRhs(os);
}

}  // namespace QP
