// The three kinds of small objects an ADMM solver owns in lists: parameter
// strategies (propose rho and alpha), terminal checkers (decide whether the run
// may stop) and accelerators (may move the iterate after a residual check).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zq {

class ADMM;

class ParameterStrategy {
public:
    ParameterStrategy(ADMM* solver, int32_t priority) : solver(solver), priority(priority) {}
    virtual ~ParameterStrategy() = default;
    // The class name; also the key of an option that can switch it off.
    virtual const char* name() const = 0;
    virtual bool isActive() const = 0;
    // The proposal after the base's clamping.
    virtual double nextValue() const = 0;
    virtual bool condition() const = 0;
    virtual double proposedValue() const = 0;

    ADMM* const solver;
    int32_t priority = 0;
};

class TerminalChecker {
public:
    virtual ~TerminalChecker() = default;
    virtual std::string name() const = 0;
    // A solve status; 0 means no decision.
    virtual int check(const ADMM& solver) const = 0;

    int32_t priority = 0;
};

class ADMMAccelerator {
public:
    virtual ~ADMMAccelerator() = default;
    virtual const char* name() const = 0;
    virtual bool check(ADMM& solver) = 0;
    virtual void apply(ADMM& solver) = 0;
};

using StrategyList = std::vector<std::unique_ptr<ParameterStrategy>>;
using TerminalCheckerList = std::vector<std::unique_ptr<TerminalChecker>>;
using AcceleratorList = std::vector<std::unique_ptr<ADMMAccelerator>>;

}  // namespace zq
