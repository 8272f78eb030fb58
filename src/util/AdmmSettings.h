// The record one solve run works from: a private copy of every option plus the
// typed fields the solvers, the iteration loop and the log read directly.
#pragma once

#include <cstdint>
#include <cstdio>
#include <iosfwd>
#include <string>
#include <vector>

#include "util/OptionSet.h"

// The caller's hyper-parameter callback: (its data pointer, integer flags,
// real flags, integer values, real values).
using AdmmHyperCallback = void (*)(void* data, int* int_flags, double* double_flags,
                                   int* int_values, double* double_values);

class AdmmSettings : public op::OptionSet {
public:
    AdmmHyperCallback hyper_callback = nullptr;
    void* hyper_callback_data = nullptr;
    // One field per option that has one, then per key no option defines,
    // each with its built-in default (util/AdmmOptionList.h).
#define ADMM_INT_OPTION(field, key, name, option_default, built_in, ...) int32_t field = built_in;
#define ADMM_REAL_OPTION(field, key, name, option_default, built_in, ...) double field = built_in;
#define ADMM_STOP_OPTION(field, key, name, option_default, built_in, ...) double field = built_in;
#define ADMM_BOOL_OPTION(field, key, name, option_default, built_in, ...) bool field = built_in;
#define ADMM_FIELD_WITHOUT_OPTION(type, field, key, built_in) type field = built_in;
#include "util/AdmmOptionList.h"

    // Fields no option or key feeds.
    int32_t carried_count = 65536;
    bool use_hyper_callback = false;
    bool print_by_time = false;
    double min_print_seconds = 1.0;
    bool carried_flag = false;
    std::FILE* log_file = nullptr;  // not owned: the solve driver opens and closes it
    // Clock reading (util::secondsSinceFirstCall) from which the time limit
    // counts: when the record was made, which for a solve run is the start of
    // admm_optimize. Copies keep it.
    double clock_start = 0.0;

    // Only built-in defaults (no options).
    AdmmSettings();
    // Copies (or takes) the options, then fills the fields from them (refresh).
    explicit AdmmSettings(const op::OptionSet& options);
    explicit AdmmSettings(op::OptionSet&& options);
    // A record over a copy of every registered option.
    static AdmmSettings fromGlobalOptions();

    // Seconds since clock_start, and whether they passed the time limit.
    double elapsedSeconds() const;
    bool timeLimitReached() const;
    // The same for the phases before the first iteration: a limit of 0 asks
    // for one iteration and so never stops them.
    bool timeLimitReachedBeforeIterating() const;

    // Stop thresholds from the real options, then readTypedFields(*this).
    void refresh();
    // Copies the value of every keyed option the source holds (category
    // "Default") into its field; fields whose option is absent keep theirs.
    void readTypedFields(const op::OptionSet& source);

    // Every option key the settings read (the stop thresholds, then the typed
    // fields), with the kind of option each is read as.
    struct OptionKey {
        const char* key;
        op::OptionKind kind;
    };
    static std::vector<OptionKey> readOptionKeys();

    // setDoubleByIndex, and for a stop threshold also its field: 0. Any other
    // option: 1, fields unchanged. Bad index or value throws as setDoubleByIndex.
    int setDoubleAndStopByIndex(int index, double v);
    // Sets the stop-threshold field (not the option) named by internal key or
    // public name: 0. Unknown name: 1. A value outside the option's bounds (or
    // NaN): 2. Nothing changes unless 0 is returned.
    int setStopThreshold(const std::string& name, double v);
};

// One line per option, "key, public_name: value": integer, Boolean (1 or 0),
// real, then string options, each group in set order; every line is flushed.
std::ostream& operator<<(std::ostream& out, const AdmmSettings& settings);
