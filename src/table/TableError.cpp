/*
 * Throws table errors for callers that pass their own file and line, so reports name the failing
 * check.
 */
#include "table/TableError.h"

namespace Varnel::DB {

void throwRowNotInTable(const char* file, int line, int64_t row) {
    throw TableError(file, line, "row " + std::to_string(row) + " is not in table");
}

void throwTableError(const char* file, int line, const char* message) {
    throw TableError(file, line, message);
}

}  // namespace Varnel::DB
