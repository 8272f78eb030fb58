// Linear-system solvers of the quadratic sub-problems
//
//   minimise 1/2 x'Px + c'x + sum_j rho_j/2 |A_j x + w_j|^2,
//
// i.e. (P + sum_j rho_j A_j'A_j) x = -c - sum_j rho_j A_j'w_j, solved again
// and again while the offsets w_j change at every call and the penalties now
// and then. The pattern of the system matrix H and the positions of its
// penalty-dependent entries are fixed at construction, so a new penalty only
// rewrites those positions.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "matrix/CSC.h"
#include "matrix/Matrix.h"
#include "kernel/LdlPattern.h"
#include "matrix/solver/RowSpace.h"

class AdmmSettings;

namespace QP {

using MatrixPtr = std::shared_ptr<brask::Matrix>;

// An upper triangle in compressed columns (rows ascending), and the sigma on
// its diagonal.
struct GramColumns {
    std::vector<int> colPtr, rowIdx;
    std::vector<double> values;
    double sigma = 0.0;
};

// The upper triangle of sigma I + sum_j A_j'A_j over the blocks whose entry
// of `skip` is not set, entries summing to 0 left out, each entry rounded as
// the Gram matrices summed one after the other in block order. False (out
// incomplete) as soon as it holds more than `limit` entries. Runs on up to
// `lanes` threads; the result does not depend on their number.
bool gramSumColumns(int n, double sigma, const std::vector<MatrixPtr>& blocks, const std::vector<char>& skip,
                    long long limit, GramColumns& out, int lanes = 1);

class LinSolver {
public:
    std::vector<MatrixPtr> blocks;                  // A_j, each with n columns
    std::vector<MatrixPtr> blockGrams;              // block-wise mode: A_j'A_j (upper)
    std::vector<std::vector<int>> blockPositions;   // block-wise: positions fed by block j
    std::vector<std::vector<double>> blockValues;   // block-wise: Gram values at them
    std::vector<int> basePositions;                 // block-wise: positions reset first
    std::vector<double> baseValues;                 // block-wise: P's value there, or 0
    // H's upper triangle, compressed columns; the entries' arrays, as large as
    // H and written once at set-up, take huge pages when large.
    std::vector<int> colPtr;
    std::vector<int, UninitAllocator<int>> rowIdx;
    std::vector<double, UninitAllocator<double>> values;
    std::vector<double> rhs;
    static constexpr double kRegularisation = 1e-6;
    double sigma = kRegularisation;
    std::vector<int, UninitAllocator<int>> rhoPositions;  // scalar mode: entries depending on rho
    // Their coefficient of 1/rho (P's entry) and constant part; as large as
    // P, written once: huge pages when large.
    std::vector<double, UninitAllocator<double>> rhoCoefs, rhoConsts;
    std::vector<double> linear;                     // c, empty when absent
    // What the assembly added to each diagonal entry of H beyond the system
    // itself (sigma, or 2 sigma in the dense scalar form). A solve with a
    // previous iterate x0 adds reg .* x0 to the right-hand side, so the
    // regularisation is proximal: H keeps its margin, and a fixed point of
    // repeated solves solves the unregularised system.
    std::vector<double> reg;
    bool scalarRho = true;
    std::vector<double> rho;                        // penalties of the last solve (0 at start)
    bool rhoChanged = false;
    bool matrixChanged = false;
    int n = 0;
    // Threads of the dense products and factorisations, fixed at construction.
    int lanes = 1;
    // Why the last solve failed, for the caller's message (empty: it did
    // not, or the solver has no more to say than that it broke down).
    std::string failure;

    // P is read through its upper triangle; c holds n values or is null.
    // Scalar mode: H = P/rho + sigma*I + sum A_j'A_j; block-wise mode:
    // H = P + sum rho_j A_j'A_j. n below 1 throws ("MatrixShape.h", 84).
    LinSolver(const MatrixPtr& P, const double* c, bool scalarRho, std::vector<MatrixPtr>&& blocks);
    virtual ~LinSolver() = default;

    // "H=[" rows " ]\n\nb=[" entries " ]", precision 3, width 7.
    virtual std::ostream& print(std::ostream& os) const;
    // y := H x (overwrite) or y += H x, H the full symmetric matrix.
    virtual void multiply(const double* x, double* y, bool overwrite) const = 0;
    // Solves H x = rhs into out; false when it could not.
    virtual bool solveSystem(const AdmmSettings& settings, const double* x0, double* out) = 0;
    virtual void buildRhs(const double* w, double invRho);
    virtual void setRho(double invRho);
    virtual void buildRhsBlockwise(const double* w);
    virtual void updateMatrixBlockwise();

    // One penalty for every block (scalar mode) or one per block, in order.
    // w holds the offsets of all blocks one after the other; x0 is the
    // previous iterate (may be null: no proximal term), also the
    // conjugate-gradient solver's warm start.
    bool solve(double rho, const AdmmSettings& settings, const double* w, const double* x0, double* out);
    bool solve(const double* rho, const AdmmSettings& settings, const double* w, const double* x0,
               double* out);

    // Entry (i, j) of the symmetric H.
    virtual double entry(int i, int j) const;

    // y := alpha A_0' v + beta y, and in the same pass over A_0 the share of
    // the first block in the next right-hand side, for offsets w of block 0
    // (laid out as solve takes them) and the penalty of the last solve. The
    // next solve reads it instead of passing over A_0 again when its offsets
    // are the same bits as w and its penalty is the same; the right-hand side
    // has the bits it would have had.
    void transposedProductAhead(const double* v, double* y, double alpha, double beta, const double* w);

protected:
    struct BookkeepingOnly {};
    // Fields only, no assembly (the dense solver assembles its own matrix).
    LinSolver(BookkeepingOnly, const MatrixPtr& P, const double* c, bool scalarRho,
              std::vector<MatrixPtr>&& blocks);

    // The array the positions index.
    virtual double* positionBase() { return values.data(); }

    // The assemblies of H; a block whose entry of `skip` is set adds no
    // Gram (the sparse solver keeps such blocks as rows of its matrix).
    // `gramSum`, when given, is gramSumColumns of the same blocks and skip
    // (used when its sigma is this solver's).
    void assembleScalar(const brask::Matrix& P, const std::vector<char>& skip = {},
                        const struct GramColumns* gramSum = nullptr);
    void assembleBlockwise(const brask::Matrix& P, const std::vector<char>& skip = {});
    void clearMatrix();
    // Per block: (linear index col*n + row, value) of every nonzero entry of
    // its Gram upper triangle; the union of the indices, ascending.
    void collectBlockGrams(std::vector<std::vector<std::pair<long long, double>>>& entries,
                           std::vector<long long>& pattern, const std::vector<char>& skip = {});
    // Position in `values` of the stored entry (row, col); -1 when absent.
    int findEntry(int row, int col) const;
    std::ostream& printRhs(std::ostream& os) const;
    // "H=[" and the n x n entries of `entry` row by row, as every print shows H.
    static std::ostream& printSquare(std::ostream& os, int n, const std::function<double(int, int)>& entry);
    // rhs += reg .* x0 (nothing for a null x0).
    void addProximalTerm(const double* x0);
    // The right-hand side before block 0's product, as buildRhs and
    // buildRhsBlockwise start it.
    // `scaled`: the scalar-penalty form (c times 1/rho).
    void startRhs(double* out, double invRho, bool scaled) const;
    // Whether the product made ahead serves offsets w: then rhs holds it.
    bool takeProductAhead(const double* w, bool scaled);

private:
    struct ProductAhead {
        std::vector<double> offsets, rhs;
        double rho = 0.0;
        bool scaled = true, valid = false;
    } ahead_;
};

// Conjugate gradient on the compressed columns of H.
class CGSolver final : public LinSolver {
public:
    std::vector<double> work;  // r, d and q = H d, n entries each
    int lastIterations = 0;    // rounds of the last solve
    bool lastConverged = false;  // the last solve met the tolerance

    CGSolver(const MatrixPtr& P, const double* c, bool scalarRho, std::vector<MatrixPtr>&& blocks);

    void multiply(const double* x, double* y, bool overwrite) const override;
    // Starts from x0 (or 0) and stops when the squared residual norm is at
    // most the absolute tolerance or after the iteration limit; true unless
    // the iteration broke down (a NaN residual or curvature).
    bool solveSystem(const AdmmSettings& settings, const double* x0, double* out) override;
};

// Conjugate gradient that never forms H: it multiplies by P's upper triangle
// and by every block and its transpose, preconditions by H's diagonal and
// starts from the previous iterate. The solver of last resort, for systems
// no factorisation of which fits in memory proportional to the data. It
// stops when the residual has shrunk by `relativeTolerance` from the warm
// start's (so the error vanishes as the outer iteration settles), or after
// `maxIterations` rounds.
//
// When P is diagonal, the blocks with at most one nonzero a row fold with
// sigma and P into a diagonal D, and the other blocks of positive penalty
// stack into B (M rows, penalties Sc by row). While M is at most
// `rowSpaceShare` n it iterates in the row space instead:
//   (Sc^-1 + B D^-1 B') y = B D^-1 rhs,   x = D^-1 (rhs - B'y),
// whose matrix lacks the n - M eigenvalues H has at D's level. It starts
// from y = Sc B x0 and stops by H's residual H x - rhs = B' Sc r_y (r_y
// the reduced residual) as H's own form does. D's spread max D / min D
// carries over to the reduced matrix and to the rounding of x: the row
// space is taken only while it is moderate, and its loss against H's own
// rounding well below the tolerance asked for.
class MatrixFreeCGSolver final : public LinSolver {
public:
    double relativeTolerance = 1e-6;
    int maxIterations = 500;
    // The row space is taken while M is at most this share of n.
    double rowSpaceShare = 0.9;
    int lastIterations = 0;
    bool lastConverged = false;
    bool lastRowSpace = false;  // the last solve iterated in the row space
    long long totalIterations = 0;

    MatrixFreeCGSolver(const MatrixPtr& P, const double* c, bool scalarRho, std::vector<MatrixPtr>&& blocks);

    std::ostream& print(std::ostream& os) const override;
    void multiply(const double* x, double* y, bool overwrite) const override;
    // False when the iteration broke down: a NaN, or a direction of
    // non-positive curvature (H is not positive definite).
    bool solveSystem(const AdmmSettings& settings, const double* x0, double* out) override;
    void setRho(double invRho) override;
    void updateMatrixBlockwise() override;
    double entry(int i, int j) const override;

private:
    std::vector<int> pColPtr, pRowIdx;  // P's upper triangle
    std::vector<double> pValues;
    double pScale = 0.0;              // 1/rho (scalar mode) or 1
    std::vector<double> blockScale;   // 1 (scalar mode) or rho_j
    RowSpaceSplit split;  // P's diagonal, the narrow blocks, every block's column squares
    std::vector<double> preconditioner;  // 1 / diag(H)
    mutable std::vector<double> rowWork;
    std::vector<double> work;         // r, z, d, q

    // The row space. One block of B: read in place when it has compressed
    // columns in double, else from a copy.
    struct RowBlock {
        size_t block = 0;
        int rows = 0;
        int offset = 0;       // its first row in B
        const brask::sparse::CSC<double>* csc = nullptr;
        std::vector<int> colPtr, rowIdx;
        std::vector<double> values;
        brask::sparse::CscView<double> view() const;
    };
    std::vector<RowBlock> rowBlocks;     // B's blocks, in block order
    std::vector<brask::sparse::CscView<double>> rowViews;  // theirs, read at every solve
    int rowCount = 0;                    // M
    bool rowStale = true;                // penalties changed since the row data was made
    bool dPositive = false;
    double dSpread = 0.0;                // max D / min D
    std::vector<double> invD;            // 1 / D
    std::vector<double> rowScale, rowInvScale;  // Sc, 1 / Sc
    std::vector<double> rowPreconditioner;  // 1 / diag(Sc^-1 + B D^-1 B')
    std::vector<double> rowWorkspace;    // y, r, d, q (M each)

    void refreshPreconditioner();
    bool rowSpaceFits();
    void prepareRowSpace();
    bool solveFull(const double* x0, double* out);
    bool solveRowSpace(const double* x0, double* out);
    // q += B D^-1 B' d in one pass over B; returns d' B D^-1 B' d.
    double rowProduct(const double* d, double* q) const;
    // |B' v|
    double rowTransposedNorm(const double* v) const;
    // f(row of B, value) over column j of B.
    template <typename F>
    void forColumn(int j, F&& f) const {
        for (size_t b = 0; b < rowViews.size(); ++b) {
            const brask::sparse::CscView<double>& v = rowViews[b];
            const int o = rowBlocks[b].offset;
            for (int k = v.colPtr[j]; k < v.colPtr[j + 1]; ++k) f(o + v.rowIdx[k], v.values[k]);
        }
    }
};

}  // namespace QP
