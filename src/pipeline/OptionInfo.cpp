/*
 * Answers queries about the program's options by position: how many there are of a kind and type,
 * and the range, value, texts and writability of one of them. Kind 0 reads a settings copy held
 * here, kind 1 the writable and read-only hyper parameter registries. Both entry points define the
 * tables before reading them and lay two lists end to end in the same order, so a count from one
 * bounds the indices the other accepts. Unknown kinds, types or indices end in an exception.
 */
#include "sdk/OptionInfo.h"

#include "admm/ADMM.h"
#include "util/AdmmSettings.h"
#include "util/HyperParam.h"
#include "util/MyException.h"
#include "util/OptionTable.h"

namespace {

constexpr const char* kFile = "PyInterface";

// The catalogue's own settings copy, built once under the guard of a
// function-local static; it holds the texts handed out.
const AdmmSettings& catalogueSettings() {
    // Later calls return this same object, so the text pointers taken from it stay valid between
    // calls.
    static const AdmmSettings settings = [] {
        defineAdmmOptions();
        return AdmmSettings::fromGlobalOptions();
    }();
    return settings;
}

// Runs on every count query and every info query with a non-negative index, so the three calls
// must tolerate repetition.
void defineTables() {
    defineAdmmOptions();
    defineHyperOptionRecords();
    registerADMMAttributes();
}

// T is named at each call, so v is converted before the write; the caller's buffer must really
// hold a T. A null pointer skips that output.
template <class T>
void put(void* out, T v) {
    if (out) *static_cast<T*>(out) = v;
}

}  // namespace

int getOptionCount(int kind, int type) {
    defineTables();
    if (kind == 0) {
        const AdmmSettings& s = catalogueSettings();
        if (type == 0) return static_cast<int>(s.int_options.size() + s.bool_options.size());
        if (type == 1) return static_cast<int>(s.double_options.size());
        throw zq::CPythonGetError(kFile, 815);
    }
    if (kind == 1) {
        const HyperParamRegistry& w = writableHyperParams();
        const HyperParamRegistry& r = readOnlyHyperParams();
        if (type == 0) return static_cast<int>(w.ints.size() + r.ints.size());
        if (type == 1) return static_cast<int>(w.reals.size() + r.reals.size());
        throw zq::CPythonGetError(kFile, 828);
    }
    throw zq::CPythonGetError(kFile, 831);
}

// The buffers min, max and value must point to int for type 0 and to double for type 1. All checks
// come before the first write, so a call that throws leaves the outputs untouched.
void getOptionInfo(int kind, int type, int index, void* min, void* max, void* value,
                   const char** name, const char** text1, const char** text2, int* writable) {
    // The later tests only check the upper end; -1 would pass them and become a huge std::size_t.
    if (index < 0) throw zq::CPythonGetError(kFile, 859);
    defineTables();
    auto setTexts = [&](const char* n, const char* t1, const char* t2) {
        if (name) *name = n;
        if (text1) *text1 = t1;
        if (text2) *text2 = t2;
    };
    if (kind == 0) {
        const AdmmSettings& s = catalogueSettings();
        if (type == 0) {
            const auto nInt = static_cast<int>(s.int_options.size());
            // Integers come first, then booleans: with 3 integers and 2 booleans, index 4 is
            // boolean 1 and index 5 throws.
            if (index < nInt) {
                const op::IntOption& o = s.int_options[static_cast<std::size_t>(index)];
                put<int>(min, o.bounds.lower);
                put<int>(max, o.bounds.upper);
                put<int>(value, o.value);
                setTexts(o.public_name, o.alt_help.text.c_str(), o.help.text.c_str());
            } else if (index - nInt < static_cast<int>(s.bool_options.size())) {
                const op::BoolOption& o = s.bool_options[static_cast<std::size_t>(index - nInt)];
                put<int>(min, 0);
                put<int>(max, 1);
                put<int>(value, o.value ? 1 : 0);
                setTexts(o.public_name, o.alt_help.text.c_str(), o.help.text.c_str());
            } else {
                throw zq::CPythonGetError(kFile, 859);
            }
        } else if (type == 1) {
            if (index >= static_cast<int>(s.double_options.size()))
                throw zq::CPythonGetError(kFile, 859);
            const op::DoubleOption& o = s.double_options[static_cast<std::size_t>(index)];
            put<double>(min, o.bounds.lower);
            put<double>(max, o.bounds.upper);
            put<double>(value, o.value);
            setTexts(o.public_name, o.alt_help.text.c_str(), o.help.text.c_str());
        } else {
            throw zq::CPythonGetError(kFile, 894);
        }
        if (writable) *writable = 1;
        return;
    }
    if (kind == 1) {
        // Checked first because the selections below treat every type other than 0 as real.
        if (type != 0 && type != 1) throw zq::CPythonGetError(kFile, 944);
        const HyperParamRegistry& w = writableHyperParams();
        const HyperParamRegistry& r = readOnlyHyperParams();
        const auto& first = type == 0 ? w.ints : w.reals;
        const auto& second = type == 0 ? r.ints : r.reals;
        const HyperParamRecord* rec;
        bool isWritable = true;
        if (index < static_cast<int>(first.size())) {
            rec = &first[static_cast<std::size_t>(index)];
        } else if (index - static_cast<int>(first.size()) < static_cast<int>(second.size())) {
            // This branch has index >= first.size(), so the unsigned subtraction cannot wrap.
            rec = &second[static_cast<std::size_t>(index) - first.size()];
            isWritable = false;
        } else {
            throw zq::CPythonGetError(kFile, 859);
        }
        if (type == 0) {
            // Records hold doubles; integer entries truncate toward zero.
            put<int>(min, static_cast<int>(rec->min));
            put<int>(max, static_cast<int>(rec->max));
            put<int>(value, static_cast<int>(rec->value));
        } else {
            put<double>(min, rec->min);
            put<double>(max, rec->max);
            put<double>(value, rec->value);
        }
        // These pointers refer to the registry's own strings, not to copies.
        setTexts(rec->name.c_str(), rec->text_zh.c_str(), rec->text_en.c_str());
        if (writable) *writable = isWritable ? 1 : 0;
        return;
    }
    throw zq::CPythonGetError(kFile, 947);
}
