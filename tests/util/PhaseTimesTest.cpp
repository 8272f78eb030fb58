#include "util/PhaseTimes.h"

#include <gtest/gtest.h>

#include <thread>

namespace phase_times_test {

namespace {

void spin() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    while (std::chrono::steady_clock::now() < until) {
    }
}

// A timer inside another of its phase adds nothing (the outer one covers
// it); a factorisation while the set-up runs (on any thread) adds to the
// set-up factorisations too, one outside the set-up or nested in another
// factorisation does not.
TEST(PhaseTimes, NestedTimersCountOnceAndSetUpFactorisationsApart) {
    util::resetPhaseTimes();
    {
        const util::PhaseTimer setUp(util::kSetUp);
        const util::PhaseTimer factorisation(util::kFactorisations);
        spin();
        const util::PhaseTimer again(util::kFactorisations);
        spin();
    }
    EXPECT_GT(util::phaseSeconds(util::kFactorisations), 0.0);
    EXPECT_EQ(util::phaseSeconds(util::kSetUpFactorisations), util::phaseSeconds(util::kFactorisations));
    EXPECT_GE(util::phaseSeconds(util::kSetUp), util::phaseSeconds(util::kFactorisations));

    util::resetPhaseTimes();
    {
        const util::PhaseTimer factorisation(util::kFactorisations);
        spin();
        const util::PhaseTimer setUp(util::kSetUp);
        const util::PhaseTimer inner(util::kFactorisations);
        spin();
    }
    EXPECT_GT(util::phaseSeconds(util::kFactorisations), 0.0);
    EXPECT_EQ(util::phaseSeconds(util::kSetUpFactorisations), 0.0);

    // The set-up's factorisations on another thread count as the set-up's.
    util::resetPhaseTimes();
    {
        const util::PhaseTimer setUp(util::kSetUp);
        std::thread([] {
            const util::PhaseTimer factorisation(util::kFactorisations);
            spin();
        }).join();
    }
    EXPECT_GT(util::phaseSeconds(util::kFactorisations), 0.0);
    EXPECT_EQ(util::phaseSeconds(util::kSetUpFactorisations), util::phaseSeconds(util::kFactorisations));
    EXPECT_STREQ(util::phaseName(util::kSetUpFactorisations), "set-up factorisations");
}

}  // namespace

}  // namespace phase_times_test
