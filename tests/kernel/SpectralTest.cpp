// The caller's work check and zero threshold as the spectral computations
// see them: the check gets the dense block actually formed and may refuse it.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "kernel/Spectral.h"

namespace {

struct Seen {
    int calls = 0;
    uint64_t count = 0, bytes = 0;
};
Seen seen;

void record(uint64_t count, uint64_t itemBytes, const char*) {
    ++seen.calls;
    seen.count = count;
    seen.bytes = itemBytes;
}

void refuse(uint64_t, uint64_t, const char* what) { throw std::length_error(what); }

}  // namespace

TEST(SpectralLimits, CheckSeesTheBlockThatIsFormed) {
    // 2000 x 3000 with entries in two rows and two columns: the check is asked
    // for the 2 x 2 block, whose singular values are 4 and 3.
    const std::vector<uint64_t> pos = {0 * 3000 + 0, 7 * 3000 + 5};
    const std::vector<double> val = {3.0, 4.0};
    seen = {};
    std::vector<double> sv;
    zq::singularValuesSparse(2000, 3000, pos.size(), pos.data(), val.data(), {&record, 0.0}, sv);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.count, 4u);
    EXPECT_EQ(seen.bytes, sizeof(double));
    ASSERT_EQ(sv.size(), 2u);
    EXPECT_NEAR(sv[0], 4.0, 1e-14);
    EXPECT_NEAR(sv[1], 3.0, 1e-14);

    // A 2 x 5 dense matrix forms the Gram matrix of its shorter side.
    const double d[10] = {3, 0, 0, 0, 0, 0, 4, 0, 0, 0};  // row-major
    seen = {};
    EXPECT_NEAR(zq::spectralNormDense(2, 5, d, {&record, 0.0}), 4.0, 1e-14);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.count, 4u);
    // No check given: nothing is refused.
    EXPECT_NEAR(zq::spectralNormDense(2, 5, d, {}), 4.0, 1e-14);
}

TEST(SpectralLimits, RefusalPropagatesAndLeavesTheOutputAlone) {
    const std::vector<uint64_t> pos = {0, 3 * 4 + 2};
    const std::vector<double> val = {1.0, 2.0};
    std::vector<double> sv = {-1.0};
    EXPECT_THROW(zq::singularValuesSparse(4, 4, pos.size(), pos.data(), val.data(), {&refuse, 0.0}, sv),
                 std::length_error);
    EXPECT_EQ(sv, std::vector<double>{-1.0});
    const double d[4] = {1, 0, 0, 2};
    EXPECT_THROW(zq::spectralNormDense(2, 2, d, {&refuse, 0.0}), std::length_error);
}

TEST(SpectralLimits, GramEntriesAtTheThresholdAreDropped) {
    // 10 x 10 (above the dense cut-off) diagonal with 3 and a 1e-3 entry:
    // A^T A holds 9 and 1e-6. The norm is 3 either way; with a threshold at
    // 9 every Gram entry is dropped and the largest eigenvalue left is 0.
    const std::vector<uint64_t> pos = {0, 1 * 10 + 1};
    const std::vector<double> val = {3.0, 1e-3};
    for (const auto& [threshold, want] : std::vector<std::pair<double, double>>{{0.0, 3.0}, {1e-6, 3.0}, {9.0, 0.0}}) {
        double out = -1.0;
        ASSERT_TRUE(zq::spectralNormSparse(10, 10, pos.size(), pos.data(), val.data(), {nullptr, threshold}, out))
            << threshold;
        EXPECT_NEAR(out, want, 1e-12) << threshold;
    }
}
