/*
 * Computes the p-norm of the differences between neighbouring elements of a variable, read as one
 * sequence, and the proximal point of that term. Construction ends in finish(), which checks the
 * order, the size and the difference weights and fixes the element count the getters use later.
 * The getters copy that count, the weight, the order and the difference weights into function
 * objects, which do not refer back to the TV1D. A proximal call checks its step, leases work
 * buffers, runs the solver chosen when the getter ran, and writes the caller's array only after
 * that solver has succeeded.
 */
#include "prox/tv/TvFunctions.h"

#include <climits>
#include <cmath>
#include <ostream>
#include <type_traits>

#include "prox/GeometryShapes.h"
#include "prox/tv/TvFunctionScratch.h"
#include "kernel/tv/TvL1.h"
#include "kernel/tv/TvL2.h"
#include "kernel/tv/TvLp.h"
#include "util/Format.h"
#include "util/MyException.h"

namespace zq {

namespace {

using tvfun::Buffers;
using tvfun::Scratch;

using Weights = std::shared_ptr<const std::vector<double>>;

// Value: each difference is formed in the element type, its absolute value
// taken to double; sums and powers are formed in double.
template <class T>
std::function<T(const T*)> valueObject(double w, std::size_t n, int p, Weights c) {
    // c is null when there are no difference weights. It is tested before p because finish()
    // admits a non-empty list only with p = 1, so this sum needs no powers.
    if (c) {
        return [w, n, c](const T* x) {
            const double* ci = c->data();
            double s = 0;
            // Written i + 1 < n because n is unsigned: with n = 0, n - 1 would wrap to a huge
            // bound.
            for (std::size_t i = 0; i + 1 < n; ++i) {
                const T d = x[i + 1] - x[i];
                s += ci[i] * static_cast<double>(std::fabs(d));
            }
            return static_cast<T>(w * s);
        };
    }
    if (p == 1) {
        return [w, n](const T* x) {
            double s = 0;
            for (std::size_t i = 0; i + 1 < n; ++i) {
                const T d = x[i + 1] - x[i];
                s += static_cast<double>(std::fabs(d));
            }
            return static_cast<T>(w * s);
        };
    }
    // General order: the p-th root of the summed p-th powers, times w. For x = 0, 3, 7 and p = 2
    // the differences 3 and 4 give sqrt(9 + 16) = 5, so w = 2 returns 10.
    const double q = p;
    return [w, n, q](const T* x) {
        double s = 0;
        for (std::size_t i = 0; i + 1 < n; ++i) {
            const T d = x[i + 1] - x[i];
            s += std::pow(static_cast<double>(std::fabs(d)), q);
        }
        return static_cast<T>(w * std::pow(s, 1.0 / q));
    };
}

enum class Road { L1, L2, Lp, Weighted };

template <class T>
std::function<void(T, T*)> proxObject(double w, std::size_t n, int p, Weights c) {
    const Road road = c ? Road::Weighted : (p == 1 ? Road::L1 : (p == 2 ? Road::L2 : Road::Lp));
    const bool single = std::is_same_v<T, float>;
    // The input buffer has a size only for float, since solverInput() hands a double array to the
    // solver directly. All copies of the function object share this scratch.
    auto scratch = std::make_shared<Scratch>(n, single ? n : 0, c ? c->size() : 0);
    const double q = p;
    return [w, n, q, c, road, scratch](T lambda, T* v) {
        // The step is checked before the early return, so a negative or NaN step throws even for a
        // single element. With t = 0, or with no difference to penalise, the point is its own
        // proximal point and v stays as it is.
        const double t = tvfun::effectiveStep("TV1D", static_cast<double>(lambda), w);
        if (t == 0 || n < 2) return;
        Scratch::Lease b(*scratch);
        const double* y = tvfun::solverInput(v, *b, n);
        double* out = b->out.data();
        const int len = static_cast<int>(n);
        switch (road) {
            case Road::L1:
                tv1d_l1_prox(y, len, out, t);
                break;
            case Road::L2: {
                tv_info info{0, 0, 0};
                if (!more_TV2(y, out, &info, len, t)) tvfun::solverFailed("TV1D", "more_TV2");
                break;
            }
            case Road::Lp:
                if (!GP_TVp(y, out, nullptr, len, nullptr, t, q)) tvfun::solverFailed("TV1D", "GP_TVp");
                break;
            case Road::Weighted: {
                double* s = b->weights.data();
                const double* ci = c->data();
                // The weighted kernel takes no separate step, so lambda and w are folded into each
                // difference weight: w = 2, lambda = 0.5 and ci = 3 give s = 3. The lease keeps s
                // private to this call.
                for (std::size_t i = 0; i + 1 < n; ++i) s[i] = w * static_cast<double>(lambda) * ci[i];
                if (!tv1d_weighted_kernel(y, s, out, len)) tvfun::solverFailed("TV1D", "tv1d_weighted_kernel");
                break;
            }
        }
        // Reached only when the solver succeeded, because solverFailed() throws. That is what
        // leaves v unchanged on failure, even in double, where y is v itself.
        tvfun::storeResult(*b, v, n);
    };
}

}  // namespace

TV1D::TV1D(double w, Var x) : TV1D(w, std::move(x), 1) {}

TV1D::TV1D(double w, Var x, int p) : p_(p) {
    weight = w;
    vars.push_back(std::move(x));
    finish(false);
}

TV1D::TV1D(double w, const std::vector<double>& weights, Var x, int p) : p_(p), diffWeights_(weights) {
    weight = w;
    vars.push_back(std::move(x));
    finish(true);
}

void TV1D::finish(bool weighted) {
    if (p_ < 1) throw OpMisMatchException("TV1D", 0, util::format("TV1D: the norm order p must be at least 1, got %d", p_));
    const Var& x = vars.front();
    // Widened before multiplying, so that a large shape cannot overflow int and slip past the
    // limit below. That limit also makes the cast of n to int in proxObject exact.
    n_ = static_cast<std::uint64_t>(x.rows()) * static_cast<std::uint64_t>(x.cols());
    if (n_ > static_cast<std::uint64_t>(INT_MAX)) {
        throw DimConsistentException("TV1D", 0, "TV1D: the variable has more elements than the solvers can take");
    }
    const std::uint64_t differences = n_ > 0 ? n_ - 1 : 0;
    const std::uint64_t count = diffWeights_.size();
    // The flag tells a list that was given empty from no list at all: five elements need four
    // weights, so an empty list is refused here, while the unweighted constructors skip the test.
    if (weighted && count != differences) {
        throw DimConsistentException(
            "TV1D", 0,
            util::format("TV1D: %llu difference weights given for %llu elements; one per difference (%llu) is needed",
                         static_cast<unsigned long long>(count), static_cast<unsigned long long>(n_),
                         static_cast<unsigned long long>(differences)));
    }
    if (!diffWeights_.empty() && p_ != 1) {
        throw ObjNotProximable(
            "TV1D", 0,
            util::format("TV1D: difference weights are supported only with p = 1 (got p = %d): no proximal solver "
                         "exists for the weighted form",
                         p_));
    }
    for (std::size_t i = 0; i < diffWeights_.size(); ++i) {
        const double c = diffWeights_[i];
        // The negated comparison also catches NaN. Zero is accepted here, although isValid() then
        // returns false.
        if (!(c >= 0) || !std::isfinite(c)) {
            throw OpMisMatchException(
                "TV1D", 0, util::format("TV1D: difference weight %zu is %g; weights must be finite and nonnegative", i, c));
        }
    }
}

bool TV1D::isValid() const {
    if (!(weight > 0) || p_ < 1 || vars.size() != 1) return false;
    if (diffWeights_.empty()) return true;
    const Var& x = vars.front();
    // Compares with the variable's current shape, not the stored n_. Adding one to the count
    // avoids subtracting from an unsigned zero.
    if (diffWeights_.size() + 1 != static_cast<std::uint64_t>(x.rows()) * static_cast<std::uint64_t>(x.cols())) {
        return false;
    }
    for (double c : diffWeights_) {
        if (!(c > 0)) return false;
    }
    return true;
}

std::shared_ptr<ProximalFunction> TV1D::clone() const { return std::make_shared<TV1D>(*this); }

// The difference weights are copied into a shared constant vector, so copies of the function
// object share one list and outlive this object.
DVecFun TV1D::getDVecFun() const {
    return valueObject<double>(weight, n_, p_,
                               diffWeights_.empty() ? nullptr : std::make_shared<const std::vector<double>>(diffWeights_));
}

SVecFun TV1D::getSVecFun() const {
    return valueObject<float>(weight, n_, p_,
                              diffWeights_.empty() ? nullptr : std::make_shared<const std::vector<double>>(diffWeights_));
}

DVecProxFun TV1D::getDVecProxFun() const {
    return proxObject<double>(weight, n_, p_,
                              diffWeights_.empty() ? nullptr : std::make_shared<const std::vector<double>>(diffWeights_));
}

SVecProxFun TV1D::getSVecProxFun() const {
    return proxObject<float>(weight, n_, p_,
                             diffWeights_.empty() ? nullptr : std::make_shared<const std::vector<double>>(diffWeights_));
}

std::ostream& TV1D::print(std::ostream& os, DumpContext) const {
    os << name() << (isWeighted() ? "_w(" : "(") << toString(vars.empty() ? Var() : vars.front()) << ", " << p_
       << ")";
    return os;
}

std::unique_ptr<BlockGeometry> TV1D::geometry(int n) const { return homogeneousGeometry(*this, n); }

}  // namespace zq
