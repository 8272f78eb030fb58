#include "admm/Equilibration.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <unordered_map>

#include "admm/EquilibrationKernels.h"
#include "matrix/CSC.h"
#include "matrix/DenseMat.h"
#include "matrix/MatrixFunctions.h"
#include "matrix/RowPermutationMatrix.h"
#include "matrix/StructuredMatrix.h"
#include "prox/BasicPFun.h"
#include "prox/ProximalFunction.h"
#include "prox/QuadPFun.h"
#include "prox/vector/HyperPlaneIndicator.h"
#include "rawmodel/DecomposedModel.h"
#include "util/BufferCache.h"

namespace zq {

using namespace equilibration;

namespace {

// One matrix of the coupling or of a quadratic term, read entry by entry:
// in place when it is dense or compressed, else from one copy made up front.
struct Entries {
    const brask::Dense<double>* dense = nullptr;
    brask::sparse::CscArraysD copy;
    brask::sparse::CscView<double> csc;
    int rowStart = 0, colStart = 0;  // dual row and side position of entry (0, 0)
    bool xSide = true;
    double factor = 1.0;             // the entries' magnitudes are read times this
    bool diagonal = false;           // compressed, entry j alone in column j, at row j
    bool mirrored = false;           // compressed and known equal to its transpose
    const brask::sparse::CSCData* stored = nullptr;  // the matrix, when compressed

    Entries(const brask::Matrix& m, int row, int col, bool x, double f = 1.0)
        : rowStart(row), colStart(col), xSide(x), factor(f) {
        const auto* d = dynamic_cast<const brask::Dense<double>*>(&m);
        if (d && d->dataPtr) dense = d;
        else {
            csc = brask::sparse::compressedColumns(m, copy);
            diagonal = isDiagonal(csc.colPtr, csc.rowIdx, csc.rows, csc.cols);
            if ((stored = dynamic_cast<const brask::sparse::CSCData*>(&m)))
                mirrored = m.rows == m.cols && stored->knownSymmetric();
        }
    }
    int columns() const { return dense ? dense->cols : csc.cols; }
    // The largest term(i, |entry|) over dense column j's nonzero entries (0
    // for none), kept in a register: a column's maximum is the same in any
    // order. Compressed columns are read by the passes' own loops.
    template <typename T>
    double denseColumnMax(int j, T&& term) const {
        double top = 0.0;
        const double* col = dense->dataPtr + static_cast<std::int64_t>(j) * dense->leadingDim;
        for (int i = 0; i < dense->rows; ++i)
            if (col[i] != 0.0) top = std::max(top, term(i, factor * std::fabs(col[i])));
        return top;
    }
    // Nonzero entries of column j, counted up to cap.
    int columnCount(int j, int cap) const {
        int n = 0;
        if (dense) {
            const double* col = dense->dataPtr + static_cast<std::int64_t>(j) * dense->leadingDim;
            for (int i = 0; i < dense->rows && n < cap; ++i) n += col[i] != 0.0;
            return n;
        }
        for (int p = csc.colPtr[j]; p < csc.colPtr[j + 1] && n < cap; ++p) n += csc.values[p] != 0.0;
        return n;
    }
    // f(i, j, |entry|) over a dense block's nonzero entries.
    template <typename F>
    void forEachDense(F&& f) const {
        for (int j = 0; j < dense->cols; ++j) {
            const double* col = dense->dataPtr + static_cast<std::int64_t>(j) * dense->leadingDim;
            for (int i = 0; i < dense->rows; ++i)
                if (col[i] != 0.0) f(i, j, factor * std::fabs(col[i]));
        }
    }
};

// A dense block's largest entry magnitude per row group and column, with
// one row of each group standing for it.
struct GroupMaxima {
    std::vector<int> rep;        // a row of each group, in the dual layout
    std::vector<double> maxima;  // per group, its columns' maxima in a row
    int cols = 0;

    bool active() const { return !maxima.empty(); }
    void build(const Entries& c, const std::vector<int>& group) {
        const brask::Dense<double>& a = *c.dense;
        if (a.rows < 2 || a.cols <= 0) return;
        // Runs of rows of one group, each a part of a column the vector pass reads.
        struct Run {
            int first, count, local;
        };
        std::vector<Run> runs;
        std::unordered_map<int, int> index;
        for (int i = 0; i < a.rows; ++i) {
            const int row = c.rowStart + i;
            const auto [it, added] = index.emplace(group[static_cast<size_t>(row)], static_cast<int>(rep.size()));
            if (added) rep.push_back(row);
            if (!runs.empty() && runs.back().local == it->second) ++runs.back().count;
            else runs.push_back({i, 1, it->second});
        }
        const auto groups = static_cast<size_t>(rep.size());
        // Worth it only when the groups are much fewer than the rows.
        if (groups * 4 > static_cast<size_t>(a.rows)) {
            rep.clear();
            return;
        }
        cols = a.cols;
        maxima.assign(groups * static_cast<size_t>(cols), 0.0);
        if (runs.size() == 1) return denseColumnMaxima(a, c.factor, maxima.data());
        // Factors of 1 leave f |v| as it is: the pass gives the run's maximum of f |v|.
        const std::vector<double> ones(static_cast<size_t>(a.rows), 1.0);
        for (int j = 0; j < cols; ++j) {
            const double* v = a.dataPtr + static_cast<std::int64_t>(j) * a.leadingDim;
            for (const Run& r : runs) {
                double& t = maxima[static_cast<size_t>(r.local) * static_cast<size_t>(cols) + static_cast<size_t>(j)];
                t = std::max(t, denseColumnPass(v + r.first, r.count, ones.data(), c.factor, 1.0, nullptr, 0.0));
            }
        }
    }
    // One pass of the dense column loop over the group maxima: the same
    // terms (e_i (f |v|)) d_j, a group's row norm on its standing row (the
    // maxima over each group are taken after).
    void pass(int colStart, const std::vector<double>& e, const std::vector<double>& dc,
              const std::vector<unsigned char>& counts, std::vector<double>& colNorm, std::vector<double>& rowNorm) const {
        for (size_t l = 0; l < rep.size(); ++l) {
            const auto row = static_cast<size_t>(rep[l]);
            const double el = e[row];
            const double* v = maxima.data() + l * static_cast<size_t>(cols);
            const double* d = dc.data() + colStart;
            rowNorm[row] = groupMaximaPass(v, d, counts.data() + colStart, cols, el, colNorm.data() + colStart, rowNorm[row]);
        }
    }
};

// A diagonal Hessian entry of a separable square term.
struct Diagonal {
    bool xSide;
    int at;
    double value;
};

// Elements of one side's buffer.
struct Span {
    bool xSide;
    int first, count;
};

struct UnionFind {
    std::vector<int> parent;
    explicit UnionFind(int n) : parent(static_cast<size_t>(n)) { std::iota(parent.begin(), parent.end(), 0); }
    int find(int a) {
        while (parent[static_cast<size_t>(a)] != a) {
            int& p = parent[static_cast<size_t>(a)];
            p = parent[static_cast<size_t>(p)];
            a = p;
        }
        return a;
    }
    void join(int a, int b) { parent[static_cast<size_t>(find(a))] = find(b); }
};

// Whether a block's step treats all its elements as one: its own proximal
// operator over the whole block (neither separable, nor a hyperplane
// projection, nor a linear solve, which a coupling of several entries a row
// forces).
bool steppedAsWhole(const std::shared_ptr<ProximalFunction>& f, bool wideCoupling) {
    if (isBatchScalar(f) || isHyperPlaneIndicator(f) || f->asQuadPFun()) return false;
    return !wideCoupling;
}

// diag(e) m, keeping the kinds the block solver steps in one pass.
std::shared_ptr<brask::Matrix> scaledRows(const std::shared_ptr<brask::Matrix>& m, const double* e) {
    if (!m) return m;
    const int rows = m->rows;
    const bool uniform = std::all_of(e, e + rows, [e](double v) { return v == e[0]; });
    if (const auto* s = dynamic_cast<const brask::ScaleMatrix*>(m.get())) {
        if (uniform) return std::make_shared<brask::ScaleMatrix>(rows, s->s * e[0]);
        std::vector<double> d(static_cast<size_t>(rows));
        for (int i = 0; i < rows; ++i) d[static_cast<size_t>(i)] = s->s * e[i];
        return std::make_shared<brask::DiagMatrix>(std::move(d));
    }
    if (const auto* p = dynamic_cast<const brask::RowPermutationMatrix*>(m.get())) {
        std::vector<brask::RowEntry> entries = p->entries;
        for (int i = 0; i < rows; ++i) entries[static_cast<size_t>(i)].value *= e[i];
        return std::make_shared<brask::RowPermutationMatrix>(std::move(entries), p->cols);
    }
    return brask::rowScaled(e, *m, 1.0);
}

}  // namespace

void RowEquilibration::apply(DecomposedModel& d, const EquilibrationOptions& o) {
    rowScale_.clear();
    const int m = d.numConstraintRows();
    if (m <= 0) return;
    auto sideLength = [](const std::vector<std::shared_ptr<ProximalFunction>>& blocks) {
        return blocks.empty() ? 0 : blocks.back()->blockOffset + blocks.back()->numElements();
    };
    const int nx = sideLength(d.xBlocks), nz = sideLength(d.zBlocks);
    const int scalarRows = static_cast<int>(d.scalarRows.size());
    auto recordRow = [&](size_t p) { return d.rowOffset(scalarRows + static_cast<int>(p)); };

    // The coupling's entries, and the Hessians of the quadratic terms.
    std::vector<Entries> coupling, hessians;
    for (size_t p = 0; p < d.blockConstraints.size(); ++p) {
        const BlockConstraint& bc = d.blockConstraints[p];
        if (bc.xMatrix && bc.xIndex >= 0 && d.xOffsets[static_cast<size_t>(bc.xIndex)] >= 0)
            coupling.emplace_back(*bc.xMatrix, recordRow(p), d.xOffsets[static_cast<size_t>(bc.xIndex)], true);
        if (bc.zMatrix && bc.zIndex >= 0 && d.zOffsets[static_cast<size_t>(bc.zIndex)] >= 0)
            coupling.emplace_back(*bc.zMatrix, recordRow(p), d.zOffsets[static_cast<size_t>(bc.zIndex)], false);
    }
    std::vector<Diagonal> squares;
    auto addHessians = [&](const std::vector<std::shared_ptr<ProximalFunction>>& blocks, bool x) {
        for (const auto& f : blocks) {
            if (const QuadPFun* q = f->asQuadPFun()) {
                if (q->quad && q->quad->rows == q->dim && q->quad->cols == q->dim && q->weight != 0.0)
                    hessians.emplace_back(*q->quad, f->blockOffset, f->blockOffset, x, std::fabs(q->weight));
                continue;
            }
            const BasicPFun* b = f->asBasicPFun();
            if (!b || b->kind != PFUN_SQUARE || !b->a || !b->c || b->operatorSize() != f->numElements()) continue;
            for (int i = 0; i < f->numElements(); ++i) {
                const double a = b->a->getBroadcast(i, 0), c = b->c->getBroadcast(i, 0);
                const double h = 2.0 * std::fabs(b->weight * c) * a * a;
                if (h > 0.0 && std::isfinite(h)) squares.push_back({x, f->blockOffset + i, h});
            }
        }
    };
    addHessians(d.xBlocks, true);
    addHessians(d.zBlocks, false);

    // Rows reaching a block stepped as a whole share one factor.
    UnionFind groups(m);
    std::vector<Span> wholeBlocks;
    {
        std::vector<int> xOwner(d.xMemories.size(), -1), zOwner(d.zMemories.size(), -1);
        auto own = [](std::vector<int>& owner, const std::vector<std::shared_ptr<ProximalFunction>>& blocks) {
            for (size_t b = 0; b < blocks.size(); ++b)
                for (const Var& v : blocks[b]->vars) {
                    const auto k = static_cast<size_t>(v.memory().keyIndex());
                    if (k < owner.size()) owner[k] = static_cast<int>(b);
                }
        };
        own(xOwner, d.xBlocks);
        own(zOwner, d.zBlocks);
        std::vector<std::vector<int>> xRecords(d.xBlocks.size()), zRecords(d.zBlocks.size());
        std::vector<char> xWide(d.xBlocks.size(), 0), zWide(d.zBlocks.size(), 0);
        auto note = [](std::vector<std::vector<int>>& records, std::vector<char>& wide, const std::vector<int>& owner,
                       int index, int record, const brask::Matrix* matrix) {
            if (index < 0 || index >= static_cast<int>(owner.size()) || owner[static_cast<size_t>(index)] < 0) return;
            const auto b = static_cast<size_t>(owner[static_cast<size_t>(index)]);
            records[b].push_back(record);
            if (matrix && !matrix->hasAtMostOneNonzeroPerRow()) wide[b] = 1;
        };
        for (int k = 0; k < scalarRows; ++k) {
            const ScalarConstraintRow& r = d.scalarRows[static_cast<size_t>(k)];
            note(xRecords, xWide, xOwner, r.xIndex, k, nullptr);
            note(zRecords, zWide, zOwner, r.zIndex, k, nullptr);
        }
        for (size_t p = 0; p < d.blockConstraints.size(); ++p) {
            const BlockConstraint& bc = d.blockConstraints[p];
            const int record = scalarRows + static_cast<int>(p);
            if (bc.xMatrix) note(xRecords, xWide, xOwner, bc.xIndex, record, bc.xMatrix.get());
            if (bc.zMatrix) note(zRecords, zWide, zOwner, bc.zIndex, record, bc.zMatrix.get());
        }
        auto join = [&](const std::vector<int>& records) {
            int anchor = -1;
            for (int record : records) {
                const int first = d.rowOffset(record);
                const int count = record < scalarRows
                                      ? 1
                                      : d.blockConstraints[static_cast<size_t>(record - scalarRows)].rhs->rows;
                for (int i = first; i < first + count; ++i) {
                    if (anchor < 0) anchor = i;
                    else groups.join(i, anchor);
                }
            }
        };
        for (size_t b = 0; b < d.xBlocks.size(); ++b)
            if (steppedAsWhole(d.xBlocks[b], xWide[b])) {
                join(xRecords[b]);
                wholeBlocks.push_back({true, d.xBlocks[b]->blockOffset, d.xBlocks[b]->numElements()});
            }
        for (size_t b = 0; b < d.zBlocks.size(); ++b)
            if (steppedAsWhole(d.zBlocks[b], zWide[b])) {
                join(zRecords[b]);
                wholeBlocks.push_back({false, d.zBlocks[b]->blockOffset, d.zBlocks[b]->numElements()});
            }
    }
    std::vector<int> group(static_cast<size_t>(m));
    bool grouped = false;
    for (int i = 0; i < m; ++i) {
        group[static_cast<size_t>(i)] = groups.find(i);
        grouped = grouped || group[static_cast<size_t>(i)] != i;
    }

    // A column with one entry, of a separable term without curvature, is a
    // slack of its row: its factor is free and its entry says nothing of the
    // row's size (an inequality's slack would otherwise hide a row of small
    // coefficients behind its 1). Counted up to 2: 2 is anything else.
    std::vector<unsigned char> xCount(static_cast<size_t>(nx), 0), zCount(static_cast<size_t>(nz), 0);
    auto count = [&](bool x, int j, int by = 1) {
        unsigned char& c = (x ? xCount : zCount)[static_cast<size_t>(j)];
        c = static_cast<unsigned char>(std::min(2, c + by));
    };
    for (const ScalarConstraintRow& r : d.scalarRows) {
        count(true, d.xOffsets[static_cast<size_t>(r.xIndex)]);
        count(false, d.zOffsets[static_cast<size_t>(r.zIndex)]);
    }
    // A column counted 2 stays 2: a later block's entries in it need no read
    // (for dense blocks over one variable, each column would cost a cache miss).
    for (const Entries& c : coupling) {
        const unsigned char* counted = (c.xSide ? xCount : zCount).data() + c.colStart;
        for (int j = 0; j < c.columns(); ++j)
            if (counted[j] < 2) count(c.xSide, c.colStart + j, c.columnCount(j, 2));
    }
    // A Hessian's entry counts 2 for its row and its column: both saturate.
    // Per compressed Hessian, which of its columns are runs of rows, and its
    // entries' scaled magnitudes, which every pass reads: of a mirrored one
    // whose columns are all runs, only those on and below the diagonal.
    struct CompressedHessian {
        std::vector<unsigned char> runs;
        std::vector<double, util::UnsetCachedAllocator<double>> magnitudes;
        std::vector<int> lowerStart, lowerRow;  // per column, when only the lower runs are kept
    };
    std::vector<CompressedHessian> compressed;
    for (const Entries& h : hessians) {
        unsigned char* c = (h.xSide ? xCount : zCount).data() + h.colStart;
        if (h.dense) {
            h.forEachDense([&](int i, int j, double) { c[i] = c[j] = 2; });
            continue;
        }
        // Locals: a store through the char pointer c could alias the arrays'
        // pointers, which would then be read again for every entry.
        const int* colPtr = h.csc.colPtr;
        const int* rowIdx = h.csc.rowIdx;
        const double* values = h.csc.values;
        const int cols = h.csc.cols;
        // Read in place and known ordered (a kept answer, or one walk kept).
        const bool ordered = h.stored && h.stored->colPtrData() == colPtr && h.stored->checkShape();
        CompressedHessian& prepared = compressed.emplace_back();
        prepared.runs.resize(static_cast<size_t>(cols));
        unsigned char* runs = prepared.runs.data();
        bool allRuns = true;
        for (int j = 0; j < cols; ++j) {
            const int p0 = colPtr[j], p1 = colPtr[j + 1];
            // Both loops without a branch per entry, so that they vectorise: a
            // run's rows are marked as one stretch of the counts (which never
            // exceed 2, so marking a row 2 is a maximum).
            bool any = false;
            // Rows strictly ascending make a run exactly when the last is
            // as far from the first as the count says.
            unsigned gaps = 0;
            if (ordered)
                gaps = p1 - p0 > 1 && rowIdx[p1 - 1] - rowIdx[p0] != p1 - p0 - 1;
            else
                for (int p = p0 + 1; p < p1; ++p)
                    gaps |= static_cast<unsigned>(rowIdx[p]) - static_cast<unsigned>(rowIdx[p - 1]) - 1u;
            const bool oneRun = gaps == 0;
            if (h.mirrored) {
                // Row j holds a nonzero where column j does: marking the
                // columns marks the rows.
                any = anyNonzero(values + p0, p1 - p0);
            } else if (oneRun && p1 > p0) {
                unsigned char* rows = c + rowIdx[p0];
                const double* v = values + p0;
                unsigned char marks = 0;
                for (int i = 0; i < p1 - p0; ++i) {
                    const unsigned char mark = v[i] != 0.0 ? 2 : 0;
                    rows[i] = std::max(rows[i], mark);
                    marks |= mark;
                }
                any = marks != 0;
            } else {
                for (int p = p0; p < p1; ++p)
                    if (values[p] != 0.0) {
                        c[rowIdx[p]] = 2;
                        any = true;
                    }
            }
            runs[j] = oneRun;
            allRuns = allRuns && oneRun;
            if (any) c[j] = 2;
        }
        if (h.mirrored && allRuns) {
            // Column j's run from its diagonal down: the entries above it are
            // those below the diagonal of the columns before, mirrored.
            prepared.lowerStart.resize(static_cast<size_t>(cols) + 1);
            prepared.lowerRow.resize(static_cast<size_t>(cols));
            int kept = 0;
            for (int j = 0; j < cols; ++j) {
                const int p0 = colPtr[j], p1 = colPtr[j + 1];
                const int first = p1 > p0 ? std::min(p1, p0 + std::max(0, j - rowIdx[p0])) : p0;
                prepared.lowerStart[static_cast<size_t>(j)] = kept;
                prepared.lowerRow[static_cast<size_t>(j)] = first < p1 ? rowIdx[first] : j;
                kept += p1 - first;
            }
            prepared.lowerStart[static_cast<size_t>(cols)] = kept;
            prepared.magnitudes.resize(static_cast<size_t>(kept));
            double* magnitudes = prepared.magnitudes.data();
            for (int j = 0; j < cols; ++j) {
                const int count = prepared.lowerStart[static_cast<size_t>(j) + 1] - prepared.lowerStart[static_cast<size_t>(j)];
                scaledMagnitudes(values + colPtr[j + 1] - count, count, h.factor,
                                 magnitudes + prepared.lowerStart[static_cast<size_t>(j)]);
            }
        } else {
            prepared.magnitudes.resize(static_cast<size_t>(colPtr[cols]));
            double* magnitudes = prepared.magnitudes.data();
            for (int p = 0; p < colPtr[cols]; ++p) magnitudes[p] = h.factor * std::fabs(values[p]);
        }
    }
    for (const Diagonal& s : squares) count(s.xSide, s.at, 2);
    // The elements of a block stepped as a whole keep their entries: their
    // rows share one factor, which the cone's or norm's own unit entries set.
    for (const Span& w : wholeBlocks)
        for (int j = 0; j < w.count; ++j) count(w.xSide, w.first + j, 2);

    // A side whose columns all count at most 1 (slacks) never raises a
    // row's norm: its factors shape only each other, never e, and are left
    // out of the passes.
    auto anyCounted = [](const std::vector<unsigned char>& c) {
        return std::any_of(c.begin(), c.end(), [](unsigned char k) { return k > 1; });
    };
    const bool xLive = anyCounted(xCount), zLive = anyCounted(zCount);

    // Rows of one group keep one factor through every pass, so a dense
    // block's entries can be read once as their largest magnitude per group
    // and column: rounding is monotone, so the largest scaled entry is the
    // scaled largest one, and the passes read the group maxima instead.
    std::vector<GroupMaxima> folded(coupling.size());
    if (o.foldSharedRows && grouped && o.passes > 1)
        for (size_t k = 0; k < coupling.size(); ++k)
            if (coupling[k].dense && coupling[k].factor >= 0.0) folded[k].build(coupling[k], group);

    std::vector<double> e(static_cast<size_t>(m), 1.0), dx(static_cast<size_t>(nx), 1.0), dz(static_cast<size_t>(nz), 1.0);
    std::vector<double> rowNorm(static_cast<size_t>(m)), xNorm(static_cast<size_t>(nx)), zNorm(static_cast<size_t>(nz));
    std::vector<double> top(grouped ? static_cast<size_t>(m) : 0);
    std::vector<double> scratchStore;
    for (const CompressedHessian& c : compressed)
        if (!c.lowerStart.empty()) scratchStore.resize(std::max(scratchStore.size(), c.runs.size()));
    double* const scratch = scratchStore.data();
    std::vector<std::vector<double>> hessianMaxima(hessians.size());
    bool xMoved = true, zMoved = true;  // a side's factors changed in the last pass
    // Factors the last pass left as they were stay so when their norms are
    // the same as that pass's (equal norms clamp and divide alike): whether
    // they changed. A side without counted columns is left out.
    std::vector<double> xLastNorm, zLastNorm;
    auto divideSide = [&](bool live, std::vector<double>& f, const std::vector<double>& norm,
                          std::vector<double>& last, bool moved) {
        if (!live || (!moved && o.keepSettled && norm == last)) return false;
        if (o.keepSettled) last = norm;
        return divideByNormRoots(f.data(), norm.data(), static_cast<int>(f.size()), o);
    };
    for (int pass = 0; pass < o.passes; ++pass) {
        std::fill(rowNorm.begin(), rowNorm.end(), 0.0);
        if (xLive) std::fill(xNorm.begin(), xNorm.end(), 0.0);
        if (zLive) std::fill(zNorm.begin(), zNorm.end(), 0.0);
        for (int k = 0; k < scalarRows; ++k) {
            const ScalarConstraintRow& r = d.scalarRows[static_cast<size_t>(k)];
            const auto xi = static_cast<size_t>(d.xOffsets[static_cast<size_t>(r.xIndex)]);
            const auto zi = static_cast<size_t>(d.zOffsets[static_cast<size_t>(r.zIndex)]);
            const double ek = e[static_cast<size_t>(k)];
            const double tx = ek * std::fabs(r.xCoef) * dx[xi], tz = ek * std::fabs(r.zCoef) * dz[zi];
            rowNorm[static_cast<size_t>(k)] = std::max(xCount[xi] > 1 ? tx : 0.0, zCount[zi] > 1 ? tz : 0.0);
            xNorm[xi] = std::max(xNorm[xi], tx);
            zNorm[zi] = std::max(zNorm[zi], tz);
        }
        for (size_t k = 0; k < coupling.size(); ++k) {
            const Entries& c = coupling[k];
            if (!(c.xSide ? xLive : zLive)) continue;
            std::vector<double>& cols = c.xSide ? xNorm : zNorm;
            const std::vector<double>& dc = c.xSide ? dx : dz;
            const std::vector<unsigned char>& counts = c.xSide ? xCount : zCount;
            if (GroupMaxima& g = folded[k]; g.active()) {
                g.pass(c.colStart, e, dc, counts, cols, rowNorm);
                continue;
            }
            if (c.dense) {
                // Column by column without a test per entry: a zero adds a
                // zero to maxima of magnitudes, so the norms are the same.
                const brask::Dense<double>& a = *c.dense;
                double* rn = rowNorm.data() + c.rowStart;
                const double* er = e.data() + c.rowStart;
                for (int j = 0; j < a.cols; ++j) {
                    const auto col = static_cast<size_t>(c.colStart + j);
                    const double* v = a.dataPtr + static_cast<std::int64_t>(j) * a.leadingDim;
                    cols[col] = denseColumnPass(v, a.rows, er, c.factor, dc[col], counts[col] > 1 ? rn : nullptr,
                                                cols[col]);
                }
                continue;
            }
            const CouplingColumns columns{c.csc.colPtr, c.csc.rowIdx, c.csc.values, c.csc.cols, c.factor, c.diagonal};
            couplingColumnsPass(columns, e.data() + c.rowStart, dc.data() + c.colStart, counts.data() + c.colStart,
                                rowNorm.data() + c.rowStart, cols.data() + c.colStart);
        }
        // max_i (d_i v_ij) d_j is (max_i d_i v_ij) d_j to the bit: rounding a
        // product by d_j > 0 is monotone. The maxima are never NaN nor below
        // +0, so raising the norms by them in any order gives the same bits.
        for (size_t k = 0, sparse = 0; k < hessians.size(); ++k) {
            const Entries& h = hessians[k];
            const CompressedHessian* prepared = h.dense ? nullptr : &compressed[sparse++];
            const double* dh = (h.xSide ? dx : dz).data() + h.colStart;
            double* norms = (h.xSide ? xNorm : zNorm).data() + h.colStart;
            std::vector<double>& kept = hessianMaxima[k];
            if (h.xSide ? xMoved : zMoved) {
                kept.assign(static_cast<size_t>(h.columns()), 0.0);
                if (h.dense) {
                    for (int j = 0; j < h.columns(); ++j)
                        kept[static_cast<size_t>(j)] =
                            h.denseColumnMax(j, [&](int i, double v) { return dh[i] * v * dh[j]; });
                } else if (!prepared->lowerStart.empty()) {
                    lowerRunsPass({prepared->lowerStart.data(), prepared->lowerRow.data(), prepared->magnitudes.data(),
                                   h.csc.cols},
                                  dh, scratch, kept.data());
                } else {
                    hessianColumnsPass({h.csc.colPtr, h.csc.rowIdx, prepared->magnitudes.data(), prepared->runs.data(),
                                        h.csc.cols},
                                       dh, kept.data());
                }
            }
            for (size_t j = 0; j < kept.size(); ++j) norms[j] = std::max(norms[j], kept[j]);
        }
        for (const Diagonal& s : squares) {
            std::vector<double>& cols = s.xSide ? xNorm : zNorm;
            const std::vector<double>& dc = s.xSide ? dx : dz;
            const auto a = static_cast<size_t>(s.at);
            cols[a] = std::max(cols[a], dc[a] * s.value * dc[a]);
        }
        if (grouped) {
            std::fill(top.begin(), top.end(), 0.0);
            for (int i = 0; i < m; ++i) {
                const auto g = static_cast<size_t>(group[static_cast<size_t>(i)]);
                top[g] = std::max(top[g], rowNorm[static_cast<size_t>(i)]);
            }
            for (int i = 0; i < m; ++i) rowNorm[static_cast<size_t>(i)] = top[static_cast<size_t>(group[static_cast<size_t>(i)])];
        }
        divideByNormRoots(e.data(), rowNorm.data(), m, o);
        xMoved = divideSide(xLive, dx, xNorm, xLastNorm, xMoved) || !o.keepSettled;
        zMoved = divideSide(zLive, dz, zNorm, zLastNorm, zMoved) || !o.keepSettled;
    }
    // Equalities of one side: the other side's step cannot take up any of
    // their error. A row that shares its factor keeps it.
    if (o.equalityWeight != 1.0) {
        const double w = std::sqrt(o.equalityWeight);
        std::vector<int> groupSize(grouped ? static_cast<size_t>(m) : 0, 0);
        for (int i = 0; grouped && i < m; ++i) ++groupSize[static_cast<size_t>(group[static_cast<size_t>(i)])];
        for (size_t p = 0; p < d.blockConstraints.size(); ++p) {
            const BlockConstraint& bc = d.blockConstraints[p];
            const bool hasX = bc.xMatrix && bc.xIndex >= 0, hasZ = bc.zMatrix && bc.zIndex >= 0;
            if (hasX && hasZ) continue;
            const int first = recordRow(p);
            for (int i = first; i < first + bc.rhs->rows; ++i)
                if (!grouped || groupSize[static_cast<size_t>(group[static_cast<size_t>(i)])] == 1)
                    e[static_cast<size_t>(i)] *= w;
        }
    }

    for (int k = 0; k < scalarRows; ++k) {
        ScalarConstraintRow& r = d.scalarRows[static_cast<size_t>(k)];
        const double ek = e[static_cast<size_t>(k)];
        r.xCoef *= ek;
        r.zCoef *= ek;
        r.rhs *= ek;
    }
    for (size_t p = 0; p < d.blockConstraints.size(); ++p) {
        BlockConstraint& bc = d.blockConstraints[p];
        const double* ep = e.data() + recordRow(p);
        const int rows = bc.rhs->rows;
        if (std::all_of(ep, ep + rows, [](double v) { return v == 1.0; })) continue;
        bc.xMatrix = scaledRows(bc.xMatrix, ep);
        bc.zMatrix = scaledRows(bc.zMatrix, ep);
        if (!bc.rhsIsZero) {
            std::vector<double> c(static_cast<size_t>(rows));
            for (int i = 0; i < rows; ++i) c[static_cast<size_t>(i)] = ep[i] * bc.rhs->getBroadcast(i, 0);
            bc.rhs = brask::makeDenseMat(rows, 1, c);
        }
    }
    rowScale_ = std::move(e);
}

}  // namespace zq
