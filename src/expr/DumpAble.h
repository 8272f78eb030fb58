// Text-form interface shared by values, views, forms, constraints and
// proximal functions.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace zq {

// Context word handed unchanged from a composite dump to the dumps of its
// parts. Bit 0 asks matrices for their brief form; no value class reads it.
using DumpContext = std::int64_t;
inline constexpr DumpContext kDumpBrief = 1;

class DumpAble {
public:
    virtual ~DumpAble() = default;
    virtual std::ostream& dump(std::ostream& os, DumpContext ctx = 0) const = 0;
};

std::ostream& operator<<(std::ostream& os, const DumpAble& d);
std::string toString(const DumpAble& d, DumpContext ctx = 0);

}  // namespace zq
