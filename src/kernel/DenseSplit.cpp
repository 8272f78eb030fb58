#include "kernel/DenseSplit.h"

#include <cblas.h>
#include <lapacke.h>

#include <algorithm>
#include <vector>

#include "util/ParallelFor.h"

namespace brask {

namespace {

// Entries of one piece of a product, about half a megabyte.
constexpr std::int64_t kPieceEntries = std::int64_t(1) << 16;
// Entries of one column block of y := A x.
constexpr std::int64_t kGemvPieceEntries = std::int64_t(1) << 19;
// Block order of the factorisation and the triangular solves.
constexpr int kBlock = 256;
// Rows (columns) of a block's update in one piece of a triangular solve:
// long enough that a piece streams through memory.
constexpr int kSolvePiece = 1024;

int roundUp(std::int64_t v, int multiple) {
    return static_cast<int>((v + multiple - 1) / multiple * multiple);
}

// The length of one piece when `total` items of `itemEntries` entries each
// are cut, a multiple of `step` and at least `step`.
int pieceLength(int total, std::int64_t itemEntries, int step) {
    const std::int64_t want = kPieceEntries / std::max<std::int64_t>(itemEntries, 1);
    return std::min(total, std::max(step, roundUp(want, step)));
}

int pieceCount(int total, int length) { return (total + length - 1) / length; }

}  // namespace

SingleThreadedBlas::SingleThreadedBlas() : saved_(openblas_get_num_threads()) {
    if (saved_ != 1) openblas_set_num_threads(1);
}

SingleThreadedBlas::~SingleThreadedBlas() {
    if (saved_ != 1) openblas_set_num_threads(saved_);
}

void splitGemv(const double* A, std::int64_t ld, int m, int n, double alpha, const double* x, double beta, double* y,
               int lanes) {
    if (m <= 0) return;
    if (!splitPays(m, n)) {
        cblas_dgemv(CblasColMajor, CblasNoTrans, m, n, alpha, A, int(ld), x, 1, beta, y, 1);
        return;
    }
    SingleThreadedBlas single;
    // Blocks of whole columns, each read once from front to back into its
    // own partial sum; the partial sums are added in block order. Wider
    // blocks than elsewhere keep the partial sums a small share of the work.
    const int cols = std::min(n, std::max(16, roundUp(kGemvPieceEntries / m, 16)));
    const int pieces = pieceCount(n, cols);
    thread_local std::vector<double> partial;
    partial.assign(static_cast<std::size_t>(pieces) * static_cast<std::size_t>(m), 0.0);
    double* sums = partial.data();
    threadpool::parallelFor(pieces, lanes, [&](int p) {
        const int c0 = p * cols, c1 = std::min(n, c0 + cols);
        cblas_dgemv(CblasColMajor, CblasNoTrans, m, c1 - c0, 1.0, A + c0 * ld, int(ld), x + c0, 1, 0.0,
                    sums + static_cast<std::size_t>(p) * m, 1);
    });
    for (int i = 0; i < m; ++i) {
        double t = 0.0;
        for (int p = 0; p < pieces; ++p) t += sums[static_cast<std::size_t>(p) * m + i];
        y[i] = beta == 0.0 ? alpha * t : alpha * t + beta * y[i];
    }
}

void splitGemvT(const double* A, std::int64_t ld, int m, int n, double alpha, const double* x, double beta,
                double* y, int lanes) {
    if (n <= 0) return;
    if (!splitPays(m, n)) {
        cblas_dgemv(CblasColMajor, CblasTrans, m, n, alpha, A, int(ld), x, 1, beta, y, 1);
        return;
    }
    SingleThreadedBlas single;
    const int cols = pieceLength(n, m, 16);
    threadpool::parallelFor(pieceCount(n, cols), lanes, [&](int p) {
        const int c0 = p * cols, c1 = std::min(n, c0 + cols);
        cblas_dgemv(CblasColMajor, CblasTrans, m, c1 - c0, alpha, A + c0 * ld, int(ld), x, 1, beta, y + c0, 1);
    });
}

void splitGemvTPair(const double* A, std::int64_t ld, int m, int n, double alpha1, const double* x1, double beta1,
                    double* y1, double alpha2, const double* x2, double beta2, double* y2, int lanes) {
    if (n <= 0) return;
    if (!splitPays(m, n)) {
        cblas_dgemv(CblasColMajor, CblasTrans, m, n, alpha1, A, int(ld), x1, 1, beta1, y1, 1);
        cblas_dgemv(CblasColMajor, CblasTrans, m, n, alpha2, A, int(ld), x2, 1, beta2, y2, 1);
        return;
    }
    SingleThreadedBlas single;
    const int cols = pieceLength(n, m, 16);
    threadpool::parallelFor(pieceCount(n, cols), lanes, [&](int p) {
        const int c0 = p * cols, c1 = std::min(n, c0 + cols);
        const double* a = A + c0 * ld;
        cblas_dgemv(CblasColMajor, CblasTrans, m, c1 - c0, alpha1, a, int(ld), x1, 1, beta1, y1 + c0, 1);
        cblas_dgemv(CblasColMajor, CblasTrans, m, c1 - c0, alpha2, a, int(ld), x2, 1, beta2, y2 + c0, 1);
    });
}

namespace {

// The tiles (I, L), I <= L, of the upper triangle of an order-n matrix cut
// into kBlock blocks, as block-index pairs.
std::vector<std::pair<int, int>> upperTiles(int n) {
    const int t = pieceCount(n, kBlock);
    std::vector<std::pair<int, int>> tiles;
    tiles.reserve(static_cast<std::size_t>(t) * (t + 1) / 2);
    for (int l = 0; l < t; ++l)
        for (int i = 0; i <= l; ++i) tiles.emplace_back(i, l);
    return tiles;
}

// The upper triangle of the columns c0 to c1 - 1 of C, rows r0 to r1 - 1,
// set to d on the diagonal and 0 elsewhere.
void clearUpperPart(double* C, std::int64_t ldc, int r0, int r1, int c0, int c1, double d) {
    for (int j = c0; j < c1; ++j) {
        const int end = std::min(r1, j + 1);
        if (end <= r0) continue;
        double* col = C + j * ldc;
        std::fill(col + r0, col + end, 0.0);
        if (j < r1 && j >= r0) col[j] = d;
    }
}

// C(I, L) += alpha P(:, I)' P(:, L) over the tiles of an order-n upper
// triangle, P having k rows (leading dimension ldp). With `clear`, each
// piece first sets its tile to d I (the diagonal tiles) or 0.
void tiledGram(const double* P, std::int64_t ldp, int k, int n, double alpha, double* C, std::int64_t ldc,
               int lanes, bool clear = false, double d = 0.0) {
    const std::vector<std::pair<int, int>> tiles = upperTiles(n);
    threadpool::parallelFor(static_cast<int>(tiles.size()), lanes, [&](int q) {
        const int i0 = tiles[static_cast<std::size_t>(q)].first * kBlock;
        const int l0 = tiles[static_cast<std::size_t>(q)].second * kBlock;
        const int si = std::min(kBlock, n - i0), sl = std::min(kBlock, n - l0);
        if (clear) clearUpperPart(C, ldc, i0, i0 + si, l0, l0 + sl, d);
        double* c = C + i0 + l0 * ldc;
        if (i0 == l0)
            cblas_dsyrk(CblasColMajor, CblasUpper, CblasTrans, si, k, alpha, P + i0 * ldp, int(ldp), 1.0, c, int(ldc));
        else
            cblas_dgemm(CblasColMajor, CblasTrans, CblasNoTrans, si, sl, k, alpha, P + i0 * ldp, int(ldp),
                        P + l0 * ldp, int(ldp), 1.0, c, int(ldc));
    });
}

}  // namespace

void splitGramUpper(const double* A, std::int64_t ld, int m, int n, double alpha, double* C, int lanes) {
    if (n <= 0 || m <= 0) return;
    if (!splitPays(m, n) || n <= kBlock) {
        cblas_dsyrk(CblasColMajor, CblasUpper, CblasTrans, n, m, alpha, A, int(ld), 1.0, C, n);
        return;
    }
    SingleThreadedBlas single;
    tiledGram(A, ld, m, n, alpha, C, n, lanes);
}

void splitGramUpperInto(const double* A, std::int64_t ld, int m, int n, double alpha, double d, double* C,
                        int lanes) {
    if (n <= 0) return;
    if (m <= 0 || !splitPays(m, n) || n <= kBlock) {
        clearUpperPart(C, n, 0, n, 0, n, d);
        if (m > 0) cblas_dsyrk(CblasColMajor, CblasUpper, CblasTrans, n, m, alpha, A, int(ld), 1.0, C, n);
        return;
    }
    SingleThreadedBlas single;
    tiledGram(A, ld, m, n, alpha, C, n, lanes, true, d);
}

void splitClearUpper(double* C, int n, double d, int lanes) {
    if (n <= 0) return;
    if (!splitPays(n, n)) {
        clearUpperPart(C, n, 0, n, 0, n, d);
        return;
    }
    threadpool::parallelFor(pieceCount(n, kBlock), lanes, [&](int p) {
        clearUpperPart(C, n, 0, n, p * kBlock, std::min(n, (p + 1) * kBlock), d);
    });
}

void splitCopyUpper(const double* src, double* dst, int n, int lanes) {
    if (n <= 0) return;
    const std::int64_t ld = n;
    auto copyColumns = [&](int c0, int c1) {
        for (int j = c0; j < c1; ++j) std::copy(src + j * ld, src + j * ld + j + 1, dst + j * ld);
    };
    if (!splitPays(n, n)) {
        copyColumns(0, n);
        return;
    }
    threadpool::parallelFor(pieceCount(n, kBlock), lanes,
                            [&](int p) { copyColumns(p * kBlock, std::min(n, (p + 1) * kBlock)); });
}

int splitCholeskyFactor(double* H, int n, int lanes) {
    if (n <= 0) return 0;
    if (!splitPays(n, n) || n <= kBlock) return LAPACKE_dpotrf(LAPACK_COL_MAJOR, 'U', n, H, n);
    SingleThreadedBlas single;
    const std::int64_t ld = n;
    for (int j0 = 0; j0 < n; j0 += kBlock) {
        const int b = std::min(kBlock, n - j0), j1 = j0 + b, rest = n - j1;
        double* diag = H + j0 + j0 * ld;
        const lapack_int info = LAPACKE_dpotrf(LAPACK_COL_MAJOR, 'U', b, diag, n);
        if (info != 0) return info < 0 ? int(info) : j0 + int(info);
        if (rest == 0) break;
        // The panel U(J, R) := U(J, J)^-T H(J, R), a block of columns at a time.
        double* panel = H + j0 + j1 * ld;
        threadpool::parallelFor(pieceCount(rest, kBlock), lanes, [&](int p) {
            const int c0 = p * kBlock, c = std::min(kBlock, rest - c0);
            cblas_dtrsm(CblasColMajor, CblasLeft, CblasUpper, CblasTrans, CblasNonUnit, b, c, 1.0, diag, n,
                        panel + c0 * ld, n);
        });
        // H(R, R) -= U(J, R)' U(J, R) on the upper triangle.
        tiledGram(panel, ld, b, rest, -1.0, H + j1 + j1 * ld, ld, lanes);
    }
    return 0;
}

void splitCholeskySolve(const double* U, int n, double* b, int lanes) {
    if (n <= 0) return;
    if (!splitPays(n, n) || n <= kBlock) {
        cblas_dtrsv(CblasColMajor, CblasUpper, CblasTrans, CblasNonUnit, n, U, n, b, 1);
        cblas_dtrsv(CblasColMajor, CblasUpper, CblasNoTrans, CblasNonUnit, n, U, n, b, 1);
        return;
    }
    SingleThreadedBlas single;
    const std::int64_t ld = n;
    // U' y = b: each block of y, then its share taken off the rows below.
    for (int j0 = 0; j0 < n; j0 += kBlock) {
        const int s = std::min(kBlock, n - j0), j1 = j0 + s, rest = n - j1;
        cblas_dtrsv(CblasColMajor, CblasUpper, CblasTrans, CblasNonUnit, s, U + j0 + j0 * ld, n, b + j0, 1);
        if (rest == 0) break;
        const int cols = kSolvePiece;
        threadpool::parallelFor(pieceCount(rest, cols), lanes, [&](int p) {
            const int c0 = p * cols, c = std::min(cols, rest - c0);
            cblas_dgemv(CblasColMajor, CblasTrans, s, c, -1.0, U + j0 + (j1 + c0) * ld, n, b + j0, 1, 1.0,
                        b + j1 + c0, 1);
        });
    }
    // U x = y: the blocks from the last, each taken off the rows above.
    for (int j0 = (n - 1) / kBlock * kBlock; j0 >= 0; j0 -= kBlock) {
        const int s = std::min(kBlock, n - j0);
        cblas_dtrsv(CblasColMajor, CblasUpper, CblasNoTrans, CblasNonUnit, s, U + j0 + j0 * ld, n, b + j0, 1);
        if (j0 == 0) break;
        const int rows = kSolvePiece;
        threadpool::parallelFor(pieceCount(j0, rows), lanes, [&](int p) {
            const int r0 = p * rows, r = std::min(rows, j0 - r0);
            cblas_dgemv(CblasColMajor, CblasNoTrans, r, s, -1.0, U + r0 + j0 * ld, n, b + j0, 1, 1.0, b + r0, 1);
        });
    }
}

}  // namespace brask
