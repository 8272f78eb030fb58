// Tensor slicing and transposition.
#include <gtest/gtest.h>

#include "TensorTestUtil.h"

namespace tensor_slice_test {

using namespace tensortest;

namespace {

using Entries = std::vector<std::pair<uint64_t, double>>;

// Three parallel lists with one entry per leading axis. A stop of -1 marks an index: the element
// at start is taken and the axis disappears from the result. Axes past n() are kept whole.
struct Slice {
    std::vector<int> start, stop, step;
    int n() const { return static_cast<int>(start.size()); }
};

int sliceOp(SdkTensor* src, const Slice& s, SdkTensor* dst) {
    return admm_tensor_slice_op(src, s.n(), s.start.data(), s.stop.data(), s.step.data(), dst);
}

// A value equals its own flat index, so expected results read as source positions.
Vals iota(int n) {
    Vals v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = i;
    return v;
}

// "two axes" takes rows 1 and 2 and columns 1 and 3 of a 3 x 4 source: 1*4 + 1 = 5, then 7, 9 and
// 11. A stop past the size is cut to it, so 1:100:3 on 7 elements gives 1 and 4. A start equal to
// the size is allowed for a range and yields an axis of size 0.
TEST(TensorSlice, WorkedExamples) {
    struct Case {
        const char* what;
        Dims dims;
        Slice s;
        Dims wantDims;
        Vals want;
    } cases[] = {
        {"rows 0:4:2", {4, 4}, {{0}, {4}, {2}}, {2, 4}, {0, 1, 2, 3, 8, 9, 10, 11}},
        {"index row 1", {3, 5}, {{1}, {-1}, {1}}, {5}, {5, 6, 7, 8, 9}},
        {"n 0 copies", {2, 2}, {{}, {}, {}}, {2, 2}, {0, 1, 2, 3}},
        {"stop past the size, step 3", {7}, {{1}, {100}, {3}}, {2}, {1, 4}},
        {"two axes", {3, 4}, {{1, 1}, {3, 4}, {1, 2}}, {2, 2}, {5, 7, 9, 11}},
        {"empty range at the end", {3}, {{3}, {5}, {1}}, {0}, {}},
        {"index then range", {2, 3, 2}, {{1, 0}, {-1, 3}, {1, 2}}, {2, 2}, {6, 7, 10, 11}},
    };
    for (const Case& c : cases)
        for (bool asSparse : {false, true}) {
            Random rnd;
            TensorPtr t = rnd.tensor(c.dims, iota(static_cast<int>(countOf(c.dims))), asSparse);
            // The destination starts as a dense scalar, so the kind, shape and values found in it
            // afterwards must come from the slice.
            TensorPtr dst = dense({}, {0});
            ASSERT_EQ(sliceOp(t.get(), c.s, dst.get()), ADMM_OKAY) << c.what;
            EXPECT_EQ(dst->isDense(), !asSparse) << c.what;
            EXPECT_EQ(shapeOf(dst.get()), c.wantDims) << c.what;
            EXPECT_EQ(valuesOf(dst.get()), c.want) << c.what << " sparse " << asSparse;
        }
}

TEST(TensorSlice, SparseEntriesOnTheGridOnly) {
    TensorPtr t = sparse({4, 4}, {8, 5, 12, 14}, {2, 1, 0.0, 3});
    TensorPtr dst = dense({}, {0});
    ASSERT_EQ(sliceOp(t.get(), {{0}, {4}, {2}}, dst.get()), ADMM_OKAY);
    // 5 is on row 1; 12 stores an explicit zero and is dropped.
    EXPECT_EQ(entriesOf(dst.get()), (Entries{{4, 2}}));
    // Source and destination are the same tensor. Rows 2 and 3 with columns 0 and 2 map index 8 to
    // (0, 0) and 14 to (1, 1), flat 3; the zero at 12 lies on this grid and is dropped.
    ASSERT_EQ(sliceOp(t.get(), {{2, 0}, {4, 4}, {1, 2}}, t.get()), ADMM_OKAY) << "in place";
    EXPECT_EQ(entriesOf(t.get()), (Entries{{0, 2}, {3, 3}}));
}

// Invalid slices are refused and leave the destination as it was; a start
// past an axis is one of them.
TEST(TensorSlice, InvalidSlicesAreRefused) {
    const Slice bad[] = {
        {{0, 0, 0}, {1, 1, 1}, {1, 1, 1}},  // more axes than the rank
        {{-1}, {2}, {1}},                   // negative start
        {{0}, {2}, {0}},                    // step below 1
        {{4}, {6}, {1}},                    // start past the axis
        {{3}, {-1}, {1}},                   // index past the axis
        {{2}, {1}, {1}},                    // start past the stop
    };
    for (bool asSparse : {false, true}) {
        Random rnd;
        TensorPtr t = rnd.tensor({3, 2}, iota(6), asSparse);
        // The entries are stored out of order so that the snapshot would also show a destination
        // that had merely been sorted.
        TensorPtr dst = sparse({2}, {1, 0}, {5, 6});
        const Snapshot src = snapshot(t.get()), before = snapshot(dst.get());
        for (const Slice& s : bad) {
            EXPECT_EQ(sliceOp(t.get(), s, dst.get()), ADMM_SHAPE_MISMATCHED) << s.start[0];
            EXPECT_EQ(snapshot(dst.get()), before);
            EXPECT_EQ(snapshot(t.get()), src);
        }
        EXPECT_EQ(admm_tensor_slice_op(t.get(), 1, nullptr, nullptr, nullptr, dst.get()),
                  ADMM_SHAPE_MISMATCHED);
    }
}

TEST(TensorSlice, AgreesWithBruteForceOnRandomSlices) {
    Random rnd;
    int checked = 0;
    for (int trial = 0; trial < 2000; ++trial) {
        const Dims d = rnd.shape(4, 4);
        const int r = static_cast<int>(d.size());
        Slice s;
        const int n = rnd.uniform(0, r);
        for (int k = 0; k < n; ++k) {
            const int size = d[static_cast<std::size_t>(k)];
            // An index needs an element to name, so an axis of size 0 gets a range instead.
            if (size > 0 && rnd.chance(0.2)) {
                s.start.push_back(rnd.uniform(0, size - 1));
                s.stop.push_back(-1);
                s.step.push_back(1);
                continue;
            }
            // start may equal the size and stop may pass it by 2, which brings in empty ranges and
            // clipping. start <= stop holds throughout, so no slice built here should be refused.
            const int start = rnd.uniform(0, size);
            s.start.push_back(start);
            s.stop.push_back(rnd.uniform(start, size + 2));
            s.step.push_back(rnd.uniform(1, 3));
        }
        // Expected: walk every source element and keep those on the grid.
        Dims wantDims;
        for (int k = 0; k < r; ++k) {
            if (k >= n) {
                wantDims.push_back(d[static_cast<std::size_t>(k)]);
                continue;
            }
            if (s.stop[static_cast<std::size_t>(k)] < 0) continue;
            const int len = std::min(d[static_cast<std::size_t>(k)], s.stop[static_cast<std::size_t>(k)]) -
                            s.start[static_cast<std::size_t>(k)];
            const int step = s.step[static_cast<std::size_t>(k)];
            // Rounds up: 6 elements at step 3 give (6 + 2) / 3 = 2, and an empty range gives 2 / 3
            // = 0. len cannot be negative, as start exceeds neither the size nor the stop.
            wantDims.push_back((len + step - 1) / step);
        }
        const Vals vals = rnd.values(countOf(d));
        Vals want;
        for (int64_t f = 0; f < countOf(d); ++f) {
            int64_t rest = f;
            std::vector<int64_t> c(static_cast<std::size_t>(r));
            // Peels off the coordinates with the last axis fastest: in {2, 3}, element 4 is (1,
            // 1). An axis of size 0 never reaches the division, since countOf(d) is then 0 and the
            // outer loop does not run.
            for (int k = r - 1; k >= 0; --k) {
                c[static_cast<std::size_t>(k)] = rest % d[static_cast<std::size_t>(k)];
                rest /= d[static_cast<std::size_t>(k)];
            }
            bool on = true;
            for (int k = 0; k < n && on; ++k) {
                const int64_t start = s.start[static_cast<std::size_t>(k)];
                int64_t stop = s.stop[static_cast<std::size_t>(k)], step = s.step[static_cast<std::size_t>(k)];
                // An index is checked as the range from start to start + 1.
                if (stop < 0) stop = start + 1, step = 1;
                const int64_t x = c[static_cast<std::size_t>(k)];
                on = x >= start && x < stop && (x - start) % step == 0;
            }
            // Walking the source in flat order already yields the result's order, because leaving
            // out elements or indexed axes keeps row-major order.
            if (on) want.push_back(vals[static_cast<std::size_t>(f)]);
        }
        for (bool asSparse : {false, true}) {
            TensorPtr t = rnd.tensor(d, vals, asSparse);
            TensorPtr dst = dense({}, {0});
            ASSERT_EQ(sliceOp(t.get(), s, dst.get()), ADMM_OKAY) << text(d);
            ASSERT_EQ(shapeOf(dst.get()), wantDims) << text(d);
            ASSERT_EQ(valuesOf(dst.get()), want) << text(d) << " sparse " << asSparse;
            if (asSparse && n > 0) {
                // Explicit zeros are dropped (n = 0 is a plain copy).
                for (const auto& e : entriesOf(dst.get())) ASSERT_NE(e.second, 0.0);
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 1000);
}

// Transposition works in place and reverses the order of the axes, so {2, 3} becomes {3, 2} and a
// vector stays as it is.
TEST(TensorTranspose, WorkedExamplesAndRandomShapes) {
    for (bool asSparse : {false, true}) {
        Random rnd;
        TensorPtr t = rnd.tensor({2, 3}, iota(6), asSparse);
        ASSERT_EQ(admm_tensor_unary_op(t.get(), ADMM_OP_TRS), ADMM_OKAY);
        EXPECT_EQ(shapeOf(t.get()), (Dims{3, 2}));
        EXPECT_EQ(valuesOf(t.get()), (Vals{0, 3, 1, 4, 2, 5}));
        EXPECT_EQ(t->isDense(), !asSparse);
        TensorPtr v = rnd.tensor({3}, {1, 0, 2}, asSparse);
        ASSERT_EQ(admm_tensor_unary_op(v.get(), ADMM_OP_TRS), ADMM_OKAY);
        EXPECT_EQ(valuesOf(v.get()), (Vals{1, 0, 2}));
    }
    Random rnd;
    for (int trial = 0; trial < 200; ++trial) {
        const Dims d = rnd.shape(4, 3);
        const int r = static_cast<int>(d.size());
        const Vals vals = rnd.values(countOf(d));
        Dims rd(d.rbegin(), d.rend());
        Vals want(vals.size());
        for (int64_t f = 0; f < countOf(d); ++f) {
            int64_t rest = f, idx = 0;
            std::vector<int64_t> c(static_cast<std::size_t>(r));
            for (int k = r - 1; k >= 0; --k) {
                c[static_cast<std::size_t>(k)] = rest % d[static_cast<std::size_t>(k)];
                rest /= d[static_cast<std::size_t>(k)];
            }
            // Builds the flat index in the reversed shape by reading the coordinates from last to
            // first: in {2, 3}, element 4 at (1, 1) gives 1, then 1*2 + 1 = 3, which is where the
            // worked example has its 4.
            for (int k = r - 1; k >= 0; --k) idx = idx * d[static_cast<std::size_t>(k)] + c[static_cast<std::size_t>(k)];
            want[static_cast<std::size_t>(idx)] = vals[static_cast<std::size_t>(f)];
        }
        for (bool asSparse : {false, true}) {
            TensorPtr t = rnd.tensor(d, vals, asSparse);
            ASSERT_EQ(admm_tensor_unary_op(t.get(), ADMM_OP_TRS), ADMM_OKAY);
            ASSERT_EQ(shapeOf(t.get()), rd);
            ASSERT_EQ(valuesOf(t.get()), want) << text(d);
        }
    }
}

}  // namespace

}  // namespace tensor_slice_test
