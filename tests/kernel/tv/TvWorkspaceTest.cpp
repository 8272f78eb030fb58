#include "kernel/tv/TvAlloc.h"
#include "kernel/tv/TvWorkspace.h"

#include <gtest/gtest.h>

#include <vector>

namespace tv_workspace_test {

namespace {

class TvWorkspaceTest : public testing::Test {
protected:
    void TearDown() override {
        tv_debug_fail_allocation_after(-1);
        tv_workspace_free(ws);
    }
    tv_workspace* ws = nullptr;
};

TEST_F(TvWorkspaceTest, NewWorkspaceStartsEmptyAndCold) {
    ws = tv_workspace_new(4);
    ASSERT_NE(ws, nullptr);
    EXPECT_EQ(ws->n, 4);
    EXPECT_EQ(ws->doubles_allocated, 0);
    EXPECT_EQ(ws->doubles_in_use, 0);
    EXPECT_EQ(ws->ints_allocated, 0);
    EXPECT_EQ(ws->warm_valid, 0);
    EXPECT_EQ(ws->warm_alpha, 0);
    EXPECT_NE(ws->in, nullptr);
    EXPECT_NE(ws->out, nullptr);
    EXPECT_NE(ws->warm_dual, nullptr);
}

TEST_F(TvWorkspaceTest, LengthBelowOneFailsAndOneHasNoWarmDual) {
    EXPECT_EQ(tv_workspace_new(0), nullptr);
    EXPECT_EQ(tv_workspace_new(-3), nullptr);
    ws = tv_workspace_new(1);
    ASSERT_NE(ws, nullptr);
    EXPECT_EQ(ws->warm_dual, nullptr);
}

TEST_F(TvWorkspaceTest, BuffersAreZeroFilledAndComeBackInOrderAfterReset) {
    ws = tv_workspace_new(3);
    double* a = tv_workspace_take_doubles(ws);
    double* b = tv_workspace_take_doubles(ws);
    int* k = tv_workspace_take_ints(ws);
    ASSERT_TRUE(a && b && k);
    EXPECT_NE(a, b);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(a[i] == 0 && b[i] == 0 && k[i] == 0);
    a[0] = 7;
    k[2] = 9;
    tv_workspace_reset(ws);
    EXPECT_EQ(ws->doubles_in_use, 0);
    EXPECT_EQ(ws->doubles_allocated, 2);
    EXPECT_EQ(tv_workspace_take_doubles(ws), a);
    EXPECT_EQ(a[0], 7);  // never cleared
    EXPECT_EQ(tv_workspace_take_doubles(ws), b);
    EXPECT_EQ(tv_workspace_take_ints(ws), k);
    EXPECT_EQ(k[2], 9);
}

TEST_F(TvWorkspaceTest, PoolHoldsAtMostOneHundredBuffersOfEachKind) {
    ws = tv_workspace_new(2);
    for (int i = 0; i < TV_WORKSPACE_MAX_BUFFERS; ++i) ASSERT_NE(tv_workspace_take_doubles(ws), nullptr);
    EXPECT_EQ(tv_workspace_take_doubles(ws), nullptr);
    EXPECT_EQ(ws->doubles_in_use, 100);
    EXPECT_EQ(ws->doubles_allocated, 100);
    EXPECT_NE(tv_workspace_take_ints(ws), nullptr);
    tv_workspace_reset(ws);
    EXPECT_NE(tv_workspace_take_doubles(ws), nullptr);
}

TEST_F(TvWorkspaceTest, FailedTakeLeavesCountsAndRetriesTheSameSlot) {
    ws = tv_workspace_new(5);
    ASSERT_NE(tv_workspace_take_doubles(ws), nullptr);
    tv_debug_fail_allocation_after(0);
    EXPECT_EQ(tv_workspace_take_doubles(ws), nullptr);
    EXPECT_EQ(ws->doubles_in_use, 1);
    EXPECT_EQ(ws->doubles_allocated, 1);
    double* b = tv_workspace_take_doubles(ws);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(ws->double_buffers[1], b);
    EXPECT_EQ(ws->doubles_allocated, 2);
}

TEST_F(TvWorkspaceTest, CreationFailureAtAnyStepReturnsNull) {
    const long before = tv_debug_allocation_count();
    tv_workspace_free(tv_workspace_new(6));
    const long steps = tv_debug_allocation_count() - before;
    for (long k = 0; k < steps; ++k) {
        SCOPED_TRACE(k);
        tv_debug_fail_allocation_after(k);
        EXPECT_EQ(tv_workspace_new(6), nullptr);
    }
}

TEST_F(TvWorkspaceTest, ArraysFailAsAWhole) {
    tv_workspace** table = tv_workspace_array_new(4, 3);
    ASSERT_NE(table, nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(table[i]->n, 4);
    tv_workspace_array_free(table, 3);
    // One allocation for the table and six per workspace: fail inside the third.
    tv_debug_fail_allocation_after(1 + 2 * 6 + 2);
    EXPECT_EQ(tv_workspace_array_new(4, 3), nullptr);
    tv_workspace_array_free(nullptr, 3);
    tv_workspace_free(nullptr);
}

}  // namespace

}  // namespace tv_workspace_test
