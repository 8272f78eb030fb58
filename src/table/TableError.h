// Misuse of the table engine (an unknown column type, an update that would give
// a live row's key to a second row, ...) is reported with this exception; the
// engine never ends the process. Tables, rows and indexes are left as they were
// before the failing call.
#pragma once

#include "util/MyException.h"

namespace Varnel::DB {

class TableError : public util::MyException {
public:
    TableError(std::string file, int line, std::string message)
        : util::MyException(std::move(file), line, std::move(message)) {}
};

}  // namespace Varnel::DB
