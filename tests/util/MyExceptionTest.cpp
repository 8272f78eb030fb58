#include "util/MyException.h"

#include <gtest/gtest.h>

namespace {

TEST(MyException, FamilyMembersHaveNoMessageByDefault) {
    zq::CPythonGetError e("PyInterface", 367);
    EXPECT_STREQ(e.what(), "std::exception");
    EXPECT_EQ(e.location(), "PyInterface:367");
    EXPECT_EQ(e.file(), "PyInterface");
    EXPECT_EQ(e.line(), 367);
}

TEST(MyException, LocationWithoutFileAndNegativeLine) {
    EXPECT_EQ(util::MyException("", 5).location(), "string :5");
    EXPECT_EQ(util::MyException("Value.h", -3).location(), "Value.h:-3");
}

TEST(MyException, MessageIsReturnedByWhat) {
    zq::OUT_BOUNDARY_Exception e("Var.cpp", 10, "index 7 outside storage of size 4");
    EXPECT_STREQ(e.what(), "index 7 outside storage of size 4");
    const std::exception& base = e;
    EXPECT_STREQ(base.what(), "index 7 outside storage of size 4");
}

TEST(MyException, ShapeAndOperandExceptionsCarryFlagOne) {
    EXPECT_EQ(zq::DimConsistentException("MatrixShape.h", 84).flags(), 1);
    EXPECT_EQ(zq::OpMisMatchException("BinaryOp.cpp", 20).flags(), 1);
    EXPECT_EQ(zq::BroadcastingDimException("x", 1).flags(), 1);
    EXPECT_EQ(zq::ObjNotScalarError("x", 1).flags(), 0);
}

}  // namespace
