// The bounded holder of the TV solvers' heap scratch arrays.
#include <gtest/gtest.h>

#include <cstdint>

#include "kernel/tv/TvAlloc.h"
#include "kernel/tv/TvCommon.h"

namespace tv_scratch_test {

namespace {

using tvdetail::HeapArrays;

// Past its capacity the holder refuses a request without allocating, instead
// of writing beyond its list of arrays; what it holds stays usable.
TEST(TvScratch, RequestsBeyondCapacityFailWithoutAllocating) {
    HeapArrays arrays;
    double* held[HeapArrays::kCapacity] = {};
    for (int k = 0; k < HeapArrays::kCapacity; ++k) {
        held[k] = (k % 3 == 0) ? arrays.doubles(4)
                  : (k % 3 == 1) ? reinterpret_cast<double*>(arrays.longs(4))
                                 : reinterpret_cast<double*>(arrays.ints(8));
        ASSERT_NE(held[k], nullptr) << k;
    }
    const long before = tv_debug_allocation_count();
    EXPECT_EQ(arrays.doubles(4), nullptr);
    EXPECT_EQ(arrays.ints(4), nullptr);
    EXPECT_EQ(arrays.longs(4), nullptr);
    EXPECT_EQ(tv_debug_allocation_count(), before);
    held[0][3] = 1.5;
    EXPECT_EQ(held[0][3], 1.5);
}

// An empty request still gets an array, and a failed allocation is not kept.
TEST(TvScratch, EmptyRequestsGetAnArrayAndFailuresAreNotKept) {
    HeapArrays arrays;
    EXPECT_NE(arrays.doubles(0), nullptr);
    EXPECT_NE(arrays.longs(-3), nullptr);
    tv_debug_fail_allocation_after(0);
    EXPECT_EQ(arrays.doubles(5), nullptr);
    tv_debug_fail_allocation_after(-1);
    // The failure took no slot: the rest of the capacity is still there.
    for (int k = 2; k < HeapArrays::kCapacity; ++k) EXPECT_NE(arrays.ints(1), nullptr) << k;
    EXPECT_EQ(arrays.ints(1), nullptr);
}

}  // namespace

}  // namespace tv_scratch_test
