// The shape record and the exported shape functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SdkTestUtil.h"

namespace shape_test {

namespace {

using Dims = std::vector<int>;

// Renders dimensions for failure messages: {2, 3} becomes "(2,3)" and a scalar's empty list
// becomes "()".
std::string text(const Dims& d) {
    std::string s = "(";
    for (std::size_t i = 0; i < d.size(); ++i) {
        if (i) s += ',';
        s += std::to_string(d[i]);
    }
    s += ')';
    return s;
}

// Calls a two-shape export; on success also checks the written result and
// that null outputs are skipped.
void checkPair(int (*fn)(int, const int*, int, const int*, int*, int*), const Dims& a,
               const Dims& b, int code, const Dims& want) {
    // The value -7 occurs in no expected result, so a rank that still holds it after the call was
    // not written. The eight size entries leave room for the tables' largest result, of rank 4.
    int rank = -7;
    std::vector<int> sizes(8, -7);
    EXPECT_EQ(fn(static_cast<int>(a.size()), a.data(), static_cast<int>(b.size()), b.data(), &rank,
                 sizes.data()),
              code)
        << text(a) << " " << text(b);
    if (code != ADMM_OKAY) {
        EXPECT_EQ(rank, -7) << "nothing is written on failure";
        return;
    }
    // The check has to be fatal because rank is used as an offset into sizes on the next line. It
    // leaves only this helper, so the caller's loop goes on with its next case.
    ASSERT_EQ(rank, static_cast<int>(want.size())) << text(a) << " " << text(b);
    EXPECT_EQ(Dims(sizes.begin(), sizes.begin() + rank), want) << text(a) << " " << text(b);
    EXPECT_EQ(fn(static_cast<int>(a.size()), a.data(), static_cast<int>(b.size()), b.data(), nullptr,
                 nullptr),
              ADMM_OKAY);
}

// Axes are paired from the right and a size of 1 stretches to the other size. For {4,1,3} and
// {5,1}, 3 meets 1, 1 meets 5, and 4 stands alone, which gives {4,5,3}. A size of 0 pairs with 1
// but not with 2.
TEST(ShapeFunctions, Broadcast) {
    struct Case {
        Dims a, b;
        int code;
        Dims want;
    } cases[] = {
        {{3}, {2, 3}, ADMM_OKAY, {2, 3}},
        {{2, 1}, {1, 4}, ADMM_OKAY, {2, 4}},
        {{2}, {3}, ADMM_SHAPE_MISMATCHED, {}},
        {{}, {5}, ADMM_OKAY, {5}},
        {{}, {}, ADMM_OKAY, {}},
        {{0}, {1}, ADMM_OKAY, {0}},  // an empty axis stays empty
        {{1}, {0}, ADMM_OKAY, {0}},
        {{0}, {2}, ADMM_SHAPE_MISMATCHED, {}},
        {{4, 1, 3}, {5, 1}, ADMM_OKAY, {4, 5, 3}},
    };
    for (const Case& c : cases) checkPair(admm_shape_add, c.a, c.b, c.code, c.want);
}

// A vector's single axis is used up by the product, so {2,3} by {3} gives {2} and {3} by {3} gives
// a scalar. Axes before the last two are broadcast: {5,1} against {6} gives {5,6}. The last case
// fails on those axes, 2 against 3, although the inner sizes agree. A scalar operand is refused.
TEST(ShapeFunctions, MatrixProduct) {
    struct Case {
        Dims a, b;
        int code;
        Dims want;
    } cases[] = {
        {{3}, {3}, ADMM_OKAY, {}},
        {{2, 3}, {3}, ADMM_OKAY, {2}},
        {{3}, {3, 4}, ADMM_OKAY, {4}},
        {{5, 2, 3}, {3, 4}, ADMM_OKAY, {5, 2, 4}},
        {{5, 1, 2, 3}, {6, 3, 4}, ADMM_OKAY, {5, 6, 2, 4}},
        {{2, 3}, {2, 3}, ADMM_SHAPE_MISMATCHED, {}},
        {{}, {3}, ADMM_SHAPE_MISMATCHED, {}},
        {{3}, {}, ADMM_SHAPE_MISMATCHED, {}},
        {{2, 2, 3}, {3, 3, 4}, ADMM_SHAPE_MISMATCHED, {}},
    };
    for (const Case& c : cases) checkPair(admm_shape_mmul, c.a, c.b, c.code, c.want);
    // matmulOperands turns the shape it is called on into the result's shape and hands back the
    // operands as stacked matrices. The vector {3} is read as a 3 by 1 column and repeated over
    // the leading 5, so right is {5,3,1} while the result drops the trailing 1.
    SdkShape l({5, 2, 3}), left, right;
    ASSERT_TRUE(l.matmulOperands(SdkShape({3}), left, right));
    EXPECT_EQ(l, SdkShape({5, 2}));
    EXPECT_EQ(left, SdkShape({5, 2, 3}));
    EXPECT_EQ(right, SdkShape({5, 3, 1}));
}

// Transposing reverses the whole list of axes, not just the last two. Reshaping has to keep the
// element count, where a scalar counts as one element.
TEST(ShapeFunctions, TransposeAndReshape) {
    const int s[] = {2, 3, 4};
    int rank = -1, out[3];
    ASSERT_EQ(admm_shape_t(3, s, &rank, out), ADMM_OKAY);
    EXPECT_EQ(rank, 3);
    EXPECT_EQ(Dims(out, out + 3), (Dims{4, 3, 2}));
    // A scalar has no sizes to read or write, so null arrays are accepted on both sides.
    ASSERT_EQ(admm_shape_t(0, nullptr, &rank, nullptr), ADMM_OKAY);
    EXPECT_EQ(rank, 0);
    // Both sides of {2,-1} and {-2,1} multiply to -2, so equal products alone must not let
    // negative sizes through. {0,3} and {5,0} match because both hold no elements.
    struct Case {
        Dims a, b;
        int code;
    } cases[] = {
        {{2, 6}, {3, 4}, ADMM_OKAY}, {{2, 6}, {3, 5}, ADMM_SHAPE_MISMATCHED},
        {{}, {1, 1}, ADMM_OKAY},     {{0, 3}, {5, 0}, ADMM_OKAY},
        {{2, -1}, {-2, 1}, ADMM_SHAPE_MISMATCHED},
    };
    for (const Case& c : cases)
        EXPECT_EQ(admm_shape_reshape(static_cast<int>(c.a.size()), c.a.data(),
                                     static_cast<int>(c.b.size()), c.b.data()),
                  c.code)
            << text(c.a) << " " << text(c.b);
}

// A stop of -1 takes the single index at start and drops that axis. Otherwise the count runs from
// start up to the stop: 2 to 9 by 3 visits 2, 5 and 8, giving 3. A stop past the size is cut to
// it, an equal start and stop give an empty axis, and axes without an entry are kept whole.
TEST(ShapeFunctions, Slice) {
    struct Case {
        Dims shape;
        Dims start, stop, step;
        int code;
        Dims want;
    } cases[] = {
        {{10, 4}, {2}, {9}, {3}, ADMM_OKAY, {3, 4}},
        {{10, 4}, {2}, {-1}, {3}, ADMM_OKAY, {4}},
        {{10, 4}, {0}, {20}, {1}, ADMM_OKAY, {10, 4}},
        {{10, 4}, {}, {}, {}, ADMM_OKAY, {10, 4}},
        {{10, 4}, {1, 0}, {-1, -1}, {1, 1}, ADMM_OKAY, {}},
        {{10, 4}, {4}, {4}, {1}, ADMM_OKAY, {0, 4}},
        {{10, 4}, {2}, {9}, {0}, ADMM_BAD_SLICE, {}},
        {{10, 4}, {-1}, {9}, {1}, ADMM_BAD_SLICE, {}},
        {{10, 4}, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}, ADMM_BAD_SLICE, {}},
        {{10, 4}, {5}, {3}, {1}, ADMM_BAD_SLICE, {}},     // start past the stop
        {{10, 4}, {12}, {20}, {1}, ADMM_BAD_SLICE, {}},   // start past the size
        {{10, 4}, {0, 4}, {5, -1}, {1, 1}, ADMM_BAD_SLICE, {}},  // index axis out of range
    };
    for (const Case& c : cases) {
        int rank = -7;
        int sizes[4] = {-7, -7, -7, -7};
        // The number of sliced axes may be below the shape's rank, which is 2 in every case here.
        // Three entries are more than the shape has and are refused.
        const int n = static_cast<int>(c.start.size());
        EXPECT_EQ(admm_shape_slice(2, c.shape.data(), n, c.start.data(), c.stop.data(), c.step.data(),
                                   &rank, sizes),
                  c.code)
            << text(c.start) << text(c.stop) << text(c.step);
        if (c.code != ADMM_OKAY) {
            EXPECT_EQ(rank, -7);
            continue;
        }
        ASSERT_EQ(rank, static_cast<int>(c.want.size()));
        EXPECT_EQ(Dims(sizes, sizes + rank), c.want);
    }
    // A negative number of sliced axes is refused as a bad slice, even with null arrays and null
    // outputs.
    const int s[] = {3};
    EXPECT_EQ(admm_shape_slice(1, s, -1, nullptr, nullptr, nullptr, nullptr, nullptr), ADMM_BAD_SLICE);
}

// The operand shapes are valid throughout, so the code returned can only come from the function
// number. All five calls share one rank, and the check at the end shows that none of them wrote
// it.
TEST(ShapeFunctions, FunctionFormsAnswerUnknownFunction) {
    const int s[] = {3};
    const int* sizes[] = {s, s};
    const int ranks[] = {1, 1};
    int rank = -7;
    // Codes the catalogue leaves unused.
    EXPECT_EQ(admm_shape_unary_fun(108, 1, s, &rank, nullptr), ADMM_FUNC_NOT_FOUND);
    EXPECT_EQ(admm_shape_binary_fun(213, 1, s, 1, s, &rank, nullptr), ADMM_FUNC_NOT_FOUND);
    EXPECT_EQ(admm_shape_ternary_fun(304, 1, s, 1, s, 1, s, &rank, nullptr), ADMM_FUNC_NOT_FOUND);
    EXPECT_EQ(admm_shape_variadic_fun(903, 2, ranks, sizes, &rank, nullptr), ADMM_FUNC_NOT_FOUND);
    EXPECT_EQ(admm_shape_unary_fun(-5, 1, s, &rank, nullptr), ADMM_FUNC_NOT_FOUND);
    EXPECT_EQ(rank, -7);
}

// Elements are numbered in row-major order, with the last axis moving fastest. In {2,3,4} one step
// along the axes moves 12, 4 and 1 elements, so (1,2,3) is 12 + 8 + 3 = 23.
TEST(ShapeRecord, IndexArithmetic) {
    const SdkShape target({2, 3, 4});
    uint64_t st[3];
    target.strides(st);
    EXPECT_EQ(st[0], 12u);
    EXPECT_EQ(st[1], 4u);
    EXPECT_EQ(st[2], 1u);
    // (1, 2, 3) of the target comes from (2, 3) of a (3, 4) operand and from
    // (0, 3) of a (1, 4) operand.
    EXPECT_EQ(target.broadcastSourceIndex(SdkShape({3, 4}), 23), 11u);
    EXPECT_EQ(target.broadcastSourceIndex(SdkShape({1, 4}), 23), 3u);
    EXPECT_EQ(target.broadcastSourceIndex(SdkShape(), 23), 0u);
    // Both numbers are split into axis positions and compared from the left: 5 is (0,1,1) and 6 is
    // (0,1,2), so axis 2 differs first. 11 is (0,2,3) and 12 is (1,0,0), so axis 0 does. Equal
    // numbers give the rank, 3.
    EXPECT_EQ(target.firstDifferingAxis(5, 6), 2);
    EXPECT_EQ(target.firstDifferingAxis(3, 4), 1);
    EXPECT_EQ(target.firstDifferingAxis(11, 12), 0);
    EXPECT_EQ(target.firstDifferingAxis(7, 7), 3);
    EXPECT_EQ(SdkShape().elementCount(), 1);
    EXPECT_EQ(SdkShape({3, 0}).elementCount(), 0);
    SdkShape p({3});
    // A positive count adds ones at the end and a negative count adds them at the front, so {3}
    // becomes {3,1,1} and then {1,3,1,1}.
    p.padOnes(2);
    p.padOnes(-1);
    EXPECT_EQ(p, SdkShape({1, 3, 1, 1}));
    // The range is half open, so axes 1 and 2 are taken. A reversed range gives the scalar shape.
    EXPECT_EQ(p.sub(1, 3), SdkShape({3, 1}));
    EXPECT_EQ(p.sub(3, 1), SdkShape());
    SdkShape moved(std::move(p));
    // Reading p after the move is deliberate: a shape that was moved from has to be left as a
    // scalar of rank 0.
    EXPECT_EQ(p.rank(), 0);
    EXPECT_EQ(moved.rank(), 4);
    EXPECT_TRUE(SdkShape({3}).canBroadcastTo(SdkShape({2, 3})));
    EXPECT_TRUE(SdkShape({1, 3}).canBroadcastTo(SdkShape({2, 3})));
    EXPECT_FALSE(SdkShape({2, 3}).canBroadcastTo(SdkShape({3})));
    EXPECT_FALSE(SdkShape({0}).canBroadcastTo(SdkShape({2})));
}

}  // namespace

}  // namespace shape_test
