// Builders of "rank", "vapnik", "indicator_PSD" and "log_det": spectral
// functions of one matrix argument, bare or wrapped as f(t * x + b).
#include <cmath>
#include <span>

#include "convert/Builders.h"
#include "convert/OutOfDomain.h"
#include "prox/matrix/MixedNorms.h"
#include "prox/matrix/SpectralFunctions.h"
#include "prox/precomp/PreCompInstances.h"
#include "tree/ENode.h"

namespace zq {

namespace {

std::span<const double> shiftOf(const Decomposed& d) {
    return d.noOffsetByValue ? std::span<const double>() : std::span<const double>(d.b);
}

// The value at a constant argument as the term's constant; a value outside
// the function's domain makes the problem infeasible.
template <class MakeBare>
BuildResult constantTerm(RawModel& model, int rows, int cols, const std::vector<double>& point, MakeBare bare) {
    const double v = valueAt(*bare(scratchVar(rows, cols)), point);
    if (!(std::fabs(v) < 1e30)) {
        markConstantOutOfDomain(model);
        return {{}, 0.0};
    }
    return {{}, v};
}

// The wrapping rule of the whole-matrix functions without an axis.
template <class Fun>
BuildResult plainSpectral(ENodeConverterCore& c, RawModel& model) {
    const Linear& a = c.args[0];
    auto bare = [](const Var& x) { return std::make_shared<Fun>(1.0, x); };
    if (a.vars().empty()) return constantTerm(model, a.rows(), a.cols(), constantEntries(a), bare);
    const Decomposed d = decompose(a);
    if (d.u == 0.0) return constantTerm(model, d.x.rows(), d.x.cols(), d.b, bare);
    if (d.u == 1.0 && d.noOffsetByForm) return {{bare(d.x)}, 0.0};
    return {{std::make_shared<PreComp<Fun, double, Var>>(d.u, shiftOf(d), 1.0, d.x)}, 0.0};
}

}  // namespace

BuildResult buildRank(ENodeConverterCore& c, RawModel& model, std::int64_t&) { return plainSpectral<Rank>(c, model); }

BuildResult buildLogDet(ENodeConverterCore& c, RawModel& model, std::int64_t&) { return plainSpectral<LogDet>(c, model); }

BuildResult buildVapnik(ENodeConverterCore& c, RawModel& model, std::int64_t&) {
    if (c.args.empty()) return c.refuse("vapnik needs an argument");
    const Linear& a = c.args[0];
    const bool hasEpsilon = c.args.size() >= 2;
    const bool hasAxis = !c.node->intParams.empty();
    // An axis without epsilon keeps the default epsilon.
    const double epsilon = hasEpsilon ? c.args[1].constant : 1e-10;
    const int axis = hasAxis ? c.node->intParams.front() : -1;
    auto bare = [&](const Var& x) { return std::make_shared<Vapnik>(1.0, x, epsilon, axis); };
    if (a.vars().empty()) return constantTerm(model, a.rows(), a.cols(), constantEntries(a), bare);
    const Decomposed d = decompose(a);
    if (d.u == 0.0) return constantTerm(model, d.x.rows(), d.x.cols(), d.b, bare);
    if (d.u == 1.0 && d.noOffsetByForm) return {{bare(d.x)}, 0.0};
    if (hasAxis)
        return {{std::make_shared<PreComp<Vapnik, double, Var, double, int>>(d.u, shiftOf(d), 1.0, d.x, epsilon, axis)},
                0.0};
    if (hasEpsilon) return {{std::make_shared<PreComp<Vapnik, double, Var, double>>(d.u, shiftOf(d), 1.0, d.x, epsilon)}, 0.0};
    return {{std::make_shared<PreComp<Vapnik, double, Var>>(d.u, shiftOf(d), 1.0, d.x)}, 0.0};
}

BuildResult buildIndicatorPSD(ENodeConverterCore& c, RawModel& model, std::int64_t&) {
    const Linear& a = c.args[0];
    auto psd = [](const Var& x) { return std::make_shared<ProjectionToSM>(true, x); };
    // A constant operand: a true test adds nothing, a false one makes the
    // problem infeasible.
    if (a.vars().empty()) return constantTerm(model, a.rows(), a.cols(), constantEntries(a), psd);
    const Decomposed d = decompose(a);
    if (d.u == 0.0) {
        if (d.noOffsetByValue) return {{}, 0.0};
        return constantTerm(model, d.x.rows(), d.x.cols(), d.b, psd);
    }
    if (d.u == 1.0 && d.noOffsetByForm) return {{psd(d.x)}, 0.0};
    // u * x + O is PSD iff x + O / u lies in the PSD cone (u > 0) or in the
    // negative semidefinite one (u < 0).
    const bool positive = d.u > 0.0;
    if (d.noOffsetByForm) return {{std::make_shared<ProjectionToSM>(positive, d.x)}, 0.0};
    std::vector<double> shift = d.b;
    for (double& s : shift) s /= d.u;
    return {{std::make_shared<PreComp<ProjectionToSM, bool, Var>>(1.0, std::span<const double>(shift), positive, d.x)},
            0.0};
}

}  // namespace zq
