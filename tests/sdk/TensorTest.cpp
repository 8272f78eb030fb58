// Tensor storage, the element cursors and merge, and elementwise arithmetic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "SdkTestUtil.h"
#include "sdk/SdkCommon.h"
#include "TensorTestUtil.h"

namespace tensor_test {

using namespace tensortest;

namespace {

using Entries = std::vector<std::pair<uint64_t, double>>;

// -0.0 compares equal to 0.0 and so is dropped with the other zeros; the way back fills the gaps
// with +0.0, which loses the sign.
TEST(TensorStorage, ToggleDropsZerosIncludingNegativeZero) {
    TensorPtr t = dense({2, 2}, {0, 1, 0, -0.0});
    ASSERT_EQ(admm_tensor_toggle_type(t.get()), ADMM_OKAY);
    EXPECT_EQ(admm_tensor_is_dense(t.get()), 0);
    EXPECT_EQ(entriesOf(t.get()), (Entries{{1, 1.0}}));
    ASSERT_EQ(admm_tensor_toggle_type(t.get()), ADMM_OKAY);
    EXPECT_EQ(admm_tensor_is_dense(t.get()), 1);
    double v[4];
    ASSERT_EQ(admm_tensor_get_dense(t.get(), v), ADMM_OKAY);
    EXPECT_EQ(Vals(v, v + 4), (Vals{0, 1, 0, 0}));
    EXPECT_FALSE(std::signbit(v[3])) << "-0.0 comes back as 0.0";
}

TEST(TensorStorage, GetSparseSortsAndCopyKeepsTheOrder) {
    TensorPtr t = sparse({8}, {5, 2, 7}, {10, 20, 30});
    int64_t nnz = -1;
    // Null arrays ask for the count alone, and this form leaves the stored order untouched.
    // Passing arrays, as below, sorts the entries of the tensor itself, which the copy taken
    // afterwards shows.
    ASSERT_EQ(admm_tensor_get_sparse(t.get(), &nnz, nullptr, nullptr), ADMM_OKAY);
    EXPECT_EQ(nnz, 3);
    EXPECT_EQ(entriesOf(t.get()), (Entries{{5, 10}, {2, 20}, {7, 30}})) << "counts only: order kept";
    int64_t idx[3];
    double val[3];
    ASSERT_EQ(admm_tensor_get_sparse(t.get(), &nnz, idx, val), ADMM_OKAY);
    EXPECT_EQ(std::vector<int64_t>(idx, idx + 3), (std::vector<int64_t>{2, 5, 7}));
    EXPECT_EQ(Vals(val, val + 3), (Vals{20, 10, 30}));
    SdkTensor* copy = nullptr;
    ASSERT_EQ(admm_tensor_copy(&copy, t.get()), ADMM_OKAY);
    TensorPtr c(copy);
    EXPECT_EQ(entriesOf(c.get()), (Entries{{2, 20}, {5, 10}, {7, 30}}));
    // The copy has its entries in ascending order but does not carry the sorted flag, so a false
    // flag says nothing about the actual order.
    EXPECT_FALSE(c->sparseEntries()->sorted);
}

TEST(TensorStorage, GettersReshapeAndDestroy) {
    TensorPtr d = dense({2, 3}, {0, 1, 2, 3, 4, 5});
    TensorPtr s = sparse({2, 2}, {3, 1, 3}, {1, 2, 9});
    double buf[6];
    int64_t nnz;
    // The getters do not convert: asking for the form that a tensor does not have is refused with
    // a code.
    EXPECT_EQ(admm_tensor_get_dense(s.get(), buf), ADMM_BAD_MAT_TYPE);
    EXPECT_EQ(admm_tensor_get_sparse(d.get(), &nnz, nullptr, nullptr), ADMM_BAD_MAT_TYPE);
    const int to32[] = {3, 2}, to42[] = {4, 2};
    // A reshape changes the axes and leaves the values in flat order, so the element counts must
    // agree: 3 x 2 has 6 like 2 x 3, while 4 x 2 has 8.
    EXPECT_EQ(admm_tensor_reshape_op(d.get(), 2, to32), ADMM_OKAY);
    EXPECT_EQ(shapeOf(d.get()), (Dims{3, 2}));
    EXPECT_EQ(valuesOf(d.get()), (Vals{0, 1, 2, 3, 4, 5}));
    const Snapshot before = snapshot(d.get());
    EXPECT_EQ(admm_tensor_reshape_op(d.get(), 2, to42), ADMM_SHAPE_MISMATCHED);
    EXPECT_EQ(snapshot(d.get()), before);
    // A duplicated index: the value stored last wins in the dense form.
    ASSERT_EQ(admm_tensor_toggle_type(s.get()), ADMM_OKAY);
    EXPECT_EQ(valuesOf(s.get()), (Vals{0, 2, 0, 9}));
    EXPECT_EQ(admm_destroy_tensor(nullptr), ADMM_OKAY);
    // A default-constructed tensor is a usable dense scalar with value 0, not an empty shell.
    SdkTensor def;
    EXPECT_TRUE(def.isDense());
    EXPECT_TRUE(def.isScalar());
    EXPECT_EQ(def.firstValue(), 0.0);
}

// Sparse indices must name an element; a refused create writes nothing.
TEST(TensorStorage, CreateRefusesBadInput) {
    const int d3[] = {3}, neg[] = {-1};
    const int64_t bad[] = {0, 3}, negative[] = {-1};
    const double v[] = {1, 2, 3};
    // The pointer starts as a non-null dummy that is not dereferenced, so that the null written by
    // a refused create can be seen.
    SdkTensor* t = reinterpret_cast<SdkTensor*>(0x1);
    // Index 3 is one past the last element of a shape of 3. The valid index 0 beside it does not
    // help: one bad index refuses the whole create.
    EXPECT_EQ(admm_create_sparse(&t, 1, d3, 2, bad, v), ADMM_INVALID_IDX);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(admm_create_sparse(&t, 1, d3, 1, negative, v), ADMM_INVALID_IDX);
    EXPECT_EQ(admm_create_sparse(&t, 1, d3, -1, bad, v), ADMM_NEGATIVE_SIZE);
    EXPECT_EQ(admm_create_sparse(&t, 1, d3, 2, nullptr, v), ADMM_BAD_ARG_TYPE);
    EXPECT_EQ(admm_create_dense(&t, 1, neg, v), ADMM_NEGATIVE_SIZE);
    EXPECT_EQ(admm_create_dense(&t, -1, d3, v), ADMM_NEGATIVE_SIZE);
    EXPECT_EQ(admm_create_dense(&t, 1, d3, nullptr), ADMM_BAD_ARG_TYPE);
    EXPECT_EQ(admm_create_dense(nullptr, 1, d3, v), ADMM_BAD_ARG_TYPE);
    // The dense form of a part never writes outside its array.
    SdkSparseData part = SdkSparseData::allocate(SdkShape{2}, 1);
    // Set in the part directly, where no create call checks it. Index 7 lies outside the 2
    // elements and must be passed over, so both dense values stay 0.
    part.indices[0] = 7;
    part.values[0] = 1.0;
    SdkDenseData d = SdkDenseData::fromSparse(part);
    EXPECT_EQ(d.values[0], 0.0);
    EXPECT_EQ(d.values[1], 0.0);
}

TEST(TensorStorage, CreateFromModel) {
    sdktest::ModelPtr h = sdktest::newModel();
    const int d23[] = {2, 3};
    const double dv[] = {1, 2, 3, 4, 5, 6};
    const int64_t si[] = {5, 0};
    const double sv[] = {7, 8};
    int di = -1, sp = -1;
    ASSERT_EQ(admm_add_dense(h.get(), 2, d23, dv, &di), ADMM_OKAY);
    ASSERT_EQ(admm_add_sparse(h.get(), 2, d23, 2, si, sv, &sp), ADMM_OKAY);
    SdkTensor* t = nullptr;
    // The third argument picks the list that the index belongs to, 1 for dense blocks and 0 for
    // sparse ones. The caller owns the new tensor, so a TensorPtr takes it over at once.
    ASSERT_EQ(admm_create_from_model(&t, h.get(), 1, di), ADMM_OKAY);
    TensorPtr a(t);
    EXPECT_EQ(shapeOf(a.get()), (Dims{2, 3}));
    EXPECT_EQ(valuesOf(a.get()), (Vals{1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(admm_create_from_model(&t, h.get(), 0, sp), ADMM_OKAY);
    TensorPtr b(t);
    EXPECT_FALSE(b->isDense());
    EXPECT_EQ(valuesOf(b.get()), (Vals{8, 0, 0, 0, 0, 7}));
    EXPECT_NE(admm_create_from_model(&t, h.get(), 1, 99), ADMM_OKAY);
    // t still held the pointer that b owns; the failed create resets it to null, so no second
    // owner can pick it up.
    EXPECT_EQ(t, nullptr);
    EXPECT_NE(admm_create_from_model(&t, h.get(), 0, -1), ADMM_OKAY);
    EXPECT_EQ(admm_create_from_model(&t, nullptr, 1, 0), ADMM_INTERNAL_ERROR);
}

// A copy of 2 MB and more is mapped before it is written: a model's data
// block of 80 x 6400, its copy, its sparse form and back keep every value.
TEST(TensorStorage, LargeArraysKeepEveryValueThroughCopyAndToggle) {
    sdktest::ModelPtr h = sdktest::newModel();
    const int dims[] = {80, 6400};
    // 80 * 6400 doubles are 4,096,000 bytes, about twice the 2 MB mark.
    Vals v(80 * 6400);
    // One value in seven is 0 and the rest lie between 1 and 3, so the sparse form has a known
    // count and no other value can be taken for a zero.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = i % 7 == 3 ? 0.0 : std::sin(0.37 * double(i)) + 2.0;
    int di = -1;
    ASSERT_EQ(admm_add_dense(h.get(), 2, dims, v.data(), &di), ADMM_OKAY);
    SdkTensor* t = nullptr;
    ASSERT_EQ(admm_create_from_model(&t, h.get(), 1, di), ADMM_OKAY);
    TensorPtr a(t);
    EXPECT_EQ(valuesOf(a.get()), v);
    ASSERT_EQ(admm_tensor_copy(&t, a.get()), ADMM_OKAY);
    TensorPtr b(t);
    // The source is freed before the copy is read, so the copy must hold memory of its own.
    a.reset();
    ASSERT_EQ(admm_tensor_toggle_type(b.get()), ADMM_OKAY);
    ASSERT_FALSE(b->isDense());
    EXPECT_EQ(b->sparseEntries()->nnz, static_cast<uint64_t>(std::count_if(v.begin(), v.end(), [](double x) { return x != 0.0; })));
    EXPECT_EQ(valuesOf(b.get()), v);
    ASSERT_EQ(admm_tensor_toggle_type(b.get()), ADMM_OKAY);
    EXPECT_EQ(valuesOf(b.get()), v);
}

// ---- cursors and merge ------------------------------------------------------------

std::vector<uint64_t> mergeIndices(SdkTensor& t, const SdkShape& target, SdkElementCursor::Mode m) {
    // setTarget has to succeed before advance is called, as it fixes the shape whose flat indices
    // index() reports.
    SdkElementCursor c(t, m);
    EXPECT_TRUE(c.setTarget(target));
    std::vector<uint64_t> out;
    while (c.advance()) out.push_back(c.index());
    return out;
}

TEST(TensorCursor, SparseBroadcastVisitsInTargetOrder) {
    // The row is stored as 2 then 0, yet its indices must come out ascending in each of the 4
    // target rows: row 1 adds 3 and gives 3 and 5.
    TensorPtr row = sparse({1, 3}, {2, 0}, {5, 4});
    EXPECT_EQ(mergeIndices(*row, SdkShape{4, 3}, SdkElementCursor::SkipZeros),
              (std::vector<uint64_t>{0, 2, 3, 5, 6, 8, 9, 11}));
    // Through the merge: the same indices reach the callback.
    TensorPtr zero = sparse({4, 3}, {}, {});
    // zero has no entries and adds just the shape {4, 3} that the row is spread over; its value
    // slot v[1] reads 0.0 at each step.
    SdkBroadcastMerge merge;
    ASSERT_TRUE(merge.addOperand(*row, SdkElementCursor::SkipZeros));
    ASSERT_TRUE(merge.addOperand(*zero, SdkElementCursor::SkipZeros));
    std::vector<uint64_t> seen;
    // v holds one value per operand, in the order in which they were added.
    EXPECT_TRUE(merge.runWith([&](uint64_t e, const double* v) {
        seen.push_back(e);
        EXPECT_EQ(v[1], 0.0);
        return true;
    }));
    EXPECT_EQ(seen, (std::vector<uint64_t>{0, 2, 3, 5, 6, 8, 9, 11}));
    TensorPtr bad = dense({2}, {1, 1});
    // {2} cannot broadcast with {4, 3}. The refused operand is not kept, so size() still counts
    // the two earlier ones.
    EXPECT_FALSE(merge.addOperand(*bad, SdkElementCursor::SkipZeros));
    EXPECT_EQ(merge.size(), 2u);
}

// Every cursor form against a brute-force walk of the broadcast target.
TEST(TensorCursor, AgreesWithBruteForceOnRandomShapes) {
    Random rnd;
    for (int trial = 0; trial < 400; ++trial) {
        const Dims src = rnd.shape(3, 3);
        Dims target;
        // A target the source broadcasts to: source sizes of 1 grow.
        const int lead = rnd.uniform(0, 2);
        for (int i = 0; i < lead; ++i) target.push_back(rnd.uniform(1, 3));
        // Sizes other than 1 are taken over unchanged, 0 included, so a source with an empty axis
        // gives an empty target and the cursor has no steps.
        for (int s : src) target.push_back(s == 1 ? rnd.uniform(1, 3) : s);
        const Vals vals = rnd.values(countOf(src));
        for (bool asSparse : {false, true})
            for (auto mode : {SdkElementCursor::SkipZeros, SdkElementCursor::AllElements}) {
                TensorPtr t = rnd.tensor(src, vals, asSparse);
                SdkElementCursor c(*t, mode);
                ASSERT_TRUE(c.setTarget(SdkShape(target)));
                std::vector<std::pair<uint64_t, double>> got, want;
                while (c.advance()) got.emplace_back(c.index(), c.value());
                for (int64_t f = 0; f < countOf(target); ++f) {
                    const double v = vals[static_cast<std::size_t>(sourceIndex(target, src, f))];
                    // In SkipZeros mode a stored 0.0 is passed over just like an implicit one;
                    // AllElements yields both.
                    if (mode == SdkElementCursor::AllElements || v != 0.0)
                        want.emplace_back(static_cast<uint64_t>(f), v);
                }
                ASSERT_EQ(got, want) << text(src) << " -> " << text(target) << " sparse " << asSparse
                                     << " mode " << mode;
            }
    }
}

TEST(TensorCursor, BlockCursorYieldsStoredBlocks) {
    TensorPtr s = sparse({3, 2, 2}, {9, 1, 10}, {3, 1, 2});
    // The second argument is the number of trailing axes in a block. Blocks of 4 elements put
    // indices 9 and 10 in block 2 and index 1 in block 0, so the unsorted entries come out block
    // by block, and block 1, which has none, is passed over.
    SdkBlockCursor bc(*s, 2);
    SdkTensor block;
    ASSERT_TRUE(bc.next(block));
    EXPECT_EQ(bc.blockIndex(), (std::pair<uint64_t, uint64_t>{0, 1}));
    EXPECT_EQ(valuesOf(&block), (Vals{0, 1, 0, 0}));
    ASSERT_TRUE(bc.next(block));
    EXPECT_EQ(bc.blockIndex(), (std::pair<uint64_t, uint64_t>{2, 1}));
    EXPECT_EQ(valuesOf(&block), (Vals{0, 3, 2, 0}));
    EXPECT_FALSE(bc.next(block));
    TensorPtr d = dense({2, 2}, {1, 2, 3, 4});
    SdkBlockCursor dc(*d, 1);
    int blocks = 0;
    while (dc.next(block)) ++blocks;
    EXPECT_EQ(blocks, 2);
}

// ---- elementwise arithmetic ------------------------------------------------------------

TEST(TensorArithmetic, WorkedExamples) {
    {
        TensorPtr a = dense({2, 3}, {1, 2, 3, 4, 5, 6});
        TensorPtr b = dense({3}, {10, 20, 30});
        ASSERT_EQ(admm_tensor_binary_op(a.get(), b.get(), ADMM_OP_ADD), ADMM_OKAY);
        EXPECT_EQ(valuesOf(a.get()), (Vals{11, 22, 33, 14, 25, 36}));
    }
    {
        // Entries at every element: dense (half the memory of the entries).
        TensorPtr a = sparse({3}, {2, 0}, {3, 1});
        // Here the sparse operand is the one that is broadcast: (1, 0, 3) is added to both rows,
        // so the second row starts with 4 + 1 = 5.
        TensorPtr b = dense({2, 3}, {1, 2, 3, 4, 5, 6});
        ASSERT_EQ(admm_tensor_binary_op(a.get(), b.get(), ADMM_OP_ADD), ADMM_OKAY);
        EXPECT_TRUE(a->isDense());
        EXPECT_EQ(shapeOf(a.get()), (Dims{2, 3}));
        EXPECT_EQ(valuesOf(a.get()), (Vals{2, 2, 6, 5, 5, 9}));
    }
    {
        // POW with exponent 0 gives 1 everywhere, implicit zeros included:
        // dense by nature.
        TensorPtr a = sparse({2, 2}, {1}, {5});
        TensorPtr b = dense({}, {0.0});
        ASSERT_EQ(admm_tensor_binary_op(a.get(), b.get(), ADMM_OP_POW), ADMM_OKAY);
        EXPECT_EQ(valuesOf(a.get()), (Vals{1, 1, 1, 1}));
        EXPECT_TRUE(a->isDense());
    }
    {
        TensorPtr a = dense({2, 2}, {1, 2, 3, 4});
        TensorPtr b = dense({3}, {1, 2, 3});
        const Snapshot before = snapshot(a.get());
        EXPECT_EQ(admm_tensor_binary_op(a.get(), b.get(), ADMM_OP_MUL), ADMM_SHAPE_MISMATCHED);
        EXPECT_EQ(snapshot(a.get()), before);
        // The shapes of a and b still do not match here, so the answer ADMM_INVALID_OP shows that
        // the operator is checked before the shapes.
        EXPECT_EQ(admm_tensor_binary_op(a.get(), b.get(), 4), ADMM_INVALID_OP);
        EXPECT_EQ(admm_tensor_binary_op(a.get(), b.get(), 11), ADMM_INVALID_OP);
        EXPECT_EQ(admm_tensor_unary_op(a.get(), 3), ADMM_INVALID_OP);
        EXPECT_EQ(admm_tensor_unary_op(a.get(), ADMM_OP_NOP), ADMM_OKAY);
        EXPECT_EQ(snapshot(a.get()), before);
        ASSERT_EQ(admm_tensor_unary_op(a.get(), ADMM_OP_NEG), ADMM_OKAY);
        EXPECT_EQ(valuesOf(a.get()), (Vals{-1, -2, -3, -4}));
    }
    {
        // a op a on the same tensor.
        TensorPtr a = sparse({3}, {2, 0}, {3, 1});
        // Both arguments are the same object, so its values must be read before the result
        // replaces them: the last element is 3 * 3 = 9.
        ASSERT_EQ(admm_tensor_binary_op(a.get(), a.get(), ADMM_OP_MUL), ADMM_OKAY);
        EXPECT_EQ(valuesOf(a.get()), (Vals{1, 0, 9}));
    }
}

TEST(TensorArithmetic, ZeroThresholdSnapsSmallResults) {
    EpsilonGuard guard;
    for (bool eps0 : {false, true}) {
        // The first pass runs at the default epsilon, where 1e-17 + 0 snaps to 0 and the sparse
        // result loses that entry; at epsilon 0 it stays.
        if (eps0) admm_set_epsilon(0.0);
        TensorPtr d = dense({2}, {1e-17, 1});
        TensorPtr s = sparse({2}, {0, 1}, {1e-17, 1});
        TensorPtr z = dense({2}, {0, 0});
        ASSERT_EQ(admm_tensor_binary_op(d.get(), z.get(), ADMM_OP_ADD), ADMM_OKAY);
        ASSERT_EQ(admm_tensor_binary_op(s.get(), z.get(), ADMM_OP_ADD), ADMM_OKAY);
        EXPECT_EQ(valuesOf(d.get()), (Vals{eps0 ? 1e-17 : 0.0, 1}));
        EXPECT_EQ(entriesOf(s.get()).size(), eps0 ? 2u : 1u);
        EXPECT_EQ(valuesOf(s.get()), (Vals{eps0 ? 1e-17 : 0.0, 1}));
    }
}

TEST(TensorArithmetic, DivisionByAZeroElementIsRefused) {
    struct Case {
        const char* what;
        TensorPtr a, b;
    };
    std::vector<Case> cases;
    // One zero in the divisor, whether stored, implicit or broadcast, refuses the whole division,
    // and 0 / 0 is refused too instead of giving NaN.
    cases.push_back({"dense divisor with one zero", dense({3}, {1, 2, 3}), dense({3}, {1, 0, 1})});
    cases.push_back({"0 / 0", dense({2}, {0, 2}), dense({2}, {0, 1})});
    cases.push_back({"sparse divisor with an implicit zero", dense({3}, {1, 2, 3}), sparse({3}, {0, 2}, {1, 1})});
    cases.push_back({"sparse divisor storing 0.0", sparse({2}, {1, 0}, {4, 2}), sparse({2}, {0, 1}, {1, 0})});
    cases.push_back({"broadcast scalar zero", sparse({2, 2}, {3}, {1}), dense({}, {0})});
    for (Case& c : cases) {
        const Snapshot before = snapshot(c.a.get());
        EXPECT_EQ(admm_tensor_binary_op(c.a.get(), c.b.get(), ADMM_OP_DIV), ADMM_ALGEBRAIC_ERROR) << c.what;
        EXPECT_EQ(snapshot(c.a.get()), before) << c.what;
    }
    TensorPtr a = sparse({2}, {1, 0}, {4, 2});
    TensorPtr b = dense({3}, {1, 1, 1});
    const Snapshot before = snapshot(a.get());
    EXPECT_EQ(admm_tensor_binary_op(a.get(), b.get(), ADMM_OP_DIV), ADMM_SHAPE_MISMATCHED);
    EXPECT_EQ(snapshot(a.get()), before) << "unsorted entries stay in their order";
    TensorPtr full = sparse({2}, {1, 0}, {4, 2});
    ASSERT_EQ(admm_tensor_binary_op(full.get(), full.get(), ADMM_OP_DIV), ADMM_OKAY);
    EXPECT_EQ(valuesOf(full.get()), (Vals{1, 1}));
}

// Refused calls of every operator leave an unsorted sparse (or dense) first
// operand exactly as it was.
TEST(TensorArithmetic, RefusedCallsChangeNothing) {
    for (bool asSparse : {false, true}) {
        // The sparse operand has entries out of order and an explicit 0.0, so the snapshot would
        // change if a refused call had already sorted it or dropped the zero.
        TensorPtr a = asSparse ? sparse({2, 3}, {5, 0, 3}, {1, 2, 0.0}) : dense({2, 3}, {1, 0, 2, 0, 3, 0});
        TensorPtr wrong = sparse({4}, {3, 1}, {1, 1});
        const Snapshot before = snapshot(a.get());
        // Relies on the codes from ADMM_OP_ADD to ADMM_OP_POW being consecutive; a gap would be
        // answered with ADMM_INVALID_OP.
        for (int op = ADMM_OP_ADD; op <= ADMM_OP_POW; ++op) {
            EXPECT_EQ(admm_tensor_binary_op(a.get(), wrong.get(), op), ADMM_SHAPE_MISMATCHED) << op;
            EXPECT_EQ(snapshot(a.get()), before) << op;
        }
        for (int op : {-1, 0, 3, 4, 11, 100}) {
            EXPECT_EQ(admm_tensor_binary_op(a.get(), a.get(), op), ADMM_INVALID_OP) << op;
            EXPECT_EQ(snapshot(a.get()), before) << op;
        }
        int answer = -1;
        EXPECT_EQ(admm_tensor_is_ax(a.get(), wrong.get(), nullptr, &answer), ADMM_SHAPE_MISMATCHED);
        // A refused call leaves the answer at its start value, so a caller must look at the return
        // code first.
        EXPECT_EQ(answer, -1);
        EXPECT_EQ(admm_tensor_binary_op(nullptr, a.get(), ADMM_OP_ADD), ADMM_BAD_ARG_TYPE);
        EXPECT_EQ(admm_tensor_unary_op(nullptr, ADMM_OP_NEG), ADMM_BAD_ARG_TYPE);
        EXPECT_EQ(snapshot(a.get()), before);
    }
}

// Plain double arithmetic without the snap to 0, which the test applies afterwards. ADMM_OP_POW
// takes the default branch, where pow(0, 0) is 1.
double oracle(int op, double x, double y) {
    switch (op) {
        case ADMM_OP_ADD: return x + y;
        case ADMM_OP_SUB: return x - y;
        case ADMM_OP_MUL: return x * y;
        case ADMM_OP_DIV: return x / y;
        default: return std::pow(x, y);
    }
}

// Every operator and storage pairing against a dense oracle on random
// broadcast shapes (rank 0, size 0 and 1 axes, explicit zeros, unsorted).
TEST(TensorArithmetic, AgreesWithDenseOracle) {
    Random rnd;
    const int ops[] = {ADMM_OP_ADD, ADMM_OP_SUB, ADMM_OP_MUL, ADMM_OP_DIV, ADMM_OP_POW};
    for (int trial = 0; trial < 300; ++trial) {
        const Dims da = rnd.shape(), db = rnd.partner(da);
        Dims common;
        ASSERT_TRUE(broadcast(da, db, common));
        for (int op : ops) {
            const Vals va = rnd.values(countOf(da));
            const bool divisorZeroFree = op != ADMM_OP_DIV || rnd.chance(0.7);
            const Vals vb = rnd.values(countOf(db), divisorZeroFree);
            bool refused = false;
            Vals want(static_cast<std::size_t>(countOf(common)));
            for (int64_t f = 0; f < countOf(common); ++f) {
                const double x = va[static_cast<std::size_t>(sourceIndex(common, da, f))];
                const double y = vb[static_cast<std::size_t>(sourceIndex(common, db, f))];
                // One zero divisor read by an element of the result refuses the whole call. If the
                // common shape is empty, the loop does not run and success is expected, whatever
                // the divisor holds.
                if (op == ADMM_OP_DIV && y == 0.0) refused = true;
                const double v = oracle(op, x, y);
                // NaN fails the <= comparison and so is kept. The bound is inclusive: a result of
                // exactly DBL_EPSILON becomes 0.
                want[static_cast<std::size_t>(f)] = std::fabs(v) <= DBL_EPSILON ? 0.0 : v;
            }
            for (int kinds = 0; kinds < 4; ++kinds) {
                TensorPtr a = rnd.tensor(da, va, kinds & 1), b = rnd.tensor(db, vb, kinds & 2);
                const Snapshot before = snapshot(a.get());
                const int code = admm_tensor_binary_op(a.get(), b.get(), op);
                const std::string where = text(da) + " op " + std::to_string(op) + " " + text(db) +
                                          " kinds " + std::to_string(kinds);
                if (refused) {
                    ASSERT_EQ(code, ADMM_ALGEBRAIC_ERROR) << where;
                    ASSERT_EQ(snapshot(a.get()), before) << where;
                    continue;
                }
                ASSERT_EQ(code, ADMM_OKAY) << where;
                // A sparse a keeps its kind unless its zeros meet every
                // element of b (b dense, or DIV and POW), b does not keep
                // them zero, and the result has entries at more than half.
                auto keepsZeros = [&] {
                    // This can hold just for a dense, non-empty b and an a that is not stretched.
                    // Then the zeros of a survive if each y allows it: 0 * y needs a finite y, 0 /
                    // y needs y to be neither 0 nor NaN, and 0^y needs y > 0.
                    if ((kinds & 2) || vb.empty() || da != common) return false;
                    return std::all_of(vb.begin(), vb.end(), [&](double y) {
                        if (op == ADMM_OP_ADD || op == ADMM_OP_SUB) return y == 0.0;
                        if (op == ADMM_OP_MUL) return std::isfinite(y);
                        if (op == ADMM_OP_DIV) return y != 0.0 && !std::isnan(y);
                        return y > 0.0;
                    });
                };
                const bool walksAll =
                    ((kinds & 2) == 0 || op == ADMM_OP_DIV || op == ADMM_OP_POW) && !keepsZeros();
                const auto entries =
                    std::count_if(want.begin(), want.end(), [](double v) { return v != 0.0; });
                // Dense starts just over half: of 6 elements, 3 entries leave the result sparse
                // and 4 make it dense. That matches the memory, as an entry takes an 8-byte index
                // and an 8-byte value against one 8-byte element.
                ASSERT_EQ(a->isDense(),
                          !(kinds & 1) || (walksAll && 2 * std::size_t(entries) > want.size()))
                    << where;
                ASSERT_EQ(shapeOf(a.get()), common) << where;
                const Vals got = valuesOf(a.get());
                for (std::size_t i = 0; i < want.size(); ++i) {
                    if (!(std::isnan(want[i]) && std::isnan(got[i]))) {
                        ASSERT_EQ(got[i], want[i]) << where << " at " << i;
                    }
                }
                if (!a->isDense()) {
                    // A sparse result stores no zeros, and its indices rise strictly, which also
                    // rules out duplicates.
                    const Entries e = entriesOf(a.get());
                    for (std::size_t i = 0; i < e.size(); ++i) {
                        ASSERT_NE(e[i].second, 0.0) << where;
                        if (i) {
                            ASSERT_LT(e[i - 1].first, e[i].first) << where;
                        }
                    }
                }
            }
        }
    }
}

TEST(TensorArithmetic, IsAx) {
    // The question is whether x equals factor * y. A zero x gives factor 0, and two zero tensors
    // give 1. {2, 4} against {1, 3} fails because the first pair asks for 2 while 2 * 3 is 6. On a
    // no, the factor keeps its start value of -7.
    struct Case {
        Vals x, y;
        int answer;
        double factor;
    } cases[] = {
        {{2, 4, 0}, {1, 2, 0}, 1, 2.0},
        {{0, 0}, {1, 3}, 1, 0.0},
        {{0, 0}, {0, 0}, 1, 1.0},
        {{2, 4}, {1, 3}, 0, -7.0},
        {{1, 0}, {0, 1}, 0, -7.0},
        {{0, 1}, {0, 0}, 0, -7.0},
    };
    for (const Case& c : cases)
        for (bool asSparse : {false, true}) {
            Random rnd;
            const Dims d{static_cast<int>(c.x.size())};
            TensorPtr x = rnd.tensor(d, c.x, asSparse), y = rnd.tensor(d, c.y, asSparse);
            double factor = -7.0;
            int answer = -1;
            ASSERT_EQ(admm_tensor_is_ax(x.get(), y.get(), &factor, &answer), ADMM_OKAY);
            EXPECT_EQ(answer, c.answer);
            EXPECT_EQ(factor, c.factor) << "factor written only on yes";
        }
    TensorPtr x = dense({2}, {1, 2}), y = dense({3}, {1, 2, 3});
    int answer = -1;
    EXPECT_EQ(admm_tensor_is_ax(x.get(), y.get(), nullptr, &answer), ADMM_SHAPE_MISMATCHED);
    // Broadcast: y is a row repeated.
    TensorPtr m = dense({2, 2}, {2, 4, 2, 4}), r = dense({2}, {1, 2});
    double factor = 0;
    // r is spread over both rows, and 2 * (1, 2) is the row (2, 4).
    ASSERT_EQ(admm_tensor_is_ax(m.get(), r.get(), &factor, &answer), ADMM_OKAY);
    EXPECT_EQ(answer, 1);
    EXPECT_EQ(factor, 2.0);
}

TEST(TensorArithmetic, MapsFoldsAndReductions) {
    TensorPtr s = sparse({2, 2}, {2}, {0.5});
    SdkTensor e = SdkTensor::exp(*s);  // 1 at 0: dense by nature
    EXPECT_TRUE(e.isDense());
    EXPECT_EQ(valuesOf(&e), (Vals{1, 1, std::exp(0.5), 1}));
    SdkTensor n = SdkTensor::negate(*s);
    EXPECT_EQ(entriesOf(&n), (Entries{{2, -0.5}}));
    // The rows hit the branches of the kernels and their delicate points. Huber is x^2 / 2 up to 1
    // and |x| - 1/2 beyond, so -2 gives 1.5; the squared hinge max(0, 1 - x)^2 gives 4 at -1.
    // Entropy at 0 must be 0 and not NaN, and logistic at 800 must be 800 although exp(800)
    // overflows a double.
    struct Kernel {
        SdkTensor (*f)(SdkTensor&);
        double x, want;
    } kernels[] = {
        {SdkTensor::huber, 1.0, 0.5},        {SdkTensor::huber, 0.5, 0.125},
        {SdkTensor::huber, -2.0, 1.5},       {SdkTensor::squaredHinge, 3.0, 0.0},
        {SdkTensor::squaredHinge, -1.0, 4.0}, {SdkTensor::entropy, 0.0, 0.0},
        {SdkTensor::logistic, 0.0, std::log(2.0)}, {SdkTensor::logistic, 800.0, 800.0},
        {SdkTensor::reciprocal, 4.0, 0.25},  {SdkTensor::abs, -3.0, 3.0},
        {SdkTensor::negLog, 1.0, -0.0},      {SdkTensor::sqrt, 9.0, 3.0},
    };
    for (const Kernel& k : kernels) {
        TensorPtr t = dense({}, {k.x});
        SdkTensor r = k.f(*t);
        EXPECT_DOUBLE_EQ(r.firstValue(), k.want) << k.x;
    }
    // Sum in 64 bits over the stored entries and the trace of a square matrix.
    TensorPtr m = sparse({3, 3}, {8, 0, 4, 1}, {1, 2, 3, 4});
    EXPECT_EQ(SdkTensor::sum(*m), 10.0);
    // Indices 0, 4 and 8 are the diagonal of a 3 x 3 matrix: 2 + 3 + 1 = 6. The entry at index 1
    // counts in the sum alone.
    EXPECT_EQ(SdkTensor::trace(*m), 6.0);
    TensorPtr md = dense({2, 2}, {1, 2, 3, 4});
    EXPECT_EQ(SdkTensor::trace(*md), 5.0);
    // Fold: runs of implicit zeros that change nothing are skipped.
    int calls = 0;
    double acc = 0.0;
    auto add = [](double& a, double x, void* user) {
        ++*static_cast<int*>(user);
        a += x;
        return true;
    };
    TensorPtr big = sparse({1000}, {999, 3}, {1, 2});
    ASSERT_TRUE(SdkTensor::fold(*big, add, acc, &calls));
    EXPECT_EQ(acc, 3.0);
    // Visiting each of the 1000 elements would take 1000 calls. The small bound shows that a run
    // of zeros is cut short once it leaves acc unchanged.
    EXPECT_LE(calls, 6);
    SdkTensor::reverse(*big);
    // Index i moves to 999 - i, so 999 becomes 0 and 3 becomes 996.
    EXPECT_EQ(entriesOf(big.get()), (Entries{{0, 1}, {996, 2}}));
}

// A sum over more elements than a 32-bit count holds.
TEST(TensorArithmetic, SumOfAHugeSparseTensorCounts64Bits) {
    const int d[] = {65536, 65536};
    // 65536 * 65536 is 2^32, which wraps to 0 in a 32-bit count; the second entry sits at the last
    // index, 2^32 - 1.
    const int64_t idx[] = {0, (int64_t{1} << 32) - 1};
    const double v[] = {1.5, 2.5};
    SdkTensor* t = nullptr;
    ASSERT_EQ(admm_create_sparse(&t, 2, d, 2, idx, v), ADMM_OKAY);
    TensorPtr p(t);
    EXPECT_EQ(SdkTensor::sum(*p), 4.0);
    SdkTensor dd(SdkDenseData::zeros(SdkShape{3}));
    dd.fill(2.0);
    EXPECT_EQ(SdkTensor::sum(dd), 6.0);
}

// A huge sparse tensor with one entry: what the result allows is worked out
// from the entries alone; what would be stored at every element is refused
// before any of it is walked, and the operands stay as they were.
TEST(TensorArithmetic, HugeSparseOperandsCostTheirEntries) {
    const int big = 2147483647;
    // One entry, 3.0 at index 7, among 2^31 - 1 elements. A dense form would need about 17 GB, so
    // the results below have to come from the entries.
    auto huge = [&] { return sparse({big}, {7}, {3.0}); };
    struct Row {
        const char* what;
        int op;
        TensorPtr b;
        int rc;
        std::vector<std::pair<uint64_t, double>> entries;  // when it succeeds
    };
    std::vector<Row> rows;
    rows.push_back({"power of itself: 0^0 = 1 at every other element", ADMM_OP_POW, huge(), ADMM_SIZE_TOO_LARGE, {}});
    rows.push_back({"power 2: zeros stay zeros", ADMM_OP_POW, dense({}, {2.0}), ADMM_OKAY, {{7, 9.0}}});
    rows.push_back({"power 0: ones everywhere", ADMM_OP_POW, dense({}, {0.0}), ADMM_SIZE_TOO_LARGE, {}});
    rows.push_back({"division by 4", ADMM_OP_DIV, dense({}, {4.0}), ADMM_OKAY, {{7, 0.75}}});
    // The implicit zeros of the sparse divisor are an algebraic error, and that answer comes ahead
    // of any refusal for size.
    rows.push_back({"division by a sparse zero", ADMM_OP_DIV, huge(), ADMM_ALGEBRAIC_ERROR, {}});
    for (Row& r : rows) {
        SCOPED_TRACE(r.what);
        TensorPtr a = huge();
        ASSERT_EQ(admm_tensor_binary_op(a.get(), r.b.get(), r.op), r.rc);
        ASSERT_EQ(admm_tensor_is_dense(a.get()), 0);
        EXPECT_EQ(shapeOf(a.get()), (Dims{big}));
        EXPECT_EQ(entriesOf(a.get()), r.rc == ADMM_OKAY ? r.entries : (std::vector<std::pair<uint64_t, double>>{{7, 3.0}}));
    }
    // The same for the catalogue's elementwise functions of two arguments.
    struct Fun {
        int code;
        double b;
        int rc;
        std::vector<std::pair<uint64_t, double>> entries;
    } funs[] = {
        {203, 2.0, ADMM_OKAY, {{7, 9.0}}},             // power
        {201, 0.0, ADMM_OKAY, {{7, 3.0}}},             // maximum with 0
        {201, 2.0, ADMM_SIZE_TOO_LARGE, {{7, 3.0}}},   // maximum with 2: 2 everywhere
        {207, 1.0, ADMM_OKAY, {{7, 2.0}}},             // bathtub
    };
    for (const Fun& f : funs) {
        SCOPED_TRACE(f.code);
        TensorPtr a = huge(), b = dense({}, {f.b});
        ASSERT_EQ(admm_tensor_binary_fun(f.code, a.get(), b.get()), f.rc);
        // For a refused row the table lists the original entry, since the operand must be
        // unchanged.
        EXPECT_EQ(entriesOf(a.get()), f.entries);
    }
    // One entry spread over every element of a huge shape is walked once per
    // element: beyond the work limit, refused; a scalar 0 spread out has
    // nothing to walk.
    {
        TensorPtr a = sparse({big}, {}, {}), one = sparse({1}, {0}, {2.0});
        EXPECT_EQ(admm_tensor_binary_op(a.get(), one.get(), ADMM_OP_MUL), ADMM_SIZE_TOO_LARGE);
        TensorPtr zero = dense({}, {0.0}), x = huge();
        double factor = -1;
        int answer = -1;
        // 0 = 0 * x holds whatever x is, so the answer is yes with factor 0, reached without
        // spreading the zero over the shape.
        ASSERT_EQ(admm_tensor_is_ax(zero.get(), x.get(), &factor, &answer), ADMM_OKAY);
        EXPECT_EQ(answer, 1);
        EXPECT_EQ(factor, 0.0);
    }
    // A function whose value at 0 is not 0 stores every element.
    TensorPtr e = huge();
    EXPECT_EQ(admm_tensor_unary_fun(102, e.get()), ADMM_SIZE_TOO_LARGE);  // exp
    EXPECT_EQ(entriesOf(e.get()), (std::vector<std::pair<uint64_t, double>>{{7, 3.0}}));
    TensorPtr q = huge();
    ASSERT_EQ(admm_tensor_unary_fun(109, q.get()), ADMM_OKAY);  // square keeps the zeros
    EXPECT_EQ(entriesOf(q.get()), (std::vector<std::pair<uint64_t, double>>{{7, 9.0}}));
}

// A result that is dense by nature (a sparse operand's zeros mapped to
// entries almost everywhere) is made dense at once, within the work limit
// for its dense array, and refused beyond it; where the other operand keeps
// most zeros the result stays sparse.
TEST(TensorArithmetic, ResultsDenseByNatureAreMadeDense) {
    // The call returns the previous limit, which the last line of the test puts back. 2^25 is
    // 33,554,432 bytes: n doubles take 32,000,000 and fit, while n entries of 16 bytes take
    // 64,000,000 and would not. Success therefore shows that the dense array is made without a
    // full list of entries first.
    const uint64_t saved = sdk::setWorkLimitBytes(uint64_t{1} << 25);  // 32 MB
    const int n = 4000000;  // 32 MB dense, 64 MB as entries
    // zeros is the value that the operand's implicit zeros map to, and there is the value at the
    // one stored entry. The two must differ, or the final count would find n instead of n - 1.
    auto expectDense = [&](const SdkTensor* t, double zeros, uint64_t at, double there) {
        ASSERT_EQ(admm_tensor_is_dense(t), 1);
        const Vals v = valuesOf(t);
        ASSERT_EQ(v.size(), std::size_t(n));
        EXPECT_EQ(v[at], there);
        EXPECT_EQ(v[0], zeros);
        EXPECT_EQ(v[std::size_t(n) - 1], zeros);
        EXPECT_EQ(std::count(v.begin(), v.end(), zeros), n - 1);
    };
    {
        TensorPtr e = sparse({n}, {5}, {2.0});
        ASSERT_EQ(admm_tensor_unary_fun(102, e.get()), ADMM_OKAY);  // exp
        expectDense(e.get(), 1.0, 5, std::exp(2.0));
        TensorPtr h = sparse({n}, {5}, {2.0});
        ASSERT_EQ(admm_tensor_unary_fun(122, h.get()), ADMM_OKAY);  // squared hinge: 1 at 0
        // max(0, 1 - 2)^2 is 0, so here the one stored entry becomes the single zero in a field of
        // ones.
        expectDense(h.get(), 1.0, 5, 0.0);
        TensorPtr a = sparse({n}, {5}, {3.0}), b = sparse({n}, {5}, {2.0});
        ASSERT_EQ(admm_tensor_binary_op(a.get(), b.get(), ADMM_OP_POW), ADMM_OKAY);  // 0^0 = 1
        expectDense(a.get(), 1.0, 5, 9.0);
        TensorPtr m = sparse({n}, {5}, {3.0}), two = dense({}, {2.0});
        ASSERT_EQ(admm_tensor_binary_fun(201, m.get(), two.get()), ADMM_OKAY);  // maximum with 2
        expectDense(m.get(), 2.0, 5, 3.0);
    }
    {
        // Twice the elements: the dense result would pass the limit.
        TensorPtr e = sparse({2 * n}, {5}, {2.0});
        EXPECT_EQ(admm_tensor_unary_fun(102, e.get()), ADMM_SIZE_TOO_LARGE);
        EXPECT_EQ(entriesOf(e.get()), (std::vector<std::pair<uint64_t, double>>{{5, 2.0}}));
    }
    // Mixed: 0^y is 1 where y = 0 and 0 where y > 0. Few zeros in the
    // exponent keep the result sparse, many make it dense.
    Vals few(1000, 2.0), many(1000, 0.0);
    // One zero exponent gives 0^0 = 1 at index 3, and index 500 gives 3^2 = 9: two entries in
    // 1000, so the result stays sparse.
    few[3] = 0.0;
    // Zero exponents remain at 900 places and give 1 there; with 3^2 at index 50 that makes 901
    // entries of 1000, well past half, so the result is dense.
    for (int i = 0; i < 100; ++i) many[std::size_t(i)] = 2.0;
    TensorPtr a = sparse({1000}, {500}, {3.0}), f = dense({1000}, few);
    ASSERT_EQ(admm_tensor_binary_op(a.get(), f.get(), ADMM_OP_POW), ADMM_OKAY);
    ASSERT_EQ(admm_tensor_is_dense(a.get()), 0);
    EXPECT_EQ(entriesOf(a.get()), (std::vector<std::pair<uint64_t, double>>{{3, 1.0}, {500, 9.0}}));
    TensorPtr b = sparse({1000}, {50}, {3.0}), g = dense({1000}, many);
    ASSERT_EQ(admm_tensor_binary_op(b.get(), g.get(), ADMM_OP_POW), ADMM_OKAY);
    ASSERT_EQ(admm_tensor_is_dense(b.get()), 1);
    const Vals bv = valuesOf(b.get());
    EXPECT_EQ(bv[50], 9.0);
    EXPECT_EQ(bv[51], 0.0);
    EXPECT_EQ(bv[999], 1.0);
    sdk::setWorkLimitBytes(saved);
}

// Allocations of tensor computations stop at the work limit.
TEST(TensorArithmetic, WorkLimitRefusesLargeArrays) {
    // The limit is 1,048,576 bytes: toggling 1000 x 1000 elements is refused and leaves the tensor
    // sparse, while 100 x 100 passes.
    const uint64_t saved = sdk::setWorkLimitBytes(1 << 20);
    TensorPtr t = sparse({1000, 1000}, {5}, {1.0});  // 8 MB once dense
    EXPECT_EQ(admm_tensor_toggle_type(t.get()), ADMM_SIZE_TOO_LARGE);
    EXPECT_EQ(admm_tensor_is_dense(t.get()), 0);
    TensorPtr small = sparse({100, 100}, {5}, {1.0});  // 80 kB
    EXPECT_EQ(admm_tensor_toggle_type(small.get()), ADMM_OKAY);
    EXPECT_EQ(admm_tensor_is_dense(small.get()), 1);
    sdk::setWorkLimitBytes(saved);
}

// Code 100 names no function of one, two, three or a list of arguments, and each form answers
// ADMM_FUNC_NOT_FOUND. Other codes, such as 102 and 203, are known, as the tests above use them.
TEST(TensorArithmetic, FunctionFormsAreNotWiredYet) {
    TensorPtr a = dense({}, {1.0});
    SdkTensor* list[] = {a.get()};
    EXPECT_EQ(admm_tensor_unary_fun(100, a.get()), ADMM_FUNC_NOT_FOUND);
    EXPECT_EQ(admm_tensor_binary_fun(100, a.get(), a.get()), ADMM_FUNC_NOT_FOUND);
    EXPECT_EQ(admm_tensor_ternary_fun(100, a.get(), a.get(), a.get()), ADMM_FUNC_NOT_FOUND);
    EXPECT_EQ(admm_tensor_variadic_fun(100, 1, list), ADMM_FUNC_NOT_FOUND);
}

}  // namespace

}  // namespace tensor_test
