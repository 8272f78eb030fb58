#include "matrix/solver/DirectSolver.h"

#include <amd.h>

#include <algorithm>
#include <optional>
#include <atomic>
#include <cmath>
#include <iomanip>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "matrix/CSC.h"
#include "kernel/CscKernels.h"
#include "matrix/DenseMat.h"
#include "kernel/DenseSplit.h"
#include "matrix/MatrixSum.h"
#include "kernel/SparseLDL.h"
#include "matrix/StructuredMatrix.h"
#include "matrix/solver/RowSpaceSolver.h"
#include "util/Log.h"
#include "util/ParallelFor.h"
#include "util/PhaseTimes.h"

namespace QP {

// ---- sparse L*D*L^T ------------------------------------------------------------

SparseDirectSolver::SparseDirectSolver(const MatrixPtr& P, const double* c, bool scalar,
                                       std::vector<MatrixPtr>&& b, SparseLayout layout)
    : LinSolver(BookkeepingOnly{}, P, c, scalar, std::move(b)), expanded(std::move(layout.expanded)) {
    expanded.resize(blocks.size(), 0);
    const bool anyExpanded = std::find(expanded.begin(), expanded.end(), 1) != expanded.end();
    if (scalarRho) assembleScalar(*P, expanded, anyExpanded ? nullptr : layout.gramSum.get());
    else assembleBlockwise(*P, expanded);
    layout.gramSum.reset();
    order = n;
    if (anyExpanded) {
        // The lower block is definite; the upper one must be too for every
        // ordering to factor (proximal, so the solution is unchanged).
        if (!scalarRho) regulariseEveryDiagonal();
        appendExpandedRows();
    }
    xw.assign(size_t(order), 0.0);
    perm.assign(size_t(order), 0);
    computeOrdering(layout.ordering);
    if (!layout.orderOnly) completeAnalysis();
}

double SparseDirectSolver::expandedWeight(size_t j) const { return scalarRho ? 1.0 : rho[j]; }

void SparseDirectSolver::regulariseEveryDiagonal() {
    for (int j = 0; j < n; ++j) {
        if (reg[size_t(j)] != 0.0) continue;  // the assembly put sigma there already
        const int last = colPtr[size_t(j) + 1] - 1;
        reg[size_t(j)] = sigma;
        values[size_t(last)] += sigma;  // the diagonal ends its column
        auto it = std::lower_bound(basePositions.begin(), basePositions.end(), last);
        if (it != basePositions.end() && *it == last) baseValues[size_t(it - basePositions.begin())] += sigma;
    }
}

void SparseDirectSolver::appendExpandedRows() {
    std::vector<int> cp, ri, tp, ti;
    std::vector<double> v, tv;
    for (size_t j = 0; j < blocks.size(); ++j) {
        if (!expanded[j]) continue;
        blocks[j]->toCSCArrays(cp, ri, v, brask::FULL);
        const brask::sparse::CscView<double> a{blocks[j]->rows, n, cp.data(), ri.data(), v.data()};
        brask::sparse::cscTranspose(a, tp, ti, tv);  // column k of the transpose: row k of A_j
        for (int k = 0; k < blocks[j]->rows; ++k) {
            for (int p = tp[size_t(k)]; p < tp[size_t(k) + 1]; ++p) {
                rowIdx.push_back(ti[size_t(p)]);
                if (scalarRho) {
                    values.push_back(tv[size_t(p)]);
                } else {
                    values.push_back(0.0);
                    basePositions.push_back(int(values.size()) - 1);
                    baseValues.push_back(0.0);
                    blockPositions[j].push_back(int(values.size()) - 1);
                    blockValues[j].push_back(tv[size_t(p)]);
                }
            }
            rowIdx.push_back(order);
            if (scalarRho) {
                values.push_back(-1.0);
            } else {
                values.push_back(0.0);
                basePositions.push_back(int(values.size()) - 1);
                baseValues.push_back(0.0);
                blockPositions[j].push_back(int(values.size()) - 1);
                blockValues[j].push_back(-1.0);
            }
            colPtr.push_back(int(values.size()));
            ++order;
        }
    }
}

void SparseDirectSolver::computeOrdering(const std::shared_ptr<LdlPattern>& reuse) {
    if (reuse && rowIdx.size() == size_t(colPtr[size_t(order)]) && reuse->matches(order, colPtr.data(), rowIdx.data()))
        pattern = reuse;
    else pattern = LdlPattern::order(order, colPtr.data(), rowIdx.data());
    if (pattern->status == LdlPattern::OrderingFailed) {
        util::logText(util::LogLevel::Info, "AMD permutatation error.\n");
        failed = true;
    }
}

long long SparseDirectSolver::predictedFactorEntries() const {
    return failed || !pattern ? -1 : pattern->factorEntries;
}

double SparseDirectSolver::predictedFactorFlops() const { return failed || !pattern ? -1.0 : pattern->factorFlops; }

void SparseDirectSolver::completeAnalysis() {
    if (analysed) return;
    analysed = true;
    if (failed) return;
    perm = pattern->perm;
    permuteStored();
    if (!symbolicFactor()) {
        util::logText(util::LogLevel::Info, "Error in LDL initial factorization.\n");
        failed = true;
    }
}

void SparseDirectSolver::permuteStored() {
    pinv = pattern->pinv;
    if (pattern->natural) return;  // the identity: every position stays
    std::vector<int> map;
    permuteUpper(order, pinv, colPtr, rowIdx, values, &map);
    auto remap = [&](auto& positions) {
        for (int& p : positions)
            if (p >= 0) p = map[size_t(p)];
    };
    remap(rhoPositions);
    remap(basePositions);
    for (auto& list : blockPositions) remap(list);
}

bool SparseDirectSolver::symbolicFactor() {
    if (!pattern->elimination(colPtr.data(), rowIdx.data())) {
        util::logText(util::LogLevel::Info, "Error in elimination tree calculation.\n");
        util::logText(util::LogLevel::Info, pattern->status == LdlPattern::NotUpperTriangular
                                                ? "Matrix is not perfectly upper triangular.\n"
                                                : "Integer overflow in L nonzero count.\n");
        return false;
    }
    const size_t N = size_t(order);
    etree = pattern->etree;
    Lnz = pattern->Lnz;
    iwork.assign(3 * N, 0);
    Lp.assign(N + 1, 0);
    Li.resize(size_t(pattern->factorEntries));
    Lx.resize(size_t(pattern->factorEntries));
    D.assign(N, 0.0);
    Dinv.assign(N, 0.0);
    fwork.assign(N, 0.0);
    markers.assign(N, 0);
    return true;
}

bool SparseDirectSolver::factor() {
    const int positive = ldlNumericFactor(order, colPtr.data(), rowIdx.data(), values.data(), Lp.data(), Li.data(),
                                          Lx.data(), D.data(), Dinv.data(), Lnz.data(), etree.data(),
                                          markers.data(), iwork.data(), fwork.data());
    if (positive < 0) {
        util::logText(util::LogLevel::Info,
                      "Error in LDL factorization when computing the nonzero elements. There are zeros in "
                      "the diagonal matrix.\n");
        failure = "its L D L' factorisation met a zero pivot";
        return false;
    }
    // With expanded blocks the lower block adds one negative pivot per row:
    // H is definite exactly when the other n are positive.
    if (positive < n) {
        util::logText(util::LogLevel::Info,
                      "Error in LDL factorization when computing the nonzero elements. The problem seems to "
                      "be non-convex.\n");
        util::logOut("factor_status: %li, num_vars: %li\n", long(positive), long(n));
        util::logFlush();
        failure = "its L D L' factorisation found " + std::to_string(positive) + " positive pivots where its " +
                  std::to_string(n) + " unknowns need " + std::to_string(n);
        return false;
    }
    return true;
}

bool SparseDirectSolver::solveSystem(const AdmmSettings&, const double*, double* out) {
    // The analysis left to the first solve and every factorisation count as
    // factorisation time.
    std::optional<util::PhaseTimer> timer;
    if (!analysed || factorCount == 0 || matrixChanged || !factorsValid) timer.emplace(util::kFactorisations);
    completeAnalysis();
    if (failed) {
        failure = "its sparse factorisation could not be planned (the ordering or the symbolic analysis failed)";
        return false;
    }
    if (factorCount == 0 || matrixChanged || !factorsValid) {
        factorsValid = factor();
        if (!factorsValid) return false;
        ++factorCount;
    }
    timer.reset();
    for (int i = 0; i < order; ++i) {
        const int p = perm[size_t(i)];
        xw[size_t(i)] = p < n ? rhs[size_t(p)] : 0.0;
    }
    ldlSolve(order, Lp.data(), Li.data(), Lx.data(), Dinv.data(), xw.data());
    for (int i = 0; i < order; ++i)
        if (perm[size_t(i)] < n) out[perm[size_t(i)]] = xw[size_t(i)];
    return true;
}

double SparseDirectSolver::entry(int i, int j) const {
    double h = pinv.empty() ? LinSolver::entry(i, j) : LinSolver::entry(pinv[size_t(i)], pinv[size_t(j)]);
    for (size_t b = 0; b < blocks.size(); ++b) {
        if (!expanded[b]) continue;
        double g = 0.0;
        for (int k = 0; k < blocks[b]->rows; ++k) g += blocks[b]->get(k, i) * blocks[b]->get(k, j);
        h += expandedWeight(b) * g;
    }
    return h;
}

void SparseDirectSolver::multiply(const double* x, double* y, bool overwrite) const {
    const size_t N = static_cast<size_t>(order);
    std::vector<double> xp(N, 0.0), z(N, 0.0);
    const bool permuted = !pinv.empty();
    auto original = [&](int i) { return permuted ? perm[size_t(i)] : i; };
    for (int i = 0; i < order; ++i)
        if (original(i) < n) xp[size_t(i)] = x[original(i)];
    // The stored entries within H0; those of expanded rows are applied below
    // through the blocks themselves.
    for (int j = 0; j < order; ++j) {
        if (original(j) >= n) continue;
        for (int p = colPtr[size_t(j)]; p < colPtr[size_t(j) + 1]; ++p) {
            const int r = rowIdx[size_t(p)];
            if (r < 0 || r >= order || original(r) >= n) continue;
            const double v = values[size_t(p)];
            z[size_t(j)] += v * xp[size_t(r)];
            if (r != j) z[size_t(r)] += v * xp[size_t(j)];
        }
    }
    for (int i = 0; i < order; ++i) {
        if (original(i) >= n) continue;
        double& t = y[original(i)];
        t = overwrite ? z[size_t(i)] : t + z[size_t(i)];
    }
    for (size_t b = 0; b < blocks.size(); ++b) {
        if (!expanded[b]) continue;
        std::vector<double> ax(size_t(blocks[b]->rows), 0.0);
        blocks[b]->gemv(x, ax.data(), false, 1.0, 0.0);
        blocks[b]->gemvT(ax.data(), y, false, expandedWeight(b), 1.0);
    }
}

// ---- choice between the sparse layouts -------------------------------------------

namespace {

// Entries of L any system may take, and beyond that per stored entry of the
// data (a factor of 8 bytes of value and 4 of index per entry).
std::atomic<long long> gFactorFloor{1LL << 22};
std::atomic<long long> gFactorPerDataEntry{8};

struct Csc {
    std::vector<int> colPtr, rowIdx;
    std::vector<double> values;
};

Csc cscOf(const brask::Matrix& m) {
    Csc a;
    m.toCSCArrays(a.colPtr, a.rowIdx, a.values, brask::FULL);
    return a;
}

// The entries of m that are not zero, counted in place when m is stored in
// compressed columns.
long long storedNonzeros(const brask::Matrix& m) {
    if (const auto* csc = dynamic_cast<const brask::sparse::CSC<double>*>(&m))
        return static_cast<long long>(std::count_if(csc->values, csc->values + csc->colPtr[csc->cols],
                                                    [](double v) { return v != 0.0; }));
    return static_cast<long long>(cscOf(m).values.size());
}

// The upper pattern of the normal matrix P + sigma I + sum A_j'A_j from the
// patterns alone (as the assembly would store it, barring entries that
// cancel to zero); false as soon as it would hold more than `limit` entries.
// With `sum`, the Gram sum of the scalar-mode assembly is formed on the way
// into it, and the pattern is exactly the assembly's.
bool normalPattern(const brask::Matrix& P, const std::vector<MatrixPtr>& blocks, long long limit,
                   std::vector<int>& colPtr, std::vector<int>& rowIdx, GramColumns* sum = nullptr) {
    const int n = P.cols;
    std::vector<int> pp, pi;
    std::vector<double> pv;
    P.toCSCArrays(pp, pi, pv, brask::UPPER);
    if (sum) {
        if (!gramSumColumns(n, LinSolver::kRegularisation, blocks, {}, limit, *sum, threadpool::solverThreadCount()))
            return false;
        // The union with P's entries, as the assembly stores them.
        colPtr.assign(1, 0);
        rowIdx.clear();
        rowIdx.reserve(sum->rowIdx.size() + pi.size());
        for (int j = 0; j < n; ++j) {
            int a = sum->colPtr[size_t(j)], b = pp[size_t(j)];
            const int ae = sum->colPtr[size_t(j) + 1], be = pp[size_t(j) + 1];
            while (a < ae || b < be) {
                const int ra = a < ae ? sum->rowIdx[size_t(a)] : n;
                const int rb = b < be ? pi[size_t(b)] : n;
                if (rb < ra && pv[size_t(b)] == 0.0) {
                    ++b;
                    continue;
                }
                rowIdx.push_back(std::min(ra, rb));
                if (ra <= rb) ++a;
                if (rb <= ra) ++b;
            }
            colPtr.push_back(int(rowIdx.size()));
        }
        return static_cast<long long>(rowIdx.size()) <= limit;
    }
    std::vector<Csc> cols, rows;
    for (const MatrixPtr& a : blocks) {
        if (a->isZero() || a->hasAtMostOneNonzeroPerRow()) continue;  // a diagonal Gram
        cols.push_back(cscOf(*a));
        Csc t;
        const brask::sparse::CscView<double> v{a->rows, n, cols.back().colPtr.data(), cols.back().rowIdx.data(),
                                                cols.back().values.data()};
        brask::sparse::cscTranspose(v, t.colPtr, t.rowIdx, t.values);
        rows.push_back(std::move(t));
    }
    std::vector<int> mark(size_t(n), -1);
    colPtr.assign(1, 0);
    rowIdx.clear();
    for (int j = 0; j < n; ++j) {
        const size_t start = rowIdx.size();
        auto add = [&](int r) {
            if (r <= j && mark[size_t(r)] != j) {
                mark[size_t(r)] = j;
                rowIdx.push_back(r);
            }
        };
        for (int p = pp[size_t(j)]; p < pp[size_t(j) + 1]; ++p) add(pi[size_t(p)]);
        for (size_t b = 0; b < cols.size(); ++b)
            for (int p = cols[b].colPtr[size_t(j)]; p < cols[b].colPtr[size_t(j) + 1]; ++p) {
                const int k = cols[b].rowIdx[size_t(p)];
                for (int q = rows[b].colPtr[size_t(k)]; q < rows[b].colPtr[size_t(k) + 1]; ++q) {
                    if (rows[b].rowIdx[size_t(q)] > j) break;  // ascending
                    add(rows[b].rowIdx[size_t(q)]);
                }
            }
        add(j);
        if (static_cast<long long>(rowIdx.size()) > limit) return false;
        std::sort(rowIdx.begin() + static_cast<std::ptrdiff_t>(start), rowIdx.end());
        colPtr.push_back(int(rowIdx.size()));
    }
    return true;
}

// Whether no row of the expanded layout's matrix may hold more entries than
// the ordering's threshold for dense rows (AMD's default: 10 sqrt(order), at
// least 16), from bounds on every row's entries.
bool withoutDenseRows(const brask::Matrix& P, const std::vector<MatrixPtr>& blocks, const std::vector<char>& expanded) {
    const int n = P.cols;
    long long order = n;
    std::vector<long long> degree(size_t(n), 0);
    Csc p;
    P.toCSCArrays(p.colPtr, p.rowIdx, p.values, brask::UPPER);
    for (int j = 0; j < n; ++j)
        for (int q = p.colPtr[size_t(j)]; q < p.colPtr[size_t(j) + 1]; ++q)
            if (p.rowIdx[size_t(q)] < j) ++degree[size_t(j)], ++degree[size_t(p.rowIdx[size_t(q)])];
    long long widest = 0;
    for (size_t b = 0; b < blocks.size(); ++b) {
        if (!expanded[b]) continue;
        // Stored entries: at least the entries the expanded matrix holds.
        Csc copy;
        const int *cp, *ri;
        if (const auto* csc = dynamic_cast<const brask::sparse::CSC<double>*>(blocks[b].get())) {
            cp = csc->colPtr;
            ri = csc->rowIdx;
        } else {
            copy = cscOf(*blocks[b]);
            cp = copy.colPtr.data();
            ri = copy.rowIdx.data();
        }
        std::vector<int> rowCount(size_t(blocks[b]->rows), 0);
        for (int j = 0; j < n; ++j) {
            degree[size_t(j)] += cp[j + 1] - cp[j];
            for (int q = cp[j]; q < cp[j + 1]; ++q) ++rowCount[size_t(ri[q])];
        }
        for (int c : rowCount) widest = std::max<long long>(widest, c);
        order += blocks[b]->rows;
    }
    for (long long d : degree) widest = std::max(widest, d);
    return static_cast<double>(widest) <= std::max(16.0, AMD_DEFAULT_DENSE * std::sqrt(static_cast<double>(order)));
}

}  // namespace

long long factorBudget(long long dataEntries) {
    return std::max(gFactorFloor.load(), gFactorPerDataEntry.load() * dataEntries);
}

void setFactorBudgetRule(long long floorEntries, long long perDataEntry) {
    gFactorFloor = floorEntries;
    gFactorPerDataEntry = perDataEntry;
}

std::shared_ptr<LinSolver> chooseSparseSolver(const MatrixPtr& P, const double* c, bool scalarRho,
                                              std::vector<MatrixPtr>&& blocks,
                                              const std::shared_ptr<LdlPattern>& ordering) {
    const int n = P->cols;
    long long data = n + storedNonzeros(*P);
    std::vector<char> expandable(blocks.size(), 0);
    bool anyExpandable = false;
    // The expanded layout stores every entry of an expanded block off the
    // diagonal, and a factor holds at least the entries of its matrix: no
    // ordering gives it fewer than this.
    long long expandedFloor = 0;
    for (size_t j = 0; j < blocks.size(); ++j) {
        const long long entries = storedNonzeros(*blocks[j]);
        data += entries;
        if (!blocks[j]->isZero() && !blocks[j]->hasAtMostOneNonzeroPerRow()) {
            expandable[j] = anyExpandable = true;
            expandedFloor += entries;
        }
    }
    const long long budget = factorBudget(data);
    auto fits = [&](const SparseDirectSolver& s) { return !s.analysisFailed() && s.predictedFactorEntries() <= budget; };
    auto cg = [&] { return std::make_shared<MatrixFreeCGSolver>(P, c, scalarRho, std::move(blocks)); };
    if (!anyExpandable) {
        auto s = std::make_shared<SparseDirectSolver>(P, c, scalarRho, std::move(blocks), SparseLayout{{}, ordering, true, nullptr});
        if (!s->analysisFailed() && !fits(*s)) {
            blocks = std::move(s->blocks);
            return cg();
        }
        s->completeAnalysis();
        return s;
    }
    // Scalar mode forms the Gram sum with the pattern, for the assembly.
    std::shared_ptr<GramColumns> gramSum = scalarRho ? std::make_shared<GramColumns>() : nullptr;
    auto orderNormal = [&](long long limit, bool& complete) {
        std::vector<int> cp, ri;
        std::shared_ptr<LdlPattern> o;
        complete = normalPattern(*P, blocks, limit + n, cp, ri, gramSum.get());
        if (!complete) gramSum.reset();
        if (complete) o = ordering && ordering->matches(n, cp, ri) ? ordering : LdlPattern::order(n, cp, ri);
        return o;
    };
    auto normalSolver = [&](const std::shared_ptr<LdlPattern>& o) {
        return std::make_shared<SparseDirectSolver>(P, c, scalarRho, std::move(blocks),
                                                    SparseLayout{{}, o, false, std::move(gramSum)});
    };
    // The normal matrix first while it is no larger than the expanded
    // layout's floor: a factor below that floor is the smaller one, and the
    // expanded layout need not be built at all.
    bool normalComplete = false;
    std::shared_ptr<LdlPattern> normalOrdering = orderNormal(expandedFloor, normalComplete);
    if (normalOrdering &&
        (normalOrdering->status != LdlPattern::Ok || normalOrdering->factorEntries > budget))
        normalOrdering.reset();
    // (The floor holds for the ordering's count only without rows it sets
    // aside as dense.)
    if (normalOrdering && normalOrdering->factorEntries < expandedFloor && withoutDenseRows(*P, blocks, expandable))
        return normalSolver(normalOrdering);
    // The expanded layout next: its matrix is as small as the data, and its
    // predicted factor bounds what the normal equations may cost.
    std::vector<MatrixPtr> copy = blocks;
    auto expandedForm =
        std::make_shared<SparseDirectSolver>(P, c, scalarRho, std::move(copy), SparseLayout{expandable, nullptr, true, nullptr});
    long long limit = budget;
    if (fits(*expandedForm)) limit = std::min(limit, expandedForm->predictedFactorEntries());
    else expandedForm.reset();
    // The normal matrix's own entries bound its factor from below: order it
    // (unless done above) only when that leaves it a chance, from the
    // patterns alone (rarely the choice here: the assembly forms its sum).
    if (!normalComplete) normalOrdering = orderNormal(limit, normalComplete);
    if (normalOrdering &&
        (normalOrdering->status != LdlPattern::Ok || normalOrdering->factorEntries > limit ||
         (expandedForm && normalOrdering->factorEntries >= expandedForm->predictedFactorEntries())))
        normalOrdering.reset();
    if (normalOrdering) {
        expandedForm.reset();
        return normalSolver(normalOrdering);
    }
    if (!expandedForm) return cg();
    expandedForm->completeAnalysis();
    blocks.clear();
    return expandedForm;
}

// ---- dense Cholesky --------------------------------------------------------------

DenseDirectSolver::DenseDirectSolver(const MatrixPtr& P, const double* c, bool scalar, std::vector<MatrixPtr>&& b)
    : LinSolver(BookkeepingOnly{}, P, c, scalar, std::move(b)) {
    const size_t entries = size_t(n) * size_t(n);
    H.resize(entries);
    U.resize(entries);
    if (scalarRho) assembleDenseScalar(*P);
    else assembleDenseBlockwise(*P);
}

namespace {

const brask::Dense<double>* denseDoubleOf(const MatrixPtr& a) {
    const auto* d = dynamic_cast<const brask::Dense<double>*>(a.get());
    return d && d->dataPtr ? d : nullptr;
}

}  // namespace

void DenseDirectSolver::assembleDenseScalar(const brask::Matrix& P) {
    std::fill(reg.begin(), reg.end(), 2.0 * sigma);
    // The Grams go straight into H's upper triangle, a dense block's in
    // pieces: no n x n temporary per dense block. A first dense block
    // writes H in place of clearing it.
    double* h = H.data();
    const double diagonal = sigma + sigma;
    size_t first = 0;
    if (const brask::Dense<double>* d = blocks.empty() ? nullptr : denseDoubleOf(blocks[0])) {
        brask::splitGramUpperInto(d->dataPtr, d->leadingDim, d->rows, d->cols, 1.0, diagonal, h, lanes);
        first = 1;
    } else {
        brask::splitClearUpper(h, n, diagonal, lanes);
    }
    for (size_t j = first; j < blocks.size(); ++j) {
        if (const brask::Dense<double>* d = denseDoubleOf(blocks[j])) {
            brask::splitGramUpper(d->dataPtr, d->leadingDim, d->rows, d->cols, 1.0, h, lanes);
        } else {
            const MatrixPtr g = blocks[j]->gramAtA(brask::UPPER);
            std::vector<int> cp, ri;
            std::vector<double> v;
            g->toCSCArrays(cp, ri, v, brask::UPPER);
            for (int k = 0; k < g->cols; ++k)
                for (int p = cp[size_t(k)]; p < cp[size_t(k) + 1]; ++p)
                    h[size_t(k) * size_t(n) + size_t(ri[size_t(p)])] += v[size_t(p)];
        }
    }
    std::vector<int> cp, ri;
    std::vector<double> v;
    P.toCSCArrays(cp, ri, v, brask::UPPER);
    for (int k = 0; k < n; ++k)
        for (int p = cp[size_t(k)]; p < cp[size_t(k) + 1]; ++p) {
            if (v[size_t(p)] == 0.0) continue;
            const int pos = k * n + ri[size_t(p)];
            rhoPositions.push_back(pos);
            rhoConsts.push_back(H[size_t(pos)]);
            rhoCoefs.push_back(v[size_t(p)]);
        }
}

void DenseDirectSolver::assembleDenseBlockwise(const brask::Matrix& P) {
    std::vector<int> cp, ri;
    std::vector<double> v;
    P.toCSCArrays(cp, ri, v, brask::UPPER);
    std::fill(reg.begin(), reg.end(), sigma);
    brask::splitClearUpper(H.data(), n, sigma, lanes);
    for (int k = 0; k < n; ++k)
        for (int p = cp[size_t(k)]; p < cp[size_t(k) + 1]; ++p) {
            if (v[size_t(p)] == 0.0) continue;
            H[size_t(k) * size_t(n) + size_t(ri[size_t(p)])] = v[size_t(p)];
            if (ri[size_t(p)] == k) reg[size_t(k)] = 0.0;  // P's entry replaced sigma
        }
    std::vector<std::vector<std::pair<long long, double>>> entries;
    std::vector<long long> pattern;
    collectBlockGrams(entries, pattern);
    for (long long idx : pattern) {
        basePositions.push_back(int(idx));
        baseValues.push_back(H[size_t(idx)]);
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
        util::PhaseTimer timer(util::kFactorisations);
        brask::splitCopyUpper(H.data(), U.data(), n, lanes);
        factorsValid = brask::splitCholeskyFactor(U.data(), n, lanes) == 0;
        if (!factorsValid) {
            failure = "its Cholesky factorisation met a pivot that is not positive";
            return false;
        }
        ++factorCount;
    }
    std::copy(rhs.begin(), rhs.end(), out);
    brask::splitCholeskySolve(U.data(), n, out, lanes);
    return true;
}

void DenseDirectSolver::multiply(const double* x, double* y, bool overwrite) const {
    if (overwrite) std::fill(y, y + n, 0.0);
    const double* h = H.data();
    for (int k = 0; k < n; ++k)
        for (int j = 0; j <= k; ++j) {
            const double v = h[size_t(k) * size_t(n) + size_t(j)];
            y[j] += v * x[k];
            if (j < k) y[k] += v * x[j];
        }
}

double DenseDirectSolver::entry(int i, int j) const {
    return i <= j ? H[size_t(j) * size_t(n) + size_t(i)] : H[size_t(i) * size_t(n) + size_t(j)];
}

std::ostream& DenseDirectSolver::print(std::ostream& os) const {
    os.precision(3);
    printSquare(os, n, [this](int i, int j) { return entry(i, j); }) << " ]\n\nU=[";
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
    // Whether a matrix's share of nonzeros passes `limit`. A dense one is
    // counted column by column and stops once its count so far passes: the
    // share only grows with the count, so the answer is the full count's.
    auto denser = [](const brask::Matrix& m, double limit) {
        const double cells = double(m.rows) * double(m.cols) + 1.0;
        const auto* d = dynamic_cast<const brask::Dense<double>*>(&m);
        if (!d || !d->dataPtr) return double(m.nonZeroCount()) / cells > limit;
        long n = 0;
        for (int j = 0; j < d->cols; ++j) {
            const double* col = d->dataPtr + std::int64_t(j) * d->leadingDim;
            for (int i = 0; i < d->rows; ++i) n += col[i] != 0.0;
            if (double(n) / cells > limit) return true;
        }
        return false;
    };
    if (denser(*P, 0.2)) return false;
    for (const MatrixPtr& a : blocks) {
        if (a->isZero()) continue;
        if (denser(*a, 0.5)) return false;
    }
    return true;
}

std::shared_ptr<LinSolver> makeLinSolver(int kind, const MatrixPtr& P, const double* c, bool scalarRho,
                                         std::vector<MatrixPtr>&& blocks, const std::shared_ptr<LdlPattern>& ordering) {
    if (kind == 0) {
        if (preferSparseSolver(P, blocks)) return chooseSparseSolver(P, c, scalarRho, std::move(blocks), ordering);
        // Few wide rows: their row space costs less than n x n, and its
        // memory follows the data.
        if (RowSpaceDirectSolver::suits(P, blocks))
            return std::make_shared<RowSpaceDirectSolver>(P, c, scalarRho, std::move(blocks));
        return std::make_shared<DenseDirectSolver>(P, c, scalarRho, std::move(blocks));
    }
    if (kind == 1) return std::make_shared<CGSolver>(P, c, scalarRho, std::move(blocks));
    return nullptr;
}

}  // namespace QP
