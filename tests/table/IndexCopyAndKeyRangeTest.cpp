// Indexes of copied tables after deletions and updates, and inverted-index
// keys far beyond the number of rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table/Database.h"
#include "table/HashIndex.h"
#include "table/InvertedIndex.h"
#include "table/RowRef.h"
#include "table/Table.h"

namespace index_copy_and_key_range_test {

using namespace Varnel::DB;

namespace {

void addKeyed(Table* t, int32_t key, const char* name) {
    RowRef r = RowRef::newRow(t);
    r.setInt(0, key);
    r.setString(1, name);
    r.commit();
}

// Rows (5, "a") and (7, "b"); the second is deleted and the first takes its
// values: a deleted row stored after a live one holds the live row's keys.
void fill(Table* t) {
    // The indexes exist before the first row, so they are kept up by commits and the deletion and
    // are not built from stored rows.
    t->addIntHashIndex(0);
    t->addStringHashIndex(1);
    addKeyed(t, 5, "a");
    addKeyed(t, 7, "b");
    // Deleting row 1 frees 7 and "b"; without that, the update below would be refused as a
    // duplicate.
    ASSERT_TRUE(t->deleteRow(1));
    RowRef first(t, 0);
    first.setInt(0, 7);
    first.setString(1, "b");
    first.commit();
}

// Expects both tables to be set up by `fill`, with the int index first and the string index
// second.
void expectSameLookups(Table* source, Table* copy) {
    auto* ids = dynamic_cast<HashID*>(source->indexAt(0));
    auto* names = dynamic_cast<HashSD*>(source->indexAt(1));
    auto* copyIds = dynamic_cast<HashID*>(copy->indexAt(0));
    auto* copyNames = dynamic_cast<HashSD*>(copy->indexAt(1));
    ASSERT_TRUE(ids && names && copyIds && copyNames);
    // The source's answers are pinned first, because comparing the two tables alone would also
    // pass if both were wrong in the same way.
    EXPECT_EQ(ids->find(7), 0);
    EXPECT_EQ(names->find("b"), 0);
    // 5 was replaced by the update and 8 was never used, so the copy must miss on these and hit
    // only on 7.
    for (int32_t key : {5, 7, 8}) EXPECT_EQ(copyIds->find(key), ids->find(key)) << key;
    for (const char* name : {"a", "b", "c"}) EXPECT_EQ(copyNames->find(name), names->find(name)) << name;
    EXPECT_EQ(copy->rowCount(), source->rowCount());
}

}  // namespace

// A copy that indexed deleted rows too would let the second stored row take over 7 and "b" from
// the live one. Each way of copying has to avoid this.
TEST(IndexCopy, ACopyAnswersEveryLookupAsItsSource) {
    const ColumnSpec cols[] = {ColumnSpec(0, "key"), ColumnSpec(3, "name")};
    struct Route {
        const char* name;
        int kind;  // 0 copy constructor, 1 assign, 2 database copy
    };
    for (const Route& route : {Route{"copy constructor", 0}, Route{"assign", 1}, Route{"database copy", 2}}) {
        SCOPED_TRACE(route.name);
        if (route.kind == 2) {
            Database db;
            Table* t = db.createTable(cols, 2, "t");
            fill(t);
            Database copy;
            copy.copyFrom(db);
            expectSameLookups(t, copy.table(0));
            continue;
        }
        Table t(cols, 2, "t");
        fill(&t);
        if (route.kind == 0) {
            Table copy(t);
            expectSameLookups(&t, &copy);
        } else {
            Table copy(cols, 2, "other");
            copy.assign(t);
            expectSameLookups(&t, &copy);
        }
    }
}

// An array indexed directly by key would need about 2^30 heads for a single row. Keys far beyond
// the row count must be kept apart from it and still be found through head().
TEST(InvertedKeys, FarKeysDoNotSizeTheHeadArray) {
    struct Case {
        const char* name;
        std::vector<int32_t> keys;
    };
    const std::vector<Case> cases = {
        {"one key of 2^30 - 1", {(1 << 30) - 1}},
        {"far keys among small ones", {3, (1 << 30) - 1, 3, 1 << 20, 5000, 2}},
        {"the same far key twice", {123456789, 123456789}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InvertedList list;
        for (size_t r = 0; r < c.keys.size(); ++r) list.add(c.keys[r], static_cast<int32_t>(r));
        EXPECT_LE(list.headCount(), 1024);
        EXPECT_EQ(list.count(), static_cast<int32_t>(c.keys.size()));
        // Every key lists its rows, newest first.
        for (int32_t key : c.keys) {
            std::vector<int32_t> expected, got;
            // Counts down to match newest-first chains: in the second case key 3 was added as rows
            // 0 and 2 and must list 2, 0. The test before the decrement ends the unsigned loop at
            // zero.
            for (size_t r = c.keys.size(); r-- > 0;)
                if (c.keys[r] == key) expected.push_back(static_cast<int32_t>(r));
            for (int32_t node = list.head(key); node >= 0; node = list.node(node).next)
                got.push_back(list.node(node).row);
            EXPECT_EQ(got, expected) << key;
        }
        // 77 occurs in no case, so it must miss whether or not far keys are present.
        EXPECT_EQ(list.head(77), -1);
    }
}

TEST(InvertedKeys, TheHeadArrayGrowsWithTheRowsAndTakesOverFarKeys) {
    InvertedList list;
    list.add(3000, 0);  // far while the list is nearly empty
    EXPECT_EQ(list.headCount(), 8);
    // Keys 0 to 6 fit in the 8 heads, so these rows raise the entry count without needing a larger
    // array.
    for (int32_t r = 1; r <= 1100; ++r) list.add(r % 7, r);
    list.add(4000, 1101);  // 4096 heads for 1101 entries: the array grows
    EXPECT_EQ(list.headCount(), 4096);
    // 3000 now lies inside the array, so its chain must have moved there whole: one entry, row 0,
    // with nothing after it.
    ASSERT_GE(list.head(3000), 0);
    EXPECT_EQ(list.node(list.head(3000)).row, 0);
    EXPECT_EQ(list.node(list.head(3000)).next, -1);
    EXPECT_EQ(list.node(list.head(4000)).row, 1101);
    // A new row under a key that was once far has to join the same chain, giving 1102 and then 0.
    list.add(3000, 1102);
    EXPECT_EQ(list.node(list.head(3000)).row, 1102);
    EXPECT_EQ(list.node(list.node(list.head(3000)).next).row, 0);
    // Resetting drops the entries and also returns the array to its initial 8 heads.
    list.reset();
    EXPECT_EQ(list.head(3000), -1);
    EXPECT_EQ(list.headCount(), 8);

    // Through a table's inverted index.
    const ColumnSpec cols[] = {ColumnSpec(0, "a")};
    Table t(cols, 1, "t");
    InvertedD* inv = t.addInvertedIndex(0);
    RowRef r = RowRef::newRow(&t);
    r.setInt(0, (1 << 30) - 1);
    r.commit();
    EXPECT_LE(inv->storage().headCount(), 1024);
    Cursor c = inv->query((1 << 30) - 1);
    ASSERT_TRUE(c.next());
    EXPECT_EQ(c.current(), 0);
    EXPECT_FALSE(c.next());
}

}  // namespace index_copy_and_key_range_test
