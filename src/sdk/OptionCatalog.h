// The two read-only catalogues of the C interface, options (kind 0) and
// hyper-parameters (kind 1), each split into integer and double entries with
// name, bounds, default, writable flag and two description texts; and the
// per-model option values.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class OptionCatalog {
public:
    template <class T>
    struct Entry {
        T min{}, max{}, def{};
        int32_t writable = 0;
        std::string name, text1, text2;
    };

    // Fills the catalogue of the kind from getOptionCount and getOptionInfo:
    // both counts, then every integer entry, then every double entry.
    explicit OptionCatalog(int kind);

    int nInt() const { return static_cast<int>(ints_.size()); }
    int nDouble() const { return static_cast<int>(doubles_.size()); }
    const Entry<int32_t>* intEntry(int i) const;
    const Entry<double>* doubleEntry(int i) const;
    // Position of a name among the entries of that type (exact match; a name
    // listed twice maps to its first position), -1 when absent.
    int findInt(const char* name) const;
    int findDouble(const char* name) const;

    // The process-wide catalogues, built on first use (and, through a static
    // initialiser, while the library loads).
    static const OptionCatalog& options();
    static const OptionCatalog& hypers();

private:
    struct NameHash {
        std::size_t operator()(const std::string& s) const noexcept {
            std::size_t h = 0;
            for (unsigned char c : s) h = h * 31 + c;
            return h;
        }
    };
    using NameMap = std::unordered_map<std::string, int, NameHash>;

    std::vector<Entry<int32_t>> ints_;
    std::vector<Entry<double>> doubles_;
    NameMap intNames_, doubleNames_;
};

// One model's option values, in the entry order of the option catalogue.
struct OptionValues {
    std::vector<int32_t> ints;
    std::vector<double> doubles;

    // Both arrays filled with the catalogue defaults.
    OptionValues() { reset(); }
    void reset();

    // OPT_NOT_FOUND for a name that is not an entry of that type,
    // OPT_VAL_OUT_OF_BOUND outside [min, max] (a NaN passes), OPT_READONLY
    // for a read-only entry; the value is unchanged unless OKAY.
    int setInt(const char* name, int32_t value);
    int setDouble(const char* name, double value);
    int getInt(const char* name, int32_t* value) const;
    int getDouble(const char* name, double* value) const;
};
