// The model text file: streams and tokenizer, the writer's exact output,
// bit-exact round trips over plain, gzip and bzip2 files, and the reader's
// refusals, which must leave the model untouched.
#include <gtest/gtest.h>

#include <bzlib.h>
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>
#include <zlib.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "admm.h"
#include "sdk/ModelFile.h"
#include "sdk/ModelStreams.h"
#include "sdk/SdkModel.h"
#include "util/Log.h"
#include "ModelFileTestUtil.h"
#include "SdkTestUtil.h"

namespace model_file_test {

using namespace sdktest;

namespace {

// Returns the text a write produces in memory, with no codec or file involved. The check is an
// EXPECT because gtest's ASSERT macros need a void function, so after a failed write the caller
// still gets whatever text was produced.
std::string writeToString(const SdkModel* h) {
    ADMM::OStringStream out;
    EXPECT_EQ(writeModel(*h, out), ADMM_OKAY);
    return out.text();
}

// Hands the reader's code back unchecked so that the caller can attach the input text to its own
// assertion. The refusal table calls readModel itself because it also needs the message.
int readFromString(SdkModel* h, const std::string& text) {
    ADMM::IStringStream in(text);
    return readModel(*h, in);
}

// Collects what readLine delivers until it reports the end. One buffer serves all lines, so each
// line is copied out by data and length before the next call reuses it.
std::vector<std::string> lines(const std::string& text) {
    ADMM::IStringStream in(text);
    LineBuffer line;
    std::vector<std::string> out;
    while (readLine(in, line)) out.emplace_back(line.data(), static_cast<std::size_t>(line.length()));
    return out;
}

// Fills a buffer character by character without readLine, so the tokenizer tests below do not
// depend on how lines are split or how carriage returns are treated.
LineBuffer lineOf(const std::string& text) {
    LineBuffer line;
    for (char c : text) line.push(c);
    return line;
}

// Lists a directory without its two dot entries, in whatever order readdir gives; a caller that
// expects more than one name would have to sort. A directory that cannot be opened gives an empty
// list, just as an empty one does.
std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, "..")) names.emplace_back(e->d_name);
        closedir(d);
    }
    return names;
}

}  // namespace

// ---- streams and tokenizer ---------------------------------------------------

TEST(ModelStreams, CodecFollowsTheSuffix) {
    // Only the last suffix counts, in either case, so x.tar.gz is gzip. Something must stand
    // before the suffix: ".gz" alone is a plain file, and so is "gz" without the dot.
    const struct { const char* name; ADMM::FileCodec codec; } cases[] = {
        {"model.gz", ADMM::FileCodec::Gzip},  {"MODEL.GZ", ADMM::FileCodec::Gzip},
        {"x.tar.gz", ADMM::FileCodec::Gzip},  {"a.bz2", ADMM::FileCodec::Bzip2},
        {"A.BZ2", ADMM::FileCodec::Bzip2},    {".gz", ADMM::FileCodec::Plain},
        {".bz2", ADMM::FileCodec::Plain},     {"model.txt", ADMM::FileCodec::Plain},
        {"gz", ADMM::FileCodec::Plain},
    };
    for (const auto& c : cases) EXPECT_EQ(ADMM::codecOfName(c.name), c.codec) << c.name;
}

TEST(ModelStreams, LinesSplitAtLineFeeds) {
    // A line feed ends a line rather than separating two, so "a\n\n" holds two lines and not
    // three, while a last line without a line feed still counts. One carriage return before the
    // line feed is dropped and a second one stays: "a\r\r\n" gives "a\r". The row of 1000
    // characters checks that a long line is neither cut nor split.
    const struct { std::string text; std::vector<std::string> lines; } cases[] = {
        {"a\nb", {"a", "b"}},
        {"a\n\n", {"a", ""}},
        {"", {}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\r\r\n", {"a\r"}},
        {std::string(1000, 'x') + "\ny", {std::string(1000, 'x'), "y"}},
    };
    for (const auto& c : cases) EXPECT_EQ(lines(c.text), c.lines) << c.text;
}

TEST(ModelStreams, IntegersMustEndTheToken) {
    // Leading blanks and a plus sign are accepted, and a blank may end the token, as in "7 x".
    // Anything else that touches the digits refuses the whole token, so "12.5" does not become 12.
    // 99999999999 is beyond the 2147483647 of a 32-bit int and is refused rather than wrapped.
    const struct { const char* text; bool ok; int value; } cases[] = {
        {"+12", true, 12}, {"-0", true, 0}, {"7 x", true, 7}, {"  7", true, 7},
        {"12.5", false, 0}, {"1e3", false, 0}, {"12abc", false, 0}, {"+", false, 0},
        {"99999999999", false, 0},
    };
    for (const auto& c : cases) {
        LineBuffer line = lineOf(c.text);
        // The refused rows check the position instead of the value: a failed parse must not
        // consume anything, so that the caller can try the same token in another form.
        int v = -1;
        EXPECT_EQ(line.parseInt(v), c.ok) << c.text;
        if (c.ok) EXPECT_EQ(v, c.value) << c.text;
        else EXPECT_EQ(line.position(), 0) << c.text;
    }
    // The prefix form is the exception to the rule above: it stops at the first character that is
    // not part of the number and leaves it to be read. Sizes inside a shape such as (3, 4) need
    // this, because a comma touches the digit.
    LineBuffer prefix = lineOf("3, 4");
    int v;
    EXPECT_TRUE(prefix.parseIntPrefix(v));
    EXPECT_EQ(v, 3);
    EXPECT_EQ(prefix.peek(), ',');
    LineBuffer bad = lineOf("12abc");
    EXPECT_FALSE(bad.parseInt(v));
    EXPECT_EQ(bad.position(), 0);
}

TEST(ModelStreams, DoublesAcceptTheWrittenForms) {
    const double inf = std::numeric_limits<double>::infinity();
    // The accepted grammar is narrower than strtod's: the exponent letter must be lower case and
    // "-.5" is refused although ".5" is fine, while "inf" is taken in either case. A number too
    // large for a double is no error: "1e400" reads as infinity.
    const struct { const char* text; bool ok; double value; } cases[] = {
        {"5.", true, 5},       {".5", true, 0.5},   {"1e-05", true, 1e-5}, {"2.5e+10", true, 2.5e10},
        {"inf", true, inf},    {"INF", true, inf},  {"-inf", true, -inf},  {"-0", true, -0.0},
        {"1e5", true, 1e5},    {"-.5", false, 0},   {"1E5", false, 0},     {"1e", false, 0},
        {"abc", false, 0},     {"1.5x", false, 0},  {"1e400", true, inf},
    };
    for (const auto& c : cases) {
        LineBuffer line = lineOf(c.text);
        double v = 0;
        EXPECT_EQ(line.parseDouble(v), c.ok) << c.text;
        // Compared as bits because == holds between 0.0 and -0.0 and would let a lost sign pass.
        if (c.ok) EXPECT_EQ(std::bit_cast<uint64_t>(v), std::bit_cast<uint64_t>(c.value)) << c.text;
    }
    double v;
    // NaN stays out of the table because its bit pattern is not fixed by the text, and == on a NaN
    // is false even against itself.
    LineBuffer nan = lineOf("nan");
    ASSERT_TRUE(nan.parseDouble(v));
    EXPECT_TRUE(std::isnan(v));
}

TEST(ModelStreams, DoublesAreWrittenShortestAndExact) {
    const double inf = std::numeric_limits<double>::infinity();
    // Shortest means the fewest digits that still read back to the same double: 0.1 needs one
    // digit, while 10.0 / 3 needs all 17. Whole values carry no decimal point, so 1 is written as
    // "1", and negative zero keeps its sign.
    const struct { double value; const char* text; } cases[] = {
        {10.0 / 3, "3.3333333333333335"}, {123456.789, "123456.789"}, {2147483647, "2147483647"},
        {0.00001, "1e-05"}, {-0.0, "-0"}, {inf, "inf"}, {-inf, "-inf"}, {1, "1"}, {0.1, "0.1"},
    };
    for (const auto& c : cases) EXPECT_EQ(ADMM::formatDouble(c.value), c.text);
    EXPECT_EQ(ADMM::formatDouble(std::nan("")), "nan");
    // Every written form reads back bit for bit.
    const double samples[] = {1.0 / 3, 0.1, 5e-324, 2.2250738585072014e-308, 1.7976931348623157e308,
                              -123.456e-200, 9007199254740993.0, 2147483648.0};
    // The samples sit at the edges of the format: the smallest subnormal, the smallest normal and
    // the largest finite double, and 2147483648, one past the largest 32-bit int. The literal
    // 9007199254740993 is 2^53 + 1, which no double holds, so the sample is already the rounded
    // neighbour, and that value must survive.
    for (double d : samples) {
        LineBuffer line = lineOf(ADMM::formatDouble(d));
        double back = 0;
        ASSERT_TRUE(line.parseDouble(back)) << d;
        EXPECT_EQ(std::bit_cast<uint64_t>(back), std::bit_cast<uint64_t>(d));
    }
}

// ---- writer ------------------------------------------------------------------

TEST(ModelWriter, DemoModelByteForByte) {
    // The same expected text is checked on the in-memory path and on the file path, so a
    // difference between the two streams shows up as well as a change in the format.
    ModelPtr h = newModel("demo");
    buildDemoModel(h.get());
    EXPECT_EQ(writeToString(h.get()), kDemoText);
    const std::string dir = scratchDir();
    ASSERT_EQ(admm_model_write(h.get(), (dir + "demo.txt").c_str()), ADMM_OKAY);
    EXPECT_EQ(slurp(dir + "demo.txt"), kDemoText);
    // Read back, it writes the same bytes again.
    SdkModel* back = nullptr;
    ASSERT_EQ(admm_create(&back, nullptr, (dir + "demo.txt").c_str(), nullptr), ADMM_OKAY);
    // Takes ownership as soon as the create has succeeded, so the model is released however the
    // test ends.
    ModelPtr owned(back);
    EXPECT_EQ(writeToString(back), kDemoText);
    EXPECT_EQ(stateOf(back).constraints, stateOf(h.get()).constraints);
}

TEST(ModelWriter, LayoutRules) {
    // A model without a name or content is the bare keyword. The writer puts line feeds between
    // lines and none after the last, which the exact comparisons here depend on.
    ModelPtr empty = newModel();
    EXPECT_EQ(writeToString(empty.get()), "MODEL");
    ModelPtr named = newModel("m");
    int v;
    // No objective or constraint reaches this variable, so the file leaves it out: only the name
    // line remains. The tests that want a row in the file therefore tie it to a constraint or an
    // objective first.
    ASSERT_EQ(admm_add_var(named.get(), 0, nullptr, "unused", 0, &v), ADMM_OKAY);
    EXPECT_EQ(writeToString(named.get()), "MODEL m");

    // Sparse entries two pairs a line; shared dense data written once.
    ModelPtr h = newModel();
    // The header "(4) 3 0" in the text below is the shape, the number of entries and the position
    // of the first one. The entries (0, 1.5), (2, -2) and (3, 4) then fill one line with two pairs
    // and a second line with the third.
    const int d3[] = {3}, d4[] = {4};
    const int64_t idx[] = {0, 2, 3};
    const double vals[] = {1.5, -2, 4};
    const double dv[] = {1, 2, 3};
    int s, dA, dB, x, e0, e1, c;
    ASSERT_EQ(admm_add_sparse(h.get(), 1, d4, 3, idx, vals, &s), ADMM_OKAY);
    ASSERT_EQ(admm_add_dense(h.get(), 1, d3, dv, &dA), ADMM_OKAY);
    // Adding the same three values twice gives two dense constants, D0 and D1, over one run of
    // data. Both headers name position 0 and "1 2 3" appears once, while the expression still
    // refers to the two constants separately.
    ASSERT_EQ(admm_add_dense(h.get(), 1, d3, dv, &dB), ADMM_OKAY);
    ASSERT_EQ(admm_add_var(h.get(), 1, d4, "x", 0, &x), ADMM_OKAY);
    ASSERT_EQ(admm_add_expr_mul(h.get(), s, ADMM_KIND_S, x, ADMM_KIND_V, &e0), ADMM_OKAY);
    ASSERT_EQ(admm_add_constr(h.get(), e0, ADMM_KIND_E, ADMM_GE, s, ADMM_KIND_S, &c), ADMM_OKAY);
    ASSERT_EQ(admm_add_expr_add(h.get(), dA, ADMM_KIND_D, dB, ADMM_KIND_D, &e1), ADMM_OKAY);
    ASSERT_EQ(admm_add_constr(h.get(), e1, ADMM_KIND_E, ADMM_EQ, dA, ADMM_KIND_D, &c), ADMM_OKAY);
    // The text also fixes the order of the sections. Constraints and expressions come before the
    // variables and data they refer to, so a reader can check such references only after it has
    // seen the later sections.
    EXPECT_EQ(writeToString(h.get()),
              "MODEL\nCONSTR\n  GE E0 S0\n  EQ E1 D0\nEXPR\n  MUL S0 V0\n  ADD D0 D1\nVAR\n  (4) 0 x\n"
              "DENSE\n  (3) 0\n  (3) 0\n  1 2 3\nSPARSE\n  (4) 3 0\n  0 1.5 2 -2\n  3 4");
}

TEST(ModelWriter, UserFunctionRefusedAndNoPartialFile) {
    int code;
    ASSERT_EQ(admm_custom_udf("writer_udf", [](void*, int, int*, int*, double*, double* out) { *out = 0; return 0; },
                              [](void*, double, int, int*, int*, double*) { return 0; }, &code),
              ADMM_OKAY);
    ModelPtr h = newModel();
    int x, e;
    ASSERT_EQ(admm_add_var(h.get(), 0, nullptr, "x", 0, &x), ADMM_OKAY);
    const int idx[] = {x}, kinds[] = {ADMM_KIND_V};
    // An expression that calls a user function cannot be written to a file. Making it the
    // objective below puts it in the part of the model that the writer covers.
    ASSERT_EQ(admm_add_expr_udf(h.get(), code, 1, idx, kinds, nullptr, &e), ADMM_OKAY);
    ASSERT_EQ(admm_set_objective(h.get(), e), ADMM_OKAY);
    const std::string dir = scratchDir();
    // Each codec has its own way of opening and closing a file, so each must show that a refused
    // write leaves nothing under the target name.
    for (const char* name : {"m.txt", "m.gz", "m.bz2"}) {
        EXPECT_EQ(admm_model_write(h.get(), (dir + name).c_str()), ADMM_IO_BAD_FIELD) << name;
        EXPECT_EQ(access((dir + name).c_str(), F_OK), -1) << name;
    }
    // An existing file keeps its content.
    spit(dir + "keep.txt", "old");
    EXPECT_EQ(admm_model_write(h.get(), (dir + "keep.txt").c_str()), ADMM_IO_BAD_FIELD);
    EXPECT_EQ(slurp(dir + "keep.txt"), "old");
    // The whole directory is listed, not just the target, so a temporary file left behind by one
    // of the four refused writes would fail here too.
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{"keep.txt"});
    // The model would be refused on its own account, yet the code is the I/O error: a target that
    // cannot be opened is reported ahead of a model that cannot be written.
    EXPECT_EQ(admm_model_write(h.get(), (dir + "nodir/m.txt").c_str()), ADMM_IO_ERROR);
}

TEST(ModelWriter, FailedFlushIsAnError) {
    ModelPtr h = newModel("demo");
    buildDemoModel(h.get());
    // On Linux /dev/full can be opened for writing but each write to it fails for lack of space.
    // That reaches the errors that appear only when buffered output is flushed or the file is
    // closed, and which a writer that checks just the open would miss. Systems without the device
    // skip the test.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    EXPECT_EQ(admm_model_write(h.get(), "/dev/full"), ADMM_IO_ERROR);
    // The compressed forms through links named for their codec.
    const std::string dir = scratchDir();
    for (const char* name : {"full.gz", "full.bz2"}) {
        ASSERT_EQ(symlink("/dev/full", (dir + name).c_str()), 0);
        EXPECT_EQ(admm_model_write(h.get(), (dir + name).c_str()), ADMM_IO_ERROR) << name;
    }
}

TEST(ModelWriter, FailedBzip2WriteFreesTheCompressor) {
    // A bzip2 compressor holds about 7.5 MB; a close that fails on I/O used to
    // keep it. The heap in use (glibc's count; a sanitizer's allocator keeps
    // its own and LeakSanitizer checks it there) must not grow per write.
    ModelPtr h = newModel("demo");
    buildDemoModel(h.get());
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    const std::string link = scratchDir() + "leak.bz2";
    ASSERT_EQ(symlink("/dev/full", link.c_str()), 0);
    // Adds the bytes in ordinary heap blocks to the bytes in blocks that malloc maps separately.
    // Large allocations such as a compressor's tables can land in either group, so one count alone
    // could miss them.
    auto heapInUse = [] {
        const struct mallinfo2 m = mallinfo2();
        return static_cast<double>(m.uordblks + m.hblkhd);
    };
    // One failing write runs before the first measurement, so that memory allocated once and then
    // kept for later use is not counted as growth.
    ASSERT_EQ(admm_model_write(h.get(), link.c_str()), ADMM_IO_ERROR);
    const double before = heapInUse();
    // Eight compressors kept at about 7.5 MB each would add some 60 MB. The limit of 4 MB lies
    // below even a single one, yet leaves room for small changes in the heap.
    for (int i = 0; i < 8; ++i) ASSERT_EQ(admm_model_write(h.get(), link.c_str()), ADMM_IO_ERROR);
    EXPECT_LT(heapInUse() - before, 4.0e6);
}

// ---- round trips -------------------------------------------------------------

namespace {

// The data rows of a model as bit patterns (every NaN as one pattern).
std::vector<uint64_t> dataBits(const SdkModel* h) {
    std::vector<uint64_t> bits;
    for (int i = 0; i < h->store->rowCount(TABLE_DATA); ++i) {
        const double* v;
        h->store->dataAt(i, &v);
        // The text form of a NaN carries no payload, so a payload could not come back; the pattern
        // is reduced to the plain quiet NaN with its sign in bit 63. Other values keep their exact
        // bits, which tells -0.0 from 0.0.
        bits.push_back(std::isnan(*v) ? 0x7ff8000000000000ull | (std::signbit(*v) ? 1ull << 63 : 0)
                                      : std::bit_cast<uint64_t>(*v));
    }
    return bits;
}

// Pairs each sparse index with the bits of its value, in store order, so a moved entry, a changed
// index and a value off by the last bit each break the comparison.
std::vector<std::pair<int64_t, uint64_t>> entryBits(const SdkModel* h) {
    std::vector<std::pair<int64_t, uint64_t>> out;
    for (int i = 0; i < h->store->rowCount(TABLE_ENTRY); ++i) {
        EntryRow e;
        h->store->entryAt(i, e);
        out.emplace_back(e.ind, std::bit_cast<uint64_t>(e.val));
    }
    return out;
}

}  // namespace

TEST(ModelFileRoundTrip, EveryDoubleComesBackExactlyInEachCodec) {
    const double inf = std::numeric_limits<double>::infinity();
    ModelPtr h = newModel("exact");
    // One value for each awkward written form: the signed zero and infinities, NaN, both ends of
    // the range, a whole number past int, and fractions that need many digits. The count must stay
    // equal to the 12 in dims, because admm_add_dense takes the length from the shape.
    const double values[] = {1.0 / 3, 0.1, -0.0, 5e-324, 1.7976931348623157e308, inf, -inf,
                             std::nan(""), 2147483648.0, -123456.789, 1e-5, 10.0 / 3};
    const int dims[] = {12};
    const int64_t sidx[] = {1, 7};
    // nextafter gives 1 + 2^-52, the closest double above 1; a writer that drops the last digits
    // would turn it into 1.
    const double svals[] = {std::nextafter(1.0, 2.0), -1e300};
    int d, s, x, e0, e1, c;
    ASSERT_EQ(admm_add_dense(h.get(), 1, dims, values, &d), ADMM_OKAY);
    ASSERT_EQ(admm_add_sparse(h.get(), 1, dims, 2, sidx, svals, &s), ADMM_OKAY);
    ASSERT_EQ(admm_add_var(h.get(), 1, dims, "x", ADMM_ATTR_NONNEG, &x), ADMM_OKAY);
    ASSERT_EQ(admm_add_expr_mul(h.get(), d, ADMM_KIND_D, x, ADMM_KIND_V, &e0), ADMM_OKAY);
    ASSERT_EQ(admm_add_unary_fun(h.get(), 111, e0, ADMM_KIND_E, &e1), ADMM_OKAY);
    ASSERT_EQ(admm_set_objective(h.get(), e1), ADMM_OKAY);
    // The return value is the sense now in force, not a status code: -1 stands for maximise, the
    // same value that the model read back must show.
    ASSERT_EQ(admm_set_minsense(h.get(), 0), -1);
    // The objective reaches the dense data and x but not the sparse constant. Without this
    // constraint the sparse entries would not be in the file, and the comparison of entries would
    // fail.
    ASSERT_EQ(admm_add_constr(h.get(), x, ADMM_KIND_V, ADMM_LE, s, ADMM_KIND_S, &c), ADMM_OKAY);
    const std::string dir = scratchDir();
    // The file name alone selects the codec; the model and the checks stay the same.
    for (const char* name : {"m.txt", "m.gz", "m.bz2"}) {
        const std::string path = dir + name;
        ASSERT_EQ(admm_model_write(h.get(), path.c_str()), ADMM_OKAY) << name;
        SdkModel* back = nullptr;
        ASSERT_EQ(admm_create(&back, nullptr, path.c_str(), nullptr), ADMM_OKAY) << name;
        ModelPtr owned(back);
        EXPECT_EQ(dataBits(back), dataBits(h.get())) << name;
        EXPECT_EQ(entryBits(back), entryBits(h.get())) << name;
        EXPECT_EQ(stateOf(back).constraints, stateOf(h.get()).constraints) << name;
        EXPECT_EQ(back->objective, h->objective);
        EXPECT_EQ(back->sense, -1);
        EXPECT_EQ(*back->name, "exact");
        int ndim, vdims[4], attrs;
        const char* vname;
        ASSERT_EQ(admm_get_var(back, 0, &ndim, vdims, &vname, &attrs), ADMM_OKAY);
        EXPECT_EQ(std::string(vname), "x");
        EXPECT_EQ(attrs, ADMM_ATTR_NONNEG);
        int opr, nargs, feature, edims[4];
        ASSERT_EQ(admm_get_expr(back, 1, &opr, &ndim, edims, &nargs, nullptr, nullptr, &feature), ADMM_OKAY);
        EXPECT_EQ(opr, 111);
        // The operand of function 111 has 12 elements and its result is a scalar. The file stores
        // no shape for an expression, so this shows that the reader derived it again.
        EXPECT_EQ(ndim, 0);
        // Writing what was read gives the same file.
        ADMM::OStringStream again;
        ASSERT_EQ(writeModel(*back, again), ADMM_OKAY);
        ADMM::OStringStream first;
        ASSERT_EQ(writeModel(*h, first), ADMM_OKAY);
        EXPECT_EQ(again.text(), first.text());
    }
    // The first bytes are those of the gzip and bzip2 formats. A write that fell back to plain
    // text could pass the whole loop above, so the compression itself is checked here.
    EXPECT_EQ(slurp(dir + "m.gz").substr(0, 2), "\x1f\x8b");
    EXPECT_EQ(slurp(dir + "m.bz2").substr(0, 3), "BZh");
}

TEST(ModelFileRoundTrip, PowerFunctionStaysAFunction) {
    ModelPtr h = newModel();
    const int dims[] = {3};
    const double two[] = {2};
    int x, p, ef, eo, c;
    ASSERT_EQ(admm_add_var(h.get(), 1, dims, "x", 0, &x), ADMM_OKAY);
    ASSERT_EQ(admm_add_dense(h.get(), 0, nullptr, two, &p), ADMM_OKAY);
    // The same power is built twice from the same operands, once as library function 203 and once
    // as the operator. They are separate codes in the model, and the file must keep them apart.
    ASSERT_EQ(admm_add_binary_fun(h.get(), 203, x, ADMM_KIND_V, p, ADMM_KIND_D, &ef), ADMM_OKAY);
    ASSERT_EQ(admm_add_expr_pow(h.get(), x, ADMM_KIND_V, p, ADMM_KIND_D, &eo), ADMM_OKAY);
    // One constraint holds both expressions, so both are written, as E0 and E1. The loop below
    // relies on these numbers being the same in the model that was read.
    ASSERT_EQ(admm_add_constr(h.get(), ef, ADMM_KIND_E, ADMM_LE, eo, ADMM_KIND_E, &c), ADMM_OKAY);
    const std::string text = writeToString(h.get());
    ModelPtr back = newModel();
    ASSERT_EQ(readFromString(back.get(), text), ADMM_OKAY) << text;
    for (int e : {0, 1}) {
        int opr0, opr1, nd0, nd1, dims0[4], dims1[4], f0, f1, n0, n1;
        ASSERT_EQ(admm_get_expr(h.get(), e, &opr0, &nd0, dims0, &n0, nullptr, nullptr, &f0), ADMM_OKAY);
        ASSERT_EQ(admm_get_expr(back.get(), e, &opr1, &nd1, dims1, &n1, nullptr, nullptr, &f1), ADMM_OKAY);
        EXPECT_EQ(opr1, opr0) << e;
        EXPECT_EQ(nd1, nd0) << e;
        EXPECT_EQ(std::vector<int>(dims1, dims1 + nd1), std::vector<int>(dims0, dims0 + nd0)) << e;
        EXPECT_EQ(f1, f0) << e;
    }
    // Files that name the function by its catalogue tag still read it as the operator.
    ModelPtr legacy = newModel();
    ASSERT_EQ(readFromString(legacy.get(), "MODEL\nCONSTR\n  LE E0 E0\nEXPR\n  POW V0 D0\nVAR\n  (3) 0 x\n"
                                           "DENSE\n  () 0\n  2"),
              ADMM_OKAY);
    int opr;
    ASSERT_EQ(admm_get_expr(legacy.get(), 0, &opr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), ADMM_OKAY);
    EXPECT_EQ(opr, ADMM_OP_POW);
}

TEST(ModelFileRoundTrip, RangesShapesAndParameters) {
    ModelPtr h = newModel();
    const int d34[] = {3, 4}, d12[] = {12};
    int x, p, e0, e1, e2, c;
    ASSERT_EQ(admm_add_var(h.get(), 2, d34, "X", 0, &x), ADMM_OKAY);
    ASSERT_EQ(admm_add_param(h.get(), 1, d12, "w", ADMM_ATTR_NONNEG, &p), ADMM_OKAY);
    // Each dimension takes one row in the RANGE section: start, stop, step and a flag that is 1
    // while another row follows. This slice becomes "0 2 1 1" and "1 4 2 0", and a single R
    // reference stands for both rows.
    const int starts[] = {0, 1}, stops[] = {2, 4}, steps[] = {1, 2};
    ASSERT_EQ(admm_add_expr_slice(h.get(), x, ADMM_KIND_V, 2, starts, stops, steps, &e0), ADMM_OKAY);
    // The new shape is an operand of its own, kept in the SHAPE section. The sizes agree, 3 * 4 =
    // 12, and the result then matches the parameter's length of 12 in the product.
    ASSERT_EQ(admm_add_expr_reshape(h.get(), x, ADMM_KIND_V, 1, d12, &e1), ADMM_OKAY);
    ASSERT_EQ(admm_add_expr_mul(h.get(), e1, ADMM_KIND_E, p, ADMM_KIND_P, &e2), ADMM_OKAY);
    ASSERT_EQ(admm_add_constr(h.get(), e2, ADMM_KIND_E, ADMM_LE, p, ADMM_KIND_P, &c), ADMM_OKAY);
    // The constraint added first uses the last expression and this one uses the first. The
    // comparison by index below therefore also fails if expressions are renumbered in order of
    // use.
    ASSERT_EQ(admm_add_constr(h.get(), e0, ADMM_KIND_E, ADMM_GE, e0, ADMM_KIND_E, &c), ADMM_OKAY);
    const std::string text = writeToString(h.get());
    ModelPtr back = newModel();
    ASSERT_EQ(readFromString(back.get(), text), ADMM_OKAY) << text;
    EXPECT_EQ(writeToString(back.get()), text);
    for (int e = 0; e < 3; ++e) {
        int nd0, nd1, dims0[4], dims1[4];
        ASSERT_EQ(admm_get_expr(h.get(), e, nullptr, &nd0, dims0, nullptr, nullptr, nullptr, nullptr), ADMM_OKAY);
        ASSERT_EQ(admm_get_expr(back.get(), e, nullptr, &nd1, dims1, nullptr, nullptr, nullptr, nullptr), ADMM_OKAY);
        EXPECT_EQ(std::vector<int>(dims1, dims1 + nd1), std::vector<int>(dims0, dims0 + nd0)) << e;
    }
    int n, st[4], sp[4], stp[4];
    int args[2], kinds[2];
    // The second operand of a slice is its range. The kind is asserted before args[1] is used,
    // because the index means a range only under that kind.
    ASSERT_EQ(admm_get_expr(back.get(), 0, nullptr, nullptr, nullptr, nullptr, args, kinds, nullptr), ADMM_OKAY);
    ASSERT_EQ(kinds[1], ADMM_KIND_R);
    ASSERT_EQ(admm_get_slice(back.get(), args[1], &n, st, sp, stp), ADMM_OKAY);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(std::vector<int>(sp, sp + 2), std::vector<int>({2, 4}));
}

// One name rule for admm_add_var, admm_add_param and the reader: every name
// the C interface accepts is written and read back unchanged, and the empty
// name, which a file cannot hold, is refused where it enters.
TEST(ModelFileRoundTrip, OneNameRuleForTheInterfaceAndTheReader) {
    struct Row {
        const char* name;
        int asVar, asParam;  // codes of admm_add_var and admm_add_param
    } rows[] = {
        {"x", ADMM_OKAY, ADMM_OKAY},         {"\xc3\xa9", ADMM_OKAY, ADMM_OKAY},
        {"x-y", ADMM_OKAY, ADMM_OKAY},       {"a.b", ADMM_OKAY, ADMM_OKAY},
        {"1x", ADMM_OKAY, ADMM_OKAY},        {"\xa0", ADMM_OKAY, ADMM_OKAY},
        {"", ADMM_INVALID_NAME, ADMM_INVALID_NAME},
        {"x y", ADMM_INVALID_NAME, ADMM_INVALID_NAME},
        {"x\x7f", ADMM_INVALID_NAME, ADMM_INVALID_NAME},
        {"$x", ADMM_INVALID_NAME, ADMM_OKAY},  // "$" starts the generated variable names
    };
    const int d2[] = {2};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string("name \"") + r.name + "\"");
        ModelPtr h = newModel();
        // The indices start at -1 so that a refused add can be told from an accepted one below. A
        // row with either add refused ends after its two codes, since the model to write needs
        // both a variable and a parameter.
        int v = -1, p = -1, sum = -1, c = -1;
        EXPECT_EQ(admm_add_var(h.get(), 1, d2, r.name, 0, &v), r.asVar);
        EXPECT_EQ(admm_add_param(h.get(), 1, d2, r.name, 0, &p), r.asParam);
        if (v < 0 || p < 0) continue;
        ASSERT_EQ(admm_add_unary_fun(h.get(), 111, v, ADMM_KIND_V, &sum), ADMM_OKAY);
        ASSERT_EQ(admm_set_objective(h.get(), sum), ADMM_OKAY);
        // Brings the variable and the parameter of the same name into the file together. Variables
        // and parameters have separate name spaces, so the equal names do not clash and each
        // lookup below finds index 0.
        ASSERT_EQ(admm_add_constr(h.get(), v, ADMM_KIND_V, ADMM_LE, p, ADMM_KIND_P, &c), ADMM_OKAY);
        const std::string text = writeToString(h.get());
        ModelPtr back = newModel();
        ASSERT_EQ(readFromString(back.get(), text), ADMM_OKAY) << text;
        EXPECT_EQ(writeToString(back.get()), text);
        int found = -1;
        EXPECT_EQ(admm_get_var_by_name(back.get(), r.name, &found), ADMM_OKAY);
        EXPECT_EQ(found, 0);
        EXPECT_EQ(admm_get_param_by_name(back.get(), r.name, &found), ADMM_OKAY);
        EXPECT_EQ(found, 0);
    }
    // The empty model name is no name: it is not written, so the file reads
    // back to the same text.
    ModelPtr unnamed = newModel("");
    const std::string text = writeToString(unnamed.get());
    EXPECT_EQ(text, "MODEL");
    ModelPtr back = newModel();
    ASSERT_EQ(readFromString(back.get(), text), ADMM_OKAY);
    EXPECT_EQ(writeToString(back.get()), text);
}

// ---- reader ------------------------------------------------------------------

TEST(ModelReader, AcceptsTheLenientForms) {
    // The shapes work out as follows: MML takes (2, 3) and (3) to (2), SUB matches that with D1 of
    // shape (2), and NM2 reduces it. D0 uses values 0 to 5 and D1, which starts at 6, uses 7 and
    // 8; the line break after the 5 has no meaning. The constraint and the objective use E3, the
    // sum of V0. Blanks inside the parentheses and words after a complete record are ignored.
    const std::string body = "\nCONSTR\n  le e3 p1 and more words\nEXPR\n  MML D0 V0\n  SUB E0 D1\n  NM2 E1\n"
                             "  SUM V0\nVAR\n  ( 3 ) 1 x trailing\nPARAM\n  (3) 0 p\n  () 0 q\n"
                             "DENSE\n  (2, 3) 0\n  (2) 6\n  1 2 3 4 5\n  6 7 8\n";
    // Keywords are taken in either case, and longer words such as MAXIMISE and VARIABLES count by
    // their beginning; MODEL does not extend this way, as the MODELX refusal below shows. Sections
    // may come in another order than the writer's, and a file without an objective line has the
    // sense 1, minimise.
    const struct { std::string text; const char* name; int sense; } cases[] = {
        {"MODEL", nullptr, 1},
        {"model demo extra", "demo", 1},
        {"MODEL\n  min e3" + body, nullptr, 1},
        {"MODEL x\n  MAXIMISE E3" + body, "x", -1},
        {"MODEL\r\nVARIABLES\r\n  () 0 v\r\n", nullptr, 1},
        {"MODEL\nEXPR\n  HST V0 V1 V2\nVAR\n  (3) 0 a\n  (3) 0 b\n  (3) 0 c\nCONSTR\n  LE E0 E0", nullptr, 1},
    };
    for (const auto& c : cases) {
        ModelPtr h = newModel();
        EXPECT_EQ(readFromString(h.get(), c.text), ADMM_OKAY) << c.text;
        if (c.name) EXPECT_EQ(*h->name, c.name);
        else EXPECT_FALSE(h->name.has_value()) << c.text;
        EXPECT_EQ(h->sense, c.sense);
    }
}

// Each refusal leaves the model untouched and says what was wrong and where:
// the line, the section's record and the field.
TEST(ModelReader, RefusalsLeaveTheModelUntouchedAndSayWhere) {
    const std::string sections = "(CONSTR, EXPR, VAR, PARAM, RANGE, SHAPE, DENSE or SPARSE)";
    // The blank after the comma is required, so "(2,3)" is refused although "( 3 )" is accepted
    // above.
    const std::string shapeForm =
        "a shape is written as (n, m, ...): whole sizes of at least 0, each comma followed by a blank";
    // Lines count from 1, records and operands from 0. In DENSE and SPARSE, headers and value
    // lines share one count, so the line after a single header is record 1. Indentation decides
    // how a line is read: " VAR" right after MODEL is taken for an objective, and inside a section
    // it is taken for a record. A bad reference is reported at the line that makes it, even though
    // the section it points to may come later.
    const struct {
        const char* text;
        int code;
        std::string why;
    } cases[] = {
        {"", ADMM_UNEXPECTED_EOF, "the file is empty: it must start with MODEL"},
        {"MODELX", ADMM_IO_BAD_FIELD, "line 1: the file must start with MODEL and the model's name"},
        {"MODEL\n\n", ADMM_IO_BAD_FIELD, "line 2: a blank line where a section name " + sections + " must stand"},
        {"MODEL\nVAR\n  () 0 x\n\n", ADMM_IO_BAD_FIELD,
         "line 4: a blank line where a section name " + sections + " must stand"},
        {"MODEL\n  MIN V0", ADMM_IO_BAD_FIELD, "line 2: the objective must be an expression reference such as E0"},
        {"MODEL\n  FOO E0", ADMM_IO_BAD_FIELD, "line 2: \"FOO\" is neither MIN nor MAX"},
        {"MODEL\n VAR\n  () 0 x", ADMM_IO_BAD_FIELD, "line 2: \"VAR\" is neither MIN nor MAX"},
        {"MODEL\nBOGUS", ADMM_IO_BAD_FIELD, "line 2: \"BOGUS\" is not a section name " + sections},
        {"MODEL\nVAR\n  () 0 x\n VAR", ADMM_IO_BAD_SHAPE,
         "line 4: VAR record 1: a shape is written as (n, m, ...): whole sizes of at least 0, each comma followed by "
         "a blank"},
        {"MODEL\nEXPR\n  ADD V0\nVAR\n  () 0 x", ADMM_BAD_ARG_NUM,
         "line 3: EXPR record 0: \"ADD\" takes 2 operands, not 1"},
        {"MODEL\nEXPR\n  XYZ V0\nVAR\n  () 0 x", ADMM_IO_BAD_FIELD,
         "line 3: EXPR record 0: \"XYZ\" is not an operator or function tag"},
        {"MODEL\nEXPR\n  SUM V0\n  NEG\nVAR\n  () 0 x", ADMM_BAD_ARG_NUM,
         "line 4: EXPR record 1: \"NEG\" takes 1 operand, not 0"},
        {"MODEL\nEXPR\n  SUM V0 7\nVAR\n  () 0 x", ADMM_IO_BAD_FIELD,
         "line 3: EXPR record 0: operand 1 is not a reference (a letter of R, A, S, D, P, V, E and an index, such as "
         "V0)"},
        {"MODEL\nVAR\n  (2,3) 0 x", ADMM_IO_BAD_SHAPE, "line 3: VAR record 0: " + shapeForm},
        {"MODEL\nVAR\n  (2, -3) 0 x", ADMM_IO_BAD_SHAPE, "line 3: VAR record 0: " + shapeForm},
        {"MODEL\nVAR\n  () 0", ADMM_IO_BAD_FIELD, "line 3: VAR record 0: the name after the attribute mask is missing"},
        {"MODEL\nVAR\n  () x", ADMM_IO_BAD_FIELD,
         "line 3: VAR record 0: the attribute mask after the shape must be a whole number"},
        {"MODEL\nVAR\n  () 0 x\n  () 0 x", ADMM_NAME_DUPLICATED, "line 4: VAR record 1: a second variable named \"x\""},
        {"MODEL\nPARAM\n  () 0 p\n  () 0 p", ADMM_NAME_DUPLICATED,
         "line 4: PARAM record 1: a second parameter named \"p\""},
        {"MODEL\nDENSE\n  () 0\n  1E5", ADMM_IO_BAD_FIELD, "line 4: DENSE record 1: value 0 of the line is not a number"},
        {"MODEL\nDENSE\n  1\n  () 0", ADMM_IO_BAD_FIELD,
         "line 4: DENSE record 1: a header (shape and first position) after a line of values: every header of the "
         "section comes first"},
        {"MODEL\nDENSE\n  (2) x", ADMM_IO_BAD_FIELD,
         "line 3: DENSE record 0: the first value's position after the shape must be a whole number of at least 0"},
        {"MODEL\nSPARSE\n  (2) 1 0\n  -1 5", ADMM_INVALID_IDX,
         "line 4: SPARSE record 1: entry 0 of the line has a negative index"},
        {"MODEL\nSPARSE\n  (2) 1 0\n  1 x", ADMM_IO_BAD_FIELD,
         "line 4: SPARSE record 1: the value of entry 0 of the line is not a number"},
        {"MODEL\nCONSTR\n  XX V0 V0\nVAR\n  () 0 x", ADMM_IO_BAD_FIELD,
         "line 3: CONSTR record 0: \"XX\" is not a constraint sense (LE, EQ, GE, NSD or PSD)"},
        {"MODEL\nCONSTR\n  LE V0", ADMM_IO_BAD_FIELD,
         "line 3: CONSTR record 0: a constraint needs two references, such as E1 D0, after its sense"},
        {"MODEL\nRANGE\n  0 2 1", ADMM_IO_BAD_FIELD,
         "line 3: RANGE record 0: a range row holds four whole numbers: start, stop, step and 0 or 1 (whether "
         "another row follows)"},
        // Every reference, start and count must name what the file holds.
        {"MODEL\n  MIN E0", ADMM_IO_BAD_FIELD, "line 2: the objective refers to E0, but the file holds 0 expressions"},
        {"MODEL\n  MIN E1\nEXPR\n  SUM V0\nVAR\n  (2) 0 x", ADMM_IO_BAD_FIELD,
         "line 2: the objective refers to E1, but the file holds 1 expression"},
        {"MODEL\nCONSTR\n  LE V1 V0\nVAR\n  () 0 x", ADMM_IO_BAD_FIELD,
         "line 3: CONSTR record 0: the side V1 names nothing the file holds (it holds 1 variable)"},
        {"MODEL\nCONSTR\n  LE R0 V0\nVAR\n  () 0 x", ADMM_IO_BAD_FIELD,
         "line 3: CONSTR record 0: a range is not a constraint side"},
        {"MODEL\nCONSTR\n  LE E0 E0\nEXPR\n  SUM V3\nVAR\n  (2) 0 x", ADMM_IO_BAD_FIELD,
         "line 5: EXPR record 0: operand 0 refers to V3, but the file holds 1 variable"},
        {"MODEL\nCONSTR\n  LE E0 E0\nEXPR\n  SUM D0\nDENSE\n  (3) 1\n  1 2 3", ADMM_IO_BAD_FIELD,
         "line 7: D0: the data of shape (3) need 3 values from position 1, but the DENSE section holds 3 values"},
        {"MODEL\nCONSTR\n  LE E0 E0\nEXPR\n  SUM D0\nDENSE\n  (3) -1\n  1 2 3", ADMM_IO_BAD_FIELD,
         "line 7: DENSE record 0: the first value's position after the shape must be a whole number of at least 0"},
        {"MODEL\nCONSTR\n  LE E0 E0\nEXPR\n  SUM S0\nSPARSE\n  (3) 2 0\n  0 1", ADMM_IO_BAD_FIELD,
         "line 7: S0: the data need 2 entries from position 0, but the SPARSE section holds 1 entry"},
        {"MODEL\nCONSTR\n  LE E0 E0\nEXPR\n  SUM S0\nSPARSE\n  (2, 2) 1 0\n  4 1", ADMM_INVALID_IDX,
         "line 7: S0: entry 0 has the index 4, outside the shape (2, 2)"},
        {"MODEL\nCONSTR\n  LE E0 E0\nEXPR\n  SLC V0 R1\nVAR\n  (3) 0 x\nRANGE\n  0 2 1 0", ADMM_IO_BAD_FIELD,
         "line 5: EXPR record 0: operand 1 refers to R1, but the RANGE section holds 1 range"},
        {"MODEL\nCONSTR\n  LE E0 E0\nEXPR\n  SLC V0 R0\nVAR\n  (3) 0 x\nRANGE\n  0 2 1 1", ADMM_IO_BAD_FIELD,
         "line 9: the last range row says another row follows, but the RANGE section ends"},
        {"MODEL\nCONSTR\n  LE E0 E0\nRANGE\n  0 2 1 0\nEXPR\n  SLC V0 R0\nVAR\n  (3) 0 x", ADMM_IO_BAD_FIELD,
         "line 7: EXPR record 0: operand 1 refers to R0, but no RANGE section follows the expressions"},
        {"MODEL\nCONSTR\n  LE E0 E0\nEXPR\n  RSP V0 A2\nVAR\n  (3) 0 x\nSHAPE\n  (3)", ADMM_IO_BAD_FIELD,
         "line 5: EXPR record 0: operand 1 refers to A2, but the SHAPE section holds 1 shape"},
        {"MODEL\nVAR\n  () 0 x\nVAR\n  () 0 y", ADMM_IO_BAD_FIELD, "line 4: a second VAR section"},
        // No expression may refer to itself or to a later one.
        {"MODEL\nCONSTR\n  LE E0 E0\nEXPR\n  NEG E0", ADMM_IO_BAD_FIELD,
         "line 5: EXPR record 0: operand 0 refers to E0, which is not an earlier expression"},
        {"MODEL\nCONSTR\n  LE E0 E0\nEXPR\n  NEG E1\n  NEG V0\nVAR\n  () 0 x", ADMM_IO_BAD_FIELD,
         "line 5: EXPR record 0: operand 0 refers to E1, which is not an earlier expression"},
        // Shapes are derived at the end.
        {"MODEL\nCONSTR\n  LE E0 E0\nEXPR\n  ADD V0 V1\nVAR\n  (2) 0 x\n  (3) 0 y", ADMM_SHAPE_MISMATCHED,
         "line 5: EXPR record 0: the shapes of its operands do not combine"},
    };
    // The data rows turn on off-by-one limits: shape (3) from position 1 needs positions 1 to 3
    // while three values fill 0 to 2, and shape (2, 2) has the indices 0 to 3, so 4 is the first
    // one outside.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The name gives the untouched check something to lose: a reader that reset or renamed the
        // model before failing would change the state. A name alone does not make a model
        // non-empty, or these reads would not get as far as the text.
        ModelPtr h = newModel("keep");
        const ModelState before = stateOf(h.get());
        ADMM::IStringStream in(c.text);
        std::string why;
        EXPECT_EQ(readModel(*h, in, &why), c.code);
        EXPECT_EQ(why, c.why);
        EXPECT_EQ(stateOf(h.get()), before);
    }
}

// Through the C interface the refusal names the file; a file that cannot be
// opened says why (the system's reason).
TEST(ModelReader, FileRefusalsNameTheFileTheLineAndTheReason) {
    std::string log;
    // The sink holds a reference to the local log, so the previous one must be back in place
    // before this test returns. The checks up to that point are EXPECTs, because a failing ASSERT
    // would leave the function with the sink still installed.
    const util::LogSink previous =
        util::setLogSink([&log](util::LogLevel, std::string_view text) { log.append(text); });
    const std::string dir = scratchDir();
    const std::string missing = dir + "nonexist.admm";
    SdkModel* h = nullptr;
    EXPECT_EQ(admm_create(&h, nullptr, missing.c_str(), nullptr), ADMM_IO_ERROR);
    // A create that fails still hands out a model, which the caller has to destroy.
    admm_destroy(h);
    EXPECT_EQ(log, "cannot open the model file \"" + missing + "\": No such file or directory\n");

    log.clear();
    const std::string bad = dir + "bad.admm";
    spit(bad, "MODEL m\n  MIN E0\nEXPR\n  SUM V0\n  FOO V0\nVAR\n  (2) 0 x\n");
    ModelPtr m = newModel();
    EXPECT_EQ(admm_model_read(m.get(), bad.c_str()), ADMM_IO_BAD_FIELD);
    EXPECT_EQ(log, "model file \"" + bad + "\", line 5: EXPR record 1: \"FOO\" is not an operator or function tag\n");
    util::setLogSink(previous);
}

TEST(ModelReader, NonEmptyModelRefused) {
    ModelPtr h = newModel();
    int x;
    // A single variable that nothing uses is enough to make the model non-empty. The file itself
    // is good, as the demo test reads the same text, so the refusal can only come from the model.
    ASSERT_EQ(admm_add_var(h.get(), 0, nullptr, "y", 0, &x), ADMM_OKAY);
    const ModelState before = stateOf(h.get());
    const std::string dir = scratchDir();
    spit(dir + "demo.txt", kDemoText);
    EXPECT_EQ(admm_model_read(h.get(), (dir + "demo.txt").c_str()), ADMM_IO_BAD_FIELD);
    EXPECT_EQ(stateOf(h.get()), before);
}

TEST(ModelReader, FailedCreateHandsOutAnEmptyModel) {
    const std::string dir = scratchDir();
    // The demo text ends without a line feed, so the first one closes its last line and the second
    // adds a blank line where a section name must stand. The error comes after all real content,
    // when a reader that stored rows as it went would already have filled the tables.
    spit(dir + "bad.txt", std::string(kDemoText) + "\n\n");
    SdkModel* h = nullptr;
    EXPECT_EQ(admm_create(&h, nullptr, (dir + "bad.txt").c_str(), nullptr), ADMM_IO_BAD_FIELD);
    ASSERT_NE(h, nullptr);
    ModelPtr owned(h);
    EXPECT_TRUE(modelIsEmpty(*h));
    // Looks at the tables themselves, so a row left over from the failed read is found in
    // whichever table it lies.
    for (int t = 0; t < STORE_TABLE_COUNT; ++t) EXPECT_EQ(h->store->rowCount(t), 0) << t;
    SdkModel* missing = nullptr;
    EXPECT_EQ(admm_create(&missing, nullptr, (dir + "none.txt").c_str(), nullptr), ADMM_IO_ERROR);
    admm_destroy(missing);
}

TEST(ModelReader, GeneratedNamesSkipThoseRead) {
    ModelPtr h = newModel();
    // The interface refuses a variable name that starts with "$", but the reader must take it,
    // since models with generated names are written with them. Such a name can then meet the ones
    // generated after the read.
    ASSERT_EQ(readFromString(h.get(), "MODEL\nCONSTR\n  LE V0 V0\nVAR\n  () 0 $v2"), ADMM_OKAY);
    int a, b;
    // A null name asks for a generated one. Two variables are added so that a clash on either the
    // first or the second generated name is caught.
    ASSERT_EQ(admm_add_var(h.get(), 0, nullptr, nullptr, 0, &a), ADMM_OKAY);
    ASSERT_EQ(admm_add_var(h.get(), 0, nullptr, nullptr, 0, &b), ADMM_OKAY);
    const char *n0, *n1, *n2;
    admm_get_var(h.get(), 0, nullptr, nullptr, &n0, nullptr);
    admm_get_var(h.get(), a, nullptr, nullptr, &n1, nullptr);
    admm_get_var(h.get(), b, nullptr, nullptr, &n2, nullptr);
    EXPECT_NE(std::string(n1), n0);
    EXPECT_NE(std::string(n2), n0);
    EXPECT_NE(std::string(n1), n2);
}

TEST(ModelReader, CorruptOrTruncatedCompressedInputIsAnIoError) {
    ModelPtr h = newModel("demo");
    buildDemoModel(h.get());
    const std::string dir = scratchDir();
    for (const char* name : {"m.gz", "m.bz2"}) {
        const std::string path = dir + name;
        ASSERT_EQ(admm_model_write(h.get(), path.c_str()), ADMM_OKAY);
        const std::string good = slurp(path);
        ModelPtr ok = newModel();
        // Shows that the undamaged file can be read, so the refusals below come from the damage
        // alone.
        ASSERT_EQ(admm_model_read(ok.get(), path.c_str()), ADMM_OKAY) << name;
        const std::string bad = dir + "bad_" + name;
        // The cut in the middle loses content. The two near the end lose only bytes of the closing
        // checksum and length fields, when the text may already be complete, so the reader has to
        // follow the stream to its proper end before it accepts the model.
        for (std::size_t cut : {good.size() / 2, good.size() - 4, good.size() - 1}) {
            spit(bad, good.substr(0, cut));
            ModelPtr m = newModel();
            EXPECT_EQ(admm_model_read(m.get(), bad.c_str()), ADMM_IO_ERROR) << name << " cut " << cut;
            EXPECT_TRUE(modelIsEmpty(*m));
        }
        std::string flipped = good;
        // Flips four bits of the middle byte and keeps the length. Whether the decoder trips over
        // it or only the checksum does, the answer must be the I/O error and not a complaint about
        // the text that came out.
        flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x55);
        spit(bad, flipped);
        ModelPtr m = newModel();
        EXPECT_EQ(admm_model_read(m.get(), bad.c_str()), ADMM_IO_ERROR) << name << " flipped";
        EXPECT_TRUE(modelIsEmpty(*m));
    }
    // Two bzip2 streams one after the other read as one text.
    const std::string part1 = "MODEL demo\nCONSTR\n  LE V0 V0\n", part2 = "VAR\n  () 0 x";
    std::string joined;
    for (const std::string& part : {part1, part2}) {
        // bzip2 asks for room of the input size plus one percent and 600 bytes, because short
        // input can grow; 1000 extra bytes cover that for these small parts.
        std::vector<char> out(part.size() + 1000);
        // Goes in as the capacity of the buffer and comes back as the number of bytes used, which
        // is what gets appended.
        unsigned int outLen = static_cast<unsigned>(out.size());
        ASSERT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &outLen, const_cast<char*>(part.data()),
                                           static_cast<unsigned>(part.size()), 9, 0, 30),
                  BZ_OK);
        joined.append(out.data(), outLen);
    }
    spit(dir + "two.bz2", joined);
    ModelPtr two = newModel();
    EXPECT_EQ(admm_model_read(two.get(), (dir + "two.bz2").c_str()), ADMM_OKAY);
    // The variable stands only in the second stream, so a reader that stopped at the end of the
    // first would not have this row, and V0 in the constraint would refer to nothing.
    EXPECT_EQ(two->store->rowCount(TABLE_VAR), 1);
}

// A data line holding only blanks has no first character: the reader must not
// look past its end for a shape (found by fuzzing; the sanitizer build of the
// fuzz target checks the read). Such a line carries no values.
TEST(ModelReader, BlankOnlyDataLinesCarryNoValues) {
    // A line of blanks is not the same as an empty line. It starts with a blank and so still
    // belongs to the section, whereas an empty line is refused as a missing section name. The
    // values on the line after it are read as usual.
    const char* cases[] = {"MODEL\nSPARSE\n  (2) 1 0\n   \n  1 5\n", "MODEL\nDENSE\n  (2) 0\n \t \n  1 2\n"};
    for (const char* text : cases) {
        ModelPtr h = newModel();
        EXPECT_EQ(readFromString(h.get(), text), ADMM_OKAY) << text;
    }
}

}  // namespace model_file_test
