#include "pipeline/ReturnCodes.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "util/MyException.h"

namespace {

struct Case {
    const char* name;
    std::function<void()> raise;
    int code;
    const char* text;
};

TEST(ReturnCodes, EachExceptionMapsToItsCode) {
    const Case cases[] = {
        {"CPythonGetError", [] { throw zq::CPythonGetError("PyInterface", 262); }, 37, "std::exception"},
        {"DimConsistent", [] { throw zq::DimConsistentException("MatrixShape.h", 84); }, 38, "std::exception"},
        {"OpMisMatch", [] { throw zq::OpMisMatchException("BinaryOp.cpp", 20); }, 39, "std::exception"},
        {"ObjNotScalar", [] { throw zq::ObjNotScalarError("ASTToRawModel", 1); }, 40, "std::exception"},
        {"ObjNotProximable", [] { throw zq::ObjNotProximable("ASTHelper", 2); }, 41, "std::exception"},
        {"ElemSymArg", [] { throw zq::ElemSymArgNOTSingleError("a", 3); }, 42, "std::exception"},
        {"PSDNotSquare", [] { throw zq::PSDNOTSQUARDError("a", 4); }, 43, "std::exception"},
        {"Broadcasting", [] { throw zq::BroadcastingDimException("a", 5); }, 44, "std::exception"},
        {"OutBoundary", [] { throw zq::OUT_BOUNDARY_Exception("a", 6, "out"); }, 44, "out"},
        {"Standard", [] { throw std::runtime_error("boom"); }, 44, "boom"},
        {"NotAnException", [] { throw 42; }, 44, zq::kUnknownInternalErrorText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::exception_ptr caught;
        try {
            c.raise();
        } catch (...) {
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
