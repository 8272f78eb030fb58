#include "util/MyException.h"

#include <utility>

namespace util {

MyException::MyException(std::string file, int line, std::string message, int flags)
    : file_(std::move(file)), line_(line), flags_(flags), message_(std::move(message)) {}

const char* MyException::what() const noexcept {
    return message_.empty() ? std::exception::what() : message_.c_str();
}

std::string MyException::location() const {
    if (file_.empty()) return "string :" + std::to_string(line_);
    return file_ + ":" + std::to_string(line_);
}

}  // namespace util
