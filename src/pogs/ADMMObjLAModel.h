// The graph-form model of the scalar proximal solver: minimise
// sum f((Q^T x)_i) + sum g((P^T z)_j) subject to A x + B z = w and
// l <= C x + D z <= u. An empty Q (P) is the identity. w, l and u view the
// arrays of the data record it was built from, which must outlive it.
#pragma once

#include <memory>
#include <vector>

#include "rawmodel/ObjLAModelData.h"
#include "matrix/container/BlockMatrix.h"
#include "matrix/container/BlockVector.h"
#include "rawmodel/Model.h"

namespace zq {

class ProximalFunction;

class ADMMObjLAModel : public Model {
public:
    explicit ADMMObjLAModel(const ObjLAModelData& data);
    ADMMObjLAModel(const ADMMObjLAModel&) = default;
    ~ADMMObjLAModel() override = default;

    void build(const ObjLAModelData& data);

    std::ostream& dump(std::ostream& os, DumpContext ctx = 0) const override;
    int sense() const override { return 0; }
    double objectiveScale() const override { return 1.0; }
    double objectiveConstant() const override { return objectiveConstant_; }
    std::size_t numVars() const override;
    std::size_t numConstraints() const override;
    bool needsSummaryCopy() const override { return false; }
    bool isValid() const override { return true; }

    // Row counts, vector lengths, the widths of the two sides and the term
    // counts behind Q and P agree.
    bool isConsistent() const;
    // All six blocks empty; vectors and terms are not looked at.
    bool isEmpty() const;
    // Empties the grids, the segment lists and the term lists.
    void clear();
    // Blocks and w equal, the same term objects at the same positions.
    bool operator==(const ADMMObjLAModel& o) const;
    bool operator!=(const ADMMObjLAModel& o) const { return !(*this == o); }

    BlockMatrix A, B, C, D, Q, P;
    BlockVector w{1}, l{1}, u{1};
    std::vector<std::shared_ptr<ProximalFunction>> f, g;
    double objectiveConstant_ = 0.0;
};

// A grid with no rows or no columns.
bool isEmptyGrid(const BlockMatrix& m);

}  // namespace zq
