/*
 * Rewrites a block model in place so that its terms act directly on variables, and maps a solution
 * back. The first pass turns a model that has only a z side into one with an x side; the second
 * removes Q and P, either by dividing matrix columns by their diagonal or by adding variables such
 * as y = Q^T x in front of x. Each apply records in members what recover reads later, so both
 * calls must go to the same object, apply first.
 */
#include "pogs/PreSolvers.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "pogs/ADMMObjLAModel.h"
#include "util/AdmmSettings.h"
#include "util/Log.h"

namespace zq {

namespace {

BlockMatrix emptyGrid() {
    BlockMatrix m(1, 1);
    m.setBlock(0, 0, MatrixBlock::makeEmpty());
    return m;
}

// Square, nonsingular and diagonal: absorbed by rescaling. A wider map would
// leave terms without a diagonal entry, so it is lifted instead.
bool qualifies(const BlockMatrix& m) { return m.rows() > 0 && m.rows() == m.cols() && m.isNonsingularDiagonal(); }

BlockVector zeros(int k) {
    BlockVector v(1);
    v.segments[0].length = k;
    return v;
}

// M with column i multiplied by 1 / d_i, on a copy of M.
BlockMatrix scaledColumns(const BlockMatrix& m, const std::vector<double>& d) {
    if (isEmptyGrid(m)) return m;
    std::vector<double> r(d.size());
    // Substituting x = x' / d keeps A x unchanged: with d = 2, a column entry 6 becomes 3, and x'
    // = 4 gives 3 * 4 = 12, the same as 6 * 2. The division needs nonzero entries, which qualifies
    // has established.
    for (size_t i = 0; i < d.size(); ++i) r[i] = 1.0 / d[i];
    BlockMatrix c = m.clone();
    c.scaleColumns(r.data());
    return c;
}

BlockMatrix negT(const BlockMatrix& m) { return m.transposed().scaled(-1.0); }

// Undoes the column scaling, x_i = x'_i / d_i. The result has as many entries as d: a shorter v is
// padded with zeros, a longer one is cut.
void rescale(std::vector<double>& v, const std::vector<double>& d) {
    std::vector<double> out(d.size(), 0.0);
    for (size_t i = 0; i < d.size() && i < v.size(); ++i) out[i] = (1.0 / d[i]) * v[i];
    v = std::move(out);
}

// Removes the first k values, the lifted variables. k is clamped to 0..size, so an empty vector
// stays empty.
void dropFront(std::vector<double>& v, int k) {
    const auto n = static_cast<std::ptrdiff_t>(std::min<size_t>(static_cast<size_t>(std::max(k, 0)), v.size()));
    v.erase(v.begin(), v.begin() + n);
}

}  // namespace

BlockMatrix alignedGrid(const std::vector<std::vector<BlockMatrix>>& rows) {
    BlockMatrix out(rows);
    return out.blocks.empty() ? emptyGrid() : out;
}

int ToXSidePreSolver::apply(Model& model, const AdmmSettings&) {
    auto& m = dynamic_cast<ADMMObjLAModel&>(model);
    swapped = false;
    // Terms alone make an x side too: moving g onto it would drop them.
    if (!isEmptyGrid(m.A) || !isEmptyGrid(m.C) || !isEmptyGrid(m.Q) || !m.f.empty()) return 0;
    // Terms alone on the z side stay where they are; the move needs at least one of B, D and P.
    if (isEmptyGrid(m.B) && isEmptyGrid(m.D) && isEmptyGrid(m.P)) return 0;
    m.A = m.B;
    m.C = m.D;
    m.Q = m.P;
    m.f = std::move(m.g);
    m.g.clear();
    m.B = emptyGrid();
    m.D = emptyGrid();
    m.P = emptyGrid();
    swapped = true;
    return 0;
}

ZQSolution& ToXSidePreSolver::recover(ZQSolution& s) {
    // What was solved for as x is the caller's z, so the two vectors trade places.
    if (swapped) std::swap(s.primalValues, s.rowValues);
    return s;
}

// Without a z side the case is 5 (Q diagonal) or 4 (Q lifted or absent); with one, 3 scales both
// sides, 1 only x, 2 only z and 0 neither. The new blocks are built in locals and stored at the
// end, so each formula still sees the original model.
int ToScalarPreSolver::apply(Model& model, const AdmmSettings& settings) {
    auto& m = dynamic_cast<ADMMObjLAModel&>(model);
    rewriteCase = -1;
    qCols = isEmptyGrid(m.Q) ? 0 : m.Q.cols();
    pCols = isEmptyGrid(m.P) ? 0 : m.P.cols();
    const bool qd = qualifies(m.Q);
    if (qd) qDiagonal = m.Q.diagonal();
    const bool zSide = !isEmptyGrid(m.B) || !isEmptyGrid(m.D) || !isEmptyGrid(m.P) || !m.g.empty();
    const int k = qCols, h = pCols;
    const int rA = isEmptyGrid(m.A) ? 0 : m.A.rows(), rB = isEmptyGrid(m.B) ? 0 : m.B.rows();
    const int rC = isEmptyGrid(m.C) ? 0 : m.C.rows(), rD = isEmptyGrid(m.D) ? 0 : m.D.rows();
    // Entries of x and z: either block of a side tells, also when the
    // equality rows are absent.
    auto colsOf = [](const BlockMatrix& g) { return isEmptyGrid(g) ? 0 : g.cols(); };
    const int n = isEmptyGrid(m.Q) ? std::max(colsOf(m.A), colsOf(m.C)) : m.Q.rows();
    const int nz = isEmptyGrid(m.P) ? std::max(colsOf(m.B), colsOf(m.D)) : m.P.rows();

    // Lifted x side: rows y - Q^T x = 0 on top of [0 A], C becomes [0 C].
    auto liftX = [&](BlockMatrix& A, BlockMatrix& C) {
        if (k == 0) return;
        // With Q 3 x 2 and A 4 x 3, the new A is 6 x 5: two rows [I -Q^T] above four rows [0 A].
        // The new variables come first, which is why recover drops values from the front. C gains
        // columns but no rows, so l and u still fit.
        A = alignedGrid({{BlockMatrix::identity(k), negT(m.Q)}, {BlockMatrix::zeros(rA, k), m.A}});
        if (rC > 0) C = alignedGrid({{BlockMatrix::zeros(rC, k), m.C}});
    };
    BlockMatrix A = m.A, B = m.B, C = m.C, D = m.D;
    BlockVector w = m.w;
    bool pd = false;
    if (zSide) {
        pd = qualifies(m.P);
        if (pd) pDiagonal = m.P.diagonal();
    }
    if (!zSide) {
        rewriteCase = qd ? 5 : 4;
        if (qd) {
            A = scaledColumns(m.A, qDiagonal);
            C = scaledColumns(m.C, qDiagonal);
        } else {
            liftX(A, C);
            if (k > 0) w = BlockVector(zeros(k), m.w);
        }
    } else if (qd && pd) {
        rewriteCase = 3;
        A = scaledColumns(m.A, qDiagonal);
        B = scaledColumns(m.B, pDiagonal);
        C = scaledColumns(m.C, qDiagonal);
        D = scaledColumns(m.D, pDiagonal);
        if (settings.verbose_level <= 0) {
            std::ostringstream os;
            os << A << "\n" << m.B << "\n" << B << "\n";
            util::logOut("%s", os.str().c_str());
        }
    } else {
        // Every other combination stacks both sides in full: each lifted side
        // adds its identity rows, each scaled side keeps its rows, and no row
        // of either side is dropped.
        rewriteCase = qd ? 1 : (pd ? 2 : 0);
        const BlockMatrix Ax = qd ? scaledColumns(m.A, qDiagonal) : m.A;
        const BlockMatrix Cx = qd ? scaledColumns(m.C, qDiagonal) : m.C;
        const BlockMatrix Bz = pd ? scaledColumns(m.B, pDiagonal) : m.B;
        const BlockMatrix Dz = pd ? scaledColumns(m.D, pDiagonal) : m.D;
        const int kx = qd ? 0 : k, hz = pd ? 0 : h;
        std::vector<std::vector<BlockMatrix>> rowsA, rowsB;
        if (kx > 0) {
            rowsA.push_back({BlockMatrix::identity(kx), negT(m.Q)});
            rowsB.push_back({BlockMatrix::zeros(kx, hz), BlockMatrix::zeros(kx, nz)});
        }
        if (hz > 0) {
            rowsA.push_back({BlockMatrix::zeros(hz, kx), BlockMatrix::zeros(hz, n)});
            rowsB.push_back({BlockMatrix::identity(hz), negT(m.P)});
        }
        if (rA > 0 || rB > 0) {
            // A and B cover the same equality rows; if one is absent, a zero block of the other's
            // height takes its place, so that rowsA and rowsB stay equal in height.
            rowsA.push_back({BlockMatrix::zeros(std::max(rA, rB), kx), rA > 0 ? Ax : BlockMatrix::zeros(rB, n)});
            rowsB.push_back({BlockMatrix::zeros(std::max(rA, rB), hz), rB > 0 ? Bz : BlockMatrix::zeros(rA, nz)});
        }
        A = alignedGrid(rowsA);
        B = alignedGrid(rowsB);
        if (rC > 0 || rD > 0) {
            const int rr = std::max(rC, rD);
            C = alignedGrid({{BlockMatrix::zeros(rr, kx), rC > 0 ? Cx : BlockMatrix::zeros(rr, n)}});
            D = alignedGrid({{BlockMatrix::zeros(rr, hz), rD > 0 ? Dz : BlockMatrix::zeros(rr, nz)}});
        }
        // The segments follow the order of the pushes above: x lift, z lift, original rows. Each
        // added row has right-hand side zero.
        w = BlockVector(zeros(kx), zeros(hz), m.w);
    }
    m.A = A;
    m.B = B;
    m.C = C;
    m.D = D;
    m.w = w;
    // The maps now live in the matrices; leaving them set would apply them twice, and the next
    // pass refuses a model that still has one.
    m.Q = emptyGrid();
    m.P = emptyGrid();
    if (rewriteCase == 3 && settings.verbose_level <= 0) {
        std::ostringstream os;
        m.dump(os);
        util::logOut("%s", os.str().c_str());
    }
    return 0;
}

// Inverts the recorded case for each side. For an absent map the stored count is 0 and dropFront
// changes nothing; -1, before any apply, returns the solution as it came.
ZQSolution& ToScalarPreSolver::recover(ZQSolution& s) {
    switch (rewriteCase) {
        case 0:
            dropFront(s.primalValues, qCols);
            dropFront(s.rowValues, pCols);
            break;
        case 1:
            rescale(s.primalValues, qDiagonal);
            dropFront(s.rowValues, pCols);
            break;
        case 2:
            dropFront(s.primalValues, qCols);
            rescale(s.rowValues, pDiagonal);
            break;
        case 3:
            rescale(s.primalValues, qDiagonal);
            rescale(s.rowValues, pDiagonal);
            break;
        case 4:
            dropFront(s.primalValues, qCols);
            break;
        case 5:
            rescale(s.primalValues, qDiagonal);
            break;
        default:
            break;
    }
    return s;
}

}  // namespace zq
