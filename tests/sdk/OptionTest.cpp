// Option and hyper-parameter catalogues, per-model option values and the
// front end's flat descriptors behind them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "SdkTestUtil.h"
#include "sdk/OptionInfo.h"
#include "util/MyException.h"

namespace option_test {

using namespace sdktest;

namespace {

// Runs during this program's static initialisation, in general before the
// library's own initialisers (this file is linked ahead of the library).
const int kIntOptionsAtStaticInit = admm_num_int_opts();
// Namespace-scope constants in one translation unit are initialised in the order they are defined,
// and a function call is not a constant expression, so both counts are taken once at start-up and
// merely read by the test below.
const int kDoubleHypersAtStaticInit = admm_num_double_hypers();

// Compares the counts captured at start-up with the values the next test expects at run time. A
// catalogue filled by a namespace-scope object of its own could still be empty at that moment, and
// its count would then come out too small.
TEST(Catalogues, CompleteWhateverTheOrderOfStaticInitialisation) {
    EXPECT_EQ(kIntOptionsAtStaticInit, 28);
    EXPECT_EQ(kDoubleHypersAtStaticInit, 10);
}

// Each count is asked for twice, through the C interface and through getOptionCount(kind, type).
// Kind 0 is options and 1 is hyper-parameters; type 0 is integer and 1 is real.
TEST(Catalogues, Counts) {
    EXPECT_EQ(admm_num_int_opts(), 28);
    EXPECT_EQ(admm_num_double_opts(), 22);
    EXPECT_EQ(admm_num_int_hypers(), 1);
    EXPECT_EQ(admm_num_double_hypers(), 10);
    EXPECT_EQ(getOptionCount(0, 0), 28);
    EXPECT_EQ(getOptionCount(0, 1), 22);
    EXPECT_EQ(getOptionCount(1, 0), 1);
    EXPECT_EQ(getOptionCount(1, 1), 10);
}

TEST(Catalogues, HyperParameterEntries) {
    // Integer and real entries share one row type, so bounds and defaults are held as double. The
    // single integer row tops out at 1000000, which a double represents exactly, so comparing it
    // with an int loses nothing.
    struct Row {
        int type, index;
        const char* name;
        int writable;
        double value, min, max;
    } rows[] = {
        {0, 0, "ITER_NUM", 0, 0, 0, 1000000},
        {1, 0, "constr_penalty", 1, 1, 1e-6, 1e6},
        {1, 1, "over_relaxation_alpha", 1, 1, 0.1, 1.618},
        {1, 2, "TIME", 0, 0, 0, 1e8},
        {1, 3, "PRIMAL_OBJ", 0, 0, -1e30, 1e30},
        {1, 4, "ALM_OBJ", 0, 0, -1e30, 1e30},
        {1, 5, "PRIMAL_INF", 0, 1e30, 0, 1e30},
        {1, 6, "DUAL_INF", 0, 1e30, 0, 1e30},
        {1, 7, "RHO", 0, 1, 1e-6, 1e6},
        {1, 8, "ALPHA", 0, 1, 0.1, 1.618},
        {1, 9, "METRIC1", 0, 0, 0, 1e30},
    };
    for (const Row& r : rows) {
        const char *name = nullptr, *t1 = nullptr, *t2 = nullptr;
        int writable = -1;
        if (r.type == 0) {
            int mn, mx, def;
            ASSERT_EQ(admm_get_int_hyper_info(r.index, &name, &writable, &mn, &mx, &def, &t1, &t2), ADMM_OKAY);
            EXPECT_EQ(mn, r.min);
            EXPECT_EQ(mx, r.max);
            EXPECT_EQ(def, r.value);
        } else {
            double mn, mx, def;
            ASSERT_EQ(admm_get_double_hyper_info(r.index, &name, &writable, &mn, &mx, &def, &t1, &t2),
                      ADMM_OKAY);
            // Exact equality is intended: the bounds and defaults are stored constants, not
            // computed results, so a literal such as 1.618 must give the identical double on both
            // sides.
            EXPECT_EQ(mn, r.min) << r.name;
            EXPECT_EQ(mx, r.max) << r.name;
            EXPECT_EQ(def, r.value) << r.name;
        }
        EXPECT_STREQ(name, r.name);
        EXPECT_EQ(writable, r.writable) << r.name;
        EXPECT_NE(std::string(t1), "") << r.name;
        EXPECT_NE(std::string(t2), "") << r.name;
    }
    const char* t2 = nullptr;
    // Null outputs are skipped one by one, so a caller may ask for the second text alone. Index 9
    // is the last real hyper-parameter.
    ASSERT_EQ(admm_get_double_hyper_info(9, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &t2), ADMM_OKAY);
    EXPECT_STREQ(t2, "One metric for dual during solving (|1/rho y - Bz|_inf)");
}

TEST(Catalogues, OptionEntries) {
    const char* name = nullptr;
    // Starting from -1 makes an output that was never written show up, since the checks below
    // expect 0 or 1.
    int writable = -1, mn = -1, mx = -1, def = -1;
    // The first Boolean option follows the 17 integer ones.
    ASSERT_EQ(admm_get_int_opt_info(17, &name, &writable, &mn, &mx, &def, nullptr, nullptr), ADMM_OKAY);
    EXPECT_EQ(mn, 0);
    EXPECT_EQ(mx, 1);
    EXPECT_TRUE(def == 0 || def == 1);
    EXPECT_EQ(writable, 1);
    for (int i = 0; i < admm_num_int_opts(); ++i) {
        ASSERT_EQ(admm_get_int_opt_info(i, &name, &writable, &mn, &mx, &def, nullptr, nullptr), ADMM_OKAY);
        EXPECT_EQ(writable, 1) << name;
        EXPECT_LE(mn, def) << name;
        EXPECT_LE(def, mx) << name;
    }
    // The option is looked up by name, so its position in the catalogue is free to change.
    // Counting the matches catches both a missing entry (0) and a duplicate (2 or more).
    int found = 0;
    for (int i = 0; i < admm_num_int_opts(); ++i) {
        const char* text2 = nullptr;
        ASSERT_EQ(admm_get_int_opt_info(i, &name, nullptr, &mn, &mx, &def, nullptr, &text2), ADMM_OKAY);
        if (std::string(name) != "admm_max_iteration") continue;
        ++found;
        EXPECT_EQ(def, 1000);
        EXPECT_EQ(mn, 1);
        EXPECT_EQ(std::string(text2),
                  "Specifies the maximum number of iterations for solving the original problem.");
    }
    EXPECT_EQ(found, 1);
    double dmn, dmx, ddef;
    // For the real options only the return code is checked; their bounds and defaults are not
    // compared here.
    for (int i = 0; i < admm_num_double_opts(); ++i)
        ASSERT_EQ(admm_get_double_opt_info(i, &name, &writable, &dmn, &dmx, &ddef, nullptr, nullptr), ADMM_OKAY);
    // Tests the nearest bad index on each side: with 28 entries the valid range is 0 to 27, so -1
    // and 28 must both be refused.
    for (int i : {-1, admm_num_int_opts()})
        EXPECT_EQ(admm_get_int_opt_info(i, &name, &writable, &mn, &mx, &def, nullptr, nullptr), ADMM_OPT_NOT_FOUND);
    for (int i : {-1, admm_num_double_opts()})
        EXPECT_EQ(admm_get_double_opt_info(i, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
                  ADMM_OPT_NOT_FOUND);
    EXPECT_EQ(admm_get_int_hyper_info(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              ADMM_OPT_NOT_FOUND);
    EXPECT_EQ(admm_get_double_hyper_info(10, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              ADMM_OPT_NOT_FOUND);
    EXPECT_EQ(admm_get_int_opt_info(0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), ADMM_OKAY);
}

TEST(OptionInfo, BadKindsTypesAndIndexesThrowWithTheirLines) {
    // Runs the call and returns the line number carried by its exception, or 0 if nothing was
    // thrown, which matches no expected value. Another exception type is not caught and fails the
    // test. The check inside is an EXPECT because a fatal ASSERT needs a function returning void.
    auto lineOf = [](auto&& call) {
        try {
            call();
        } catch (const zq::CPythonGetError& e) {
            EXPECT_EQ(e.file(), "PyInterface");
            return e.line();
        }
        return 0;
    };
    int i = 0;
    // The calls run while the array is being initialised, so the loop afterwards only compares
    // results. The line number tells which check refused the arguments: a bad type gives 815 under
    // kind 0 but 828 under kind 1, while a bad index gives 859 under both.
    struct Case {
        const char* what;
        int line;
        int expected;
    } cases[] = {
        {"count kind 2", lineOf([] { getOptionCount(2, 0); }), 831},
        {"count kind 0 type 2", lineOf([] { getOptionCount(0, 2); }), 815},
        {"count kind 1 type 2", lineOf([] { getOptionCount(1, 2); }), 828},
        {"negative index", lineOf([&] { getOptionInfo(0, 0, -1, &i, &i, &i, nullptr, nullptr, nullptr, nullptr); }), 859},
        {"info kind 0 type 2", lineOf([&] { getOptionInfo(0, 2, 0, &i, &i, &i, nullptr, nullptr, nullptr, nullptr); }), 894},
        {"info kind 1 type 2", lineOf([&] { getOptionInfo(1, 2, 0, &i, &i, &i, nullptr, nullptr, nullptr, nullptr); }), 944},
        {"info kind 2", lineOf([&] { getOptionInfo(2, 0, 0, &i, &i, &i, nullptr, nullptr, nullptr, nullptr); }), 947},
        // Past the count is refused, never read.
        {"options past the count", lineOf([&] { getOptionInfo(0, 0, 28, &i, &i, &i, nullptr, nullptr, nullptr, nullptr); }), 859},
        {"reals past the count", lineOf([&] { double d; getOptionInfo(0, 1, 22, &d, &d, &d, nullptr, nullptr, nullptr, nullptr); }), 859},
        {"hypers past the count", lineOf([&] { getOptionInfo(1, 0, 1, &i, &i, &i, nullptr, nullptr, nullptr, nullptr); }), 859},
    };
    for (const Case& c : cases) EXPECT_EQ(c.line, c.expected) << c.what;
    // Kind 1 describes the attribute records without a count first.
    const char* name = nullptr;
    int writable = -1;
    double v;
    // One variable serves all three value outputs because only the name and the writable flag are
    // checked. Index 2 among the real hyper-parameters is the read-only TIME entry.
    getOptionInfo(1, 1, 2, &v, &v, &v, &name, nullptr, nullptr, &writable);
    EXPECT_STREQ(name, "TIME");
    EXPECT_EQ(writable, 0);
}

TEST(OptionValues, SetGetAndReset) {
    ModelPtr h = newModel();
    int iv = 0;
    double dv = 0;
    ASSERT_EQ(admm_get_int_opt(h.get(), "admm_max_iteration", &iv), ADMM_OKAY);
    EXPECT_EQ(iv, 1000);
    // The setters run in written order during initialisation, each acting on the value left by the
    // one before. Reordering the rows would therefore change what the final read returns.
    struct Case {
        const char* what;
        int code;
        int after;
    } cases[] = {
        {"set 1000 ... 2000", admm_set_int_opt(h.get(), "admm_max_iteration", 2000), 2000},
        {"below the minimum", admm_set_int_opt(h.get(), "admm_max_iteration", 0), 2000},
        {"above the maximum", admm_set_int_opt(h.get(), "admm_max_iteration", 1000000001), 2000},
        {"the bounds are inclusive", admm_set_int_opt(h.get(), "admm_max_iteration", 1), 1},
        {"unknown name", admm_set_int_opt(h.get(), "admm_max_iterations", 5), 1},
        {"names are case-sensitive", admm_set_int_opt(h.get(), "ADMM_MAX_ITERATION", 5), 1},
    };
    // Matched to the cases by position, so a row added above needs its code at the same place
    // here.
    const int codes[] = {ADMM_OKAY, ADMM_OPT_VAL_OUT_OF_BOUND, ADMM_OPT_VAL_OUT_OF_BOUND, ADMM_OKAY,
                         ADMM_OPT_NOT_FOUND, ADMM_OPT_NOT_FOUND};
    for (std::size_t k = 0; k < std::size(cases); ++k) EXPECT_EQ(cases[k].code, codes[k]) << cases[k].what;
    // A single read after the whole sequence: the 1 stored by the fourth call must survive the two
    // calls with unknown names.
    ASSERT_EQ(admm_get_int_opt(h.get(), "admm_max_iteration", &iv), ADMM_OKAY);
    EXPECT_EQ(iv, 1);

    // Booleans are integer options with bounds 0 and 1; types have separate names.
    const char* boolName = nullptr;
    ASSERT_EQ(admm_get_int_opt_info(17, &boolName, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), ADMM_OKAY);
    EXPECT_EQ(admm_set_int_opt(h.get(), boolName, 2), ADMM_OPT_VAL_OUT_OF_BOUND);
    EXPECT_EQ(admm_set_int_opt(h.get(), boolName, 1), ADMM_OKAY);
    const char* realName = nullptr;
    double mn = 0, mx = 0, def = 0;
    ASSERT_EQ(admm_get_double_opt_info(0, &realName, nullptr, &mn, &mx, &def, nullptr, nullptr), ADMM_OKAY);
    // A name is found only through the accessors of its own type, so a real option is unknown to
    // the integer functions and the reverse.
    EXPECT_EQ(admm_set_int_opt(h.get(), realName, 1), ADMM_OPT_NOT_FOUND);
    EXPECT_EQ(admm_get_int_opt(h.get(), realName, &iv), ADMM_OPT_NOT_FOUND);
    EXPECT_EQ(admm_set_double_opt(h.get(), "admm_max_iteration", 1), ADMM_OPT_NOT_FOUND);
    EXPECT_EQ(admm_get_double_opt(h.get(), "nope", &dv), ADMM_OPT_NOT_FOUND);
    EXPECT_EQ(admm_set_double_opt(h.get(), realName, mx), ADMM_OKAY);
    // nextafter gives the smallest double above the maximum, so even the slightest excess must be
    // refused, while the maximum itself was accepted just before.
    EXPECT_EQ(admm_set_double_opt(h.get(), realName, std::nextafter(mx, INFINITY)), ADMM_OPT_VAL_OUT_OF_BOUND);
    // NaN compares false with both bounds, so it is neither below nor above the range, and the
    // setter is expected to store it.
    EXPECT_EQ(admm_set_double_opt(h.get(), realName, std::numeric_limits<double>::quiet_NaN()), ADMM_OKAY);
    ASSERT_EQ(admm_get_double_opt(h.get(), realName, &dv), ADMM_OKAY);
    // NaN is unequal even to itself, so an equality check could not confirm the stored value.
    EXPECT_TRUE(std::isnan(dv));

    // A copy keeps the values; a reset restores every default of the model only.
    ModelPtr copy(admm_copy(h.get()));
    // The copy has to be taken before this call, while the model still holds 1; taken afterwards
    // it would hold 1000 and the check on the copy would fail.
    admm_reset_opts(h.get());
    ASSERT_EQ(admm_get_int_opt(h.get(), "admm_max_iteration", &iv), ADMM_OKAY);
    EXPECT_EQ(iv, 1000);
    ASSERT_EQ(admm_get_double_opt(h.get(), realName, &dv), ADMM_OKAY);
    EXPECT_EQ(dv, def);
    const OptionValues defaults;
    // Comparing the complete integer set with a freshly constructed one also covers options not
    // read individually, such as the Boolean set to 1 earlier.
    EXPECT_EQ(h->options.ints, defaults.ints);
    ASSERT_EQ(admm_get_int_opt(copy.get(), "admm_max_iteration", &iv), ADMM_OKAY);
    EXPECT_EQ(iv, 1);
    // A null model is reported through the return code, and differently from an unknown name.
    EXPECT_EQ(admm_get_int_opt(nullptr, "admm_max_iteration", &iv), ADMM_INTERNAL_ERROR);
}

}  // namespace

}  // namespace option_test
