#include "matrix/solver/DirectSolver.h"

#include <amd.h>
#include <cblas.h>
#include <lapacke.h>

#include <iomanip>

#include "matrix/MatrixSum.h"
#include "matrix/solver/SparseLDL.h"
#include "matrix/StructuredMatrix.h"
#include "util/Log.h"

namespace QP {

// ---- sparse L*D*L^T ------------------------------------------------------------

SparseDirectSolver::SparseDirectSolver(const MatrixPtr& P, const double* c, bool scalar,
                                       std::vector<MatrixPtr>&& b)
    : LinSolver(P, c, scalar, std::move(b)) {
    analyse();
}

void SparseDirectSolver::analyse() {
    xw.assign(size_t(n), 0.0);
    perm.assign(size_t(n), 0);
    if (!computeOrdering()) {
        failed = true;
        return;
    }
    permuteUpper();
    if (!symbolicFactor()) {
        util::logText(util::LogLevel::Info, "Error in LDL initial factorization.\n");
        failed = true;
    }
}

bool SparseDirectSolver::computeOrdering() {
    double info[AMD_INFO];
    const int status = amd_order(n, colPtr.data(), rowIdx.data(), perm.data(), nullptr, info);
    if (status < 0) {
        // perm is not a permutation then; nothing may index through it.
        util::logText(util::LogLevel::Info, "AMD permutatation error.\n");
        return false;
    }
    return true;
}

void SparseDirectSolver::permuteUpper() {
    const size_t un = static_cast<size_t>(n);
    pinv.assign(un, 0);
    for (int i = 0; i < n; ++i) pinv[size_t(perm[size_t(i)])] = i;
    const int nnz = colPtr[size_t(n)];
    std::vector<int> newPtr(size_t(n) + 1, 0);
    for (int k = 0; k < n; ++k)
        for (int p = colPtr[size_t(k)]; p < colPtr[size_t(k) + 1]; ++p)
            ++newPtr[size_t(std::max(pinv[size_t(rowIdx[size_t(p)])], pinv[size_t(k)])) + 1];
    for (int j = 0; j < n; ++j) newPtr[size_t(j) + 1] += newPtr[size_t(j)];
    const size_t unnz = static_cast<size_t>(nnz);
    std::vector<int> next(newPtr.begin(), newPtr.end() - 1), newRows(unnz), map(unnz);
    std::vector<double> newValues(unnz);
    for (int k = 0; k < n; ++k)
        for (int p = colPtr[size_t(k)]; p < colPtr[size_t(k) + 1]; ++p) {
            const int a = pinv[size_t(rowIdx[size_t(p)])], b = pinv[size_t(k)];
            const int slot = next[size_t(std::max(a, b))]++;
            newRows[size_t(slot)] = std::min(a, b);
            newValues[size_t(slot)] = values[size_t(p)];
            map[size_t(p)] = slot;
        }
    colPtr.swap(newPtr);
    rowIdx.swap(newRows);
    values.swap(newValues);
    auto remap = [&](std::vector<int>& positions) {
        for (int& p : positions)
            if (p >= 0) p = map[size_t(p)];
    };
    remap(rhoPositions);
    remap(basePositions);
    for (auto& list : blockPositions) remap(list);
}

bool SparseDirectSolver::symbolicFactor() {
    etree.assign(size_t(n), 0);
    Lnz.assign(size_t(n), 0);
    iwork.assign(size_t(3) * size_t(n), 0);
    Lp.assign(size_t(n) + 1, 0);
    const int total = ldlEliminationTree(n, colPtr.data(), rowIdx.data(), iwork.data(), Lnz.data(), etree.data());
    if (total < 0) {
        util::logText(util::LogLevel::Info, "Error in elimination tree calculation.\n");
        util::logText(util::LogLevel::Info, total == -1 ? "Matrix is not perfectly upper triangular.\n"
                                                        : "Integer overflow in L nonzero count.\n");
        return false;
    }
    Li.resize(size_t(total));
    Lx.resize(size_t(total));
    D.assign(size_t(n), 0.0);
    Dinv.assign(size_t(n), 0.0);
    fwork.assign(size_t(n), 0.0);
    markers.assign(size_t(n), 0);
    return true;
}

bool SparseDirectSolver::factor() {
    const int positive = ldlNumericFactor(n, colPtr.data(), rowIdx.data(), values.data(), Lp.data(), Li.data(),
                                          Lx.data(), D.data(), Dinv.data(), Lnz.data(), etree.data(),
                                          markers.data(), iwork.data(), fwork.data());
    if (positive < 0) {
        util::logText(util::LogLevel::Info,
                      "Error in LDL factorization when computing the nonzero elements. There are zeros in "
                      "the diagonal matrix.\n");
        return false;
    }
    if (positive < n) {
        util::logText(util::LogLevel::Info,
                      "Error in LDL factorization when computing the nonzero elements. The problem seems to "
                      "be non-convex.\n");
        util::logOut("factor_status: %li, num_vars: %li\n", long(positive), long(n));
        util::logFlush();
        return false;
    }
    return true;
}

bool SparseDirectSolver::solveSystem(const AdmmSettings&, const double*, double* out) {
    if (failed) return false;
    if (factorCount == 0 || matrixChanged || !factorsValid) {
        factorsValid = factor();
        if (!factorsValid) return false;
        ++factorCount;
    }
    for (int i = 0; i < n; ++i) xw[size_t(i)] = rhs[size_t(perm[size_t(i)])];
    ldlSolve(n, Lp.data(), Li.data(), Lx.data(), Dinv.data(), xw.data());
    for (int i = 0; i < n; ++i) out[perm[size_t(i)]] = xw[size_t(i)];
    return true;
}

double SparseDirectSolver::entry(int i, int j) const {
    if (pinv.empty()) return LinSolver::entry(i, j);
    return LinSolver::entry(pinv[size_t(i)], pinv[size_t(j)]);
}

void SparseDirectSolver::multiply(const double* x, double* y, bool overwrite) const {
    const size_t un = static_cast<size_t>(n);
    std::vector<double> xp(un), z(un, 0.0);
    for (int i = 0; i < n; ++i) xp[size_t(i)] = x[perm[size_t(i)]];
    for (int j = 0; j < n; ++j)
        for (int p = colPtr[size_t(j)]; p < colPtr[size_t(j) + 1]; ++p) {
            const int r = rowIdx[size_t(p)];
            if (r < 0 || r >= n) continue;
            const double v = values[size_t(p)];
            z[size_t(j)] += v * xp[size_t(r)];
            if (r != j) z[size_t(r)] += v * xp[size_t(j)];
        }
    for (int i = 0; i < n; ++i) {
        double& t = y[perm[size_t(i)]];
        t = overwrite ? z[size_t(i)] : t + z[size_t(i)];
    }
}

// ---- dense Cholesky --------------------------------------------------------------

DenseDirectSolver::DenseDirectSolver(const MatrixPtr& P, const double* c, bool scalar, std::vector<MatrixPtr>&& b)
    : LinSolver(BookkeepingOnly{}, P, c, scalar, std::move(b)) {
    H = std::make_shared<brask::DenseMat<double>>(n, n);
    U.assign(size_t(n) * size_t(n), 0.0);
    for (int i = 0; i < n; ++i) H->storage[size_t(i) * size_t(n) + size_t(i)] += sigma;
    if (scalarRho) assembleDenseScalar(*P);
    else assembleDenseBlockwise(*P);
}

void DenseDirectSolver::assembleDenseScalar(const brask::Matrix& P) {
    std::fill(reg.begin(), reg.end(), 2.0 * sigma);
    MatrixPtr g = sumGramMatrices(std::make_shared<brask::ScaleMatrix>(n, sigma), blocks);
    brask::addIntoDense(*g, *H, 2, 1.0, 1.0);
    std::vector<int> cp, ri;
    std::vector<double> v;
    P.toCSCArrays(cp, ri, v, brask::UPPER);
    for (int k = 0; k < n; ++k)
        for (int p = cp[size_t(k)]; p < cp[size_t(k) + 1]; ++p) {
            if (v[size_t(p)] == 0.0) continue;
            const int pos = k * n + ri[size_t(p)];
            rhoPositions.push_back(pos);
            rhoConsts.push_back(H->storage[size_t(pos)]);
            rhoCoefs.push_back(v[size_t(p)]);
        }
}

void DenseDirectSolver::assembleDenseBlockwise(const brask::Matrix& P) {
    std::vector<int> cp, ri;
    std::vector<double> v;
    P.toCSCArrays(cp, ri, v, brask::UPPER);
    std::fill(reg.begin(), reg.end(), sigma);
    for (int k = 0; k < n; ++k)
        for (int p = cp[size_t(k)]; p < cp[size_t(k) + 1]; ++p) {
            if (v[size_t(p)] == 0.0) continue;
            H->storage[size_t(k) * size_t(n) + size_t(ri[size_t(p)])] = v[size_t(p)];
            if (ri[size_t(p)] == k) reg[size_t(k)] = 0.0;  // P's entry replaced sigma
        }
    std::vector<std::vector<std::pair<long long, double>>> entries;
    std::vector<long long> pattern;
    collectBlockGrams(entries, pattern);
    for (long long idx : pattern) {
        basePositions.push_back(int(idx));
        baseValues.push_back(H->storage[size_t(idx)]);
    }
    blockPositions.assign(blocks.size(), {});
    blockValues.assign(blocks.size(), {});
    for (size_t j = 0; j < blocks.size(); ++j)
        for (const auto& [idx, val] : entries[j]) {
            blockPositions[j].push_back(int(idx));
            blockValues[j].push_back(val);
        }
}

bool DenseDirectSolver::solveSystem(const AdmmSettings&, const double*, double* out) {
    if (factorCount == 0 || matrixChanged || !factorsValid) {
        std::copy(H->storage.begin(), H->storage.end(), U.begin());
        const lapack_int info = LAPACKE_dpotrf(LAPACK_COL_MAJOR, 'U', n, U.data(), n);
        factorsValid = info == 0;
        if (!factorsValid) return false;
        ++factorCount;
    }
    std::copy(rhs.begin(), rhs.end(), out);
    cblas_dtrsv(CblasColMajor, CblasUpper, CblasTrans, CblasNonUnit, n, U.data(), n, out, 1);
    cblas_dtrsv(CblasColMajor, CblasUpper, CblasNoTrans, CblasNonUnit, n, U.data(), n, out, 1);
    return true;
}

void DenseDirectSolver::multiply(const double* x, double* y, bool overwrite) const {
    if (overwrite) std::fill(y, y + n, 0.0);
    const double* h = H->storage.data();
    for (int k = 0; k < n; ++k)
        for (int j = 0; j <= k; ++j) {
            const double v = h[size_t(k) * size_t(n) + size_t(j)];
            y[j] += v * x[k];
            if (j < k) y[k] += v * x[j];
        }
}

double DenseDirectSolver::entry(int i, int j) const {
    return i <= j ? H->storage[size_t(j) * size_t(n) + size_t(i)] : H->storage[size_t(i) * size_t(n) + size_t(j)];
}

std::ostream& DenseDirectSolver::print(std::ostream& os) const {
    os.precision(3);
    os << "H=[";
    for (int i = 0; i < n; ++i) {
        if (i > 0) os << "\n  ";
        for (int j = 0; j < n; ++j) {
            if (j > 0) os << " ";
            os << std::setw(7) << entry(i, j);
        }
    }
    os << " ]\n\nU=[";
    for (int i = 0; i < n; ++i) {
        if (i > 0) os << "\n  ";
        for (int z = 0; z < i; ++z) os << std::setw(7) << 0 << " ";
        for (int j = i; j < n; ++j) {
            if (j > i) os << " ";
            os << std::setw(7) << U[size_t(j) * size_t(n) + size_t(i)];
        }
    }
    os << " ]\n\n";
    return printRhs(os);
}

// ---- choice --------------------------------------------------------------------

bool preferSparseSolver(const MatrixPtr& P, const std::vector<MatrixPtr>& blocks) {
    auto density = [](const brask::Matrix& m) {
        return double(m.nonZeroCount()) / (double(m.rows) * double(m.cols) + 1.0);
    };
    if (density(*P) > 0.2) return false;
    for (const MatrixPtr& a : blocks) {
        if (a->isZero()) continue;
        if (density(*a) > 0.5) return false;
    }
    return true;
}

std::shared_ptr<LinSolver> makeLinSolver(int kind, const MatrixPtr& P, const double* c, bool scalarRho,
                                         std::vector<MatrixPtr>&& blocks) {
    if (kind == 0) {
        if (preferSparseSolver(P, blocks))
            return std::make_shared<SparseDirectSolver>(P, c, scalarRho, std::move(blocks));
        return std::make_shared<DenseDirectSolver>(P, c, scalarRho, std::move(blocks));
    }
    if (kind == 1) return std::make_shared<CGSolver>(P, c, scalarRho, std::move(blocks));
    return nullptr;
}

}  // namespace QP
