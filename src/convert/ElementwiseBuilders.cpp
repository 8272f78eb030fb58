// Builders of the elementwise kinds (abs, exp, log, -log, logistic,
// negEntropy, maximum, reciprocal, square, sum_for, in_range) and of the zero
// function, over the separable BasicPFun family and the bound indicator.
#include <algorithm>
#include <cmath>

#include "convert/Builders.h"
#include "convert/OutOfDomain.h"
#include "matrix/ValueAlgebra.h"
#include "expr/ValueInspect.h"
#include "matrix/DenseMat.h"
#include "prox/BasicPFun.h"
#include "prox/vector/VarBoundIndicator.h"
#include "tree/ENode.h"
#include "vars/Memory.h"

namespace zq {

// Lists the entries of a constant form column by column: entry (j, i) goes to index i * rows + j,
// so entry (1, 2) of a 2 x 3 form lands at 5. valueAt and buildInRange rely on this order.
std::vector<double> constantEntries(const Linear& form) {
    const int rows = form.rows();
    const int cols = form.cols();
    ValuePtr v = Linear::toValue(form);
    std::vector<double> out(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
    for (int i = 0; i < cols; ++i)
        for (int j = 0; j < rows; ++j) {
            // The value may be smaller than the form, so indices wrap around: a 1 x 1 value fills
            // each entry of a 2 x 3 form. The guard avoids a modulo by zero.
            const int r = v->rows > 0 ? j % v->rows : 0;
            const int c = v->cols > 0 ? i % v->cols : 0;
            out[static_cast<std::size_t>(i) * rows + j] = v->getBroadcast(r, c);
        }
    return out;
}

// Adds the unweighted kernel over the points. On false, sum holds only the part added before the
// rejected point, so the caller has to discard it.
bool sumKernelAt(int kind, const std::vector<double>& points, double& sum) {
    sum = 0.0;
    for (double x : points) {
        switch (kind) {
            case PFUN_ABS:
                sum += std::fabs(x);
                break;
            case PFUN_EXP:
                sum += std::exp(x);
                break;
            case PFUN_LOGISTIC:
                // Splitting on the sign keeps the exponent at or below zero, so exp cannot
                // overflow: x = 1000 gives 1000, where exp(1000) would be infinite.
                sum += x > 0.0 ? x + std::log1p(std::exp(-x)) : std::log1p(std::exp(x));
                break;
            case PFUN_NEG_ENTR:
                if (x < 0.0) return false;
                // 0 * log 0 counts as its limit 0; computed directly it would be 0 * -inf, which
                // is NaN.
                sum += x > 0.0 ? x * std::log(x) : 0.0;
                break;
            case PFUN_NEG_LOG:
                // The negated comparison rejects NaN along with zero and negative points.
                if (!(x > 0.0)) return false;
                sum += -std::log(x);
                break;
            case PFUN_RECIPR:
                if (!(x > 0.0)) return false;
                sum += 1.0 / x;
                break;
            case PFUN_SQUARE:
                sum += x * x;
                break;
            default:
                break;
        }
    }
    return true;
}

// Only a raw pointer reaches the function, without a length, so point must hold one entry for each
// element of the function's variable.
double valueAt(const ProximalFunction& f, const std::vector<double>& point) {
    DVecFun fn = f.getDVecFun();
    return fn(point.data());
}

// Gives a function a variable of the right shape so that it can be evaluated at a constant. The
// variable has its own Memory and is not added to a model.
Var scratchVar(int rows, int cols) {
    const long n = static_cast<long>(rows) * cols;
    Memory m("constant", static_cast<std::int32_t>(n));
    return Var(m, RangeList{IndexRange(0, static_cast<std::uint64_t>(n))}, rows, cols);
}

// Returns the kernel over scale * x - shift, or null when the argument is constant. With null,
// constantOut holds the kernel's sum, or 0 if outOfDomain is set. The function is built on the
// first variable only.
std::shared_ptr<BasicPFun> buildBasicPFun(int kind, const Linear& form, double& constantOut, bool& outOfDomain) {
    outOfDomain = false;
    const std::vector<Var> vars = form.vars();
    Linear collapsed;
    std::pair<Linear, Linear> split;
    ValuePtr coef;
    if (!vars.empty()) {
        collapsed = Linear::collapseSingleVar(form);
        split = Linear::splitCoefficientAndOffset(collapsed);
        coef = Linear::toValue(split.first);
    }
    // The test for no variables must come first, since coef is still null in that case.
    if (vars.empty() || coef->isZero()) {
        // No variable, or one that drops out: the kernel over the constant.
        double sum = 0.0;
        outOfDomain = !sumKernelAt(kind, constantEntries(vars.empty() ? form : collapsed), sum);
        constantOut = outOfDomain ? 0.0 : sum;
        return nullptr;
    }
    auto f = std::make_shared<BasicPFun>(kind, vars.front());
    f->setScale(transpose(coef));
    // The kernel subtracts its shift, so the offset is stored negated: x + 3 gets shift -3.
    if (!split.second.isZero()) f->setShift(constantTimes(Linear::toValue(split.second), -1.0));
    return f;
}

namespace {

// The builders over buildBasicPFun: the function, or the constant value; an
// out-of-domain constant makes the problem infeasible.
BuildResult overBasic(int kind, const Linear& form, RawModel& model, double coef = 1.0) {
    double c = 0.0;
    bool out = false;
    auto f = buildBasicPFun(kind, form, c, out);
    if (f) {
        // Functions get the factor through setCoef, while a constant is multiplied by it in the
        // last return.
        if (coef != 1.0) f->setCoef(coef);
        return {{f}, 0.0};
    }
    if (out) markConstantOutOfDomain(model);
    // The kernel sum does not include coef yet: log at 2 arrives as c = -0.693 and leaves as
    // 0.693. For a point outside the domain c is 0, and the added constraint carries the
    // infeasibility.
    return {{}, coef * c};
}

// V fitted to x's shape: unchanged when 1 x 1 numeric or of x's shape,
// reshaped when the element counts agree, else tiled.
ValuePtr fitToVar(const ValuePtr& v, const Var& x) {
    const int r = x.rows();
    const int q = x.cols();
    if (v->numeric && v->rows == 1 && v->cols == 1) return v;
    if (v->rows == r && v->cols == q) return v;
    // Equal counts mean the same entries in another layout, such as 1 x 6 for a 2 x 3 variable.
    // The product is taken in long so that large shapes do not overflow int.
    if (static_cast<long>(v->rows) * v->cols == static_cast<long>(r) * q) return reshape(v, MatrixShape(r, q));
    return tile(r, q, v);
}

// Weight of row j, column i. A missing weight counts as 1, and a single row or column is shared: a
// 1 x 3 weight answers (4, 2) with its entry (0, 2).
double scaleAt(const ValuePtr& w, int j, int i) {
    if (!w) return 1.0;
    return w->getBroadcast(w->rows == 1 ? 0 : j, w->cols == 1 ? 0 : i);
}

}  // namespace

BuildResult buildZero(ENodeConverterCore&, RawModel&, std::int64_t&) {
    return {{std::make_shared<BasicPFun>(PFUN_ZERO)}, 0.0};
}

// The one-argument kinds differ only in kernel and factor. They leave the id counter unnamed
// because they introduce no new variables.
BuildResult buildAbs(ENodeConverterCore& c, RawModel& m, std::int64_t&) { return overBasic(PFUN_ABS, c.args[0], m); }
BuildResult buildExp(ENodeConverterCore& c, RawModel& m, std::int64_t&) { return overBasic(PFUN_EXP, c.args[0], m); }
BuildResult buildNegEntropy(ENodeConverterCore& c, RawModel& m, std::int64_t&) {
    return overBasic(PFUN_NEG_ENTR, c.args[0], m);
}
BuildResult buildNegLog(ENodeConverterCore& c, RawModel& m, std::int64_t&) { return overBasic(PFUN_NEG_LOG, c.args[0], m); }
BuildResult buildReciprocal(ENodeConverterCore& c, RawModel& m, std::int64_t&) {
    return overBasic(PFUN_RECIPR, c.args[0], m);
}
// log t = -(-log t).
BuildResult buildLog(ENodeConverterCore& c, RawModel& m, std::int64_t&) { return overBasic(PFUN_NEG_LOG, c.args[0], m, -1.0); }

// Each argument contributes separately: square(x, 3) yields one function of x and the constant 9.
// The out flag needs no check, since the square kernel accepts every point.
BuildResult buildSquare(ENodeConverterCore& c, RawModel& m, std::int64_t&) {
    BuildResult r{{}, 0.0};
    for (const Linear& a : c.args) {
        double k = 0.0;
        bool out = false;
        auto f = buildBasicPFun(PFUN_SQUARE, a, k, out);
        if (f) {
            f->setCoef(2.0);  // 2 * t^2 / 2
            r.first.push_back(f);
        } else {
            // The constant kernel is already t * t without the half, so the factor 2 is not
            // applied here.
            r.second += k;
        }
    }
    return r;
}

// log(s + e^t) = log s + log(1 + e^(t - log s)).
BuildResult buildLogistic(ENodeConverterCore& c, RawModel& m, std::int64_t&) {
    const Linear& s = c.args[1];
    // With s = 1 the identity needs no shift and adds no constant.
    if (s.terms.empty() && s.constant == 1.0) return overBasic(PFUN_LOGISTIC, c.args[0], m);
    Linear x = c.args[0];
    double k = 0.0;
    if (s.terms.empty()) {
        if (!(s.constant > 0.0)) return c.refuse("the second argument must be positive");
        x.constant -= std::log(s.constant);
        // Each element of the node contributes one log s: a 2 x 3 node with s = 2 adds 6 * 0.693 =
        // 4.159.
        k = static_cast<double>(c.node->numElements()) * std::log(s.constant);
    } else {
        ValuePtr S = Linear::constantValue(s);
        const int R = S->rows;
        const int Q = S->cols;
        std::vector<double> logs(static_cast<std::size_t>(R) * Q);
        for (int i = 0; i < Q; ++i)
            for (int j = 0; j < R; ++j) {
                const double v = S->getBroadcast(j, i);
                // The check runs before the model is touched, so a refusal leaves it unchanged.
                if (!(v > 0.0)) return c.refuse("the second argument must be positive");
                logs[static_cast<std::size_t>(i) * R + j] = std::log(v);
                k += std::log(v);
            }
        x += constantTimes(ValuePtr(brask::makeDenseMat(R, Q, logs)), -1.0);
    }
    BuildResult r = overBasic(PFUN_LOGISTIC, x, m);
    // The log s part is owed whether overBasic returned a function or a constant. For t = 0 and s
    // = 2, 0.405 + 0.693 gives log 3.
    r.second += k;
    return r;
}

// max(x, y) = y + max(0, x - y).
BuildResult buildMaximum(ENodeConverterCore& c, RawModel& m, std::int64_t&) {
    Linear X = c.args[0];
    const std::vector<Var> vars = X.vars();
    if (vars.empty()) {
        // Both sides constant: sum of the larger entries, each times W.
        const int R = std::max(X.rows(), c.args[1].rows());
        const int Q = std::max(X.cols(), c.args[1].cols());
        ValuePtr xv = Linear::toValue(X);
        ValuePtr yv = Linear::toValue(c.args[1]);
        double k = 0.0;
        for (int i = 0; i < Q; ++i)
            for (int j = 0; j < R; ++j) {
                const double a = xv->getBroadcast(xv->rows == 1 ? 0 : j, xv->cols == 1 ? 0 : i);
                const double b = yv->getBroadcast(yv->rows == 1 ? 0 : j, yv->cols == 1 ? 0 : i);
                k += std::max(a, b) * scaleAt(c.scale, j, i);
            }
        return {{}, k};
    }
    const Var& x = vars.front();
    auto f = std::make_shared<BasicPFun>(PFUN_MAX_POS0);
    ValuePtr Y = fitToVar(Linear::toValue(c.args[1]), x);
    double k = 0.0;
    // Moves y out of the maximum: for max(x, 5) over two entries with no weight, k becomes 10 and
    // the function keeps max(0, x - 5).
    if (!Y->isZero()) {
        for (int i = 0; i < X.cols(); ++i)
            for (int j = 0; j < X.rows(); ++j) k += Y->getBroadcast(j, i) * scaleAt(c.scale, j, i);
        X.addScaledValue(Y, -1.0);
    }
    // The split has to follow the subtraction, so that the offset contains -y: max(x + 1, 5) has
    // offset -4 and thus shift 4.
    auto split = Linear::splitCoefficientAndOffset(X);
    setMainVar(*f, x);
    f->setScale(Linear::toValue(split.first));
    if (!split.second.isZero()) f->setShift(constantTimes(fitToVar(Linear::toValue(split.second), x), -1.0));
    return {{f}, k};
}

// Summation is linear, so the coefficient goes into an identity function and the offset becomes a
// plain constant.
BuildResult buildSumFor(ENodeConverterCore& c, RawModel&, std::int64_t&) {
    Linear X = c.args[0];
    const std::vector<Var> vars = X.vars();
    if (vars.empty()) {
        double k = 0.0;
        for (double v : constantEntries(X)) k += v;
        return {{}, k};
    }
    auto f = std::make_shared<BasicPFun>(PFUN_IDENTITY, vars.front());
    auto split = Linear::splitCoefficientAndOffset(Linear::collapseSingleVar(X));
    f->setScale(Linear::toValue(split.first));
    double k = 0.0;
    // The offset may be stored smaller than the form. Tiling first counts it once per entry: an
    // offset of 2 in a 3 x 4 form adds 24.
    if (!split.second.isZero()) k = sumEntries(tile(X.rows(), X.cols(), Linear::toValue(split.second)));
    return {{f}, k};
}

// Arguments come as value, lower bound, upper bound. Both bounds are inclusive.
BuildResult buildInRange(ENodeConverterCore& c, RawModel& m, std::int64_t&) {
    Linear X = c.args[0];
    const std::vector<Var> vars = X.vars();
    ValuePtr hi = Linear::toValue(c.args[2]);
    ValuePtr lo = Linear::toValue(c.args[1]);
    if (vars.empty()) {
        // A constant either lies in the range or makes the problem infeasible.
        const std::vector<double> v = constantEntries(X);
        const int R = X.rows();
        for (std::size_t k = 0; k < v.size(); ++k) {
            // Undoes the column order of constantEntries: with R = 2, k = 5 is row 1, column 2.
            const int j = static_cast<int>(k % R);
            const int i = static_cast<int>(k / R);
            const double l = lo->getBroadcast(lo->rows == 1 ? 0 : j, lo->cols == 1 ? 0 : i);
            const double u = hi->getBroadcast(hi->rows == 1 ? 0 : j, hi->cols == 1 ? 0 : i);
            if (v[k] < l || v[k] > u) {
                markConstantOutOfDomain(m);
                // One false constraint is enough to make the problem infeasible.
                break;
            }
        }
        return {{}, 0.0};
    }
    auto split = Linear::splitCoefficientAndOffset(Linear::collapseSingleVar(X));
    ValuePtr off = Linear::toValue(split.second);
    ValuePtr a = Linear::toValue(split.first);
    // Moves the offset to the bounds: 2 * x + 1 in [3, 7] becomes 2 * x in [2, 6]. The coefficient
    // is not divided out here but passed along with them.
    ValuePtr upper = minus(hi, off);
    ValuePtr lower = minus(lo, off);
    return {{VarBoundIndicator::fromScaledBounds(a, vars.front(), lower, upper)}, 0.0};
}

}  // namespace zq
