#include "pogs/ADMMObjLAModel.h"

#include <algorithm>
#include <ostream>

#include "prox/ProximalFunction.h"

namespace zq {

namespace {

BlockMatrix oneEmptyBlock() {
    BlockMatrix m(1, 1);
    m.setBlock(0, 0, MatrixBlock::makeEmpty());
    return m;
}

BlockMatrix gridOf(const std::shared_ptr<Matrix>& m) {
    if (!m) return oneEmptyBlock();
    return BlockMatrix(m);
}

BlockVector viewOf(const std::vector<double>& v) {
    if (v.empty()) return BlockVector(1);
    return BlockVector(static_cast<int>(v.size()), v.data());
}

void dumpTerms(std::ostream& os, const char* name, const std::vector<std::shared_ptr<ProximalFunction>>& list) {
    os << name << " (" << list.size() << "):\n";
    for (const auto& t : list) {
        if (t)
            t->print(os) << "\n";
        else
            os << "null\n";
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
    A = gridOf(data.A);
    B = gridOf(data.B);
    C = gridOf(data.C);
    D = gridOf(data.D);
    Q = gridOf(data.Q);
    P = gridOf(data.P);
    w = viewOf(data.w);
    l = viewOf(data.l);
    u = viewOf(data.u);
    f = data.f;
    g = data.g;
}

std::size_t ADMMObjLAModel::numVars() const {
    auto c = [](const BlockMatrix& m) { return isEmptyGrid(m) ? 0 : m.cols(); };
    return static_cast<std::size_t>(std::max({c(Q), c(C), c(A)}) + std::max({c(P), c(D), c(B)}));
}

std::size_t ADMMObjLAModel::numConstraints() const {
    auto r = [](const BlockMatrix& m) { return isEmptyGrid(m) ? 0 : m.rows(); };
    return static_cast<std::size_t>(std::max(r(A) + r(C), r(B) + r(D)));
}

std::ostream& ADMMObjLAModel::dump(std::ostream& os, DumpContext) const {
    os << "A:\n" << A << "\nB:\n" << B << "\nC:\n" << C << "\nD:\n" << D << "\nQ:\n" << Q << "\nP:\n" << P;
    os << "\nw: " << w << "\nl: " << l << "\nu: " << u << "\n";
    dumpTerms(os, "f", f);
    dumpTerms(os, "g", g);
    os << "objective constant: " << objectiveConstant_ << "\n";
    return os;
}

}  // namespace zq
