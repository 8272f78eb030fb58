/*
 * Sets up and solves the linear system H x = rhs, where H combines a matrix P, the Gram matrices
 * A'A of a list of blocks and a small sigma on the diagonal. With a single penalty H is P / rho
 * plus the Grams; with one penalty per block it is P plus each Gram times its own penalty. A
 * solve() call stores the penalty, builds rhs, adds the proximal term, rewrites the
 * penalty-dependent part of H if the penalty changed, and hands over to solveSystem(). CGSolver
 * iterates on the assembled upper triangle, while MatrixFreeCGSolver multiplies by P and the
 * blocks directly and moves to a smaller system in the blocks' rows when that fits.
 */
#include "matrix/solver/LinSolver.h"

#include <algorithm>
#include <mutex>
#include <atomic>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <limits>
#include <ostream>

#include "matrix/CSC.h"
#include "kernel/CscKernels.h"
#include "matrix/DenseMat.h"
#include "matrix/SplitProduct.h"
#include "matrix/MatrixSum.h"
#include "matrix/StructuredMatrix.h"
#include "util/AdmmSettings.h"
#include "util/ParallelFor.h"

namespace QP {

// Sets sizes, penalties and vectors but leaves H unassembled, for solvers that work without it.
LinSolver::LinSolver(BookkeepingOnly, const MatrixPtr& P, const double* c, bool scalar,
                     std::vector<MatrixPtr>&& b)
    : blocks(std::move(b)), scalarRho(scalar) {
    lanes = threadpool::solverThreadCount();
    sigma = kRegularisation;
    // Penalties start at zero, so the first solve with any other penalty counts as a change and
    // fills in the penalty-dependent values of H.
    rho.assign(scalarRho ? 1 : blocks.size(), 0.0);
    n = P->cols;
    rhs.assign(size_t(n), 0.0);
    reg.assign(size_t(n), 0.0);
    // Without a linear term the vector stays empty; startRhs() tests its size and starts from zero
    // instead.
    if (c) linear.assign(c, c + n);
}

// The delegated constructor must run first, because both assemblies read n, sigma, lanes and
// blocks.
LinSolver::LinSolver(const MatrixPtr& P, const double* c, bool scalar, std::vector<MatrixPtr>&& b)
    : LinSolver(BookkeepingOnly{}, P, c, scalar, std::move(b)) {
    if (scalarRho) assembleScalar(*P);
    else assembleBlockwise(*P);
}

void LinSolver::clearMatrix() {
    // The leading 0 is the start of column 0; an assembly then appends one running end per column.
    colPtr.assign(1, 0);
    rowIdx.clear();
    values.clear();
    rhoPositions.clear();
    rhoCoefs.clear();
    rhoConsts.clear();
    basePositions.clear();
    baseValues.clear();
    blockPositions.clear();
    blockValues.clear();
    blockGrams.clear();
}

bool gramSumColumns(int n, double sigma, const std::vector<MatrixPtr>& blocks, const std::vector<char>& skip,
                    long long limit, GramColumns& out, int lanes) {
    // Per block: its rows (the transpose) when it is held in compressed
    // columns, else its Gram's upper triangle.
    struct Source {
        // Borrowed from the block, which has to outlive this call. Null tells the loops below that
        // p, i and v hold a finished Gram rather than the transpose.
        const brask::sparse::CSC<double>* csc = nullptr;
        std::vector<int> p, i;
        std::vector<double> v;
    };
    std::vector<Source> sources;
    for (size_t j = 0; j < blocks.size(); ++j) {
        if (j < skip.size() && skip[j]) continue;
        Source s;
        s.csc = dynamic_cast<const brask::sparse::CSC<double>*>(blocks[j].get());
        if (s.csc) brask::sparse::cscTranspose(s.csc->view(), s.p, s.i, s.v);
        else blocks[j]->gramAtA(brask::UPPER)->toCSCArrays(s.p, s.i, s.v, brask::UPPER);
        sources.push_back(std::move(s));
    }
    // Columns are independent: ranges of about equal work (fixed by the
    // data alone, so the result does not depend on the thread count), each
    // into its own arrays, joined in order.
    std::vector<double> work(size_t(n) + 1, 0.0);
    // Running sum of the estimated work per column: each nonzero in row k of column j costs one
    // walk along row k. A column with nonzeros in rows of 3 and 5 entries weighs 1 + 3 + 5 = 9.
    // The base of 1 keeps the sums rising even over empty columns, so the search below finds
    // distinct positions.
    for (int j = 0; j < n; ++j) {
        double w = 1.0;
        for (const Source& s : sources) {
            if (!s.csc) {
                w += s.p[size_t(j) + 1] - s.p[size_t(j)];
                continue;
            }
            for (int p = s.csc->colPtr[j]; p < s.csc->colPtr[j + 1]; ++p) {
                const int k = s.csc->rowIdx[p];
                w += s.p[size_t(k) + 1] - s.p[size_t(k)];
            }
        }
        work[size_t(j) + 1] = work[size_t(j)] + w;
    }
    // A piece is worth a thread from about a millisecond of work on: below
    // that, waking the threads costs more than they save.
    constexpr double kPieceWork = 1 << 20;
    // Rounded down and held between 1 and 16: a total of 5,000,000 gives 4.77, hence 4 pieces.
    const int pieces = int(std::clamp(work[size_t(n)] / kPieceWork, 1.0, 16.0));
    std::vector<int> first(size_t(pieces) + 1, n);
    first[0] = 0;
    // Piece t starts at the first column whose preceding work reaches t / pieces of the total.
    // With sums 0, 1, 5, 9, 10 and two pieces the goal is 5, so the pieces take columns 0-1 and
    // 2-3.
    for (int t = 1; t < pieces; ++t)
        first[size_t(t)] = int(std::lower_bound(work.begin(), work.end(), work[size_t(n)] * t / pieces) - work.begin());
    // Keeps the bounds ascending, so the pieces cover every column once and in order; a piece may
    // be empty when one column outweighs a whole share.
    for (int t = 1; t <= pieces; ++t) first[size_t(t)] = std::max(first[size_t(t)], first[size_t(t) - 1]);
    struct Piece {
        std::vector<int> colCount, rowIdx;
        std::vector<double> values;
    };
    std::vector<Piece> result(static_cast<size_t>(pieces));
    // Scratch of n entries, one set per running piece (reused: an entry's
    // mark is the column that last touched it, and columns never repeat).
    struct Scratch {
        // acc gathers the current column over the blocks, part the share of a single block. The
        // hit lists name the rows touched, so no step has to scan or clear all n entries.
        std::vector<double> acc, part;
        std::vector<int> mark, partMark, hit, partHit;
    };
    std::vector<std::unique_ptr<Scratch>> spare;
    std::mutex spareLock;
    // Shared by the pieces: the nonzeros stored so far, and the flag that makes the others stop
    // once the limit is passed.
    std::atomic<long long> stored{0};
    std::atomic<bool> over{false};
    threadpool::parallelFor(pieces, lanes, [&](int t) {
        std::unique_ptr<Scratch> w;
        {
            // The lock covers only taking a scratch set from the list, and later returning it; the
            // numeric work runs outside it.
            std::lock_guard<std::mutex> hold(spareLock);
            if (!spare.empty()) {
                w = std::move(spare.back());
                spare.pop_back();
            }
        }
        if (!w) {
            w = std::make_unique<Scratch>();
            w->acc.assign(size_t(n), 0.0);
            w->part.assign(size_t(n), 0.0);
            w->mark.assign(size_t(n), -1);
            w->partMark.assign(size_t(n), -1);
            w->partHit.assign(size_t(n), 0);
            w->hit.reserve(size_t(n));
        }
        Piece& piece = result[size_t(t)];
        double* acc = w->acc.data();
        int* mark = w->mark.data();
        std::vector<int>& hit = w->hit;
        auto add = [&](int r, double v, int j) {
            // The first touch in column j overwrites what an earlier column left in acc, which is
            // why acc is never cleared between columns.
            if (mark[r] != j) {
                mark[r] = j;
                hit.push_back(r);
                acc[r] = v;
            } else {
                acc[r] += v;
            }
        };
        // Column j: sigma, then each block's Gram column (its products
        // summed over the block's rows in ascending order) added in block
        // order, so every entry rounds as the Gram matrices summed one after
        // the other.
        for (int j = first[size_t(t)]; j < first[size_t(t) + 1] && !over.load(std::memory_order_relaxed); ++j) {
            hit.clear();
            // Entering sigma first puts the diagonal row in the column even when no block reaches
            // it.
            add(j, sigma, j);
            for (const Source& s : sources) {
                if (!s.csc) {
                    for (int q = s.p[size_t(j)]; q < s.p[size_t(j) + 1]; ++q) {
                        // Only rows up to the diagonal belong to the upper triangle; stopping here
                        // relies on ascending rows.
                        if (s.i[size_t(q)] > j) break;
                        add(s.i[size_t(q)], s.v[size_t(q)], j);
                    }
                    continue;
                }
                const int* ap = s.csc->colPtr;
                const int* ai = s.csc->rowIdx;
                const double* av = s.csc->values;
                const int* tp = s.p.data();
                const int* ti = s.i.data();
                const double* tv = s.v.data();
                int* pm = w->partMark.data();
                double* pv = w->part.data();
                int* ph = w->partHit.data();
                int hits = 0;
                // Column j of A'A without forming the rest: for each nonzero A_kj, row k of A is
                // walked and A_kr * A_kj is added at row r. If row k is (2, 0, 3) and j is 2, it
                // adds 2 * 3 = 6 at row 0 and 3 * 3 = 9 at row 2.
                for (int p = ap[j]; p < ap[j + 1]; ++p) {
                    const int k = ai[p];
                    const double akj = av[p];
                    for (int q = tp[k]; q < tp[k + 1]; ++q) {
                        const int r = ti[q];
                        if (r > j) break;  // rows of the transpose ascend
                        if (pm[r] != j) {
                            pm[r] = j;
                            ph[hits++] = r;
                            pv[r] = tv[q] * akj;
                        } else {
                            pv[r] += tv[q] * akj;
                        }
                    }
                }
                // The marks are cleared for the next block of this column:
                // one left set would fold that block's products into this
                // block's stale partial sums, which no add() reads.
                for (int h = 0; h < hits; ++h) {
                    add(ph[h], pv[ph[h]], j);
                    pm[ph[h]] = -1;
                }
            }
            // Rows were touched in the order the products came. The merge in assembleScalar()
            // needs them ascending. Exact zeros, such as cancelled products, are then left out.
            std::sort(hit.begin(), hit.end());
            int kept = 0;
            for (int r : hit)
                if (acc[r] != 0.0) {
                    piece.rowIdx.push_back(r);
                    piece.values.push_back(acc[r]);
                    ++kept;
                }
            piece.colCount.push_back(kept);
            // fetch_add returns the total before this column, so kept is added again to get the
            // new one: 98 stored plus 3 passes a limit of 100. Running pieces notice the flag
            // before their next column.
            if (stored.fetch_add(kept, std::memory_order_relaxed) + kept > limit) over = true;
        }
        std::lock_guard<std::mutex> hold(spareLock);
        spare.push_back(std::move(w));
    });
    out.sigma = sigma;
    out.colPtr.assign(1, 0);
    out.rowIdx.clear();
    out.values.clear();
    if (over) return false;
    out.colPtr.reserve(size_t(n) + 1);
    out.rowIdx.reserve(size_t(stored.load()));
    out.values.reserve(size_t(stored.load()));
    for (Piece& piece : result) {
        // Turns counts into running ends: after an end of 10, counts 2, 0, 3 give 12, 12, 15.
        for (int c : piece.colCount) out.colPtr.push_back(out.colPtr.back() + c);
        out.rowIdx.insert(out.rowIdx.end(), piece.rowIdx.begin(), piece.rowIdx.end());
        out.values.insert(out.values.end(), piece.values.begin(), piece.values.end());
        // Frees each piece as soon as it is copied, so the pieces and the joined arrays do not all
        // stay in memory together.
        piece = Piece{};
    }
    return true;
}

// Merges P's upper triangle with the Gram sum into H. Where P contributes, the entry's position,
// P's value and the constant part are recorded, so setRho() can later rewrite just those entries
// without a new assembly.
void LinSolver::assembleScalar(const brask::Matrix& P, const std::vector<char>& skip, const GramColumns* given) {
    // sigma sits on every diagonal entry here, so the proximal term on the right-hand side must
    // weigh every variable by sigma too.
    std::fill(reg.begin(), reg.end(), sigma);
    GramColumns own;
    // A ready-made sum has its sigma already added in, so one formed with another sigma cannot be
    // used and the sum is computed afresh.
    if (given && given->sigma != sigma) given = nullptr;
    // The limit is the largest possible count, so this call cannot stop early and its result needs
    // no test.
    if (!given) gramSumColumns(n, sigma, blocks, skip, std::numeric_limits<long long>::max(), own, lanes);
    const GramColumns& g = given ? *given : own;
    // P's upper part read in place when P has compressed columns (rows
    // ascend, so a column's upper part ends at its first row below the
    // diagonal); stored zeros are skipped below, as a copy leaves them out.
    brask::sparse::CscArraysD copy;
    brask::sparse::CscView<double> p;
    if (const auto* csc = dynamic_cast<const brask::sparse::CSC<double>*>(&P)) {
        p = csc->view();
    } else {
        P.toCSCArrays(copy.colPtr, copy.rowIdx, copy.values, brask::UPPER);
        p = {P.rows, n, copy.colPtr.data(), copy.rowIdx.data(), copy.values.data()};
    }
    const int* pp = p.colPtr;
    const int* pi = p.rowIdx;
    const double* pv = p.values;
    size_t upperEntries = 0;
    // Counts P's nonzeros on or above the diagonal, an upper bound on what P can add to the Gram's
    // pattern.
    for (int j = 0; j < n; ++j)
        for (int k = pp[j]; k < pp[j + 1] && pi[k] <= j; ++k) upperEntries += pv[k] != 0.0;
    clearMatrix();
    // Every stored entry comes from a Gram, P or sigma: reserve for all once
    // instead of growing (and copying) the arrays entry by entry.
    colPtr.reserve(size_t(n) + 1);
    rowIdx.reserve(g.values.size() + upperEntries);
    values.reserve(g.values.size() + upperEntries);
    rhoPositions.reserve(upperEntries);
    rhoCoefs.reserve(upperEntries);
    rhoConsts.reserve(upperEntries);
    auto store = [&](int row, double v) {
        rowIdx.push_back(row);
        values.push_back(v);
    };
    auto record = [&](double coef, double cons) {
        // Refers to the entry stored last, so record() must directly follow its store().
        rhoPositions.push_back(int(values.size()) - 1);
        rhoCoefs.push_back(coef);
        rhoConsts.push_back(cons);
    };
    for (int j = 0; j < n; ++j) {
        int a = g.colPtr[size_t(j)];
        const int ae = g.colPtr[size_t(j) + 1];
        int b = pp[j];
        int be = b;
        while (be < pp[j + 1] && pi[be] <= j) ++be;
        while (a < ae || b < be) {
            // An exhausted side reports row n, which is larger than any real row, so the other
            // side wins the comparison. Gram rows 0, 2 and P rows 1, 2 merge as 0 from the Gram, 1
            // from P and 2 from both.
            const int ra = a < ae ? g.rowIdx[size_t(a)] : n;
            const int rb = b < be ? pi[b] : n;
            const double gval = a < ae ? g.values[size_t(a)] : 0.0;
            if (rb < ra) {  // in P only
                if (pv[b] != 0.0) {
                    // Zero only holds the place; the value P / rho is written by setRho() once a
                    // penalty is known.
                    store(rb, 0.0);
                    record(pv[b], 0.0);
                }
                ++b;
            } else if (ra < rb) {  // in the Gram sum only
                if (gval != 0.0) store(ra, gval);
                ++a;
            } else {
                const double pval = pv[b];
                if (pval != 0.0) {
                    store(ra, gval);
                    // Both parts are kept apart for setRho(): with P 4, Gram 3 and a penalty of 2
                    // the entry becomes 4 * 0.5 + 3 = 5.
                    record(pval, gval);
                } else if (gval != 0.0) {
                    store(ra, gval);
                }
                ++a;
                ++b;
            }
        }
        colPtr.push_back(int(values.size()));
    }
}

// Collects each block's Gram nonzeros as pairs of key and value, and the sorted union of the keys.
// The key is column * n + row, so ascending keys run column by column with ascending rows, which
// is the order the merge in assembleBlockwise() consumes.
void LinSolver::collectBlockGrams(std::vector<std::vector<std::pair<long long, double>>>& entries,
                                  std::vector<long long>& pattern, const std::vector<char>& skip) {
    entries.assign(blocks.size(), {});
    for (size_t j = 0; j < blocks.size(); ++j) {
        if (j < skip.size() && skip[j]) {
            // A null keeps blockGrams in step with the block numbers.
            blockGrams.push_back(nullptr);
            continue;
        }
        MatrixPtr g = blocks[j]->gramAtA(brask::UPPER);
        blockGrams.push_back(g);
        std::vector<int> cp, ri;
        std::vector<double> v;
        g->toCSCArrays(cp, ri, v, brask::UPPER);
        for (int k = 0; k < g->cols; ++k)
            for (int p = cp[size_t(k)]; p < cp[size_t(k) + 1]; ++p) {
                if (v[size_t(p)] == 0.0) continue;
                // The cast comes before the product, which can exceed an int: with n = 100000,
                // column 50000 and row 7 give 5000000007.
                const long long idx = (long long)k * n + ri[size_t(p)];
                entries[j].push_back({idx, v[size_t(p)]});
                pattern.push_back(idx);
            }
    }
    std::sort(pattern.begin(), pattern.end());
    // Blocks often share positions; each must appear once, or H would get duplicate entries.
    pattern.erase(std::unique(pattern.begin(), pattern.end()), pattern.end());
}

// Builds the pattern of H as the union of P and the Grams. Entries touched by a Gram are listed
// with their penalty-free base value, and each block gets a list of positions to add to. The Gram
// values themselves enter H only in updateMatrixBlockwise().
void LinSolver::assembleBlockwise(const brask::Matrix& P, const std::vector<char>& skip) {
    clearMatrix();
    std::vector<std::vector<std::pair<long long, double>>> entries;
    std::vector<long long> pattern;
    collectBlockGrams(entries, pattern, skip);
    std::vector<int> pp, pi;
    std::vector<double> pv;
    P.toCSCArrays(pp, pi, pv, brask::UPPER);
    // Merge P with the union pattern column by column. A diagonal entry that
    // neither holds gets sigma, so no column of H is empty.
    size_t u = 0;
    for (int j = 0; j < n; ++j) {
        int b = pp[size_t(j)];
        const int be = pp[size_t(j) + 1];
        const size_t colStart = values.size();
        bool diagonalSeen = false;
        while (true) {
            // The next key counts only if it lies in column j; otherwise n stands for a finished
            // side, and the column ends when both sides report n.
            const int ru = (u < pattern.size() && pattern[u] / n == j) ? int(pattern[u] % n) : n;
            const int rp = b < be ? pi[size_t(b)] : n;
            if (ru == n && rp == n) break;
            if (rp < ru) {
                // Held by P alone, so it does not depend on the penalties and is not listed for
                // rewriting.
                rowIdx.push_back(rp);
                values.push_back(pv[size_t(b)]);
                ++b;
            } else {
                // The base is P's value where both hold the entry and zero where only a Gram does.
                const double base = rp == ru ? pv[size_t(b)] : 0.0;
                rowIdx.push_back(ru);
                values.push_back(base);
                basePositions.push_back(int(values.size()) - 1);
                baseValues.push_back(base);
                if (rp == ru) ++b;
                ++u;
            }
            diagonalSeen = diagonalSeen || rowIdx.back() == j;
        }
        if (!diagonalSeen && (values.size() == colStart || rowIdx.back() < j)) {
            // The other rows of this column lie above the diagonal, so appending j keeps the rows
            // ascending. reg gets sigma for this variable alone, which keeps the proximal term on
            // the right-hand side equal to what H contains.
            rowIdx.push_back(j);
            values.push_back(sigma);
            basePositions.push_back(int(values.size()) - 1);
            baseValues.push_back(sigma);
            reg[size_t(j)] = sigma;
        }
        colPtr.push_back(int(values.size()));
    }
    blockPositions.assign(blocks.size(), {});
    blockValues.assign(blocks.size(), {});
    // Translates keys back to row and column and then to positions in values. Every key was merged
    // into the pattern above, so with ascending rows the search finds it.
    for (size_t j = 0; j < blocks.size(); ++j)
        for (const auto& [idx, v] : entries[j]) {
            blockPositions[j].push_back(findEntry(int(idx % n), int(idx / n)));
            blockValues[j].push_back(v);
        }
}

// Binary search in one column, so it needs ascending rows. Returns the position in the value
// array, or -1 when the entry is not stored.
int LinSolver::findEntry(int row, int col) const {
    const auto b = rowIdx.begin() + colPtr[size_t(col)], e = rowIdx.begin() + colPtr[size_t(col) + 1];
    const auto it = std::lower_bound(b, e, row);
    return it != e && *it == row ? int(it - rowIdx.begin()) : -1;
}

// Starts the right-hand side with the linear term: -c / rho when H is divided by the penalty,
// plain -c otherwise. invRho is not read in the unscaled case.
void LinSolver::startRhs(double* out, double invRho, bool scaled) const {
    if (linear.size() == size_t(n)) {
        if (scaled)
            for (int i = 0; i < n; ++i) out[i] = -invRho * linear[size_t(i)];
        else
            for (int i = 0; i < n; ++i) out[i] = -linear[size_t(i)];
    } else {
        std::fill(out, out + n, 0.0);
    }
}

// Uses the right-hand side prepared by transposedProductAhead() if it was made for the same form,
// penalty and offsets. The offsets are compared byte by byte, so even 0.0 and -0.0 count as
// different and the product is then computed anew. rho[0] must already hold the current penalty.
bool LinSolver::takeProductAhead(const double* w, bool scaled) {
    if (!ahead_.valid) return false;
    // Cleared before the tests: a prepared product gets one chance, whether it matches or not.
    ahead_.valid = false;
    const size_t m = ahead_.offsets.size();
    if (scaled != ahead_.scaled || !(rho[0] == ahead_.rho) || std::memcmp(w, ahead_.offsets.data(), m * sizeof(double)) != 0) return false;
    std::copy(ahead_.rhs.begin(), ahead_.rhs.end(), rhs.begin());
    return true;
}

// Computes block 0's share of the next right-hand side together with another transposed product
// into y, so one pass over the block can serve both. Needs at least one block and, in the scalar
// form, a nonzero stored penalty. The result is kept with the inputs it was made from, for
// takeProductAhead() to compare.
void LinSolver::transposedProductAhead(const double* v, double* y, double alpha, double beta, const double* w) {
    const brask::Matrix& a = *blocks[0];
    ahead_.offsets.assign(w, w + a.rows);
    ahead_.rhs.resize(size_t(n));
    ahead_.rho = rho[0];
    ahead_.scaled = scalarRho;
    startRhs(ahead_.rhs.data(), 1.0 / rho[0], scalarRho);
    // The same factors as in buildRhs() and buildRhsBlockwise(); they must stay equal, since the
    // prepared vector replaces what those would compute.
    const double scale = scalarRho ? -1.0 : -rho[0];
    brask::splitProductTPair(a, alpha, v, beta, y, scale, w, 1.0, ahead_.rhs.data(), lanes);
    ahead_.valid = true;
}

// Forms rhs = -c / rho minus the sum of A_j' w_j. w holds the blocks' rows one after another: for
// blocks of 3 and 2 rows, the second reads from w[3]. An accepted prepared product already
// contains the linear term and block 0, so the loop then starts at block 1.
void LinSolver::buildRhs(const double* w, double invRho) {
    size_t first = 0, offset = 0;
    if (!blocks.empty() && takeProductAhead(w, true)) {
        first = 1;
        offset = size_t(blocks[0]->rows);
    } else {
        startRhs(rhs.data(), invRho, true);
    }
    for (size_t j = first; j < blocks.size(); ++j) {
        brask::splitProductT(*blocks[j], w + offset, rhs.data(), -1.0, 1.0, lanes);
        offset += size_t(blocks[j]->rows);
    }
}

// The undivided form: the linear term is not scaled, and each block's product carries its own
// penalty instead.
void LinSolver::buildRhsBlockwise(const double* w) {
    size_t first = 0, offset = 0;
    if (!blocks.empty() && takeProductAhead(w, false)) {
        first = 1;
        offset = size_t(blocks[0]->rows);
    } else {
        startRhs(rhs.data(), 0.0, false);
    }
    for (size_t j = first; j < blocks.size(); ++j) {
        brask::splitProductT(*blocks[j], w + offset, rhs.data(), -rho[j], 1.0, lanes);
        offset += size_t(blocks[j]->rows);
    }
}

// Rewrites the entries P contributes to as P's value times invRho plus the Gram part. Values are
// set, not added to, so repeated changes of penalty build up no rounding. If P has no nonzeros, H
// does not depend on the penalty and matrixChanged stays as it is.
void LinSolver::setRho(double invRho) {
    double* h = positionBase();
    for (size_t k = 0; k < rhoPositions.size(); ++k)
        h[rhoPositions[k]] = rhoCoefs[k] * invRho + rhoConsts[k];
    if (!rhoPositions.empty()) matrixChanged = true;
}

// Resets every Gram-touched entry to its base, then adds each block's values times its penalty.
// The reset must come first, since blocks sharing a position add to it: base 2, with Gram values 3
// and 1 under penalties 0.5 and 4, gives 2 + 1.5 + 4 = 7.5.
void LinSolver::updateMatrixBlockwise() {
    double* h = positionBase();
    bool wrote = false;
    for (size_t k = 0; k < basePositions.size(); ++k) {
        h[basePositions[k]] = baseValues[k];
        wrote = true;
    }
    for (size_t j = 0; j < blockPositions.size(); ++j)
        for (size_t k = 0; k < blockPositions[j].size(); ++k) {
            h[blockPositions[j][k]] += rho[j] * blockValues[j][k];
            wrote = true;
        }
    if (wrote) matrixChanged = true;
}

// Adds the right-hand part of the diagonal term held in H, which pulls the solution toward x0.
// Without x0 nothing is added, and the same term pulls toward zero.
void LinSolver::addProximalTerm(const double* x0) {
    if (!x0) return;
    for (int i = 0; i < n; ++i) rhs[size_t(i)] += reg[size_t(i)] * x0[i];
}

// Solves with one penalty for all blocks; r must not be zero. The new penalty is stored before the
// right-hand side is built, because takeProductAhead() compares against the stored one.
bool LinSolver::solve(double r, const AdmmSettings& settings, const double* w, const double* x0,
                      double* out) {
    rhoChanged = !(r == rho[0]);
    if (rhoChanged) rho[0] = r;
    // Reset on each solve, so that afterwards it tells whether this call rewrote values of H.
    matrixChanged = false;
    buildRhs(w, 1.0 / r);
    addProximalTerm(x0);
    if (rhoChanged) setRho(1.0 / r);
    return solveSystem(settings, x0, out);
}

// Solves with one penalty per block, r holding as many values as there are blocks. A single
// differing penalty copies them all and leads to a full rewrite of the Gram-touched entries.
bool LinSolver::solve(const double* r, const AdmmSettings& settings, const double* w, const double* x0,
                      double* out) {
    rhoChanged = false;
    for (size_t j = 0; j < rho.size(); ++j)
        if (!(r[j] == rho[j])) {
            rhoChanged = true;
            std::copy(r, r + rho.size(), rho.begin());
            break;
        }
    matrixChanged = false;
    buildRhsBlockwise(w);
    addProximalTerm(x0);
    if (rhoChanged) updateMatrixBlockwise();
    return solveSystem(settings, x0, out);
}

// Looks for (i, j) and then for the mirrored position, since only the upper triangle is stored.
// Positions outside the pattern read as zero.
double LinSolver::entry(int i, int j) const {
    auto find = [&](int row, int col) -> const double* {
        for (int p = colPtr[size_t(col)]; p < colPtr[size_t(col) + 1]; ++p)
            if (rowIdx[size_t(p)] == row) return &values[size_t(p)];
        return nullptr;
    };
    if (const double* v = find(i, j)) return *v;
    if (const double* v = find(j, i)) return *v;
    return 0.0;
}

std::ostream& LinSolver::printRhs(std::ostream& os) const {
    os << "b=[";
    for (double b : rhs) os << std::setw(7) << b << "\n   ";
    return os << " ]";
}

// Prints an n by n matrix through a callback, so it works for an H that is not stored. The closing
// bracket is left to the caller.
std::ostream& LinSolver::printSquare(std::ostream& os, int n, const std::function<double(int, int)>& entry) {
    os << "H=[";
    for (int i = 0; i < n; ++i) {
        if (i > 0) os << "\n  ";
        for (int j = 0; j < n; ++j) {
            if (j > 0) os << " ";
            os << std::setw(7) << entry(i, j);
        }
    }
    return os;
}

std::ostream& LinSolver::print(std::ostream& os) const {
    os.precision(3);
    // The stored order, whatever a derived solver's entry() shows.
    printSquare(os, n, [this](int i, int j) { return LinSolver::entry(i, j); }) << " ]\n\n";
    return printRhs(os);
}

// ---- conjugate gradient ------------------------------------------------------

CGSolver::CGSolver(const MatrixPtr& P, const double* c, bool scalar, std::vector<MatrixPtr>&& b)
    : LinSolver(P, c, scalar, std::move(b)), work(size_t(3) * size_t(n), 0.0) {}

// Symmetric product from the upper triangle: an entry off the diagonal acts once for its own place
// and once for its mirror, a diagonal entry once. With overwrite false the product is added to y.
// x and y must not overlap.
void CGSolver::multiply(const double* x, double* y, bool overwrite) const {
    if (overwrite) std::fill(y, y + n, 0.0);
    for (int k = 0; k < n; ++k)
        for (int p = colPtr[size_t(k)]; p < colPtr[size_t(k) + 1]; ++p) {
            const int r = rowIdx[size_t(p)];
            const double v = values[size_t(p)];
            y[k] += v * x[r];
            if (r != k) y[r] += v * x[k];
        }
}

// Plain conjugate gradients on the assembled H, starting from x0 or from zero. Here r is H x -
// rhs, the opposite sign to the matrix-free solver, so the directions subtract r.
bool CGSolver::solveSystem(const AdmmSettings& settings, const double* x0, double* out) {
    double* r = work.data();
    double* d = r + n;
    double* q = d + n;
    if (x0) {
        if (x0 != out) std::copy(x0, x0 + n, out);
    } else {
        std::fill(out, out + n, 0.0);
    }
    for (int i = 0; i < n; ++i) r[i] = -rhs[size_t(i)];
    // r already holds -rhs, so adding H x completes the residual.
    if (x0) multiply(out, r, false);
    double delta = 0.0;
    for (int i = 0; i < n; ++i) delta += r[i] * r[i];
    double beta = 0.0;
    int k = 0;
    const int maxIter = settings.subp_max_iter;
    const double eps = settings.subp_eps_abs;
    // delta is the squared norm of the residual and is compared with the tolerance directly: a
    // tolerance of 1e-8 stops at a norm of 1e-4.
    while (delta > eps && k < maxIter) {
        // beta is zero in the first round, which makes the first direction -r.
        for (int i = 0; i < n; ++i) d[i] = beta * d[i] - r[i];
        multiply(d, q, true);
        double dq = 0.0;
        for (int i = 0; i < n; ++i) dq += d[i] * q[i];
        const double alpha = delta / dq;
        double next = 0.0;
        for (int i = 0; i < n; ++i) {
            out[i] += alpha * d[i];
            r[i] += alpha * q[i];
            next += r[i] * r[i];
        }
        ++k;
        beta = next / delta;
        delta = next;
    }
    lastIterations = k;
    // Running out of iterations is reported here only; the return value is still true.
    lastConverged = delta <= eps;
    // A NaN residual ends the loop; it is a breakdown, not a solution.
    return !std::isnan(delta);
}

// ---- conjugate gradient without H ---------------------------------------------

MatrixFreeCGSolver::MatrixFreeCGSolver(const MatrixPtr& P, const double* c, bool scalar, std::vector<MatrixPtr>&& b)
    : LinSolver(BookkeepingOnly{}, P, c, scalar, std::move(b)) {
    // P's upper triangle is kept unscaled; pScale is applied on each use, so a new penalty changes
    // no stored matrix value.
    P->toCSCArrays(pColPtr, pRowIdx, pValues, brask::UPPER);
    pScale = scalarRho ? 0.0 : 1.0;  // the penalty-dependent part waits for the first penalty
    // Mirrors pScale: with one penalty the blocks keep weight 1 and P's weight varies, otherwise P
    // keeps weight 1 and the blocks' weights vary.
    blockScale.assign(blocks.size(), scalarRho ? 1.0 : 0.0);
    // sigma on every diagonal keeps H definite; the term is proximal.
    std::fill(reg.begin(), reg.end(), sigma);
    split.analyse(*P, blocks, true);
    size_t rows = 1;
    for (const MatrixPtr& a : blocks) rows = std::max(rows, size_t(a->rows));
    // Sized for the tallest block, since multiply() puts each block's product in this one buffer.
    rowWork.assign(rows, 0.0);
    refreshPreconditioner();
}

brask::sparse::CscView<double> MatrixFreeCGSolver::RowBlock::view() const {
    // Points either at the block's own matrix or at the arrays copied here, so it is valid only
    // while those stay unchanged.
    if (csc) return csc->view();
    return {rows, int(colPtr.size()) - 1, colPtr.data(), rowIdx.data(), values.data()};
}

// Stores the inverse of H's diagonal: sigma, plus P's diagonal times its weight, plus each block's
// column squares times its weight. Leaving sigma aside, P_jj = 2 at weight 0.5 and squares of 3 at
// weight 1 give 4, stored as 0.25.
void MatrixFreeCGSolver::refreshPreconditioner() {
    preconditioner.assign(size_t(n), sigma);
    for (int j = 0; j < n; ++j) preconditioner[size_t(j)] += pScale * split.pDiag[size_t(j)];
    for (size_t b = 0; b < blocks.size(); ++b)
        for (int j = 0; j < n; ++j)
            preconditioner[size_t(j)] += blockScale[b] * split.columnSquares[b][size_t(j)];
    // A non-positive diagonal entry means H is not definite; CG finds that
    // out by its curvature, so such an entry is only kept from dividing.
    for (double& d : preconditioner) d = d > 0.0 ? 1.0 / d : 1.0;
    // The row-space data depends on the same weights, but is rebuilt only when rowSpaceFits() next
    // needs it.
    rowStale = true;
}

void MatrixFreeCGSolver::setRho(double invRho) {
    // No matrix entries to rewrite: only P's weight and the preconditioner follow the penalty.
    pScale = invRho;
    refreshPreconditioner();
}

void MatrixFreeCGSolver::updateMatrixBlockwise() {
    std::copy(rho.begin(), rho.end(), blockScale.begin());
    refreshPreconditioner();
}

// Applies H as a sum of products: sigma x, then P's symmetric product, then A'(A x) for each
// block. Although const, it writes the shared rowWork, so two calls on one solver must not run at
// once. x and y must not overlap, as y is written while x is still read.
void MatrixFreeCGSolver::multiply(const double* x, double* y, bool overwrite) const {
    if (overwrite)
        for (int i = 0; i < n; ++i) y[i] = sigma * x[i];
    else
        for (int i = 0; i < n; ++i) y[i] += sigma * x[i];
    if (pScale != 0.0) {
        for (int k = 0; k < n; ++k)
            for (int p = pColPtr[size_t(k)]; p < pColPtr[size_t(k) + 1]; ++p) {
                const int r = pRowIdx[size_t(p)];
                const double v = pScale * pValues[size_t(p)];
                y[k] += v * x[r];
                if (r != k) y[r] += v * x[k];
            }
    }
    for (size_t b = 0; b < blocks.size(); ++b) {
        // A zero weight, as before the first penalty is set, saves both products of the block.
        if (blockScale[b] == 0.0) continue;
        blocks[b]->gemv(x, rowWork.data(), false, 1.0, 0.0);
        blocks[b]->gemvT(rowWork.data(), y, false, blockScale[b], 1.0);
    }
}

// Computes one entry of H from its parts, reading two columns of each block in full; affordable
// for printing, not for solving.
double MatrixFreeCGSolver::entry(int i, int j) const {
    const int r = std::min(i, j), c = std::max(i, j);
    double h = i == j ? sigma : 0.0;
    for (int p = pColPtr[size_t(c)]; p < pColPtr[size_t(c) + 1]; ++p)
        if (pRowIdx[size_t(p)] == r) h += pScale * pValues[size_t(p)];
    for (size_t b = 0; b < blocks.size(); ++b) {
        double g = 0.0;
        for (int k = 0; k < blocks[b]->rows; ++k) g += blocks[b]->get(k, i) * blocks[b]->get(k, j);
        h += blockScale[b] * g;
    }
    return h;
}

std::ostream& MatrixFreeCGSolver::print(std::ostream& os) const {
    os.precision(3);
    printSquare(os, n, [this](int i, int j) { return entry(i, j); }) << " ]\n\n";
    return printRhs(os);
}

bool MatrixFreeCGSolver::solveSystem(const AdmmSettings&, const double* x0, double* out) {
    // Decided anew on every solve, because the weights can change which form fits. The settings
    // argument is unused here: tolerance and iteration limit come from the solver's own members.
    lastRowSpace = rowSpaceFits();
    return lastRowSpace ? solveRowSpace(x0, out) : solveFull(x0, out);
}

// Conjugate gradients on all n variables, preconditioned by H's diagonal. Returns false on a NaN
// residual or non-positive curvature; reaching the iteration limit returns true with lastConverged
// false.
bool MatrixFreeCGSolver::solveFull(const double* x0, double* out) {
    // Allocated on first use, so a solver that stays in the row space never holds these four
    // vectors.
    if (work.size() < size_t(4) * size_t(n)) work.assign(size_t(4) * size_t(n), 0.0);
    double* r = work.data();
    double* z = r + n;
    double* d = z + n;
    double* q = d + n;
    if (x0) {
        if (x0 != out) std::copy(x0, x0 + n, out);
    } else {
        std::fill(out, out + n, 0.0);
    }
    // r = rhs - H x
    multiply(out, q, true);
    double rr = 0.0, rz = 0.0, bb = 0.0;
    for (int i = 0; i < n; ++i) {
        r[i] = rhs[size_t(i)] - q[i];
        z[i] = preconditioner[size_t(i)] * r[i];
        d[i] = z[i];
        rr += r[i] * r[i];
        rz += r[i] * z[i];
        bb += rhs[size_t(i)] * rhs[size_t(i)];
    }
    // Relative to the starting residual: 10 at a tolerance of 1e-6 aims at 1e-5. The second term
    // is a floor for a start that is already nearly exact, where a relative goal would lie below
    // rounding.
    const double target = std::max(relativeTolerance * std::sqrt(rr), 1e-15 * std::sqrt(bb));
    int k = 0;
    bool brokeDown = std::isnan(rr);
    while (!brokeDown && std::sqrt(rr) > target && k < maxIterations) {
        multiply(d, q, true);
        double dq = 0.0;
        for (int i = 0; i < n; ++i) dq += d[i] * q[i];
        // Written as a negation so that a NaN is caught as well. out keeps the last iterate.
        if (!(dq > 0.0)) {
            brokeDown = true;
            break;
        }
        const double alpha = rz / dq;
        double nextRr = 0.0, nextRz = 0.0;
        for (int i = 0; i < n; ++i) {
            out[i] += alpha * d[i];
            r[i] -= alpha * q[i];
            z[i] = preconditioner[size_t(i)] * r[i];
            nextRr += r[i] * r[i];
            nextRz += r[i] * z[i];
        }
        const double beta = nextRz / rz;
        for (int i = 0; i < n; ++i) d[i] = z[i] + beta * d[i];
        rr = nextRr;
        rz = nextRz;
        ++k;
        brokeDown = std::isnan(rr);
    }
    lastIterations = k;
    totalIterations += k;
    lastConverged = !brokeDown && std::sqrt(rr) <= target;
    return !brokeDown;
}

// ---- the row space -------------------------------------------------------------

bool MatrixFreeCGSolver::rowSpaceFits() {
    // The reduced form splits H into a diagonal D and B' Sc B. D has to be inverted entry by
    // entry, so P must be diagonal; narrow blocks belong to D and are not counted as rows of B.
    if (!split.pDiagonal) return false;
    long long m = 0;
    for (size_t b = 0; b < blocks.size(); ++b) {
        if (split.narrow[b]) continue;
        if (!(blockScale[b] >= 0.0)) return false;  // Sc^-1 would not be definite
        // Blocks of zero weight add nothing to H and so no rows either.
        if (blockScale[b] > 0.0) m += blocks[b]->rows;
    }
    // Worthwhile only while B has few rows against n: a share of 0.5 with n = 1000 admits up to
    // 500.
    if (!(double(m) <= rowSpaceShare * n)) return false;
    // Must precede the tests below, as it sets dPositive and dSpread. With a tolerance of 1e-12
    // the rounding test allows a spread of about 45, tighter than the fixed 100.
    if (rowStale) prepareRowSpace();
    // D's spread carries over to the reduced matrix (beyond about 100 it
    // needs more rounds than H), and to the rounding of x = D^-1 (rhs -
    // B'y): a hundredth of the tolerance leaves the stop rule its meaning.
    return dPositive && dSpread <= 100.0 &&
           dSpread * std::numeric_limits<double>::epsilon() <= 1e-2 * relativeTolerance;
}

void MatrixFreeCGSolver::prepareRowSpace() {
    // Cleared before the early return, so a D that is not positive is remembered and not computed
    // again until the weights change.
    rowStale = false;
    dPositive = split.diagonal(reg, pScale, blockScale, invD, dSpread);
    if (!dPositive) return;
    // B: the wide blocks of positive penalty (none is negative: rowSpaceFits).
    std::vector<size_t> active;
    split.activeWide(blockScale, active);
    bool same = active.size() == rowBlocks.size();
    // With the same active blocks in the same order, the copied arrays and the workspace stay, and
    // only the scales below are recomputed.
    for (size_t k = 0; same && k < active.size(); ++k) same = rowBlocks[k].block == active[k];
    if (!same) {
        rowBlocks.clear();
        rowCount = 0;
        for (size_t b : active) {
            RowBlock rb;
            rb.block = b;
            rb.rows = blocks[b]->rows;
            rb.offset = rowCount;
            rb.csc = dynamic_cast<const brask::sparse::CSC<double>*>(blocks[b].get());
            if (!rb.csc) {
                blocks[b]->toCSCArrays(rb.colPtr, rb.rowIdx, rb.values, brask::FULL);
                // Repeats the last end until there are n + 1 pointers, so missing trailing columns
                // read as empty: 0, 2, 3 with n = 4 becomes 0, 2, 3, 3, 3.
                rb.colPtr.resize(size_t(n) + 1, rb.colPtr.empty() ? 0 : rb.colPtr.back());
            }
            rowCount += rb.rows;
            rowBlocks.push_back(std::move(rb));
        }
        rowWorkspace.assign(size_t(4) * size_t(rowCount), 0.0);
    }
    rowScale.resize(size_t(rowCount));
    rowInvScale.resize(size_t(rowCount));
    rowPreconditioner.resize(size_t(rowCount));
    for (const RowBlock& rb : rowBlocks)
        for (int i = rb.offset; i < rb.offset + rb.rows; ++i) {
            // One weight per stacked row: blocks of 3 and 2 rows with weights 1 and 4 give 1, 1,
            // 1, 4, 4. The inverse is finite because only blocks of positive weight are active.
            rowScale[size_t(i)] = blockScale[rb.block];
            rowInvScale[size_t(i)] = 1.0 / blockScale[rb.block];
        }
    // Jacobi: 1/sc_i + sum_j B_ij^2 / D_j.
    std::copy(rowInvScale.begin(), rowInvScale.end(), rowPreconditioner.begin());
    for (const RowBlock& rb : rowBlocks) {
        const brask::sparse::CscView<double> v = rb.view();
        double* acc = rowPreconditioner.data() + rb.offset;
        for (int j = 0; j < n; ++j)
            for (int k = v.colPtr[j]; k < v.colPtr[j + 1]; ++k) acc[v.rowIdx[k]] += v.values[k] * v.values[k] * invD[size_t(j)];
    }
    for (double& p : rowPreconditioner) p = 1.0 / p;
}

// Adds B D^-1 B' d to q, which must already hold the Sc^-1 part, and returns the matching
// curvature d' B D^-1 B' d. That is a sum of g * g / D_j over the columns, so the caller needs no
// separate dot product.
double MatrixFreeCGSolver::rowProduct(const double* d, double* q) const {
    const double* id = invD.data();
    double curvature = 0.0;
    // Column j of B' d is complete once column j is read, so its share of
    // B D^-1 B' d is added while the column is still in cache.
    if (rowViews.size() == 1) {
        // A lone block starts at row 0, so its row indices address d and q directly, without an
        // offset.
        const brask::sparse::CscView<double>& v = rowViews[0];
        const int* __restrict cp = v.colPtr;
        const int* __restrict ri = v.rowIdx;
        const double* __restrict va = v.values;
        // Two sums halve the chain of additions the scatter waits for.
        auto gather = [&](int k, int end) {
            double g0 = 0.0, g1 = 0.0;
            for (; k + 1 < end; k += 2) {
                g0 += va[k] * d[ri[k]];
                g1 += va[k + 1] * d[ri[k + 1]];
            }
            if (k < end) g0 += va[k] * d[ri[k]];
            return g0 + g1;
        };
        // Columns go in pairs: both gathers read only d, so the second
        // column's chain runs beside the first's; q is written in column
        // order as before (d and q never overlap).
        int j = 0;
        for (; j + 1 < n; j += 2) {
            const int b0 = cp[j], b1 = cp[j + 1], b2 = cp[j + 2];
            const double ga = gather(b0, b1), gb = gather(b1, b2);
            const double ta = ga * id[j], tb = gb * id[j + 1];
            curvature += ga * ta;
            curvature += gb * tb;
            for (int k = b0; k < b1; ++k) q[ri[k]] += va[k] * ta;
            for (int k = b1; k < b2; ++k) q[ri[k]] += va[k] * tb;
        }
        // The last column when n is odd.
        if (j < n) {
            const double g = gather(cp[j], cp[j + 1]), t = g * id[j];
            curvature += g * t;
            for (int k = cp[j]; k < cp[j + 1]; ++k) q[ri[k]] += va[k] * t;
        }
        return curvature;
    }
    for (int j = 0; j < n; ++j) {
        double g = 0.0;
        forColumn(j, [&](int i, double v) { g += v * d[i]; });
        const double t = g * id[j];
        curvature += g * t;
        forColumn(j, [&](int i, double v) { q[i] += v * t; });
    }
    return curvature;
}

// Norm of B'v, summed column by column without storing the vector. solveRowSpace() passes Sc times
// the reduced residual to measure the residual of the full system.
double MatrixFreeCGSolver::rowTransposedNorm(const double* v) const {
    double sum = 0.0;
    for (int j = 0; j < n; ++j) {
        double g = 0.0;
        forColumn(j, [&](int i, double b) { g += b * v[i]; });
        sum += g * g;
    }
    return std::sqrt(sum);
}

// Solves for y = Sc B x instead of x: (Sc^-1 + B D^-1 B') y = B D^-1 rhs, one unknown per row of
// B, then x = D^-1 (rhs - B'y). With D = 2, B = 1, Sc = 4 and rhs = 12: 0.75 y = 6 gives y = 8 and
// x = (12 - 8) / 2 = 2, as 6 x = 12 does. rowSpaceFits() must have returned true first.
bool MatrixFreeCGSolver::solveRowSpace(const double* x0, double* out) {
    const int m = rowCount;
    // Rebuilt on each solve, since the views point into arrays that a new preparation may have
    // replaced.
    rowViews.clear();
    for (const RowBlock& rb : rowBlocks) rowViews.push_back(rb.view());
    double* y = rowWorkspace.data();
    double* r = y + m;
    double* d = r + m;
    double* q = d + m;
    const double* sc = rowScale.data();
    const double* isc = rowInvScale.data();
    const double* pre = rowPreconditioner.data();
    const double* id = invD.data();
    const double* b = rhs.data();
    // y = Sc B x0 starts where H's own form would: then the reduced
    // residual r = B D^-1 (rhs - H x0), and the full one comes with it.
    std::fill(y, y + m, 0.0);
    std::fill(r, r + m, 0.0);
    if (x0) {
        for (int j = 0; j < n; ++j)
            if (x0[j] != 0.0) forColumn(j, [&](int i, double v) { y[i] += v * x0[j]; });
        for (int i = 0; i < m; ++i) y[i] *= sc[i];
    }
    double full = 0.0, bb = 0.0;
    for (int j = 0; j < n; ++j) {
        double g = 0.0;
        if (x0) forColumn(j, [&](int i, double v) { g += v * y[i]; });
        // Row j of rhs - H x0: g is the blocks' part through y, and dividing by the inverse of D
        // multiplies by D.
        const double rx = b[j] - g - (x0 ? x0[j] / id[j] : 0.0);
        full += rx * rx;
        bb += b[j] * b[j];
        const double t = rx * id[j];
        forColumn(j, [&](int i, double v) { r[i] += v * t; });
    }
    full = std::sqrt(full);
    // The stop rule of H's own form, on H x - rhs = B' Sc r_y.
    const double target = std::max(relativeTolerance * full, 1e-15 * std::sqrt(bb));
    int k = 0;
    bool brokeDown = std::isnan(full), converged = full <= target;
    // The start is already good enough, or its residual is NaN. Leaving here also keeps a zero
    // residual away from the division by full further down.
    if (converged || brokeDown) {
        if (x0) {
            if (x0 != out) std::copy(x0, x0 + n, out);
        } else {
            std::fill(out, out + n, 0.0);
        }
        lastIterations = 0;
        lastConverged = converged;
        return !brokeDown;
    }
    double rr = 0.0, rz = 0.0, dSd = 0.0;
    for (int i = 0; i < m; ++i) {
        rr += r[i] * r[i];
        d[i] = pre[i] * r[i];
        rz += r[i] * d[i];
        // q is prepared with the Sc^-1 part for rowProduct() to add to, and dSd is that part's
        // share of the curvature.
        q[i] = isc[i] * d[i];
        dSd += d[i] * q[i];
    }
    // The full residual is measured (a pass over B) only once the reduced
    // one has shrunk as far; each miss tightens the reduced target by it.
    double reducedTarget = std::sqrt(rr) * (target / full);
    while (k < maxIterations) {
        // q = Sc^-1 d (made with d) + B D^-1 B' d
        const double dq = dSd + rowProduct(d, q);
        if (!(dq > 0.0)) {
            brokeDown = true;
            break;
        }
        const double alpha = rz / dq;
        double nextRr = 0.0, nextRz = 0.0;
        for (int i = 0; i < m; ++i) {
            y[i] += alpha * d[i];
            r[i] -= alpha * q[i];
            nextRr += r[i] * r[i];
            nextRz += pre[i] * r[i] * r[i];
        }
        ++k;
        if (std::isnan(nextRr)) {
            brokeDown = true;
            break;
        }
        if (std::sqrt(nextRr) <= reducedTarget) {
            // q is free to serve as scratch here, because it is refilled before the next product.
            for (int i = 0; i < m; ++i) q[i] = sc[i] * r[i];
            full = rowTransposedNorm(q);
            if (full <= target) {
                converged = true;
                break;
            }
            // If the reduced norm is 2e-6 but the full residual is 4e-5 against a target of 1e-5,
            // the next check waits for 2e-6 * 0.25 = 5e-7.
            reducedTarget = std::sqrt(nextRr) * (target / full);
        }
        const double beta = nextRz / rz;
        dSd = 0.0;
        for (int i = 0; i < m; ++i) {
            d[i] = pre[i] * r[i] + beta * d[i];
            q[i] = isc[i] * d[i];
            dSd += d[i] * q[i];
        }
        rz = nextRz;
    }
    // x = D^-1 (rhs - B'y)
    for (int j = 0; j < n; ++j) {
        double g = 0.0;
        forColumn(j, [&](int i, double v) { g += v * y[i]; });
        out[j] = (b[j] - g) * id[j];
    }
    lastIterations = k;
    totalIterations += k;
    // True only when the full residual was measured and met the target, not when the reduced one
    // merely looked small.
    lastConverged = converged;
    return !brokeDown;
}

}  // namespace QP

