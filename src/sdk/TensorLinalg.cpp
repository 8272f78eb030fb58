// Batched matrix products, Frobenius norms and log-determinants of tensors.
#include "sdk/TensorLinalg.h"

#include "kernel/EigenDecompositions.h"
#include "kernel/EigenSparse.h"
#include "kernel/LdlPattern.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "sdk/SdkCommon.h"
#include "sdk/SdkTensor.h"

namespace {

using SpMat = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
using RowMat = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Builds a column-major matrix from row-major positions. In a 2 x 3 block, position 10 is reduced
// to 10 % 6 = 4, which is row 1, column 1.
SpMat assemble(int rows, int cols, std::size_t nnz, const uint64_t* pos, const double* val) {
    std::vector<Eigen::Triplet<double, int>> triplets;
    triplets.reserve(nnz);
    const uint64_t c = static_cast<uint64_t>(cols);
    const uint64_t total = static_cast<uint64_t>(rows) * c;
    for (std::size_t i = 0; i < nnz; ++i) {
        // An empty block would make the modulo below divide by zero.
        if (total == 0) break;
        const uint64_t p = pos[i] % total;
        triplets.emplace_back(static_cast<int>(p / c), static_cast<int>(p % c), val[i]);
    }
    SpMat A(rows, cols);
    // setFromTriplets adds triplets that share a position, which gives duplicates the same meaning
    // as in mergedEntries.
    A.setFromTriplets(triplets.begin(), triplets.end());
    return A;
}

// The entries of a rows x cols matrix in row-major order, flat indices taken
// modulo rows * cols and duplicates added, without a structure of the matrix's
// size: the work follows the entries.
struct Entry {
    uint64_t row, col;
    double value;
};

std::vector<Entry> mergedEntries(int rows, int cols, std::size_t nnz, const uint64_t* pos, const double* val) {
    std::vector<Entry> out;
    const uint64_t c = static_cast<uint64_t>(cols), total = static_cast<uint64_t>(rows) * c;
    if (total == 0) return out;
    std::vector<std::pair<uint64_t, double>> e(nnz);
    for (std::size_t i = 0; i < nnz; ++i) e[i] = {pos[i] % total, val[i]};
    // The stable sort keeps duplicates in their input order, so their sum is rounded the same way
    // on each run.
    std::stable_sort(e.begin(), e.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < e.size();) {
        const uint64_t at = e[i].first;
        double sum = 0.0;
        for (; i < e.size() && e[i].first == at; ++i) sum += e[i].second;
        // A sum that cancels to zero is still emitted; dropping small values is left to the
        // callers.
        out.push_back({at / c, at % c, sum});
    }
    return out;
}

// The factor of a sparse matrix may fill in far beyond its entries: its size
// and work, predicted from the lower triangle's pattern by a symbolic
// analysis, pass the work and operation checks before it is made.
void requireFactorWork(const SpMat& A) {
    const int n = static_cast<int>(A.rows());
    // Upper triangle by columns (the lower one's rows), diagonal last.
    const SpMat U = SpMat(A.triangularView<Eigen::Lower>()).transpose();
    std::vector<int> colPtr(static_cast<std::size_t>(n) + 1, 0), rowIdx;
    // Room for n more than the stored entries, because the loop below adds a diagonal entry to a
    // column that lacks one.
    rowIdx.reserve(static_cast<std::size_t>(U.nonZeros() + n));
    for (int j = 0; j < n; ++j) {
        // Stored diagonal entries are skipped and j is then appended in all cases, so each column
        // ends in exactly one diagonal entry. Column 2 with stored rows 0 and 2 yields 0, 2, and
        // so does one with row 0 alone.
        for (SpMat::InnerIterator it(U, j); it; ++it)
            if (it.row() < j) rowIdx.push_back(static_cast<int>(it.row()));
        rowIdx.push_back(j);
        colPtr[static_cast<std::size_t>(j) + 1] = static_cast<int>(rowIdx.size());
    }
    const auto pattern = QP::LdlPattern::order(n, colPtr, rowIdx);
    // The elimination runs only on a good ordering. If its counts overflow, the work check is
    // given the largest possible amount; other failures return quietly and are left to the
    // factorisation.
    if (pattern->status == QP::LdlPattern::Ok && !pattern->elimination()) {
        if (pattern->status == QP::LdlPattern::CountOverflow)
            sdk::requireWork(UINT64_MAX, sizeof(double), "the factor of a sparse matrix");
        return;
    }
    if (pattern->status != QP::LdlPattern::Ok) return;  // the factorisation reports it
    // Each factor entry is charged as a double plus an int row index.
    sdk::requireWork(static_cast<uint64_t>(pattern->factorEntries) + static_cast<uint64_t>(n),
                     sizeof(double) + sizeof(int), "the factor of a sparse matrix");
    // The cap keeps the conversion defined: a floating-point value of 2^64 (about 1.845e19) or
    // more does not fit uint64_t.
    sdk::requireOperations(static_cast<uint64_t>(std::min(pattern->factorFlops, 1.8e19)),
                           "the factor of a sparse matrix");
}

// NaN compares unequal to 0.0, so a block holding NaN does not count as zero; negative zero does.
bool allZero(const double* v, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i)
        if (v[i] != 0.0) return false;
    return true;
}

bool allFinite(const double* v, uint64_t n) {
    for (uint64_t i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

}  // namespace

void sparseMatrixProduct(int& m, int k, int& n, std::vector<uint64_t>& positions,
                         std::vector<double>& values, const std::vector<uint64_t>& rightPositions,
                         const std::vector<double>& rightValues) {
    // A join on the inner index over the entries of both sides.
    const std::vector<Entry> A = mergedEntries(m, k, positions.size(), positions.data(), values.data());
    // Both sides are copied into merged lists before anything is written, which is what allows the
    // product to overwrite the left lists. m and n already are the product's dimensions and stay
    // unchanged.
    std::vector<Entry> B = mergedEntries(k, n, rightPositions.size(), rightPositions.data(), rightValues.data());
    // B is in row order already: the entries of inner index l are one run.
    std::vector<std::size_t> firstOfRow;  // parallel to the distinct rows of B
    std::vector<uint64_t> rowOf;
    // Records where each non-empty row of B begins. Entries in rows 0, 0, 3 give rowOf = {0, 3}
    // and, with the closing element, firstOfRow = {0, 2, 3}.
    for (std::size_t i = 0; i < B.size(); ++i)
        if (i == 0 || B[i].row != B[i - 1].row) firstOfRow.push_back(i), rowOf.push_back(B[i].row);
    // The closing element ends the last run, since runOf reads the start of the following row as
    // its end.
    firstOfRow.push_back(B.size());
    // Finds the entries of B in row l by binary search over the non-empty rows, so nothing of size
    // k is allocated. A row without entries returns the empty run {0, 0}.
    auto runOf = [&](uint64_t l) {
        const auto it = std::lower_bound(rowOf.begin(), rowOf.end(), l);
        if (it == rowOf.end() || *it != l) return std::pair<std::size_t, std::size_t>{0, 0};
        const std::size_t r = static_cast<std::size_t>(it - rowOf.begin());
        return std::pair<std::size_t, std::size_t>{firstOfRow[r], firstOfRow[r + 1]};
    };
    // The terms are counted before any is formed, so that an excessive product is refused before
    // its memory is reserved.
    uint64_t terms = 0;
    for (const Entry& a : A) {
        const auto [b, e] = runOf(a.col);
        terms += e - b;
    }
    sdk::requireWork(terms, sizeof(double) + sizeof(uint64_t), "a product of sparse matrices");
    const uint64_t cols = static_cast<uint64_t>(n);
    std::vector<std::pair<uint64_t, double>> products;
    products.reserve(static_cast<std::size_t>(terms));
    for (const Entry& a : A) {
        const auto [b, e] = runOf(a.col);
        for (std::size_t j = b; j < e; ++j) products.emplace_back(a.row * cols + B[j].col, a.value * B[j].value);
    }
    // Brings terms of the same result position together. Since A is in row-major order and the
    // sort is stable, each sum adds its terms by increasing inner index.
    std::stable_sort(products.begin(), products.end(), [](const auto& p, const auto& q) { return p.first < q.first; });
    positions.clear();
    values.clear();
    const double eps = sdk::zeroThreshold();
    for (std::size_t i = 0; i < products.size();) {
        const uint64_t at = products[i].first;
        double sum = 0.0;
        for (; i < products.size() && products[i].first == at; ++i) sum += products[i].second;
        // The comparison is negated on purpose: NaN <= eps is false, so NaN survives, whereas a
        // plain test for greater than eps would drop it.
        if (!(std::fabs(sum) <= eps)) positions.push_back(at), values.push_back(sum);  // NaN kept
    }
}

double denseFrobeniusNorm(int rows, int cols, const double* values) {
    // Widening before multiplying keeps the element count from overflowing int.
    const uint64_t n = static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols);
    double s = 0.0;
    for (uint64_t i = 0; i < n; ++i) s += values[i] * values[i];
    return std::sqrt(s);
}

double sparseFrobeniusNorm(int rows, int cols, uint64_t nnz, const uint64_t* indices,
                           const double* values) {
    double s = 0.0;
    // Duplicates must be added before squaring: 3 and 4 stored at one position contribute 49, not
    // 9 + 16.
    for (const Entry& e : mergedEntries(rows, cols, static_cast<std::size_t>(nnz), indices, values))
        s += e.value * e.value;
    return std::sqrt(s);
}

// With M = L * L^T the log-determinant is twice the sum of the logs of L's diagonal. For diag(4,
// 9) L is diag(2, 3), and 2 * (log 2 + log 3) = log 36.
double denseLogDet(int rows, int cols, const double* values) {
    if (rows != cols || rows < 0) return std::numeric_limits<double>::quiet_NaN();
    const int n = rows;
    const Eigen::Map<const RowMat> M(values, n, n);
    // Infinite elements give NaN here as well, before any factorisation is tried.
    if (!M.allFinite()) return std::numeric_limits<double>::quiet_NaN();
    const uint64_t order = static_cast<uint64_t>(n);
    sdk::requireOperations(order * order * order / 3, "the determinant of a matrix");
    // Only the lower triangle is read, so an unsymmetric matrix is treated as if that triangle
    // were mirrored.
    const Eigen::LLT<Eigen::MatrixXd, Eigen::Lower> llt(M);
    if (llt.info() != Eigen::Success) return -std::numeric_limits<double>::infinity();
    const Eigen::MatrixXd L = llt.matrixL();
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += std::log(L(i, i));
    return 2.0 * s;
}

double sparseLogDet(int rows, int cols, uint64_t nnz, const uint64_t* indices,
                    const double* values) {
    if (rows != cols || rows < 0) return std::numeric_limits<double>::quiet_NaN();
    // This scan precedes the shortcut on the entry count, so a 3 x 3 matrix whose single entry is
    // NaN yields NaN and not minus infinity.
    for (uint64_t i = 0; i < nnz; ++i)
        if (!std::isfinite(values[i])) return std::numeric_limits<double>::quiet_NaN();
    // Fewer entries than rows leave a row empty: the matrix is singular, and
    // no structure of its (perhaps huge) order is built to find that out.
    if (nnz == 0 || nnz < static_cast<uint64_t>(rows)) return -std::numeric_limits<double>::infinity();
    const SpMat A = assemble(rows, cols, static_cast<std::size_t>(nnz), indices, values);
    // Has to come before compute, which is where the fill-in would be allocated.
    requireFactorWork(A);
    // The solver reorders rows and columns alike to limit fill-in, so L belongs to a permuted
    // matrix. Such a permutation leaves the determinant unchanged, and the sum over L's diagonal
    // needs no correction.
    Eigen::SimplicialLLT<SpMat, Eigen::Lower> llt;
    llt.compute(A);
    if (llt.info() != Eigen::Success) return -std::numeric_limits<double>::infinity();
    const SpMat L = llt.matrixL();
    double s = 0.0;
    for (int i = 0; i < rows; ++i) {
        // Diagonal entry of column i, by binary search over its row indices.
        const int* begin = L.innerIndexPtr() + L.outerIndexPtr()[i];
        const int* end = L.innerIndexPtr() + L.outerIndexPtr()[i + 1];
        const int* at = std::lower_bound(begin, end, i);
        if (at == end || *at != i) return -std::numeric_limits<double>::infinity();
        // Row indices and values are parallel arrays, so the offset found in one addresses the
        // other.
        s += std::log(L.valuePtr()[at - L.innerIndexPtr()]);
    }
    return 2.0 * s;
}

// ---- batched product ---------------------------------------------------------------

SdkTensorResult SdkTensor::matmul(SdkTensor& a, SdkTensor& b) {
    SdkShape result = a.shape(), left, right;
    // Fills all three shapes: result becomes the product's shape, while left and right are the
    // operands with their batch axes expanded to match.
    if (!result.matmulOperands(b.shape(), left, right)) return SdkTensorResult::failed();
    // The expanded operands are indexed by flat positions: they must be countable.
    for (const SdkShape* s : {&result, &left, &right})
        if (s->elementCount() == INT64_MAX) return SdkTensorResult::failed();
    const int lr = left.rank();
    const int m = left.dim(lr - 2), k = left.dim(lr - 1), n = right.dim(lr - 1);
    const uint64_t mk = static_cast<uint64_t>(m) * static_cast<uint64_t>(k);
    const uint64_t kn = static_cast<uint64_t>(k) * static_cast<uint64_t>(n);
    const uint64_t mn = static_cast<uint64_t>(m) * static_cast<uint64_t>(n);
    const double eps = sdk::zeroThreshold();

    SdkShape va = a.shape(), vb = b.shape();
    // A vector operand gets a unit axis so that it has the two matrix axes assumed when the batch
    // axes are cut off below. The padding goes to the copies va and vb, and av and bv carry it; a
    // and b keep their own shapes.
    if (va.isVector()) va.padOnes(-1);
    if (vb.isVector()) vb.padOnes(1);
    SdkTensor av, bv;
    av.viewAs(a, va);
    bv.viewAs(b, vb);

    // Both dense: Eigen's dense product per batch block; blocks with a zero
    // operand are skipped and blocks with non-finite values take the sparse
    // product, so the result matches the non-zero walk.
    if (a.isDense() && b.isDense()) {
        SdkDenseData out = SdkDenseData::zeros(result);
        // With inner dimension 0 the product is still a full matrix of zeros: 2 x 0 times 0 x 3
        // gives 2 x 3. An empty result also leaves here.
        if (mk == 0 || kn == 0 || mn == 0) return SdkTensorResult::of(SdkTensor(std::move(out)));
        const SdkShape batch = left.sub(0, lr - 2);
        const SdkShape batchA = va.sub(0, va.rank() - 2), batchB = vb.sub(0, vb.rank() - 2);
        const uint64_t blocks = static_cast<uint64_t>(batch.elementCount());
        // Saturating: each factor fits 32 bits, the product may not.
        const uint64_t perBlock = mn > UINT64_MAX / std::max<uint64_t>(static_cast<uint64_t>(k), 1)
                                      ? UINT64_MAX
                                      : mn * static_cast<uint64_t>(k);
        // The lower bound of 1 on the divisor avoids a division by zero when the batch has no
        // blocks.
        sdk::requireOperations(perBlock > UINT64_MAX / std::max<uint64_t>(blocks, 1) ? UINT64_MAX : perBlock * blocks,
                               "a product of dense matrices");
        std::vector<uint64_t> lp, rp;
        std::vector<double> lv, rv;
        for (uint64_t blk = 0; blk < blocks; ++blk) {
            // Maps a result block back to the operand block it is broadcast from. With four blocks
            // in the result and one in a, each of the four reads a's block 0.
            const double* x = a.denseEntries()->values + batch.broadcastSourceIndex(batchA, blk) * mk;
            const double* y = b.denseEntries()->values + batch.broadcastSourceIndex(batchB, blk) * kn;
            double* z = out.values + blk * mn;
            // The output starts out cleared, so skipping leaves the right zeros. It also means
            // that a zero block times one with infinities gives zeros and not NaN.
            if (allZero(x, mk) || allZero(y, kn)) continue;
            if (allFinite(x, mk) && allFinite(y, kn)) {
                Eigen::Map<RowMat> Z(z, m, n);
                // noalias writes straight into the output without a temporary, which is valid
                // because z is fresh storage that overlaps neither operand.
                Z.noalias() = Eigen::Map<const RowMat>(x, m, k) * Eigen::Map<const RowMat>(y, k, n);
                // Applies the threshold that the sparse product uses, so both routes drop the same
                // small values; a NaN from overflow fails the comparison and stays.
                for (uint64_t i = 0; i < mn; ++i)
                    if (std::fabs(z[i]) <= eps) z[i] = 0.0;
                continue;
            }
            // The vectors are reused between blocks, and the sparse product leaves its result in
            // lp and lv, so they have to be emptied each time.
            lp.clear(), lv.clear(), rp.clear(), rv.clear();
            for (uint64_t i = 0; i < mk; ++i)
                if (x[i] != 0.0) lp.push_back(i), lv.push_back(x[i]);
            for (uint64_t i = 0; i < kn; ++i)
                if (y[i] != 0.0) rp.push_back(i), rv.push_back(y[i]);
            // The product takes its dimensions by reference, so copies are passed to protect m and
            // n, which later blocks still need.
            int pm = m, pn = n;
            sparseMatrixProduct(pm, k, pn, lp, lv, rp, rv);
            for (std::size_t i = 0; i < lp.size(); ++i) z[lp[i]] = lv[i];
        }
        return SdkTensorResult::of(SdkTensor(std::move(out)));
    }

    SdkCoordList list;
    if (mk && kn && mn) {
        // Reached when at least one operand is sparse. The cursors walk the non-zeros and, through
        // setTarget, number them as in the expanded operands, so blocks of both sides can be
        // compared.
        SdkElementCursor cl(av, SdkElementCursor::SkipZeros), cr(bv, SdkElementCursor::SkipZeros);
        cl.setTarget(left);
        cr.setTarget(right);
        std::vector<uint64_t> lp, rp;
        std::vector<double> lv, rv;
        uint64_t lb = 0, rb = 0;
        // The cursor has to stand on a first element before a block can be collected; an operand
        // without non-zeros fails at advance and the loop below does not run.
        bool haveL = cl.advance() && cl.collectBlock(mk, lb, lp, lv);
        bool haveR = cr.advance() && cr.collectBlock(kn, rb, rp, rv);
        // A merge over block numbers: the side that is behind moves on, and a product is formed
        // where the numbers meet. With left blocks 0, 2 and right blocks 1, 2, just block 2 is
        // multiplied; a block absent on either side contributes zeros.
        while (haveL && haveR) {
            if (lb < rb) {
                haveL = cl.collectBlock(mk, lb, lp, lv);
                continue;
            }
            if (rb < lb) {
                haveR = cr.collectBlock(kn, rb, rp, rv);
                continue;
            }
            int pm = m, pn = n;
            sparseMatrixProduct(pm, k, pn, lp, lv, rp, rv);
            // lb * mn shifts positions inside the block to flat positions in the whole result.
            for (std::size_t i = 0; i < lp.size(); ++i)
                if (std::fabs(lv[i]) > eps || std::isnan(lv[i])) list.push(lb * mn + lp[i], lv[i]);
            haveL = cl.collectBlock(mk, lb, lp, lv);
            haveR = cr.collectBlock(kn, rb, rp, rv);
        }
    }
    // The left operand decides the storage: dense times sparse is dense, sparse times dense is
    // sparse.
    if (a.isDense()) {
        SdkDenseData out = SdkDenseData::zeros(result);
        // Plain assignment is enough because the product has already merged its duplicates, so
        // each position occurs once.
        for (uint64_t i = 0; i < list.size(); ++i) out.values[list.indices()[i]] = list.values()[i];
        return SdkTensorResult::of(SdkTensor(std::move(out)));
    }
    return SdkTensorResult::of(SdkTensor(sparseFromCoordList(result, list)));
}
