/*
 * Checks how a table numbers its rows once some are deleted, and how compaction closes the gaps. A
 * deletion marks the row in a bitmap and keeps its slot; logical numbers count live rows, physical
 * numbers count slots, and the bitmap's counts turn one into the other. Compacting moves the live
 * rows together, renumbers the references to them, drops rows whose target is gone and starts
 * again with an empty bitmap. The tests of linked tables set a shared log pointer before
 * compacting, because the handler for dropped rows writes through it.
 */
#include "table/RowBitmap.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "table/Database.h"
#include "table/HashIndex.h"
#include "table/RowRef.h"
#include "table/Table.h"

namespace row_bitmap_test {

using namespace Varnel::DB;

namespace {

// Makes the cell value equal to the physical row number, so a value read later tells which
// original row it was. Rows are committed without flags; tests that need an index add one
// afterwards.
Table makeIntTable(int32_t rows) {
    static const ColumnSpec cols[] = {ColumnSpec(0, "v")};
    Table t(cols, 1, "t");
    for (int32_t r = 0; r < rows; ++r) {
        unsigned char* cells = nullptr;
        t.appendRow(&cells);
        t.column(0).writeInt32(cells, r);
        t.commitRow(0);
    }
    return t;
}

TEST(RowNumbering, IdentityWithoutDeletions) {
    Table t = makeIntTable(5);
    // With nothing deleted both mappings return their argument, even past the five rows up to the
    // largest int. Negative numbers come back as -1, down to the smallest int.
    for (int32_t n : {0, 3, 4, 5, 100, 2147483647}) {
        EXPECT_EQ(t.toPhysical(n), n);
        EXPECT_EQ(t.toLogical(n), n);
    }
    for (int32_t n : {-1, -7, -2147483647 - 1}) {
        EXPECT_EQ(t.toPhysical(n), -1);
        EXPECT_EQ(t.toLogical(n), -1);
    }
    EXPECT_EQ(t.bitmap().generation(), 0);
}

TEST(RowNumbering, DeletingLogicalRowOneTwice) {
    Table t = makeIntTable(5);
    EXPECT_TRUE(t.deleteRow(1));
    EXPECT_TRUE(t.deleteRow(1));
    EXPECT_EQ(t.rowCount(), 3);
    EXPECT_EQ(t.physicalRowCount(), 5);
    // The first call removes physical 1, after which logical 1 means physical 2, so the second
    // call takes a different row. Physical 0, 3 and 4 are left as logical 0, 1 and 2.
    const int32_t logical[] = {0, -1, -1, 1, 2};
    for (int32_t p = 0; p < 5; ++p) EXPECT_EQ(t.toLogical(p), logical[p]) << p;
    const int32_t physical[] = {0, 3, 4};
    for (int32_t l = 0; l < 3; ++l) EXPECT_EQ(t.toPhysical(l), physical[l]) << l;
    EXPECT_EQ(RowRef(&t, 1).getInt(0), 3);
    EXPECT_EQ(RowRef(&t, 1).logicalRow(), 1);
    EXPECT_EQ(t.bitmap().generation(), 2);
    // Numbers beyond the table follow the same rule and are not cached.
    EXPECT_EQ(t.toPhysical(10), 12);
    EXPECT_EQ(t.toLogical(10), 8);
    // Adding the two deleted rows would overflow here, so the result stays at the largest int.
    EXPECT_EQ(t.toPhysical(2147483647), 2147483647);
}

TEST(RowNumbering, DeletingRowsThatAreNotLive) {
    Table t = makeIntTable(5);
    EXPECT_FALSE(t.deleteRow(5));
    EXPECT_FALSE(t.deleteRow(-1));
    EXPECT_FALSE(t.deletePhysicalRow(5));
    EXPECT_FALSE(t.deletePhysicalRow(-2));
    // Refused deletions must leave the bitmap untouched. The generation goes up by one per
    // deletion, so it is still 0.
    EXPECT_EQ(t.bitmap().generation(), 0);
    EXPECT_TRUE(t.deletePhysicalRow(2));
    EXPECT_FALSE(t.deletePhysicalRow(2));
    EXPECT_FALSE(RowRef(&t, PhysicalRow{2}).deleteRow());
    EXPECT_TRUE(RowRef(&t, 3).deleteRow());  // logical 3 is physical 4
    EXPECT_EQ(t.toLogical(4), -1);
    EXPECT_EQ(t.rowCount(), 3);
    EXPECT_FALSE(t.deleteRow(3));
}

TEST(RowBitmap, LevelsGrowWithCoveredRows) {
    Table t = makeIntTable(64);
    t.deleteRow(40);
    const RowBitmap& b = t.bitmap();
    // Coverage reaches to the deleted row and no further: row 40 gives 41 covered rows in two
    // 32-bit words. Level 0 holds the counts per word, 0 and 1, and level 1 adds the pair up to
    // the total.
    EXPECT_EQ(b.coveredRows(), 41);
    EXPECT_EQ(b.words().size(), 2u);
    EXPECT_EQ(b.levelCount(), 2);
    EXPECT_EQ(b.level(0).size(), 2u);
    ASSERT_EQ(b.level(1).size(), 1u);
    EXPECT_EQ(b.level(1)[0], 1u);
    EXPECT_EQ(b.level(0)[1], 1u);
    EXPECT_EQ(b.deletedCount(), 1);

    // A deletion further out adds words and levels; every level stays the sum
    // of the two below it.
    Table big = makeIntTable(1000);
    for (int32_t p : {3, 700, 999, 31, 32, 255, 256}) big.deletePhysicalRow(p);
    const RowBitmap& c = big.bitmap();
    EXPECT_EQ(c.coveredRows(), 1000);
    // Row 999 falls into word 31, as 31 words end at row 991, so 32 are needed. Halving gives
    // levels of 32, 16, 8, 4, 2 and 1 entries.
    EXPECT_EQ(c.words().size(), 32u);
    EXPECT_EQ(c.levelCount(), 6);
    EXPECT_EQ(c.level(5).size(), 1u);
    EXPECT_EQ(c.deletedCount(), 7);
    for (int k = 1; k < c.levelCount(); ++k)
        for (std::size_t i = 0; i < c.level(k).size(); ++i) {
            const auto& below = c.level(k - 1);
            const uint32_t sum = below[2 * i] + (2 * i + 1 < below.size() ? below[2 * i + 1] : 0);
            EXPECT_EQ(c.level(k)[i], sum) << k << " " << i;
        }
}

// Rank and select against a plain list of deleted rows, with deletions in
// bytes whose high bit is set (rows 32w+7, 32w+15, ...) and word edges.
TEST(RowBitmap, RankAndSelectMatchAPlainList) {
    struct Case {
        const char* name;
        std::vector<int32_t> deleted;  // physical rows
    };
    std::vector<Case> cases = {
        {"high bits", {7, 15, 23, 31, 39, 47, 55, 63, 71}},
        {"whole word", {}},
        {"edges", {0, 31, 32, 63, 64, 1023}},
        {"random", {}},
    };
    for (int r = 32; r < 64; ++r) cases[1].deleted.push_back(r);
    std::mt19937 gen(7);
    std::set<int32_t> pick;
    while (pick.size() < 300) pick.insert(static_cast<int32_t>(gen() % 2000));
    cases[3].deleted.assign(pick.begin(), pick.end());
    // The set returns its rows sorted. Shuffling makes deletions arrive out of order, so counts
    // change in the middle of the bitmap and not just at its end.
    std::shuffle(cases[3].deleted.begin(), cases[3].deleted.end(), gen);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Table t = makeIntTable(2100);
        for (int32_t p : c.deleted) ASSERT_TRUE(t.deletePhysicalRow(p));
        const std::set<int32_t> dead(c.deleted.begin(), c.deleted.end());
        std::vector<int32_t> live;
        int64_t before = 0;
        for (int32_t p = 0; p < 2100; ++p) {
            // rank(p) counts the deleted rows strictly before p, so it is checked before p itself
            // is added. A live row's logical number is p - rank(p), which is the number of live
            // rows seen so far.
            EXPECT_EQ(t.bitmap().rank(p), before) << p;
            if (dead.count(p)) {
                ++before;
                EXPECT_EQ(t.toLogical(p), -1) << p;
            } else {
                EXPECT_EQ(t.toLogical(p), static_cast<int32_t>(live.size())) << p;
                live.push_back(p);
            }
        }
        ASSERT_EQ(t.rowCount(), static_cast<int64_t>(live.size()));
        for (std::size_t l = 0; l < live.size(); ++l)
            ASSERT_EQ(t.toPhysical(static_cast<int32_t>(l)), live[l]) << l;
        // Cached answers stay right after a further deletion.
        const int32_t victim = live[live.size() / 2];
        // The loops above have already asked for these numbers. With the victim gone, its old
        // logical number must pass to the next live row.
        t.deletePhysicalRow(victim);
        EXPECT_EQ(t.toLogical(victim), -1);
        EXPECT_EQ(t.toPhysical(static_cast<int32_t>(live.size() / 2)), live[live.size() / 2 + 1]);
    }
}

TEST(RowBitmap, CountRangeInsideOneWord) {
    Table t = makeIntTable(64);
    for (int32_t p : {1, 7, 8, 15, 30, 31}) t.deletePhysicalRow(p);
    const RowBitmap& b = t.bitmap();
    EXPECT_EQ(b.countRange(0, 0, 0, 32), 6);
    // The last two arguments form a half-open row range: 7 to 16 takes in 7, 8 and 15, while 16 to
    // 31 counts 30 and leaves out 31.
    EXPECT_EQ(b.countRange(0, 0, 7, 16), 3);
    EXPECT_EQ(b.countRange(0, 0, 16, 31), 1);
    EXPECT_EQ(b.countRange(0, 0, 5, 5), 0);
    EXPECT_EQ(b.countRange(0, 1, 32, 64), 0);  // no word 1 yet
}

const ColumnSpec kValueColumn[] = {ColumnSpec(0, "v")};

struct Dangling {
    std::vector<std::pair<const Table*, int32_t>> calls;
};
// The handler is a plain function without state of its own, so it reaches the running test's log
// through this pointer. The log is a local of the test, hence the reset to null at the end.
Dangling* danglingLog = nullptr;
void recordDangling(const RowRef& row, Table* table, int32_t physical) {
    EXPECT_EQ(row.row(), physical);
    danglingLog->calls.emplace_back(table, physical);
}

TEST(Compaction, RenumbersReferencesAndDropsDanglingRows) {
    Dangling log;
    danglingLog = &log;
    Database db;
    Table* target = db.createTable(kValueColumn, 1, "target");
    const ColumnSpec refCols[] = {ColumnSpec::reference(target), ColumnSpec(3, "label")};
    Table* from = db.createTable(refCols, 2, "from");
    from->setDanglingReferenceHandler(recordDangling);
    HashID* targetIndex = target->addIntHashIndex(0);
    HashID* refIndex = from->addIntHashIndex(0);
    for (int32_t r = 0; r < 6; ++r) {
        RowRef row = RowRef::newRow(target);
        row.setInt(0, 100 + r);
        row.commit();
    }
    // from rows: references 0..5 and one null reference.
    for (int32_t r : {0, 1, 2, 3, 4, 5, -1}) {
        RowRef row = RowRef::newRow(from);
        row.setReference(0, r);
        row.setString(1, ("to" + std::to_string(r)).c_str());
        row.commit();
    }
    target->deleteRow(1);  // physical 1
    target->deleteRow(2);  // physical 3
    EXPECT_EQ(targetIndex->find(101), -1);
    // The live rows are physical 0, 2, 4 and 5, so value 104 is found at logical 2. The reference
    // stored in row 4 of the other table reads as 2 for the same reason.
    EXPECT_EQ(targetIndex->find(104), 2);
    EXPECT_EQ(RowRef(from, 4).getReference(0), 2);

    db.compact();
    ASSERT_EQ(log.calls.size(), 2u);
    // The handler gets the row number from before the compaction: rows 1 and 3 pointed at the two
    // deleted targets.
    EXPECT_EQ(log.calls[0], std::make_pair(static_cast<const Table*>(from), 1));
    EXPECT_EQ(log.calls[1], std::make_pair(static_cast<const Table*>(from), 3));
    for (Table* t : {target, from}) {
        EXPECT_EQ(t->bitmap().generation(), 0);
        EXPECT_EQ(t->rowCount(), t->physicalRowCount());
    }
    ASSERT_EQ(target->rowCount(), 4);
    ASSERT_EQ(from->rowCount(), 5);
    const int32_t values[] = {100, 102, 104, 105};
    for (int32_t r = 0; r < 4; ++r) {
        EXPECT_EQ(RowRef(target, r).getInt(0), values[r]);
        EXPECT_EQ(targetIndex->find(values[r]), r);
    }
    EXPECT_EQ(targetIndex->find(101), -1);
    EXPECT_EQ(targetIndex->storage().count(), 4u);
    // Kept rows follow their targets; the null reference is kept as null.
    const char* labels[] = {"to0", "to2", "to4", "to5", "to-1"};
    const int32_t refs[] = {0, 1, 2, 3, -1};
    for (int32_t r = 0; r < 5; ++r) {
        SCOPED_TRACE(r);
        EXPECT_STREQ(RowRef(from, r).getString(1), labels[r]);
        EXPECT_EQ(RowRef(from, r).getReference(0), refs[r]);
        // A null reference has no target to read, so max turns -1 into row 0 and the comparison
        // uses that row's 100.
        EXPECT_EQ(RowRef(target, std::max(refs[r], 0)).getInt(0), refs[r] < 0 ? 100 : values[refs[r]]);
        if (refs[r] >= 0) {
            EXPECT_EQ(refIndex->find(refs[r]), r);
        }
    }
    EXPECT_EQ(refIndex->find(-1), 4);
    danglingLog = nullptr;
}

TEST(Compaction, DroppedRowsDropTheirReferrers) {
    // c -> b -> a: deleting a row of a drops the b row that references it,
    // and with it the c row that references that b row.
    Dangling log;
    danglingLog = &log;
    Database db;
    Table* a = db.createTable(kValueColumn, 1, "a");
    const ColumnSpec toA[] = {ColumnSpec::reference(a)};
    Table* b = db.createTable(toA, 1, "b");
    const ColumnSpec toB[] = {ColumnSpec::reference(b)};
    Table* c = db.createTable(toB, 1, "c");
    for (Table* t : {a, b, c}) t->setDanglingReferenceHandler(recordDangling);
    for (int32_t r = 0; r < 4; ++r)
        for (Table* t : {a, b, c}) {
            RowRef row = RowRef::newRow(t);
            row.setInt(0, t == a ? 10 * r : r);
            row.commit();
        }
    // b[i] -> a[i], c[i] -> b[i]; c[3] -> b[2] as well.
    {
        RowRef change(c, 3);
        change.setReference(0, 2);
        change.commit();
    }
    a->deleteRow(2);
    db.compact();
    EXPECT_EQ(a->rowCount(), 3);
    EXPECT_EQ(b->rowCount(), 3);
    EXPECT_EQ(c->rowCount(), 2);
    EXPECT_EQ(log.calls.size(), 3u);  // b[2], c[2], c[3]
    for (int32_t r = 0; r < 2; ++r) {
        const int32_t bRow = RowRef(c, r).getReference(0);
        const int32_t aRow = RowRef(b, bRow).getReference(0);
        EXPECT_EQ(RowRef(a, aRow).getInt(0), 10 * r);
    }
    // This is the old b[3]. Its target a[3] has moved up to row 2 and still holds 30.
    EXPECT_EQ(RowRef(b, 2).getReference(0), 2);
    EXPECT_EQ(RowRef(a, 2).getInt(0), 30);
    danglingLog = nullptr;
}

TEST(Compaction, SingleTableAndClear) {
    Table t = makeIntTable(40);
    HashID* index = t.addIntHashIndex(0);
    // Logical 0, 9, 9 and 20 are physical 0, 10, 11 and 23. Value 12 therefore ends up in row 12 -
    // 3 = 9 and value 39 in row 39 - 4 = 35.
    for (int32_t l : {0, 9, 9, 20}) t.deleteRow(l);
    t.compact();
    EXPECT_EQ(t.rowCount(), 36);
    EXPECT_EQ(t.physicalRowCount(), 36);
    EXPECT_EQ(t.bitmap().generation(), 0);
    EXPECT_EQ(t.bitmap().coveredRows(), 0);
    EXPECT_EQ(t.bitmap().levelCount(), 0);
    EXPECT_EQ(index->find(0), -1);
    EXPECT_EQ(index->find(1), 0);
    EXPECT_EQ(index->find(10), -1);
    EXPECT_EQ(index->find(11), -1);
    EXPECT_EQ(index->find(12), 9);
    EXPECT_EQ(index->find(39), 35);
    EXPECT_EQ(index->storage().count(), 36u);
    t.compact();  // nothing to do
    EXPECT_EQ(t.rowCount(), 36);

    // Clearing while a deletion is outstanding checks that the bitmap is reset along with the rows
    // and the index.
    t.deleteRow(3);
    t.clear();
    EXPECT_EQ(t.rowCount(), 0);
    EXPECT_EQ(t.bitmap().generation(), 0);
    EXPECT_EQ(index->find(1), -1);
    EXPECT_EQ(index->storage().capacity(), 8u);
}

}  // namespace

}  // namespace row_bitmap_test
