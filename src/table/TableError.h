// Misuse of the table engine (an unknown column type, an update that would give
// a live row's key to a second row, ...) is reported with this exception; the
// engine never ends the process. Tables, rows and indexes are left as they were
// before the failing call.
#pragma once

#include <cstdint>
#include <string>

#include "util/MyException.h"

namespace Varnel::DB {

class TableError : public util::MyException {
public:
    TableError(std::string file, int line, std::string message)
        : util::MyException(std::move(file), line, std::move(message)) {}
};

// Throws TableError "row <row> is not in table"; kept out of line so that the
// hot paths that check rows stay small.
[[noreturn, gnu::cold, gnu::noinline]] void throwRowNotInTable(const char* file, int line, int64_t row);
[[noreturn, gnu::cold, gnu::noinline]] void throwTableError(const char* file, int line, const char* message);

}  // namespace Varnel::DB
