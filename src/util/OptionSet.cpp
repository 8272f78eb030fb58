/*
 * Holds copies of options in one vector per kind and reads or changes them by (category, key) or
 * by position within a kind. Lookups by key go through findIn and report a miss as false, a
 * neutral value or a sentinel, except that enum lookups throw; access by position goes through at,
 * which throws on a bad index. fromGlobalList takes the copies from the registry, so later changes
 * on either side do not reach the other. String lists are the exception: applying one writes to
 * the registered bool options, and bool copies taken before that keep their old values.
 */
#include "util/OptionSet.h"

#include <cmath>
#include <stdexcept>

#include "util/Format.h"
#include "util/MyException.h"

// The file name this source reports its errors under.
constexpr const char* kOptionSetSource = "OptionSet.cpp";

namespace op {

namespace {

// Linear scan returning the first element whose identity matches, or null. The pointer refers into
// the vector, so it must not be kept across an add, which may reallocate the storage.
template <class T>
const T* findIn(const std::vector<T>& options, const char* category, const char* key) {
    for (const T& option : options)
        if (option.sameIdentity(category, key)) return &option;
    return nullptr;
}

// Mutable twin of the scan above; the setters use it so that they write to the stored element and
// not to a copy.
template <class T>
T* findIn(std::vector<T>& options, const char* category, const char* key) {
    for (T& option : options)
        if (option.sameIdentity(category, key)) return &option;
    return nullptr;
}

// Replacing assigns over the element in place, so its index and those of its neighbours stay the
// same. A new identity goes to the end and gets the next free index.
template <class T>
void addOrReplace(std::vector<T>& options, const T& option) {
    if (T* existing = findIn(options, option.category, option.key)) {
        *existing = option;
    } else {
        options.push_back(option);
    }
}

// Name for error messages: the public name, else the key, else an empty text. The result is never
// null, which the %s conversions below rely on.
const char* nameOf(const Option& option) {
    if (option.public_name) return option.public_name;
    return option.key ? option.key : "";
}

// Valid indexes run from 0 to size - 1: with 3 options, 0 to 2 pass, while -1 and 3 throw. The
// sign is tested before the cast because size_t cannot hold a negative index.
template <class T>
void checkIndex(const std::vector<T>& options, int index, const char* operation,
                const char* kindName) {
    if (index >= 0 && static_cast<size_t>(index) < options.size()) return;
    // __LINE__ is the line of this throw whichever method called, so the operation text is what
    // tells the reader which access failed.
    throw zq::OUT_BOUNDARY_Exception(kOptionSetSource, __LINE__,
                                     util::format("%s: index %d is outside the %zu %s options",
                                                  operation, index, options.size(), kindName));
}

// Checked element access shared by the index methods. The reference is into the vector and is lost
// when an add makes it grow.
template <class T>
T& at(std::vector<T>& options, int index, const char* operation, const char* kindName) {
    checkIndex(options, index, operation, kindName);
    return options[static_cast<size_t>(index)];
}

template <class T>
const T& at(const std::vector<T>& options, int index, const char* operation,
            const char* kindName) {
    checkIndex(options, index, operation, kindName);
    return options[static_cast<size_t>(index)];
}

// Enum lookups have no sentinel object to fall back on, so a miss ends here. Being [[noreturn]],
// it lets callers dereference their pointer right after the null test. Null texts are printed as
// empty ones, since building a std::string from null is undefined.
[[noreturn]] void enumNotFound(const char* category, const char* key) {
    throw std::runtime_error(std::string("EnumOption not found: ") + (category ? category : "") +
                             "." + (key ? key : ""));
}

// Static storage keeps the returned reference valid after the call, so a missed lookup can hand
// out a list by reference just as a hit does.
const std::vector<std::string>& emptyList() {
    static const std::vector<std::string> empty;
    return empty;
}

// Sets each named bool option in the registry to flag, matching by key alone, whatever the
// category. A name without a match makes the result false but does not stop the rest: with names
// a, x, b and no x registered, a and b are still set. An empty list gives true.
bool applyList(const std::vector<std::string>& names, bool flag) {
    bool all = true;
    for (const std::string& name : names) {
        BoolOption* target = nullptr;
        for (Option* option : globalOptionList()) {
            // The null test comes first because comparing a std::string with a null pointer is
            // undefined.
            if (option->kind == KIND_BOOL && option->key != nullptr && name == option->key) {
                target = dynamic_cast<BoolOption*>(option);
                // The first real match ends the search, so of two bool options with the same key
                // in different categories, the one listed earlier is changed.
                if (target) break;
            }
        }
        if (target) target->value = flag;
        else all = false;
    }
    return all;
}

}  // namespace

// Copies the registered options with their current values. Order within a kind follows the
// registry, but positions are counted per kind: a registry of double, int, double yields double
// indexes 0 and 1 and int index 0. The copies themselves are not registered.
OptionSet OptionSet::fromGlobalList() {
    OptionSet set;
    // Sized first: a run reads the list twice, and growing each vector
    // copies its options again.
    std::size_t counts[KIND_STRING_VECTOR + 1] = {};
    // The range test guards the array index, as kind is a plain public field that could hold a
    // number outside the enumeration.
    for (const Option* option : globalOptionList())
        if (option->kind >= 0 && option->kind <= KIND_STRING_VECTOR) ++counts[option->kind];
    set.double_options.reserve(counts[KIND_DOUBLE]);
    set.int_options.reserve(counts[KIND_INT32]);
    set.int64_options.reserve(counts[KIND_INT64]);
    set.string_options.reserve(counts[KIND_STRING]);
    set.bool_options.reserve(counts[KIND_BOOL]);
    set.enum_options.reserve(counts[KIND_ENUM]);
    set.string_vector_options.reserve(counts[KIND_STRING_VECTOR]);
    for (const Option* option : globalOptionList()) {
        switch (option->kind) {
            case KIND_DOUBLE:
                // The cast confirms that the object really has the type its kind announces; on a
                // mismatch it yields null and the option is left out. The counts above are
                // therefore upper limits for reserve, not exact sizes.
                if (auto* o = dynamic_cast<const DoubleOption*>(option)) set.double_options.push_back(*o);
                break;
            case KIND_INT32:
                if (auto* o = dynamic_cast<const IntOption*>(option)) set.int_options.push_back(*o);
                break;
            case KIND_INT64:
                if (auto* o = dynamic_cast<const Int64Option*>(option)) set.int64_options.push_back(*o);
                break;
            case KIND_STRING:
                if (auto* o = dynamic_cast<const StringOption*>(option)) set.string_options.push_back(*o);
                break;
            case KIND_BOOL:
                if (auto* o = dynamic_cast<const BoolOption*>(option)) set.bool_options.push_back(*o);
                break;
            case KIND_ENUM:
                if (auto* o = dynamic_cast<const EnumOption*>(option)) set.enum_options.push_back(*o);
                break;
            case KIND_STRING_VECTOR:
                if (auto* o = dynamic_cast<const StringVectorOption*>(option))
                    set.string_vector_options.push_back(*o);
                break;
            // Kinds outside the enumeration are passed over, in step with the range test in the
            // counting loop.
            default:
                break;
        }
    }
    return set;
}

// Each of these overloads keeps one element per identity when options come in through add: a
// second add with the same category and key overwrites the first.
void OptionSet::add(const DoubleOption& option) { addOrReplace(double_options, option); }
void OptionSet::add(const IntOption& option) { addOrReplace(int_options, option); }
void OptionSet::add(const Int64Option& option) { addOrReplace(int64_options, option); }
void OptionSet::add(const StringOption& option) { addOrReplace(string_options, option); }
void OptionSet::add(const BoolOption& option) { addOrReplace(bool_options, option); }
void OptionSet::add(const StringVectorOption& option) { addOrReplace(string_vector_options, option); }
// Enum options are appended without an identity check. If two share an identity, lookups by key
// reach the earlier one and the later one is reached by index.
void OptionSet::add(const EnumOption& option) { enum_options.push_back(option); }

// ---------------------------------------------------------------------------
// Presence, values and elements by (category, key)

bool OptionSet::hasDouble(const char* c, const char* k) const { return findIn(double_options, c, k); }
bool OptionSet::hasInt(const char* c, const char* k) const { return findIn(int_options, c, k); }
bool OptionSet::hasInt64(const char* c, const char* k) const { return findIn(int64_options, c, k); }
bool OptionSet::hasString(const char* c, const char* k) const { return findIn(string_options, c, k); }
bool OptionSet::hasBool(const char* c, const char* k) const { return findIn(bool_options, c, k); }
bool OptionSet::hasEnum(const char* c, const char* k) const { return findIn(enum_options, c, k); }
bool OptionSet::hasStringVector(const char* c, const char* k) const {
    return findIn(string_vector_options, c, k);
}

// A missing option reads as 0.0, the same as a stored zero; callers that must tell them apart ask
// hasDouble first. The int, int64, string, bool and string list getters likewise return a zero,
// false or empty value.
double OptionSet::getDoubleValue(const char* c, const char* k) const {
    const auto* o = findIn(double_options, c, k);
    return o ? o->value : 0.0;
}
int32_t OptionSet::getIntValue(const char* c, const char* k) const {
    const auto* o = findIn(int_options, c, k);
    return o ? o->value : 0;
}
int64_t OptionSet::getInt64Value(const char* c, const char* k) const {
    const auto* o = findIn(int64_options, c, k);
    return o ? o->value : 0;
}
std::string OptionSet::getStringValue(const char* c, const char* k) const {
    const auto* o = findIn(string_options, c, k);
    return o ? o->value : std::string();
}
bool OptionSet::getBoolValue(const char* c, const char* k) const {
    const auto* o = findIn(bool_options, c, k);
    return o ? o->value : false;
}
// Throws std::runtime_error on a miss, because 0 could be a real enum value or one without a
// label.
int32_t OptionSet::getEnumValue(const char* c, const char* k) const {
    const auto* o = findIn(enum_options, c, k);
    if (!o) enumNotFound(c, k);
    return o->value;
}
const std::vector<std::string>& OptionSet::getStringVectorValue(const char* c,
                                                                const char* k) const {
    const auto* o = findIn(string_vector_options, c, k);
    // Both branches are const lvalues of the same type, so the conditional yields a reference and
    // copies nothing.
    return o ? o->value : emptyList();
}
// Does not throw on a miss, unlike getEnumValue. "UNKNOWN" therefore means either no such option
// or a current value without a label.
std::string OptionSet::getEnumLabel(const char* c, const char* k) const {
    const auto* o = findIn(enum_options, c, k);
    return o ? o->labelOf(o->value) : std::string("UNKNOWN");
}

// Returns the stored element itself, or the shared sentinel on a miss, which callers can recognise
// with isSentinel. Neither branch copies.
const DoubleOption& OptionSet::findDouble(const char* c, const char* k) const {
    const auto* o = findIn(double_options, c, k);
    return o ? *o : sentinelDoubleOption();
}
const IntOption& OptionSet::findInt(const char* c, const char* k) const {
    const auto* o = findIn(int_options, c, k);
    return o ? *o : sentinelIntOption();
}
const Int64Option& OptionSet::findInt64(const char* c, const char* k) const {
    const auto* o = findIn(int64_options, c, k);
    return o ? *o : sentinelInt64Option();
}
const StringOption& OptionSet::findString(const char* c, const char* k) const {
    const auto* o = findIn(string_options, c, k);
    return o ? *o : sentinelStringOption();
}
const BoolOption& OptionSet::findBool(const char* c, const char* k) const {
    const auto* o = findIn(bool_options, c, k);
    return o ? *o : sentinelBoolOption();
}
// Throws on a miss, so the reference returned is always to an element of this set.
const EnumOption& OptionSet::findEnum(const char* c, const char* k) const {
    const auto* o = findIn(enum_options, c, k);
    if (!o) enumNotFound(c, k);
    return *o;
}
const StringVectorOption& OptionSet::findStringVector(const char* c, const char* k) const {
    const auto* o = findIn(string_vector_options, c, k);
    return o ? *o : sentinelStringVectorOption();
}

// ---------------------------------------------------------------------------
// Checked setters by (category, key)

bool OptionSet::setDoubleValue(const char* c, const char* k, double v) {
    // False covers both a missing option and a refused value.
    auto* o = findIn(double_options, c, k);
    if (!o || !o->setValueIfInRange(v)) return false;
    // An accepted value is also offered as the new default. The other setters by key change the
    // value and leave the default alone.
    o->setDefaultIfInRange(v);
    return true;
}
bool OptionSet::setIntValue(const char* c, const char* k, int32_t v) {
    auto* o = findIn(int_options, c, k);
    // Bounds are inclusive at both ends: with 0 to 10, 10 is stored, while 11 returns false and
    // leaves the old value.
    if (!o || !o->bounds.contains(v)) return false;
    o->value = v;
    return true;
}
bool OptionSet::setInt64Value(const char* c, const char* k, int64_t v) {
    auto* o = findIn(int64_options, c, k);
    if (!o || !o->bounds.contains(v)) return false;
    o->value = v;
    return true;
}
bool OptionSet::setStringValue(const char* c, const char* k, const std::string& v) {
    auto* o = findIn(string_options, c, k);
    if (!o) return false;
    o->value = v;
    return true;
}
bool OptionSet::setBoolValue(const char* c, const char* k, bool v) {
    auto* o = findIn(bool_options, c, k);
    if (!o) return false;
    o->value = v;
    return true;
}
bool OptionSet::setEnumValue(const char* c, const char* k, int32_t v) {
    auto* o = findIn(enum_options, c, k);
    // An enum has no numeric range here; a value is accepted when it has a label. With labels for
    // 0 and 2, 1 is refused although it lies between them.
    if (!o || o->value_to_label.count(v) == 0) return false;
    o->value = v;
    return true;
}
bool OptionSet::setEnumByLabel(const char* c, const char* k, const char* label) {
    auto* o = findIn(enum_options, c, k);
    return o && o->setByLabel(label);
}
bool OptionSet::setStringVectorValue(const char* c, const char* k,
                                     const std::vector<std::string>& v) {
    auto* o = findIn(string_vector_options, c, k);
    if (!o) return false;
    o->value = v;
    // The list is stored before it is applied, and applying changes registered bool options, not
    // this set's copies. False can thus mean a missing option, or a stored list with some name
    // unmatched.
    return applyStringVector(c, k);
}

// ---------------------------------------------------------------------------
// Index operations

double OptionSet::getDoubleByIndex(int i) const {
    return at(double_options, i, "getDoubleByIndex", "double").value;
}
int32_t OptionSet::getIntByIndex(int i) const {
    return at(int_options, i, "getIntByIndex", "int32").value;
}
int64_t OptionSet::getInt64ByIndex(int i) const {
    return at(int64_options, i, "getInt64ByIndex", "int64").value;
}
std::string OptionSet::getStringByIndex(int i) const {
    return at(string_options, i, "getStringByIndex", "string").value;
}
bool OptionSet::getBoolByIndex(int i) const {
    return at(bool_options, i, "getBoolByIndex", "bool").value;
}
int32_t OptionSet::getEnumByIndex(int i) const {
    return at(enum_options, i, "getEnumByIndex", "enumerated").value;
}
const std::vector<std::string>& OptionSet::getStringVectorByIndex(int i) const {
    return at(string_vector_options, i, "getStringVectorByIndex", "string-list").value;
}

// The reference allows direct writes to the element, and those bypass the bounds and label checks
// of the setters.
DoubleOption& OptionSet::doubleOptionAt(int i) { return at(double_options, i, "doubleOptionAt", "double"); }
IntOption& OptionSet::intOptionAt(int i) { return at(int_options, i, "intOptionAt", "int32"); }
Int64Option& OptionSet::int64OptionAt(int i) { return at(int64_options, i, "int64OptionAt", "int64"); }
StringOption& OptionSet::stringOptionAt(int i) { return at(string_options, i, "stringOptionAt", "string"); }
BoolOption& OptionSet::boolOptionAt(int i) { return at(bool_options, i, "boolOptionAt", "bool"); }
EnumOption& OptionSet::enumOptionAt(int i) { return at(enum_options, i, "enumOptionAt", "enumerated"); }
StringVectorOption& OptionSet::stringVectorOptionAt(int i) {
    return at(string_vector_options, i, "stringVectorOptionAt", "string-list");
}
const DoubleOption& OptionSet::doubleOptionAt(int i) const {
    return at(double_options, i, "doubleOptionAt", "double");
}
const IntOption& OptionSet::intOptionAt(int i) const { return at(int_options, i, "intOptionAt", "int32"); }
const Int64Option& OptionSet::int64OptionAt(int i) const {
    return at(int64_options, i, "int64OptionAt", "int64");
}
const StringOption& OptionSet::stringOptionAt(int i) const {
    return at(string_options, i, "stringOptionAt", "string");
}
const BoolOption& OptionSet::boolOptionAt(int i) const { return at(bool_options, i, "boolOptionAt", "bool"); }
const EnumOption& OptionSet::enumOptionAt(int i) const {
    return at(enum_options, i, "enumOptionAt", "enumerated");
}
const StringVectorOption& OptionSet::stringVectorOptionAt(int i) const {
    return at(string_vector_options, i, "stringVectorOptionAt", "string-list");
}

void OptionSet::setDoubleByIndex(int i, double v) {
    // Changes the value and not the default, unlike setDoubleValue, and reports a refused value by
    // throwing.
    DoubleOption& o = at(double_options, i, "setDoubleByIndex", "double");
    if (!o.bounds.contains(v)) {
        // The brackets show which ends are open: 2 against an exclusive lower bound 0 and an
        // inclusive upper bound 1 prints "value 2 is outside (0, 1]". Seventeen digits are enough
        // to identify a double exactly, so a value just past a bound does not print as the bound.
        throw zq::OUT_BOUNDARY_Exception(
            kOptionSetSource, __LINE__,
            util::format("setDoubleByIndex: value %.17g is outside %c%.17g, %.17g%c for option "
                         "\"%s\"",
                         v, o.bounds.lower_inclusive ? '[' : '(', o.bounds.lower, o.bounds.upper,
                         o.bounds.upper_inclusive ? ']' : ')', nameOf(o)));
    }
    o.value = v;
}

void OptionSet::setIntByIndex(int i, int32_t v) {
    IntOption& o = at(int_options, i, "setIntByIndex", "int32");
    if (!o.bounds.contains(v)) {
        throw zq::OUT_BOUNDARY_Exception(
            kOptionSetSource, __LINE__,
            util::format("setIntByIndex: value %d is outside [%d, %d] for option \"%s\"", v,
                         o.bounds.lower, o.bounds.upper, nameOf(o)));
    }
    o.value = v;
}

void OptionSet::setInt64ByIndex(int i, int64_t v) {
    Int64Option& o = at(int64_options, i, "setInt64ByIndex", "int64");
    if (!o.bounds.contains(v)) {
        // The casts are needed because %lld expects long long, while int64_t is plain long on some
        // platforms.
        throw zq::OUT_BOUNDARY_Exception(
            kOptionSetSource, __LINE__,
            util::format("setInt64ByIndex: value %lld is outside [%lld, %lld] for option \"%s\"",
                         static_cast<long long>(v), static_cast<long long>(o.bounds.lower),
                         static_cast<long long>(o.bounds.upper), nameOf(o)));
    }
    o.value = v;
}

void OptionSet::setStringByIndex(int i, const std::string& v) {
    at(string_options, i, "setStringByIndex", "string").value = v;
}

void OptionSet::setBoolByIndex(int i, bool v) { at(bool_options, i, "setBoolByIndex", "bool").value = v; }

void OptionSet::setEnumByIndex(int i, int32_t v) {
    EnumOption& o = at(enum_options, i, "setEnumByIndex", "enumerated");
    // Same label rule as setEnumValue, but a refusal throws. The value is assigned after the test,
    // so the option is unchanged when it does.
    if (o.value_to_label.count(v) == 0) {
        throw zq::OUT_BOUNDARY_Exception(
            kOptionSetSource, __LINE__,
            util::format("setEnumByIndex: value %d has no label in option \"%s\"", v, nameOf(o)));
    }
    o.value = v;
}

void OptionSet::setStringVectorByIndex(int i, const std::vector<std::string>& v) {
    StringVectorOption& o = at(string_vector_options, i, "setStringVectorByIndex", "string-list");
    o.value = v;
    // Goes through the option's own method with the flag true, not through applyList with set_to.
    // The result is dropped, so a name that is not found does not reach the caller.
    o.enableNamedBoolOptions();
}

// ---------------------------------------------------------------------------
// String lists

bool OptionSet::applyStringVector(const char* c, const char* k) {
    // Pushes the stored list out to the registered bool options, using the option's own set_to as
    // the flag. Call it after the named options are registered, since names are looked up anew on
    // each call.
    const auto* o = findIn(string_vector_options, c, k);
    if (!o) return false;
    return applyList(o->value, o->set_to);
}

// Lists are applied in index order, so the last one wins for a shared name: if list 0 sets a bool
// to true and list 1 sets it to false, it ends false. A failure is remembered but later lists
// still run; with no lists the result is true.
bool OptionSet::applyAllStringVectors() {
    bool all = true;
    // Index loop: applying a list may not add elements, but stay safe if it does.
    for (size_t i = 0; i < string_vector_options.size(); ++i) {
        const StringVectorOption& o = string_vector_options[i];
        if (!applyStringVector(o.category, o.key)) all = false;
    }
    return all;
}

}  // namespace op
