// The exception family of the core. Every failure inside the object-oriented
// layers is one of these; the solve run is the one place that catches them and
// turns them into return codes (see pipeline/ReturnCodes.h).
#pragma once

#include <exception>
#include <string>

namespace util {

// A reported (file, line) pair that is not the raiser's own position: each
// subsystem names these in one table, since callers match on the exact pair.
struct ErrorSite {
    const char* file;
    int line;
};

class MyException : public std::exception {
public:
    // `file` is the base name of the raising source ("Value.h"), `line` the
    // raiser's line. The message is empty unless the raiser has something to add.
    MyException(std::string file, int line, std::string message = {}, int flags = 0);

    // The message when there is one. Without one, a text naming what failed,
    // the class and the location ("shapes cannot be broadcast together
    // (BroadcastingDimException at Value.h:5)"), so no caller is left with a
    // bare "std::exception".
    const char* what() const noexcept override;
    // "file:line", or "string :line" when no file name was given.
    virtual std::string location() const;
    // The full text for a caller outside the core: the message (or what the
    // class stands for), the class and the location.
    std::string describe() const;

    const std::string& file() const noexcept { return file_; }
    int line() const noexcept { return line_; }
    int flags() const noexcept { return flags_; }
    const std::string& message() const noexcept { return message_; }
    // The class's name ("CPythonGetError"; "MyException" for classes that do
    // not name themselves).
    const char* className() const noexcept { return className_; }

protected:
    // For subclasses: their name and a short phrase saying what they stand for.
    MyException(std::string file, int line, std::string message, int flags, const char* className,
                const char* meaning);

private:
    std::string file_;
    int line_;
    int flags_;  // 1 for the shape and operand exceptions
    std::string message_;
    const char* className_;
    const char* meaning_;
    std::string text_;  // what() when the message is empty
};

}  // namespace util

namespace zq {

#define ZQ_DECLARE_EXCEPTION(Name, Flags, Meaning)                                                 \
    class Name : public util::MyException {                                                        \
    public:                                                                                        \
        Name(std::string file, int line, std::string message = {})                                 \
            : util::MyException(std::move(file), line, std::move(message), Flags, #Name,           \
                                Meaning) {}                                                        \
        explicit Name(const util::ErrorSite& site, std::string message = {})                       \
            : util::MyException(site.file, site.line, std::move(message), Flags, #Name, Meaning) { \
        }                                                                                          \
    }

// Reading the model back through the C interface failed.
ZQ_DECLARE_EXCEPTION(CPythonGetError, 0, "reading the model back failed");
// Shapes of values, operands or views are inconsistent.
ZQ_DECLARE_EXCEPTION(DimConsistentException, 1, "inconsistent shapes of operands or values");
// An operator was applied to operands it does not accept.
ZQ_DECLARE_EXCEPTION(OpMisMatchException, 1,
                     "an operation was applied to operands it does not accept");
// The objective is not scalar, or a term has no translation.
ZQ_DECLARE_EXCEPTION(ObjNotScalarError, 0,
                     "the objective is not a scalar or a term of it has no translation");
// The problem is not computable by the splitting method.
ZQ_DECLARE_EXCEPTION(ObjNotProximable, 0, "the problem is not computable by the splitting method");
// Reserved codes, kept so the return-code table stays complete.
ZQ_DECLARE_EXCEPTION(ElemSymArgNOTSingleError, 0,
                     "an elementwise function needs a single argument");
ZQ_DECLARE_EXCEPTION(PSDNOTSQUARDError, 0, "a semidefinite matrix must be square");
// Shapes cannot be broadcast together.
ZQ_DECLARE_EXCEPTION(BroadcastingDimException, 1, "shapes cannot be broadcast together");
// An index or index range lies outside a variable's storage.
ZQ_DECLARE_EXCEPTION(OUT_BOUNDARY_Exception, 0, "an index lies outside the storage it addresses");

#undef ZQ_DECLARE_EXCEPTION

// A user-defined function's callback reported failure. Not one of the family
// above: it carries no location, and its text is the standard one.
class UDFArgminError : public std::exception {
public:
    std::string message;
};

}  // namespace zq
