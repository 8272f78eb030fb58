// The rho and alpha update strategies: each says whether it wants to act now
// and which value it proposes; the solver adopts the first proposal that
// differs from the current value.
#pragma once

#include "admm/SolverInterfaces.h"

namespace zq {

class RhoUpdateStrategy : public ParameterStrategy {
public:
    using ParameterStrategy::ParameterStrategy;
    // Off while automatic rho is switched off.
    bool isActive() const override;
    // NaN becomes 1.0; anything else is clamped to [min_rho, max_rho].
    double nextValue() const override;
};

class AlphaUpdateStrategy : public ParameterStrategy {
public:
    using ParameterStrategy::ParameterStrategy;
    bool isActive() const override;
    // Clamped to [min_alpha, max_alpha].
    double nextValue() const override;
};

#define ZQ_DECLARE_STRATEGY(Class, Base)                     \
    class Class : public Base {                              \
    public:                                                  \
        using Base::Base;                                    \
        const char* name() const override { return #Class; } \
        bool condition() const override;                     \
        double proposedValue() const override;               \
    };

ZQ_DECLARE_STRATEGY(RhoBounderStrategy, RhoUpdateStrategy)
ZQ_DECLARE_STRATEGY(SRARhoStrategy, RhoUpdateStrategy)
ZQ_DECLARE_STRATEGY(ConvergenceSlowStrategy, RhoUpdateStrategy)
ZQ_DECLARE_STRATEGY(RhoIncreaseStrategy, RhoUpdateStrategy)
ZQ_DECLARE_STRATEGY(RhoReduceStrategy, RhoUpdateStrategy)
ZQ_DECLARE_STRATEGY(NonConvexRhoReduceStrategy, RhoUpdateStrategy)
ZQ_DECLARE_STRATEGY(DefaultRhoUpdateStrategy, RhoUpdateStrategy)
ZQ_DECLARE_STRATEGY(DefaultAlphaStrategy, AlphaUpdateStrategy)

#undef ZQ_DECLARE_STRATEGY

// The standard registration: seven rho strategies and the alpha strategy,
// with their priorities.
void registerDefaultStrategies(ADMM& solver);

// |a - b| / (|a| + |b| + 1e-4).
double relativeSpread(double a, double b);

}  // namespace zq
