/*
 * Routes stream output and string conversion of dumpable objects through their virtual dump
 * method.
 */
#include "expr/DumpAble.h"

#include <ostream>
#include <sstream>

namespace zq {

std::ostream& operator<<(std::ostream& os, const DumpAble& d) { return d.dump(os); }

std::string toString(const DumpAble& d, DumpContext ctx) {
    std::ostringstream os;
    d.dump(os, ctx);
    return os.str();
}

}  // namespace zq
