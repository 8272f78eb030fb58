/*
 * Checks the matrices and vectors of the graph-form record against one another in stages, presence
 * first, then validity and vector lengths, then pairwise shapes, and returns false at the first
 * mismatch.
 */
#include "rawmodel/ObjLAModelData.h"

#include <algorithm>

namespace zq {

bool ObjLAModelData::isConsistent() const {
    for (const auto* m : {&A, &B, &C, &D, &Q, &P})
        if (!*m) return false;
    if (!A->isValid() || !B->isValid()) return false;
    // The larger row count is used because either block may be empty: with A 3 x 2 and B 0 x 0, w
    // needs 3 entries.
    if (size_t(std::max(A->rows(), B->rows())) != w.size()) return false;
    if (!C->isValid() || !D->isValid()) return false;
    if (size_t(std::max(C->rows(), D->rows())) != l.size() || u.size() != l.size()) return false;
    if (!Q->isValid() || !P->isValid()) return false;
    // (left count, right count, guard1, guard2): compared unless a guard is <= 0.
    const int checks[][4] = {
        {A->rows(), B->rows(), A->cols(), B->cols()}, {C->rows(), D->rows(), C->cols(), D->cols()},
        {A->cols(), C->cols(), A->rows(), C->rows()}, {A->cols(), Q->rows(), A->rows(), Q->cols()},
        {C->cols(), Q->rows(), C->rows(), Q->cols()}, {B->cols(), D->cols(), B->rows(), D->rows()},
        {B->cols(), P->rows(), B->rows(), P->cols()}, {D->cols(), P->rows(), D->rows(), P->cols()},
    };
    // With A 3 x 2 and B 0 x 0 the first row reads {3, 0, 2, 0}; its second guard is 0, so 3
    // against 0 is no mismatch.
    for (const auto& c : checks)
        if (c[2] > 0 && c[3] > 0 && c[0] != c[1]) return false;
    if (Q->cols() > 0 && size_t(Q->cols()) != f.size()) return false;
    if (P->cols() > 0 && size_t(P->cols()) != g.size()) return false;
    return true;
}

}  // namespace zq
