/*
 * Checks ordered lookups at two depths: the skip list on its own, compared with a std::map and
 * with its own structural rules, and the tree and inverted indexes as a table keeps them. The skip
 * list tests read raw nodes through head, next and down, with levelKeys and expectWellFormed doing
 * the walking. The fixture's add() reserves, fills and commits a row, which enters it into both
 * indexes. Two row numberings are in play: find gives logical rows, which close up after a
 * deletion, while cursors give physical rows, which stay put until the table is compacted.
 */
#include "table/TreeIndex.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "table/InvertedIndex.h"
#include "table/RowRef.h"
#include "table/Table.h"
#include "table/TableError.h"

namespace ordered_index_test {

using namespace Varnel::DB;

namespace {

using Key = std::pair<int32_t, int32_t>;

// Follows next from the head of the level until -1, the end mark. The keys are returned in list
// order, unsorted, so that callers can test that order; an empty level gives an empty vector.
std::vector<Key> levelKeys(const SkipList& s, int level) {
    std::vector<Key> keys;
    for (int32_t n = s.head(level); n != -1; n = s.node(n).next) keys.emplace_back(s.node(n).first, s.node(n).second);
    return keys;
}

// Every level sorted, each upper node pointing at the same key one level down,
// and the counts in step with the nodes reachable from the heads.
void expectWellFormed(const SkipList& s) {
    // Summed over the levels, because a key of height h takes h + 1 nodes. The total is compared
    // with usedNodes at the end and differs if a freed node is still linked or a counted node has
    // dropped out of its list.
    int64_t nodes = 0;
    for (int level = 0; level < SkipList::kLevels; ++level) {
        if (level > s.topLevel()) {
            EXPECT_EQ(s.head(level), -1) << level;
            continue;
        }
        // Removal has to lower the top once a level runs empty, so an empty list at or below the
        // top means that topLevel is stale.
        EXPECT_NE(s.head(level), -1) << level;
        std::set<Key> below;
        if (level > 0)
            for (const Key& k : levelKeys(s, level - 1)) below.insert(k);
        const std::vector<Key> keys = levelKeys(s, level);
        nodes += static_cast<int64_t>(keys.size());
        // Strictly less, so a duplicate fails as well: inserting a present key must replace its
        // row and not add a second node.
        for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_LT(keys[i - 1], keys[i]) << level;
        if (level == 0) {
            EXPECT_EQ(static_cast<int32_t>(keys.size()), s.keyCount());
        }
        // Level 0 is skipped because down holds the row number of the key there, not a node index.
        for (int32_t n = s.head(level); level > 0 && n != -1; n = s.node(n).next) {
            const SkipList::Node& down = s.node(s.node(n).down);
            EXPECT_EQ(Key(down.first, down.second), Key(s.node(n).first, s.node(n).second));
            EXPECT_TRUE(below.count(Key(down.first, down.second)));
        }
    }
    EXPECT_EQ(nodes, s.usedNodes());
}

// Scans the levels bottom up and lets a later hit overwrite an earlier one, which leaves the
// highest level that lists the key. An absent key gives -1, as does an empty list, where topLevel
// is -1 and the loop does not run.
int heightOf(const SkipList& s, Key key) {
    int height = -1;
    for (int level = 0; level <= s.topLevel(); ++level) {
        const std::vector<Key> keys = levelKeys(s, level);
        if (std::find(keys.begin(), keys.end(), key) != keys.end()) height = level;
    }
    return height;
}

TEST(SkipList, HeightsFollowTheCounter) {
    SkipList s;
    // The height equals the number of trailing zero bits of the insertion count, starting at 1:
    // the 4th key (binary 100) gets 2, the 8th (1000) gets 3. Eight keys thus take 1+2+1+3+1+2+1+4
    // = 15 nodes.
    const int expected[] = {0, 1, 0, 2, 0, 1, 0, 3};
    for (int32_t i = 0; i < 8; ++i) s.insert(i, 0, i);
    for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(heightOf(s, {i, 0}), expected[i]) << i;
    EXPECT_EQ(s.topLevel(), 3);
    EXPECT_EQ(s.keyCount(), 8);
    EXPECT_EQ(s.usedNodes(), 15);
    EXPECT_EQ(s.capacity(), 16);  // grown before the eighth key, which needs four nodes
    expectWellFormed(s);
    // The same insertions in another order give every key the same height as
    // its position in the sequence.
    SkipList r;
    for (int32_t i = 7; i >= 0; --i) r.insert(i, 0, i);
    for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(heightOf(r, {7 - i, 0}), expected[i]) << i;
    expectWellFormed(r);
}

TEST(SkipList, DescendingInsertionStaysSortedAndReachable) {
    SkipList s;
    for (int32_t i = 500; i > 0; --i) ASSERT_TRUE(s.insert(i % 7, i, i));
    expectWellFormed(s);
    const std::vector<Key> keys = levelKeys(s, 0);
    ASSERT_EQ(keys.size(), 500u);
    // From 1 to 500, 7 is the smallest number with remainder 0 and 496 = 7 * 70 + 6 the largest
    // with remainder 6, so these two keys bound the sorted list.
    EXPECT_EQ(keys.front(), Key(0, 7));
    EXPECT_EQ(keys.back(), Key(6, 496));
    for (int32_t i = 1; i <= 500; ++i) {
        const int32_t n = s.findNode(i % 7, i);
        ASSERT_GE(n, 0) << i;
        EXPECT_EQ(s.node(n).down, i);
    }
    EXPECT_EQ(s.findNode(0, 8), -1);
}

TEST(SkipList, ExistingKeyMovesAndRemovalLowersTheTop) {
    SkipList s;
    for (int32_t i = 0; i < 8; ++i) s.insert(i, 0, i);
    EXPECT_FALSE(s.insert(3, 0, 42));
    EXPECT_EQ(s.keyCount(), 8);
    EXPECT_EQ(s.node(s.findNode(3, 0)).down, 42);
    // (7, 0) is the only key on level 3.
    EXPECT_TRUE(s.remove(7, 0));
    EXPECT_EQ(s.topLevel(), 2);
    EXPECT_FALSE(s.remove(7, 0));
    EXPECT_TRUE(s.remove(3, 0));  // the only key on level 2
    EXPECT_EQ(s.topLevel(), 1);
    expectWellFormed(s);
    for (int32_t i : {0, 1, 2, 4, 5, 6}) EXPECT_TRUE(s.remove(i, 0)) << i;
    EXPECT_EQ(s.topLevel(), -1);
    EXPECT_EQ(s.keyCount(), 0);
    EXPECT_EQ(s.usedNodes(), 0);
    EXPECT_EQ(s.findNode(1, 0), -1);
    EXPECT_FALSE(s.remove(1, 0));
    EXPECT_TRUE(s.insert(1, 0, 1));  // freed nodes are reused
    expectWellFormed(s);
}

TEST(SkipList, RandomOperationsMatchAnOrderedMap) {
    SkipList s;
    std::map<Key, int32_t> oracle;
    std::mt19937 gen(21);
    for (int step = 0; step < 6000; ++step) {
        // The cast comes before the subtraction because gen() is unsigned; both parts then run
        // from -20 to 19. With 1600 possible pairs in 6000 steps, many keys come up again.
        const Key k(static_cast<int32_t>(gen() % 40) - 20, static_cast<int32_t>(gen() % 40) - 20);
        if (gen() % 3 == 0) {
            ASSERT_EQ(s.remove(k.first, k.second), oracle.erase(k) == 1);
        } else {
            // The oracle is asked before it is updated, so insert must return true exactly when
            // the key was absent. Storing the step as the row makes a stale row visible after a
            // repeated insertion.
            ASSERT_EQ(s.insert(k.first, k.second, step), oracle.find(k) == oracle.end());
            oracle[k] = step;
        }
        if (step % 500 == 0) expectWellFormed(s);
    }
    expectWellFormed(s);
    std::vector<Key> expected;
    for (const auto& [k, row] : oracle) {
        expected.push_back(k);
        ASSERT_EQ(s.node(s.findNode(k.first, k.second)).down, row);
    }
    EXPECT_EQ(levelKeys(s, 0), expected);
    const int32_t lb = s.lowerBound(3, INT32_MIN);
    ASSERT_NE(lb, -1);
    EXPECT_EQ(Key(s.node(lb).first, s.node(lb).second), oracle.lower_bound(Key(3, INT32_MIN))->first);
}

// Rows (a, b) with a TreeII on (a, b) and an Inverted index on a.
class OrderedIndexes : public ::testing::Test {
protected:
    // The order of creation matters: the tree becomes index 0 and the inverted index 1, which the
    // copy test relies on when it calls indexAt.
    void SetUp() override {
        const ColumnSpec cols[] = {ColumnSpec(0, "a"), ColumnSpec(0, "b")};
        table = std::make_unique<Table>(cols, 2, "t");
        tree = table->addIntPairTreeIndex(0, 1);
        inverted = table->addInvertedIndex(0);
    }

    // Returns the slot that appendRow reserved. If the commit throws, the slot stays uncounted and
    // the next call gets the same number.
    int32_t add(int32_t a, int32_t b) {
        unsigned char* cells = nullptr;
        const int32_t r = table->appendRow(&cells);
        table->column(0).writeInt32(cells, a);
        table->column(1).writeInt32(cells, b);
        table->commitRow(Table::CommitIndex);
        return r;
    }

    static std::vector<int32_t> rows(Cursor c) {
        std::vector<int32_t> out;
        while (c.next()) out.push_back(c.current());
        return out;
    }

    std::unique_ptr<Table> table;
    TreeIID* tree = nullptr;
    InvertedD* inverted = nullptr;
};

TEST_F(OrderedIndexes, ExactAndPrefixQueries) {
    // The keys with prefix 3 go in with second values 9, -5, 4 and 0, so the expected row order 3,
    // 5, 4, 1 can come from sorting but not from insertion.
    const Key keys[] = {{4, 0}, {3, 9}, {2, 100}, {3, -5}, {3, 4}, {3, 0}, {5, -1}};
    for (const Key& k : keys) add(k.first, k.second);
    EXPECT_EQ(tree->find(3, 4), 4);
    EXPECT_EQ(tree->find(3, 5), -1);
    EXPECT_EQ(rows(tree->query(3, 4)), std::vector<int32_t>{4});
    EXPECT_TRUE(rows(tree->query(3, 1)).empty());
    EXPECT_EQ(rows(tree->queryPrefix(3)), (std::vector<int32_t>{3, 5, 4, 1}));
    EXPECT_EQ(rows(tree->queryPrefix(4)), std::vector<int32_t>{0});
    EXPECT_TRUE(rows(tree->queryPrefix(1)).empty());
    EXPECT_TRUE(rows(tree->queryPrefix(6)).empty());
    EXPECT_EQ(rows(tree->queryPrefix(5)), std::vector<int32_t>{6});
    EXPECT_TRUE(tree->covers(1));
    EXPECT_FALSE(tree->covers(2));
    EXPECT_EQ(tree->storage().keyCount(), 7);

    table->deleteRow(5);  // (3, 0)
    EXPECT_EQ(rows(tree->queryPrefix(3)), (std::vector<int32_t>{3, 4, 1}));
    EXPECT_EQ(tree->find(3, 0), -1);
    EXPECT_EQ(tree->find(3, 4), 4);
    // Physical row 6 has moved up to logical 5, while row 4 lies before the deleted row and keeps
    // its number.
    EXPECT_EQ(tree->find(5, -1), 5);  // logical numbers
}

TEST(TreeIndex, PrefixBoundsAtTheEndsOfInt) {
    const ColumnSpec cols[] = {ColumnSpec(0, "a"), ColumnSpec(0, "b")};
    Table t(cols, 2, "t");
    TreeIID* tree = t.addIntPairTreeIndex(0, 1);
    // INT32_MAX has no successor, so a range end formed as prefix + 1 would overflow. The extreme
    // second values check that keys at both ends of prefix 3 are kept and that the neighbours (2,
    // INT32_MAX) and (4, INT32_MIN) stay out.
    const Key keys[] = {{3, INT32_MIN}, {3, INT32_MAX}, {4, INT32_MIN}, {2, INT32_MAX},
                        {INT32_MAX, INT32_MIN}, {INT32_MAX, 5}, {INT32_MIN, 0}};
    for (const Key& k : keys) {
        RowRef r = RowRef::newRow(&t);
        r.setInt(0, k.first);
        r.setInt(1, k.second);
        r.commit();
    }
    auto rows = [](Cursor c) {
        std::vector<int32_t> out;
        while (c.next()) out.push_back(c.current());
        return out;
    };
    EXPECT_EQ(rows(tree->queryPrefix(3)), (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(rows(tree->queryPrefix(4)), std::vector<int32_t>{2});
    EXPECT_EQ(rows(tree->queryPrefix(INT32_MAX)), (std::vector<int32_t>{4, 5}));
    EXPECT_EQ(rows(tree->queryPrefix(INT32_MIN)), std::vector<int32_t>{6});
}

TEST_F(OrderedIndexes, PrefixStopsAtTheNextKeyNotAtItsRow) {
    // Two keys may name one row; the walk still ends at the next prefix.
    add(3, 1);
    add(4, 1);
    tree->insert(3, 2, 1);  // (3, 2) -> row 1, which also holds (4, 1)
    // A walk that compared cells would read 4 in the first column of row 1 and leave that row out.
    EXPECT_EQ(rows(tree->queryPrefix(3)), (std::vector<int32_t>{0, 1}));
}

TEST_F(OrderedIndexes, UpdatesMoveTreeKeys) {
    for (int32_t i = 0; i < 5; ++i) add(i, i);
    RowRef r(table.get(), 2);
    r.setInt(1, 20);
    r.commit();
    EXPECT_EQ(tree->find(2, 2), -1);
    EXPECT_EQ(tree->find(2, 20), 2);
    EXPECT_EQ(tree->storage().keyCount(), 5);
    // No uniqueness check: the key of row 1 moves to row 3.
    RowRef onto(table.get(), 3);
    onto.setInt(0, 1);
    onto.setInt(1, 1);
    EXPECT_THROW(onto.commit(), TableError);  // the inverted index refuses updates of its column
    EXPECT_EQ(tree->find(3, 3), 3);
    RowRef second(table.get(), 3);
    second.setInt(1, 3);  // same value, only the tree's second column
    second.commit();
    // Entering (1, 1) through the index itself takes the key away from row 1. No key is added, so
    // the count stays at 5 and a single remove clears it.
    tree->insert(1, 1, 3);
    EXPECT_EQ(tree->find(1, 1), 3);
    EXPECT_EQ(tree->storage().keyCount(), 5);
    EXPECT_TRUE(tree->remove(1, 1));
    EXPECT_FALSE(tree->remove(1, 1));
    EXPECT_THROW(tree->insert(0, 0, 5), TableError);
    EXPECT_THROW(tree->insert(0, 0, -1), TableError);
}

TEST_F(OrderedIndexes, InvertedListsRowsNewestFirst) {
    for (int32_t a : {1, 2, 1, 1, 3, 2}) add(a, 0);
    EXPECT_EQ(rows(inverted->query(1)), (std::vector<int32_t>{3, 2, 0}));
    EXPECT_EQ(rows(inverted->query(2)), (std::vector<int32_t>{5, 1}));
    // Three ways to find nothing: 0 has a list head but no rows, 8 lies just past the eight heads
    // the index starts with, and -4 is negative and is not indexed.
    EXPECT_TRUE(rows(inverted->query(0)).empty());
    EXPECT_TRUE(rows(inverted->query(8)).empty());
    EXPECT_TRUE(rows(inverted->query(-4)).empty());
    EXPECT_TRUE(inverted->covers(0));
    EXPECT_FALSE(inverted->covers(1));
    table->deleteRow(2);  // physical 2
    EXPECT_EQ(rows(inverted->query(1)), (std::vector<int32_t>{3, 0}));
    // The index takes the caller's word for the key: row 1 holds 2 in this column, yet it goes to
    // the front of the list for 1.
    inverted->insert(1, 1);  // logical 1 = physical 1
    EXPECT_EQ(rows(inverted->query(1)), (std::vector<int32_t>{1, 3, 0}));
    EXPECT_THROW(inverted->insert(1, 5), TableError);
}

TEST_F(OrderedIndexes, InvertedGrowthAndNegativeKeys) {
    const InvertedList& list = inverted->storage();
    EXPECT_EQ(list.headCount(), 8);
    EXPECT_EQ(list.capacity(), 8);
    // The head count doubles until it exceeds the key: 20 takes it from 8 through 16 to 32, 31
    // still fits, and 32 needs 64.
    add(20, 0);
    EXPECT_EQ(list.headCount(), 32);
    add(31, 0);
    EXPECT_EQ(list.headCount(), 32);
    add(32, 0);
    EXPECT_EQ(list.headCount(), 64);
    add(-3, 0);  // not indexed
    EXPECT_EQ(list.count(), 3);
    for (int32_t i = 0; i < 10; ++i) add(5, i);
    EXPECT_EQ(list.count(), 13);
    EXPECT_EQ(list.capacity(), 16);
    EXPECT_EQ(rows(inverted->query(5)).size(), 10u);
    EXPECT_EQ(rows(inverted->query(20)), std::vector<int32_t>{0});
    InvertedList big;
    EXPECT_THROW(big.add(INT32_MAX, 0), std::bad_array_new_length);
    // This is the smallest key whose head count would have to be 2^31, one more than an int32_t
    // holds. The refusal leaves the eight heads as they were.
    EXPECT_THROW(big.add(1 << 30, 0), std::bad_array_new_length);
    EXPECT_EQ(big.headCount(), 8);
}

TEST_F(OrderedIndexes, ACommitThatAnIndexRefusesAddsNoRow) {
    add(1, 1);
    unsigned char* cells = nullptr;
    table->appendRow(&cells);
    table->column(0).writeInt32(cells, 1 << 30);  // beyond what an inverted index can hold
    table->column(1).writeInt32(cells, 0);
    EXPECT_THROW(table->commitRow(Table::CommitIndex), std::bad_array_new_length);
    EXPECT_EQ(table->rowCount(), 1);
    // The tree was created before the inverted index, so a key entered there before the throw has
    // to be taken out again. The count and the lookup check that no trace of the row is left.
    EXPECT_EQ(tree->storage().keyCount(), 1);
    EXPECT_EQ(tree->find(1 << 30, 0), -1);
    EXPECT_EQ(add(2, 2), 1);
    EXPECT_EQ(tree->find(2, 2), 1);
}

TEST_F(OrderedIndexes, InvertedRefusesUpdatesOfItsColumn) {
    add(1, 1);
    RowRef r(table.get(), 0);
    r.setInt(0, 2);
    try {
        r.commit();
        FAIL() << "no exception";
    } catch (const TableError& e) {
        EXPECT_STREQ(e.what(), "Inverted index unsupported operation: update");
    }
    // Refused before any index moved or any cell changed.
    EXPECT_EQ(RowRef(table.get(), 0).getInt(0), 1);
    EXPECT_EQ(tree->find(1, 1), 0);
    EXPECT_EQ(tree->find(2, 1), -1);
    // Other columns may change.
    RowRef other(table.get(), 0);
    other.setInt(1, 5);
    EXPECT_NO_THROW(other.commit());
    EXPECT_EQ(tree->find(1, 5), 0);
}

TEST_F(OrderedIndexes, CompactionAndCopiesRebuildBothIndexes) {
    for (int32_t i = 0; i < 30; ++i) add(i % 3, i);
    // Logical numbers shift as rows go: once row 0 is gone, 5 means physical 6, then 7, and with
    // three rows missing 20 means 23.
    for (int32_t l : {0, 5, 5, 20}) table->deleteRow(l);  // physical 0, 6, 7, 23
    Table copy(*table);
    auto* copyTree = dynamic_cast<TreeIID*>(copy.indexAt(0));
    auto* copyInverted = dynamic_cast<InvertedD*>(copy.indexAt(1));
    ASSERT_NE(copyTree, nullptr);
    ASSERT_NE(copyInverted, nullptr);
    EXPECT_EQ(copyTree->table(), &copy);
    // Cursors give physical rows, so equal lists mean that the copy kept the gaps instead of
    // closing them.
    EXPECT_EQ(rows(copyTree->queryPrefix(1)), rows(tree->queryPrefix(1)));
    EXPECT_EQ(rows(copyInverted->query(2)), rows(inverted->query(2)));

    table->compact();
    EXPECT_EQ(table->rowCount(), 26);
    EXPECT_EQ(tree->storage().keyCount(), 26);
    EXPECT_EQ(inverted->storage().count(), 26);
    EXPECT_EQ(tree->find(1, 1), 0);
    EXPECT_EQ(tree->find(0, 6), -1);
    EXPECT_EQ(tree->find(1, 7), -1);
    EXPECT_EQ(tree->find(1, 4), 3);
    std::vector<int32_t> ones;
    // Reads the second column through the physical row and so follows rows by content: the values
    // with i % 3 == 1, without the deleted 7.
    for (Cursor c = inverted->query(1); c.next();) ones.push_back(RowRef(table.get(), PhysicalRow{c.current()}).getInt(1));
    EXPECT_EQ(ones, (std::vector<int32_t>{28, 25, 22, 19, 16, 13, 10, 4, 1}));
    std::vector<int32_t> prefix;
    for (Cursor c = tree->queryPrefix(1); c.next();) prefix.push_back(RowRef(table.get(), PhysicalRow{c.current()}).getInt(1));
    EXPECT_EQ(prefix, (std::vector<int32_t>{1, 4, 10, 13, 16, 19, 22, 25, 28}));
    expectWellFormed(tree->storage());
}

}  // namespace

}  // namespace ordered_index_test
