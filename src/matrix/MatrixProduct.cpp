/*
 * Multiplies two matrices by the cheapest route their storage allows. The two entry points check
 * the inner dimensions and then look at which operands are dense: two dense ones go to dgemm in
 * double precision, any other pair to a triplet kernel. The kernels list partial products without
 * merging them, so one coordinate may occur many times. The final fromTriplets call adds these up
 * and chooses the kind of the result.
 */
#include "matrix/MatrixProduct.h"

#include "kernel/Blas.h"

#include <algorithm>

#include "matrix/CSC.h"
#include "matrix/DenseMat.h"
#include "matrix/MatrixConstruction.h"

// The file name this source reports its errors under.
constexpr const char* kMatrixProductSource = "MatrixProduct.cpp";

namespace brask {

namespace {

void checkInner(const Matrix& a, const Matrix& b) {
    if (a.cols != b.rows)
        throw zq::DimConsistentException(kMatrixProductSource, __LINE__,
                                         "inner dimensions of a product differ");
}

const DenseData* asDense(const MatrixPtr& m) { return dynamic_cast<const DenseData*>(m.get()); }

// Column-major doubles of a dense operand with leading dimension rows: the
// operand's own array when it is double and packed, else a widened copy.
const double* denseDoubles(const DenseData& d, std::vector<double>& copy) {
    // The returned pointer refers either to the operand's array or to `copy`, so both must outlive
    // its use. A double array with gaps between columns is copied too, because the caller passes
    // rows as the leading dimension.
    if (d.isDouble() && d.leadingDim == d.rows) return static_cast<const double*>(d.constData());
    copy.resize(size_t(d.rows) * size_t(d.cols));
    for (int j = 0; j < d.cols; ++j)
        for (int i = 0; i < d.rows; ++i) copy[size_t(i) + size_t(j) * size_t(d.rows)] = d.get(i, j);
    return copy.data();
}

// A*B of two dense operands in double through dgemm, into out (m*p).
void denseProduct(const DenseData& a, const DenseData& b, double* out) {
    // Separate buffers, since both operands may need widening, and they must stay alive until
    // dgemm returns.
    std::vector<double> ca, cb;
    const double* pa = denseDoubles(a, ca);
    const double* pb = denseDoubles(b, cb);
    // With a beta of 0.0 dgemm overwrites out without reading it, so out needs no clearing
    // beforehand.
    cblas_dgemm(CblasColMajor, CblasNoTrans, CblasNoTrans, a.rows, b.cols, a.cols, 1.0, pa, a.rows,
                pb, b.rows, 0.0, out, a.rows);
}

// Collects partial products in parallel arrays; repeated coordinates are allowed and stand for a
// sum.
struct TripletList {
    std::vector<int> r, c;
    std::vector<double> v;
    void add(int i, int j, double x) {
        if (x != 0.0) {  // NaN is kept
            r.push_back(i);
            c.push_back(j);
            v.push_back(x);
        }
    }
};

}  // namespace

// Both pointers must be non-null. Only the dense pair has its result kind fixed here; with one
// dense operand the work follows the stored entries of the other.
MatrixPtr multiplyD(const MatrixPtr& a, const MatrixPtr& b) {
    checkInner(*a, *b);
    const DenseData* da = asDense(a);
    const DenseData* db = asDense(b);
    if (da && db) {
        auto out = std::make_shared<DenseMat<double>>(a->rows, b->cols);
        denseProduct(*da, *db, out->storage.data());
        return out;
    }
    if (da) return denseTimesTriplets(a, b);
    if (db) return tripletsTimesDense(a, b);
    return cscTimesTriplets(a, b);
}

MatrixPtr multiplyS(const MatrixPtr& a, const MatrixPtr& b) {
    checkInner(*a, *b);
    const DenseData* da = asDense(a);
    const DenseData* db = asDense(b);
    if (da && db) {
        // The product is accumulated in double and rounded to float once per entry at the end, so
        // rounding does not build up inside the sums.
        std::vector<double> prod(size_t(a->rows) * size_t(b->cols));
        denseProduct(*da, *db, prod.data());
        auto out = std::make_shared<DenseMat<float>>(a->rows, b->cols);
        std::transform(prod.begin(), prod.end(), out->storage.begin(), [](double x) { return float(x); });
        return out;
    }
    if (da) return denseTimesTriplets(a, b);
    if (db) return tripletsTimesDense(a, b);
    return cscTimesTriplets(a, b);
}

MatrixPtr denseTimesTriplets(const MatrixPtr& a, const MatrixPtr& b) {
    const Matrix& da = *a;
    Triplets t;
    b->emitTriplets(t.rows, t.cols, t.values);
    TripletList out;
    // An entry (r, c) of b adds its value times column r of a to column c of the result. With b(2,
    // 0) = 3 and column 2 of a = {1, 0, 4}, this lists (0, 0, 3) and (2, 0, 12).
    for (size_t k = 0; k < t.rows.size(); ++k)
        for (int i = 0; i < da.rows; ++i) out.add(i, t.cols[k], t.values[k] * da.get(i, t.rows[k]));
    return fromTriplets(out.r, out.c, out.v, a->rows, b->cols);
}

MatrixPtr tripletsTimesDense(const MatrixPtr& a, const MatrixPtr& b) {
    const Matrix& db = *b;
    Triplets t;
    a->emitTriplets(t.rows, t.cols, t.values);
    TripletList out;
    // The mirror case: an entry (r, c) of a adds its value times row c of b to row r of the
    // result.
    for (size_t k = 0; k < t.rows.size(); ++k)
        for (int e = 0; e < db.cols; ++e) out.add(t.rows[k], e, t.values[k] * db.get(t.cols[k], e));
    return fromTriplets(out.r, out.c, out.v, a->rows, b->cols);
}

MatrixPtr cscTimesTriplets(const MatrixPtr& a, const MatrixPtr& b) {
    std::vector<int> cp, ri;
    std::vector<double> av;
    a->toCSCArrays(cp, ri, av, FULL);
    Triplets t;
    b->emitTriplets(t.rows, t.cols, t.values);
    TripletList out;
    for (size_t k = 0; k < t.rows.size(); ++k) {
        const int col = t.rows[k];
        // The index is about to select a range in cp, so one outside a's columns would read past
        // the array.
        if (col < 0 || col >= a->cols)
            throw zq::OUT_BOUNDARY_Exception(
                kMatrixProductSource, __LINE__,
                "row index of the right operand beyond the left's columns");
        for (int p = cp[size_t(col)]; p < cp[size_t(col) + 1]; ++p)
            out.add(ri[size_t(p)], t.cols[k], t.values[k] * av[size_t(p)]);
    }
    return fromTriplets(out.r, out.c, out.v, a->rows, b->cols);
}

// Forms each result entry as a dot product of a row of a and a column of b, instead of spreading
// entries as the kernels above do.
MatrixPtr multiplyTriplets(const Triplets& a, const Triplets& b, int rows, int cols) {
    // Rows of a as the columns of a's transpose; columns of b as they are.
    sparse::VecCSC<double> ar(a.cols, a.rows, a.values);
    sparse::VecCSC<double> bc(b.rows, b.cols, b.values);
    TripletList out;
    int maxC = -1, maxI = -1;
    // Listing the occupied columns once keeps the inner loop from revisiting empty ones for each
    // row of a.
    std::vector<int> nonEmpty;
    for (int i = 0; i < bc.cols; ++i)
        if (bc.colPtr[i + 1] > bc.colPtr[i]) nonEmpty.push_back(i);
    for (int c = 0; c < ar.cols; ++c) {
        if (ar.colPtr[c + 1] == ar.colPtr[c]) continue;
        for (int i : nonEmpty) {
            int p = ar.colPtr[c], q = bc.colPtr[i];
            const int pe = ar.colPtr[c + 1], qe = bc.colPtr[i + 1];
            // Merges two index lists, which must ascend. Columns {0, 3, 5} in the row of a and
            // rows {3, 4, 5} in the column of b meet at 3 and 5, giving two triplets at the same
            // (c, i) that fromTriplets adds.
            while (p < pe && q < qe) {
                if (ar.rowIdx[p] == bc.rowIdx[q]) {
                    out.r.push_back(c);
                    out.c.push_back(i);
                    out.v.push_back(ar.values[p] * bc.values[q]);
                    maxC = std::max(maxC, c);
                    maxI = std::max(maxI, i);
                    ++p;
                    ++q;
                } else if (ar.rowIdx[p] < bc.rowIdx[q]) {
                    ++p;
                } else {
                    ++q;
                }
            }
        }
    }
    // The maxima start at -1, so without a match the shape is exactly rows x cols; a match in row
    // 7 with rows = 5 makes it 8 rows.
    return fromTriplets(out.r, out.c, out.v, std::max(rows, maxC + 1), std::max(cols, maxI + 1));
}

}  // namespace brask
