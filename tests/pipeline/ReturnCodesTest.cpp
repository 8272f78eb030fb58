/*
 * Checks how a caught exception becomes the numeric code and text of a failed run. A table pairs a
 * throwing callable with the code and the exact text expected; the loop throws, captures the
 * exception as a std::exception_ptr and hands it to zq::classifyRunException. A null pointer,
 * meaning nothing was thrown, must give code 0.
 */
#include "pipeline/ReturnCodes.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "util/MyException.h"

namespace return_codes_test {

namespace {

struct Case {
    const char* name;
    // Throws when called, so the exception reaches the classifier through a real throw and catch,
    // with its concrete type intact.
    std::function<void()> raise;
    int code;
    const char* text;
};

TEST(ReturnCodes, EachExceptionMapsToItsCode) {
    // Codes 37 to 43 each belong to one exception type, while 44 is shared by the rest, down to a
    // thrown int. The text is matched in full: CPythonGetError("PyInterface", 119, "expression 3
    // unreadable") keeps its message and gains the type and place, but OUT_BOUNDARY_Exception with
    // "out" yields just "out".
    const Case cases[] = {
        {"CPythonGetError", [] { throw zq::CPythonGetError("PyInterface", 262); }, 37,
         "reading the model back failed (CPythonGetError at PyInterface:262)"},
        {"DimConsistent", [] { throw zq::DimConsistentException("MatrixShape.h", 84); }, 38,
         "inconsistent shapes of operands or values (DimConsistentException at MatrixShape.h:84)"},
        {"OpMisMatch", [] { throw zq::OpMisMatchException("BinaryOp.cpp", 20); }, 39,
         "an operation was applied to operands it does not accept (OpMisMatchException at BinaryOp.cpp:20)"},
        {"ObjNotScalar", [] { throw zq::ObjNotScalarError("ASTToRawModel", 1); }, 40,
         "the objective is not a scalar or a term of it has no translation (ObjNotScalarError at ASTToRawModel:1)"},
        {"ObjNotProximable", [] { throw zq::ObjNotProximable("ASTHelper", 2); }, 41,
         "the problem is not computable by the splitting method (ObjNotProximable at ASTHelper:2)"},
        {"ElemSymArg", [] { throw zq::ElemSymArgNOTSingleError("a", 3); }, 42,
         "an elementwise function needs a single argument (ElemSymArgNOTSingleError at a:3)"},
        {"PSDNotSquare", [] { throw zq::PSDNOTSQUARDError("a", 4); }, 43,
         "a semidefinite matrix must be square (PSDNOTSQUARDError at a:4)"},
        {"Broadcasting", [] { throw zq::BroadcastingDimException("a", 5); }, 44,
         "shapes cannot be broadcast together (BroadcastingDimException at a:5)"},
        {"OutBoundary", [] { throw zq::OUT_BOUNDARY_Exception("a", 6, "out"); }, 44, "out"},
        {"OutBoundaryWithoutMessage", [] { throw zq::OUT_BOUNDARY_Exception("Memory", 1216); }, 44,
         "an index lies outside the storage it addresses (OUT_BOUNDARY_Exception at Memory:1216)"},
        {"ModelReadWithMessage", [] { throw zq::CPythonGetError("PyInterface", 119, "expression 3 unreadable"); },
         37, "expression 3 unreadable (CPythonGetError at PyInterface:119)"},
        {"BareStandardException", [] { throw std::exception(); }, 44,
         "internal failure without a message (std::exception)"},
        {"UdfCallback", [] { throw zq::UDFArgminError(); }, 44,
         "a user-defined function's callback reported failure (UDFArgminError)"},
        {"Standard", [] { throw std::runtime_error("boom"); }, 44, "boom"},
        {"NotAnException", [] { throw 42; }, 44, zq::kUnknownInternalErrorText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts null for each row, so a callable that failed to throw would be classified as
        // success, code 0, which no row expects.
        std::exception_ptr caught;
        try {
            c.raise();
        } catch (...) {
            // Shares ownership of the exception, keeping it alive after the handler ends.
            caught = std::current_exception();
        }
        const zq::RunFailure failure = zq::classifyRunException(caught);
        EXPECT_EQ(failure.code, c.code);
        EXPECT_EQ(failure.text, c.text);
    }
}

TEST(ReturnCodes, NoExceptionIsSuccess) {
    EXPECT_EQ(zq::classifyRunException(nullptr).code, 0);
}

}  // namespace

}  // namespace return_codes_test
