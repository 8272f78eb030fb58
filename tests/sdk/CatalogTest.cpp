// The built-in function catalogue: listing through admm_fun_info, argument
// classes, registration, and the shape rule of every entry through the
// exported shape function forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "admm.h"
#include "sdk/FunctionCatalog.h"
#include "sdk/SdkShape.h"
#include "util/FunctionKinds.h"

namespace catalog_test {

namespace {

using Dims = std::vector<int>;

// Ascending, with gaps between the groups. The order matters, because the walk through next is
// compared with this array as a sequence and not as a set.
const int kCodes[40] = {101, 102, 103, 104, 105, 106, 107, 109, 110, 111, 112, 113, 114, 116,
                        117, 118, 119, 121, 122, 201, 202, 203, 204, 205, 206, 207, 208, 209,
                        210, 211, 212, 220, 221, 222, 223, 301, 302, 303, 901, 902};

}  // namespace

TEST(FunctionCatalog, ListingTable) {
    // The field in goes into *code before the call; the other fields are what the outputs must
    // hold afterwards. The rows include the start (-1 becomes 101), steps over gaps (223 leads to
    // 301, 303 to 901) and the end (902 leads to -1).
    struct Row {
        int in;
        int code, next, cls;
        const char* tag;
        const char* name;
        const char* signature;
    } rows[] = {
        {-1, 101, 102, 1, "ABS", "abs", ""},
        {223, 223, 301, 2, "TV2", "tv2d", "x, const p=1"},
        {303, 303, 901, 3, "SCL", "scalene", "x, const a=-1, const b=1"},
        {902, 902, -1, 9, "VST", "vstack", ""},
        {108, 108, 109, 1, "SQR", "square", ""},
        {205, 205, 206, 2, "HUB", "huber", "x, const delta=1"},
        {210, 210, 211, 2, "CVS", "conv2d", "x, const k, mode='same'"},
        {116, 116, 117, 1, "NMI", "norm", "x, ord:inf"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in);
        // The variable code is both input and output. The -7 in next and cls is neither a class
        // nor the end mark -1, so an output that was not written is noticed.
        int code = r.in, next = -7, cls = -7;
        const char *tag = nullptr, *name = nullptr, *sig = nullptr;
        admm_fun_info(&code, &next, &cls, &tag, &name, &sig);
        EXPECT_EQ(code, r.code);
        EXPECT_EQ(next, r.next);
        EXPECT_EQ(cls, r.cls);
        EXPECT_STREQ(tag, r.tag);
        EXPECT_STREQ(name, r.name);
        EXPECT_STREQ(sig, r.signature);
    }
    // Past the last code: code and next become -1, nothing else is written.
    for (int in : {903, 5000}) {
        int code = in, next = 0, cls = -7;
        const char *tag = "keep", *name = "keep", *sig = "keep";
        admm_fun_info(&code, &next, &cls, &tag, &name, &sig);
        EXPECT_EQ(code, -1);
        EXPECT_EQ(next, -1);
        EXPECT_EQ(cls, -7);
        EXPECT_STREQ(tag, "keep");
        EXPECT_STREQ(name, "keep");
        EXPECT_STREQ(sig, "keep");
    }
    // All optional outputs null: only *code is normalised.
    int code = -1;
    admm_fun_info(&code, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(code, 101);
    // With a null code pointer there is nothing to read or write; the call just has to return.
    admm_fun_info(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Walks the catalogue as a caller would: -1 asks for the first entry, and each next is passed back
// as the following code until it is negative.
TEST(FunctionCatalog, FollowingNextVisitsTheFortyCodes) {
    std::vector<int> seen;
    int code = -1, next = 0;
    // The bound lies well above the forty expected codes. If next ever formed a cycle, the loop
    // would still end and the comparison would fail, instead of the test hanging.
    for (int guard = 0; guard < 100; ++guard) {
        admm_fun_info(&code, &next, nullptr, nullptr, nullptr, nullptr);
        if (code < 0) break;
        seen.push_back(code);
        if (next < 0) break;
        code = next;
    }
    EXPECT_EQ(seen, std::vector<int>(std::begin(kCodes), std::end(kCodes)));
}

TEST(FunctionCatalog, ClassesAndRegistration) {
    // All three results equal the code divided by 100 and rounded down: 902 gives 9, 223 gives 2,
    // 10001 gives 100. The last code is not in kCodes, so the class does not depend on a listed
    // entry.
    EXPECT_EQ(FunctionCatalog::argClass(902), 9);
    EXPECT_EQ(FunctionCatalog::argClass(223), 2);
    EXPECT_EQ(FunctionCatalog::argClass(10001), 100);
    // Only sum and the convolutions are linear.
    for (int c : kCodes) {
        const FunInfo* f = FunctionCatalog::instance().find(c);
        ASSERT_NE(f, nullptr) << c;
        // Within kCodes the range 210 to 222 picks 210, 211, 212, 220, 221 and 222. Code 223 lies
        // just outside it and must be marked nonlinear.
        const bool linear = c == 111 || (c >= 210 && c <= 222);
        EXPECT_EQ(f->nonlinear, linear ? 0 : 1) << c;
        EXPECT_NE(f->shapeFn, nullptr);
        EXPECT_NE(f->evalFn, nullptr);
    }
    // A separate catalogue keeps the made-up code 500 out of the shared instance that the other
    // tests read.
    FunctionCatalog local;
    // The tag is longer than three letters and in lower case on purpose: it must be stored as
    // "ABC", cut to three letters and put in upper case.
    local.registerFunction(500, "abcd", "first", 1, funcs::shapeSame, funcs::evalAbs, "");
    // Registering a code again must not replace the entry, so the name and tag of the first call
    // are expected below.
    local.registerFunction(500, "XYZ", "second", 0, funcs::shapeScalar, funcs::evalSum, "");
    ASSERT_NE(local.find(500), nullptr);
    EXPECT_STREQ(local.find(500)->tag, "ABC");
    EXPECT_STREQ(local.find(500)->name, "first");
    EXPECT_EQ(local.find(501), nullptr);
}

namespace {

// One call of a shape rule: args has one list of sizes per argument, and an empty list means a
// scalar. The field out is compared only when rc is 0.
struct ShapeCase {
    int code;
    std::vector<Dims> args;
    int rc;
    Dims out;
};

// Builds the label shown with a failure, for example "205: (3,1) (4)". A scalar argument appears
// as "()".
std::string text(const ShapeCase& c) {
    std::string s = std::to_string(c.code) + ":";
    for (const Dims& d : c.args) {
        s += " (";
        for (std::size_t i = 0; i < d.size(); ++i) s += (i ? "," : "") + std::to_string(d[i]);
        s += ")";
    }
    return s;
}

// Chooses the exported function by the number of arguments: one, two and three have their own
// forms, and other counts go to the variadic one. So 901 and 902 with two shapes are tested here
// through the binary form. A scalar is passed as rank 0 with the data pointer of an empty vector,
// which may be null.
int callForm(const ShapeCase& c, int& rank, int* sizes) {
    const auto& a = c.args;
    switch (a.size()) {
        case 1:
            return admm_shape_unary_fun(c.code, (int)a[0].size(), a[0].data(), &rank, sizes);
        case 2:
            return admm_shape_binary_fun(c.code, (int)a[0].size(), a[0].data(), (int)a[1].size(),
                                         a[1].data(), &rank, sizes);
        case 3:
            return admm_shape_ternary_fun(c.code, (int)a[0].size(), a[0].data(), (int)a[1].size(),
                                          a[1].data(), (int)a[2].size(), a[2].data(), &rank, sizes);
        default:
            break;
    }
    // The variadic form takes ranks and size pointers as parallel arrays. The pointers refer into
    // c.args, so nothing may be copied or resized before the call.
    std::vector<int> ranks;
    std::vector<const int*> ptrs;
    for (const Dims& d : a) {
        ranks.push_back((int)d.size());
        ptrs.push_back(d.data());
    }
    return admm_shape_variadic_fun(c.code, (int)a.size(), ranks.data(), ptrs.data(), &rank, sizes);
}

}  // namespace

// Broadcasting lines sizes up from the right: for 205, (3,1) with (4) gives (3,4), while (2,3)
// with (2) fails because 3 meets 2. Code 112 turns a vector, row or column of length 4 into 4 x 4,
// but takes the diagonal of other matrices, so (2,5) gives (2) and even (1,1) gives (1). With
// three dimensions it works on each matrix of the stack, which must be square: (7,3,3) gives
// (7,3).
TEST(FunctionShapeRules, EdgeCases) {
    // Short names for the two refusal codes, so that each row of the table stays on one line.
    const int M = ADMM_SHAPE_MISMATCHED, N = ADMM_BAD_ARG_NUM;
    // The convolution rows follow size arithmetic for 5 and 3: 212 gives 5 + 3 - 1 = 7, 211 gives
    // 5 - 3 + 1 = 3 in either argument order, and 210 keeps 5. Code 211 refuses (5,3) with (3,5),
    // since neither covers the other in both dimensions. Code 901 joins along the last dimension,
    // so (2,3) and (2,4) give (2,7), and a scalar counts as length 1. Code 902 stacks rows, so
    // (2,3) and (3) give (3,3).
    const std::vector<ShapeCase> cases = {
        {205, {{3, 1}, {4}}, 0, {3, 4}},
        {205, {{2, 3}, {2}}, M, {}},
        {201, {{2, 3}, {}}, 0, {2, 3}},
        {203, {{4}, {}}, 0, {4}},
        {301, {{5}, {}, {5}}, 0, {5}},
        {301, {{5}, {4}, {5}}, M, {}},
        {303, {{2, 1}, {3}, {}}, 0, {2, 3}},
        {101, {{2, 3}}, 0, {2, 3}},
        {122, {{}}, 0, {}},
        {103, {{}}, M, {}},
        {104, {{}}, 0, {}},
        {105, {{3}}, M, {}},
        {121, {{3}}, 0, {}},
        {117, {{2, 3, 4}}, M, {}},
        {117, {{3}}, 0, {}},
        {116, {{2, 3, 4}}, 0, {2}},
        {103, {{2, 3}}, 0, {}},
        {209, {{4, 2, 2}, {7}}, 0, {4}},
        {114, {{}}, 0, {}},
        {114, {{6, 2, 3}}, 0, {6}},
        {113, {{3, 3}}, 0, {}},
        {113, {{5, 3, 3}}, 0, {5}},
        {113, {{3, 4}}, M, {}},
        {113, {{3}}, M, {}},
        {223, {{3, 4}, {}}, 0, {}},
        {223, {{2, 3, 4}, {}}, M, {}},
        {112, {{4}}, 0, {4, 4}},
        {112, {{1, 4}}, 0, {4, 4}},
        {112, {{4, 1}}, 0, {4, 4}},
        {112, {{1, 1}}, 0, {1}},
        {112, {{2, 5}}, 0, {2}},
        {112, {{7, 3, 3}}, 0, {7, 3}},
        {112, {{7, 3, 4}}, M, {}},
        {112, {{}}, M, {}},
        {302, {{6}, {5}, {}}, 0, {}},
        {302, {{6}, {}, {}}, 0, {}},
        {302, {{6}, {6}, {}}, M, {}},
        {302, {{2, 6}, {5}, {}}, M, {}},
        {302, {{6}, {5}, {1}}, M, {}},
        {211, {{5, 5}, {3, 3}}, 0, {3, 3}},
        {211, {{3, 3}, {5, 5}}, 0, {3, 3}},
        {211, {{5, 3}, {3, 5}}, M, {}},
        {212, {{5, 5}, {3, 3}}, 0, {7, 7}},
        {210, {{5, 5}, {3, 3}}, 0, {5, 5}},
        {220, {{5, 5}, {3}}, M, {}},
        {222, {{5}, {3, 3}}, M, {}},
        {901, {{3}, {4}}, 0, {7}},
        {901, {{}, {2}}, 0, {3}},
        {901, {{2, 3}, {2, 4}}, 0, {2, 7}},
        {901, {{2, 3}, {3, 3}}, M, {}},
        {901, {{2, 3}, {6}}, M, {}},
        {901, {{3}}, N, {}},
        {902, {{3}, {3}}, 0, {2, 3}},
        {902, {{}, {}}, 0, {2, 1}},
        {902, {{2, 3}, {3}}, 0, {3, 3}},
        {902, {{2, 3}, {4}}, M, {}},
        {902, {{3}}, N, {}},
        {111, {{4, 5, 6}}, 0, {}},
        {118, {{2}}, 0, {}},
        {119, {{}}, 0, {}},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(text(c));
        int rank = -7;
        // Eight slots are more than the expected shapes need, and the rank starts at -7, so a
        // result of the wrong rank shows up in the comparison.
        int sizes[8] = {-7, -7, -7, -7, -7, -7, -7, -7};
        // ASSERT ends the test at the first wrong code, because the rank and sizes mean nothing
        // when the call did not end as the row says.
        ASSERT_EQ(callForm(c, rank, sizes), c.rc);
        if (c.rc != 0) {
            EXPECT_EQ(rank, -7) << "a refused rule wrote its result";
            continue;
        }
        // Only the first rank entries count. Rank 0 gives an empty list, which equals the scalar
        // result written as {} in the table.
        EXPECT_EQ(Dims(sizes, sizes + rank), c.out);
    }
}

// Each form must refuse a function whose argument count differs from its own: 205 takes two
// shapes, so both the unary and the ternary form reject it, and 301 takes three, so the variadic
// form rejects two.
TEST(FunctionShapeRules, FormsRefuseUnknownCodesAndWrongCounts) {
    const int s[] = {3};
    const int* two[] = {s, s};
    const int ranks[] = {1, 1};
    int rank = -7;
    EXPECT_EQ(admm_shape_unary_fun(205, 1, s, &rank, nullptr), ADMM_BAD_ARG_NUM);
    EXPECT_EQ(admm_shape_binary_fun(101, 1, s, 1, s, &rank, nullptr), ADMM_BAD_ARG_NUM);
    EXPECT_EQ(admm_shape_ternary_fun(205, 1, s, 1, s, 1, s, &rank, nullptr), ADMM_BAD_ARG_NUM);
    EXPECT_EQ(admm_shape_variadic_fun(301, 2, ranks, two, &rank, nullptr), ADMM_BAD_ARG_NUM);
    EXPECT_EQ(admm_shape_variadic_fun(901, -1, ranks, two, &rank, nullptr), ADMM_BAD_ARG_NUM);
    // An operator code is not a function code, so it is reported as not found and not as a wrong
    // count.
    EXPECT_EQ(admm_shape_unary_fun(ADMM_OP_NEG, 1, s, &rank, nullptr), ADMM_FUNC_NOT_FOUND);
    EXPECT_EQ(admm_shape_unary_fun(10000, 1, s, &rank, nullptr), ADMM_FUNC_NOT_FOUND);
    // The sizes pointer is null throughout this test; on success the rank is still delivered.
    EXPECT_EQ(admm_shape_variadic_fun(902, 2, ranks, two, &rank, nullptr), ADMM_OKAY);
    EXPECT_EQ(rank, 2);
}

// The kind records and the catalogue's shape rules are written apart: a code
// whose rule gives a scalar must build a scalar kind, a scalar kind must get
// a scalar, an entrywise kind the argument's shape.
TEST(FunctionCatalog, KindRecordsAgreeWithTheShapeRules) {
    using zq::FunShapeRule;
    // Argument lists tried on every listed function. The matrix is square so that rules needing
    // square input accept it too, and the scalars fill the places of extra parameters. Forms that
    // a function refuses are skipped.
    const std::vector<std::vector<SdkShape>> argForms = {{SdkShape{4}},
                                                         {SdkShape{3, 3}},
                                                         {SdkShape{4}, SdkShape{}},
                                                         {SdkShape{3, 3}, SdkShape{}},
                                                         {SdkShape{3, 3}, SdkShape{3, 3}},
                                                         {SdkShape{4}, SdkShape{}, SdkShape{}},
                                                         {SdkShape{3, 3}, SdkShape{}, SdkShape{}}};
    int count = 0;
    const zq::FunCodeRecord* codes = zq::funCodeRecords(count);
    // Counts the combinations that were really compared. Without the lower limit checked after the
    // loop, the test would pass even if every combination had been skipped.
    int checked = 0;
    for (int i = 0; i < count; ++i) {
        const zq::FunCodeRecord& code = codes[i];
        if (!*code.tag || code.code >= 900) continue;  // not listed, or builds an operator
        SCOPED_TRACE(code.code);
        const zq::FunKindRecord* kind = zq::findFunKind(code.kind);
        ASSERT_NE(kind, nullptr);
        const FunInfo* info = FunctionCatalog::instance().find(code.code);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->name, code.name);
        const bool scalarKind =
            kind->shape == FunShapeRule::BroadcastScalar || kind->shape == FunShapeRule::Scalar;
        const bool entrywiseKind =
            kind->shape == FunShapeRule::Elementwise || kind->shape == FunShapeRule::SameAsFirst;
        for (const auto& form : argForms) {
            if (!FunctionCatalog::argCountFits(code.code, static_cast<int>(form.size()))) continue;
            std::vector<const SdkShape*> args;
            for (const SdkShape& s : form) args.push_back(&s);
            SdkShape out;
            if (applyShapeRule(code.code, args, out) != 0) continue;
            ++checked;
            // A kind with the given shape keeps the one the model reader gives it.
            if (out.isScalar())
                EXPECT_TRUE(scalarKind || kind->shape == FunShapeRule::Given)
                    << "kind " << code.kind;
            if (scalarKind) EXPECT_TRUE(out.isScalar()) << "kind " << code.kind;
            // Comparing with the first argument is enough, because the other arguments in these
            // forms are scalars or have the same shape, so broadcasting cannot enlarge the result.
            if (entrywiseKind) EXPECT_EQ(out.sizes(), form[0].sizes()) << "kind " << code.kind;
        }
    }
    EXPECT_GT(checked, 40);
    // The tree builder's operand form of each code takes the catalogue's count.
    using F = zq::FunCodeForm;
    // Unlike the loop above, this one skips no record, so entries without a tag and codes from 900
    // up are checked as well.
    for (int i = 0; i < count; ++i) {
        const zq::FunCodeRecord& code = codes[i];
        const F f = code.form;
        // The value -1 stands for a form that takes any number of operands from one up; the other
        // forms need exactly the given number.
        const int operands = f == F::Binary || f == F::Minimum ? 2
                             : f == F::Ternary || f == F::TV1D ? 3
                             : f == F::Stack                   ? -1
                                                               : 1;
        // Counts from 0 to 4 reach below and above each fixed operand count, so a rule that
        // accepts too few or too many is caught.
        for (int n = 0; n <= 4; ++n)
            EXPECT_EQ(FunctionCatalog::argCountFits(code.code, n), operands < 0 ? n >= 1 : n == operands)
                << "code " << code.code << ", " << n << " operands";
    }
}

}  // namespace catalog_test
