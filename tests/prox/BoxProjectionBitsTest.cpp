// The float box projection works on the bit pattern; it must agree bit for
// bit with the plain select form, including signed zeros, NaN payloads,
// infinities and subnormals.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "prox/ProxKernels.h"

namespace box_projection_bits_test {

namespace {

float selectForm(float t) {
    const float upper = t >= 1.0f ? 1.0f : t;
    return t <= 0.0f ? 0.0f : upper;
}

void expectSameBits(float t) {
    SCOPED_TRACE(std::bit_cast<std::uint32_t>(t));
    EXPECT_EQ(std::bit_cast<std::uint32_t>(zq::pfun::closedForm<5, float>(t, 0.5f)),
              std::bit_cast<std::uint32_t>(selectForm(t)));
}

TEST(BoxProjectionFloat, MatchesSelectFormBitForBit) {
    using L = std::numeric_limits<float>;
    for (float t : {0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 2.0f, std::nextafter(1.0f, 2.0f), std::nextafter(1.0f, 0.0f),
                    L::denorm_min(), -L::denorm_min(), L::min(), L::max(), L::lowest(), L::infinity(),
                    -L::infinity(), L::quiet_NaN(), -L::quiet_NaN(), std::bit_cast<float>(0x7f800001u),
                    std::bit_cast<float>(0xffc01234u)})
        expectSameBits(t);
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::uint32_t> bits;
    for (int k = 0; k < 100000; ++k) expectSameBits(std::bit_cast<float>(bits(rng)));
}

TEST(BoxProjectionFloat, NegativeZeroBecomesPositiveAndNaNStays) {
    EXPECT_FALSE(std::signbit(zq::pfun::closedForm<5, float>(-0.0f, 1.0f)));
    EXPECT_TRUE(std::isnan(zq::pfun::closedForm<5, float>(std::nanf(""), 1.0f)));
}

}  // namespace

}  // namespace box_projection_bits_test
