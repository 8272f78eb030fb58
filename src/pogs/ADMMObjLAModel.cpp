/*
 * Turns a data record of optional matrices, vectors and scalar terms into the block grids of a
 * two-sided model in x and z, and answers questions about its size and consistency. Building first
 * settles the widths of x and z, then fills in zero blocks so that both sides of each row group
 * have equal height. The vectors stay views of the record's arrays, while the term lists are
 * copied and share their function objects. The consistency check is separate and is not run by the
 * build.
 */
#include "pogs/ADMMObjLAModel.h"

#include <algorithm>
#include <ostream>

#include "prox/BasicPFun.h"
#include "prox/ProximalFunction.h"

namespace zq {

namespace {

// Stands for an absent matrix: a grid with one block in place rather than a grid without blocks.
BlockMatrix oneEmptyBlock() {
    BlockMatrix m(1, 1);
    m.setBlock(0, 0, MatrixBlock::makeEmpty());
    return m;
}

BlockMatrix gridOf(const std::shared_ptr<Matrix>& m) {
    if (!m) return oneEmptyBlock();
    return BlockMatrix(m);
}

// The view points into v's own storage, so v must neither be resized nor destroyed while the view
// is in use.
BlockVector viewOf(const std::vector<double>& v) {
    if (v.empty()) return BlockVector(1);
    return BlockVector(static_cast<int>(v.size()), v.data());
}

// One line per term: label, index, "=", then the term's own dump for a
// scalar function and the object's address for any other.
void dumpTerms(std::ostream& os, const char* label, const std::vector<std::shared_ptr<ProximalFunction>>& list) {
    for (size_t i = 0; i < list.size(); ++i) {
        os << label << i << "=";
        // A null handle fails the first test and is printed as an address, so it is never
        // dereferenced.
        if (list[i] && list[i]->asBasicPFun())
            list[i]->dump(os);
        else
            os << static_cast<const void*>(list[i].get());
        os << "\n" << std::flush;
    }
}

}  // namespace

bool isEmptyGrid(const BlockMatrix& m) { return m.blocks.empty() || m.rows() == 0 || m.cols() == 0; }

ADMMObjLAModel::ADMMObjLAModel(const ObjLAModelData& data)
    : A(oneEmptyBlock()), B(oneEmptyBlock()), C(oneEmptyBlock()), D(oneEmptyBlock()), Q(oneEmptyBlock()),
      P(oneEmptyBlock()) {
    build(data);
}

void ADMMObjLAModel::build(const ObjLAModelData& data) {
    auto rowsOf = [](const std::shared_ptr<Matrix>& m) { return m ? m->rows() : 0; };
    auto colsOf = [](const std::shared_ptr<Matrix>& m) { return m ? m->cols() : 0; };
    // The width of x is the largest that any source gives. With A missing, a 2 x 5 C and five
    // terms in f, it is 5, and a zero block made for A gets that width.
    const int nx = std::max({colsOf(data.A), colsOf(data.C), static_cast<int>(data.f.size())});
    const int nz = std::max({colsOf(data.B), colsOf(data.D), static_cast<int>(data.g.size())});
    // The side with fewer rows of a pair gets a zero block of the other's
    // height, so that both sides of every row agree.
    auto pair = [&](const std::shared_ptr<Matrix>& x, const std::shared_ptr<Matrix>& z, BlockMatrix& X,
                    BlockMatrix& Z) {
        // If A is missing and B is 3 x 4 with x of width 5, A becomes a 3 x 5 zero block and B is
        // kept. At equal heights both matrices are kept as they are.
        const int rx = rowsOf(x), rz = rowsOf(z);
        X = rx >= rz ? gridOf(x) : BlockMatrix(std::make_shared<Matrix>(Matrix::Zero, rz, nx));
        Z = rz >= rx ? gridOf(z) : BlockMatrix(std::make_shared<Matrix>(Matrix::Zero, rx, nz));
    };
    pair(data.A, data.B, A, B);
    pair(data.C, data.D, C, D);
    Q = rowsOf(data.Q) > 0 ? gridOf(data.Q) : oneEmptyBlock();
    P = rowsOf(data.P) > 0 ? gridOf(data.P) : oneEmptyBlock();
    w = viewOf(data.w);
    l = viewOf(data.l);
    u = viewOf(data.u);
    f = data.f;
    g = data.g;
}

bool ADMMObjLAModel::isConsistent() const {
    // A cleared model has grids without blocks; they count as size 0 here instead of being asked
    // for their dimensions.
    auto rows = [](const BlockMatrix& m) { return m.blocks.empty() ? 0 : m.rows(); };
    auto cols = [](const BlockMatrix& m) { return m.blocks.empty() ? 0 : m.cols(); };
    if (rows(A) != rows(B) || rows(A) != w.size()) return false;
    if (rows(C) != rows(D) || rows(C) != l.size() || l.size() != u.size()) return false;
    // Widths are compared just where both grids have rows, since an absent matrix says nothing
    // about the number of variables.
    if (rows(A) > 0 && rows(C) > 0 && cols(A) != cols(C)) return false;
    if (rows(B) > 0 && rows(D) > 0 && cols(B) != cols(D)) return false;
    if (rows(A) > 0 && cols(Q) > 0 && cols(A) != rows(Q)) return false;
    // z has as many entries as P has rows, the same count the B side reads.
    if (rows(B) > 0 && cols(P) > 0 && cols(B) != rows(P)) return false;
    if (rows(Q) > 0 && cols(Q) > 0 && cols(Q) != static_cast<int>(f.size())) return false;
    if (rows(P) > 0 && cols(P) > 0 && cols(P) != static_cast<int>(g.size())) return false;
    return true;
}

bool ADMMObjLAModel::isEmpty() const {
    return isEmptyGrid(A) && isEmptyGrid(B) && isEmptyGrid(C) && isEmptyGrid(D) && isEmptyGrid(Q) && isEmptyGrid(P);
}

void ADMMObjLAModel::clear() {
    for (BlockMatrix* m : {&A, &B, &C, &D, &Q, &P}) m->clear();
    for (BlockVector* v : {&w, &l, &u}) v->segments.clear();
    f.clear();
    g.clear();
}

bool ADMMObjLAModel::operator==(const ADMMObjLAModel& o) const {
    return A == o.A && B == o.B && C == o.C && D == o.D && Q == o.Q && P == o.P && w == o.w && f == o.f &&
           g == o.g;
}

std::size_t ADMMObjLAModel::numVars() const {
    auto c = [](const BlockMatrix& m) { return isEmptyGrid(m) ? 0 : m.cols(); };
    // The entries of x plus those of z. Each count is the largest over its three grids, because
    // any of them may be empty.
    return static_cast<std::size_t>(std::max({c(Q), c(C), c(A)}) + std::max({c(P), c(D), c(B)}));
}

std::size_t ADMMObjLAModel::numConstraints() const {
    // A grid without columns counts as having no rows. With a 3 x 5 A and no z variables, B is a 3
    // x 0 zero block and counts 0, so the larger of the two sides gives the 3.
    auto r = [](const BlockMatrix& m) { return isEmptyGrid(m) ? 0 : m.rows(); };
    return static_cast<std::size_t>(std::max(r(A) + r(C), r(B) + r(D)));
}

std::ostream& ADMMObjLAModel::dump(std::ostream& os, DumpContext) const {
    dumpTerms(os, "f_", f);
    dumpTerms(os, "g_", g);
    os << "A:\n" << A << "\n" << std::flush;
    os << "B:\n" << B << "\n" << std::flush;
    os << "w:\n" << w << "\n" << std::flush;
    os << "l:\n" << l << "\n" << std::flush;
    os << "C:\n" << C << "\n" << std::flush;
    os << "D:\n" << D << "\n" << std::flush;
    os << "u:\n" << u << "\n" << std::flush;
    os << "Q:\n" << Q << "\n" << std::flush;
    os << "P:\n" << P << "\n" << std::flush;
    return os;
}

}  // namespace zq
