// A value snapshot of options: one vector of option copies per kind. The
// position in a kind's vector is the option's index, which the C interface and
// the solve use to apply caller values.
#pragma once

#include <string>
#include <vector>

#include "util/CommandLine.h"
#include "util/Option.h"

namespace op {

class OptionSet {
public:
    std::vector<DoubleOption> double_options;
    std::vector<IntOption> int_options;
    std::vector<Int64Option> int64_options;
    std::vector<StringOption> string_options;
    std::vector<BoolOption> bool_options;
    std::vector<EnumOption> enum_options;
    std::vector<StringVectorOption> string_vector_options;

    // A copy of every registered option, each in the vector of its kind, in
    // registration order.
    static OptionSet fromGlobalList();

    // Replaces the element of the same (category, key) in place, else appends.
    void add(const DoubleOption& option);
    void add(const IntOption& option);
    void add(const Int64Option& option);
    void add(const StringOption& option);
    void add(const BoolOption& option);
    void add(const StringVectorOption& option);
    // Always appends.
    void add(const EnumOption& option);

    // Lookups by (category, key) act on the first matching element of the kind.
    bool hasDouble(const char* category, const char* key) const;
    bool hasInt(const char* category, const char* key) const;
    bool hasInt64(const char* category, const char* key) const;
    bool hasString(const char* category, const char* key) const;
    bool hasBool(const char* category, const char* key) const;
    bool hasEnum(const char* category, const char* key) const;
    bool hasStringVector(const char* category, const char* key) const;

    // Values; an absent option gives 0, "", false or an empty list. The
    // enumerated getter throws std::runtime_error instead.
    double getDoubleValue(const char* category, const char* key) const;
    int32_t getIntValue(const char* category, const char* key) const;
    int64_t getInt64Value(const char* category, const char* key) const;
    std::string getStringValue(const char* category, const char* key) const;
    bool getBoolValue(const char* category, const char* key) const;
    int32_t getEnumValue(const char* category, const char* key) const;
    const std::vector<std::string>& getStringVectorValue(const char* category,
                                                         const char* key) const;
    // The label of the current value, or "UNKNOWN".
    std::string getEnumLabel(const char* category, const char* key) const;

    // The element, or the kind's sentinel (category "__ERROR__"). findEnum throws.
    const DoubleOption& findDouble(const char* category, const char* key) const;
    const IntOption& findInt(const char* category, const char* key) const;
    const Int64Option& findInt64(const char* category, const char* key) const;
    const StringOption& findString(const char* category, const char* key) const;
    const BoolOption& findBool(const char* category, const char* key) const;
    const EnumOption& findEnum(const char* category, const char* key) const;
    const StringVectorOption& findStringVector(const char* category, const char* key) const;

    // Checked setters: false, and nothing changes, when the option is absent
    // or the value is refused. setDoubleValue sets value and default_value.
    bool setDoubleValue(const char* category, const char* key, double v);
    bool setIntValue(const char* category, const char* key, int32_t v);
    bool setInt64Value(const char* category, const char* key, int64_t v);
    bool setStringValue(const char* category, const char* key, const std::string& v);
    bool setBoolValue(const char* category, const char* key, bool v);
    bool setEnumValue(const char* category, const char* key, int32_t v);
    bool setEnumByLabel(const char* category, const char* key, const char* label);
    // Sets the list, then applies it to the registered bool options.
    bool setStringVectorValue(const char* category, const char* key,
                              const std::vector<std::string>& v);

    // Index operations. An index outside the kind's vector, and a value
    // outside the option's bounds (or not a label of an enumerated option),
    // throw zq::OUT_BOUNDARY_Exception with a message naming both.
    double getDoubleByIndex(int index) const;
    int32_t getIntByIndex(int index) const;
    int64_t getInt64ByIndex(int index) const;
    std::string getStringByIndex(int index) const;
    bool getBoolByIndex(int index) const;
    int32_t getEnumByIndex(int index) const;
    const std::vector<std::string>& getStringVectorByIndex(int index) const;

    DoubleOption& doubleOptionAt(int index);
    IntOption& intOptionAt(int index);
    Int64Option& int64OptionAt(int index);
    StringOption& stringOptionAt(int index);
    BoolOption& boolOptionAt(int index);
    EnumOption& enumOptionAt(int index);
    StringVectorOption& stringVectorOptionAt(int index);
    const DoubleOption& doubleOptionAt(int index) const;
    const IntOption& intOptionAt(int index) const;
    const Int64Option& int64OptionAt(int index) const;
    const StringOption& stringOptionAt(int index) const;
    const BoolOption& boolOptionAt(int index) const;
    const EnumOption& enumOptionAt(int index) const;
    const StringVectorOption& stringVectorOptionAt(int index) const;

    void setDoubleByIndex(int index, double v);
    void setIntByIndex(int index, int32_t v);
    void setInt64ByIndex(int index, int64_t v);
    void setStringByIndex(int index, const std::string& v);
    void setBoolByIndex(int index, bool v);
    void setEnumByIndex(int index, int32_t v);
    // Sets the list, then sets the named registered bool options to true.
    void setStringVectorByIndex(int index, const std::vector<std::string>& v);

    std::vector<StringVectorOption>& stringVectorOptions() { return string_vector_options; }
    const std::vector<StringVectorOption>& stringVectorOptions() const {
        return string_vector_options;
    }

    // Writes the list of the string-list option into the registered bool
    // options (with its set_to); false when absent or a name was not found.
    bool applyStringVector(const char* category, const char* key);
    bool applyAllStringVectors();

    // Help entries of every option, in kind order (double, int32, int64,
    // string, bool, enumerated, string list), without the help-flag section.
    void printHelp() const;
    // The command-line parser over the set's options in that order, not
    // strict; then, unless the parse stopped, every string list is applied.
    CommandLineResult parseCommandLine(int& argc, char** argv);
};

}  // namespace op
