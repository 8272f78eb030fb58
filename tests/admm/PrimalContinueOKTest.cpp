/*
 * Drives PrimalContinueOK with a solver whose x and z are plain vectors. Ten pushed objectives
 * fill the history, repeated check calls build a streak, and once check answers true the test
 * calls apply, which extrapolates x and z from the snapshots check took. The accelerator works on
 * the solver's own state, so history, residuals and model have to be in place before the first
 * check.
 */
#include "admm/PrimalContinueOK.h"

#include <gtest/gtest.h>

#include <vector>

#include "admm/ScriptedSolver.h"

namespace primal_continue_ok_test {

namespace {

// A solver with an x and a z iterate the accelerator can read and move.
class IterateSolver : public admmtest::ScriptedSolver {
public:
    std::vector<double> x = {1, 2}, z = {3};
    std::vector<double> getX() const override { return x; }
    std::vector<double> getZ() const override { return z; }
    void setX(const std::vector<double>& v) override { x = v; }
    void setZ(const std::vector<double>& v) override { z = v; }
};

void prepare(IterateSolver& s, zq::RawModel& model, double firstObjective) {
    s.settings = admmtest::quietSettings();
    s.settings.abs_epsilon = s.settings.rel_epsilon = 1e-6;
    s.resetHistory();
    s.pScale = s.dScale = 1e3;  // tolerances 1e-3
    s.model = &model;
    for (int i = 0; i < 10; ++i) {
        s.primalObjective = firstObjective - i;
        s.pushHistory();
    }
}

TEST(PrimalContinueOK, StreakSnapshotThenExtrapolationWithGrowingFactor) {
    IterateSolver s;
    zq::RawModel model;
    prepare(s, model, -1);  // objectives -1 .. -10
    zq::PrimalContinueOK acc;
    std::vector<bool> answers;
    // Nothing in the solver changes between these calls; only the accelerator's streak grows. On
    // the ninth call streak and threshold both stand at 9, and the snapshots are taken.
    for (int i = 0; i < 9; ++i) answers.push_back(acc.check(s));
    EXPECT_EQ(answers, (std::vector<bool>{false, false, false, false, false, false, false, false, true}));
    EXPECT_EQ(acc.applicability, 0);
    EXPECT_EQ(acc.streak, 9);
    EXPECT_EQ(acc.threshold, 9);
    // The last of the ten pushes: -1 - 9.
    EXPECT_EQ(acc.recordedObjective, -10);
    EXPECT_EQ(acc.xSnapshot, (std::vector<double>{1, 2}));

    s.x = {2, 2};
    s.z = {1};
    const size_t residualsBefore = s.residualIterations.size();
    // Each entry goes on from its new value by the factor times its change since the snapshot:
    // x[0] moved 2 - 1 = 1 and z[0] moved 1 - 3 = -2, so 1.8 gives 3.8 and -2.6.
    acc.apply(s);
    EXPECT_EQ(s.x, (std::vector<double>{2 + 1.8 * 1, 2}));
    EXPECT_EQ(s.z, (std::vector<double>{1 + 1.8 * (1 - 3)}));
    EXPECT_EQ(acc.xSnapshot, s.x);
    EXPECT_EQ(s.residualIterations.size(), residualsBefore + 1);
    // Each apply multiplies the factor by 2.5, here from 1.8.
    EXPECT_DOUBLE_EQ(acc.factor, 4.5);

    // The objective has not fallen below the recorded level: no action, no reset.
    EXPECT_FALSE(acc.check(s));
    EXPECT_EQ(acc.streak, 9);
    // 4.5 x 2.5 = 11.25; the next product, 28.125, is capped at 20.
    for (double expected : {11.25, 20.0, 20.0}) {
        acc.apply(s);
        EXPECT_DOUBLE_EQ(acc.factor, expected);
    }

    // A large dual step resets everything but the recorded objective.
    s.dualStepNorm = 4;
    EXPECT_FALSE(acc.check(s));
    EXPECT_EQ(acc.streak, 0);
    EXPECT_EQ(acc.threshold, 7);
    EXPECT_DOUBLE_EQ(acc.factor, 1.8);
    EXPECT_TRUE(acc.xSnapshot.empty() && acc.zSnapshot.empty());
    EXPECT_EQ(acc.recordedObjective, -10);
}

TEST(PrimalContinueOK, ResetsAndStops) {
    struct Case {
        const char* label;
        double firstObjective;
        int pushes;
        double primalResidual, dualResidual;
        int expectedStreak;  // after 9 checks
    };
    const std::vector<Case> cases = {
        {"positive objective stops at seven", 19, 10, 0, 0, 7},
        {"flat objective resets", -1, 10, 0, 0, 0},
        {"short history resets", -1, 9, 0, 0, 0},
        {"primal residual far off", -1, 10, 1, 0, 0},
        {"dual residual at ten tolerances", -1, 10, 0, 1e-2, 0},
    };
    for (const Case& c : cases) {
        IterateSolver s;
        zq::RawModel model;
        s.settings = admmtest::quietSettings();
        s.settings.abs_epsilon = s.settings.rel_epsilon = 1e-6;
        s.resetHistory();
        s.pScale = s.dScale = 1e3;
        s.model = &model;
        // The flat case falls by 0.001 a push, from -1 to -1.009, where the others fall by 1.
        const bool flat = std::string(c.label).find("flat") != std::string::npos;
        for (int i = 0; i < c.pushes; ++i) {
            s.primalObjective = c.firstObjective - (flat ? 0.001 * i : i);
            s.pushHistory();
        }
        // Set after the pushes, so only the current residuals are off, not those in the history.
        s.primalResidual = c.primalResidual;
        s.dualResidual = c.dualResidual;
        zq::PrimalContinueOK acc;
        for (int i = 0; i < 9; ++i) EXPECT_FALSE(acc.check(s)) << c.label;
        EXPECT_EQ(acc.streak, c.expectedStreak) << c.label;
        EXPECT_TRUE(acc.xSnapshot.empty()) << c.label;
    }
}

TEST(PrimalContinueOK, OffWithoutARawModel) {
    IterateSolver s;
    zq::RawModel model;
    prepare(s, model, -1);
    s.model = nullptr;
    zq::PrimalContinueOK acc;
    // Three more calls than the nine that suffice with a model.
    for (int i = 0; i < 12; ++i) EXPECT_FALSE(acc.check(s));
    EXPECT_EQ(acc.applicability, 1);
    EXPECT_EQ(acc.streak, 0);
}

}  // namespace

}  // namespace primal_continue_ok_test
