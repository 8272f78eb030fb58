/*
 * Checks a chained hash table and the row indexes built on it, for int, int-pair and string keys.
 * The first tests drive put, remove and lookup directly and read the node array: bucket heads come
 * first, and the other nodes wait on a free list until a collision takes one. The fixture tests
 * then change rows through RowRef commits and table deletions and look at what the indexes answer
 * afterwards. Two row numberings meet here: nodes store physical row numbers while find and
 * cursors give logical ones, so the two differ once an earlier row is deleted.
 */
#include "table/HashIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "table/RowRef.h"
#include "table/Table.h"
#include "table/TableError.h"

namespace hash_index_test {

using namespace Varnel::DB;

namespace {

// `count` int keys, starting from `from`, that fall into `bucket` of a fresh table.
std::vector<int32_t> keysInBucket(uint32_t bucket, int count, int32_t from = 0) {
    // The bucket of a key depends on the capacity, so the keys share a bucket only while a table
    // still has the fresh capacity of 8. After a doubling they may spread out.
    const HashTable<IntKey> fresh;
    std::vector<int32_t> keys;
    for (int32_t k = from; static_cast<int>(keys.size()) < count; ++k)
        if (fresh.bucketOf(k) == bucket) keys.push_back(k);
    return keys;
}

// Node numbers of one bucket's chain, head first. A bucket's head is the node with the bucket's
// own number, so an empty bucket still has a node; its value of -1 is the sign of emptiness and
// has to be tested before walking.
std::vector<int32_t> chain(const HashTable<IntKey>& h, uint32_t bucket) {
    std::vector<int32_t> nodes;
    if (h.node(bucket).value == -1) return nodes;
    for (int32_t i = static_cast<int32_t>(bucket); i != -1; i = h.node(i).next) nodes.push_back(i);
    return nodes;
}

// Free nodes in the order they will be handed out. They are linked through the same `next` field
// as the chains, with -1 as the end, so a node can be on a chain or on this list but not both.
std::vector<int64_t> freeList(const HashTable<IntKey>& h) {
    std::vector<int64_t> nodes;
    for (int64_t i = h.freeHead(); i != -1; i = h.node(i).next) nodes.push_back(i);
    return nodes;
}

TEST(HashFunctions, Values) {
    // An int hashes to its product with 0x9e3779b9 modulo 2^32, so -1 gives the negated constant
    // and 3 wraps around.
    EXPECT_EQ(IntKey::hash(1), 0x9e3779b9u);
    EXPECT_EQ(IntKey::hash(-1), static_cast<uint32_t>(-0x9e3779b9LL));
    EXPECT_EQ(IntKey::hash(3), 3u * 0x9e3779b9u);
    // A product is the same in either order, so (2, 5) and (5, 2) share a hash and only the key
    // comparison tells them apart.
    EXPECT_EQ(IntPairKey::hash({2, 5}), IntKey::hash(5) * IntKey::hash(2));
    // Each step multiplies by 31 and adds the next character: 97 * 31 + 98 = 3105.
    EXPECT_EQ(StringKey::hash("ab"), 3105u);
    // Characters count as signed: 0xE9 is 233 as a byte but enters as -23, which wraps to 2^32 -
    // 23.
    EXPECT_EQ(StringKey::hash("\xE9"), 4294967296u - 23u);
    EXPECT_EQ(StringKey::hash(""), 0u);
}

TEST(HashTable, BucketsFollowTheHashOrder) {
    // Buckets come from the high bits of the hash, in hash order at every
    // capacity; rehashing relies on that to fill the new buckets in order.
    std::mt19937 gen(3);
    for (uint64_t capacity : {8u, 16u, 1024u, 1u << 20}) {
        SCOPED_TRACE(capacity);
        HashTable<IntKey> h(capacity);
        // Half the nodes plus one are bucket heads, for example 5 of 8 or 9 of 16. The rest are
        // left for collisions.
        ASSERT_EQ(h.bucketCount(), capacity / 2 + 1);
        std::vector<int32_t> keys(2000);
        for (int32_t& k : keys) k = static_cast<int32_t>(gen());
        // Edge keys: 0 hashes to 0, the lowest hash, and INT32_MIN times an odd constant is
        // exactly 2^31, the middle of the range.
        keys.push_back(0);
        keys.push_back(INT32_MIN);
        // Sorting by unsigned hash lets neighbours be compared below: bucket numbers may repeat
        // but must not step back.
        std::sort(keys.begin(), keys.end(),
                  [](int32_t a, int32_t b) { return IntKey::hash(a) < IntKey::hash(b); });
        for (std::size_t i = 0; i < keys.size(); ++i) {
            ASSERT_LT(h.bucketOf(keys[i]), h.bucketCount());
            if (i > 0) {
                ASSERT_LE(h.bucketOf(keys[i - 1]), h.bucketOf(keys[i]));
            }
        }
        EXPECT_EQ(h.bucketOf(0), 0u);
    }
    // Consecutive keys spread over the buckets.
    HashTable<IntKey> h(1u << 16);
    // Capacity 65536 gives 32769 buckets for 20000 keys. Purely random placement would fill
    // roughly 15000 of them, so the limit of 16000 asks for a better spread than chance.
    std::vector<char> used(h.bucketCount());
    for (int32_t k = 0; k < 20000; ++k) used[h.bucketOf(k)] = 1;
    EXPECT_GT(std::count(used.begin(), used.end(), 1), 16000);
}

TEST(HashTable, FreshLayout) {
    HashTable<IntKey> h;
    EXPECT_EQ(h.capacity(), 8u);
    EXPECT_EQ(h.bucketCount(), 5u);
    EXPECT_EQ(h.count(), 0u);
    for (uint32_t b = 0; b < 5; ++b) {
        EXPECT_EQ(h.node(b).value, -1);
        EXPECT_EQ(h.node(b).next, -1);
    }
    // Buckets take nodes 0 to 4, which leaves 5, 6 and 7 for collisions, handed out in ascending
    // order.
    EXPECT_EQ(freeList(h), (std::vector<int64_t>{5, 6, 7}));
}

TEST(HashTable, CollisionsTakeFreeNodesThenCapacityDoubles) {
    HashTable<IntKey> h;
    // Four keys in one bucket are the most a table of 8 can chain: the head at node 2 plus the
    // three free nodes.
    const std::vector<int32_t> same = keysInBucket(2, 4);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(h.put(same[i], 10 + i));
    EXPECT_EQ(chain(h, 2), (std::vector<int32_t>{2, 5, 6, 7}));
    EXPECT_EQ(h.freeHead(), -1);
    EXPECT_EQ(h.capacity(), 8u);
    // Any next insertion doubles first, even one into an empty bucket.
    const int32_t other = keysInBucket(0, 1)[0];
    EXPECT_TRUE(h.put(other, 99));
    EXPECT_EQ(h.capacity(), 16u);
    EXPECT_EQ(h.bucketCount(), 9u);
    EXPECT_EQ(h.count(), 5u);
    // Doubling rehashes, so nodes may sit elsewhere afterwards. Values are therefore reached
    // through lookup and not through the old node numbers.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(h.node(h.lookup(same[i])).value, 10 + i);
    EXPECT_EQ(h.node(h.lookup(other)).value, 99);
}

// put returns true only for a key that was absent. For a present key it overwrites the value in
// place, so the count stays at 1.
TEST(HashTable, ExistingKeyMovesToTheNewRow) {
    HashTable<IntKey> h;
    EXPECT_TRUE(h.put(4, 1));
    EXPECT_FALSE(h.put(4, 2));
    EXPECT_EQ(h.count(), 1u);
    EXPECT_EQ(h.node(h.lookup(4)).value, 2);
}

// A bucket head cannot be unlinked, since its position is the bucket's number. Removing it copies
// the chain's last node into it instead and frees that last node: 1, 5, 6 becomes 1, 5 with the
// contents of 6 now in node 1. A node number kept across a remove can therefore name another key
// or a free node.
TEST(HashTable, RemovingAChainHeadMovesTheTailIntoIt) {
    HashTable<IntKey> h;
    const std::vector<int32_t> same = keysInBucket(1, 3);
    for (int i = 0; i < 3; ++i) h.put(same[i], i);
    ASSERT_EQ(chain(h, 1), (std::vector<int32_t>{1, 5, 6}));
    EXPECT_TRUE(h.remove(same[0]));
    EXPECT_EQ(h.node(1).key, same[2]);
    EXPECT_EQ(h.node(1).value, 2);
    EXPECT_EQ(chain(h, 1), (std::vector<int32_t>{1, 5}));
    EXPECT_EQ(h.freeHead(), 6);
    // Freed nodes go to the front of the list, so 6 is reused before 7.
    EXPECT_EQ(freeList(h), (std::vector<int64_t>{6, 7}));
    EXPECT_FALSE(h.remove(same[0]));
    EXPECT_TRUE(h.remove(same[1]));
    EXPECT_TRUE(h.remove(same[2]));  // the bucket node itself becomes empty
    EXPECT_EQ(h.node(1).value, -1);
    EXPECT_EQ(h.count(), 0u);
    EXPECT_FALSE(h.remove(same[2]));
}

// The table halves on removal once three times the count falls below the capacity. With 16 nodes,
// six keys stay (18 >= 16) and five shrink it.
TEST(HashTable, ShrinksBelowAThirdButNeverUnderEight) {
    HashTable<IntKey> h;
    for (int32_t k = 0; k < 9; ++k) h.put(k, k);
    // Nine keys cannot fit in 8 nodes, so the table must have doubled by now.
    ASSERT_EQ(h.capacity(), 16u);
    for (int32_t k = 0; k < 3; ++k) h.remove(k);
    EXPECT_EQ(h.count(), 6u);
    EXPECT_EQ(h.capacity(), 16u);
    h.remove(3);  // count 5: 15 < 16
    EXPECT_EQ(h.capacity(), 8u);
    for (int32_t k = 4; k < 9; ++k) EXPECT_EQ(h.node(h.lookup(k)).value, k);
    for (int32_t k = 4; k < 9; ++k) h.remove(k);
    EXPECT_EQ(h.capacity(), 8u);
    EXPECT_EQ(h.count(), 0u);
}

TEST(HashTable, RandomOperationsMatchAMap) {
    // Only 300 * 7 = 2100 different keys occur in 20000 steps, so overwrites, hits and misses of
    // remove, growth and shrinking all get mixed.
    HashTable<IntPairKey> h;
    std::unordered_map<int64_t, int32_t> oracle;
    std::mt19937 gen(11);
    for (int step = 0; step < 20000; ++step) {
        const IntPair k{static_cast<int32_t>(gen() % 300), static_cast<int32_t>(gen() % 7) - 3};
        // The pair is packed with `first` in the high half. The cast to uint32_t keeps a negative
        // `second` from sign-extending over it: -1 fills only the low 32 bits.
        const int64_t key = (int64_t{k.first} << 32) ^ static_cast<uint32_t>(k.second);
        if (gen() % 3 == 0) {
            ASSERT_EQ(h.remove(k), oracle.erase(key) == 1);
        } else {
            const auto row = static_cast<int32_t>(step);
            ASSERT_EQ(h.put(k, row), oracle.find(key) == oracle.end());
            oracle[key] = row;
        }
        ASSERT_EQ(h.count(), oracle.size());
        ASSERT_GE(h.capacity(), 8u);
        if (h.capacity() > 8) {
            // The bound is half the capacity and not all of it, because a doubling may leave the
            // table sparser than the shrink rule allows: five keys after a crowded bucket have 16
            // nodes, where 15 < 16 but 15 >= 8. Only a later removal applies the shrink rule.
            ASSERT_GE(h.count() * 3, h.capacity() / 2);
        }
    }
    for (const auto& [key, row] : oracle) {
        const IntPair k{static_cast<int32_t>(key >> 32), static_cast<int32_t>(static_cast<uint32_t>(key))};
        ASSERT_EQ(h.node(h.lookup(k)).value, row);
    }
}

// Rows (id, parity, name, half) = (r, r % 2, "n<r>", r / 2) with a hash index
// on id, one on (parity, half) and one on name.
class HashIndexes : public ::testing::Test {
protected:
    void SetUp() override {
        const ColumnSpec cols[] = {ColumnSpec(0, "id"), ColumnSpec(0, "parity"), ColumnSpec(3, "name"),
                                   ColumnSpec(0, "half")};
        table = std::make_unique<Table>(cols, 4, "t");
        // Rows go in before any index exists, so adding an index has to pick up the rows already
        // stored. The pairs are unique because r = 2 * half + parity; row 5 is (1, 2).
        for (int32_t r = 0; r < 6; ++r) add(r, r % 2, (std::string("n") + std::to_string(r)).c_str(), r / 2);
        ids = table->addIntHashIndex(0);
        pairs = table->addIntPairHashIndex(1, 3);
        names = table->addStringHashIndex(2);
    }

    // Appends and commits one row and returns its number. This is an insert, not an update, so a
    // key already in use is not refused.
    int32_t add(int32_t id, int32_t parity, const char* name, int32_t half) {
        RowRef r = RowRef::newRow(table.get());
        r.setInt(0, id);
        r.setInt(1, parity);
        r.setString(2, name);
        r.setInt(3, half);
        r.commit();
        return r.row();
    }

    std::unique_ptr<Table> table;
    HashID* ids = nullptr;
    HashIID* pairs = nullptr;
    HashSD* names = nullptr;
};

TEST_F(HashIndexes, FindQueryAndCovers) {
    EXPECT_EQ(ids->find(4), 4);
    EXPECT_EQ(ids->find(40), -1);
    EXPECT_EQ(pairs->find(1, 1), 3);
    EXPECT_EQ(pairs->find(3, 1), -1);
    EXPECT_EQ(names->find("n5"), 5);
    EXPECT_EQ(names->find("n"), -1);
    EXPECT_EQ(names->find(nullptr), -1);
    EXPECT_TRUE(ids->covers(0));
    EXPECT_FALSE(ids->covers(1));
    EXPECT_TRUE(pairs->covers(1));
    EXPECT_FALSE(pairs->covers(2));
    EXPECT_TRUE(pairs->covers(3));
    EXPECT_TRUE(names->covers(2));
    EXPECT_EQ(ids->noop(), 0);
    EXPECT_EQ(table->indexAt(2), names);
    EXPECT_EQ(table->indexAt(3), nullptr);

    // A copied cursor shares its position with the original, by construction and by assignment
    // alike. Each of these queries has one match, so once either copy has taken it the other finds
    // nothing.
    Cursor c = names->query("n2");
    Cursor shared = c;
    EXPECT_EQ(c.current(), -1);
    EXPECT_TRUE(shared.next());  // advances the walk that c shares
    EXPECT_EQ(shared.current(), 2);
    EXPECT_FALSE(c.next());
    Cursor none = ids->query(77);
    EXPECT_FALSE(none.next());
    Cursor pair = pairs->query(1, 0);
    none = pair;
    EXPECT_TRUE(none.next());
    EXPECT_EQ(none.current(), 1);
    EXPECT_FALSE(pair.next());
    EXPECT_FALSE(Cursor().next());
}

// A clone made with `true` is filled from the table's live rows, and one made with `false` starts
// empty. With row 2 gone, old row 5 is logical row 4, so both "n5" and the pair (1, 2) must answer
// 4.
TEST_F(HashIndexes, FilledClonesHoldTheLiveRows) {
    table->deleteRow(2);
    std::unique_ptr<Index> clone = names->clone(table.get(), true);
    auto* copy = dynamic_cast<HashSD*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->storage().count(), 5u);
    EXPECT_EQ(copy->find("n2"), -1);
    EXPECT_EQ(copy->find("n5"), 4);
    std::unique_ptr<Index> empty = ids->clone(table.get(), false);
    EXPECT_EQ(dynamic_cast<HashID*>(empty.get())->storage().count(), 0u);
    EXPECT_EQ(dynamic_cast<HashIID*>(pairs->clone(table.get(), true).get())->find(1, 2), 4);
}

// Deletion has to release the row's keys in the indexes, or the update of row 0 to id 2 and "n2"
// would be refused as a duplicate.
TEST_F(HashIndexes, DeletedRowsAreAbsentAndTheirKeysFree) {
    table->deleteRow(2);  // id 2, "n2"
    EXPECT_EQ(ids->find(2), -1);
    EXPECT_EQ(ids->find(3), 2);  // logical numbers
    EXPECT_EQ(names->find("n2"), -1);
    EXPECT_FALSE(names->query("n2").next());
    // An update may take a deleted row's key.
    RowRef r(table.get(), 0);
    r.setInt(0, 2);
    r.setString(2, "n2");
    r.commit();
    EXPECT_EQ(ids->find(2), 0);
    EXPECT_EQ(names->find("n2"), 0);
    EXPECT_EQ(ids->find(0), -1);
    EXPECT_EQ(names->find("n0"), -1);
}

TEST_F(HashIndexes, UpdatesRefuseKeysOfOtherLiveRows) {
    struct Case {
        const char* name;
        void (*change)(RowRef&);
        const char* message;
    };
    // Row 3 holds id 3 and pair (1, 1), and row 4 holds "n4", so each change collides in exactly
    // one index. The pair case sets only `half`; the parity of 1 comes from the row itself.
    const Case cases[] = {
        {"int", [](RowRef& r) { r.setInt(0, 3); }, "Duplicated int for hash: 3"},
        {"pair", [](RowRef& r) { r.setInt(3, 1); }, "Duplicated int, int for hash: 1, 1"},
        {"string", [](RowRef& r) { r.setString(2, "n4"); }, "Duplicated string for hash: n4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RowRef r(table.get(), 1);  // (1, 1, "n1", 0)
        r.setInt(0, 10);           // free keys first: the refusal must undo nothing
        r.setString(2, "fresh");
        c.change(r);
        try {
            // All keys must be checked before any cell or index is written. Otherwise id 10 or
            // "fresh" would already be in place when a later index refuses.
            r.commit();
            FAIL() << "no exception";
        } catch (const TableError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // Nothing changed: neither the cells nor any index.
        EXPECT_EQ(RowRef(table.get(), 1).getInt(0), 1);
        EXPECT_STREQ(RowRef(table.get(), 1).getString(2), "n1");
        EXPECT_EQ(ids->find(1), 1);
        EXPECT_EQ(ids->find(10), -1);
        EXPECT_EQ(pairs->find(1, 0), 1);
        EXPECT_EQ(names->find("n1"), 1);
        EXPECT_EQ(names->find("fresh"), -1);
        EXPECT_EQ(ids->storage().count(), 6u);
    }
    // Giving a row its own keys again is not a duplicate.
    RowRef same(table.get(), 1);
    same.setInt(0, 1);
    same.setString(2, "n1");
    EXPECT_NO_THROW(same.commit());
    EXPECT_NO_THROW(same.commit());
    EXPECT_EQ(names->find("n1"), 1);
    EXPECT_EQ(names->storage().count(), 6u);
}

// When only one column of a pair is pending, the other half of the key is read from the stored
// row: setting `half` to 9 turns (0, 2) into (0, 9). The old pair must leave the index in the same
// commit.
TEST_F(HashIndexes, PairUpdatesTakeTheStoredMember) {
    RowRef r(table.get(), 4);  // (0, 2)
    r.setInt(3, 9);
    r.commit();
    EXPECT_EQ(pairs->find(0, 2), -1);
    EXPECT_EQ(pairs->find(0, 9), 4);
    RowRef both(table.get(), 4);
    both.setInt(1, 7);
    both.setInt(3, 8);
    both.setInt(3, 6);  // the last pending value is the one stored and indexed
    both.commit();
    EXPECT_EQ(pairs->find(0, 9), -1);
    EXPECT_EQ(pairs->find(7, 8), -1);
    EXPECT_EQ(pairs->find(7, 6), 4);
    EXPECT_EQ(RowRef(table.get(), 4).getInt(3), 6);
    EXPECT_EQ(pairs->storage().count(), 6u);
}

// A row with a null text has no entry in the string index. Updates to and from null therefore add
// or remove an entry, and the count goes 6, 7, 6.
TEST_F(HashIndexes, NullTextsAreNotIndexed) {
    const int32_t row = add(10, 0, nullptr, 10);
    EXPECT_EQ(names->storage().count(), 6u);
    EXPECT_EQ(names->find(""), -1);
    RowRef r(table.get(), row);
    r.setString(2, "named");
    r.commit();
    EXPECT_EQ(names->find("named"), row);
    RowRef back(table.get(), row);
    back.setString(2, nullptr);
    back.commit();
    EXPECT_EQ(names->find("named"), -1);
    EXPECT_EQ(RowRef(table.get(), row).getString(2), nullptr);
    EXPECT_EQ(names->storage().count(), 6u);
}

TEST_F(HashIndexes, DuplicateKeysWithoutUpdate) {
    // Non-update inserts do not check: the key moves to the newest row.
    const int32_t row = add(3, 1, "n3", 1);
    EXPECT_EQ(ids->find(3), row);
    EXPECT_EQ(names->find("n3"), row);
    EXPECT_EQ(ids->storage().count(), 6u);
    // Renaming the older row leaves the newer one findable, and the key does
    // not keep naming the older row's released text.
    RowRef older(table.get(), 3);
    older.setString(2, "renamed");
    older.setInt(0, 33);
    older.commit();
    EXPECT_EQ(names->find("n3"), row);
    EXPECT_EQ(ids->find(3), row);
    EXPECT_EQ(names->find("renamed"), 3);
    EXPECT_EQ(names->storage().node(names->storage().lookup("n3")).key, RowRef(table.get(), row).getString(2));
}

TEST_F(HashIndexes, ExplicitInsertAndRemove) {
    // Direct inserts do not compare the key with the row's cells: row 5 keeps id 5 and is also
    // found under 100.
    ids->insert(100, 5);
    EXPECT_EQ(ids->find(100), 5);
    EXPECT_TRUE(ids->remove(100));
    EXPECT_FALSE(ids->remove(100));
    pairs->insert(7, 7, 0);  // (parity, half)
    EXPECT_EQ(pairs->find(7, 7), 0);
    EXPECT_TRUE(pairs->remove(7, 7));
    // The text is static so that it outlives its entry in the index.
    static const char text[] = "kept by caller";
    names->insert(text, 2);
    EXPECT_EQ(names->find("kept by caller"), 2);
    EXPECT_TRUE(names->remove(text));
    EXPECT_FALSE(names->remove(nullptr));
    // Rows that are not live cannot be entered.
    for (int32_t bad : {-1, 6, 1000}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(ids->insert(1, bad), TableError);
        EXPECT_THROW(pairs->insert(1, 1, bad), TableError);
        EXPECT_THROW(names->insert("x", bad), TableError);
    }
    table->deleteRow(0);
    ids->insert(500, 0);  // logical 0 is physical 1 now
    EXPECT_EQ(ids->storage().node(ids->storage().lookup(500)).value, 1);
    EXPECT_EQ(ids->find(500), 0);
}

// Covers a wrong column type, a column number past the end and a negative one. A refused call must
// leave no index behind, hence the final count of 0.
TEST(HashIndexColumns, WrongColumnsAreRefused) {
    const ColumnSpec cols[] = {ColumnSpec(0, "i"), ColumnSpec(3, "s"), ColumnSpec(1, "l")};
    Table t(cols, 3, "t");
    EXPECT_THROW(t.addStringHashIndex(0), TableError);
    EXPECT_THROW(t.addIntHashIndex(1), TableError);
    EXPECT_THROW(t.addIntHashIndex(2), TableError);
    EXPECT_THROW(t.addIntHashIndex(3), TableError);
    EXPECT_THROW(t.addIntPairHashIndex(0, -1), TableError);
    EXPECT_EQ(t.indexCount(), 0);
}

TEST(HashIndexReferences, KeysAreTranslatedThroughTheReferencedTable) {
    const ColumnSpec targetCols[] = {ColumnSpec(0, "v")};
    Table target(targetCols, 1, "target");
    for (int i = 0; i < 5; ++i) {
        RowRef r = RowRef::newRow(&target);
        r.setInt(0, i);
        r.commit();
    }
    const ColumnSpec cols[] = {ColumnSpec::reference(&target)};
    Table t(cols, 1, "t");
    HashID* index = t.addIntHashIndex(0);
    // Deleting physical row 1 makes logical and physical numbers of the target differ from there
    // on.
    target.deleteRow(1);
    RowRef r = RowRef::newRow(&t);
    r.setReference(0, 2);  // logical 2 = physical 3
    r.commit();
    EXPECT_EQ(t.column(0).readInt32(t.rowData(0)), 3);
    // find takes a logical row of the target and translates it before the lookup: 2 becomes 3 and
    // hits, while 3 becomes 4 and misses. The storage itself is keyed by the physical 3.
    EXPECT_EQ(index->find(2), 0);
    EXPECT_EQ(index->find(3), -1);
    EXPECT_EQ(index->storage().node(index->storage().lookup(3)).value, 0);
}

TEST(HashIndexGrowth, ManyRowsThroughATable) {
    const ColumnSpec cols[] = {ColumnSpec(0, "k"), ColumnSpec(3, "s")};
    Table t(cols, 2, "t");
    HashID* ints = t.addIntHashIndex(0);
    HashSD* texts = t.addStringHashIndex(1);
    std::mt19937 gen(5);
    std::vector<int32_t> keys(20000);
    // Distinct keys from -50000 up to 158322081. The unsigned arithmetic wraps for the first
    // seven, and the cast to int32_t turns them negative again.
    for (std::size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<int32_t>(i * 7919 - 50000);
    std::shuffle(keys.begin(), keys.end(), gen);
    for (int32_t k : keys) {
        unsigned char* cells = nullptr;
        t.appendRow(&cells);
        t.column(0).writeInt32(cells, k);
        const std::string s = std::to_string(k);
        t.column(1).writeString(cells, const_cast<char*>(s.c_str()));
        // The text belongs to `s`, which dies at the end of this pass, so the commit has to copy
        // it. Entering the row into the indexes is a separate flag.
        t.commitRow(Table::CommitCopyStrings | Table::CommitIndex);
    }
    EXPECT_EQ(ints->storage().count(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
        ASSERT_EQ(ints->find(keys[i]), static_cast<int32_t>(i));
        ASSERT_EQ(texts->find(std::to_string(keys[i]).c_str()), static_cast<int32_t>(i));
    }
    // 50001 is not a multiple of 7919, so 1 is not among the keys.
    EXPECT_EQ(ints->find(1), -1);
}

}  // namespace

}  // namespace hash_index_test
