/*
 * Answers structural questions about a matrix of any kind, scales its rows or columns, and
 * extracts compressed columns or one entry per row. The tests try the cheap answers a kind gives
 * by itself first and read entries only when the kind settles nothing. Scaled copies are built by
 * choosing a kind that can hold the result and then running the in-place scaling on it. Compressed
 * columns are the common form that the conversions fall back on.
 */
#include "matrix/MatrixFunctions.h"

#include <algorithm>
#include <vector>

#include "matrix/CSC.h"
#include "matrix/DenseMat.h"
#include "matrix/RowPermutationMatrix.h"
#include "matrix/StructuredMatrix.h"

namespace brask {

bool atMostOneNonzeroPerRow(const Matrix& m) { return m.hasAtMostOneNonzeroPerRow(); }

bool isIdentity(const Matrix& m) {
    if (m.rows != m.cols) return false;
    if (auto* s = dynamic_cast<const ScaleMatrix*>(&m)) return s->s == 1.0;
    // Written as a negated equality so that a NaN on the diagonal fails the test too.
    for (int i = 0; i < m.rows; ++i)
        if (!(m.getBroadcast(i, i) == 1.0)) return false;
    if (dynamic_cast<const DiagMatrix*>(&m)) return true;
    // The diagonal is already known to be all ones, so a count of one per row means that the
    // diagonal entry is the only nonzero there.
    for (int i = 0; i < m.rows; ++i)
        if (m.rowNonZeroCount(i) != 1) return false;
    return true;
}

namespace {

// get(i, j) == 0 off the diagonal, read from the stored entries: get reads
// the first entry of row i in column j, so only first ones count.
template <typename T>
bool offDiagonalZero(const sparse::CSC<T>& m) {
    // Holds, per row, the last column that met it. Storing the column number spares a reset
    // between columns, and -1 matches no column. If column 2 stores row 5 twice, as 0 and then 3,
    // the first sets seenIn[5] to 2 and the second is skipped, so the entry counts as zero.
    std::vector<int> seenIn(static_cast<std::size_t>(std::max(m.rows, 0)), -1);
    for (int j = 0; j < m.cols; ++j)
        for (int k = m.colPtr[j]; k < m.colPtr[j + 1]; ++k) {
            const int i = m.rowIdx[k];
            if (i < 0 || i >= m.rows || seenIn[static_cast<std::size_t>(i)] == j) continue;
            seenIn[static_cast<std::size_t>(i)] = j;
            if (i != j && !(double(m.values[k]) == 0.0)) return false;
        }
    return true;
}

}  // namespace

bool isDiagonal(const std::shared_ptr<zq::Value>& v) {
    if (!v || v->rows != v->cols) return false;
    if (dynamic_cast<const ScaleMatrix*>(v.get()) || dynamic_cast<const DiagMatrix*>(v.get())) return true;
    if (auto* rp = dynamic_cast<const RowPermutationAble*>(v.get())) {
        for (int i = 0; i < v->rows; ++i)
            if (rp->rowEntry(i).column != i) return false;
    }
    // Compressed columns: their entries, not every element.
    if (const auto* c = dynamic_cast<const sparse::CSC<double>*>(v.get())) return offDiagonalZero(*c);
    if (const auto* c = dynamic_cast<const sparse::CSC<float>*>(v.get())) return offDiagonalZero(*c);
    // The fallback calls get for each off-diagonal position, rows times cols in cost, which is why
    // the kinds above are tried first.
    for (int j = 0; j < v->cols; ++j)
        for (int i = 0; i < v->rows; ++i)
            if (i != j && !(v->get(i, j) == 0.0)) return false;
    return true;
}

bool isScaledIdentity(const std::shared_ptr<zq::Value>& v) {
    if (!v || v->rows != v->cols) return false;
    if ((v->isScalarShape() && v->numeric) || dynamic_cast<const ScaleMatrix*>(v.get())) return true;
    const double first = v->get(0, 0);
    for (int i = 1; i < v->rows; ++i)
        if (!(v->get(i, i) == first)) return false;
    // Rejects a NaN, which equals nothing; with a single row the loop above compares nothing and
    // would let it through.
    if (!(first == first)) return false;
    return isDiagonal(v);
}

void scaleRowsInPlace(const double* v, Matrix* a, double alpha) {
    if (isKind(*a, MatrixKind::ZeroMat)) return;
    // A diagonal matrix needs one factor per stored entry: v = {2, 3}, alpha = 0.5 and entries {4,
    // 10} give {4, 15}.
    if (auto* d = dynamic_cast<DiagMatrix*>(a)) {
        for (size_t i = 0; i < d->d.size(); ++i) d->d[i] = v[i] * alpha * d->d[i];
        return;
    }
    a->scaleRows(v, alpha);
}

void scaleColsInPlace(Matrix* a, const double* v, double alpha) {
    if (isKind(*a, MatrixKind::ZeroMat)) return;
    if (auto* d = dynamic_cast<DiagMatrix*>(a)) {
        for (size_t i = 0; i < d->d.size(); ++i) d->d[i] = v[i] * alpha * d->d[i];
        return;
    }
    a->scaleCols(v, alpha);
}

namespace {
MatrixPtr asCscCopy(const Matrix& a) {
    CSCArrays arr = cscArraysOf(a);
    auto m = std::make_shared<sparse::VecCSC<double>>();
    m->setFromRawCSC(a.rows, a.cols, arr.colPtr.data(), arr.rowIdx.data(), arr.values.data());
    return m;
}
}  // namespace

MatrixPtr rowScaled(const double* v, const Matrix& a, double alpha) {
    // A double dense source is scaled while it is copied, in one pass instead of a clone followed
    // by a scaling.
    if (const auto* d = dynamic_cast<const Dense<double>*>(&a); d && d->dataPtr)
        return std::make_shared<DenseMat<double>>(*d, v, alpha);
    // The kind is settled before scaling because the in-place step cannot replace the object it is
    // given. The source itself stays unchanged.
    MatrixPtr m = a.preservesKindUnderRowScaling() ? a.clone() : asCscCopy(a);
    scaleRowsInPlace(v, m.get(), alpha);
    return m;
}

MatrixPtr colScaled(const Matrix& a, const double* v, double alpha) {
    MatrixPtr m = a.preservesKindUnderColScaling() ? a.clone() : asCscCopy(a);
    scaleColsInPlace(m.get(), v, alpha);
    return m;
}

CSCArrays cscArraysOf(const Matrix& m) {
    CSCArrays a;
    m.toCSCArrays(a.colPtr, a.rowIdx, a.values, FULL);
    return a;
}

MatrixPtr asRowPermutationAble(const MatrixPtr& m) {
    // The result is then the caller's own object, so changes made through either pointer show in
    // both.
    if (dynamic_cast<const RowPermutationAble*>(m.get())) return m;
    // The first nonzero of each row is the one in the lowest column: walk the
    // compressed columns in order and keep the first entry a row meets.
    std::vector<RowEntry> entries(size_t(m->rows), RowEntry{0, 0.0});
    std::vector<unsigned char> seen(size_t(m->rows), 0);
    const CSCArrays a = cscArraysOf(*m);
    for (int j = 0; j < m->cols; ++j)
        for (int k = a.colPtr[size_t(j)]; k < a.colPtr[size_t(j) + 1]; ++k) {
            const int r = a.rowIdx[size_t(k)];
            // Skipped before the row is marked as seen: a row with 0 in column 1, 5 in column 2
            // and 7 in column 4 yields {2, 5}, and the 7 is dropped.
            if (a.values[size_t(k)] == 0.0) continue;  // some kinds carry stored zeros
            if (!seen[size_t(r)]) {
                seen[size_t(r)] = 1;
                entries[size_t(r)] = {j, a.values[size_t(k)]};
            }
        }
    return std::make_shared<RowPermutationMatrix>(std::move(entries), m->cols);
}

}  // namespace brask
