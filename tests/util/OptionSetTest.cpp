/*
 * Exercises a set that keeps options in one vector per kind and reaches them either by identity,
 * meaning category plus key, or by index. The two routes fail differently: setters by identity
 * return false, while index operations throw an exception that names the operation. A set owns
 * copies of its options, so writing to it leaves the registered ones alone. String lists are the
 * exception, because applying one writes to the registered bool options it names.
 */
#include "util/OptionSet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>

#include "util/MyException.h"

namespace option_set_test {

namespace {

TEST(OptionSet, EmptySetAnswersDefaultsAndSentinels) {
    const op::OptionSet set;
    const char* c = "Cat";
    const char* k = "key";
    EXPECT_FALSE(set.hasDouble(c, k) || set.hasInt(c, k) || set.hasInt64(c, k) ||
                 set.hasString(c, k) || set.hasBool(c, k) || set.hasEnum(c, k) ||
                 set.hasStringVector(c, k));
    EXPECT_EQ(set.getDoubleValue(c, k), 0.0);
    EXPECT_EQ(set.getIntValue(c, k), 0);
    EXPECT_EQ(set.getInt64Value(c, k), 0);
    EXPECT_EQ(set.getStringValue(c, k), "");
    EXPECT_FALSE(set.getBoolValue(c, k));
    EXPECT_TRUE(set.getStringVectorValue(c, k).empty());
    EXPECT_EQ(set.getEnumLabel(c, k), "UNKNOWN");

    // A failed find yields a sentinel option instead of null, so the result can be dereferenced;
    // its category __ERROR__ tells it apart from a real option.
    EXPECT_STREQ(set.findInt(c, k).key, "dummy_int_option");
    EXPECT_STREQ(set.findInt(c, k).category, "__ERROR__");
    EXPECT_STREQ(set.findDouble(c, k).key, "dummy_double_option");
    EXPECT_STREQ(set.findInt64(c, k).key, "dummy_int64_option");
    EXPECT_STREQ(set.findString(c, k).key, "dummy_string_option");
    EXPECT_STREQ(set.findBool(c, k).key, "dummy_bool_option");
    EXPECT_STREQ(set.findStringVector(c, k).key, "dummy_string_vector_option");

    // Enumerations have no sentinel to fall back on, so both the value getter and the find throw,
    // naming the option as category.key.
    for (int which = 0; which < 2; ++which) {
        SCOPED_TRACE(which);
        try {
            if (which == 0) (void)set.getEnumValue(c, k);
            else (void)set.findEnum(c, k);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "EnumOption not found: Cat.key");
        }
    }
}

TEST(OptionSet, CheckedSettersByIdentity) {
    op::OptionSet set;
    set.add(op::IntOption("TestSet", "i", "i", "h", "", 5, {0, 10}, nullptr, nullptr));
    set.add(op::Int64Option("TestSet", "l", "l", "h", "", 5, {0, 10}, nullptr, nullptr));
    set.add(op::DoubleOption("TestSet", "d", "d", "h", "", 0.5, {0, 1, true, false}, nullptr,
                             nullptr));
    set.add(op::EnumOption("TestSet", "e", "e", "h", "", 0, {{"zero", 0}, {"two", 2}}, nullptr,
                           nullptr));
    set.add(op::StringOption("TestSet", "s", "s", "h", "", "a", nullptr, nullptr));
    set.add(op::BoolOption("TestSet", "b", "b", "h", "", false, nullptr, nullptr));

    // Integer bounds include both ends: with [0, 10] the value 11 is refused and leaves 5 in
    // place, while 10 is accepted.
    EXPECT_FALSE(set.setIntValue("TestSet", "i", 11));
    EXPECT_EQ(set.getIntValue("TestSet", "i"), 5);
    EXPECT_TRUE(set.setIntValue("TestSet", "i", 10));
    EXPECT_EQ(set.getIntValue("TestSet", "i"), 10);
    EXPECT_FALSE(set.setIntValue("TestSet", "i", -1));
    // The key exists but the category differs, so nothing matches and the result is false, just as
    // for a value out of range.
    EXPECT_FALSE(set.setIntValue("Other", "i", 3));

    EXPECT_FALSE(set.setInt64Value("TestSet", "l", 11));
    EXPECT_TRUE(set.setInt64Value("TestSet", "l", 0));
    EXPECT_EQ(set.getInt64Value("TestSet", "l"), 0);

    // Inside the bounds both value and default change; at the excluded end neither.
    EXPECT_TRUE(set.setDoubleValue("TestSet", "d", 0.25));
    EXPECT_EQ(set.findDouble("TestSet", "d").value, 0.25);
    EXPECT_EQ(set.findDouble("TestSet", "d").default_value, 0.25);
    EXPECT_FALSE(set.setDoubleValue("TestSet", "d", 1.0));
    EXPECT_EQ(set.findDouble("TestSet", "d").value, 0.25);
    EXPECT_EQ(set.findDouble("TestSet", "d").default_value, 0.25);

    // 1 lies between the labelled values 0 and 2 but has no label itself; membership counts here,
    // not a range.
    EXPECT_FALSE(set.setEnumValue("TestSet", "e", 1));
    EXPECT_TRUE(set.setEnumValue("TestSet", "e", 2));
    EXPECT_EQ(set.getEnumValue("TestSet", "e"), 2);
    EXPECT_EQ(set.getEnumLabel("TestSet", "e"), "two");
    // Labels are matched without regard to case, so ZERO selects the entry "zero".
    EXPECT_TRUE(set.setEnumByLabel("TestSet", "e", "ZERO"));
    EXPECT_EQ(set.getEnumByIndex(0), 0);
    EXPECT_FALSE(set.setEnumByLabel("TestSet", "e", "one"));
    // enumOptionAt gives direct access to the element, so this assignment bypasses the label
    // check. A value without a label then reads as UNKNOWN.
    set.enumOptionAt(0).value = 9;
    EXPECT_EQ(set.getEnumLabel("TestSet", "e"), "UNKNOWN");

    EXPECT_TRUE(set.setStringValue("TestSet", "s", ""));
    EXPECT_EQ(set.getStringValue("TestSet", "s"), "");
    EXPECT_TRUE(set.setBoolValue("TestSet", "b", true));
    EXPECT_TRUE(set.getBoolValue("TestSet", "b"));
    EXPECT_FALSE(set.setBoolValue("TestSet", "missing", true));
}

TEST(OptionSet, FromListSplitsByKindInRegistrationOrder) {
    // Constructing an option registers it, which is how these three locals get into the global
    // list that fromGlobalList copies from.
    op::IntOption a("TestOrder", "A", "A", "h", "", 1, {0, 9}, nullptr, nullptr);
    op::DoubleOption b("TestOrder", "B", "B", "h", "", 2, {0, 9, true, true}, nullptr, nullptr);
    op::IntOption c("TestOrder", "C", "C", "h", "", 3, {0, 9}, nullptr, nullptr);
    const op::OptionSet set = op::OptionSet::fromGlobalList();
    // Other options may be registered too; ours keep their relative order.
    int ia = -1, ic = -1, ib = -1;
    for (size_t i = 0; i < set.int_options.size(); ++i) {
        if (set.int_options[i].sameIdentity("TestOrder", "A")) ia = static_cast<int>(i);
        if (set.int_options[i].sameIdentity("TestOrder", "C")) ic = static_cast<int>(i);
    }
    for (size_t i = 0; i < set.double_options.size(); ++i)
        if (set.double_options[i].sameIdentity("TestOrder", "B")) ib = static_cast<int>(i);
    ASSERT_GE(ia, 0);
    // C was registered after B, yet it directly follows A here, because each kind has its own
    // vector and B went into the one for doubles.
    EXPECT_EQ(ic, ia + 1);
    EXPECT_GE(ib, 0);
    EXPECT_STREQ(set.intOptionAt(ia + 1).key, "C");
    EXPECT_EQ(set.getIntByIndex(ia + 1), 3);
    // The set holds copies: changing them leaves the registered options alone.
    op::OptionSet copy = set;
    copy.setIntByIndex(ia, 9);
    EXPECT_EQ(a.value, 1);
    EXPECT_EQ(set.getIntByIndex(ia), 1);
}

TEST(OptionSet, AddReplacesInPlaceExceptEnumerated) {
    op::OptionSet set;
    set.add(op::IntOption("TestAdd", "x", "x", "h", "", 1, {0, 9}, nullptr, nullptr));
    set.add(op::IntOption("TestAdd", "y", "y", "h", "", 2, {0, 9}, nullptr, nullptr));
    // Same category and key, so this replaces the first element although its public name differs.
    // Public name, value, bounds and help are all taken over, and the position stays 0.
    set.add(op::IntOption("TestAdd", "x", "x2", "h2", "", 7, {0, 100}, nullptr, nullptr));
    ASSERT_EQ(set.int_options.size(), 2u);
    EXPECT_STREQ(set.intOptionAt(0).public_name, "x2");
    EXPECT_EQ(set.intOptionAt(0).value, 7);
    EXPECT_EQ(set.intOptionAt(0).bounds.upper, 100);
    EXPECT_EQ(set.intOptionAt(0).help.text, "h2");

    const op::EnumOption e("TestAdd", "e", "e", "h", "", 0, {{"a", 0}}, nullptr, nullptr);
    // Adding an enumeration appends it even when its identity is already present, so adding the
    // same one twice gives two elements.
    set.add(e);
    set.add(e);
    EXPECT_EQ(set.enum_options.size(), 2u);

    // Two elements of one identity: every operation acts on the first.
    set.int_options.push_back(set.int_options[0]);
    EXPECT_TRUE(set.setIntValue("TestAdd", "x", 3));
    EXPECT_EQ(set.int_options[0].value, 3);
    // The duplicate at index 2 keeps the 7 it was copied with, while the element at index 0 became
    // 3.
    EXPECT_EQ(set.int_options[2].value, 7);
}

TEST(OptionSet, IndexOperationsRefuseBadIndicesAndValues) {
    op::OptionSet set;
    // Key and public name differ on purpose: the expected messages below quote message_lines, so
    // the text must come from the public name.
    set.add(op::IntOption("TestIdx", "lines", "message_lines", "h", "", 20, {20, 1000}, nullptr,
                          nullptr));
    set.add(op::DoubleOption("TestIdx", "gap", "gap", "h", "", 1e-4, {1e-16, 0.1, true, true},
                             nullptr, nullptr));
    set.add(op::Int64Option("TestIdx", "big", "big", "h", "", 0, {0, 5}, nullptr, nullptr));
    set.add(op::BoolOption("TestIdx", "flag", "flag", "h", "", false, nullptr, nullptr));
    set.add(op::StringOption("TestIdx", "name", "name", "h", "", "", nullptr, nullptr));
    set.add(op::EnumOption("TestIdx", "mode", "mode", "h", "", 0, {{"a", 0}, {"b", 1}}, nullptr,
                           nullptr));
    set.add(op::StringVectorOption("TestIdx", "list", "list", "h", "", {}, true, nullptr, nullptr));

    struct Row {
        const char* what;
        std::function<void()> call;
        const char* message;  // empty: accepted
    };
    // The calls share one set and run in this order, so accepted writes add up and are checked
    // after the loop. Doubles appear with 17 significant digits, which is why 0.2 reads
    // 0.20000000000000001. NaN is refused as out of range.
    const Row rows[] = {
        {"int ok", [&] { set.setIntByIndex(0, 1000); }, ""},
        {"int below", [&] { set.setIntByIndex(0, 5); },
         "setIntByIndex: value 5 is outside [20, 1000] for option \"message_lines\""},
        {"int index", [&] { set.setIntByIndex(1, 30); },
         "setIntByIndex: index 1 is outside the 1 int32 options"},
        {"int negative index", [&] { set.setIntByIndex(-1, 30); },
         "setIntByIndex: index -1 is outside the 1 int32 options"},
        {"double ok", [&] { set.setDoubleByIndex(0, 0.1); }, ""},
        {"double above", [&] { set.setDoubleByIndex(0, 0.2); },
         "setDoubleByIndex: value 0.20000000000000001 is outside [9.9999999999999998e-17, "
         "0.10000000000000001] for option \"gap\""},
        {"double nan", [&] { set.setDoubleByIndex(0, std::nan("")); },
         "setDoubleByIndex: value nan is outside [9.9999999999999998e-17, 0.10000000000000001] "
         "for option \"gap\""},
        {"double index", [&] { set.setDoubleByIndex(3, 0.1); },
         "setDoubleByIndex: index 3 is outside the 1 double options"},
        {"int64 above", [&] { set.setInt64ByIndex(0, 6); },
         "setInt64ByIndex: value 6 is outside [0, 5] for option \"big\""},
        {"bool ok", [&] { set.setBoolByIndex(0, true); }, ""},
        {"bool index", [&] { set.setBoolByIndex(1, true); },
         "setBoolByIndex: index 1 is outside the 1 bool options"},
        {"string index", [&] { set.setStringByIndex(2, "x"); },
         "setStringByIndex: index 2 is outside the 1 string options"},
        {"enum ok", [&] { set.setEnumByIndex(0, 1); }, ""},
        {"enum unlabelled", [&] { set.setEnumByIndex(0, 2); },
         "setEnumByIndex: value 2 has no label in option \"mode\""},
        {"list index", [&] { set.setStringVectorByIndex(1, {}); },
         "setStringVectorByIndex: index 1 is outside the 1 string-list options"},
        {"get index", [&] { (void)set.getDoubleByIndex(1); },
         "getDoubleByIndex: index 1 is outside the 1 double options"},
        {"option index", [&] { (void)set.boolOptionAt(7); },
         "boolOptionAt: index 7 is outside the 1 bool options"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        try {
            row.call();
            // Reached only when the call did not throw. A row that expects a message fails here,
            // and a row with an empty message fails in the handler if the call throws after all.
            EXPECT_STREQ(row.message, "");
        } catch (const zq::OUT_BOUNDARY_Exception& e) {
            EXPECT_STREQ(e.what(), row.message);
        }
    }
    // Refused writes changed nothing; accepted ones took effect.
    EXPECT_EQ(set.getIntByIndex(0), 1000);
    EXPECT_EQ(set.getDoubleByIndex(0), 0.1);
    // Writing by index changes the value only, and the default stays at 1e-4. setDoubleValue,
    // which goes by identity, changes both.
    EXPECT_EQ(set.doubleOptionAt(0).default_value, 1e-4);
    EXPECT_EQ(set.getInt64ByIndex(0), 0);
    EXPECT_TRUE(set.getBoolByIndex(0));
    EXPECT_EQ(set.getEnumByIndex(0), 1);
}

TEST(OptionSet, StringListsWriteRegisteredBoolOptions) {
    // This registered object is the one the lists below look up by key and write to; the set gets
    // a separate copy of it.
    op::BoolOption flag("TestApply", "test_apply_flag", "f", "h", "", true, nullptr, nullptr);
    op::OptionSet set;
    set.add(op::BoolOption(flag));  // the set's copy is never written by the lists
    set.add(op::StringVectorOption("TestApply", "list", "list", "h", "", {}, false, nullptr,
                                   nullptr));

    // By index the named options become true whatever set_to says.
    flag.value = false;
    // The list was built with set_to false, yet the flag turns true, so this route ignores set_to.
    set.setStringVectorByIndex(0, {"test_apply_flag"});
    EXPECT_TRUE(flag.value);
    EXPECT_EQ(set.getStringVectorByIndex(0), std::vector<std::string>{"test_apply_flag"});

    // By identity the element's set_to (false) is used.
    EXPECT_TRUE(set.setStringVectorValue("TestApply", "list", {"test_apply_flag"}));
    EXPECT_FALSE(flag.value);
    EXPECT_TRUE(set.getBoolByIndex(0));  // the set's own copy is untouched

    // A missing name makes the result false, silently, and the walk goes on.
    flag.value = true;
    testing::internal::CaptureStderr();
    // The unknown name comes first, so the flag can only turn false if the walk continues past it.
    EXPECT_FALSE(set.setStringVectorValue("TestApply", "list", {"test_no_such", "test_apply_flag"}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(flag.value);
    EXPECT_FALSE(set.applyStringVector("TestApply", "missing"));
    // The list still holds the unknown name from the call above, so applying all lists reports
    // failure as well.
    EXPECT_FALSE(set.applyAllStringVectors());
    // Editing the fields only stores the new names and switch. The flag changes when the lists are
    // applied, and with only known names left the result is true.
    set.stringVectorOptions()[0].value = {"test_apply_flag"};
    set.stringVectorOptions()[0].set_to = true;
    EXPECT_TRUE(set.applyAllStringVectors());
    EXPECT_TRUE(flag.value);
    // The empty list of names does not help here: no option has this identity, so the result is
    // false.
    EXPECT_FALSE(set.setStringVectorValue("TestApply", "missing", {}));
}

}  // namespace

}  // namespace option_set_test
