// Conversion of expression values into matrices: kind by content, products
// multiplied out at conversion, copies that callers may change.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include "matrix/BinaryOp.h"
#include "expr/Param.h"
#include "matrix/UnitaryOp.h"
#include "expr/Value.h"
#include "matrix/CSC.h"
#include "matrix/DenseMat.h"
#include "matrix/MatrixConstruction.h"
#include "matrix/StructuredMatrix.h"

namespace to_matrix_test {

namespace {

using namespace brask;
using V = std::vector<double>;

// A rows x cols value that is neither a matrix nor a parameter: the transpose
// of a parameter holding the transposed entries.
zq::ValuePtr scannedValue(int rows, int cols, const V& colMajor) {
    V t(colMajor.size());
    for (int j = 0; j < cols; ++j)
        for (int i = 0; i < rows; ++i) t[size_t(j) + size_t(i) * size_t(cols)] = colMajor[size_t(i) + size_t(j) * size_t(rows)];
    auto p = std::make_shared<zq::DenseMatParam>("p", cols, rows, t.data());
    return std::make_shared<zq::TransposeOp>(p);
}

TEST(ToMatrix, KindFollowsTheEntries) {
    struct Row {
        const char* what;
        int n;
        V diag;
        MatrixKind kind;
    };
    for (const Row& r : {Row{"equal diagonal", 3, {2, 2, 2}, MatrixKind::ScaleMatrix},
                         Row{"diagonal", 3, {1, 2, 3}, MatrixKind::DiagMatrix},
                         Row{"diagonal with a zero", 3, {2, 0, 2}, MatrixKind::DenseMat},
                         Row{"NaN diagonal", 2, {NAN, NAN}, MatrixKind::DiagMatrix},
                         Row{"1x1", 1, {5}, MatrixKind::ScaleMatrix},
                         Row{"1x1 zero", 1, {0}, MatrixKind::ZeroMat}}) {
        SCOPED_TRACE(r.what);
        V a(size_t(r.n * r.n), 0.0);
        for (int i = 0; i < r.n; ++i) a[size_t(i * (r.n + 1))] = r.diag[size_t(i)];
        for (bool asDouble : {true, false}) {
            MatrixPtr m = toMatrix(scannedValue(r.n, r.n, a), asDouble);
            EXPECT_EQ(m->matrixKind(), r.kind);
            EXPECT_EQ(m->rows, r.n);
            for (int i = 0; i < r.n; ++i)
                if (!std::isnan(r.diag[size_t(i)])) {
                    EXPECT_EQ(m->get(i, i), r.diag[size_t(i)]);
                }
        }
    }
    EXPECT_TRUE(isKind(*toMatrix(std::make_shared<zq::ScalarValue>(5.0), true), MatrixKind::ScaleMatrix));

    // 5% of the shape decides between compressed columns and dense storage.
    for (int count : {499, 500}) {
        V a(10000, 0.0);
        for (int k = 0; k < count; ++k) a[size_t(k) * 20 % 10000 + size_t(k) / 500] = 1.0 + k;
        for (bool asDouble : {true, false}) {
            MatrixPtr m = toMatrix(scannedValue(100, 100, a), asDouble);
            EXPECT_EQ(m->matrixKind(), count < 500 ? MatrixKind::VecCSC : MatrixKind::DenseMat) << count;
            if (count < 500) {
                EXPECT_EQ(static_cast<sparse::CSCData&>(*m).isDouble(), asDouble);
            } else {
                EXPECT_EQ(static_cast<DenseData&>(*m).isDouble(), asDouble);
            }
            for (int j = 0; j < 100; ++j)
                for (int i = 0; i < 100; ++i) ASSERT_EQ(m->get(i, j), double(float(a[size_t(i + 100 * j)])));
        }
    }
}

// The transpose of a dense matrix converts to what the entry scan gives of
// the same entries (the transpose of a parameter holding them): its kind, its
// precision, every entry's bits (a zero of either sign as +0, NaNs kept), for
// vectors, wide and tall blocks, the 5% bound, diagonals and zeros.
TEST(ToMatrix, TransposesOfDenseMatricesAreTheEntryScansMatrices) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Row {
        const char* what;
        int rows, cols;  // of the transpose
        V entries;       // of the transpose, column-major
    };
    V wide(15), tall(15), bound(10000, 0.0), under(10000, 0.0), special{-0.0, 1.0, nan, 0.0, -2.5, -0.0};
    for (size_t k = 0; k < 15; ++k) wide[k] = tall[k] = k % 4 == 0 ? 0.0 : 0.5 * double(k) - 3.0;
    for (int k = 0; k < 500; ++k) bound[size_t(k) * 20 % 10000 + size_t(k) / 500] = 1.0 + k;
    for (int k = 0; k < 499; ++k) under[size_t(k) * 20 % 10000 + size_t(k) / 500] = 1.0 + k;
    const std::vector<Row> rows = {
        {"row vector", 1, 6, {1, -0.0, 2, 3, 0, 4}},
        {"column vector", 6, 1, {1, 2, -3, 0, 5, 6}},
        {"wide", 3, 5, wide},
        {"tall", 5, 3, tall},
        {"at the 5% bound", 100, 100, bound},
        {"under the 5% bound", 100, 100, under},
        {"diagonal", 3, 3, {1, 0, 0, 0, 2, 0, 0, 0, 3}},
        {"equal diagonal", 2, 2, {4, 0, 0, 4}},
        {"zeros", 2, 3, {0, -0.0, 0, 0, 0, -0.0}},
        {"special values", 2, 3, special},
        {"1x1", 1, 1, {-7}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // The operand holds the transpose's entries transposed.
        V operand(r.entries.size());
        for (int j = 0; j < r.cols; ++j)
            for (int i = 0; i < r.rows; ++i) operand[size_t(j) + size_t(i) * size_t(r.cols)] = r.entries[size_t(i) + size_t(j) * size_t(r.rows)];
        const zq::ValuePtr t = std::make_shared<zq::TransposeOp>(makeDenseMat(r.cols, r.rows, operand));
        for (bool asDouble : {true, false}) {
            const MatrixPtr got = toMatrix(t, asDouble), want = toMatrix(scannedValue(r.rows, r.cols, r.entries), asDouble);
            ASSERT_EQ(got->matrixKind(), want->matrixKind());
            ASSERT_EQ(got->rows, r.rows);
            ASSERT_EQ(got->cols, r.cols);
            if (const auto* d = dynamic_cast<const DenseData*>(got.get())) EXPECT_EQ(d->isDouble(), asDouble);
            for (int j = 0; j < r.cols; ++j)
                for (int i = 0; i < r.rows; ++i) {
                    const double g = got->get(i, j), w = want->get(i, j);
                    EXPECT_EQ(std::memcmp(&g, &w, sizeof g), 0) << i << "," << j;
                    const double e = r.entries[size_t(i) + size_t(j) * size_t(r.rows)];
                    if (!std::isnan(e)) EXPECT_EQ(g, asDouble ? e : double(float(e))) << i << "," << j;
                }
        }
    }
}

TEST(ToMatrix, ParametersScalingsAndProducts) {
    EXPECT_EQ(toMatrix(nullptr, true), nullptr);
    auto col = std::make_shared<zq::OneColMatrixParam>("c", V{1, 0, 0.1});
    MatrixPtr dcol = toMatrix(col, true), fcol = toMatrix(col, false);
    ASSERT_TRUE(isKind(*dcol, MatrixKind::DenseMat));
    EXPECT_TRUE(static_cast<DenseData&>(*dcol).isDouble());
    EXPECT_FALSE(static_cast<DenseData&>(*fcol).isDouble());
    EXPECT_EQ(dcol->get(2, 0), 0.1);
    EXPECT_EQ(fcol->get(2, 0), double(0.1f));

    V data{1, 2, 3, 4, 5, 6};
    auto p = std::make_shared<zq::DenseMatParam>("p", 2, 3, data.data());
    MatrixPtr scaled = toMatrix(std::make_shared<zq::ConstantTimesOp>(3.0, p), true);
    EXPECT_EQ(scaled->get(1, 2), 18.0);

    auto a = makeDenseMat(2, 3, data);
    auto b = makeDenseMat(3, 2, V{7, 9, 11, 8, 10, 12});
    MatrixPtr prod = toMatrix(std::make_shared<zq::TimesOp>(a, b), true);
    EXPECT_EQ(prod->rows, 2);
    EXPECT_EQ(prod->cols, 2);
    EXPECT_EQ(prod->get(1, 1), 128.0);
    // One matrix operand, one parameter operand.
    MatrixPtr mixed = toMatrix(std::make_shared<zq::TimesOp>(p, b), false);
    EXPECT_EQ(mixed->get(0, 0), 89.0);

    // A matrix value is copied: changing the copy leaves the value as it was.
    MatrixPtr copy = toMatrix(a, true);
    EXPECT_NE(copy.get(), a.get());
    copy->scale(2.0);
    EXPECT_EQ(a->get(0, 0), 1.0);
    EXPECT_EQ(simplifiedToMatrix(a, true).get(), a.get());

    // A small value grows to its own shape.
    MatrixPtr zero = toMatrix(scannedValue(3, 4, V(12, 0.0)), true);
    EXPECT_TRUE(isKind(*zero, MatrixKind::ZeroMat));
    EXPECT_EQ(zero->rows, 3);
    EXPECT_EQ(zero->cols, 4);
}

// A scaled compressed matrix is copied with its factor applied on the way:
// the arrays are those a copy then scale leaves, bit for bit (signed zeros,
// infinities, NaNs, factors of 0, -0, -1.5, infinity and NaN), in both
// precisions; the operand is untouched, and the copy keeps what was known of
// the operand's structure and symmetry only where the scale keeps it true.
template <typename T>
void checkScaledCopies() {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    auto operand = std::make_shared<sparse::VecCSC<T>>(std::vector<int>{0, 1, 0, 2, 1, 2, 2, 0}, std::vector<int>{0, 0, 1, 1, 2, 2, 0, 2},
                                                       V{2.0, -0.0, 0.0, inf, inf, 5e-300, 1e300, 1e300});
    operand->noteSymmetric();
    ASSERT_TRUE(operand->checkShape());
    const std::vector<T> before = operand->valuesStore;
    for (double factor : {0.5, -1.5, 0.0, -0.0, 1e10, inf, nan}) {
        SCOPED_TRACE(factor);
        MatrixPtr got = toMatrix(std::make_shared<zq::ConstantTimesOp>(factor, operand), std::is_same_v<T, double>);
        auto want = std::static_pointer_cast<sparse::VecCSC<T>>(operand->clone());
        want->scale(factor);
        const auto* g = dynamic_cast<const sparse::VecCSC<T>*>(got.get());
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->rows, want->rows);
        EXPECT_EQ(g->cols, want->cols);
        EXPECT_EQ(g->colPtrStore, want->colPtrStore);
        EXPECT_EQ(g->rowIdxStore, want->rowIdxStore);
        ASSERT_EQ(g->valuesStore.size(), want->valuesStore.size());
        for (size_t k = 0; k < g->valuesStore.size(); ++k)
            EXPECT_EQ(std::memcmp(&g->valuesStore[k], &want->valuesStore[k], sizeof(T)), 0) << k;
        EXPECT_EQ(g->knownSymmetric(), want->knownSymmetric());
        EXPECT_EQ(g->knownSymmetric(), factor != 0.0 && std::isfinite(factor));
        EXPECT_TRUE(g->checkShape());
        EXPECT_EQ(std::memcmp(operand->valuesStore.data(), before.data(), before.size() * sizeof(T)), 0);
    }
}

TEST(ToMatrix, ScaledCompressedMatricesAreTheScaledCopies) {
    checkScaledCopies<double>();
    checkScaledCopies<float>();
}

TEST(ToMatrix, RowTest) {
    auto a = makeDenseMat(2, 3, V{1, 0, 0, 2, 0, 0});
    EXPECT_TRUE(valueHasAtMostOneNonzeroPerRow(a));
    auto b = makeDenseMat(2, 3, V{1, 0, 1, 0, 0, 0});
    EXPECT_FALSE(valueHasAtMostOneNonzeroPerRow(std::make_shared<zq::ConstantTimesOp>(2.0, b)));
    // A zero factor answers without converting its operand (whose product
    // could not be formed).
    auto broken = std::make_shared<zq::TimesOp>(a, a);
    EXPECT_TRUE(valueHasAtMostOneNonzeroPerRow(std::make_shared<zq::ConstantTimesOp>(0.0, broken)));
    EXPECT_THROW(valueHasAtMostOneNonzeroPerRow(broken), zq::DimConsistentException);
    EXPECT_FALSE(valueHasAtMostOneNonzeroPerRow(scannedValue(2, 2, V{1, 1, 1, 1})));
}

}  // namespace

}  // namespace to_matrix_test
