// Wrappers that pin some elements of a function's argument to fixed values
// and present the function of the remaining (free) elements.
//
// The wrapped function's argument is its variables laid end to end, each in
// the order of its compacted storage ranges; a position is an element's place
// in that concatenation. The wrapper's own variables are, per wrapped
// variable with a free element, one column over the same storage listing its
// free elements; entry i of the wrapper's argument is the element at position
// freePositions[i].
//
// The value is the wrapped value at the point with the fixed elements held at
// their values. The prox is the minimiser over the free elements only: for a
// separable wrapped function one wrapped prox call; for any other function the
// fixed part of the wrapped prox's input is searched (an accelerated
// fixed-point iteration, at most 1000 wrapped prox calls) until the wrapped
// prox reproduces the fixed values, which makes its free part the minimiser.
// A search that ends without reproducing them is counted and logged once per
// wrapper as a warning; the best point found is handed back.
//
// The function objects keep copies of the layout and of the wrapped
// function's operators fetched by the getter, and own their work buffers:
// they may outlive the wrapper and may run concurrently. A getter whose
// wrapped operator is empty returns an empty operator.
#pragma once

#include <atomic>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "prox/PrecisionGetters.h"
#include "prox/ProximalFunction.h"

namespace zq {

// Layout and fixings shared by both wrappers.
class FixedPartLayout {
public:
    using FixedEntry = std::pair<std::int32_t, double>;  // (position, value)
    using Fixing = std::pair<Var, double>;               // every element of the view, one value

    // Sorted by position; one entry per position.
    std::vector<FixedEntry> fixedEntries;
    // Ascending; every position not fixed, once.
    std::vector<std::int32_t> freePositions;

    // Element count of the wrapped function's argument when the layout was
    // last built.
    int wrappedElementCount() const { return fullLength_; }
    // Prox calls whose search for the free-part minimiser did not converge,
    // counted over this wrapper and the clones made from it.
    long nonConvergedSteps() const { return status_->failures.load(); }

    struct Status {
        std::atomic<long> failures{0};
        std::atomic<bool> warned{false};
    };

protected:
    FixedPartLayout() : status_(std::make_shared<Status>()) {}

    // Adds the fixings of the listed views for every position of the wrapped
    // variables whose storage element they cover. An element given two
    // different values (here or by an earlier call) throws
    // std::invalid_argument and leaves the entries unchanged.
    void appendFixings(const std::vector<Var>& wrappedVars, const std::vector<Fixing>& list);
    // Rebuilds freePositions and returns the free variables.
    std::vector<Var> buildFreeLayout(const std::vector<Var>& wrappedVars);
    // The wrapped function's current element count must still match the
    // layout; DimConsistentException otherwise.
    void requireLayoutOf(const std::vector<Var>& wrappedVars, const char* who) const;
    void printFree(std::ostream& os, const std::string& name, const std::vector<Var>& freeVars,
                   DumpContext ctx) const;

    std::shared_ptr<Status> status_;
    int fullLength_ = 0;
};

class FixedPartVarProx : public PrecisionGetters<FixedPartVarProx>,
                         public FixedPartLayout,
                         public ProximalFunctionHelperMixin<FixedPartVarProx> {
public:
    // The class in messages (name() is the wrapped function's).
    static constexpr const char* kClassName = "FixedPartVarProx";
    // Shared with every other holder; not copied.
    std::shared_ptr<ProximalFunction> wrappedFun;
    // The wrapped function's operators as the last call of each getter
    // fetched them (empty before).
    mutable DVecProxFun wrappedDProx;
    mutable DVecFun wrappedDFun;
    mutable SVecProxFun wrappedSProx;
    mutable SVecFun wrappedSFun;
    // Multiplies the prox step and the value.
    double valueScale = 1.0;

    // A null function throws std::invalid_argument.
    FixedPartVarProx(std::shared_ptr<ProximalFunction> f, const std::vector<Fixing>& fixed);
    // Copies everything; the wrapped function is shared.
    FixedPartVarProx(const FixedPartVarProx&) = default;

    std::string name() const override;
    void collectParams(std::set<ValuePtr>& out) const override;
    // The wrapper's weight is at least 0 and the wrapped function is convex.
    bool isConvex() const override;
    // The wrapped name applied to the free variables.
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    ZQ_PRECISION_OPERATORS;

    // More fixings; the free layout is rebuilt. Entries added earlier stay.
    void setFixedEntries(const std::vector<Fixing>& fixed);
    void addFixedEntry(const Var& v, double value);
    void buildFreeVars();
    // The wrapped function's geometry at the free elements (the fixed ones
    // left where they are), its value scaled by valueScale.
    std::unique_ptr<BlockGeometry> geometry(int length) const override;
};

class FixedPartVarBatchProx : public BatchPrecisionGetters<FixedPartVarBatchProx>,
                              public FixedPartLayout,
                              public ProximalFunctionHelperMixin<FixedPartVarBatchProx> {
public:
    static constexpr const char* kClassName = "FixedPartVarBatchProx";
    // A private clone of the function given to the constructor; shared with
    // the wrapper's own clones.
    std::shared_ptr<BatchScalarProxFun> wrappedFun;
    mutable DVecProxFun wrappedDProx;
    mutable DVecFun wrappedDFun;
    mutable SVecProxFun wrappedSProx;
    mutable SVecFun wrappedSFun;
    mutable DMLamVecProxFun wrappedDMLamProx;
    mutable SMLamVecProxFun wrappedSMLamProx;

    // f must be separable (a BatchScalarProxFun); anything else, or null,
    // throws std::invalid_argument.
    FixedPartVarBatchProx(const std::shared_ptr<ProximalFunction>& f, const std::vector<Fixing>& fixed);
    FixedPartVarBatchProx(const FixedPartVarBatchProx&) = default;

    std::string name() const override;
    void collectParams(std::set<ValuePtr>& out) const override;
    bool isConvex() const override;
    // A 1 x 1 numeric constant multiplies the wrapped function's weight;
    // anything else goes to the wrapped function's scaleCoef. A null value
    // does nothing.
    void scaleCoef(const ValuePtr& v) override;
    std::ostream& print(std::ostream& os, DumpContext ctx = 0) const override;
    // The step and the value are scaled by the wrapper's weight.
    ZQ_PRECISION_OPERATORS;
    // Per-element steps, unscaled; the fixed positions are handed step 1.
    template <class T>
    MLamVecProxFun<T> mlamProxFun() const;

    void setFixedEntries(const std::vector<Fixing>& fixed);
    void addFixedEntry(const Var& v, double value);
    void buildFreeVars();
    // The wrapped separable function's intervals and rates at the free
    // elements.
    std::unique_ptr<BlockGeometry> geometry(int length) const override;
};

}  // namespace zq
