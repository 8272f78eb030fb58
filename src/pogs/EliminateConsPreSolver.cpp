#include <algorithm>
#include <sstream>
#include <utility>

#include "expr/Value.h"
#include "pogs/ADMMObjLAModel.h"
#include "pogs/PreSolvers.h"
#include "prox/BasicPFun.h"
#include "util/AdmmSettings.h"
#include "util/Log.h"
#include "util/SolveStatus.h"
#include "vars/AbsentBound.h"
#include "vars/Memory.h"
#include "vars/Var.h"

namespace zq {

namespace {

using TermList = std::vector<std::shared_ptr<ProximalFunction>>;

std::shared_ptr<BasicPFun> rowTerm(int kind, double a, double b) {
    auto t = std::make_shared<BasicPFun>();
    t->kind = kind;
    t->setScale(a);
    t->setShift(b);
    t->setCoef(1.0);
    return t;
}

void fillUpTo(TermList& list, int n) {
    while (static_cast<int>(list.size()) < n) list.push_back(makeZeroPadTerm(static_cast<int>(list.size())));
}

BlockMatrix emptyGrid() {
    BlockMatrix m(1, 1);
    m.setBlock(0, 0, MatrixBlock::makeEmpty());
    return m;
}

// The grid as an r x c block (r and c at least its own counts): an empty one
// becomes zeros, a narrower one gets zero columns on the right. False when
// its rows are not the r rows of the others.
bool fitTo(const BlockMatrix& m, int r, int c, BlockMatrix& out) {
    if (isEmptyGrid(m)) {
        out = r > 0 && c > 0 ? BlockMatrix::zeros(r, c) : emptyGrid();
        return true;
    }
    if (m.rows() != r || m.cols() > c) return false;
    out = m.cols() == c ? m : alignedGrid({{m, BlockMatrix::zeros(r, c - m.cols())}});
    return true;
}

// The elimination needs every row of the diagonal side to be a diagonal row:
// extra rows below it would state constraints of their own.
bool squareNonsingularDiagonal(const BlockMatrix& m) {
    return m.rows() == m.cols() && m.isTallDiagonal();
}

// -(D^-1 M) on a copy of M, D the diagonal of `diag`; `rowScaled` receives
// the copy before the sign change.
BlockMatrix eliminated(const BlockMatrix& diag, const BlockMatrix& m, BlockMatrix& rowScaled) {
    const std::vector<double> d = diag.diagonal();
    std::vector<double> r(d.size());
    for (size_t i = 0; i < d.size(); ++i) r[i] = 1.0 / d[i];
    rowScaled = m.clone();
    rowScaled.scaleRows(r.data());
    return rowScaled.scaled(-1.0);
}

}  // namespace

std::shared_ptr<BasicPFun> makeEqualityTerm(double w) { return rowTerm(PFUN_IND_EQ0, 1.0, w); }

std::shared_ptr<BasicPFun> makeRangeTerm(double l, double u) {
    const bool hasL = lowerBoundPresent(l), hasU = upperBoundPresent(u);
    if (hasL && hasU) {
        if (l > u) return nullptr;
        if (l == u) return makeEqualityTerm(l);
        return rowTerm(PFUN_IND_BOX01, 1.0 / (u - l), l / (u - l));
    }
    if (hasU) return rowTerm(PFUN_IND_LE0, 1.0, u);
    if (hasL) return rowTerm(PFUN_IND_GE0, 1.0, l);
    return rowTerm(PFUN_ZERO, 1.0, 0.0);
}

std::shared_ptr<BasicPFun> makeZeroPadTerm(int position) {
    const Var x(Memory(Memory::kScalarElement, static_cast<std::uint64_t>(position)));
    auto t = std::make_shared<BasicPFun>(PFUN_ZERO, x);
    t->setScale(0.0);
    t->setShift(0.0);
    t->setCoef(0.0);
    return t;
}

int EliminateConsPreSolver::apply(Model& model, const AdmmSettings& settings) {
    auto& m = dynamic_cast<ADMMObjLAModel&>(model);
    rewriteCase = -1;
    // The maps in front of the terms are gone after the earlier passes; a
    // model that still has one cannot be put into graph form here.
    if (!isEmptyGrid(m.Q) || !isEmptyGrid(m.P)) return SOLVE_PRE_FAILURE;

    auto rowsOf = [](const BlockMatrix& g) { return g.blocks.empty() ? 0 : g.rows(); };
    auto colsOf = [](const BlockMatrix& g) { return isEmptyGrid(g) ? 0 : g.cols(); };
    // The terms count as entries too: a term list longer than its blocks are
    // wide acts on columns the constraints do not touch.
    const int nx = std::max({colsOf(m.A), colsOf(m.C), static_cast<int>(m.f.size())});
    const int nz = std::max({colsOf(m.B), colsOf(m.D), static_cast<int>(m.g.size())});
    const int rEq = std::max(rowsOf(m.A), rowsOf(m.B));
    const int rIn = std::max(rowsOf(m.C), rowsOf(m.D));
    if (m.w.size() != rEq || m.l.size() != rIn || m.u.size() != rIn) return SOLVE_PRE_FAILURE;
    BlockMatrix A, B, C, D;
    if (!fitTo(m.A, rEq, nx, A) || !fitTo(m.B, rEq, nz, B) || !fitTo(m.C, rIn, nx, C) || !fitTo(m.D, rIn, nz, D))
        return SOLVE_PRE_FAILURE;

    TermList rowTerms;
    for (int i = 0; i < rEq; ++i) rowTerms.push_back(makeEqualityTerm(m.w.at(i)));
    for (int i = 0; i < rIn; ++i) {
        auto t = makeRangeTerm(m.l.at(i), m.u.at(i));
        if (!t) return SOLVE_INFEASIBLE;
        rowTerms.push_back(std::move(t));
    }

    // The x count (cols(A) in a model whose terms match its blocks).
    xCount = nx;
    // The g list counts: its terms act on entries of z even where no
    // constraint reads them.
    const bool zSide = nz > 0;
    const bool inequalities = rIn > 0;
    const bool wz = m.w.isZero();
    const bool ad = squareNonsingularDiagonal(A), bd = squareNonsingularDiagonal(B);
    if (!zSide)
        rewriteCase = 6;
    else if (!inequalities)
        rewriteCase = wz && ad ? 4 : (wz && bd ? 5 : 3);
    else
        rewriteCase = wz && ad ? 1 : (wz && bd ? 2 : 0);

    BlockMatrix graph;
    TermList f, g;
    switch (rewriteCase) {
        case 6: {
            graph = alignedGrid({{A}, {C}});
            f = std::move(rowTerms);
            g = m.f;
            fillUpTo(g, nx);
            break;
        }
        case 4: {
            BlockMatrix rowScaled;
            graph = eliminated(A, B, rowScaled);
            f = m.f;
            fillUpTo(f, graph.rows());
            g = m.g;
            fillUpTo(g, graph.cols());
            break;
        }
        case 5: {
            BlockMatrix rowScaled;
            graph = eliminated(B, A, rowScaled);
            f = m.g;
            fillUpTo(f, graph.rows());
            g = m.f;
            fillUpTo(g, graph.cols());
            if (settings.verbose_level <= 0) {
                std::ostringstream os;
                os << rowScaled << "\n" << graph << "\n";
                util::logOut("%s", os.str().c_str());
            }
            break;
        }
        default: {
            // Both sides stacked; needs no condition on w or the diagonals,
            // so it also carries the cases without an elimination of their own.
            graph = alignedGrid({{A, B}, {C, D}});
            f = std::move(rowTerms);
            g = m.f;
            fillUpTo(g, nx);
            g.insert(g.end(), m.g.begin(), m.g.end());
            fillUpTo(g, nx + nz);
            break;
        }
    }
    m.A = isEmptyGrid(graph) ? emptyGrid() : graph;
    m.B = emptyGrid();
    m.C = emptyGrid();
    m.D = emptyGrid();
    m.Q = emptyGrid();
    m.P = emptyGrid();
    m.w = BlockVector(1);
    m.l = BlockVector(1);
    m.u = BlockVector(1);
    m.f = std::move(f);
    m.g = std::move(g);
    return 0;
}

ZQSolution& EliminateConsPreSolver::recover(ZQSolution& s) {
    switch (rewriteCase) {
        case 0:
        case 1:
        case 2:
        case 3: {
            const size_t n = std::min(s.primalValues.size(), static_cast<size_t>(std::max(xCount, 0)));
            s.rowValues.assign(s.primalValues.begin() + static_cast<std::ptrdiff_t>(n), s.primalValues.end());
            s.primalValues.resize(n);
            break;
        }
        case 4:
            std::swap(s.primalValues, s.rowValues);
            break;
        case 6:
            s.rowValues.clear();
            break;
        default:
            break;
    }
    return s;
}

}  // namespace zq
