// A test solver derived from the ADMM base: its stages run scripted steps and
// its residuals come from a script of the iteration count, so the frame's
// schedule, rules and output can be checked without a real model.
#pragma once

#include <chrono>
#include <functional>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "admm/ADMM.h"
#include "rawmodel/RawModel.h"
#include "util/Log.h"
#include "util/OptionTable.h"

namespace admmtest {

struct Residuals {
    double primal = 0, dual = 0, objective = 0, alm = 0, metric = 0;
};

class ScriptedSolver : public zq::ADMM {
public:
    // Status of step (stage, member) at an iteration; 1 by default.
    std::function<int(int stage, int member, int iteration)> step;
    std::function<Residuals(int iteration)> residuals;
    std::vector<int> residualIterations;  // iteration count at each computeResiduals
    std::vector<std::pair<double, double>> rescales;
    std::vector<std::vector<int>> layout = {{1}};  // members per stage
    double pScale = 0, dScale = 0;
    int setupStatus = 0;
    bool extracted = false;
    bool setupRan = false;
    double setupSeconds = 0;     // how long setup takes
    std::vector<double> point;  // what getXZ hands out (as x)

    std::pair<std::vector<double>, std::vector<double>> getXZ() const override { return {point, {}}; }

    int32_t setup() override {
        setupRan = true;
        if (setupSeconds > 0) std::this_thread::sleep_for(std::chrono::duration<double>(setupSeconds));
        stages.clear();
        for (size_t s = 0; s < layout.size(); ++s)
            for (int m = 0; m < static_cast<int>(layout[s].size()); ++m)
                addSubSolver(static_cast<int>(s), static_cast<int32_t>(s * 1000 + m), &ScriptedSolver::runStep);
        resetHistory();
        return setupStatus;
    }
    void computeResiduals() override {
        residualIterations.push_back(iteration);
        if (!residuals) return;
        const Residuals r = residuals(iteration);
        primalResidual = r.primal;
        dualResidual = r.dual;
        primalObjective = r.objective;
        almObjective = r.alm;
        metric1 = r.metric;
    }
    double primalResidualScale() const override { return pScale; }
    double dualResidualScale() const override { return dScale; }
    void rescaleDual(double oldRho, double newRho) override { rescales.emplace_back(oldRho, newRho); }
    void extractSolution() override { extracted = true; }

    static zq::StepStatus runStep(void* owner, int32_t argument) {
        auto* self = static_cast<ScriptedSolver*>(owner);
        if (!self->step) return zq::StepStatus::Done;
        return zq::stepFromCode(self->step(argument / 1000, argument % 1000, self->iteration));
    }
};

// Collects what goes to the console while alive.
class CapturedLog {
public:
    CapturedLog() {
        previous_ = util::setLogSink([this](util::LogLevel level, std::string_view text) {
            (level >= util::LogLevel::Warning ? err : out).append(text);
        });
    }
    ~CapturedLog() { util::setLogSink(previous_); }
    std::string out, err;

private:
    util::LogSink previous_;
};

// Settings from the option table with a quiet, fast schedule.
inline AdmmSettings quietSettings() {
    defineAdmmOptions();
    AdmmSettings s = AdmmSettings::fromGlobalOptions();
    s.verbose_level = 3;
    return s;
}

}  // namespace admmtest
