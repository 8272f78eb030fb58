// Builders of "norm", "max" and "min": matrix norms and extreme values, the
// vector norms over several arguments, bare or wrapped as f(t * x + b).
#include <array>
#include <cmath>
#include <span>
#include <string>

#include "convert/Builders.h"
#include "matrix/ValueAlgebra.h"
#include "prox/BasicPFun.h"
#include "prox/matrix/MatrixNorms.h"
#include "prox/matrix/SpectralFunctions.h"
#include "prox/precomp/PreCompInstances.h"
#include "prox/vector/VecVarNorms.h"
#include "rawmodel/RawModel.h"
#include "tree/ENode.h"
#include "util/FunctionKinds.h"

namespace zq {

// Reads the form as u * x + b with a scalar u, taken from entry (0, 0) of the coefficient. The
// form must contain a variable, because front() on an empty list is undefined. One flag tests the
// offset as a linear form, the other its evaluated matrix.
Decomposed decompose(const Linear& a) {
    Decomposed d;
    d.x = a.vars().front();
    auto split = Linear::splitCoefficientAndOffset(Linear::collapseSingleVar(a));
    d.u = Linear::toValue(split.first)->getBroadcast(0, 0);
    d.noOffsetByForm = split.second.isZero();
    ValuePtr off = Linear::toValue(split.second);
    d.noOffsetByValue = off->isZero();
    d.b = valuesOverVar(d.x, off);
    return d;
}

namespace {

// The norm chosen by selectNorm, which buildNorm then maps to a function class. None stands for an
// order that is refused.
enum class NormRow { Abs, VecL2, L1, L2, Nuclear, Linf, Fro, None };

// The first integer is the order, and -1 means that the string names it. The list must not be
// empty.
NormRow selectNorm(const ENode& node, const Var& x, const Linear& a) {
    const auto& ints = node.intParams;
    const int p0 = ints.front();
    const std::string s0 = node.strParams.empty() ? std::string() : node.strParams.front();
    // With a second integer of 0, order 1 and order 2 take their own rows and other numeric orders
    // are refused. Order -1 falls through to the names below.
    if (ints.size() >= 2 && ints[1] == 0) {
        if (p0 == 1) return NormRow::Abs;
        if (p0 == 2) return NormRow::VecL2;
        if (p0 != -1) return NormRow::None;
    }
    // This case must stay ahead of the general order 1 test, which would otherwise take
    // vector-shaped variables too.
    if (p0 == 1 && (x.rows() == 1 || x.cols() == 1) && a.flag) return NormRow::Abs;
    if (p0 == 1) return NormRow::L1;
    if (p0 == 2) return NormRow::L2;
    if (p0 == -1) {
        if (s0 == "nuc") return NormRow::Nuclear;
        if (s0 == "inf") return NormRow::Linf;
        // A norm given without an order is the Frobenius norm.
        if (s0 == "fro" || s0 == "default") return NormRow::Fro;
    }
    return NormRow::None;
}

// Order 3 without a name reads "norm order 3 is not supported"; a non-empty name is added in
// quotes after the number.
std::string orderText(const ENode& node) {
    std::string t = "norm order " + std::to_string(node.intParams.front());
    if (!node.strParams.empty() && !node.strParams.front().empty()) t += " \"" + node.strParams.front() + "\"";
    return t + " is not supported";
}

// Without an offset a norm lets the scale out as its absolute value, so u = -3 becomes weight 3 on
// the bare norm. An offset prevents that, so u and b then go into a PreComp wrapper of weight 1.
template <class Fun>
std::shared_ptr<ProximalFunction> normOf(const Decomposed& d) {
    if (d.noOffsetByForm) return std::make_shared<Fun>(std::fabs(d.u), d.x);
    return std::make_shared<PreComp<Fun, double, Var>>(d.u, std::span<const double>(d.b), 1.0, d.x);
}

// The bare class of a row on x with weight 1 (to evaluate it at a constant).
std::shared_ptr<ProximalFunction> bareNorm(NormRow row, const Var& x) {
    switch (row) {
        case NormRow::Abs:
        case NormRow::L1:
            return std::make_shared<L1Norm>(1.0, x);
        case NormRow::VecL2:
        case NormRow::Fro:
            return std::make_shared<FroNorm>(1.0, x);
        case NormRow::L2:
            return std::make_shared<L2Norm>(1.0, x);
        case NormRow::Nuclear:
            return std::make_shared<NuclearNorm>(1.0, x);
        case NormRow::Linf:
            return std::make_shared<Linf>(1.0, x);
        // Null is returned for None only. Callers dereference the result, so they refuse None
        // first.
        case NormRow::None:
            break;
    }
    return nullptr;
}

// Joins several arguments into one norm of order 1 or 2. Constant arguments are folded into
// running sums, and each of the others supplies one variable to the list.
BuildResult multiArgumentNorm(ENodeConverterCore& c, RawModel& model, std::int64_t& nextId) {
    int ord = c.node->intParams.front();
    const std::string s0 = c.node->strParams.empty() ? std::string() : c.node->strParams.front();
    // The Frobenius norm of all arguments together is the root of their summed squares, hence
    // order 2. Other names keep -1 and are refused on the next line.
    if (ord == -1 && (s0 == "fro" || s0 == "default")) ord = 2;
    if (ord != 1 && ord != 2) return c.refuse(orderText(*c.node));
    double sumAbs = 0.0;
    double sumSq = 0.0;
    std::vector<Var> list;
    for (const Linear& a : c.args) {
        if (!a.hasVarTerm()) {
            for (double e : constantEntries(a)) {
                sumAbs += std::fabs(e);
                sumSq += e * e;
            }
            continue;
        }
        // One weight serves all variables, so only a bare 1 * x enters as it is.
        const bool bare = isScaledVar(a) && a.terms[0].coef == 1.0;
        Linear f;
        if (bare) {
            f = a;
        } else if (isScaledVar(a)) {
            Linear copy = a;
            Var w = model.newVarForLinear(copy, nextId);
            // The id was used for the new variable, so it advances before a later argument needs
            // one.
            ++nextId;
            f = Linear(w);
        } else {
            f = substituteNewVar(a, model, nextId);
        }
        // Each branch leaves a form whose first term holds the variable to list.
        list.push_back(f.terms[0].x);
    }
    // All arguments were constant: 3 and 4 give 5 for order 2 and 7 for order 1.
    if (list.empty()) return {{}, ord == 2 ? std::sqrt(sumSq) : sumAbs};
    if (ord == 2) {
        auto f = std::make_shared<VecVarL2Norm>(list, 1.0);
        // c0 takes the sum of squares, not its root, because the constants belong under the same
        // root as the variables: constants 3 and 4 give 25.
        if (sumSq > 0.0) f->c0 = sumSq;
        f->singleVar = false;
        return {{f}, 0.0};
    }
    auto f = std::make_shared<VecVarL1Norm>(list, 1.0);
    // For order 1 the constants enter as a plain sum of absolute values, so 3 and -4 give 7.
    if (sumAbs > 0.0) f->c0 = sumAbs;
    f->singleVar = false;
    return {{f}, 0.0};
}

// Shared by max and min, with or without an axis. The result is a constant, the bare function, or
// a PreComp wrapper around it.
template <class Fun>
BuildResult extremeValue(ENodeConverterCore& c) {
    const Linear& a = c.args[0];
    const bool hasAxis = !c.node->intParams.empty();
    const int axis = hasAxis ? c.node->intParams.front() : -1;
    auto bare = [&](const Var& x) {
        return hasAxis ? std::make_shared<Fun>(1.0, x, axis) : std::make_shared<Fun>(1.0, x);
    };
    if (a.vars().empty()) {
        // The value of the function at the constant.
        Var s = scratchVar(a.rows(), a.cols());
        return {{}, valueAt(*bare(s), constantEntries(a))};
    }
    const Decomposed d = decompose(a);
    // With a zero scale x drops out, and the extreme value of the offset remains.
    if (d.u == 0.0) return {{}, valueAt(*bare(d.x), d.b)};
    if (d.u == 1.0 && d.noOffsetByForm) return {{bare(d.x)}, 0.0};
    // Unlike in normOf, the scale cannot leave as |u|, since a negative one swaps max and min: for
    // x = (1, 4), max(-2 * x) is -2, not 8. It therefore stays inside the wrapper, with an empty
    // shift when the offset is zero.
    const std::span<const double> shift =
        d.noOffsetByValue ? std::span<const double>() : std::span<const double>(d.b);
    if (hasAxis) return {{std::make_shared<PreComp<Fun, double, Var, int>>(d.u, shift, 1.0, d.x, axis)}, 0.0};
    return {{std::make_shared<PreComp<Fun, double, Var>>(d.u, shift, 1.0, d.x)}, 0.0};
}

}  // namespace

BuildResult buildNorm(ENodeConverterCore& c, RawModel& model, std::int64_t& nextId) {
    if (c.args.size() != 1) return multiArgumentNorm(c, model, nextId);
    const Linear& a = c.args[0];
    if (a.vars().empty()) {
        Var s = scratchVar(a.rows(), a.cols());
        Linear probe(s);
        // selectNorm reads the flag, so it is copied to make a constant select the same row as a
        // variable argument of that shape.
        probe.flag = a.flag;
        const NormRow row = selectNorm(*c.node, s, probe);
        if (row == NormRow::None) return c.refuse(orderText(*c.node));
        return {{}, valueAt(*bareNorm(row, s), constantEntries(a))};
    }
    const Decomposed d = decompose(a);
    const NormRow row = selectNorm(*c.node, d.x, a);
    if (row == NormRow::None) return c.refuse(orderText(*c.node));
    // A zero scale leaves the constant norm of the offset.
    if (d.u == 0.0) return {{}, valueAt(*bareNorm(row, d.x), d.b)};
    switch (row) {
        // This row works on the whole form a instead of the scalar d.u. The out flag can be
        // ignored because the absolute value accepts every point.
        case NormRow::Abs: {
            double k = 0.0;
            bool out = false;
            auto f = buildBasicPFun(PFUN_ABS, a, k, out);
            if (f) return {{f}, 0.0};
            return {{}, k};
        }
        case NormRow::VecL2:
            return {{normOf<VecVarL2Norm>(d)}, 0.0};
        case NormRow::L1:
            return {{normOf<L1Norm>(d)}, 0.0};
        case NormRow::L2:
            return {{normOf<L2Norm>(d)}, 0.0};
        case NormRow::Nuclear:
            return {{normOf<NuclearNorm>(d)}, 0.0};
        case NormRow::Linf:
            return {{normOf<Linf>(d)}, 0.0};
        case NormRow::Fro:
            return {{normOf<FroNorm>(d)}, 0.0};
        // None was already refused above; the case only completes the switch.
        case NormRow::None:
            break;
    }
    return c.refuse(orderText(*c.node));
}

BuildResult buildMax(ENodeConverterCore& c, RawModel&, std::int64_t&) { return extremeValue<Max>(c); }
BuildResult buildMin(ENodeConverterCore& c, RawModel&, std::int64_t&) { return extremeValue<Min>(c); }

// The converter of each kind, indexed like the kind records; null for the
// kinds no converter takes.
constexpr std::array<Builder, kFunKindCount> makeBuilders() {
    // Value initialization sets every slot to null, so a kind without an assignment below has no
    // builder.
    std::array<Builder, kFunKindCount> b{};
    b[USER_ZERO] = buildZero;
    b[USER_ABS] = buildAbs;
    b[USER_EXP] = buildExp;
    b[USER_IN_RANGE] = buildInRange;
    b[USER_LOG] = buildLog;
    b[USER_NEG_LOG] = buildNegLog;
    b[USER_LOGISTIC] = buildLogistic;
    b[USER_NEG_ENTROPY] = buildNegEntropy;
    b[USER_MAXIMUM] = buildMaximum;
    b[USER_MAX] = buildMax;
    // This is the elementwise 1 / x, not a matrix inverse.
    b[USER_INVERSE] = buildReciprocal;
    b[USER_SQUARE] = buildSquare;
    b[USER_SUM_FOR] = buildSumFor;
    b[USER_NORM] = buildNorm;
    b[USER_GQUAD] = buildGQuad;
    b[USER_TRACE] = buildTrace;
    b[USER_MIN] = buildMin;
    b[USER_INDICATOR_SOC] = buildIndicatorSOC;
    b[USER_KL_DIV] = buildKLDiv;
    b[USER_POWER] = buildPower;
    b[USER_NEG_ROOT] = buildNegativeRoot;
    b[USER_HUBER] = buildHuber;
    b[USER_SQUARED_HINGE] = buildSquaredHinge;
    b[USER_BATHTUB] = buildBathtub;
    b[USER_SQUARED_BATHTUB] = buildSquaredBathtub;
    b[USER_SCALENE] = buildScalene;
    b[USER_RANK] = buildRank;
    b[USER_VAPNIK] = buildVapnik;
    b[USER_INDICATOR_PSD] = buildIndicatorPSD;
    b[USER_LOG_DET] = buildLogDet;
    b[USER_INDICATOR_NORM] = buildIndicatorNorm;
    b[USER_TV1D] = buildTV1D;
    b[USER_TV2D] = buildTV2D;
    b[USER_UDF_PO] = buildUdfPo;
    return b;
}

// Evaluated at compile time, so an index beyond the table would stop the build.
constexpr std::array<Builder, kFunKindCount> kBuilders = makeBuilders();

// Null means that no builder takes the kind, so callers must test the result. A negative number
// converted to unsigned also ends up out of range.
Builder builderOf(unsigned kind) { return kind < kFunKindCount ? kBuilders[kind] : nullptr; }

}  // namespace zq
