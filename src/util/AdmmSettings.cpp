#include "util/AdmmSettings.h"

#include <cmath>
#include <cstring>
#include <ostream>

namespace {

constexpr const char* kDefault = "Default";

struct StopThreshold {
    const char* key;
    const char* public_name;
    double AdmmSettings::*field;
};

const StopThreshold kStopThresholds[] = {
    {"hyper_para_strategy.stop_strategy.abs_epsilon", "termination_absolute_error_threshold",
     &AdmmSettings::abs_epsilon},
    {"hyper_para_strategy.stop_strategy.rel_epsilon", "termination_relative_error_threshold",
     &AdmmSettings::rel_epsilon},
    {"hyper_para_strategy.stop_strategy.sub_opt_gap", "termination_relative_primal_dual_gap",
     &AdmmSettings::sub_opt_gap},
};

const StopThreshold* stopThresholdByKey(const char* key) {
    if (key == nullptr) return nullptr;
    for (const StopThreshold& t : kStopThresholds)
        if (std::strcmp(t.key, key) == 0) return &t;
    return nullptr;
}

}  // namespace

AdmmSettings::AdmmSettings() = default;

AdmmSettings::AdmmSettings(const op::OptionSet& options) : op::OptionSet(options) { refresh(); }

AdmmSettings AdmmSettings::fromGlobalOptions() {
    return AdmmSettings(op::OptionSet::fromGlobalList());
}

void AdmmSettings::refresh() {
    for (const op::DoubleOption& option : double_options)
        if (const StopThreshold* t = stopThresholdByKey(option.key)) this->*(t->field) = option.value;
    readTypedFields(*this);
}

void AdmmSettings::readTypedFields(const op::OptionSet& source) {
    auto readInt = [&](const char* key, int32_t& field) {
        if (source.hasInt(kDefault, key)) field = source.getIntValue(kDefault, key);
    };
    auto readDouble = [&](const char* key, double& field) {
        if (source.hasDouble(kDefault, key)) field = source.getDoubleValue(kDefault, key);
    };
    auto readBool = [&](const char* key, bool& field) {
        if (source.hasBool(kDefault, key)) field = source.getBoolValue(kDefault, key);
    };
    auto readString = [&](const char* key, std::string& field) {
        if (source.hasString(kDefault, key)) field = source.getStringValue(kDefault, key);
    };

    readDouble("tolerance.strict_constraint_tol", strict_constraint_tol);
    readInt("subp_strategy.numer_sub_problem", numer_sub_problem);
    readInt("subp_strategy.iter_sub_solve_method", iter_sub_solve_method);
    readBool("subp_strategy.per_iter_change_subp", per_iter_change_subp);
    readInt("subp_strategy.sub_solver_setting.linsys_solve_method", linsys_solve_method);
    readInt("subp_strategy.sub_solver_setting.max_iter", subp_max_iter);
    readDouble("subp_strategy.sub_solver_setting.eps_abs", subp_eps_abs);
    readDouble("subp_strategy.sub_solver_setting.eps_rel", subp_eps_rel);
    readInt("iter_budge.iter_num_limit", iter_num_limit);
    readDouble("iter_budge.iter_time_limit", iter_time_limit);
    readInt("verbose_strategy.verbose_level", verbose_level);
    readBool("verbose_strategy.print_sub_solver_info", print_sub_solver_info);
    readInt("verbose_strategy.print_precision", print_precision);
    readInt("verbose_strategy.iter_num_per_print_header", iter_num_per_print_header);
    readInt("verbose_strategy.iter_print_iter_gap", iter_print_iter_gap);
    readString("verbose_strategy.log_name", log_name);
    readInt("hyper_para_strategy.statistics_info_collect_iter_gap",
            statistics_info_collect_iter_gap);
    readBool("hyper_option_strategy.constr_penalty_is_constr_wise", constr_penalty_is_constr_wise);
    readBool("hyper_option_strategy.adjust_constr_penalty_para", adjust_constr_penalty_para);
    readDouble("hyper_para_strategy.init_constr_penalty", init_constr_penalty);
    readInt("hyper_para_strategy.constr_penalty_update_count_bound",
            constr_penalty_update_count_bound);
    readInt("hyper_para_strategy.Ax_relaxation_update_count_bound",
            Ax_relaxation_update_count_bound);
    readInt("hyper_para_strategy.min_update_iter_sep", min_update_iter_sep);
    readDouble("hyper_para_strategy.residual_balance_method.mu", residual_balance_mu);
    readDouble("hyper_para_strategy.residual_balance_method.inc_tau", residual_balance_inc_tau);
    readDouble("hyper_para_strategy.residual_balance_method.dec_tau", residual_balance_dec_tau);
    readDouble("hyper_para_strategy.max_rho", max_rho);
    readDouble("hyper_para_strategy.min_rho", min_rho);
    readBool("hyper_option_strategy.using_over_relaxation", using_over_relaxation);
    readDouble("hyper_para_strategy.init_over_relaxation_alpha", init_over_relaxation_alpha);
    readDouble("hyper_para_strategy.min_alpha", min_alpha);
    readDouble("hyper_para_strategy.max_alpha", max_alpha);
    readBool("hyper_option_strategy.spectral_radius_appr_method.using_spectral_radius_appr_method",
             using_spectral_radius_appr_method);
    readInt("hyper_para_strategy.spectral_radius_appr_method.iter_gap", spectral_iter_gap);
    readDouble("hyper_para_strategy.spectral_radius_appr_method.inc_tau", spectral_inc_tau);
    readDouble("hyper_para_strategy.spectral_radius_appr_method.dec_tau", spectral_dec_tau);
    readInt("hyper_option_strategy.anderson_acceleration_lookback", anderson_acceleration_lookback);
    readInt("hyper_option_strategy.anderson_acceleration_interval", anderson_acceleration_interval);
    readBool("hyper_option_strategy.anderson_acceleration_type1", anderson_acceleration_type1);
    readDouble("hyper_option_strategy.anderson_acceleration_regularization",
               anderson_acceleration_regularization);
    readDouble("hyper_option_strategy.anderson_acceleration_relaxation",
               anderson_acceleration_relaxation);
    readDouble("hyper_option_strategy.anderson_acceleration_safeguard_factor",
               anderson_acceleration_safeguard_factor);
    readDouble("hyper_option_strategy.anderson_acceleration_max_weight_norm",
               anderson_acceleration_max_weight_norm);
    readInt("iter_metric_history_store_length", iter_metric_history_store_length);
    readInt("hyper_para_strategy.solve_strategy.solve_use_base_type", solve_use_base_type);
    readInt("solve_strategy.solve_method", solve_method);
    readInt("solve_strategy.hardware_type", hardware_type);
    readInt("solve_strategy.computer_num", computer_num);
    readInt("ADMM_construct_strategy", ADMM_construct_strategy);
}

int AdmmSettings::setDoubleAndStopByIndex(int index, double v) {
    setDoubleByIndex(index, v);
    const StopThreshold* t = stopThresholdByKey(doubleOptionAt(index).key);
    if (t == nullptr) return 1;
    this->*(t->field) = v;
    return 0;
}

int AdmmSettings::setStopThreshold(const std::string& name, double v) {
    for (const StopThreshold& t : kStopThresholds) {
        if (name != t.key && name != t.public_name) continue;
        if (std::isnan(v)) return 2;
        if (hasDouble(kDefault, t.key) && !findDouble(kDefault, t.key).bounds.contains(v)) return 2;
        this->*(t.field) = v;
        return 0;
    }
    return 1;
}

std::ostream& operator<<(std::ostream& out, const AdmmSettings& settings) {
    auto line = [&out](const op::Option& option) -> std::ostream& {
        return out << (option.key ? option.key : "") << ", "
                   << (option.public_name ? option.public_name : "") << ": ";
    };
    for (const op::IntOption& o : settings.int_options) line(o) << o.value << std::endl;
    for (const op::BoolOption& o : settings.bool_options) line(o) << (o.value ? 1 : 0) << std::endl;
    for (const op::DoubleOption& o : settings.double_options) line(o) << o.value << std::endl;
    for (const op::StringOption& o : settings.string_options) line(o) << o << std::endl;
    return out;
}
