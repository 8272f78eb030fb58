/*
 * Checks the hyperparameter registries: the two built-in writable records, the handling of
 * repeated names and the numbering of added records. The built-in test works on a shared registry
 * that outlives it, whereas the numbering test uses a local one.
 */
#include "util/HyperParam.h"

#include <gtest/gtest.h>

namespace hyper_param_test {

namespace {

TEST(HyperParam, BuiltInWritableRecords) {
    defineHyperOptionRecords();
    // The second call must change nothing; the sizes checked below would otherwise show
    // duplicates.
    defineHyperOptionRecords();
    const HyperParamRegistry& w = writableHyperParams();
    ASSERT_EQ(w.reals.size(), 2u);
    EXPECT_TRUE(w.ints.empty());
    struct Row {
        const char* name;
        int32_t index;
        double value, min, max;
        const char* zh;
        const char* en;
    };
    const Row rows[] = {
        {"constr_penalty", 0, 1.0, 1e-6, 1e6, "\u7ea6\u675f\u60e9\u7f5a\u56e0\u5b50",
         "Constraint penalty factor"},
        {"over_relaxation_alpha", 1, 1.0, 0.1, 1.618, "\u8d85\u677e\u5f1b\u56e0\u5b50",
         "Over-relaxation factor"},
    };
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(rows[i].name);
        const HyperParamRecord& r = w.reals[i];
        EXPECT_EQ(r.name, rows[i].name);
        EXPECT_FALSE(r.is_integer);
        EXPECT_EQ(r.index, rows[i].index);
        EXPECT_EQ(r.value, rows[i].value);
        EXPECT_EQ(r.min, rows[i].min);
        EXPECT_EQ(r.max, rows[i].max);
        EXPECT_EQ(r.text_zh, rows[i].zh);
        EXPECT_EQ(r.text_en, rows[i].en);
    }

    // A same-named record is ignored even when it would go to the other list.
    HyperParamRegistry& writable = writableHyperParams();
    // The integer flag would send this record to the empty list, so the name check has to span
    // both lists.
    writable.add({"constr_penalty", true, 99, 5, 0, 10, "", ""});
    EXPECT_TRUE(writable.ints.empty());
    EXPECT_EQ(writable.size(), 2u);
}

TEST(HyperParam, IndexCountsBothLists) {
    HyperParamRegistry r;
    // The index passed in is replaced by the number of records already held in both lists. Adding
    // a, b, n, c gives 0, 1, 2, 3, so c is third among the reals yet has index 3.
    r.add({"a", false, 42, 0, 0, 1, "", ""});
    r.add({"b", false, 42, 0, 0, 1, "", ""});
    r.add({"n", true, 42, 3, 0, 10, "", ""});
    r.add({"c", false, 42, 0, 0, 1, "", ""});
    ASSERT_EQ(r.ints.size(), 1u);
    ASSERT_EQ(r.reals.size(), 3u);
    EXPECT_EQ(r.ints[0].name, "n");
    EXPECT_EQ(r.ints[0].index, 2);
    EXPECT_EQ(r.reals[2].index, 3);
    EXPECT_NE(&writableHyperParams(), &readOnlyHyperParams());
    EXPECT_EQ(&readOnlyHyperParams(), &readOnlyHyperParams());
}

}  // namespace

}  // namespace hyper_param_test
