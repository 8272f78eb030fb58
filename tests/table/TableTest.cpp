/*
 * Checks the table as a row store: how column types set the layout, how rows are appended,
 * changed, copied and shared, and who owns the memory behind them. Rows go in by reserving a slot,
 * writing its cells and committing with flags, or through a RowRef, which writes a new row in
 * place and later queues changes until commit. Texts belong to the table holding the row, so
 * copies duplicate them, while plain rows can stay shared until the copy writes them. Pins keep
 * row addresses readable, and database copies redirect references to their own tables.
 */
#include "table/Table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "table/Database.h"
#include "table/HashIndex.h"
#include "table/RowRef.h"
#include "table/TableError.h"

namespace table_test {

using namespace Varnel::DB;

namespace {

// printRow hands over a new char array, so the unique_ptr takes it and frees it with delete[] once
// the string is built. The optional size receives the length of the buffer, not of the text.
std::string printed(const RowRef& r, std::size_t* size = nullptr) {
    std::unique_ptr<char[]> text(r.printRow(size));
    return text.get();
}

// Appends one row through the reserve/write/commit protocol.
template <class Write>
int32_t addRow(Table* t, int32_t flags, Write write) {
    unsigned char* cells = nullptr;
    const int32_t r = t->appendRow(&cells);
    write(cells);
    t->commitRow(flags);
    return r;
}

TEST(ColumnSpec, TypesWidthsAndDefaults) {
    // Codes 0 to 4 stand for int32, int64, double, text and blob. An int32 takes 4 bytes in the
    // row and the others 8; texts and blobs are stored as pointers.
    const ColumnSpec i(0, "i"), l(1, "l"), d(2, "d"), s(3, "s"), b(4, "b");
    EXPECT_TRUE(i.isInt32());
    EXPECT_EQ(i.width(), 4);
    EXPECT_TRUE(l.isInt64());
    EXPECT_TRUE(d.isDouble());
    EXPECT_TRUE(s.isString());
    EXPECT_TRUE(b.isBlob());
    for (const ColumnSpec* c : {&l, &d, &s, &b}) EXPECT_EQ(c->width(), 8);
    EXPECT_FALSE(i.hasDefault());
    EXPECT_EQ(i.referencedTable(), nullptr);
    // A plain blob column keeps the pointer on copy and frees nothing.
    int x = 0;
    EXPECT_EQ(b.copyBlob()(RowRef(nullptr, PhysicalRow{0}), 0, &x), &x);

    // The C++ type of the argument picks the column type, so the explicit int32_t and int64_t
    // matter. 1 << 40 is a value that an int32_t could not hold, which shows that the wide default
    // is kept whole.
    const ColumnSpec d32 = ColumnSpec::withDefault(int32_t{-7});
    const ColumnSpec d64 = ColumnSpec::withDefault(int64_t{1} << 40);
    const ColumnSpec dd = ColumnSpec::withDefault(2.5);
    EXPECT_TRUE(d32.isInt32() && d32.hasDefault());
    EXPECT_EQ(d32.defaultInt32(), -7);
    EXPECT_TRUE(d64.isInt64() && d64.hasDefault());
    EXPECT_EQ(d64.defaultInt64(), int64_t{1} << 40);
    EXPECT_TRUE(dd.isDouble() && dd.hasDefault());
    EXPECT_EQ(dd.defaultDouble(), 2.5);
}

TEST(ColumnSpec, UnknownTypeThrowsWithItsCode) {
    for (int type : {5, -1, 100}) {
        SCOPED_TRACE(type);
        try {
            ColumnSpec c(type, "x");
            FAIL() << "no exception";
        } catch (const TableError& e) {
            EXPECT_EQ(std::string(e.what()), "unknown column type " + std::to_string(type));
        }
    }
}

TEST(Table, PackedLayoutWithoutAlignment) {
    struct Case {
        std::vector<int> types;
        int64_t width;
        std::vector<int64_t> offsets;
    };
    // Offsets are running sums of the widths without padding: types 0, 1, 3 give 0, 4 and 4 + 8 =
    // 12, and a row of 20 bytes. In the last case the vector is empty and its data() may be null,
    // which has to be accepted with a count of 0.
    const Case cases[] = {
        {{0, 1, 3}, 20, {0, 4, 12}},
        {{0, 1}, 12, {0, 4}},
        {{2, 0, 0, 4}, 24, {0, 8, 12, 16}},
        {{}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        std::vector<ColumnSpec> cols;
        for (int t : c.types) cols.emplace_back(t, "c");
        Table t(cols.data(), cols.size(), "t");
        EXPECT_EQ(t.rowWidth(), c.width);
        ASSERT_EQ(t.columnCount(), static_cast<int32_t>(c.offsets.size()));
        for (std::size_t i = 0; i < c.offsets.size(); ++i)
            EXPECT_EQ(t.column(static_cast<int32_t>(i)).offset(), c.offsets[i]);
        EXPECT_EQ(t.capacity(), 8);
        EXPECT_EQ(t.rowCount(), 0);
    }
}

TEST(Table, UnalignedCellsRoundTrip) {
    // Int64 and Double cells at offsets 4 and 12 of 20-byte rows: every 8-byte
    // cell of odd rows sits at an address that is not 8-aligned.
    const ColumnSpec cols[] = {ColumnSpec(0, "i"), ColumnSpec(1, "l"), ColumnSpec(2, "d")};
    Table t(cols, 3, "t");
    // With 20-byte rows the Int64 cell lies 4 bytes into the block for row 0 and 24 bytes for row
    // 1, so its position relative to an 8-byte boundary alternates. The value (r << 33) - 1
    // reaches into both halves of the cell, so losing either half shows.
    for (int32_t r = 0; r < 40; ++r)
        addRow(&t, 0, [&](unsigned char* row) {
            t.column(0).writeInt32(row, r);
            t.column(1).writeInt64(row, (int64_t{r} << 33) - 1);
            t.column(2).writeDouble(row, r + 0.25);
        });
    for (int32_t r = 0; r < 40; ++r) {
        SCOPED_TRACE(r);
        RowRef ref(&t, r);
        EXPECT_EQ(ref.getInt(0), r);
        EXPECT_EQ(ref.getInt64(1), (int64_t{r} << 33) - 1);
        EXPECT_EQ(ref.getDouble(2), r + 0.25);
        EXPECT_EQ(t.column(1).readInt64(t.rowData(r)), (int64_t{r} << 33) - 1);
    }
    RowRef ref(&t, 3);
    ref.setInt64(1, -5);
    ref.setDouble(2, -0.5);
    ref.commit();
    EXPECT_EQ(RowRef(&t, 3).getInt64(1), -5);
    EXPECT_EQ(RowRef(&t, 3).getDouble(2), -0.5);
}

TEST(Table, CapacityDoublesAndKeepsRows) {
    const ColumnSpec cols[] = {ColumnSpec(0, "i"), ColumnSpec(2, "d")};
    Table t(cols, 2, "t");
    for (int32_t r = 0; r < 8; ++r)
        addRow(&t, 0, [&](unsigned char* row) {
            t.column(0).writeInt32(row, 10 * r);
            t.column(1).writeDouble(row, r / 4.0);
        });
    EXPECT_EQ(t.capacity(), 8);
    // The ninth row no longer fits the eight slots and forces growth to 16. It continues both
    // formulas, 10 * 8 = 80 and 8 / 4.0 = 2.0, so one loop can check rows from before and after
    // the growth.
    addRow(&t, 0, [&](unsigned char* row) {
        t.column(0).writeInt32(row, 80);
        t.column(1).writeDouble(row, 2.0);
    });
    EXPECT_EQ(t.capacity(), 16);
    for (int32_t r = 0; r < 9; ++r) {
        EXPECT_EQ(RowRef(&t, r).getInt(0), 10 * r);
        EXPECT_EQ(RowRef(&t, r).getDouble(1), r / 4.0);
    }
    // Rows 9 to 16 bring the total to 17, one more than 16 slots hold.
    for (int32_t r = 9; r < 17; ++r) addRow(&t, 0, [&](unsigned char* row) { t.column(0).writeInt32(row, r); });
    EXPECT_EQ(t.capacity(), 32);
    EXPECT_EQ(t.rowCount(), 17);
}

// A row address taken under a pin keeps reading what the row held, whatever
// the table does next; once every pin is gone the table grows in place again.
TEST(Table, PinnedRowsKeepTheirValuesThroughGrowthClearCompactionAndDestruction) {
    const ColumnSpec cols[] = {ColumnSpec(2, "d")};
    auto appendValues = [](Table& t, int count, double base) {
        for (int32_t r = 0; r < count; ++r)
            addRow(&t, 0, [&](unsigned char* row) { t.column(0).writeDouble(row, base + r); });
    };
    // Reads through the raw address and not the table, which may have moved to another block or be
    // gone. With one double per row the values lie 8 bytes apart, and memcpy makes no demand on
    // their alignment.
    auto readsFrom = [](const unsigned char* first, int count, double base) {
        for (int r = 0; r < count; ++r) {
            double v;
            std::memcpy(&v, first + 8 * r, sizeof v);
            if (v != base + r) return false;
        }
        return true;
    };
    const struct {
        const char* what;
        void (*change)(Table&);
        double firstAfter;  // what the table's row 0 then holds
    } cases[] = {
        {"growth far past the capacity, then a write to row 0",
         [](Table& t) {
             // 5000 rows pass the first capacity of 8 many times over. The write to row 0 that
             // follows must land in the table's present block and leave the pinned one alone.
             for (int32_t r = 0; r < 5000; ++r)
                 addRow(&t, 0, [&](unsigned char* row) { t.column(0).writeDouble(row, -2.0); });
             t.column(0).writeDouble(t.rowData(0), -1.0);
         },
         -1.0},
        {"clear, then new rows",
         [](Table& t) {
             t.clear();
             for (int32_t r = 0; r < 6; ++r)
                 addRow(&t, 0, [&](unsigned char* row) { t.column(0).writeDouble(row, -1.0); });
         },
         -1.0},
        {"compaction after a deletion, then new rows",
         [](Table& t) {
             // Compaction moves the old row 1 to the front, so the table then starts with 11.0
             // while the pinned address must still read 10.0.
             ASSERT_TRUE(t.deleteRow(0));
             t.compact();
             for (int32_t r = 0; r < 3; ++r)
                 addRow(&t, 0, [&](unsigned char* row) { t.column(0).writeDouble(row, -1.0); });
         },
         11.0},
        {"assignment of another table", [](Table& t) {
             const ColumnSpec other[] = {ColumnSpec(2, "d")};
             Table source(other, 1, "s");
             for (int32_t r = 0; r < 6; ++r)
                 addRow(&source, 0, [&](unsigned char* row) { source.column(0).writeDouble(row, -1.0); });
             // The source is destroyed when the lambda returns, so the table must hold its own
             // rows by then.
             t.assign(source);
         },
         -1.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Table t(cols, 1, "t");
        appendValues(t, 6, 10.0);
        // The pin comes before the address and has to live until the last read through it; it is
        // what keeps those rows unchanged while the table goes on.
        const Table::StoragePin pin = t.pinStorage();
        const unsigned char* first = t.rowData(0);
        c.change(t);
        EXPECT_TRUE(readsFrom(first, 6, 10.0));
        EXPECT_EQ(RowRef(&t, 0).getDouble(0), c.firstAfter);
    }

    // Destroyed while pinned: the rows stay readable while the pin lives.
    Table::StoragePin pin;
    const unsigned char* first = nullptr;
    {
        Table t(cols, 1, "t");
        appendValues(t, 6, 20.0);
        pin = t.pinStorage();
        EXPECT_EQ(t.pinStorage(), pin);  // one pin per table, shared
        first = t.rowData(0);
    }
    EXPECT_TRUE(readsFrom(first, 6, 20.0));

    // Without a pin a cleared table reuses its block.
    Table t(cols, 1, "t");
    appendValues(t, 6, 30.0);
    { const Table::StoragePin released = t.pinStorage(); }
    // The pin of the inner scope ended at its closing brace, so clear is free to reuse the memory
    // and row 0 comes back at the same address.
    const unsigned char* block = t.rowData(0);
    t.clear();
    appendValues(t, 1, 40.0);
    EXPECT_EQ(t.rowData(0), block);
}

// A copy that shares its source's rows reads them in place, keeps its own
// appends apart, and keeps reading the rows it shared whatever the source
// does next; writing a shared row, clearing or compacting the copy gives it
// its own rows and leaves the source as it was.
TEST(Table, SharingCopyReadsTheSourceRowsInPlaceAndKeepsItsAppendsApart) {
    const ColumnSpec cols[] = {ColumnSpec(2, "d")};
    auto append = [](Table& t, int count, double base) {
        for (int32_t r = 0; r < count; ++r)
            addRow(&t, 0, [&](unsigned char* row) { t.column(0).writeDouble(row, base + r); });
    };
    // Takes a const table on purpose. The non-const rowData hands out a writable address, so for a
    // shared row it first has to give the copy its own rows, and the check would then end the
    // sharing it is meant to observe.
    auto value = [](const Table& t, int32_t r) { return t.column(0).readDouble(t.rowData(r)); };
    auto reads = [&](const Table& t, int count, double base) {
        for (int32_t r = 0; r < count; ++r)
            if (value(t, r) != base + r) return false;
        return true;
    };
    const struct {
        const char* what;
        void (*change)(Table& source, Table& copy);
        bool copyOwnsItsRows;  // afterwards
    } cases[] = {
        {"the source grows far past its capacity and is destroyed later",
         [](Table& source, Table&) {
             for (int32_t r = 0; r < 5000; ++r)
                 addRow(&source, 0, [&](unsigned char* row) { source.column(0).writeDouble(row, -2.0); });
         },
         false},
        {"the source is cleared and refilled",
         [](Table& source, Table&) {
             source.clear();
             for (int32_t r = 0; r < 20; ++r)
                 addRow(&source, 0, [&](unsigned char* row) { source.column(0).writeDouble(row, -3.0); });
         },
         false},
        {"the copy writes a shared row",
         [](Table&, Table& copy) { copy.column(0).writeDouble(copy.rowData(1), 101.0); },
         true},
        {"the copy is compacted after a deletion",
         [](Table&, Table& copy) {
             ASSERT_TRUE(copy.deleteRow(0));
             copy.compact();
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto source = std::make_unique<Table>(cols, 1, "s");
        append(*source, 10, 10.0);
        Table copy(*source, Table::ShareRows{});
        EXPECT_EQ(copy.sharedRowCount(), 10);
        EXPECT_EQ(copy.rowCount(), 10);
        // Equal addresses, not just equal values, show that the row is read in place. The casts
        // select the const rowData, which leaves the sharing as it is.
        EXPECT_EQ(static_cast<const Table&>(copy).rowData(3), static_cast<const Table&>(*source).rowData(3));
        // The copy's appends are its own.
        append(copy, 30, 20.0);
        // Rows 0 to 9 of the copy are the shared ones and 10 to 39 its own, holding 20.0 to 49.0.
        // The source still counts 10, so the appends did not reach it.
        EXPECT_EQ(source->rowCount(), 10);
        EXPECT_TRUE(reads(copy, 10, 10.0));
        EXPECT_EQ(value(copy, 10), 20.0);
        EXPECT_EQ(value(copy, 39), 49.0);
        c.change(*source, copy);
        // The source goes away after each change, so the reads below also show that shared rows
        // outlive the table they came from.
        source.reset();
        EXPECT_EQ(copy.sharedRowCount() == 0, c.copyOwnsItsRows);
        // The compaction case alone deletes a row, so 39 rows identify it. Later rows then sit one
        // lower: row 0 holds 11.0, and the copy's first appended row, 20.0, moves from 10 to 9.
        const bool compacted = copy.rowCount() == 39;
        if (compacted) {
            EXPECT_EQ(value(copy, 0), 11.0);
            EXPECT_EQ(value(copy, 9), 20.0);
        } else {
            EXPECT_EQ(value(copy, 0), 10.0);
            EXPECT_EQ(value(copy, 1), c.copyOwnsItsRows ? 101.0 : 11.0);
            EXPECT_TRUE(reads(copy, 1, 10.0));
            EXPECT_EQ(value(copy, 39), 49.0);
        }
    }
}

// Pins of a sharing copy keep the shared rows readable after the source and
// the copy are gone; a deep copy of a sharing copy holds every row itself; a
// sharing copy of a sharing copy shares the same rows and copies the rest.
TEST(Table, PinsAndCopiesOfASharingCopy) {
    const ColumnSpec cols[] = {ColumnSpec(2, "d")};
    auto append = [](Table& t, int count, double base) {
        for (int32_t r = 0; r < count; ++r)
            addRow(&t, 0, [&](unsigned char* row) { t.column(0).writeDouble(row, base + r); });
    };
    auto source = std::make_unique<Table>(cols, 1, "s");
    append(*source, 6, 1.0);
    auto copy = std::make_unique<Table>(*source, Table::ShareRows{});
    append(*copy, 3, 100.0);
    const Table::StoragePin pin = copy->pinStorage();
    const unsigned char* shared = static_cast<const Table&>(*copy).rowData(2);

    // The copy has six shared rows holding 1.0 to 6.0 and three of its own holding 100.0 to 102.0.
    // A deep copy must bring both parts together, so row 2 reads 3.0 and row 8 reads 102.0.
    Table deep(*copy);
    EXPECT_EQ(deep.sharedRowCount(), 0);
    ASSERT_EQ(deep.rowCount(), 9);
    EXPECT_EQ(RowRef(&deep, 2).getDouble(0), 3.0);
    EXPECT_EQ(RowRef(&deep, 8).getDouble(0), 102.0);

    Table again(*copy, Table::ShareRows{});
    // The six rows that the copy itself shares are passed on in place, while its three own rows
    // are duplicated; row 7 is the second of those.
    EXPECT_EQ(again.sharedRowCount(), 6);
    EXPECT_EQ(static_cast<const Table&>(again).rowData(2), shared);
    EXPECT_EQ(RowRef(&again, 7).getDouble(0), 101.0);

    // Both earlier tables are gone before the reads. The raw address is held by the pin, and the
    // second sharing copy must still find its rows without them.
    source.reset();
    copy->clear();
    copy.reset();
    double v;
    std::memcpy(&v, shared, sizeof v);
    EXPECT_EQ(v, 3.0);
    EXPECT_EQ(RowRef(&again, 2).getDouble(0), 3.0);
}

// Tables whose rows own texts, blobs or index entries are copied deep.
TEST(Table, SharingCopyOfATableWithTextsOrIndexesIsDeep) {
    const ColumnSpec texts[] = {ColumnSpec(3, "s")};
    Table t(texts, 1, "t");
    // writeString takes a char pointer, hence the cast. CommitCopyStrings makes the table store
    // its own duplicate instead of adopting the address of the literal.
    addRow(&t, Table::CommitCopyStrings, [&](unsigned char* row) { t.column(0).writeString(row, const_cast<char*>("a")); });
    Table copy(t, Table::ShareRows{});
    EXPECT_EQ(copy.sharedRowCount(), 0);
    EXPECT_STREQ(RowRef(&copy, 0).getString(0), "a");

    const ColumnSpec ints[] = {ColumnSpec(0, "i")};
    Table indexed(ints, 1, "i");
    indexed.addIntHashIndex(0);
    addRow(&indexed, Table::CommitIndex, [&](unsigned char* row) { indexed.column(0).writeInt32(row, 7); });
    Table indexedCopy(indexed, Table::ShareRows{});
    EXPECT_EQ(indexedCopy.sharedRowCount(), 0);
    EXPECT_EQ(indexedCopy.indexCount(), 1);
}

TEST(Table, AppendReservesUntilCommit) {
    const ColumnSpec cols[] = {ColumnSpec::withDefault(int32_t{42}), ColumnSpec::withDefault(int64_t{-3}),
                               ColumnSpec::withDefault(0.5), ColumnSpec(3, "s"), ColumnSpec(4, "b")};
    Table t(cols, 5, "t");
    unsigned char* a = nullptr;
    unsigned char* b = nullptr;
    EXPECT_EQ(t.appendRow(&a), 0);
    t.column(0).writeInt32(a, 7);
    EXPECT_EQ(t.appendRow(&b), 0);  // the same row again, refilled from the defaults
    EXPECT_EQ(a, b);
    EXPECT_EQ(t.rowCount(), 0);
    EXPECT_EQ(t.column(0).readInt32(b), 42);
    EXPECT_EQ(t.column(1).readInt64(b), -3);
    EXPECT_EQ(t.column(2).readDouble(b), 0.5);
    EXPECT_EQ(t.column(3).readString(b), nullptr);
    EXPECT_EQ(t.column(4).readBlob(b), nullptr);
    t.commitRow(0);
    EXPECT_EQ(t.rowCount(), 1);
    // A null argument reserves the slot without returning its address. One commit uses the
    // reservation up, so the second one throws and the count stays at 2.
    EXPECT_EQ(t.appendRow(nullptr), 1);
    // Committing without a reserved row would count an unwritten row.
    t.commitRow(0);
    EXPECT_THROW(t.commitRow(0), TableError);
    EXPECT_EQ(t.rowCount(), 2);
}

TEST(Table, CommitFlags) {
    const ColumnSpec target[] = {ColumnSpec(0, "v")};
    Table other(target, 1, "other");
    for (int32_t r = 0; r < 4; ++r) addRow(&other, 0, [&](unsigned char* row) { other.column(0).writeInt32(row, r); });
    const ColumnSpec cols[] = {ColumnSpec::reference(&other), ColumnSpec(3, "name")};
    Table t(cols, 2, "t");

    char callerText[] = "caller";
    // Flag 2 copies texts; the caller keeps its own; a null cell stays null.
    addRow(&t, Table::CommitCopyStrings, [&](unsigned char* row) { t.column(1).writeString(row, callerText); });
    addRow(&t, Table::CommitCopyStrings, [&](unsigned char* row) { t.column(1).writeString(row, nullptr); });
    // Different pointers with equal text show that a duplicate was made. That matters further
    // down, where the caller's array is changed.
    EXPECT_NE(RowRef(&t, 0).getString(1), callerText);
    EXPECT_STREQ(RowRef(&t, 0).getString(1), "caller");
    EXPECT_EQ(RowRef(&t, 1).getString(1), nullptr);

    // Flag 0 adopts the cell as written.
    char* adopted = copyText("adopted");
    addRow(&t, 0, [&](unsigned char* row) { t.column(1).writeString(row, adopted); });
    EXPECT_EQ(RowRef(&t, 2).getString(1), adopted);

    // Flag 1 maps logical references to physical rows: -1 stays -1, others go
    // through the referenced table (the identity until it has deletions).
    for (int32_t v : {-1, 2}) addRow(&t, Table::CommitMapReferences, [&](unsigned char* row) { t.column(0).writeInt32(row, v); });
    EXPECT_EQ(t.column(0).readInt32(t.rowData(3)), -1);
    EXPECT_EQ(t.column(0).readInt32(t.rowData(4)), 2);
    // Once row 0 is deleted, logical 2 means physical 3. The cell stores the physical number, and
    // getReference maps it back to the logical one.
    other.deleteRow(0);
    addRow(&t, Table::CommitMapReferences, [&](unsigned char* row) { t.column(0).writeInt32(row, 2); });
    EXPECT_EQ(t.column(0).readInt32(t.rowData(5)), 3);  // logical 2 is physical 3 now
    EXPECT_EQ(RowRef(&t, 5).getReference(0), 2);

    // Flag 4 enters the row into the indexes; without it the row stays out.
    HashSD* names = t.addStringHashIndex(1);
    EXPECT_EQ(names->find("caller"), 0);
    addRow(&t, Table::CommitCopyStrings, [&](unsigned char* row) { t.column(1).writeString(row, callerText); });
    EXPECT_EQ(names->find("caller"), 0);
    callerText[0] = 'k';  // "kaller"
    addRow(&t, Table::CommitCopyStrings | Table::CommitIndex,
           [&](unsigned char* row) { t.column(1).writeString(row, callerText); });
    EXPECT_EQ(names->find("kaller"), 7);
    EXPECT_NE(RowRef(&t, 7).getString(1), callerText);
}

TEST(Table, MissingColumnListIsRefused) {
    const ColumnSpec ok[] = {ColumnSpec::withDefault(int32_t{1}), ColumnSpec(3, "s")};
    // The valid list has the same length, which shows that the null pointer causes the refusal
    // below and not the count.
    EXPECT_NO_THROW(Table(ok, 2, "t"));
    EXPECT_THROW(Table(nullptr, 2, "t"), TableError);
}

TEST(RowRef, PrintRow) {
    const ColumnSpec cols[] = {ColumnSpec(0, "i"), ColumnSpec(2, "d"), ColumnSpec(3, "s")};
    Table t(cols, 3, "t");
    RowRef row = RowRef::newRow(&t);
    row.setInt(0, 5);
    row.setDouble(1, 1.5);
    row.setString(2, "ab");
    row.commit();
    EXPECT_EQ(printed(RowRef(&t, 0)), "| 5 | 1.500000 | ab |");

    RowRef empty = RowRef::newRow(&t);
    empty.setInt(0, -2);
    empty.setDouble(1, 0);
    // Printed before its commit: the row is readable at once, doubles show six decimals, and a
    // text that was not set prints as (null).
    EXPECT_EQ(printed(empty), "| -2 | 0.000000 | (null) |");
}

TEST(RowRef, PrintRowWideFields) {
    const ColumnSpec text[] = {ColumnSpec(3, "s")};
    Table t(text, 1, "t");
    for (std::size_t len : {std::size_t{1000}, std::size_t{2000}, std::size_t{5000}}) {
        SCOPED_TRACE(len);
        RowRef r = RowRef::newRow(&t);
        r.setString(0, std::string(len, 'x').c_str());
        std::size_t size = 0;
        EXPECT_EQ(printed(r, &size), "| " + std::string(len, 'x') + " |");
        // The buffer length is the power of two that holds the text, four frame characters and the
        // terminator: 1005 bytes fit 1024, 2005 fit 2048, and 5005 need 8192.
        EXPECT_EQ(size, len == 1000 ? 1024u : len == 2000 ? 2048u : 8192u);
    }
    // Fields that are longer than their estimate still fit.
    const ColumnSpec wide[] = {ColumnSpec(1, "l"), ColumnSpec(4, "b"), ColumnSpec(2, "d"), ColumnSpec(0, "r")};
    Table w(wide, 4, "w");
    RowRef r = RowRef::newRow(&w);
    r.setInt64(0, INT64_MIN);
    r.setBlob(1, reinterpret_cast<void*>(~uintptr_t{0}));
    r.setDouble(2, -1.7976931348623157e308);
    r.setInt(3, INT32_MIN);
    const std::string s = printed(r);
    EXPECT_EQ(s.rfind("| -9223372036854775808 | 0xffffffffffffffff | -1797", 0), 0u) << s;
    // The last 16 characters are the separator (3), the 11 characters of INT32_MIN and the closing
    // space and bar (2).
    EXPECT_EQ(s.substr(s.size() - 16), " | -2147483648 |");
    // Many wide fields in a row: the buffer grows field by field.
    std::vector<ColumnSpec> many(60, ColumnSpec(2, "d"));
    Table m(many.data(), many.size(), "m");
    RowRef big = RowRef::newRow(&m);
    for (int32_t c = 0; c < 60; ++c) big.setDouble(c, 1e300);
    // 1e300 prints as 301 digits plus 7 characters for the point and six decimals. With 3 for
    // spaces and bar a field takes 311 characters, and the leading bar adds one to the whole.
    EXPECT_EQ(printed(big).size(), 1 + 60 * (3 + 301 + 7));
}

TEST(RowRef, PendingCellsApplyOnCommit) {
    const ColumnSpec cols[] = {ColumnSpec(0, "i"), ColumnSpec(1, "l"), ColumnSpec(2, "d"), ColumnSpec(3, "s"),
                               ColumnSpec(4, "b")};
    Table t(cols, 5, "t");
    addRow(&t, 0, [](unsigned char*) {});
    int blob = 0;
    RowRef r(&t, 0);
    r.setInt(0, 9);
    r.setInt64(1, 1LL << 50);
    r.setDouble(2, 3.25);
    r.setString(3, "first");
    r.setString(3, "second");
    r.setBlob(4, &blob);
    EXPECT_EQ(RowRef(&t, 0).getInt(0), 0);  // nothing written before commit
    // Both texts for column 3 stay queued, which makes six entries for five columns. They are
    // applied in order, so the later one wins; entry 4 below is that second text.
    EXPECT_EQ(r.pending().size(), 6u);
    r.commit();
    RowRef check(&t, 0);
    EXPECT_EQ(check.getInt(0), 9);
    EXPECT_EQ(check.getInt64(1), 1LL << 50);
    EXPECT_EQ(check.getDouble(2), 3.25);
    EXPECT_STREQ(check.getString(3), "second");
    EXPECT_EQ(check.getBlob(4), &blob);
    // The reference keeps its pending cells (with its own copies of the texts).
    ASSERT_EQ(r.pending().size(), 6u);
    EXPECT_NE(r.pending()[4].asText(), check.getString(3));
    EXPECT_STREQ(r.pending()[4].asText(), "second");

    // Copies of a reference own their texts; either can be applied.
    RowRef copy = r;
    EXPECT_NE(copy.pending()[4].asText(), r.pending()[4].asText());
    // Replacing r discards the pending texts it owned, so the commit that follows would fail to
    // write the right text if the copy still pointed at them.
    r = RowRef(&t, 0);
    copy.commit();
    EXPECT_STREQ(RowRef(&t, 0).getString(3), "second");
}

TEST(RowRef, MisuseThrows) {
    const ColumnSpec cols[] = {ColumnSpec(0, "i"), ColumnSpec(3, "s")};
    Table t(cols, 2, "t");
    addRow(&t, 0, [](unsigned char*) {});
    RowRef r(&t, 0);
    EXPECT_THROW(r.getString(0), TableError);  // wrong type: would read 8 bytes of a 4-byte cell
    EXPECT_THROW(r.setString(0, "x"), TableError);
    EXPECT_THROW(r.setInt(1, 3), TableError);
    EXPECT_THROW(r.getInt(2), TableError);
    EXPECT_THROW(r.getInt(-1), TableError);
    // A reference to a row that does not exist can be built; the throw comes when it is read or
    // printed. A negative row number is turned into -1 on construction, and then setting a cell
    // throws too.
    RowRef outside(&t, 5);
    EXPECT_THROW(outside.getInt(0), TableError);
    EXPECT_THROW(outside.printRow(), TableError);
    RowRef negative(&t, -3);
    EXPECT_EQ(negative.row(), -1);
    EXPECT_THROW(negative.setInt(0, 1), TableError);
    // Refused setters must leave nothing in the queue, or a later commit would write a value of
    // the wrong type.
    EXPECT_TRUE(r.pending().empty());
}

TEST(RowRef, NewRowWritesInPlaceThenBecomesAnUpdate) {
    const ColumnSpec cols[] = {ColumnSpec(0, "id"), ColumnSpec(3, "name")};
    Table t(cols, 2, "t");
    HashSD* names = t.addStringHashIndex(1);
    HashID* ids = t.addIntHashIndex(0);
    RowRef r = RowRef::newRow(&t);
    EXPECT_TRUE(r.inPlace());
    EXPECT_EQ(t.rowCount(), 1);  // counted at once
    r.setInt(0, 11);
    r.setString(1, "a");
    r.setString(1, "b");  // in place: releases "a"
    EXPECT_STREQ(RowRef(&t, 0).getString(1), "b");
    EXPECT_EQ(names->find("b"), -1);  // not indexed before commit
    r.commit();
    EXPECT_EQ(names->find("b"), 0);
    EXPECT_EQ(ids->find(11), 0);
    // Later changes are updates: the old keys leave the indexes, and the index
    // never keeps a key pointing at a released text.
    EXPECT_FALSE(r.inPlace());
    // Both changes wait in the queue, so the row still reads b. The commit has to take the old
    // keys out of both indexes before lookups can give the new state.
    r.setString(1, "c");
    r.setInt(0, 12);
    EXPECT_STREQ(RowRef(&t, 0).getString(1), "b");
    r.commit();
    EXPECT_EQ(names->find("b"), -1);
    EXPECT_EQ(names->find("c"), 0);
    EXPECT_EQ(ids->find(11), -1);
    EXPECT_EQ(ids->find(12), 0);
    // One entry is left, so the old key was really removed and not just hidden behind the new one.
    EXPECT_EQ(names->storage().count(), 1u);
}

// The blob callbacks are plain functions, so they count in globals. The test that reads the
// counters resets them first.
int copies = 0;
int frees = 0;
// Gives the copied row a blob of its own, which lets the two tables free their ints independently
// through freeCounted.
void* copyCounted(const RowRef& r, int32_t, void* blob) {
    ++copies;
    EXPECT_GE(r.row(), 0);
    return new int(*static_cast<int*>(blob));
}
void freeCounted(const RowRef&, int32_t, void* blob) {
    ++frees;
    delete static_cast<int*>(blob);
}

TEST(Table, BlobCallbacksOnCopyClearAndDestruction) {
    copies = frees = 0;
    const ColumnSpec cols[] = {ColumnSpec::blob(copyCounted, freeCounted), ColumnSpec(3, "s")};
    {
        auto t = std::make_unique<Table>(cols, 2, "t");
        for (int i = 0; i < 3; ++i) {
            RowRef r = RowRef::newRow(t.get());
            // Row 1 keeps a null blob, so three rows lead to two copies and to two frees per
            // table.
            if (i != 1) r.setBlob(0, new int(i));
            r.setString(1, "x");
            r.commit();
        }
        Table copy(*t);
        EXPECT_EQ(copies, 2);  // null blobs are not copied
        EXPECT_NE(RowRef(&copy, 0).getBlob(0), RowRef(t.get(), 0).getBlob(0));
        EXPECT_EQ(*static_cast<int*>(RowRef(&copy, 2).getBlob(0)), 2);
        EXPECT_NE(RowRef(&copy, 0).getString(1), RowRef(t.get(), 0).getString(1));
        t->clear();
        EXPECT_EQ(frees, 2);
        EXPECT_EQ(t->rowCount(), 0);
        EXPECT_EQ(t->capacity(), 8);
        // clear has already released the blobs, so destroying the emptied table must not free them
        // a second time.
        t.reset();
        EXPECT_EQ(frees, 2);
    }
    EXPECT_EQ(frees, 4);  // the copy's, at its destruction
}

// Number of copies that still succeed. The value is compared with 0 before it is lowered, so 4
// lets four copies through and makes the fifth throw.
int copiesLeft = 0;
void* copyUntilFailure(const RowRef&, int32_t, void* blob) {
    if (copiesLeft-- == 0) throw std::runtime_error("copy refused");
    return new int(*static_cast<int*>(blob));
}
void freeInt(const RowRef&, int32_t, void* blob) { delete static_cast<int*>(blob); }

TEST(Table, FailedBlobCopyLeavesBothTablesSound) {
    // Two blob columns and a text per row; the fifth blob copy throws. The
    // partial copy must free exactly what it copied (run under ASan).
    const ColumnSpec cols[] = {ColumnSpec::blob(copyUntilFailure, freeInt), ColumnSpec(3, "s"),
                               ColumnSpec::blob(copyUntilFailure, freeInt)};
    Table t(cols, 3, "t");
    for (int i = 0; i < 4; ++i) {
        RowRef r = RowRef::newRow(&t);
        r.setBlob(0, new int(i));
        r.setString(1, "text");
        r.setBlob(2, new int(10 + i));
        r.commit();
    }
    copiesLeft = 4;
    EXPECT_THROW(Table copy(t), std::runtime_error);
    Table other(cols, 3, "other");
    // The fourth copy fails this time, part way through the eight blobs of the source. A failed
    // assign leaves the target with no rows and no columns, not with its former layout.
    copiesLeft = 3;
    EXPECT_THROW(other.assign(t), std::runtime_error);
    EXPECT_EQ(other.rowCount(), 0);
    EXPECT_EQ(other.columnCount(), 0);
    EXPECT_EQ(t.rowCount(), 4);
    EXPECT_EQ(*static_cast<int*>(RowRef(&t, 3).getBlob(2)), 13);
    // More than the eight blobs present, so this copy completes and shows that the source came
    // through both failures unharmed.
    copiesLeft = 100;
    Table copy(t);
    EXPECT_EQ(*static_cast<int*>(RowRef(&copy, 3).getBlob(2)), 13);
}

TEST(Table, AssignReplacesContent) {
    const ColumnSpec cols[] = {ColumnSpec(0, "k"), ColumnSpec(3, "s")};
    Table a(cols, 2, "a");
    Table b(cols, 2, "b");
    HashID* ka = a.addIntHashIndex(0);
    for (int i = 0; i < 20; ++i) {
        RowRef r = RowRef::newRow(&a);
        r.setInt(0, i * 3);
        r.setString(1, std::to_string(i).c_str());
        r.commit();
    }
    a.deleteRow(4);
    RowRef r = RowRef::newRow(&b);
    r.setString(1, "gone");
    r.commit();
    b = a;
    // Self-assignment must not release content before reading it; the checks below run on a table
    // that has been through both assignments.
    b = b;
    EXPECT_STREQ(b.name(), "a");
    EXPECT_EQ(b.rowCount(), 19);
    // 19 live rows in 20 slots: the deletion mark is copied and not compacted away, so row numbers
    // agree between the two tables.
    EXPECT_EQ(b.physicalRowCount(), 20);
    EXPECT_EQ(b.capacity(), a.capacity());
    ASSERT_EQ(b.indexCount(), 1);
    auto* kb = dynamic_cast<HashID*>(b.indexAt(0));
    ASSERT_NE(kb, nullptr);
    // The copied index must be tied to the new table. One still bound to the source would answer
    // from the wrong rows once either table changes.
    EXPECT_EQ(kb->table(), &b);
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(kb->find(i * 3), ka->find(i * 3));
    }
    EXPECT_EQ(kb->find(12), -1);  // the deleted row stays deleted in the copy
    // Logical 4 is physical 5 after the deletion, and that row holds the text "5".
    EXPECT_STREQ(RowRef(&b, 4).getString(1), "5");
    EXPECT_NE(RowRef(&b, 4).getString(1), RowRef(&a, 4).getString(1));
}

TEST(Database, CopyIsDeepAndKeepsReferencesInside) {
    Database db;
    const ColumnSpec shapeCols[] = {ColumnSpec(0, "dim")};
    Table* shape = db.createTable(shapeCols, 1, "shape");
    const ColumnSpec varCols[] = {ColumnSpec::reference(shape), ColumnSpec(3, "name"),
                                  ColumnSpec::withDefault(int32_t{0})};
    Table* var = db.createTable(varCols, 3, "var");
    HashSD* names = var->addStringHashIndex(1);
    // Creating a table with a reference column also registers it with the table it points to, so
    // the link can be followed from both ends.
    ASSERT_EQ(shape->backReferences().size(), 1u);
    EXPECT_EQ(shape->backReferences()[0].referencingTable, var);
    EXPECT_EQ(shape->backReferences()[0].column, 0);
    EXPECT_EQ(var->referenceColumns(), std::vector<int32_t>{0});
    EXPECT_EQ(var->stringColumns(), std::vector<int32_t>{1});

    for (int i = 0; i < 10; ++i) {
        addRow(shape, 0, [&](unsigned char* row) { shape->column(0).writeInt32(row, i); });
        const std::string name = std::string("x") + std::to_string(i);
        // The name string ends with this iteration, so the commit has to copy the text; the cell
        // would otherwise point at released memory.
        addRow(var, Table::CommitCopyStrings | Table::CommitIndex | Table::CommitMapReferences,
               [&](unsigned char* row) {
                   var->column(0).writeInt32(row, i);
                   var->column(1).writeString(row, const_cast<char*>(name.c_str()));
               });
    }

    Database copy;
    copy.copyFrom(db);
    ASSERT_EQ(copy.tableCount(), 2);
    Table* shape2 = copy.table(0);
    Table* var2 = copy.table(1);
    EXPECT_EQ(copy.table(2), nullptr);
    // Tables keep their positions in the copy, and both directions of the link must lead to the
    // copy's own tables and not back into the source.
    EXPECT_EQ(var2->column(0).referencedTable(), shape2);
    EXPECT_EQ(shape2->backReferences()[0].referencingTable, var2);
    EXPECT_STREQ(var2->name(), "var");
    EXPECT_EQ(var2->name(), var->name());  // the name pointer is shared
    auto* names2 = dynamic_cast<HashSD*>(var2->indexAt(0));
    ASSERT_NE(names2, nullptr);
    EXPECT_NE(names2, names);
    EXPECT_EQ(names2->find("x7"), 7);
    for (int i = 0; i < 10; ++i) {
        EXPECT_NE(RowRef(var2, i).getString(1), RowRef(var, i).getString(1));
        EXPECT_STREQ(RowRef(var2, i).getString(1), RowRef(var, i).getString(1));
    }
    // The copy's index keys name the copy's texts: changing the source leaves it intact.
    db.clearAll();
    EXPECT_EQ(var->rowCount(), 0);
    EXPECT_EQ(names->find("x7"), -1);
    EXPECT_EQ(names2->find("x7"), 7);
    EXPECT_EQ(RowRef(var2, 7).getReference(0), 7);

    Database third(copy);
    // A copy of a copy is assigned to itself, after which its reference column must still lead to
    // its own first table.
    third = third;
    EXPECT_EQ(third.table(1)->column(0).referencedTable(), third.table(0));
}

}  // namespace

}  // namespace table_test
