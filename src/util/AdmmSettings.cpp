/*
 * Copies the values of an option set into plain member fields, so that code running a solve reads
 * a field instead of searching options by key. Two tables generated from one option list tie keys
 * to member pointers: one for stop thresholds, one for the other fields. Construction from an
 * option set fills the base first, then refresh walks the options and looks each key up in these
 * tables. The setters below change a threshold field afterwards, and the time checks compare
 * against a start taken at construction.
 */
#include "util/AdmmSettings.h"

#include "util/ProcessInfo.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <ostream>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>

namespace {

constexpr const char* kDefault = "Default";

struct StopThreshold {
    const char* key;
    const char* public_name;
    double AdmmSettings::*field;
};

const StopThreshold kStopThresholds[] = {
#define ADMM_STOP_OPTION(field, key, name, ...) {key, name, &AdmmSettings::field},
#include "util/AdmmOptionList.h"
};

// The tables' entries by key, built once: the settings are read at least
// twice per run, and a search per field compares every option's key again.
template <class Entry, std::size_t N>
std::unordered_map<std::string_view, const Entry*> byKey(const Entry (&table)[N]) {
    // Views and pointers refer into the table, so it must outlive the index; both tables here are
    // static. If a key occurs twice, emplace keeps the first entry.
    std::unordered_map<std::string_view, const Entry*> index;
    index.reserve(N);
    for (const Entry& e : table) index.emplace(e.key, &e);
    return index;
}

const StopThreshold* stopThresholdByKey(const char* key) {
    static const auto index = byKey(kStopThresholds);
    // A string_view must not be built from a null pointer, so this test comes before the lookup.
    if (key == nullptr) return nullptr;
    const auto it = index.find(key);
    return it == index.end() ? nullptr : it->second;
}

// The fields readTypedFields fills: option key (category "Default"), the kind
// of option read, and the field. Every key is read here and nowhere else; the
// stop thresholds are read by refresh instead.
struct TypedField {
    const char* key;
    op::OptionKind kind;
    std::variant<int32_t AdmmSettings::*, double AdmmSettings::*, bool AdmmSettings::*,
                 std::string AdmmSettings::*>
        field;
};

// The overload is picked by the member's type, so an entry's kind agrees with the alternative its
// variant holds. The std::get calls in readTypedFields depend on that.
constexpr op::OptionKind kindOf(int32_t AdmmSettings::*) { return op::KIND_INT32; }
constexpr op::OptionKind kindOf(double AdmmSettings::*) { return op::KIND_DOUBLE; }
constexpr op::OptionKind kindOf(bool AdmmSettings::*) { return op::KIND_BOOL; }
constexpr op::OptionKind kindOf(std::string AdmmSettings::*) { return op::KIND_STRING; }

#define ADMM_TYPED_FIELD(field, key) {key, kindOf(&AdmmSettings::field), &AdmmSettings::field},
const TypedField kTypedFields[] = {
#define ADMM_INT_OPTION(field, key, ...) ADMM_TYPED_FIELD(field, key)
#define ADMM_REAL_OPTION(field, key, ...) ADMM_TYPED_FIELD(field, key)
#define ADMM_BOOL_OPTION(field, key, ...) ADMM_TYPED_FIELD(field, key)
#define ADMM_FIELD_WITHOUT_OPTION(type, field, key, built_in) ADMM_TYPED_FIELD(field, key)
#include "util/AdmmOptionList.h"
};
#undef ADMM_TYPED_FIELD

}  // namespace

// No refresh here: the fields keep their initial values until options are read.
AdmmSettings::AdmmSettings() : clock_start(util::secondsSinceFirstCall()) {}

AdmmSettings::AdmmSettings(const op::OptionSet& options)
    : op::OptionSet(options), clock_start(util::secondsSinceFirstCall()) {
    refresh();
}

AdmmSettings::AdmmSettings(op::OptionSet&& options)
    : op::OptionSet(std::move(options)), clock_start(util::secondsSinceFirstCall()) {
    refresh();
}

double AdmmSettings::elapsedSeconds() const { return util::secondsSinceFirstCall() - clock_start; }

// The comparison is strict. With a limit of 0 and 0.2 s elapsed this is true, while
// timeLimitReachedBeforeIterating is false, since it ignores limits of 0 or less.
bool AdmmSettings::timeLimitReached() const { return elapsedSeconds() > iter_time_limit; }

bool AdmmSettings::timeLimitReachedBeforeIterating() const { return iter_time_limit > 0 && timeLimitReached(); }

AdmmSettings AdmmSettings::fromGlobalOptions() {
    return AdmmSettings(op::OptionSet::fromGlobalList());
}

// A field whose key is not among the options keeps its value. Thresholds match by key alone, and
// the last match wins: 1e-4 followed by 1e-6 leaves 1e-6.
void AdmmSettings::refresh() {
    for (const op::DoubleOption& option : double_options)
        if (const StopThreshold* t = stopThresholdByKey(option.key))
            this->*(t->field) = option.value;
    readTypedFields(*this);
}

void AdmmSettings::readTypedFields(const op::OptionSet& source) {
    static const auto index = byKey(kTypedFields);
    // One walk over the source's options; the first option of a field's
    // identity and kind is the one read, as a search per field would find.
    std::vector<char> read(std::size(kTypedFields), 0);
    auto take = [&](const auto& options, op::OptionKind kind, auto assign) {
        for (const auto& option : options) {
            if (option.key == nullptr || option.category == nullptr || std::strcmp(option.category, kDefault) != 0)
                continue;
            const auto it = index.find(option.key);
            // An option whose kind differs from the field's is skipped; std::get would throw on
            // it.
            if (it == index.end() || it->second->kind != kind) continue;
            // The entry's distance from the table start is its flag's position: the fourth entry
            // uses read[3]. Of two int options with one key, 5 then 7, the field gets 5.
            char& done = read[static_cast<std::size_t>(it->second - kTypedFields)];
            if (done) continue;
            done = 1;
            assign(it->second->field, option.value);
        }
    };
    take(source.int_options, op::KIND_INT32,
         [this](const auto& field, int32_t v) { this->*std::get<int32_t AdmmSettings::*>(field) = v; });
    take(source.double_options, op::KIND_DOUBLE,
         [this](const auto& field, double v) { this->*std::get<double AdmmSettings::*>(field) = v; });
    take(source.bool_options, op::KIND_BOOL,
         [this](const auto& field, bool v) { this->*std::get<bool AdmmSettings::*>(field) = v; });
    take(source.string_options, op::KIND_STRING, [this](const auto& field, const std::string& v) {
        this->*std::get<std::string AdmmSettings::*>(field) = v;
    });
}

std::vector<AdmmSettings::OptionKey> AdmmSettings::readOptionKeys() {
    std::vector<OptionKey> keys;
    for (const StopThreshold& t : kStopThresholds) keys.push_back({t.key, op::KIND_DOUBLE});
    for (const TypedField& f : kTypedFields) keys.push_back({f.key, f.kind});
    return keys;
}

// Returns 0 when option and threshold field were both set, 1 when the option has no threshold
// field; the option has been set by then in either case.
int AdmmSettings::setDoubleAndStopByIndex(int index, double v) {
    setDoubleByIndex(index, v);
    const StopThreshold* t = stopThresholdByKey(doubleOptionAt(index).key);
    if (t == nullptr) return 1;
    this->*(t->field) = v;
    return 0;
}

// Accepts the key or the public name. Returns 0 when set, 1 for an unknown name, 2 for a NaN or a
// value outside the option's bounds; without such an option only NaN is refused. The option itself
// is left alone, so a later refresh puts its value back over this one.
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
        // Streaming a null character pointer is not allowed, so a missing key or name prints as
        // empty text.
        return out << (option.key ? option.key : "") << ", "
                   << (option.public_name ? option.public_name : "") << ": ";
    };
    for (const op::IntOption& o : settings.int_options) line(o) << o.value << std::endl;
    for (const op::BoolOption& o : settings.bool_options) line(o) << (o.value ? 1 : 0) << std::endl;
    for (const op::DoubleOption& o : settings.double_options) line(o) << o.value << std::endl;
    for (const op::StringOption& o : settings.string_options) line(o) << o << std::endl;
    return out;
}
