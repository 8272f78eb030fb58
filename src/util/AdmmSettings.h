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
    double strict_constraint_tol = 1e-8;
    int32_t numer_sub_problem = -1;
    int32_t iter_sub_solve_method = 0;
    bool per_iter_change_subp = false;
    int32_t linsys_solve_method = 1;
    int32_t subp_max_iter = 10;
    double subp_eps_abs = 0.001;
    double subp_eps_rel = 0.001;
    int32_t iter_num_limit = 100000;
    double iter_time_limit = 2000;  // seconds
    int32_t carried_count = 65536;
    int32_t verbose_level = 2;  // 0 DETAIL .. 6 FATAL
    bool use_hyper_callback = false;
    bool print_sub_solver_info = false;
    int32_t print_precision = -1;
    int32_t iter_num_per_print_header = 200;
    int32_t iter_print_iter_gap = 1;
    bool print_by_time = false;
    double min_print_seconds = 1.0;
    bool carried_flag = false;
    std::string log_name;
    std::FILE* log_file = nullptr;  // not owned: the solve driver opens and closes it
    int32_t statistics_info_collect_iter_gap = 5;
    bool constr_penalty_is_constr_wise = false;
    bool adjust_constr_penalty_para = true;
    double init_constr_penalty = 1.0;
    int32_t constr_penalty_update_count_bound = 20;
    int32_t Ax_relaxation_update_count_bound = 10;
    int32_t min_update_iter_sep = 300;
    double residual_balance_mu = 30;
    double residual_balance_inc_tau = 1.5;
    double residual_balance_dec_tau = 1.5;
    double max_rho = 1e6;
    double min_rho = 1e-6;
    bool using_over_relaxation = false;
    double init_over_relaxation_alpha = 1.6;
    double min_alpha = 0;
    double max_alpha = 1.618;
    bool using_spectral_radius_appr_method = true;
    int32_t spectral_iter_gap = 5;
    double spectral_inc_tau = 10;
    double spectral_dec_tau = 10;
    int32_t anderson_acceleration_lookback = 0;
    int32_t anderson_acceleration_interval = 10;
    bool anderson_acceleration_type1 = true;
    double anderson_acceleration_regularization = 1e-6;
    double anderson_acceleration_relaxation = 1.0;
    double anderson_acceleration_safeguard_factor = 1.0;
    double anderson_acceleration_max_weight_norm = 1e10;
    int32_t iter_metric_history_store_length = 30;
    int32_t solve_use_base_type = 0;
    int32_t solve_method = 0;
    int32_t hardware_type = 0;
    int32_t computer_num = 0;
    double abs_epsilon = 1e-6;
    double rel_epsilon = 1e-6;
    double sub_opt_gap = 1e-6;
    int32_t ADMM_construct_strategy = 0;
    // Clock reading (util::secondsSinceFirstCall) from which the time limit
    // counts: when the record was made, which for a solve run is the start of
    // admm_optimize. Copies keep it.
    double clock_start = 0.0;

    // Only built-in defaults (no options).
    AdmmSettings();
    // Copies the options, then fills the fields from them (refresh).
    explicit AdmmSettings(const op::OptionSet& options);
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
