// Storage identities: keys, names and the shared id counter; index rectangles.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "expr/Value.h"
#include "vars/IndexRect.h"
#include "vars/Memory.h"

namespace zq {
namespace memory_test {
namespace {

// Peeking leaves the counter alone, so a test can read this before a construction and know which
// id that construction will draw.
std::int64_t nextId() { return IdAbleMixin<Value>::peekNextId(); }
// Packs the index above the ten low bits that hold the kind: key(7, 4) is 7 * 1024 + 4 = 7172.
// Nothing is masked, so the kind must stay below 1024.
ID key(std::uint64_t index, unsigned kind) { return ID((index << 10) | kind); }
std::string generated(char prefix, std::int64_t id) {
    std::string s(1, prefix);
    return s.append(std::to_string(id));
}

TEST(Memory, EveryConstructorDrawsExactlyOneId) {
    const Memory named("x", 6);
    // The constructors are stored as functions so that no id is drawn while the table is built;
    // each one runs later, between two reads of the counter.
    struct Row {
        const char* what;
        std::function<Memory()> make;
        // Expected fields given the id the construction drew.
        std::function<void(const Memory&, std::int64_t id)> check;
    };
    const std::vector<Row> rows = {
        {"default",
         [] { return Memory(); },
         [](const Memory& m, std::int64_t) {
             // The low ten bits are 10 and the index bits above them are an unbroken run of ones.
             // The drawn id does not enter this key, so default-constructed objects share it.
             EXPECT_EQ(m.key.word, 0x3ffffffffffffc0aull);
             EXPECT_EQ(m.size, 0);
             EXPECT_TRUE(m.baseName.empty());
             EXPECT_FALSE(m.isCopy);
             EXPECT_FALSE(m.isValid());
         }},
        {"kind",
         [] { return Memory(6u); },
         [](const Memory& m, std::int64_t id) {
             // With only a kind given, the drawn id becomes the index part of the key.
             EXPECT_EQ(m.key, key(static_cast<std::uint64_t>(id), 6));
             EXPECT_EQ(m.size, 0);
             EXPECT_TRUE(m.baseName.empty());
         }},
        {"kind and index",
         [] { return Memory(4u, std::uint64_t{7}); },
         [](const Memory& m, std::int64_t) {
             // An index passed by the caller takes the place of the id in the key and in the
             // generated name: "$7", whatever id was drawn.
             EXPECT_EQ(m.key, key(7, 4));
             EXPECT_EQ(m.size, 1);
             EXPECT_EQ(m.name(), "$7");
             EXPECT_TRUE(m.isValid());
         }},
        {"other and index",
         [&] { return Memory(named, 12); },
         [](const Memory& m, std::int64_t) {
             // Kind, name and size come from the other object; only the index changes, from its id
             // to 12.
             EXPECT_EQ(m.key, key(12, 6));
             EXPECT_EQ(m.baseName, "x");
             EXPECT_EQ(m.size, 6);
         }},
        {"key and size, kind 7",
         [] { return Memory(key(33, 7), 50); },
         [](const Memory& m, std::int64_t) {
             // Without a name, kind 7 is named after the index in its key, 33, and not after the
             // drawn id. The kind 0 row below gets no name at all.
             EXPECT_EQ(m.baseName, "_33");
             EXPECT_EQ(m.size, 50);
             EXPECT_TRUE(m.isValid());
         }},
        {"key and size, kind 0",
         [] { return Memory(ID(0), 1); },
         [](const Memory& m, std::int64_t) {
             EXPECT_TRUE(m.baseName.empty());
             EXPECT_EQ(m.key.word, 0u);
         }},
        {"empty name, size 1",
         [] { return Memory(std::string(), 1); },
         [](const Memory& m, std::int64_t id) {
             // With an empty name the size picks the kind: size 1 gives kind 5 and prefix '$',
             // while the next row's size 0 gives kind 6 and prefix '_'.
             EXPECT_EQ(m.kind(), 5u);
             EXPECT_EQ(m.name(), generated('$', id));
             EXPECT_EQ(m.keyIndex(), static_cast<std::uint64_t>(id));
         }},
        {"empty name, size 0",
         [] { return Memory(std::string(), 0); },
         [](const Memory& m, std::int64_t id) {
             EXPECT_EQ(m.kind(), 6u);
             EXPECT_EQ(m.name(), generated('_', id));
         }},
        {"name and size",
         [] { return Memory("y", 4); },
         [](const Memory& m, std::int64_t id) {
             EXPECT_EQ(m.kind(), 6u);
             EXPECT_EQ(m.name(), "y");
             EXPECT_EQ(m.key, key(static_cast<std::uint64_t>(id), 6));
         }},
        {"key, name, rows, cols",
         [] { return Memory(key(9, 7), "", 2, 3); },
         [](const Memory& m, std::int64_t id) {
             // The caller's key is kept and the size is 2 * 3 = 6, but the drawn id still supplies
             // the missing name.
             EXPECT_EQ(m.key, key(9, 7));
             EXPECT_EQ(m.size, 6);
             EXPECT_EQ(m.baseName, generated('_', id));  // generated from the id
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Must be read directly before make(): any other construction in between would shift the
        // expected id.
        const std::int64_t before = nextId();
        const Memory m = row.make();
        EXPECT_EQ(nextId(), before + 1);
        EXPECT_EQ(m.id, before);
        row.check(m, before);
    }
    // Copies keep the id and draw none.
    const std::int64_t before = nextId();
    const Memory copy = named;
    EXPECT_EQ(nextId(), before);
    EXPECT_EQ(copy.id, named.id);
}

TEST(Memory, KeyAloneDecidesIdentity) {
    const Memory a, b;
    EXPECT_NE(a.id, b.id);
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a < b || b < a);

    const Memory x("x", 4), y("x", 4);
    EXPECT_NE(x, y);
    // Both keys hold kind 6, so the smaller index, which is the earlier id, decides.
    EXPECT_TRUE(x < y);  // same kind, created first
    // Kind first: a scalar (kind 5) created later still orders before a matrix.
    const Memory s("s", 1);
    // The raw word of s is the larger one because its id is higher, so ordering cannot be a plain
    // comparison of the words.
    EXPECT_TRUE(s < x);
    EXPECT_TRUE(x > s);
    // A kind-4 element of a large position orders before named variables.
    EXPECT_TRUE(Memory(4u, std::uint64_t{1} << 40) < s);
}

TEST(Memory, CopiesContainmentAndDump) {
    const Memory x("x", 10);
    const Memory c = Memory::copyOf(x, 3);
    // The copy gets its own key, index 3 with kind 7 (3 * 1024 + 7 = 3079), while the size stays
    // that of the source.
    EXPECT_EQ(c.name(), "x_copy3");
    EXPECT_EQ(c.key.word, 3u * 1024 + 7);
    EXPECT_TRUE(c.isCopy);
    EXPECT_EQ(c.size, 10);

    const Memory otherX("x", 4);
    // Containment goes by name and size, not by key: two separate objects named "x" match, and 10
    // covers 4 but not the reverse. Equal sizes count as contained.
    EXPECT_TRUE(x.contains(otherX));
    EXPECT_FALSE(otherX.contains(x));
    EXPECT_TRUE(otherX.contains(otherX));
    EXPECT_FALSE(x.contains(Memory("y", 1)));

    std::ostringstream a, b;
    Memory("x", 6).dumpVar(a);
    Memory("y", 1).dumpVar(b);
    // The size is printed in brackets, except for size 1, where the name stands alone.
    EXPECT_EQ(a.str(), "VAR  x[6]");
    EXPECT_EQ(b.str(), "VAR  y");
}

TEST(Memory, Validity) {
    struct Row {
        const char* what;
        Memory m;
        bool valid;
    };
    // The first two rows differ only in the key index, which shows that the limit itself is
    // already out of range. Blanks and control bytes spoil a name, and a name does not make kind 0
    // valid.
    const std::vector<Row> rows = {
        {"kind 7, no name, size 50", Memory(key(5, 7), 50), true},
        {"kind 7 at the key limit", Memory(ID(Memory::kKeyLimit | 7), 50), false},
        {"kind 6 named with a blank", Memory("a b", 4), false},
        {"kind 6 named with a control byte", Memory("a\tb", 4), false},
        // A name is a label: whatever the model accepts is valid storage.
        {"kind 6 named from a digit", Memory("1x", 4), true},
        {"kind 6 named x-y", Memory("x-y", 4), true},
        {"kind 5 named in UTF-8", Memory("\xc3\xa9", 1), true},
        {"generated scalar name", Memory(std::string(), 1), true},
        {"generated matrix name", Memory(std::string(), 3), true},
        {"kind 4 element", Memory(4u, std::uint64_t{7}), true},
        {"unnamed storage of size 2", Memory(key(5, 6), 2), false},
        {"named kind 0", Memory(key(5, 0), "z", 1, 1), false},
        {"default", Memory(), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(row.m.isValid(), row.valid);
    }
}

TEST(Memory, VariableNames) {
    struct Row {
        const char* name;
        bool valid;
    };
    // Stricter than the labels above: "1x" and "x-y" are valid storage names but not variable
    // names. An opening parenthesis needs its closing one, and '$' needs at least one character
    // after it.
    const std::vector<Row> rows = {
        {"(a+b)", true}, {"()", true},  {"(a", false}, {"(", false}, {"$1", true},
        {"$a_b", true},  {"$", false},  {"$a b", false}, {"1x", false}, {"_x1", true},
        {"x", true},     {"x-y", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(isValidVariableName(row.name), row.valid);
    }
    // An empty name throws instead of returning false; the explicit try block lets the test check
    // the message too.
    try {
        isValidVariableName("");
        FAIL() << "empty name accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "isValidVariableName: Variable name cannot be empty");
    }
}

TEST(Memory, OverlapRanges) {
    const Memory a("v", 6), b("v", 4), c("w", 3);
    struct Row {
        const char* what;
        const Memory& self;
        const Memory& other;
        RangeList common, rest;
    };
    // Ranges are half-open. For sizes 6 and 4 under one name, positions 0 to 3 are common and 4
    // and 5 remain; seen from the smaller side nothing remains.
    const std::vector<Row> rows = {
        {"same name, larger", a, b, {{0, 4}}, {{4, 6}}},
        {"same name, smaller", b, a, {{0, 4}}, {}},
        {"same key", a, a, {{0, 6}}, {}},
        {"other name", a, c, {}, {{0, 6}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        RangeList common = {{9, 9}}, rest = {{9, 9}};  // cleared first
        row.self.overlapRanges(row.other, common, rest);
        EXPECT_EQ(common, row.common);
        EXPECT_EQ(rest, row.rest);
    }
    // Empty storages still get their (empty) range in the key and rest cases.
    const Memory e(std::string(), 0);
    RangeList common, rest;
    e.overlapRanges(e, common, rest);
    EXPECT_EQ(common, (RangeList{{0, 0}}));
}

TEST(Memory, EmptyMemoryIsOneSharedPlaceholder) {
    const Memory& a = emptyMemory();
    // Read after the first emptyMemory() call, so that a construction on first use would not be
    // counted against the second call.
    const std::int64_t before = nextId();
    const Memory& b = emptyMemory();
    EXPECT_EQ(&a, &b);
    EXPECT_EQ(nextId(), before);
    EXPECT_EQ(a.key.word, 0u);
    EXPECT_EQ(a.size, 1);
}

TEST(IndexRect, DumpAndGeometry) {
    auto text = [](const auto& x) {
        std::ostringstream os;
        x.dump(os);
        return os.str();
    };
    // Fields run row start, row end, column start, column end, with ends exclusive. Rows 2 to 3
    // and columns 5 to 6 hold one element, so the position is printed and not the ranges.
    EXPECT_EQ(text(IndexRect{2, 3, 5, 6}), "[2,5]");
    EXPECT_EQ(text(IndexRect{0, 3, 1, 4}), "[0:3,1:4]");
    EXPECT_EQ(text(IndexSpan{3, 4}), "[3]");
    EXPECT_EQ(text(IndexSpan{3, 6}), "[3:6]");

    EXPECT_TRUE((IndexRect{0, 2, 0, 3}).isValid());
    EXPECT_FALSE((IndexRect{-1, 2, 0, 3}).isValid());
    EXPECT_FALSE((IndexRect{2, 2, 0, 3}).isValid());

    const Memory m("m", 6);
    // Two rows by three columns fill the six elements exactly; three by three would need nine. The
    // last rectangle is refused because its row end lies before its start.
    EXPECT_TRUE((IndexRect{0, 2, 0, 3}).fitsMemory(m));
    EXPECT_FALSE((IndexRect{0, 3, 0, 3}).fitsMemory(m));
    EXPECT_FALSE((IndexRect{1, 0, 0, 3}).fitsMemory(m));

    // Takes the larger start and the smaller end on each axis: rows max(0, 2) to min(4, 6),
    // columns max(0, 1) to min(4, 3).
    const IndexRect r = IndexRect{0, 4, 0, 4}.intersection(IndexRect{2, 6, 1, 3});
    EXPECT_EQ(text(r), "[2:4,1:3]");
    // The rectangles only touch at row 2, so nothing is shared. Leaving the clipped bounds 2, 2,
    // 0, 2 in place would make this sum 6 instead of 0.
    const IndexRect none = IndexRect{0, 2, 0, 2}.intersection(IndexRect{2, 4, 0, 2});
    EXPECT_EQ(none.rowStart + none.rowEnd + none.colStart + none.colEnd, 0);

    // The shared part is the single cell at row 1, column 1. Touching edges, as in the next check,
    // give 0 because ends are exclusive.
    EXPECT_EQ((IndexRect{0, 2, 0, 2}).overlaps(IndexRect{1, 3, 1, 3}), 1.0);
    EXPECT_EQ((IndexRect{0, 2, 0, 2}).overlaps(IndexRect{2, 3, 0, 2}), 0.0);
}

}  // namespace
}  // namespace memory_test
}  // namespace zq
