/*
 * Tests a settings record that keeps its values in two layers: a set of options, addressed by
 * index, name or key, and typed fields. Setters by index check the bounds and write the option,
 * and refresh then copies options into fields; the stop thresholds also have setters that reach
 * the field directly. The tests compare a record built from the global options with one built
 * without any, and go through refusals, copies and the text dump. The last two match the declared
 * options and the keys being read against the global registration, which the fixture sets up
 * first.
 */
#include "util/AdmmSettings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>

#include "util/MyException.h"
#include "util/Option.h"
#include "util/OptionTable.h"

namespace admm_settings_test {

namespace {

// Real option indices of the stop thresholds in the option table.
constexpr int kAbsEpsilon = 14;
constexpr int kRelEpsilon = 15;
constexpr int kSubOptGap = 16;

class AdmmSettingsTest : public testing::Test {
protected:
    // Runs before each test although the options are global, so repeated calls must not add
    // duplicates: the tests below count on 17 integer, 11 Boolean and 22 real options.
    void SetUp() override { defineAdmmOptions(); }
};

TEST_F(AdmmSettingsTest, FieldsFromOptionsAndBuiltInDefaults) {
    const AdmmSettings fromOptions = AdmmSettings::fromGlobalOptions();
    // Built from an empty set, this record can only show built-in defaults. The braces matter:
    // with parentheses the line would declare a function.
    const AdmmSettings builtIn{op::OptionSet()};
    // One row describes one field of any of the three types. Exactly one of the member pointers
    // has to be set, because read falls through to flag when the other two are null.
    struct Row {
        const char* field;
        double fromOptions;
        double builtIn;
        double AdmmSettings::*real = nullptr;
        int32_t AdmmSettings::*integer = nullptr;
        bool AdmmSettings::*flag = nullptr;
    };
    // The first rows have an option default that differs from the built-in one, such as 1000
    // against 100000 for iter_num_limit, so they reveal which source was used. In the later rows
    // both agree.
    const Row rows[] = {
        {"iter_num_limit", 1000, 100000, nullptr, &AdmmSettings::iter_num_limit},
        {"iter_time_limit", 1000, 2000, &AdmmSettings::iter_time_limit},
        {"iter_print_iter_gap", 1000, 1, nullptr, &AdmmSettings::iter_print_iter_gap},
        {"iter_num_per_print_header", 20, 200, nullptr, &AdmmSettings::iter_num_per_print_header},
        {"print_precision", 2, -1, nullptr, &AdmmSettings::print_precision},
        {"statistics_info_collect_iter_gap", 10, 5, nullptr,
         &AdmmSettings::statistics_info_collect_iter_gap},
        {"anderson_acceleration_regularization", 1e-8, 1e-6,
         &AdmmSettings::anderson_acceleration_regularization},
        {"anderson_acceleration_safeguard_factor", 2, 1.0,
         &AdmmSettings::anderson_acceleration_safeguard_factor},
        {"sub_opt_gap", 1e-4, 1e-6, &AdmmSettings::sub_opt_gap},
        {"abs_epsilon", 1e-6, 1e-6, &AdmmSettings::abs_epsilon},
        {"strict_constraint_tol", 1e-8, 1e-8, &AdmmSettings::strict_constraint_tol},
        {"numer_sub_problem", -1, -1, nullptr, &AdmmSettings::numer_sub_problem},
        {"linsys_solve_method", 1, 1, nullptr, &AdmmSettings::linsys_solve_method},
        {"verbose_level", 2, 2, nullptr, &AdmmSettings::verbose_level},
        {"init_over_relaxation_alpha", 1.6, 1.6, &AdmmSettings::init_over_relaxation_alpha},
        {"max_alpha", 1.618, 1.618, &AdmmSettings::max_alpha},
        {"spectral_iter_gap", 5, 5, nullptr, &AdmmSettings::spectral_iter_gap},
        {"anderson_acceleration_max_weight_norm", 1e10, 1e10,
         &AdmmSettings::anderson_acceleration_max_weight_norm},
        // Fields that no option feeds keep their built-in values either way.
        {"carried_count", 65536, 65536, nullptr, &AdmmSettings::carried_count},
        {"iter_metric_history_store_length", 30, 30, nullptr,
         &AdmmSettings::iter_metric_history_store_length},
        {"solve_method", 0, 0, nullptr, &AdmmSettings::solve_method},
        {"ADMM_construct_strategy", 0, 0, nullptr, &AdmmSettings::ADMM_construct_strategy},
        {"min_print_seconds", 1.0, 1.0, &AdmmSettings::min_print_seconds},
        {"constr_penalty_is_constr_wise", 0, 0, nullptr, nullptr,
         &AdmmSettings::constr_penalty_is_constr_wise},
        {"adjust_constr_penalty_para", 1, 1, nullptr, nullptr,
         &AdmmSettings::adjust_constr_penalty_para},
        {"anderson_acceleration_type1", 1, 1, nullptr, nullptr,
         &AdmmSettings::anderson_acceleration_type1},
        {"use_hyper_callback", 0, 0, nullptr, nullptr, &AdmmSettings::use_hyper_callback},
    };
    // Widening to double lets one comparison serve all three types. It loses nothing, as a double
    // holds each int32_t exactly and a Boolean becomes 1 or 0.
    auto read = [](const AdmmSettings& s, const Row& row) -> double {
        if (row.real) return s.*(row.real);
        if (row.integer) return s.*(row.integer);
        return s.*(row.flag) ? 1 : 0;
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.field);
        EXPECT_EQ(read(fromOptions, row), row.fromOptions);
        EXPECT_EQ(read(builtIn, row), row.builtIn);
    }
    EXPECT_EQ(fromOptions.hyper_callback, nullptr);
    EXPECT_EQ(fromOptions.log_file, nullptr);
    EXPECT_TRUE(fromOptions.log_name.empty());
    // These counts also set the valid index ranges: the first refused indices in the range test
    // are 17, 11 and 22.
    EXPECT_EQ(fromOptions.int_options.size(), 17u);
    EXPECT_EQ(fromOptions.double_options.size(), 22u);
    EXPECT_EQ(fromOptions.bool_options.size(), 11u);
}

TEST_F(AdmmSettingsTest, CallerValuesByIndexThenRefresh) {
    AdmmSettings s = AdmmSettings::fromGlobalOptions();
    // As the solve driver does it: integers, Booleans at 17 + j, reals.
    s.setIntByIndex(4, 50);              // admm_max_iteration
    s.setIntByIndex(8, 40);              // message_lines_per_header
    // Each kind has its own index space starting at 0, so this takes j itself: 6 here stands for
    // 17 + 6 = 23 in the driver's numbering.
    s.setBoolByIndex(6, false);          // penalty_param_auto
    s.setDoubleByIndex(3, 2.5);          // initial_penalty_param_value
    s.setDoubleByIndex(kSubOptGap, 1e-3);
    // The setters have changed only the options so far; the fields still hold the values read at
    // construction.
    EXPECT_EQ(s.iter_num_limit, 1000);
    EXPECT_EQ(s.sub_opt_gap, 1e-4);
    EXPECT_TRUE(s.adjust_constr_penalty_para);
    s.refresh();
    EXPECT_EQ(s.iter_num_limit, 50);
    EXPECT_EQ(s.iter_num_per_print_header, 40);
    EXPECT_FALSE(s.adjust_constr_penalty_para);
    EXPECT_EQ(s.init_constr_penalty, 2.5);
    EXPECT_EQ(s.sub_opt_gap, 1e-3);
    // No option feeds solve_method, so refresh leaves it at its built-in value.
    EXPECT_EQ(s.solve_method, 0);

    // setDoubleAndStopByIndex changes option and field at once for a stop threshold.
    EXPECT_EQ(s.setDoubleAndStopByIndex(kAbsEpsilon, 1e-7), 0);
    EXPECT_EQ(s.abs_epsilon, 1e-7);
    EXPECT_EQ(s.getDoubleByIndex(kAbsEpsilon), 1e-7);
    EXPECT_EQ(s.setDoubleAndStopByIndex(kRelEpsilon, 1e-8), 0);
    EXPECT_EQ(s.rel_epsilon, 1e-8);
    // Any other option: the option changes, the fields wait for refresh.
    EXPECT_NE(s.setDoubleAndStopByIndex(3, 4.0), 0);
    EXPECT_EQ(s.getDoubleByIndex(3), 4.0);
    EXPECT_EQ(s.init_constr_penalty, 2.5);
}

TEST_F(AdmmSettingsTest, OutOfRangeIndicesAndValuesAreRefused) {
    AdmmSettings s = AdmmSettings::fromGlobalOptions();
    // Each call is wrapped in a function so that it runs inside EXPECT_THROW and not while the
    // table is being built. All of them work on the same s.
    struct Row {
        const char* what;
        std::function<void()> call;
    };
    // The rows cover a value below its lower bound, indices one past the end and below zero, and
    // values above the upper bound. NaN needs care in the bounds check: it compares false with
    // everything, so a test for "less than lower or greater than upper" would let it through.
    const Row rows[] = {
        {"message_lines_per_header 5", [&] { s.setIntByIndex(8, 5); }},
        {"admm_max_iteration 0", [&] { s.setIntByIndex(4, 0); }},
        {"int index 17", [&] { s.setIntByIndex(17, 1); }},
        {"bool index 11", [&] { s.setBoolByIndex(11, true); }},
        {"real index 22", [&] { s.setDoubleByIndex(22, 1.0); }},
        {"real index -1", [&] { s.setDoubleByIndex(-1, 1.0); }},
        {"max_over_relaxation_param 2", [&] { s.setDoubleByIndex(11, 2.0); }},
        {"gap NaN", [&] { s.setDoubleAndStopByIndex(kSubOptGap, std::nan("")); }},
        {"gap 0.5", [&] { s.setDoubleAndStopByIndex(kSubOptGap, 0.5); }},
        {"stop index 22", [&] { s.setDoubleAndStopByIndex(22, 1e-6); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_THROW(row.call(), zq::OUT_BOUNDARY_Exception);
    }
    // Nothing was written.
    const AdmmSettings fresh = AdmmSettings::fromGlobalOptions();
    // As the refused calls shared one record, a single partial write by any of them would show up
    // in these comparisons with a fresh one.
    for (int i = 0; i < 17; ++i) EXPECT_EQ(s.getIntByIndex(i), fresh.getIntByIndex(i)) << i;
    for (int i = 0; i < 22; ++i) EXPECT_EQ(s.getDoubleByIndex(i), fresh.getDoubleByIndex(i)) << i;
    // The combined setter writes option and field, so the field has to be checked as well: a
    // refused gap must leave both alone.
    EXPECT_EQ(s.sub_opt_gap, 1e-4);
}

TEST_F(AdmmSettingsTest, StopThresholdByName) {
    AdmmSettings s = AdmmSettings::fromGlobalOptions();
    // The result is 0 when the threshold was set, 1 when the name is unknown and 2 when the value
    // is refused. A null field marks rows whose name belongs to no threshold.
    struct Row {
        const char* name;
        double v;
        int result;
        double AdmmSettings::*field;
    };
    // Each threshold answers to two names, its public name and its option key. The rows run in
    // order on one record, so the refused 0.2 has to leave the 6e-5 set by the row before it.
    const Row rows[] = {
        {"termination_absolute_error_threshold", 1e-5, 0, &AdmmSettings::abs_epsilon},
        {"hyper_para_strategy.stop_strategy.abs_epsilon", 2e-5, 0, &AdmmSettings::abs_epsilon},
        {"termination_relative_error_threshold", 3e-5, 0, &AdmmSettings::rel_epsilon},
        {"hyper_para_strategy.stop_strategy.rel_epsilon", 4e-5, 0, &AdmmSettings::rel_epsilon},
        {"termination_relative_primal_dual_gap", 5e-5, 0, &AdmmSettings::sub_opt_gap},
        {"hyper_para_strategy.stop_strategy.sub_opt_gap", 6e-5, 0, &AdmmSettings::sub_opt_gap},
        {"termination_relative_primal_dual_gap", 0.2, 2, &AdmmSettings::sub_opt_gap},
        {"termination_absolute_error_threshold", std::nan(""), 2, &AdmmSettings::abs_epsilon},
        {"termination_sub_optimality_gap", 1e-5, 1, nullptr},
        {"", 1e-5, 1, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.name << " = " << row.v);
        // Taken before the call, because a refused value must leave the field as the earlier rows
        // left it: for the NaN row that is 2e-5.
        const double before = row.field ? s.*(row.field) : 0;
        EXPECT_EQ(s.setStopThreshold(row.name, row.v), row.result);
        if (row.field) {
            EXPECT_EQ(s.*(row.field), row.result == 0 ? row.v : before);
        }
    }
    // Only the fields changed; refresh brings them back from the options.
    EXPECT_EQ(s.getDoubleByIndex(kAbsEpsilon), 1e-6);
    s.refresh();
    EXPECT_EQ(s.abs_epsilon, 1e-6);
    EXPECT_EQ(s.rel_epsilon, 1e-6);
    EXPECT_EQ(s.sub_opt_gap, 1e-4);

    // Without options there are no bounds to apply.
    AdmmSettings bare;
    // With the options present 0.2 was already too large for this threshold; here even 0.5 is
    // accepted.
    EXPECT_EQ(bare.setStopThreshold("termination_relative_primal_dual_gap", 0.5), 0);
    EXPECT_EQ(bare.sub_opt_gap, 0.5);
}

TEST_F(AdmmSettingsTest, CopiesAreIndependentAndShareTheLogHandle) {
    AdmmSettings s = AdmmSettings::fromGlobalOptions();
    // stderr serves as a handle that is already open and that the test does not have to close.
    s.log_file = stderr;
    s.log_name = "run.log";
    int data = 0;
    // Only the address is compared later, so any local variable will do.
    s.hyper_callback_data = &data;
    AdmmSettings copy(s);
    // The copy has its own option set as well as its own fields: 7 reaches both in the copy, while
    // the original keeps 1000 in both.
    copy.setIntByIndex(4, 7);
    copy.refresh();
    EXPECT_EQ(copy.iter_num_limit, 7);
    EXPECT_EQ(s.iter_num_limit, 1000);
    EXPECT_EQ(s.getIntByIndex(4), 1000);
    EXPECT_EQ(copy.log_file, stderr);
    EXPECT_EQ(copy.log_name, "run.log");
    EXPECT_EQ(copy.hyper_callback_data, &data);
}

TEST_F(AdmmSettingsTest, ReadTypedFieldsTakesOnlyWhatTheSourceHas) {
    op::OptionSet source;
    source.add(op::IntOption("Default", "iter_budge.iter_num_limit", "n", "h", "", 77, {1, 100},
                             nullptr, nullptr));
    source.add(op::StringOption("Default", "verbose_strategy.log_name", "log", "h", "", "f.log",
                                nullptr, nullptr));
    // The same key in another category, or under another type, is not read.
    source.add(op::IntOption("Other", "verbose_strategy.verbose_level", "v", "h", "", 5, {0, 6},
                             nullptr, nullptr));
    // The key is one that the record reads as an integer. Offered as a real option it must be
    // passed over, so print_precision stays at -1 and does not become 4.
    source.add(op::DoubleOption("Default", "verbose_strategy.print_precision", "p", "h", "", 4,
                                {0, 9, true, true}, nullptr, nullptr));
    // A second option of the same identity, pushed past add's replacement,
    // is not the one read.
    source.int_options.push_back(op::IntOption("Default", "iter_budge.iter_num_limit", "n", "h", "", 88, {1, 100},
                                               nullptr, nullptr));
    // Starts from built-in defaults without options, so any field that differs afterwards was
    // taken from source.
    AdmmSettings s;
    s.readTypedFields(source);
    // Two options now share this identity, 77 and 88, and the first in the list wins.
    EXPECT_EQ(s.iter_num_limit, 77);
    EXPECT_EQ(s.log_name, "f.log");
    EXPECT_EQ(s.verbose_level, 2);
    EXPECT_EQ(s.print_precision, -1);
    // The source has no option for this key, and a missing option leaves the field untouched
    // instead of clearing it.
    EXPECT_EQ(s.iter_time_limit, 2000);
    // A record built on that set reads the same through refresh.
    const AdmmSettings built(source);
    EXPECT_EQ(built.iter_num_limit, 77);
    EXPECT_EQ(built.log_name, "f.log");
}

TEST_F(AdmmSettingsTest, TextDump) {
    op::OptionSet set;
    // The options are added in mixed order on purpose: real, Boolean, text, integer, Boolean. The
    // dump groups them as integers, Booleans, reals and texts, and keeps the order of adding
    // within a kind, so b comes before b2.
    set.add(op::DoubleOption("Default", "d.key", "d_name", "h", "", 1e-6, {0, 1, true, true},
                             nullptr, nullptr));
    set.add(op::BoolOption("Default", "b.key", "b_name", "h", "", true, nullptr, nullptr));
    set.add(op::StringOption("Default", "s.key", "s_name", "h", "", "text", nullptr, nullptr));
    set.add(op::IntOption("Default", "i.key", "i_name", "h", "", 3, {0, 9}, nullptr, nullptr));
    set.add(op::BoolOption("Default", "b2.key", "b2_name", "h", "", false, nullptr, nullptr));
    std::ostringstream out;
    out << AdmmSettings(set);
    EXPECT_EQ(out.str(),
              "i.key, i_name: 3\n"
              "b.key, b_name: 1\n"
              "b2.key, b2_name: 0\n"
              "d.key, d_name: 1e-06\n"
              "s.key, s_name: text\n");

    std::ostringstream all;
    all << AdmmSettings::fromGlobalOptions();
    const std::string text = all.str();
    // One line per option: 17 integers + 11 Booleans + 22 reals = 50, which leaves no room for a
    // text option among the global ones.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 50);
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "subp_strategy.numer_sub_problem, sub_problem_count_upper_bound: -1");
    // The line breaks on both sides make this match a whole line, not the tail of a longer one.
    EXPECT_NE(text.find("\nMergeZeroObjVar, merge_zero_obj_var_enable: 1\n"), std::string::npos);
    EXPECT_NE(text.find("\nhyper_para_strategy.max_rho, max_penalty_param: 1e+06\n"),
              std::string::npos);
}

// Every declared option is registered under its key with its public name,
// default and bounds; its field holds the option default in a record built
// from the options and the built-in default in one built without; and a value
// set on the option reaches exactly that field on refresh.
template <class T>
void checkOptionAndField(T AdmmSettings::*field, const char* category, const char* key,
                         const char* name, T optionDefault, T builtIn, T lower, T upper) {
    SCOPED_TRACE(key);
    const AdmmSettings fromOptions = AdmmSettings::fromGlobalOptions();
    const AdmmSettings bare;
    const op::Option* registered = nullptr;
    // The loop has no break, so if an identity were registered twice the last one would be
    // checked.
    for (const op::Option* option : op::globalOptionList())
        if (option->sameIdentity(category, key)) registered = option;
    ASSERT_NE(registered, nullptr);
    EXPECT_STREQ(registered->public_name, name);
    AdmmSettings changed = AdmmSettings::fromGlobalOptions();
    // A legal value that differs from the default: the upper bound, or the lower one if the
    // default already sits at the top. For a Boolean with bounds false and true this is the
    // negation.
    const T other = optionDefault == upper ? lower : upper;
    // The branch is chosen at compile time, because the setters differ by type. The casts are
    // unchecked and rely on the option having been registered with the same type as T.
    if constexpr (std::is_same_v<T, int32_t>) {
        const auto& o = static_cast<const op::IntOption&>(*registered);
        EXPECT_EQ(o.default_value, optionDefault);
        EXPECT_EQ(o.bounds.lower, lower);
        EXPECT_EQ(o.bounds.upper, upper);
        EXPECT_TRUE(changed.setIntValue(category, key, other));
    } else if constexpr (std::is_same_v<T, double>) {
        const auto& o = static_cast<const op::DoubleOption&>(*registered);
        EXPECT_EQ(o.default_value, optionDefault);
        EXPECT_EQ(o.bounds.lower, lower);
        EXPECT_EQ(o.bounds.upper, upper);
        EXPECT_TRUE(changed.setDoubleValue(category, key, other));
    } else {
        EXPECT_EQ(static_cast<const op::BoolOption&>(*registered).default_value, optionDefault);
        EXPECT_TRUE(changed.setBoolValue(category, key, other));
    }
    // Options without a field end here: their registration, default and acceptance of a new value
    // have been checked, and there is nothing for refresh to fill.
    if (field == nullptr) return;
    EXPECT_EQ(fromOptions.*field, optionDefault);
    EXPECT_EQ(bare.*field, builtIn);
    // Only now may the field change, as setting a value by key writes the option alone.
    changed.refresh();
    EXPECT_EQ(changed.*field, other);
}

TEST_F(AdmmSettingsTest, EachDeclaredOptionFeedsItsFieldWithBothDefaults) {
    using I = int32_t;
    using D = double;
// The list included below calls one of these macros per declared option, so a new entry is tested
// without touching this file. Naming the type explicitly lets a literal such as 1 convert where a
// real is wanted, and the trailing dots swallow arguments the test has no use for.
#define ADMM_INT_OPTION(field, key, name, option_default, built_in, lower, upper, ...) \
    checkOptionAndField<I>(&AdmmSettings::field, "Default", key, name, option_default, built_in, lower, upper);
#define ADMM_REAL_OPTION(field, key, name, option_default, built_in, lower, upper, ...) \
    checkOptionAndField<D>(&AdmmSettings::field, "Default", key, name, option_default, built_in, lower, upper);
// A stop threshold is declared by a macro of its own but is checked here like any other real
// option.
#define ADMM_STOP_OPTION ADMM_REAL_OPTION
#define ADMM_BOOL_OPTION(field, key, name, option_default, built_in, ...) \
    checkOptionAndField(&AdmmSettings::field, "Default", key, name, option_default, built_in, false, true);
// These entries bring their own category and have no field. The type must be spelled out, since it
// cannot be deduced from nullptr, and the option default fills the unused place of the built-in
// one.
#define ADMM_SWITCH_OPTION(category, key, name, option_default, ...) \
    checkOptionAndField<bool>(nullptr, category, key, name, option_default, option_default, false, true);
#include "util/AdmmOptionList.h"
}

// A key the settings read that no option defines keeps its built-in default for
// ever; a typo in a key would do the same silently. Every key read is either a
// registered option of the kind it is read as, or listed here on purpose.
TEST_F(AdmmSettingsTest, EveryKeyReadIsARegisteredOptionOrListedAsUndefined) {
    const std::set<std::string> noOptionDefines = {
        "subp_strategy.per_iter_change_subp", "verbose_strategy.log_name",
        "iter_metric_history_store_length",   "solve_strategy.solve_method",
        "solve_strategy.hardware_type",       "solve_strategy.computer_num",
        "ADMM_construct_strategy",
    };
    // Looked up by key alone, without the category. emplace keeps the first kind seen if a key
    // occurs more than once.
    std::map<std::string, op::OptionKind> registered;
    for (const op::Option* option : op::globalOptionList())
        if (option->key != nullptr) registered.emplace(option->key, option->kind);
    std::set<std::string> seen;
    for (const AdmmSettings::OptionKey& k : AdmmSettings::readOptionKeys()) {
        SCOPED_TRACE(k.key);
        // insert reports false for a key already present, which exposes a key listed twice.
        EXPECT_TRUE(seen.insert(k.key).second) << "read twice";
        const auto it = registered.find(k.key);
        if (it == registered.end()) {
            EXPECT_EQ(noOptionDefines.count(k.key), 1u) << "no option defines this key";
        } else {
            // Once an option is defined for a listed key, the entry has to leave the list, or this
            // fails.
            EXPECT_EQ(noOptionDefines.count(k.key), 0u) << "listed as undefined but registered";
            EXPECT_EQ(it->second, k.kind) << "read as another kind than registered";
        }
    }
    // The other direction: a listed key that the settings no longer read is stale and has to be
    // removed as well.
    for (const std::string& key : noOptionDefines)
        EXPECT_EQ(seen.count(key), 1u) << key << " is not read";
}

}  // namespace

}  // namespace admm_settings_test
