// The three terminal rules every ADMM solver asks: convergence, detected
// unboundedness and detected primal infeasibility.
#pragma once

#include <functional>
#include <string>

#include "admm/SolverInterfaces.h"

namespace zq {

class TerminalCheckerFun : public TerminalChecker {
public:
    using Rule = std::function<int(const ADMM&)>;
    TerminalCheckerFun(std::string name, int32_t priority, Rule fn);
    std::string name() const override { return name_; }
    int check(const ADMM& solver) const override { return fn_(solver); }

private:
    std::string name_;
    Rule fn_;
};

// Values of the residual histories the infeasibility rule reads; the rings
// of those histories hold at least this many whatever the history length.
inline constexpr int32_t kInfeasibleWindow = 50;

// "unboundedDetect" (100), "optCheck" (99), "infeasibleDetect" (95).
TerminalCheckerList makeDefaultTerminalCheckers();

// Residuals within the tolerances, the relative objective gap below the
// settings' gap, and the tolerances above the residuals' rounding.
bool isConverged(const ADMM& solver);
int optCheck(const ADMM& solver);
int unboundedDetect(const ADMM& solver);
// Prints a diagnostic block when it fires. The environment variables
// ADMM_DEBUG_INFEASIBLE_TRAP and ADMM_EXIT_ON_INFEASIBLE are debugging aids
// that stop in a debugger or end the process; without them the rule returns 2.
int infeasibleDetect(const ADMM& solver);

// The debugging aids of every infeasibility report: a debugger trap when
// ADMM_DEBUG_INFEASIBLE_TRAP is set, the end of the process (status 88, after
// "[DEBUG] exiting due to infeasible rule") when ADMM_EXIT_ON_INFEASIBLE is
// set; nothing when they are not.
void infeasibleDebugTrap();
void infeasibleDebugExit();

}  // namespace zq
