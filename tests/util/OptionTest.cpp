/*
 * Covers the single option types and the global list they register in. Construction puts an option
 * into the list by address unless its identity is already present, its category is the sentinel
 * one or registration is switched off; copies stay out, and destruction removes the object's own
 * entry. The tests then follow a value through its ways in: range-checked setters, streams and
 * command-line arguments, with the help output at the end. Since the list is shared by all tests,
 * each uses its own category names and compares relative positions rather than absolute ones.
 */
#include "util/Option.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include "util/OptionSet.h"

namespace option_test {

namespace {

using op::globalOptionList;

// The list holds pointers, so this searches for the object itself and not for an equal identity.
// It returns -1 when the object is not listed, which lets a test tell a copy or a duplicate from
// the registered original.
long positionInList(const op::Option* option) {
    const auto& list = globalOptionList();
    auto it = std::find(list.begin(), list.end(), option);
    return it == list.end() ? -1 : it - list.begin();
}

// The returned option is constructed directly in the caller's variable, so its registered address
// is the one the caller sees. Returning a named local instead could turn this into a copy or move,
// and copies are not listed.
op::IntOption makeInt(const char* category, const char* key, int32_t def = 0,
                      op::IntBounds bounds = {0, 10}) {
    return op::IntOption(category, key, key, "help", "alt", def, bounds, nullptr, nullptr);
}

TEST(Option, KindFollowsTypeName) {
    struct Row {
        const char* type_name;
        op::OptionKind kind;
    };
    // Names are matched exactly, brackets included: "string_vector" has none, so "<string_vector>"
    // is unknown. Unknown, empty and null names all fall back to the double kind.
    const Row rows[] = {
        {"<double>", op::KIND_DOUBLE},       {"<int32>", op::KIND_INT32},
        {"<int64>", op::KIND_INT64},         {"<std::string>", op::KIND_STRING},
        {"<bool>", op::KIND_BOOL},           {"<enum>", op::KIND_ENUM},
        {"string_vector", op::KIND_STRING_VECTOR}, {"<string_vector>", op::KIND_DOUBLE},
        {"<float>", op::KIND_DOUBLE},        {"", op::KIND_DOUBLE},
        {nullptr, op::KIND_DOUBLE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type_name ? row.type_name : "(null)");
        EXPECT_EQ(op::kindFromTypeName(row.type_name), row.kind);
    }
    // The typed classes give themselves the matching kind.
    op::BoolOption b("TestKind", "b", "b", "h", "", true, nullptr, nullptr);
    op::StringVectorOption v("TestKind", "v", "v", "h", "", {}, true, nullptr, nullptr);
    EXPECT_EQ(b.kind, op::KIND_BOOL);
    EXPECT_STREQ(b.type_name, "<bool>");
    EXPECT_EQ(v.kind, op::KIND_STRING_VECTOR);
    EXPECT_STREQ(v.type_name, "string_vector");
}

TEST(Option, ConstructionKeepsFieldsAndDropsAlternativeHelp) {
    op::IntOption o("TestFields", "a.b", "pub", "the help", "alternative", 3, {1, 5}, "ex",
                    "alt ex", {{1, "one"}, {2, "two"}});
    EXPECT_STREQ(o.key, "a.b");
    EXPECT_STREQ(o.public_name, "pub");
    EXPECT_STREQ(o.category, "TestFields");
    EXPECT_STREQ(o.example, "ex");
    EXPECT_EQ(o.help.text, "the help");
    EXPECT_TRUE(o.help.headings.empty());
    EXPECT_TRUE(o.help.code.empty());
    // The fifth constructor argument is accepted but not stored, so alt_help stays empty although
    // "alternative" was passed.
    EXPECT_TRUE(o.alt_help.text.empty());
    ASSERT_EQ(o.value_notes.size(), 2u);
    EXPECT_EQ(o.value_notes[1].value, 2);
    EXPECT_STREQ(o.value_notes[1].text, "two");
    EXPECT_EQ(o.value, 3);
    EXPECT_EQ(o.default_value, 3);
    EXPECT_GE(positionInList(&o), 0);
}

TEST(Option, DuplicateIdentityStaysOutOfTheList) {
    auto first = makeInt("TestDup", "k", 1);
    auto second = makeInt("TestDup", "k", 2);  // same identity: works, not listed
    // The same key under another category is a different identity, so this one is listed.
    auto otherCategory = makeInt("TestDup2", "k", 3);
    EXPECT_GE(positionInList(&first), 0);
    EXPECT_EQ(positionInList(&second), -1);
    EXPECT_GE(positionInList(&otherCategory), 0);
    EXPECT_EQ(second.value, 2);

    const op::OptionSet set = op::OptionSet::fromGlobalList();
    int matches = 0;
    for (const auto& o : set.int_options)
        if (o.sameIdentity("TestDup", "k")) {
            ++matches;
            // The one match carries 1, the value of the first option. The refused duplicate with
            // value 2 never reaches the set.
            EXPECT_EQ(o.value, 1);
        }
    EXPECT_EQ(matches, 1);
}

TEST(Option, SentinelCategoryAndDisabledRegistrationAreRefused) {
    auto sentinelLike = makeInt(op::kSentinelCategory, "test_sentinel_like");
    EXPECT_EQ(positionInList(&sentinelLike), -1);
    EXPECT_FALSE(op::isOptionRegistered(op::kSentinelCategory, "test_sentinel_like"));

    // This switch is global. It has to be turned on again before any further option is
    // constructed, or the options of later tests would be missing from the list.
    op::registrationEnabled = false;
    auto unlisted = makeInt("TestDisabled", "k");
    op::registrationEnabled = true;
    EXPECT_EQ(positionInList(&unlisted), -1);
    EXPECT_FALSE(op::isOptionRegistered("TestDisabled", "k"));

    // Explicit registration of a refused option changes nothing either.
    EXPECT_FALSE(op::registerOption(&sentinelLike));
}

TEST(Option, CopiesAreNeverListedAndDestructionRemovesOnlyItself) {
    // Heap objects let the test destroy the middle option at a chosen moment, which locals would
    // not allow.
    auto make = [](const char* key) {
        return std::make_unique<op::IntOption>("TestLife", key, key, "h", "", 0,
                                               op::IntBounds{0, 1}, nullptr, nullptr);
    };
    auto a = make("a");
    auto b = make("b");
    auto c = make("c");
    const long posA = positionInList(a.get());
    ASSERT_GE(posA, 0);
    // New options are appended, so three constructed in a row take neighbouring positions whatever
    // was registered before them.
    EXPECT_EQ(positionInList(b.get()), posA + 1);
    EXPECT_EQ(positionInList(c.get()), posA + 2);
    const size_t sizeBefore = globalOptionList().size();

    {
        op::IntOption copy(*b);
        EXPECT_EQ(positionInList(&copy), -1);
        op::IntOption assigned = makeInt("TestLife", "z");
        ASSERT_GE(positionInList(&assigned), 0);
        assigned = *a;  // takes the contents; the listing stays with the object
        // The object now has the identity of a but still owns the list entry made for z. Its
        // destruction must remove the entry by address; removal by identity would take a's entry
        // instead, which the position checks below would catch.
        EXPECT_TRUE(assigned.sameIdentity("TestLife", "a"));
    }
    // The copy left nothing behind; the assigned option removed its own entry.
    EXPECT_EQ(globalOptionList().size(), sizeBefore);
    EXPECT_EQ(positionInList(b.get()), posA + 1);

    const op::Option* gone = b.get();
    b.reset();
    EXPECT_EQ(positionInList(gone), -1);
    EXPECT_EQ(globalOptionList().size(), sizeBefore - 1);
    EXPECT_EQ(positionInList(a.get()), posA);
    // Removing b closes the gap and keeps the order, so c moves from posA + 2 to posA + 1.
    EXPECT_EQ(positionInList(c.get()), posA + 1);
    EXPECT_FALSE(op::isOptionRegistered("TestLife", "b"));
    EXPECT_TRUE(op::isOptionRegistered("TestLife", "c"));
}

TEST(Option, DoubleBoundsEnds) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        op::DoubleBounds bounds;
        double x;
        bool contained;
    };
    // The two flags say whether the lower and the upper end belong to the range. NaN is outside
    // any range, and with open infinite ends 1e308 is contained while infinity itself is not.
    const Row rows[] = {
        {{0, 1, false, false}, 0, false},   {{0, 1, false, false}, 1, false},
        {{0, 1, false, false}, 0.5, true},  {{0, 1, true, true}, 0, true},
        {{0, 1, true, true}, 1, true},      {{0, 1, true, false}, 1, false},
        {{0, 1, false, true}, 0, false},    {{0, 1, true, true}, -1e-300, false},
        {{0, 1, true, true}, std::nan(""), false}, {{-inf, inf, false, false}, 1e308, true},
        {{-inf, inf, false, false}, inf, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.x << " in " << row.bounds.lower << ".."
                                        << row.bounds.upper);
        EXPECT_EQ(row.bounds.contains(row.x), row.contained);
    }
    op::DoubleOption o("TestBounds", "d", "d", "h", "", 0.5, {0, 1, false, true}, nullptr,
                       nullptr);
    // The lower end is excluded, so 0 is refused and 0.5 stays. The two setters are independent:
    // one changes only the value, the other only the default, each against the same bounds.
    EXPECT_FALSE(o.setValueIfInRange(0));
    EXPECT_EQ(o.value, 0.5);
    EXPECT_TRUE(o.setValueIfInRange(1));
    EXPECT_EQ(o.value, 1);
    EXPECT_EQ(o.default_value, 0.5);
    EXPECT_TRUE(o.setDefaultIfInRange(0.25));
    EXPECT_EQ(o.default_value, 0.25);
    EXPECT_FALSE(o.setDefaultIfInRange(2));
    EXPECT_TRUE(o.isValid());
    // Assigning the field directly skips the range check; isValid() tests the current value afresh
    // and notices.
    o.value = 7;
    EXPECT_FALSE(o.isValid());
}

TEST(Option, EnumLabels) {
    // The constructor accepts a value that has no label, so an enumeration can start out invalid.
    op::EnumOption e("TestEnum", "mode", "mode", "h", "", 0, {{"Fast", 1}, {"slow", 2}}, nullptr,
                     nullptr);
    EXPECT_FALSE(e.isValid());  // 0 has no label
    struct Row {
        const char* label;
        bool found;
        int32_t value;
    };
    // The rows build on one another. Matching ignores case, and a label that is not found leaves
    // the value from the row before, which is why the last two still expect 2.
    const Row rows[] = {{"Fast", true, 1}, {"FAST", true, 1}, {"Slow", true, 2},
                        {"slow", true, 2}, {"medium", false, 2}, {"", false, 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(e.setByLabel(row.label), row.found);
        EXPECT_EQ(e.value, row.value);
    }
    EXPECT_EQ(e.smallestValue(), 1);
    EXPECT_EQ(e.largestValue(), 2);
    EXPECT_EQ(e.labelOf(2), "slow");
    EXPECT_EQ(e.labelOf(9), "UNKNOWN");
    // With no entries there is no smallest or largest value, so both report 0 and the current
    // value 5 plays no part.
    op::EnumOption empty("TestEnum", "none", "none", "h", "", 5, {}, nullptr, nullptr);
    EXPECT_EQ(empty.smallestValue(), 0);
    EXPECT_EQ(empty.largestValue(), 0);
}

TEST(Option, NamedBoolOptionsSetTheFirstListedMatch) {
    // Two categories make two identities, so both flags are listed. The names in a string list
    // carry only a key, and the first listed option with that key is the one that is set.
    op::BoolOption first("TestNamedA", "test_shared_flag", "p", "h", "", false, nullptr, nullptr);
    op::BoolOption second("TestNamedB", "test_shared_flag", "p", "h", "", false, nullptr, nullptr);
    op::StringVectorOption list("TestNamed", "names", "names", "h", "",
                                {"test_shared_flag", "test_no_such_flag"}, false, nullptr,
                                nullptr);
    testing::internal::CaptureStderr();
    // The flag is switched on although the list was built with set_to false, so enabling does not
    // consult it. The unknown name only causes a warning: the result is true even so.
    EXPECT_TRUE(list.enableNamedBoolOptions());
    const std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(first.value);
    EXPECT_FALSE(second.value);
    EXPECT_EQ(warnings,
              "WARNING: BoolOption 'test_no_such_flag' not found in global option list\n");

    testing::internal::CaptureStderr();
    EXPECT_TRUE(list.setNamedBoolOptions(false));
    // The capture has to be closed even though its text is not compared, because googletest allows
    // only one stderr capture at a time.
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(first.value);
}

TEST(Option, Sentinels) {
    const double inf = std::numeric_limits<double>::infinity();
    // The order must match the keys below, since both arrays are read with the same index.
    const op::Option* all[] = {&op::sentinelDoubleOption(), &op::sentinelIntOption(),
                               &op::sentinelInt64Option(),  &op::sentinelStringOption(),
                               &op::sentinelBoolOption(),   &op::sentinelStringVectorOption()};
    const char* keys[] = {"dummy_double_option", "dummy_int_option",    "dummy_int64_option",
                          "dummy_string_option", "dummy_bool_option", "dummy_string_vector_option"};
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(keys[i]);
        EXPECT_STREQ(all[i]->key, keys[i]);
        EXPECT_STREQ(all[i]->public_name, keys[i]);
        EXPECT_STREQ(all[i]->category, "__ERROR__");
        EXPECT_TRUE(all[i]->isSentinel());
        EXPECT_EQ(all[i]->help.text, "Only error case use this variable");
        EXPECT_EQ(all[i]->example, nullptr);
        EXPECT_TRUE(all[i]->value_notes.empty());
        // Being unlisted keeps the sentinels out of every set built from the global list.
        EXPECT_EQ(positionInList(all[i]), -1);
    }
    const auto& d = op::sentinelDoubleOption();
    EXPECT_EQ(d.bounds.lower, -inf);
    EXPECT_EQ(d.bounds.upper, inf);
    // Both ends are open at infinity, so any finite double is in range while the infinities and
    // NaN are not.
    EXPECT_FALSE(d.bounds.lower_inclusive || d.bounds.upper_inclusive);
    EXPECT_EQ(op::sentinelIntOption().bounds.lower, std::numeric_limits<int32_t>::min());
    EXPECT_EQ(op::sentinelIntOption().bounds.upper, std::numeric_limits<int32_t>::max());
    EXPECT_EQ(op::sentinelInt64Option().bounds.upper, std::numeric_limits<int64_t>::max());
    EXPECT_EQ(op::sentinelStringOption().value, "Error_code");
    EXPECT_EQ(op::sentinelStringOption().default_value, "Error_code");
    EXPECT_FALSE(op::sentinelBoolOption().value);
    EXPECT_TRUE(op::sentinelStringVectorOption().set_to);
    EXPECT_TRUE(op::sentinelStringVectorOption().value.empty());
}

TEST(Option, StreamsCarryTheBareValue) {
    op::DoubleOption d("TestStream", "d", "d", "h", "", 0.25, {0, 1, true, true}, nullptr, nullptr);
    op::IntOption i = makeInt("TestStream", "i", 7);
    // 1 << 40 is 1099511627776, far beyond 32 bits, so the value comes out whole only if the
    // stream operators use the full 64-bit type.
    op::Int64Option l("TestStream", "l", "l", "h", "", 1LL << 40, {0, 1LL << 50}, nullptr, nullptr);
    op::StringOption s("TestStream", "s", "s", "h", "", "word", nullptr, nullptr);
    std::ostringstream out;
    out << d << ' ' << i << ' ' << l << ' ' << s;
    EXPECT_EQ(out.str(), "0.25 7 1099511627776 word");
    // Reading a string stops at white space, so only "two" is taken and "words" stays in the
    // stream.
    std::istringstream in("0.5 9 12 two words");
    in >> d >> i >> l >> s;
    EXPECT_EQ(d.value, 0.5);
    EXPECT_EQ(i.value, 9);
    EXPECT_EQ(l.value, 12);
    EXPECT_EQ(s.value, "two");
}

// Command-line arguments addressed to one option. Out-of-range and malformed
// numbers are refused with a message instead of ending the process or being
// truncated.
TEST(OptionParse, ArgumentsPerKind) {
    op::DoubleOption d("TestParse", "tol", "tol", "h", "", 0.5, {0, 1, true, false}, nullptr,
                       nullptr);
    op::IntOption i = makeInt("TestParse", "count", 3, {0, 10});
    op::Int64Option l("TestParse", "big", "big", "h", "", 0, {-5, 1LL << 40}, nullptr, nullptr);
    op::StringOption s("TestParse", "name", "name", "h", "", "x", nullptr, nullptr);
    op::BoolOption b("TestParse", "flag", "flag", "h", "", false, nullptr, nullptr);
    op::EnumOption e("TestParse", "mode", "mode", "h", "", 0, {{"auto", 0}, {"fast", 1}}, nullptr,
                     nullptr);
    // Numeric options have three outcomes: taken, refused with a message when the argument names
    // the option but its value is bad, and refused silently when the argument is not addressed to
    // it. An enumeration stays silent even for a value or label it does not know.
    struct Row {
        op::Option* option;
        const char* arg;
        bool taken;
        bool message;  // something on standard error
    };
    // The options keep their state from row to row. 4294967297 is 2^32 + 1 and would become 1 if
    // cut to 32 bits, which lies inside [0, 10], so the check has to come before the narrowing.
    // The int64 row with 1099511627776 sits exactly on the included upper bound.
    const Row rows[] = {
        {&d, "-tol=0.25", true, false},     {&d, "-tol=0", true, false},
        {&d, "-tol=1", false, true},        {&d, "-tol=-0.1", false, true},
        {&d, "-tol=", false, true},         {&d, "-tol=0.2x", false, true},
        {&d, "-tol", false, false},         {&d, "-tolX=0.1", false, false},
        {&i, "-count=10", true, false},     {&i, "-count=11", false, true},
        {&i, "-count=-1", false, true},     {&i, "-count=4294967297", false, true},
        {&i, "-count=5abc", false, true},   {&i, "-count=abc", false, true},
        {&l, "-big=1099511627776", true, false}, {&l, "-big=99999999999999999999", false, true},
        {&l, "-big=-6", false, true},       {&s, "-name=", true, false},
        {&s, "-name=abc def", true, false}, {&s, "name=abc", false, false},
        {&b, "-flag", true, false},         {&b, "-no-flag", true, false},
        {&b, "-nokey", false, false},       {&b, "-flag=1", false, false},
        {&e, "-mode=1", true, false},       {&e, "-mode=7", false, false},
        {&e, "-mode=FAST", true, false},    {&e, "-mode=", false, false},
        {&e, "-mode=auto", true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arg);
        testing::internal::CaptureStderr();
        EXPECT_EQ(row.option->parse(row.arg), row.taken);
        EXPECT_EQ(!testing::internal::GetCapturedStderr().empty(), row.message);
    }
    // Each option holds the value of its last accepted row: 0 from -tol=0, 10 from -count=10. The
    // refused arguments that followed changed nothing, and parsing leaves the default alone.
    EXPECT_EQ(d.value, 0);
    EXPECT_EQ(d.default_value, 0.5);
    EXPECT_EQ(i.value, 10);
    EXPECT_EQ(l.value, 1LL << 40);
    EXPECT_EQ(s.value, "abc def");
    EXPECT_FALSE(b.value);
    EXPECT_EQ(e.value, 0);
    EXPECT_FALSE(d.parse(nullptr));
}

TEST(OptionParse, StringListTakesTrailingSwitch) {
    op::BoolOption a("TestList", "test_list_a", "a", "h", "", true, nullptr, nullptr);
    op::BoolOption c("TestList", "test_list_c", "c", "h", "", true, nullptr, nullptr);
    op::StringVectorOption names("TestList", "names", "names", "h", "", {}, true, nullptr, nullptr);
    testing::internal::CaptureStderr();
    // The value is split at commas, pieces are trimmed and empty ones dropped. The last piece,
    // OFF, is recognized in any case as the switch: it sets set_to to false and is not kept as a
    // name, leaving two names whose options are turned off.
    EXPECT_TRUE(names.parse("-names=test_list_a, , test_list_c ,,OFF"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(names.value, (std::vector<std::string>{"test_list_a", "test_list_c"}));
    EXPECT_FALSE(names.set_to);
    EXPECT_FALSE(a.value);
    EXPECT_FALSE(c.value);

    EXPECT_TRUE(names.parse("-names="));
    EXPECT_TRUE(names.value.empty());
    // Without a trailing switch set_to goes back to true; the false from the call before is not
    // carried over.
    EXPECT_TRUE(names.set_to);

    testing::internal::CaptureStderr();
    EXPECT_TRUE(names.parse("-names=X,Yes"));
    testing::internal::GetCapturedStderr();
    // Yes is taken as the switch and removed. X comes before the last piece and keeps its upper
    // case.
    EXPECT_EQ(names.value, (std::vector<std::string>{"X"}));
    EXPECT_TRUE(names.set_to);

    testing::internal::CaptureStderr();
    EXPECT_TRUE(names.parse("-names=Test_List_A"));  // last piece is lower-cased and kept
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(names.value, (std::vector<std::string>{"test_list_a"}));
    // The earlier OFF had cleared this flag. With no switch in the argument the names are turned
    // on, so it is true again.
    EXPECT_TRUE(a.value);
}

TEST(OptionParse, HelpEntries) {
    op::IntOption i("TestHelp", "count", "count", "Some help", "", 3, {0, 10}, "use it", nullptr);
    op::BoolOption b("TestHelp", "flag", "flag", "h", "", true, nullptr, nullptr);
    op::BoolOption longKey("TestHelp", "a_key_of_sixteen", "x", "h", "", false, nullptr, nullptr);
    op::DoubleOption d("TestHelp", "tol", "tol", "h", "", 0.5, {0, 1, true, false}, nullptr,
                       nullptr);
    op::StringOption s("TestHelp", "name", "name", "h", "", "", nullptr, nullptr);
    op::EnumOption e("TestHelp", "mode", "mode", "h", "", 1, {{"auto", 0}, {"fast", 1}}, nullptr,
                     nullptr);
    struct Row {
        const op::Option* option;
        bool verbose;
        const char* expected;
    };
    // The closing bracket shows whether the upper end belongs to the range: ] for [0, 10] and )
    // for the excluded 1. Keys and bounds are padded to a minimum width, so the longer sentinel
    // texts are printed whole and just push the rest to the right. Both bool rows put the value in
    // the same column, although one key has 4 characters and the other 16.
    const Row rows[] = {
        {&i, false, "  -count        = <int32>  [   0 ..   10] (value: 3, default_value: 3)\n"},
        {&i, true,
         "  -count        = <int32>  [   0 ..   10] (value: 3, default_value: 3)\n"
         "\n\tText: Some help\n\tExample: use it\n\n"},
        {&op::sentinelIntOption(), false,
         "  -dummy_int_option = <int32>  [-2147483648 .. 2147483647] (value: 0, default_value: 0)\n"},
        {&b, false, "  -flag, -no-flag                         (value: on, default_value: on)\n"},
        {&longKey, false,
         "  -a_key_of_sixteen, -no-a_key_of_sixteen (value: off, default_value: off)\n"},
        {&d, false, "  -tol          = <double> [   0 ..    1) (value: 0.5, default_value: 0.5)\n"},
        {&s, false, "  -name       = <std::string> (value: <empty>, default_value: )\n"},
        {&e, false,
         "  -mode         = <enum>   [ auto(0), fast(1)] (value: fast/1, default_value: fast/1)\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.option->key);
        // Help goes to standard error, so it is captured and compared whole for each row, spaces
        // and line ends included.
        testing::internal::CaptureStderr();
        row.option->printHelp(row.verbose);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.expected);
    }
}

TEST(OptionParse, HelpTextBlock) {
    op::OptionText text;
    // The level gives the number of # marks and, from level 2 on, the indentation of two spaces
    // per level: level 3 gets four spaces and ###. Level 0 prints the bare text.
    text.headings = {{1, "Top"}, {3, "Deep"}, {0, "Flat"}};
    text.text = "body";
    text.code = "a\nb";
    EXPECT_EQ(op::formatHelpText(text),
              "\t# Top\n\t    ### Deep\n\tFlat\n\tText: body\n\tCode: \n\t```\n\ta\n\tb\n\t```\n");
    // Empty parts leave no line behind, so a text without headings, body and code yields nothing
    // at all.
    EXPECT_EQ(op::formatHelpText(op::OptionText()), "");

    // matchPrefix moves the cursor past the prefix only on a full match. The empty prefix matches
    // without moving it, "-" advances it by one, and "kez" agrees in two characters but fails and
    // leaves it at "key=1".
    const char* cursor = "-key=1";
    EXPECT_TRUE(op::matchPrefix(cursor, ""));
    EXPECT_TRUE(op::matchPrefix(cursor, "-"));
    EXPECT_FALSE(op::matchPrefix(cursor, "kez"));
    EXPECT_STREQ(cursor, "key=1");
}

}  // namespace

}  // namespace option_test
