/*
 * Holds some elements of a wrapped function at constants and presents the rest as a function of
 * its own. Fixings given as views and values become positions in the concatenation of the wrapped
 * views, and the free positions and free variables are derived from those. The getters copy this
 * layout into a Plan; the function objects they return fill a full-length vector, call the wrapped
 * function and pick out the free entries. A prox that couples its elements needs an iterative
 * search instead. After a change of the fixed entries the free layout has to be rebuilt before a
 * getter runs.
 */
#include "prox/matrix/FixedPartVarProx.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>

#include "expr/Value.h"
#include "prox/GeometryShapes.h"
#include "prox/PrecisionGettersImpl.h"
#include "util/Log.h"
#include "util/MyException.h"
#include "vars/IndexRange.h"
#include "vars/Var.h"

namespace zq {

namespace {

// Bounds the calls of the wrapped prox within one search, as each step makes one call.
constexpr int kMaxSearchSteps = 1000;

// Variables without a view count as nothing. The layout builders skip them in the same way, which
// keeps their offsets in line with this count.
int elementCount(const std::vector<Var>& vars) {
    int n = 0;
    for (const auto& v : vars) {
        if (v.hasView()) n += v.rows() * v.cols();
    }
    return n;
}

// Two fixings of one element agree when equal to within rounding.
bool sameValue(double a, double b) {
    // Equal infinities have to pass here, because their difference is NaN and would fail the
    // comparison below.
    if (a == b) return true;
    // The tolerance is absolute up to magnitude 1 and relative above it: 0 and 1e-11 differ, while
    // 1e6 and 1e6 + 1e-7 agree because the allowance there is 1e-6.
    return std::fabs(a - b) <= 1e-12 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

[[noreturn]] void contradiction(const char* what, long where, double a, double b) {
    std::ostringstream msg;
    // Seventeen digits tell any two different doubles apart, so the message shows the difference
    // even when it is small.
    msg.precision(17);
    msg << "FixedPartVarProx: " << what << " " << where << " is fixed to two different values, " << a << " and " << b;
    throw std::invalid_argument(msg.str());
}

// ---- function objects ------------------------------------------------------------

// What a function object needs of the layout, copied when the getter runs.
struct Plan {
    // Entry i is the position, in the full vector, of the i-th element of the free vector.
    std::vector<std::int32_t> freePos;
    std::vector<FixedPartLayout::FixedEntry> fixed;
    std::size_t full = 0;
    std::string name;
    // Shared with the wrapper, so failures counted inside a function object show up there, and the
    // counter lives as long as either of them.
    std::shared_ptr<FixedPartLayout::Status> status;
};

using PlanPtr = std::shared_ptr<const Plan>;

template <class T>
struct WorkSet {
    std::vector<T> full, steps, best;
    // The search keeps its iterates in double even for float functions; the vectors passed to the
    // wrapped function are of type T.
    std::vector<double> z, zPrev, y, r;
};

// Work buffers of one function object. A call that finds them busy (a
// concurrent call of the same object) works on buffers of its own.
template <class T>
struct Scratch {
    std::mutex lock;
    WorkSet<T> set;
};

template <class T>
class Buffers {
public:
    // Trying the lock instead of waiting lets concurrent calls run in parallel, at the price of a
    // fresh allocation for the call that finds the buffers taken.
    explicit Buffers(Scratch<T>& s) : guard_(s.lock, std::try_to_lock) {
        set_ = guard_.owns_lock() ? &s.set : &local_;
    }
    WorkSet<T>& get() { return *set_; }

private:
    // Held for the whole life of the object, so a reference from get() must not be used after the
    // Buffers object is gone.
    std::unique_lock<std::mutex> guard_;
    WorkSet<T> local_;
    WorkSet<T>* set_ = nullptr;
};

template <class T>
void scatter(const Plan& p, const T* x, std::vector<T>& full) {
    // resize keeps old contents, so the two loops rely on free and fixed positions together
    // covering the vector. With length 4, position 1 fixed at 5 and x = (7, 8, 9), the result is
    // (7, 5, 8, 9).
    full.resize(p.full);
    for (std::size_t i = 0; i < p.freePos.size(); ++i) full[static_cast<std::size_t>(p.freePos[i])] = x[i];
    for (const auto& [pos, v] : p.fixed) full[static_cast<std::size_t>(pos)] = static_cast<T>(v);
}

template <class T>
void gather(const Plan& p, const std::vector<T>& full, T* x) {
    // The inverse of scatter for the free part; whatever the wrapped function left at the fixed
    // positions is dropped.
    for (std::size_t i = 0; i < p.freePos.size(); ++i) x[i] = full[static_cast<std::size_t>(p.freePos[i])];
}

template <class T>
std::function<T(const T*)> makeValue(PlanPtr plan, std::function<T(const T*)> wrapped, double scale) {
    // An empty wrapped function gives an empty result, so a caller can still test whether the
    // function exists.
    if (!wrapped) return {};
    // Copies of the returned function share this one scratch set, which is why its use is guarded
    // by a lock.
    auto scratch = std::make_shared<Scratch<T>>();
    return [plan, wrapped, scale, scratch](const T* x) -> T {
        Buffers<T> b(*scratch);
        auto& full = b.get().full;
        scatter(*plan, x, full);
        const T r = wrapped(full.data());
        return static_cast<T>(static_cast<double>(r) * scale);
    };
}

void reportNonConvergence(const Plan& p, double residual) {
    // Each failure is counted, but the atomic exchange lets a single caller per status object go
    // on to print the warning, even when several threads fail at once.
    p.status->failures.fetch_add(1);
    if (p.status->warned.exchange(true)) return;
    std::ostringstream msg;
    msg << "Warning: the proximal step of " << p.name << " over its free elements did not reproduce the fixed values in "
        << kMaxSearchSteps << " steps (residual " << residual << "); the best point found is used\n";
    util::logText(util::LogLevel::Warning, msg.str());
}

// Prox over the free elements. With z the fixed part of the wrapped prox's
// input (the free part held at x), phi(z) = [prox(x, z)]_fixed is the
// gradient of a convex function with 1-Lipschitz gradient, and phi(z) = c
// makes the free part of prox(x, z) the minimiser over the free elements.
// The equation is solved by accelerated gradient steps with restarts.
template <class T>
void searchProx(const Plan& p, const std::function<void(T, T*)>& wrapped, T t, T* x, WorkSet<T>& w, double tol) {
    const std::size_t nf = p.fixed.size(), F = p.freePos.size();
    double cNorm = 0.0;
    for (const auto& e : p.fixed) cNorm += e.second * e.second;
    // The residual is judged relative to the norm of the fixed values, with a floor of 1 so that
    // values near zero do not demand an unreachable accuracy. Fixed values (3, 4) and tol = 1e-8
    // give a target of 5e-8.
    const double target = tol * std::max(1.0, std::sqrt(cNorm));
    w.z.resize(nf);
    w.zPrev.resize(nf);
    w.y.resize(nf);
    w.r.resize(nf);
    // The search starts at the fixed values themselves, with no momentum because z and zPrev
    // coincide.
    for (std::size_t j = 0; j < nf; ++j) w.z[j] = w.zPrev[j] = w.y[j] = p.fixed[j].second;
    w.best.resize(F);
    double bestResidual = std::numeric_limits<double>::infinity();
    double theta = 1.0;
    for (int k = 1; k <= kMaxSearchSteps; ++k) {
        // x is read afresh in each step, so it must stay unchanged until the search ends;
        // candidate results go to w.best meanwhile.
        scatter(p, x, w.full);
        // Replaces the constants that scatter has just written: the wrapped prox gets the trial
        // input y here, and it is its output that has to match the constants.
        for (std::size_t j = 0; j < nf; ++j) w.full[static_cast<std::size_t>(p.fixed[j].first)] = static_cast<T>(w.y[j]);
        wrapped(t, w.full.data());
        double res = 0.0;
        for (std::size_t j = 0; j < nf; ++j) {
            w.r[j] = static_cast<double>(w.full[static_cast<std::size_t>(p.fixed[j].first)]) - p.fixed[j].second;
            res += w.r[j] * w.r[j];
        }
        res = std::sqrt(res);
        // The test for k == 1 fills w.best even when the first residual is NaN, which would fail
        // the comparison.
        if (k == 1 || res < bestResidual) {
            bestResidual = res;
            for (std::size_t i = 0; i < F; ++i) w.best[i] = w.full[static_cast<std::size_t>(p.freePos[i])];
        }
        if (res <= target) {
            gather(p, w.full, x);
            return;
        }
        // Gradient step from y, then extrapolation; restart when the step
        // goes uphill.
        double uphill = 0.0;
        for (std::size_t j = 0; j < nf; ++j) {
            // A step of length 1 is allowed by the Lipschitz constant 1. Take a wrapped prox that
            // averages two elements, a fixed value 1 and x = 3: y = 1 gives 2, so r = 1 and the
            // next y is 0; that gives 1.5, r = 0.5 and z = -0.5. The iterates approach y = -1,
            // where the average is 1.
            const double zNew = w.y[j] - w.r[j];
            // Measures the move from the old z along the gradient, so it has to be added up before
            // z[j] is overwritten.
            uphill += w.r[j] * (zNew - w.z[j]);
            w.zPrev[j] = w.z[j];
            w.z[j] = zNew;
        }
        if (uphill > 0.0) theta = 1.0;
        // From theta = 1 the next value is 1.618 and beta is 0, a plain gradient step; the step
        // after that has theta = 2.194 and beta = 0.618 / 2.194 = 0.28. A reset to 1 therefore
        // drops the momentum at once.
        const double thetaNext = 0.5 * (1.0 + std::sqrt(1.0 + 4.0 * theta * theta));
        const double beta = (theta - 1.0) / thetaNext;
        theta = thetaNext;
        for (std::size_t j = 0; j < nf; ++j) w.y[j] = w.z[j] + beta * (w.z[j] - w.zPrev[j]);
    }
    // Accelerated steps do not lower the residual monotonically, so the point with the smallest
    // residual is returned and not the last one.
    for (std::size_t i = 0; i < F; ++i) x[i] = w.best[i];
    reportNonConvergence(p, bestResidual);
}

template <class T>
std::function<void(T, T*)> makeProx(PlanPtr plan, std::function<void(T, T*)> wrapped, double scale, bool separable,
                                    double tol) {
    if (!wrapped) return {};
    auto scratch = std::make_shared<Scratch<T>>();
    return [plan, wrapped, scale, separable, tol, scratch](T s, T* x) {
        const Plan& p = *plan;
        // With nothing free there is nothing to write to x, and the wrapped prox need not run.
        if (p.freePos.empty()) return;
        // The prox of scale * f with step s equals the prox of f with step s * scale, so the
        // factor goes into the step. With s = 0.5 and scale = 4 the wrapped prox gets 2.
        const T t = static_cast<T>(static_cast<double>(s) * scale);
        Buffers<T> b(*scratch);
        WorkSet<T>& w = b.get();
        if (separable || p.fixed.empty()) {
            // The fixed positions do not influence the free ones.
            scatter(p, x, w.full);
            wrapped(t, w.full.data());
            gather(p, w.full, x);
            return;
        }
        searchProx(p, wrapped, t, x, w, tol);
    };
}

template <class T>
std::function<void(const T*, T*)> makeStepsProx(PlanPtr plan, std::function<void(const T*, T*)> wrapped,
                                                T pinnedStep = T(1)) {
    if (!wrapped) return {};
    auto scratch = std::make_shared<Scratch<T>>();
    return [plan, wrapped, scratch, pinnedStep](const T* steps, T* x) {
        const Plan& p = *plan;
        Buffers<T> b(*scratch);
        WorkSet<T>& w = b.get();
        scatter(p, x, w.full);
        // The wrapped function expects a step for each full position, but the caller supplies
        // steps for the free ones. With position 1 of 4 fixed, steps (0.1, 0.2, 0.3) become (0.1,
        // pinnedStep, 0.2, 0.3).
        w.steps.assign(p.full, pinnedStep);
        for (std::size_t i = 0; i < p.freePos.size(); ++i) w.steps[static_cast<std::size_t>(p.freePos[i])] = steps[i];
        wrapped(w.steps.data(), w.full.data());
        gather(p, w.full, x);
    };
}

}  // namespace

// ---- layout --------------------------------------------------------------------

void FixedPartLayout::appendFixings(const std::vector<Var>& wrappedVars, const std::vector<Fixing>& list) {
    // Storage element -> value, per storage.
    std::map<Memory, std::unordered_map<long, double>> wanted;
    for (const auto& [v, value] : list) {
        if (!v.hasView()) continue;
        // Keyed by storage and not by variable, so a fixing made through one view reaches each
        // wrapped view that overlaps it.
        auto& m = wanted[v.memory()];
        for (long idx : v.flatIndices()) {
            auto [it, inserted] = m.emplace(idx, value);
            if (!inserted && !sameValue(it->second, value)) contradiction("storage element", idx, it->second, value);
        }
    }
    // Starts from the entries already present, so repeated calls add fixings instead of replacing
    // them.
    std::vector<FixedEntry> entries = fixedEntries;
    std::int64_t offset = 0;
    for (const auto& var : wrappedVars) {
        if (!var.hasView()) continue;
        // Widened before the multiplication so that a large view cannot overflow a 32-bit product.
        const std::int64_t n = static_cast<std::int64_t>(var.rows()) * var.cols();
        auto it = wanted.find(var.memory());
        if (it != wanted.end()) {
            const std::vector<long> idx = var.flatIndices();
            const std::int64_t count = std::min<std::int64_t>(n, static_cast<std::int64_t>(idx.size()));
            for (std::int64_t k = 0; k < count; ++k) {
                auto f = it->second.find(idx[static_cast<std::size_t>(k)]);
                // The position counts through the views in order: with views of 3 and 2 elements,
                // the second element of the second view is position 3 + 1 = 4. An element seen by
                // two views gets an entry for each, and a fixing that no wrapped view contains has
                // no effect.
                if (f != it->second.end()) entries.emplace_back(static_cast<std::int32_t>(offset + k), f->second);
            }
        }
        offset += n;
    }
    // Brings entries of one position next to each other, as the duplicate scan needs, and leaves
    // the list in ascending order of position.
    std::sort(entries.begin(), entries.end());
    std::vector<FixedEntry> unique;
    unique.reserve(entries.size());
    for (const auto& e : entries) {
        if (!unique.empty() && unique.back().first == e.first) {
            // Catches a new fixing that contradicts one from an earlier call, which the storage
            // check above cannot see. Values that agree within rounding collapse to the first, the
            // smaller after sorting.
            if (!sameValue(unique.back().second, e.second)) contradiction("position", e.first, unique.back().second, e.second);
            continue;
        }
        unique.push_back(e);
    }
    // Assigned last, so a contradiction thrown above leaves the existing entries as they were.
    fixedEntries = std::move(unique);
}

std::vector<Var> FixedPartLayout::buildFreeLayout(const std::vector<Var>& wrappedVars) {
    const int N = elementCount(wrappedVars);
    std::vector<char> mark(static_cast<std::size_t>(std::max(N, 0)), 0);
    for (const auto& e : fixedEntries) {
        if (e.first >= 0 && e.first < N) mark[static_cast<std::size_t>(e.first)] = 1;
    }
    // The free positions are rebuilt from nothing on each call, since a new fixing shifts those
    // after it.
    freePositions.clear();
    std::vector<Var> out;
    std::int64_t offset = 0;
    for (const auto& var : wrappedVars) {
        if (!var.hasView()) continue;
        const std::int64_t n = static_cast<std::int64_t>(var.rows()) * var.cols();
        const std::vector<long> idx = var.flatIndices();
        const std::int64_t count = std::min<std::int64_t>(n, static_cast<std::int64_t>(idx.size()));
        std::vector<int> freeIdx;
        for (std::int64_t k = 0; k < count; ++k) {
            if (mark[static_cast<std::size_t>(offset + k)]) continue;
            // Recorded in the order in which the storage indices go into the new view: entry i of
            // the free vector is placed through freePositions[i], so both lists have to agree. A
            // view of 4 elements with position 1 fixed gives the free positions 0, 2 and 3.
            freePositions.push_back(static_cast<std::int32_t>(offset + k));
            freeIdx.push_back(static_cast<int>(idx[static_cast<std::size_t>(k)]));
        }
        // A variable whose elements are all fixed leaves no view behind, so the free variables can
        // be fewer than the wrapped ones.
        if (!freeIdx.empty()) out.emplace_back(var.memory(), rangesFromIndices(freeIdx));
        offset += n;
    }
    // Remembered so that requireLayoutOf can notice a wrapped function whose size has changed
    // since.
    fullLength_ = N;
    return out;
}

void FixedPartLayout::requireLayoutOf(const std::vector<Var>& wrappedVars, const char* who) const {
    const int n = elementCount(wrappedVars);
    // Positions computed for another length would make scatter and gather address the wrong
    // elements, so the getters check this before they copy the layout.
    if (n == fullLength_) return;
    std::ostringstream msg;
    msg << who << ": the wrapped function now has " << n << " elements, the fixed layout was built for "
        << fullLength_;
    throw DimConsistentException(who, __LINE__, msg.str());
}

void FixedPartLayout::printFree(std::ostream& os, const std::string& name, const std::vector<Var>& freeVars,
                                DumpContext ctx) const {
    os << name << "(";
    for (std::size_t i = 0; i < freeVars.size(); ++i) {
        if (i == 0) {
            freeVars[i].dump(os, ctx);
            continue;
        }
        os << ", ";
        if (freeVars[i].hasValidVariableView()) freeVars[i].dump(os, ctx);
    }
    os << ")";
}

namespace {

// The stopping tolerance of the free-part search, by precision.
template <class T>
constexpr double kSearchTolerance = std::is_same_v<T, double> ? 1e-8 : 1e-6;

// Copies the layout, so function objects made before a later addFixedEntry go on working with the
// layout they started with.
PlanPtr makePlan(const FixedPartLayout& l, std::string name, std::shared_ptr<FixedPartLayout::Status> status) {
    auto p = std::make_shared<Plan>();
    p->freePos = l.freePositions;
    p->fixed = l.fixedEntries;
    p->full = static_cast<std::size_t>(std::max(l.wrappedElementCount(), 0));
    p->name = std::move(name);
    p->status = std::move(status);
    return p;
}

}  // namespace

// ---- FixedPartVarProx -------------------------------------------------------------

FixedPartVarProx::FixedPartVarProx(std::shared_ptr<ProximalFunction> f, const std::vector<Fixing>& fixed)
    : wrappedFun(std::move(f)) {
    // Has to come before setFixedEntries, which reads the wrapped function's variables.
    if (!wrappedFun) throw std::invalid_argument("FixedPartVarProx: no function to wrap");
    // The wrapped function keeps its own weight and applies it in its own getters; a factor of 1
    // here avoids counting it twice.
    weight = 1.0;
    setFixedEntries(fixed);
}

std::string FixedPartVarProx::name() const { return wrappedFun->name(); }

void FixedPartVarProx::collectParams(std::set<ValuePtr>& out) const { wrappedFun->collectParams(out); }

// Holding elements constant restricts a convex function to an affine set, which keeps it convex. A
// negative weight would flip it, and a NaN weight fails the comparison.
bool FixedPartVarProx::isConvex() const { return weight >= 0.0 && wrappedFun->isConvex(); }

void FixedPartVarProx::setFixedEntries(const std::vector<Fixing>& fixed) {
    // The fixings go first, because the free variables are derived from the merged entries. If
    // they contradict each other, the exception leaves both parts of the layout unchanged.
    appendFixings(wrappedFun->vars, fixed);
    buildFreeVars();
}

void FixedPartVarProx::addFixedEntry(const Var& v, double value) { setFixedEntries({{v, value}}); }

void FixedPartVarProx::buildFreeVars() { vars = buildFreeLayout(wrappedFun->vars); }

template <class T>
VecProxFun<T> FixedPartVarProx::proxFun() const {
    requireLayoutOf(wrappedFun->vars, kClassName);
    auto& kept = byPrecision<T>(wrappedDProx, wrappedSProx);
    // The wrapped function object is kept in the member for this precision and also copied into
    // the returned closure, so a later call of this getter does not disturb closures handed out
    // earlier.
    kept = wrappedFun->getVecProxFun<T>();
    // A separable wrapped function skips the search, since its fixed elements cannot influence the
    // free ones.
    return makeProx<T>(makePlan(*this, name(), status_), kept, valueScale,
                       isBatchScalar(wrappedFun.get()), kSearchTolerance<T>);
}

template <class T>
VecFun<T> FixedPartVarProx::valueFun() const {
    requireLayoutOf(wrappedFun->vars, kClassName);
    auto& kept = byPrecision<T>(wrappedDFun, wrappedSFun);
    kept = wrappedFun->getVecFun<T>();
    return makeValue<T>(makePlan(*this, name(), status_), kept, valueScale);
}

std::ostream& FixedPartVarProx::print(std::ostream& os, DumpContext ctx) const {
    printFree(os, name(), vars, ctx);
    return os;
}

// ---- FixedPartVarBatchProx ----------------------------------------------------------

namespace {

std::shared_ptr<BatchScalarProxFun> separableClone(const std::shared_ptr<ProximalFunction>& f) {
    if (!f) throw std::invalid_argument("FixedPartVarBatchProx: no function to wrap");
    // Works on a clone, and rejects a function that is not separable at construction instead of at
    // the first evaluation.
    auto c = std::dynamic_pointer_cast<BatchScalarProxFun>(f->clone());
    if (!c) {
        throw std::invalid_argument("FixedPartVarBatchProx: " + f->name() +
                                    " is not a separable function; use FixedPartVarProx");
    }
    return c;
}

// The step handed to the wrapped function at pinned positions. The pairs of
// the relative entropy are joint: a NaN step holds the pinned y in place;
// elsewhere the element's output is discarded anyway.
template <class T>
T pinnedStepFor(const ProximalFunction& f) {
    const auto* b = f.asBatchScalar();
    if (b && b->solvesPairs()) return std::numeric_limits<T>::quiet_NaN();
    return T(1);
}

}  // namespace

// Holds a clone where FixedPartVarProx shares the caller's object, so the weight changes scaleCoef
// makes below are applied to the clone.
FixedPartVarBatchProx::FixedPartVarBatchProx(const std::shared_ptr<ProximalFunction>& f,
                                             const std::vector<Fixing>& fixed)
    : wrappedFun(separableClone(f)) {
    weight = 1.0;
    setFixedEntries(fixed);
}

std::string FixedPartVarBatchProx::name() const { return wrappedFun->name(); }

void FixedPartVarBatchProx::collectParams(std::set<ValuePtr>& out) const { wrappedFun->collectParams(out); }

bool FixedPartVarBatchProx::isConvex() const { return weight >= 0.0 && wrappedFun->isConvex(); }

void FixedPartVarBatchProx::setFixedEntries(const std::vector<Fixing>& fixed) {
    appendFixings(wrappedFun->vars, fixed);
    buildFreeVars();
}

void FixedPartVarBatchProx::addFixedEntry(const Var& v, double value) { setFixedEntries({{v, value}}); }

void FixedPartVarBatchProx::buildFreeVars() { vars = buildFreeLayout(wrappedFun->vars); }

template <class T>
VecProxFun<T> FixedPartVarBatchProx::proxFun() const {
    requireLayoutOf(wrappedFun->vars, kClassName);
    auto& kept = byPrecision<T>(wrappedDProx, wrappedSProx);
    kept = wrappedFun->getVecProxFun<T>();
    // Passing true selects the direct path, one wrapped call without a search, so the tolerance
    // has no effect here.
    return makeProx<T>(makePlan(*this, name(), status_), kept, weight, true, kSearchTolerance<T>);
}

template <class T>
VecFun<T> FixedPartVarBatchProx::valueFun() const {
    requireLayoutOf(wrappedFun->vars, kClassName);
    auto& kept = byPrecision<T>(wrappedDFun, wrappedSFun);
    kept = wrappedFun->getVecFun<T>();
    return makeValue<T>(makePlan(*this, name(), status_), kept, weight);
}

template <class T>
MLamVecProxFun<T> FixedPartVarBatchProx::mlamProxFun() const {
    requireLayoutOf(wrappedFun->vars, kClassName);
    auto& kept = byPrecision<T>(wrappedDMLamProx, wrappedSMLamProx);
    kept = wrappedFun->getMLamVecProxFun<T>();
    return makeStepsProx<T>(makePlan(*this, name(), status_), kept, pinnedStepFor<T>(*wrappedFun));
}

void FixedPartVarBatchProx::scaleCoef(const ValuePtr& v) {
    if (!wrappedFun || !v) return;
    // A constant scalar can be folded into the wrapped weight: weight 2 scaled by 3 becomes 6. A
    // vector or a value that is not constant goes to the wrapped function's own scaleCoef instead.
    if (v->rows == 1 && v->cols == 1 && v->isConstant()) {
        wrappedFun->weight *= v->getBroadcast(0, 0);
        return;
    }
    wrappedFun->scaleCoef(v);
}

std::ostream& FixedPartVarBatchProx::print(std::ostream& os, DumpContext ctx) const {
    printFree(os, name(), vars, ctx);
    return os;
}

template class PrecisionGetters<FixedPartVarProx>;

// Instantiated after the member templates above, whose bodies are needed for both precisions.
template class PrecisionGetters<FixedPartVarBatchProx, BatchScalarProxFun>;
template class BatchPrecisionGetters<FixedPartVarBatchProx>;

std::unique_ptr<BlockGeometry> FixedPartVarProx::geometry(int n) const {
    const int full = wrappedElementCount();
    // The negated comparison also turns away a NaN scale, which a plain test for negative values
    // would let through.
    if (static_cast<int>(freePositions.size()) != n || !wrappedFun || !isConvex() || !(valueScale >= 0.0) ||
        !std::isfinite(valueScale))
        return unknownGeometry(n);
    // Checked before the positions are handed on as indices into a geometry of the full length.
    for (const std::int32_t at : freePositions)
        if (at < 0 || at >= full) return unknownGeometry(n);
    std::unique_ptr<BlockGeometry> inner = termGeometry(wrappedFun.get(), full);
    if (!inner->known()) return unknownGeometry(n);
    return freePartGeometry(std::move(inner), freePositions, full, valueScale);
}

std::unique_ptr<BlockGeometry> FixedPartVarBatchProx::geometry(int n) const {
    if (static_cast<int>(freePositions.size()) != n || !wrappedFun) return unknownGeometry(n);
    const std::unique_ptr<BlockGeometry> inner = termGeometry(wrappedFun.get(), wrappedElementCount());
    // Slicing needs bounds stored per element, which IntervalGeometry offers; any other geometry
    // is answered with unknown.
    const auto* whole = dynamic_cast<const IntervalGeometry*>(inner.get());
    if (!whole) return unknownGeometry(n);
    auto g = std::make_unique<IntervalGeometry>(n);
    for (int i = 0; i < n; ++i) {
        // Entry i takes over the bounds of its position in the full vector: with free positions 0,
        // 2 and 3, entry 1 copies those of position 2. A negative position turns into a huge
        // unsigned number and is caught by the size test.
        const auto at = static_cast<size_t>(freePositions[static_cast<size_t>(i)]);
        if (at >= whole->lo.size()) return unknownGeometry(n);
        const auto e = static_cast<size_t>(i);
        g->lo[e] = whole->lo[at];
        g->hi[e] = whole->hi[at];
        g->up[e] = whole->up[at];
        g->down[e] = whole->down[at];
    }
    return g;
}

}  // namespace zq
