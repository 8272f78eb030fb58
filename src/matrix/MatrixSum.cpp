/*
 * Forms weighted sums of two matrices, either as a new matrix or added into an existing dense one.
 * A new sum is dense if an operand is; for two other operands the triplets are joined and their
 * number decides the storage. Zero factors are handled first and leave the operand they belong to
 * unread. Dense arithmetic runs in double and is narrowed to the target's type only when an entry
 * is stored.
 */
#include "matrix/MatrixSum.h"

#include <cstdint>

#include "matrix/COO.h"
#include "matrix/CSC.h"
#include "matrix/StructuredMatrix.h"

// The file name this source reports its errors under.
constexpr const char* kMatrixSumSource = "MatrixSum.cpp";

namespace brask {

namespace {

// Share of the shape that the joined triplets must reach before a sum of two non-dense matrices is
// stored dense.
constexpr double kSumDensity = 0.1;

// Rows of column j that the triangle part selects, within [0, rows).
inline void partRows(int part, int j, int rows, int& from, int& to) {
    from = 0;
    to = rows;
    // The range is half open and includes the diagonal. For j = 2 and 5 rows the lower part gives
    // 2 to 4 and the upper part 0 to 2; the min keeps columns beyond the last row within bounds.
    if (isLowerPart(part)) from = std::min(j, rows);
    else if (isUpperPart(part)) to = std::min(j + 1, rows);
}

template <typename Y>
void denseSumInto(const DenseData& a, const DenseData& b, int part, double alpha, double beta, Y* out,
                  std::int64_t ld) {
    for (int j = 0; j < a.cols; ++j) {
        int from, to;
        partRows(part, j, a.rows, from, to);
        // The 64-bit ld makes the offset 64-bit as well, so large matrices do not overflow int.
        for (int i = from; i < to; ++i) out[i + j * ld] = Y(alpha * a.get(i, j) + beta * b.get(i, j));
    }
}

// Picks the element type once and hands f a typed pointer, so the loops inside f carry no type
// test for the target.
template <typename F>
void withTarget(DenseData& y, F&& f) {
    if (y.isDouble()) f(static_cast<double*>(y.data()));
    else f(static_cast<float*>(y.data()));
}

}  // namespace

MatrixPtr addScaled(const MatrixPtr& a, const MatrixPtr& b, int part, double alpha, double beta) {
    if (a->shape() != b->shape())
        throw zq::DimConsistentException(kMatrixSumSource, __LINE__,
                                         "sum of matrices of different shapes");
    if (alpha == 0.0 && beta == 0.0) return std::make_shared<OneValueMatrix>(a->rows, a->cols, 0.0);
    // Here a is not read at all, so a NaN or infinity in it does not reach the result, as it would
    // through a multiplication by zero.
    if (alpha == 0.0) {
        MatrixPtr c = b->clone();
        c->scale(beta);
        return c;
    }
    if (beta == 0.0) {
        MatrixPtr c = a->clone();
        c->scale(alpha);
        return c;
    }
    const bool aDense = isKind(*a, MatrixKind::DenseMat);
    const bool bDense = isKind(*b, MatrixKind::DenseMat);
    if (aDense && bDense) {
        const auto& da = static_cast<const DenseData&>(*a);
        const auto& db = static_cast<const DenseData&>(*b);
        // The mixed helper takes the double operand first, so operands and factors are swapped
        // together to keep each factor with its matrix.
        if (da.isDouble() != db.isDouble()) {
            return da.isDouble() ? addScaledDenseMixed(da, db, part, alpha, beta)
                                 : addScaledDenseMixed(db, da, part, beta, alpha);
        }
        if (da.isDouble()) {
            auto c = std::make_shared<DenseMat<double>>(a->rows, a->cols);
            denseSumInto(da, db, part, alpha, beta, c->storage.data(), c->rows);
            return c;
        }
        auto c = std::make_shared<DenseMat<float>>(a->rows, a->cols);
        denseSumInto(da, db, part, alpha, beta, c->storage.data(), c->rows);
        return c;
    }
    if (aDense) {
        // The clone already holds a, so addTo gets beta for b and alpha for what the target
        // contains. Working on the clone leaves a untouched.
        MatrixPtr c = a->clone();
        b->addTo(static_cast<DenseData&>(*c), beta, alpha);
        return c;
    }
    if (bDense) {
        MatrixPtr c = b->clone();
        a->addTo(static_cast<DenseData&>(*c), alpha, beta);
        return c;
    }
    std::vector<int> r, cs;
    std::vector<double> v;
    a->emitTriplets(r, cs, v);
    // This must run before b's triplets are appended, otherwise alpha would scale them too.
    if (alpha != 1.0)
        for (double& x : v) x *= alpha;
    // Marks where b's entries start; this relies on emitTriplets appending to the arrays.
    const size_t fromA = v.size();
    b->emitTriplets(r, cs, v);
    if (beta != 1.0)
        for (size_t k = fromA; k < v.size(); ++k) v[k] *= beta;
    const int m = a->rows, n = a->cols;
    const size_t t = v.size();
    MatrixPtr out;
    // t counts listed triplets, so a position present in both operands counts twice. For a 100 x
    // 50 sum, up to 49 triplets give coordinate form, 50 to 499 compressed columns, and 500 or
    // more a dense matrix.
    if (t < size_t(n)) {
        out = std::make_shared<sparse::COO<double>>(r, cs, v);
        out->simplify();
    } else if (double(t) < double(m) * kSumDensity * double(n)) {
        out = std::make_shared<sparse::VecCSC<double>>(r, cs, v);
    } else {
        auto d = std::make_shared<DenseMat<double>>(m, n);
        d->assignTriplets(r, cs, v);
        return d;
    }
    // The triplet constructors above were given no shape, so trailing empty rows and columns have
    // to be added here.
    out->expandRows(m);
    out->expandCols(n);
    return out;
}

// Checks the shapes itself because it can be called without addScaled. The factor a belongs to d
// and b to f, and the result is double whatever the operands hold.
std::shared_ptr<DenseMat<double>> addScaledDenseMixed(const DenseData& d, const DenseData& f, int part,
                                                      double a, double b) {
    if (d.shape() != f.shape())
        throw zq::DimConsistentException(kMatrixSumSource, __LINE__,
                                         "sum of matrices of different shapes");
    auto c = std::make_shared<DenseMat<double>>(d.rows, d.cols);
    denseSumInto(d, f, part, a, b, c->storage.data(), c->rows);
    return c;
}

void addIntoDense(const Matrix& a, DenseData& y, int part, double alpha, double beta) {
    // Returns before the shape check, so with a zero alpha the shape of a does not matter.
    if (alpha == 0.0) {
        y.scale(beta);
        return;
    }
    if (a.rows > y.rows || a.cols > y.cols)
        throw zq::DimConsistentException(kMatrixSumSource, __LINE__,
                                         "matrix larger than its dense target");
    // Columns of y are stepped by its leading dimension, which need not equal its row count.
    const std::int64_t ld = y.leadingDim;
    if (isKind(a, MatrixKind::DenseMat)) {
        const bool same = a.shape() == y.shape();
        // A smaller a covers only the top left block of y, and the loop below would leave the
        // entries beyond it without their beta, so y is scaled as a whole first.
        if (!same) y.scale(beta);
        withTarget(y, [&](auto* out) {
            using Y = std::remove_pointer_t<decltype(out)>;
            for (int j = 0; j < a.cols; ++j) {
                int from, to;
                partRows(part, j, a.rows, from, to);
                for (int i = from; i < to; ++i) {
                    Y& t = out[i + j * ld];
                    t = same ? Y(alpha * a.get(i, j) + beta * double(t)) : Y(double(t) + alpha * a.get(i, j));
                }
            }
        });
        return;
    }
    // Scaling comes before any adding: applied per entry, beta would hit a position listed twice
    // two times and miss those a does not store.
    y.scale(beta);
    if (isKind(a, MatrixKind::VecCSC)) {
        const auto& s = static_cast<const sparse::CSCData&>(a);
        const int* cp = s.colPtrData();
        const int* ri = s.rowIdxData();
        withTarget(y, [&](auto* out) {
            using Y = std::remove_pointer_t<decltype(out)>;
            for (int j = 0; j < a.cols; ++j)
                for (int k = cp[j]; k < cp[j + 1]; ++k) {
                    const int r = ri[k];
                    if (!inTrianglePart(part, r, j)) continue;
                    const double v = s.isDouble() ? static_cast<const double*>(s.constValuesData())[k]
                                                  : double(static_cast<const float*>(s.constValuesData())[k]);
                    Y& t = out[r + j * ld];
                    t = Y(double(t) + alpha * v);
                }
        });
        return;
    }
    std::vector<int> r, c;
    std::vector<double> v;
    a.emitTriplets(r, c, v);
    withTarget(y, [&](auto* out) {
        using Y = std::remove_pointer_t<decltype(out)>;
        // Each triplet adds to what the target already holds, so repeated coordinates accumulate
        // without a merge.
        for (size_t k = 0; k < v.size(); ++k) {
            Y& t = out[r[k] + c[k] * ld];
            t = Y(double(t) + alpha * v[k]);
        }
    });
}

}  // namespace brask
