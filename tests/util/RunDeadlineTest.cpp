// The run deadline of a thread: a passed deadline throws at the next clock
// reading, which the tally of reported work makes every kDeadlineWork units;
// no deadline, a limit of 0, and other threads never throw; a nested
// deadline gives the outer one back.
#include "util/RunDeadline.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

#include "util/ProcessInfo.h"

namespace run_deadline_test {

namespace {

using util::RunDeadline;
using util::RunDeadlinePassed;


TEST(RunDeadline, APassedDeadlineThrowsAtTheNextClockReading) {
    const RunDeadline deadline(util::secondsSinceFirstCall() - 2.0, 1.0);
    // The tally reads the clock once it reaches kDeadlineWork units.
    for (std::size_t i = 0; i + 1 < util::kDeadlineWork; ++i) ASSERT_NO_THROW(util::checkRunDeadline());
    try {
        util::checkRunDeadline();
        ADD_FAILURE() << "no throw at the clock reading";
    } catch (const RunDeadlinePassed& e) {
        EXPECT_EQ(e.seconds, 1.0);
    }
    EXPECT_THROW(util::checkRunDeadline(util::kDeadlineWork), RunDeadlinePassed);
    EXPECT_THROW(util::checkRunDeadlineNow(), RunDeadlinePassed);
}

TEST(RunDeadline, NoDeadlineNeverThrows) {
    struct Row {
        const char* name;
        double limit;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const Row row : {Row{"limit 0", 0.0}, Row{"negative limit", -1.0}, Row{"infinite limit", inf},
                          Row{"NaN limit", std::numeric_limits<double>::quiet_NaN()}}) {
        SCOPED_TRACE(row.name);
        const RunDeadline deadline(util::secondsSinceFirstCall() - 10.0, row.limit);
        EXPECT_NO_THROW(util::checkRunDeadline(10 * util::kDeadlineWork));
        EXPECT_NO_THROW(util::checkRunDeadlineNow());
    }
    EXPECT_NO_THROW(util::checkRunDeadlineNow());  // outside any run
    const RunDeadline future(util::secondsSinceFirstCall(), 1e6);
    EXPECT_NO_THROW(util::checkRunDeadline(10 * util::kDeadlineWork));
}

TEST(RunDeadline, OtherThreadsAndTheOuterScopeAreUntouched) {
    const RunDeadline outer(util::secondsSinceFirstCall(), 1e6);
    {
        const RunDeadline inner(util::secondsSinceFirstCall() - 2.0, 1.0);
        bool threw = true;
        std::thread other([&threw] {
            try {
                util::checkRunDeadlineNow();
                threw = false;
            } catch (const RunDeadlinePassed&) {
            }
        });
        other.join();
        EXPECT_FALSE(threw);
        EXPECT_THROW(util::checkRunDeadlineNow(), RunDeadlinePassed);
    }
    EXPECT_NO_THROW(util::checkRunDeadlineNow());  // the outer deadline is back
}

}  // namespace

}  // namespace run_deadline_test
