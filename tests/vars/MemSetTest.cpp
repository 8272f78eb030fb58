// Memory views: the checks and messages of logical slicing, dumps, stored
// coordinates, and every slice checked against a matrix of storage indices.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "util/MyException.h"
#include "vars/MemSet.h"

namespace zq {
namespace mem_set_test {
namespace {

// These tests slice matrix views laid over a list of storage ranges, stored column by column, and
// check both the resulting elements and the exact refusals. Tables of calls go through
// expectErrors, which compares exception type and text. Fixed cases then cover transposing, vector
// modes, printing, comparison and moving a view to another Memory. A second fixture gives random
// views distinct storage indices and compares each slice with the same slice of a plain matrix.
// Views that are shared in a fixture are cloned before a test changes them.
std::shared_ptr<MemLogicalVew> view(const Memory& m, RangeList list, int rows, int cols) {
    return std::make_shared<MemLogicalVew>(m, std::move(list), rows, cols);
}

std::string text(const MemSet& v) {
    std::ostringstream os;
    v.dump(os);
    return os.str();
}

// The cast is unchecked, so the pointer must hold a MemLogicalVew. The reference lives only as
// long as the view: with a temporary it may be used only within the same expression.
const MemLogicalVew& logical(const MemSetPtr& v) { return static_cast<const MemLogicalVew&>(*v); }

enum class Kind { OutOfRange, InvalidArgument, Runtime };

// The call is wrapped in a function so that it throws inside expectErrors and not while the table
// is being built.
struct ErrorRow {
    std::string what;
    std::function<void()> call;
    Kind kind;
    std::string message;
};

// Runs each row and compares the complete message, so any change of wording in a checked operation
// fails here. The three caught types do not derive from one another, so the order of the handlers
// does not affect which one is chosen.
void expectErrors(const std::vector<ErrorRow>& rows) {
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        try {
            row.call();
            // Reached only when the call returns normally. The failure is recorded without leaving
            // the loop, so the remaining rows still run.
            ADD_FAILURE() << "no exception";
        } catch (const std::out_of_range& e) {
            EXPECT_EQ(row.kind, Kind::OutOfRange);
            EXPECT_EQ(std::string(e.what()), row.message);
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(row.kind, Kind::InvalidArgument);
            EXPECT_EQ(std::string(e.what()), row.message);
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(row.kind, Kind::Runtime);
            EXPECT_EQ(std::string(e.what()), row.message);
        }
    }
}

class Views : public ::testing::Test {
protected:
    // Must be declared before m23, whose initializer uses it. Both Memory objects carry the name
    // x, so printed text does not tell them apart.
    Memory x{"x", 6};
    Memory big{"x", 10};
    // Stored element (r, c) sits at r + 2 * c, so column 0 holds 0 and 1, column 1 holds 2 and 3,
    // and column 2 holds 4 and 5.
    std::shared_ptr<MemLogicalVew> m23 = view(x, {{0, 6}}, 2, 3);  // stored 2 x 3
};

TEST_F(Views, LogicalCheckMessagesInOrder) {
    const auto v = m23;
    // A clone is transposed so that v, which shares the fixture's view, keeps its 2 x 3 shape.
    auto t = std::static_pointer_cast<MemSet>(m23->clone());
    t->transpose();  // logical 3 x 2
    const auto O = Kind::OutOfRange, I = Kind::InvalidArgument;
    // Rows with several bad arguments fix the order of the checks. getAt(-1, 9) reports the row,
    // rowSubMat(-1, 5) the negative start, and rowSubMat(3, 2) the reversed bounds although 3 also
    // exceeds the row count. subArea compares the start with the count first, so 2..3 on two rows
    // names the start, not the end. Index sets report the first bad entry with its place. For the
    // transposed view the limits are the logical 3 x 2.
    expectErrors({
        {"getAt row", [&] { v->getAt(2, 0); }, O, "MemSet::getAt: Row index 2 out of bounds [0, 2)"},
        {"getAt row before column", [&] { v->getAt(-1, 9); }, O, "MemSet::getAt: Row index -1 out of bounds [0, 2)"},
        {"getAt column", [&] { v->getAt(1, 3); }, O, "MemSet::getAt: Column index 3 out of bounds [0, 3)"},
        {"getAt transposed", [&] { t->getAt(1, 2); }, O, "MemSet::getAt: Column index 2 out of bounds [0, 2)"},
        {"rowAt", [&] { v->rowAt(3); }, O, "MemSet::rowAt: Row index 3 out of bounds [0, 2)"},
        {"rowAt transposed", [&] { t->rowAt(3); }, O, "MemSet::rowAt: Row index 3 out of bounds [0, 3)"},
        {"colAt", [&] { v->colAt(-1); }, O, "MemSet::colAt: Column index -1 out of bounds [0, 3)"},
        {"rowSubMat start", [&] { v->rowSubMat(-1, 5); }, O, "MemSet::rowSubMat: Start index -1 is negative"},
        {"rowSubMat empty", [&] { v->rowSubMat(1, 1); }, I,
         "MemSet::rowSubMat: End index 1 must be greater than start index 1"},
        {"rowSubMat reversed before end", [&] { v->rowSubMat(3, 2); }, I,
         "MemSet::rowSubMat: End index 2 must be greater than start index 3"},
        {"rowSubMat end", [&] { v->rowSubMat(1, 3); }, O, "MemSet::rowSubMat: End index 3 exceeds row count 2"},
        {"colSubMat start", [&] { v->colSubMat(-2, -1); }, O, "MemSet::colSubMat: Start index -2 is negative"},
        {"colSubMat empty", [&] { v->colSubMat(2, 1); }, I,
         "MemSet::colSubMat: End index 1 must be greater than start index 2"},
        {"colSubMat end", [&] { v->colSubMat(1, 4); }, O, "MemSet::colSubMat: End index 4 exceeds column count 3"},
        {"colSubMat end transposed", [&] { t->colSubMat(0, 3); }, O,
         "MemSet::colSubMat: End index 3 exceeds column count 2"},
        {"rowSet empty", [&] { v->rowSet({}); }, I, "MemSet::rowSet: Row index vector is empty"},
        {"rowSet entry", [&] { v->rowSet({0, 2, -1}); }, O,
         "MemSet::rowSet: Row index 2 at position 1 out of bounds [0, 2)"},
        {"colSet empty", [&] { v->colSet({}); }, I, "MemSet::colSet: Column index vector is empty"},
        {"colSet entry", [&] { v->colSet({1, 0, 3}); }, O,
         "MemSet::colSet: Column index 3 at position 2 out of bounds [0, 3)"},
        {"subArea row start = rows", [&] { v->subArea(2, 3, 0, 1); }, O,
         "MemSet::subArea: Row start 2 out of bounds [0, 2)"},
        {"subArea rows 0..0", [&] { v->subArea(0, 0, 0, 1); }, I,
         "MemSet::subArea: Row end 0 must be greater than row start 0"},
        {"subArea row end", [&] { v->subArea(0, 3, 0, 1); }, O, "MemSet::subArea: Row end 3 exceeds row count 2"},
        {"subArea column start", [&] { v->subArea(0, 1, 3, 4); }, O,
         "MemSet::subArea: Column start 3 out of bounds [0, 3)"},
        {"subArea columns 1..1", [&] { v->subArea(0, 1, 1, 1); }, I,
         "MemSet::subArea: Column end 1 must be greater than column start 1"},
        {"subArea column end", [&] { v->subArea(0, 1, 1, 4); }, O,
         "MemSet::subArea: Column end 4 exceeds column count 3"},
    });
}

TEST_F(Views, InvalidViewsRefuseEveryOperationFirst) {
    struct Bad {
        const char* what;
        MemSetPtr v;
    };
    // Each view breaks one condition: no ranges, five elements for a 2 x 3 shape, six elements of
    // which the last two lie past the storage, and a default Memory.
    const std::vector<Bad> bad = {
        {"empty list", view(x, {}, 2, 3)},
        {"short list", view(x, {{0, 5}}, 2, 3)},
        {"past the storage", view(x, {{2, 8}}, 2, 3)},
        {"invalid Memory", view(Memory(), {{0, 6}}, 2, 3)},
    };
    const auto R = Kind::Runtime;
    for (const auto& b : bad) {
        SCOPED_TRACE(b.what);
        EXPECT_FALSE(b.v->isValid());
        const MemSetPtr v = b.v;
        // Several calls also pass bad indices, such as getAt(9, 9) or an empty row set. Getting
        // the invalid-view message shows that validity is tested before the arguments.
        expectErrors({
            {"getAt", [&] { v->getAt(9, 9); }, R, "MemSet::getAt: Invalid MemSet"},
            {"rowAt", [&] { v->rowAt(0); }, R, "MemSet::rowAt: Invalid MemSet"},
            {"colAt", [&] { v->colAt(0); }, R, "MemSet::colAt: Invalid MemSet"},
            {"rowSubMat", [&] { v->rowSubMat(-1, -2); }, R, "MemSet::rowSubMat: Invalid MemSet"},
            {"colSubMat", [&] { v->colSubMat(0, 1); }, R, "MemSet::colSubMat: Invalid MemSet"},
            {"rowSet", [&] { v->rowSet({}); }, R, "MemSet::rowSet: Invalid MemSet"},
            {"colSet", [&] { v->colSet({0}); }, R, "MemSet::colSet: Invalid MemSet"},
            {"subArea", [&] { v->subArea(0, 1, 0, 1); }, R, "MemSet::subArea: Invalid MemSet"},
        });
    }
    // The stored position lookup reports the boundary exception of the view source.
    try {
        view(x, {}, 2, 3)->storageIndex(0, 0);
        // FAIL records the error and returns from the test, so it does not end up in the handler
        // below.
        FAIL();
    } catch (const OUT_BOUNDARY_Exception& e) {
        EXPECT_EQ(e.location(), "Memory:1216");
        EXPECT_EQ(e.message(), "");
    }
    // By the storage formula, (0, 3) would be 0 + 3 * 2 = 6, one past the last element.
    EXPECT_THROW(m23->storageIndex(0, 3), OUT_BOUNDARY_Exception);
    EXPECT_THROW(m23->storageIndex(-1, 0), OUT_BOUNDARY_Exception);
    // 1 + 2 * 2 = 5, the last element.
    EXPECT_EQ(m23->storageIndex(1, 2), 5u);
}

TEST_F(Views, StoredMakersRefuseEverythingOutsideTheView) {
    // Unlike the logical operations above, these makers put their own class name in front of each
    // message. They also repeat the validity check themselves: in the last two rows, one view has
    // four elements for six places and the other runs to 9 in a storage of 6, and both are refused
    // although the index asked for is within the shape.
    const auto v = m23;
    const auto O = Kind::OutOfRange, I = Kind::InvalidArgument, R = Kind::Runtime;
    // Element (2, 0) of a 2 x 3 view would otherwise alias element (0, 1).
    expectErrors({
        {"element row", [&] { v->elementView(2, 0); }, O, "MemLogicalVew::elementView: Row index 2 out of bounds [0, 2)"},
        {"element column", [&] { v->elementView(0, -1); }, O,
         "MemLogicalVew::elementView: Column index -1 out of bounds [0, 3)"},
        {"row", [&] { v->rowView(-1); }, O, "MemLogicalVew::rowView: Row index -1 out of bounds [0, 2)"},
        {"column past the storage", [&] { v->colView(3); }, O,
         "MemLogicalVew::colView: Column index 3 out of bounds [0, 3)"},
        {"negative row start", [&] { v->rowRangeView(-1, 1); }, O, "MemLogicalVew::rowRangeView: Row start -1 is negative"},
        {"empty row run", [&] { v->rowRangeView(1, 1); }, I,
         "MemLogicalVew::rowRangeView: Row end 1 must be greater than start 1"},
        {"row run past the end", [&] { v->rowRangeView(0, 3); }, O, "MemLogicalVew::rowRangeView: Row end 3 exceeds count 2"},
        {"reversed column run", [&] { v->colRangeView(2, 0); }, I,
         "MemLogicalVew::colRangeView: Column end 0 must be greater than start 2"},
        {"column run past the end", [&] { v->colRangeView(1, 5); }, O,
         "MemLogicalVew::colRangeView: Column end 5 exceeds count 3"},
        {"row set", [&] { v->rowSetView({1, 2}); }, O, "MemLogicalVew::rowSetView: Row index 2 out of bounds [0, 2)"},
        {"empty row set", [&] { v->rowSetView({}); }, I, "MemLogicalVew::rowSetView: Row index vector is empty"},
        {"column set", [&] { v->colSetView({-3}); }, O, "MemLogicalVew::colSetView: Column index -3 out of bounds [0, 3)"},
        {"area", [&] { v->areaView(0, 2, 2, 4); }, O, "MemLogicalVew::areaView: Column end 4 exceeds count 3"},
        {"short view", [&] { view(x, {{0, 4}}, 2, 3)->colView(2); }, R,
         "MemLogicalVew::colView: Invalid view (its ranges do not fill its stored shape inside the storage)"},
        {"view past the storage", [&] { view(x, {{3, 9}}, 2, 3)->elementView(0, 0); }, R,
         "MemLogicalVew::elementView: Invalid view (its ranges do not fill its stored shape inside the storage)"},
    });
    // An element view of a Memory refuses indices outside it.
    EXPECT_THROW(elementView(x, -1), std::out_of_range);
    EXPECT_THROW(elementView(x, 6), std::out_of_range);
    // The last valid index gives a view over a range of length one.
    EXPECT_EQ(logical(elementView(x, 5)).rangeList(), (RangeList{{5, 6}}));
}

TEST_F(Views, TransposeAndLogicalShape) {
    auto t = std::static_pointer_cast<MemSet>(m23->clone());
    EXPECT_EQ(t->rows(), 2);
    EXPECT_EQ(t->cols(), 3);
    t->transpose();
    EXPECT_EQ(t->rows(), 3);
    EXPECT_EQ(t->cols(), 2);
    const MemSetPtr r = t->rowAt(1);  // stored column 1
    // Logical row 1 of the transpose is stored column 1, which begins at 1 * 2 = 2 and holds two
    // elements. Those are adjacent in storage, so one range is enough.
    EXPECT_EQ(logical(r).rangeList(), (RangeList{{2, 4}}));
    // The result keeps the stored column and the transposed flag, and that flag is what makes it
    // read as 1 x 2.
    EXPECT_EQ(r->transposed, 1);
    EXPECT_EQ(r->rows(), 1);
    EXPECT_EQ(r->cols(), 2);
    // Logical (2, 1) of the transpose is stored (1, 2).
    EXPECT_EQ(t->getAt(2, 1)->firstIndex(), 5u);

    // If one dimension is zero, both stored dimensions are reported as zero, so the 5 given here
    // does not survive.
    const auto zero = view(x, {{0, 6}}, 0, 5);
    EXPECT_EQ(zero->baseRows(), 0);
    EXPECT_EQ(zero->baseCols(), 0);
}

TEST_F(Views, RunsAndSetsChooseTheirMaker) {
    const Memory m("m", 16);
    const auto v = view(m, {{0, 16}}, 8, 2);
    // Compares ranges, logical shape and stored row count; the transposed flag and the vector mode
    // are not compared.
    auto same = [](const MemSetPtr& a, const MemSetPtr& b) {
        return logical(a).rangeList() == logical(b).rangeList() && a->rows() == b->rows() &&
               a->cols() == b->cols() && a->baseRows() == b->baseRows();
    };
    // A run of one row gives the same view as rowAt, and a set of consecutive ascending rows the
    // same as the matching run.
    EXPECT_TRUE(same(v->rowSubMat(2, 3), v->rowAt(2)));
    EXPECT_EQ(v->rowAt(2)->baseRows(), 1);
    EXPECT_TRUE(same(v->rowSet({4, 5, 6}), v->rowSubMat(4, 7)));
    EXPECT_TRUE(same(v->colSet({1}), v->colAt(1)));
    const MemSetPtr set = v->rowSet({6, 5});
    // The order of the request is kept, and elements are listed column by column: rows 6 and 5 of
    // column 0 are 6 and 5, and in column 1, which starts at 8, they are 14 and 13.
    EXPECT_EQ(logical(set).rangeList(), (RangeList{{6, 7}, {5, 6}, {14, 15}, {13, 14}}));
    EXPECT_EQ(set->rows(), 2);
    EXPECT_EQ(set->cols(), 2);
    // Repeated rows repeat their elements.
    EXPECT_EQ(logical(v->rowSet({3, 3})).rangeList(), (RangeList{{3, 4}, {3, 4}, {11, 12}, {11, 12}}));
}

TEST_F(Views, Dumps) {
    auto t23 = std::static_pointer_cast<MemSet>(m23->clone());
    t23->transpose();
    // A 1 x 1 view looks the same either way round, and the table below expects its transposed
    // form to print without the transpose mark.
    auto t11 = std::static_pointer_cast<MemSet>(view(big, {{4, 5}}, 1, 1));
    t11->transpose();
    // The vector mode is set directly on a clone, so m23 still prints as a plain matrix in the
    // same table.
    auto rowMode = std::static_pointer_cast<MemSet>(m23->clone());
    rowMode->vecMode = MemSet::kRowVector;
    auto colModeT = std::static_pointer_cast<MemSet>(view(big, {{2, 4}, {7, 9}}, 2, 2));
    colModeT->vecMode = MemSet::kColVector;
    colModeT->transposed = 1;
    struct Row {
        const char* what;
        MemSetPtr v;
        std::string text;
    };
    // The expected texts follow a few rules. A view of the whole Memory leaves out the index list;
    // otherwise single indices are printed bare and longer runs as [start, end). The shape is the
    // stored one, so the transposed 2 x 3 view still prints 2*3, and 1 x 1 views print none. A
    // vector mode wraps the text in row or col and drops the shape.
    const std::vector<Row> rows = {
        {"element of index 4", view(big, {{4, 5}}, 1, 1), "x.at([4])"},
        {"3 x 1 over 4..6", view(big, {{4, 7}}, 3, 1), "x.at([[4, 7)])@[3*1]"},
        {"whole", makeWholeMemLogicalVew(big), "x@[10*1]"},
        {"whole as 2 x 3", m23, "x@[2*3]"},
        {"transposed", t23, "x@[2*3]^T"},
        {"transposed 1 x 1", t11, "x.at([4])"},
        {"scalar variable", makeWholeMemLogicalVew(Memory("s", 1)), "s"},
        {"mixed ranges", view(big, {{0, 1}, {2, 4}}, 3, 1), "x.at([0, [2, 4)])@[3*1]"},
        {"row mode", rowMode, "row(x)"},
        {"column mode, transposed", colModeT, "col(x.at([[2, 4), [7, 9)])^T)"},
        {"generated name", view(Memory(4u, std::uint64_t{7}), {{0, 1}}, 1, 1), "$7"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(text(*row.v), row.text);
    }
}

TEST_F(Views, VectorModesReadElementsInColumnOrder) {
    // A clone is used because the mode and the flag are changed step by step below.
    auto v = std::static_pointer_cast<MemSet>(m23->clone());
    v->vecMode = MemSet::kRowVector;
    // In row mode the six elements of the 2 x 3 view read as a single row.
    EXPECT_EQ(v->rows(), 1);
    EXPECT_EQ(v->cols(), 6);
    EXPECT_EQ(v->getAt(0, 4)->firstIndex(), 4u);  // stored (0, 2)
    v->transposed = 1;
    // Reading the transposed 3 x 2 matrix column by column: 0 2 4 1 3 5.
    EXPECT_EQ(v->getAt(0, 4)->firstIndex(), 3u);
    // Transposing in a vector mode turns the row into a column but keeps the reading order:
    // element 4 was storage index 3 before and still is, now at (4, 0).
    v->transpose();  // swaps the vector mode
    EXPECT_EQ(v->vecMode, MemSet::kColVector);
    EXPECT_EQ(v->rows(), 6);
    EXPECT_EQ(v->cols(), 1);
    EXPECT_EQ(v->getAt(4, 0)->firstIndex(), 3u);
    // The vector mode passes on to the single element taken from the view.
    EXPECT_EQ(v->getAt(4, 0)->vecMode, MemSet::kColVector);
}

TEST_F(Views, IdentityComparisonAndRebinding) {
    const Memory y("y", 6), z("z", 4);
    const auto a = view(x, {{1, 3}}, 2, 1);
    const auto b = view(y, {{1, 3}}, 2, 1);
    // equals passes here although the views lie over different Memory objects, while equalTo tells
    // them apart.
    EXPECT_TRUE(a->equals(*b));  // lists only
    EXPECT_FALSE(a->equalTo(b));
    EXPECT_TRUE(a->equalTo(a->clone()));
    auto t = a->clone();
    t->transpose();
    // With a 2 x 1 shape the transposed flag does change the view, so equalTo must notice it.
    EXPECT_FALSE(a->equalTo(t));

    auto one = view(x, {{1, 2}}, 1, 1);
    auto oneT = one->clone();
    oneT->transpose();
    EXPECT_TRUE(one->equalTo(oneT));  // flag ignored for 1 x 1

    EXPECT_TRUE(m23->isWhole());
    EXPECT_FALSE(a->isWhole());
    EXPECT_EQ(a->firstIndex(), 1u);
    // A view without ranges has no first element and returns the largest 64-bit value, so callers
    // must test for it before using the result as an index.
    EXPECT_EQ(view(x, {}, 1, 1)->firstIndex(), UINT64_MAX);

    auto r = std::static_pointer_cast<MemLogicalVew>(a->clone());
    // A refused change returns false and leaves the view on its old Memory. Here x has six
    // elements and z four.
    EXPECT_FALSE(r->resetMemory(z));  // valid Memory, other size
    EXPECT_EQ(r->memory, x);
    EXPECT_TRUE(r->resetMemory(y));
    EXPECT_EQ(r->memory, y);
    // Moving to another Memory replaces only the storage; the ranges stay as they were.
    EXPECT_EQ(r->rangeList(), (RangeList{{1, 3}}));
    auto d = view(Memory(), {{0, 1}}, 1, 1);
    EXPECT_TRUE(d->resetMemory(z));  // default Memory: any size
    EXPECT_EQ(d->memory.size, 4);

    // normalizedRanges compacts a copy; the clone is a separate object.
    auto c = std::static_pointer_cast<MemLogicalVew>(m23->clone());
    EXPECT_NE(c.get(), m23.get());
    EXPECT_EQ(c->normalizedRanges(), (RangeList{{0, 6}}));
}

// Every slice against a matrix model: the storage index of each logical element.
class RandomViews : public ::testing::Test {
protected:
    using Mat = std::vector<std::vector<std::uint64_t>>;
    // The fixed seed repeats the same draws on each run, so a failing round can be reproduced.
    std::mt19937 rng{777};
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }

    // Reads a view only through getAt and its logical shape, so the transposed flag is taken into
    // account and views built in different ways can be compared directly.
    static Mat matrixOf(const MemSet& v) {
        Mat out(v.rows(), std::vector<std::uint64_t>(v.cols()));
        for (int i = 0; i < v.rows(); ++i)
            for (int j = 0; j < v.cols(); ++j) out[i][j] = v.getAt(i, j)->firstIndex();
        return out;
    }
    // Picks rows and columns in the order given, repeats included, as rowSet and colSet are
    // expected to do.
    static Mat sub(const Mat& m, const std::vector<int>& rs, const std::vector<int>& cs) {
        Mat out;
        for (int r : rs) {
            out.emplace_back();
            for (int c : cs) out.back().push_back(m[r][c]);
        }
        return out;
    }
    // Lists s to e - 1, the same half-open convention as the slicing calls.
    static std::vector<int> iota(int s, int e) {
        std::vector<int> v;
        for (int k = s; k < e; ++k) v.push_back(k);
        return v;
    }
};

TEST_F(RandomViews, SlicesMatchTheMatrixModel) {
    for (int round = 0; round < 400; ++round) {
        const int R = pick(1, 4), C = pick(1, 4);
        // A random arrangement of R * C distinct storage elements of a larger storage.
        std::vector<std::uint64_t> idx(40);
        for (std::size_t k = 0; k < idx.size(); ++k) idx[k] = k;
        // Shuffling 0 to 39 and keeping the first R * C gives distinct indices, so a misplaced
        // element cannot pass for the right one.
        std::shuffle(idx.begin(), idx.end(), rng);
        idx.resize(R * C);
        // One round in three uses ascending indices, where neighbours in storage order can occur
        // more easily.
        if (round % 3 == 0) std::sort(idx.begin(), idx.end());
        RangeList list;
        // One range per element is kept, without joining neighbours, so the view also has to cope
        // with lists that are not compact.
        for (auto i : idx) list.emplace_back(i, i + 1);
        const Memory m("m", 40);
        MemSetPtr v = view(m, list, R, C);
        const bool t = pick(0, 1) == 1;
        if (t) v->transpose();
        SCOPED_TRACE(std::to_string(R) + "x" + std::to_string(C) + (t ? "^T" : ""));

        // The list fills the stored matrix column by column, so stored (r, c) is idx[r + c * R].
        // Logical (i, j) of a transposed view is stored (j, i), hence idx[j + i * R]. With R = 2,
        // logical (2, 1) is idx[1 + 2 * 2] = idx[5].
        Mat model(v->rows(), std::vector<std::uint64_t>(v->cols()));
        for (int i = 0; i < v->rows(); ++i)
            for (int j = 0; j < v->cols(); ++j) model[i][j] = t ? idx[j + i * R] : idx[i + j * R];
        // Stops the test on a mismatch, because the slice checks below all rest on this model.
        ASSERT_EQ(matrixOf(*v), model);

        const int rows = v->rows(), cols = v->cols();
        const int i = pick(0, rows - 1), j = pick(0, cols - 1);
        EXPECT_EQ(matrixOf(*v->rowAt(i)), sub(model, {i}, iota(0, cols)));
        EXPECT_EQ(matrixOf(*v->colAt(j)), sub(model, iota(0, rows), {j}));
        // The end is drawn from s + 1 upward, since an empty run would throw.
        const int s = pick(0, rows - 1), e = pick(s + 1, rows);
        EXPECT_EQ(matrixOf(*v->rowSubMat(s, e)), sub(model, iota(s, e), iota(0, cols)));
        const int cs = pick(0, cols - 1), ce = pick(cs + 1, cols);
        EXPECT_EQ(matrixOf(*v->colSubMat(cs, ce)), sub(model, iota(0, rows), iota(cs, ce)));
        EXPECT_EQ(matrixOf(*v->subArea(s, e, cs, ce)), sub(model, iota(s, e), iota(cs, ce)));
        // Entries are drawn independently, so sets may be unsorted, repeat a row, or have more
        // entries than the view has rows.
        std::vector<int> rs, css;
        for (int k = pick(1, 4); k > 0; --k) rs.push_back(pick(0, rows - 1));
        for (int k = pick(1, 4); k > 0; --k) css.push_back(pick(0, cols - 1));
        EXPECT_EQ(matrixOf(*v->rowSet(rs)), sub(model, rs, iota(0, cols)));
        EXPECT_EQ(matrixOf(*v->colSet(css)), sub(model, iota(0, rows), css));
        // Every result stays inside the storage and is valid.
        EXPECT_TRUE(v->rowSet(rs)->isValid());
        EXPECT_TRUE(v->subArea(s, e, cs, ce)->isValid());
    }
}

}  // namespace
}  // namespace mem_set_test
}  // namespace zq
