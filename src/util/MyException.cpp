/*
 * Holds what failed and where, and builds the texts shown for it: the raiser's message, or a
 * fallback made from meaning, class name and location.
 */
#include "util/MyException.h"

#include <utility>

namespace util {

MyException::MyException(std::string file, int line, std::string message, int flags)
    : MyException(std::move(file), line, std::move(message), flags, "MyException",
                  "internal failure") {}

// Keeps className and meaning as bare pointers, so both must outlive the exception, as string
// literals do. During construction location() resolves to this class's version, even if a subclass
// overrides it.
MyException::MyException(std::string file, int line, std::string message, int flags,
                         const char* className, const char* meaning)
    : file_(std::move(file)),
      line_(line),
      flags_(flags),
      message_(std::move(message)),
      className_(className),
      meaning_(meaning) {
    // Composed once here: what() must not allocate.
    if (message_.empty())
        text_ = std::string(meaning_) + " (" + className_ + " at " + location() + ")";
}

const char* MyException::what() const noexcept {
    return message_.empty() ? text_.c_str() : message_.c_str();
}

std::string MyException::location() const {
    if (file_.empty()) return "string :" + std::to_string(line_);
    return file_ + ":" + std::to_string(line_);
}

std::string MyException::describe() const {
    if (message_.empty()) return text_;
    const std::string where = location();
    // Some raisers already put the location into the message.
    if (message_.find(where) != std::string::npos) return message_ + " (" + className_ + ")";
    // "bad size" raised at Value.h:5 becomes "bad size (DimConsistentException at Value.h:5)".
    return message_ + " (" + className_ + " at " + where + ")";
}

}  // namespace util
