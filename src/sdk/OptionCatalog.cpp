/*
 * Holds the tables of option and hyperparameter descriptions, the current option values, and the C
 * functions that expose the descriptions. Each catalogue is built once from getOptionCount and
 * getOptionInfo and is read-only afterwards. OptionValues keeps plain arrays whose positions match
 * the options catalogue: a name is looked up there, its limits are checked, and the same index
 * selects the value. The C functions go through a shared helper that copies out the requested
 * fields.
 */
#include "sdk/OptionCatalog.h"

#include "admm.h"
#include "sdk/OptionInfo.h"
#include "sdk/SdkCommon.h"
#include "util/Log.h"

// Kind 0 is options and 1 is hyperparameters; within a kind, type 0 is integer and 1 is double. A
// failure while building leaves an empty catalogue instead of throwing, so later lookups simply
// find nothing.
OptionCatalog::OptionCatalog(int kind) {
    try {
        const int nInt = getOptionCount(kind, 0);
        const int nDouble = getOptionCount(kind, 1);
        ints_.resize(static_cast<std::size_t>(nInt));
        doubles_.resize(static_cast<std::size_t>(nDouble));
        // Generic because the integer and double entries are different types. The entries were
        // sized beforehand, so their number sets how many descriptions are fetched.
        auto fill = [&](auto& entries, NameMap& names, int type) {
            for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
                auto& e = entries[static_cast<std::size_t>(i)];
                const char *name = nullptr, *t1 = nullptr, *t2 = nullptr;
                getOptionInfo(kind, type, i, &e.min, &e.max, &e.def, &name, &t1, &t2, &e.writable);
                // A std::string must not be built from a null pointer, so missing texts become
                // empty ones.
                e.name = name ? name : "";
                e.text1 = t1 ? t1 : "";
                e.text2 = t2 ? t2 : "";
                names.emplace(e.name, i);  // keeps the first position of a repeated name
            }
        };
        fill(ints_, intNames_, 0);
        fill(doubles_, doubleNames_, 1);
    } catch (const std::exception& e) {
        // Drops whatever was filled before the exception, so that names and entries cannot
        // disagree.
        ints_.clear();
        doubles_.clear();
        intNames_.clear();
        doubleNames_.clear();
        util::logErr("option catalogue %d could not be built: %s\n", kind, e.what());
    }
}

// Null for an index out of range, which entryInfo turns into ADMM_OPT_NOT_FOUND.
const OptionCatalog::Entry<int32_t>* OptionCatalog::intEntry(int i) const {
    return i >= 0 && i < nInt() ? &ints_[static_cast<std::size_t>(i)] : nullptr;
}

const OptionCatalog::Entry<double>* OptionCatalog::doubleEntry(int i) const {
    return i >= 0 && i < nDouble() ? &doubles_[static_cast<std::size_t>(i)] : nullptr;
}

// Position in the integer table, or -1 for a null or unknown name. Integer and double options have
// separate name maps, so a double option's name is not found here unless it is in both.
int OptionCatalog::findInt(const char* name) const {
    if (!name) return -1;
    auto it = intNames_.find(name);
    return it == intNames_.end() ? -1 : it->second;
}

int OptionCatalog::findDouble(const char* name) const {
    if (!name) return -1;
    auto it = doubleNames_.find(name);
    return it == doubleNames_.end() ? -1 : it->second;
}

const OptionCatalog& OptionCatalog::options() {
    // Built on the first call, and the language guarantees a single construction even with several
    // threads.
    static const OptionCatalog catalog(0);
    return catalog;
}

const OptionCatalog& OptionCatalog::hypers() {
    static const OptionCatalog catalog(1);
    return catalog;
}

namespace {
// Builds both catalogues (options first) while the library loads. Callers that
// run before this initialiser get the same catalogues through the accessors.
const bool catalogsBuilt = (OptionCatalog::options(), OptionCatalog::hypers(), true);
}  // namespace

// Sizes both arrays to the catalogue and loads the defaults. Until this has run on empty arrays,
// the setters and getters answer ADMM_OPT_NOT_FOUND, because they also check the index against the
// array size.
void OptionValues::reset() {
    const OptionCatalog& c = OptionCatalog::options();
    ints.resize(static_cast<std::size_t>(c.nInt()));
    doubles.resize(static_cast<std::size_t>(c.nDouble()));
    for (int i = 0; i < c.nInt(); ++i) ints[static_cast<std::size_t>(i)] = c.intEntry(i)->def;
    for (int i = 0; i < c.nDouble(); ++i) doubles[static_cast<std::size_t>(i)] = c.doubleEntry(i)->def;
}

// Checks run in a fixed order: existence, range, then write permission. A value out of range for a
// read-only option therefore reports the range error. Both limits are allowed values, and a
// refused call leaves the old value in place.
int OptionValues::setInt(const char* name, int32_t value) {
    const OptionCatalog& c = OptionCatalog::options();
    const int i = c.findInt(name);
    if (i < 0 || i >= static_cast<int>(ints.size())) return ADMM_OPT_NOT_FOUND;
    const auto* e = c.intEntry(i);
    if (value < e->min || value > e->max) return ADMM_OPT_VAL_OUT_OF_BOUND;
    if (!e->writable) return ADMM_OPT_READONLY;
    ints[static_cast<std::size_t>(i)] = value;
    return ADMM_OKAY;
}

// Same order of checks as setInt, against the double table.
int OptionValues::setDouble(const char* name, double value) {
    const OptionCatalog& c = OptionCatalog::options();
    const int i = c.findDouble(name);
    if (i < 0 || i >= static_cast<int>(doubles.size())) return ADMM_OPT_NOT_FOUND;
    const auto* e = c.doubleEntry(i);
    if (value < e->min || value > e->max) return ADMM_OPT_VAL_OUT_OF_BOUND;
    if (!e->writable) return ADMM_OPT_READONLY;
    doubles[static_cast<std::size_t>(i)] = value;
    return ADMM_OKAY;
}

// A null value pointer is accepted and makes this a test of whether the option exists.
int OptionValues::getInt(const char* name, int32_t* value) const {
    const int i = OptionCatalog::options().findInt(name);
    if (i < 0 || i >= static_cast<int>(ints.size())) return ADMM_OPT_NOT_FOUND;
    if (value) *value = ints[static_cast<std::size_t>(i)];
    return ADMM_OKAY;
}

int OptionValues::getDouble(const char* name, double* value) const {
    const int i = OptionCatalog::options().findDouble(name);
    if (i < 0 || i >= static_cast<int>(doubles.size())) return ADMM_OPT_NOT_FOUND;
    if (value) *value = doubles[static_cast<std::size_t>(i)];
    return ADMM_OKAY;
}

namespace {

// Copies out the fields whose pointers are not null; for a null entry nothing is written. T is
// deduced from the entry and the limit pointers alike, so the two must agree.
template <class T>
int entryInfo(const OptionCatalog::Entry<T>* e, const char** name, int* writable, T* min, T* max,
              T* def, const char** text1, const char** text2) {
    if (!e) return ADMM_OPT_NOT_FOUND;
    // The texts belong to the catalogue, which lives until the program ends; callers must not free
    // them.
    if (name) *name = e->name.c_str();
    if (writable) *writable = e->writable;
    if (min) *min = e->min;
    if (max) *max = e->max;
    if (def) *def = e->def;
    if (text1) *text1 = e->text1.c_str();
    if (text2) *text2 = e->text2.c_str();
    return ADMM_OKAY;
}

}  // namespace

extern "C" {

// The counts bound the index i of the matching info functions: valid values run from 0 to count -
// 1.
int admm_num_int_opts(void) { return OptionCatalog::options().nInt(); }
int admm_num_double_opts(void) { return OptionCatalog::options().nDouble(); }
int admm_num_int_hypers(void) { return OptionCatalog::hypers().nInt(); }
int admm_num_double_hypers(void) { return OptionCatalog::hypers().nDouble(); }

// Passing int pointers works because int32_t is int here; a different type would break the
// deduction in entryInfo.
int admm_get_int_opt_info(int i, const char** name, int* writable, int* min, int* max, int* def,
                          const char** text1, const char** text2) {
    return entryInfo(OptionCatalog::options().intEntry(i), name, writable, min, max, def, text1, text2);
}

int admm_get_double_opt_info(int i, const char** name, int* writable, double* min, double* max,
                             double* def, const char** text1, const char** text2) {
    return entryInfo(OptionCatalog::options().doubleEntry(i), name, writable, min, max, def, text1,
                     text2);
}

// Hyperparameters are numbered on their own, so index i here is unrelated to index i of the
// options.
int admm_get_int_hyper_info(int i, const char** name, int* writable, int* min, int* max, int* def,
                            const char** text1, const char** text2) {
    return entryInfo(OptionCatalog::hypers().intEntry(i), name, writable, min, max, def, text1, text2);
}

int admm_get_double_hyper_info(int i, const char** name, int* writable, double* min, double* max,
                               double* def, const char** text1, const char** text2) {
    return entryInfo(OptionCatalog::hypers().doubleEntry(i), name, writable, min, max, def, text1,
                     text2);
}

}  // extern "C"
