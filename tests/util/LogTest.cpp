/*
 * Checks the logging functions by swapping in a sink that records the level and text of each
 * message, then comparing the records. The fixture installs the sink before a test and afterwards
 * resets sink, threshold and file, since these settings outlive a single test and would leak into
 * the next. One test skips the fixture so that messages reach the real console streams.
 */
#include "util/Log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "util/Option.h"
#include "util/StringUtil.h"

namespace log_test {

namespace {

struct Captured {
    std::vector<std::pair<util::LogLevel, std::string>> lines;
};

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sink captures this, so it has to be removed before the fixture is destroyed. The
        // text is copied because a string_view does not own its characters.
        previous_ = util::setLogSink([this](util::LogLevel level, std::string_view text) {
            captured_.lines.emplace_back(level, std::string(text));
        });
    }
    void TearDown() override {
        util::setLogSink(std::move(previous_));
        util::setLogThreshold(util::LogLevel::Detail);
        util::setLogFile(nullptr);
    }
    Captured captured_;
    util::LogSink previous_;
};

TEST_F(LogTest, SinkReceivesLevelAndFormattedText) {
    util::logf(util::LogLevel::Summary, "%d rows, %.2f s\n", 3, 1.5);
    util::logErr("bad %s\n", "thing");
    ASSERT_EQ(captured_.lines.size(), 2u);
    EXPECT_EQ(captured_.lines[0].first, util::LogLevel::Summary);
    EXPECT_EQ(captured_.lines[0].second, "3 rows, 1.50 s\n");
    EXPECT_EQ(captured_.lines[1].first, util::LogLevel::Error);
    EXPECT_EQ(captured_.lines[1].second, "bad thing\n");
}

TEST_F(LogTest, ThresholdDropsLowerLevels) {
    util::setLogThreshold(util::LogLevel::Warning);
    util::logOut("dropped\n");
    // A message exactly at the threshold passes; only levels below it are dropped.
    util::logf(util::LogLevel::Warning, "kept\n");
    ASSERT_EQ(captured_.lines.size(), 1u);
    EXPECT_EQ(captured_.lines[0].second, "kept\n");
}

TEST_F(LogTest, AttachedFileGetsACopyOfEveryMessage) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(util::setLogFile(file), nullptr);
    util::logOut("a=%d\n", 1);
    util::logErr("b\n");
    // Detaching hands back the same pointer with the file still open, so the test can rewind, read
    // and close it.
    EXPECT_EQ(util::setLogFile(nullptr), file);
    util::logOut("not in file\n");
    std::rewind(file);
    char buffer[64] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    EXPECT_EQ(std::string(buffer, n), "a=1\nb\n");
    // The sink saw three messages and the file two: the file receives a copy, and detaching it
    // does not silence the sink.
    EXPECT_EQ(captured_.lines.size(), 3u);
}

TEST(LogConsoleTest, LevelsChooseTheConsoleStream) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    util::logOut("to out\n");
    util::logf(util::LogLevel::Warning, "to err\n");
    util::logFlush();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to err\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "to out\n");
}

// The library's own messages reach a replaced writer, each at its level and
// with its text unchanged, instead of the console streams.
TEST_F(LogTest, LibraryMessagesGoThroughTheSink) {
    op::IntOption option("TestSink", "sink_count", "sink_count", "h", "", 0, {0, 10}, nullptr,
                         nullptr);
    EXPECT_FALSE(option.parse("-sink_count=x"));
    // Compressed rows: the entries of row r sit at start[r] up to start[r + 1], so row 0 holds 1
    // in column 0 and row 1 holds 2 in column 1.
    const double diag[] = {1, 2};
    const int start[] = {0, 1, 2};
    const int cols[] = {0, 1};
    util::printSparseMatrix(2, diag, start, cols);
    ASSERT_EQ(captured_.lines.size(), 2u);
    EXPECT_EQ(captured_.lines[0].first, util::LogLevel::Error);
    EXPECT_EQ(captured_.lines[0].second,
              "ERROR! value <x> is not a number for option \"sink_count\".\n");
    EXPECT_EQ(captured_.lines[1].first, util::LogLevel::Info);
    const std::string rule(34, '=');
    EXPECT_EQ(captured_.lines[1].second, rule + "\n1.000000, 0, \n0 , 2.000000, \n" + rule + "\n");

    // Above the threshold of a quiet run the same messages are dropped.
    util::setLogThreshold(util::LogLevel::Fatal);
    // Only the message is suppressed; the parse itself still fails.
    EXPECT_FALSE(option.parse("-sink_count=y"));
    util::printSparseMatrix(2, diag, start, cols);
    EXPECT_EQ(captured_.lines.size(), 2u);
}

}  // namespace

}  // namespace log_test
