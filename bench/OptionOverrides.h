// --set=NAME=VALUE for the side-by-side benches: options given to the
// library under test only, never to the reference, so that one build can be
// compared with itself under another option value.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace bench {

struct OptionOverride {
    std::string name;
    bool isInt = true;
    long long i = 0;
    double d = 0.0;
};

inline std::vector<OptionOverride>& optionOverrides() {
    static std::vector<OptionOverride> all;
    return all;
}

// "name=12" sets an integer option, "name=1e-5" a real one; false for text
// that is neither.
inline bool addOptionOverride(const char* text) {
    const char* eq = std::strchr(text, '=');
    if (!eq || eq == text || !eq[1]) return false;
    OptionOverride o;
    o.name.assign(text, static_cast<std::size_t>(eq - text));
    char* end = nullptr;
    o.i = std::strtoll(eq + 1, &end, 10);
    if (*end) {
        o.isInt = false;
        o.d = std::strtod(eq + 1, &end);
        if (*end) return false;
    }
    optionOverrides().push_back(o);
    return true;
}

// The first failing call's code (0 when all were taken).
template <class Library, class Model>
int applyOptionOverrides(const Library& lib, Model* h) {
    for (const OptionOverride& o : optionOverrides()) {
        const int code = o.isInt ? lib.set_int_opt(h, o.name.c_str(), static_cast<int>(o.i))
                                 : lib.set_double_opt(h, o.name.c_str(), o.d);
        if (code != 0) return code;
    }
    return 0;
}

}  // namespace bench
