#include "util/AdmmSettings.h"

#include "util/ProcessInfo.h"

#include <cmath>
#include <cstring>
#include <ostream>
#include <variant>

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

// The fields readTypedFields fills: option key (category "Default"), the kind
// of option read, and the field. Every key is read here and nowhere else.
struct TypedField {
    const char* key;
    op::OptionKind kind;
    std::variant<int32_t AdmmSettings::*, double AdmmSettings::*, bool AdmmSettings::*,
                 std::string AdmmSettings::*>
        field;
};

const TypedField kTypedFields[] = {
    {"tolerance.strict_constraint_tol", op::KIND_DOUBLE, &AdmmSettings::strict_constraint_tol},
    {"subp_strategy.numer_sub_problem", op::KIND_INT32, &AdmmSettings::numer_sub_problem},
    {"subp_strategy.iter_sub_solve_method", op::KIND_INT32, &AdmmSettings::iter_sub_solve_method},
    {"subp_strategy.per_iter_change_subp", op::KIND_BOOL, &AdmmSettings::per_iter_change_subp},
    {"subp_strategy.sub_solver_setting.linsys_solve_method", op::KIND_INT32,
     &AdmmSettings::linsys_solve_method},
    {"subp_strategy.sub_solver_setting.max_iter", op::KIND_INT32, &AdmmSettings::subp_max_iter},
    {"subp_strategy.sub_solver_setting.eps_abs", op::KIND_DOUBLE, &AdmmSettings::subp_eps_abs},
    {"subp_strategy.sub_solver_setting.eps_rel", op::KIND_DOUBLE, &AdmmSettings::subp_eps_rel},
    {"iter_budge.iter_num_limit", op::KIND_INT32, &AdmmSettings::iter_num_limit},
    {"iter_budge.iter_time_limit", op::KIND_DOUBLE, &AdmmSettings::iter_time_limit},
    {"verbose_strategy.verbose_level", op::KIND_INT32, &AdmmSettings::verbose_level},
    {"verbose_strategy.print_sub_solver_info", op::KIND_BOOL, &AdmmSettings::print_sub_solver_info},
    {"verbose_strategy.print_precision", op::KIND_INT32, &AdmmSettings::print_precision},
    {"verbose_strategy.iter_num_per_print_header", op::KIND_INT32,
     &AdmmSettings::iter_num_per_print_header},
    {"verbose_strategy.iter_print_iter_gap", op::KIND_INT32, &AdmmSettings::iter_print_iter_gap},
    {"verbose_strategy.log_name", op::KIND_STRING, &AdmmSettings::log_name},
    {"hyper_para_strategy.statistics_info_collect_iter_gap", op::KIND_INT32,
     &AdmmSettings::statistics_info_collect_iter_gap},
    {"hyper_option_strategy.constr_penalty_is_constr_wise", op::KIND_BOOL,
     &AdmmSettings::constr_penalty_is_constr_wise},
    {"hyper_option_strategy.adjust_constr_penalty_para", op::KIND_BOOL,
     &AdmmSettings::adjust_constr_penalty_para},
    {"hyper_para_strategy.init_constr_penalty", op::KIND_DOUBLE,
     &AdmmSettings::init_constr_penalty},
    {"hyper_para_strategy.constr_penalty_update_count_bound", op::KIND_INT32,
     &AdmmSettings::constr_penalty_update_count_bound},
    {"hyper_para_strategy.Ax_relaxation_update_count_bound", op::KIND_INT32,
     &AdmmSettings::Ax_relaxation_update_count_bound},
    {"hyper_para_strategy.min_update_iter_sep", op::KIND_INT32, &AdmmSettings::min_update_iter_sep},
    {"hyper_para_strategy.residual_balance_method.mu", op::KIND_DOUBLE,
     &AdmmSettings::residual_balance_mu},
    {"hyper_para_strategy.residual_balance_method.inc_tau", op::KIND_DOUBLE,
     &AdmmSettings::residual_balance_inc_tau},
    {"hyper_para_strategy.residual_balance_method.dec_tau", op::KIND_DOUBLE,
     &AdmmSettings::residual_balance_dec_tau},
    {"hyper_para_strategy.max_rho", op::KIND_DOUBLE, &AdmmSettings::max_rho},
    {"hyper_para_strategy.min_rho", op::KIND_DOUBLE, &AdmmSettings::min_rho},
    {"hyper_option_strategy.using_over_relaxation", op::KIND_BOOL,
     &AdmmSettings::using_over_relaxation},
    {"hyper_para_strategy.init_over_relaxation_alpha", op::KIND_DOUBLE,
     &AdmmSettings::init_over_relaxation_alpha},
    {"hyper_para_strategy.min_alpha", op::KIND_DOUBLE, &AdmmSettings::min_alpha},
    {"hyper_para_strategy.max_alpha", op::KIND_DOUBLE, &AdmmSettings::max_alpha},
    {"hyper_option_strategy.spectral_radius_appr_method.using_spectral_radius_appr_method",
     op::KIND_BOOL, &AdmmSettings::using_spectral_radius_appr_method},
    {"hyper_para_strategy.spectral_radius_appr_method.iter_gap", op::KIND_INT32,
     &AdmmSettings::spectral_iter_gap},
    {"hyper_para_strategy.spectral_radius_appr_method.inc_tau", op::KIND_DOUBLE,
     &AdmmSettings::spectral_inc_tau},
    {"hyper_para_strategy.spectral_radius_appr_method.dec_tau", op::KIND_DOUBLE,
     &AdmmSettings::spectral_dec_tau},
    {"hyper_option_strategy.anderson_acceleration_lookback", op::KIND_INT32,
     &AdmmSettings::anderson_acceleration_lookback},
    {"hyper_option_strategy.anderson_acceleration_interval", op::KIND_INT32,
     &AdmmSettings::anderson_acceleration_interval},
    {"hyper_option_strategy.anderson_acceleration_type1", op::KIND_BOOL,
     &AdmmSettings::anderson_acceleration_type1},
    {"hyper_option_strategy.anderson_acceleration_regularization", op::KIND_DOUBLE,
     &AdmmSettings::anderson_acceleration_regularization},
    {"hyper_option_strategy.anderson_acceleration_relaxation", op::KIND_DOUBLE,
     &AdmmSettings::anderson_acceleration_relaxation},
    {"hyper_option_strategy.anderson_acceleration_safeguard_factor", op::KIND_DOUBLE,
     &AdmmSettings::anderson_acceleration_safeguard_factor},
    {"hyper_option_strategy.anderson_acceleration_max_weight_norm", op::KIND_DOUBLE,
     &AdmmSettings::anderson_acceleration_max_weight_norm},
    {"iter_metric_history_store_length", op::KIND_INT32,
     &AdmmSettings::iter_metric_history_store_length},
    {"hyper_para_strategy.solve_strategy.solve_use_base_type", op::KIND_INT32,
     &AdmmSettings::solve_use_base_type},
    {"solve_strategy.solve_method", op::KIND_INT32, &AdmmSettings::solve_method},
    {"solve_strategy.hardware_type", op::KIND_INT32, &AdmmSettings::hardware_type},
    {"solve_strategy.computer_num", op::KIND_INT32, &AdmmSettings::computer_num},
    {"ADMM_construct_strategy", op::KIND_INT32, &AdmmSettings::ADMM_construct_strategy},
};

}  // namespace

AdmmSettings::AdmmSettings() : clock_start(util::secondsSinceFirstCall()) {}

AdmmSettings::AdmmSettings(const op::OptionSet& options)
    : op::OptionSet(options), clock_start(util::secondsSinceFirstCall()) {
    refresh();
}

double AdmmSettings::elapsedSeconds() const { return util::secondsSinceFirstCall() - clock_start; }

bool AdmmSettings::timeLimitReached() const { return elapsedSeconds() > iter_time_limit; }

bool AdmmSettings::timeLimitReachedBeforeIterating() const { return iter_time_limit > 0 && timeLimitReached(); }

AdmmSettings AdmmSettings::fromGlobalOptions() {
    return AdmmSettings(op::OptionSet::fromGlobalList());
}

void AdmmSettings::refresh() {
    for (const op::DoubleOption& option : double_options)
        if (const StopThreshold* t = stopThresholdByKey(option.key))
            this->*(t->field) = option.value;
    readTypedFields(*this);
}

void AdmmSettings::readTypedFields(const op::OptionSet& source) {
    for (const TypedField& f : kTypedFields) {
        switch (f.kind) {
            case op::KIND_INT32:
                if (source.hasInt(kDefault, f.key))
                    this->*std::get<int32_t AdmmSettings::*>(f.field) =
                        source.getIntValue(kDefault, f.key);
                break;
            case op::KIND_DOUBLE:
                if (source.hasDouble(kDefault, f.key))
                    this->*std::get<double AdmmSettings::*>(f.field) =
                        source.getDoubleValue(kDefault, f.key);
                break;
            case op::KIND_BOOL:
                if (source.hasBool(kDefault, f.key))
                    this->*std::get<bool AdmmSettings::*>(f.field) =
                        source.getBoolValue(kDefault, f.key);
                break;
            case op::KIND_STRING:
                if (source.hasString(kDefault, f.key))
                    this->*std::get<std::string AdmmSettings::*>(f.field) =
                        source.getStringValue(kDefault, f.key);
                break;
            default:
                break;
        }
    }
}

std::vector<AdmmSettings::OptionKey> AdmmSettings::readOptionKeys() {
    std::vector<OptionKey> keys;
    for (const StopThreshold& t : kStopThresholds) keys.push_back({t.key, op::KIND_DOUBLE});
    for (const TypedField& f : kTypedFields) keys.push_back({f.key, f.kind});
    return keys;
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
