// The one-pass products of a dense and a sparse matrix against the general
// product of SdkTensor::matmul, bit for bit: zeros and signed zeros on either
// side, infinities and NaNs (any NaN for a NaN), sums that cancel to within
// the zero threshold.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "sdk/SdkCommon.h"
#include "sdk/SdkTensor.h"
#include "sdk/SparseProducts.h"

namespace sparse_products_test {

namespace {

struct Case {
    int m, k, n;
    std::vector<double> dense;       // the dense side, row-major
    std::vector<uint64_t> indices;   // the sparse side, ascending
    std::vector<double> values;
};

// Values that stress the sums: exact zeros of both signs, tiny ones whose
// products fall under the zero threshold, pairs that cancel, non-finite ones.
double pick(std::mt19937& rng, bool special) {
    std::uniform_int_distribution<int> kind(0, special ? 9 : 5);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    switch (kind(rng)) {
        case 0: return 0.0;
        case 1: return -0.0;
        case 2: return 1e-9 * u(rng);
        case 3: return 1.0;
        case 4:
        case 5: return u(rng);
        case 6: return std::numeric_limits<double>::infinity();
        case 7: return -std::numeric_limits<double>::infinity();
        case 8: return std::numeric_limits<double>::quiet_NaN();
        default: return 1e300;
    }
}

Case randomCase(std::mt19937& rng, int m, int k, int n, int denseCount, int sparseRows, int sparseCols, bool special) {
    Case c{m, k, n, {}, {}, {}};
    for (int i = 0; i < denseCount; ++i) c.dense.push_back(pick(rng, special));
    std::bernoulli_distribution keep(0.4);
    for (int64_t p = 0; p < int64_t(sparseRows) * sparseCols; ++p)
        if (keep(rng)) {
            c.indices.push_back(static_cast<uint64_t>(p));
            c.values.push_back(pick(rng, special));
        }
    return c;
}

sdk::SparseEntries entriesOf(const Case& c) {
    sdk::SparseEntries e;
    e.count = c.indices.size();
    e.indices = reinterpret_cast<const unsigned char*>(c.indices.data());
    e.values = reinterpret_cast<const unsigned char*>(c.values.data());
    e.indexStride = e.valueStride = 8;
    return e;
}

SdkShape shape2(int r, int c) { return SdkShape(std::vector<int>{r, c}); }

// NaNs compare equal whatever their sign and payload: which operand's NaN
// a sum carries on is the compiler's choice of operand order.
uint64_t bits(double v) { return std::isnan(v) ? 0x7ff8000000000000ull : std::bit_cast<uint64_t>(v); }

TEST(SparseProducts, DenseTimesSparseIsTheGeneralProductBitForBit) {
    std::mt19937 rng(3);
    for (int trial = 0; trial < 400; ++trial) {
        const int m = 1 + trial % 4, k = 1 + (trial / 4) % 6, n = 1 + (trial / 24) % 5;
        const Case c = randomCase(rng, m, k, n, m * k, k, n, trial % 3 == 0);
        SdkTensor a, b;
        a.makeDense(shape2(m, k), c.dense.data(), true);
        b.makeSparse(shape2(k, n), c.indices.size(), c.indices.data(), c.values.data(), true);
        SdkTensorResult general = SdkTensor::matmul(a, b);
        ASSERT_TRUE(general.ok);
        const SdkDenseData* want = general.tensor.denseEntries();
        ASSERT_NE(want, nullptr);
        std::vector<double> out(static_cast<std::size_t>(m * n), 7.0);
        ASSERT_TRUE(sdk::denseTimesSparse(m, k, n, c.dense.data(), entriesOf(c), out.data()));
        for (int i = 0; i < m * n; ++i)
            ASSERT_EQ(bits(out[static_cast<std::size_t>(i)]), bits(want->values[i]))
                << "trial " << trial << " output " << i << ": " << out[static_cast<std::size_t>(i)] << " vs "
                << want->values[i];
    }
}

TEST(SparseProducts, SparseTimesDenseIsTheGeneralProductBitForBit) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 400; ++trial) {
        const int m = 1 + trial % 5, k = 1 + (trial / 5) % 6, n = 1 + (trial / 30) % 4;
        const Case c = randomCase(rng, m, k, n, k * n, m, k, trial % 3 == 0);
        SdkTensor a, b;
        a.makeSparse(shape2(m, k), c.indices.size(), c.indices.data(), c.values.data(), true);
        b.makeDense(shape2(k, n), c.dense.data(), true);
        SdkTensorResult general = SdkTensor::matmul(a, b);
        ASSERT_TRUE(general.ok);
        const SdkSparseData* want = general.tensor.sparseEntries();
        ASSERT_NE(want, nullptr);
        SdkCoordList list;
        ASSERT_TRUE(sdk::sparseTimesDense(m, k, n, entriesOf(c), c.dense.data(), list));
        ASSERT_EQ(list.size(), want->nnz) << "trial " << trial;
        for (uint64_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(list.indices()[i], want->indices[i]) << "trial " << trial;
            EXPECT_EQ(bits(list.values()[i]), bits(want->values[i])) << "trial " << trial;
        }
    }
}

// Entries out of order, repeated or outside the matrix are left to the
// general product, which merges duplicates in its own order. A dense side of
// one row takes a way of its own.
TEST(SparseProducts, EntriesNotStrictlyAscendingAreRefused) {
    const std::vector<double> dense = {1, 2, 3, 4};
    const struct {
        const char* what;
        std::vector<uint64_t> indices;
    } cases[] = {{"repeated", {0, 1, 1}},       {"descending", {2, 1}},       {"outside", {0, 4}},
                 {"back within a row", {1, 0}}, {"repeated first", {2, 2, 3}}, {"back a row", {0, 3, 1}}};
    for (const auto& c : cases) {
        const std::vector<double> values(c.indices.size(), 1.0);
        Case x{2, 2, 2, dense, c.indices, values};
        for (int m : {1, 2}) {
            std::vector<double> out(4);
            EXPECT_FALSE(sdk::denseTimesSparse(m, 2, 2, dense.data(), entriesOf(x), out.data())) << c.what << " m " << m;
        }
        SdkCoordList list;
        EXPECT_FALSE(sdk::sparseTimesDense(2, 2, 2, entriesOf(x), dense.data(), list)) << c.what;
    }
}

// A product the general way would refuse for the work limit is refused alike.
TEST(SparseProducts, TheWorkLimitRefusesWhatTheGeneralProductRefuses) {
    const int m = 64, k = 8, n = 64;
    std::vector<double> dense(static_cast<std::size_t>(m * k), 1.0);
    std::vector<uint64_t> indices;
    std::vector<double> values;
    for (int p = 0; p < k * n; ++p) indices.push_back(static_cast<uint64_t>(p)), values.push_back(0.5);
    Case c{m, k, n, dense, indices, values};
    // Room for the operands and the result, not for the 32768 products.
    const uint64_t previous = sdk::setWorkLimitBytes(64 * 1024);
    SdkTensor a, b;
    a.makeDense(shape2(m, k), dense.data(), true);
    b.makeSparse(shape2(k, n), indices.size(), indices.data(), values.data(), true);
    EXPECT_THROW(SdkTensor::matmul(a, b), sdk::TooLargeError);
    std::vector<double> out(static_cast<std::size_t>(m * n));
    EXPECT_THROW(sdk::denseTimesSparse(m, k, n, dense.data(), entriesOf(c), out.data()), sdk::TooLargeError);
    // All of a's zeros make no products: within the limit on both ways.
    std::fill(dense.begin(), dense.end(), 0.0);
    SdkTensor z;
    z.makeDense(shape2(m, k), dense.data(), true);
    EXPECT_TRUE(SdkTensor::matmul(z, b).ok);
    EXPECT_TRUE(sdk::denseTimesSparse(m, k, n, dense.data(), entriesOf(c), out.data()));
    sdk::setWorkLimitBytes(previous);
}

}  // namespace

}  // namespace sparse_products_test
