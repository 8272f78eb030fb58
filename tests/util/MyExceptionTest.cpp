/*
 * Pins down the texts, locations and flags of the exception family. A message given at
 * construction becomes what() unchanged; otherwise what() is assembled from a description of the
 * failure, the class name and the location. The expected strings are exact, so a change of wording
 * in any class tested here has to be made in both places.
 */
#include "util/MyException.h"

#include <gtest/gtest.h>

namespace my_exception_test {

namespace {

TEST(MyException, FamilyMembersHaveNoMessageByDefault) {
    zq::CPythonGetError e("PyInterface", 367);
    EXPECT_EQ(e.message(), "");
    EXPECT_STREQ(e.what(), "reading the model back failed (CPythonGetError at PyInterface:367)");
    EXPECT_EQ(e.location(), "PyInterface:367");
    EXPECT_EQ(e.file(), "PyInterface");
    EXPECT_EQ(e.line(), 367);
}

TEST(MyException, LocationWithoutFileAndNegativeLine) {
    // An empty file name is shown as "string " before the colon, and the line number is printed as
    // given, even when negative.
    EXPECT_EQ(util::MyException("", 5).location(), "string :5");
    EXPECT_EQ(util::MyException("Value.h", -3).location(), "Value.h:-3");
}

TEST(MyException, MessageIsReturnedByWhat) {
    zq::OUT_BOUNDARY_Exception e("Var.cpp", 10, "index 7 outside storage of size 4");
    EXPECT_STREQ(e.what(), "index 7 outside storage of size 4");
    const std::exception& base = e;
    EXPECT_STREQ(base.what(), "index 7 outside storage of size 4");
}

// Without a message the text still names what failed, the class and the
// location; describe() adds class and location to a message.
TEST(MyException, TextsNameClassAndLocation) {
    // The reference binds to each temporary without slicing it, so the derived class still
    // supplies its name and description. Brace initialization of the aggregate keeps the
    // temporaries alive as long as the array.
    const struct {
        const util::MyException& e;
        const char* what;
        const char* described;
    } cases[] = {
        {zq::DimConsistentException("MatrixShape.h", 84),
         "inconsistent shapes of operands or values (DimConsistentException at MatrixShape.h:84)",
         "inconsistent shapes of operands or values (DimConsistentException at MatrixShape.h:84)"},
        {zq::ObjNotProximable("", 7),
         "the problem is not computable by the splitting method (ObjNotProximable at string :7)",
         "the problem is not computable by the splitting method (ObjNotProximable at string :7)"},
        {zq::OUT_BOUNDARY_Exception("Var.cpp", 10, "index 7 outside storage of size 4"),
         "index 7 outside storage of size 4",
         "index 7 outside storage of size 4 (OUT_BOUNDARY_Exception at Var.cpp:10)"},
        {zq::CPythonGetError("PyInterface", 367, "No objective is set (PyInterface:367)"),
         "No objective is set (PyInterface:367)", "No objective is set (PyInterface:367) (CPythonGetError)"},
        {util::MyException("Tv.h", 0, "solver failed"), "solver failed", "solver failed (MyException at Tv.h:0)"},
        {util::MyException("Tv.h", 3), "internal failure (MyException at Tv.h:3)",
         "internal failure (MyException at Tv.h:3)"},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(c.e.what(), c.what);
        // describe() does not repeat a location the message already holds: the text ending in
        // (PyInterface:367) gains only the class name.
        EXPECT_EQ(c.e.describe(), c.described);
    }
    // Copies keep their texts.
    const zq::BroadcastingDimException a("Value.h", 5);
    const zq::BroadcastingDimException b = a;
    EXPECT_STREQ(b.what(), "shapes cannot be broadcast together (BroadcastingDimException at Value.h:5)");
    EXPECT_STREQ(b.className(), "BroadcastingDimException");
}

TEST(MyException, ShapeAndOperandExceptionsCarryFlagOne) {
    EXPECT_EQ(zq::DimConsistentException("MatrixShape.h", 84).flags(), 1);
    EXPECT_EQ(zq::OpMisMatchException("BinaryOp.cpp", 20).flags(), 1);
    EXPECT_EQ(zq::BroadcastingDimException("x", 1).flags(), 1);
    // Not every class of the family carries the flag; this one reports 0.
    EXPECT_EQ(zq::ObjNotScalarError("x", 1).flags(), 0);
}

}  // namespace

}  // namespace my_exception_test
