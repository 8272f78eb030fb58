// Builders of "indicator_SOC" and "KL_div" (a cone or ball indicator and a
// relative entropy, with auxiliary variables for composite arguments) and of
// the scalar-family kinds ("^", "-x^(1/q)", "huber", "squaredHinge",
// "bathtub", "squared_bathtub", "scalene"), bare or wrapped as f(t * x + b).
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "convert/Builders.h"
#include "convert/OutOfDomain.h"
#include "vars/FunctionNames.h"
#include "linear/LinCoefTable.h"
#include "matrix/DenseMat.h"
#include "matrix/MatrixConstruction.h"
#include "prox/precomp/PreCompInstances.h"
#include "prox/scalar/Kullback.h"
#include "prox/scalar/ScalarPenalties.h"
#include "prox/scalar/SecondOrderCone.h"
#include "rawmodel/RawModel.h"
#include "tree/ENode.h"
#include "util/Format.h"
#include "util/MyException.h"
#include "linear/Constraint.h"

namespace zq {

namespace {

constexpr int kSocShapeLine = 1628;

// A fresh auxiliary variable tied to the whole form.
Var tieNewVar(const Linear& form, RawModel& model, std::int64_t& nextId) {
    Linear copy = form;
    Var w = model.newVarForLinear(copy, nextId);
    ++nextId;
    return w;
}

// A variable of the form and the coefficient it enters with: the form itself
// when it is a scaled variable with a non-zero coefficient, otherwise 1 * w
// for an auxiliary w tied to the form.
std::pair<Var, double> scaledVarOf(const Linear& form, RawModel& model, std::int64_t& nextId) {
    if (isScaledVar(form) && form.terms[0].coef != 0.0) return {form.terms[0].x, form.terms[0].coef};
    Linear sub = substituteNewVar(form, model, nextId);
    if (!isScaledVar(sub)) return {tieNewVar(form, model, nextId), 1.0};
    return {sub.terms[0].x, sub.terms[0].coef};
}

std::vector<double> negated(std::vector<double> v) {
    for (double& e : v) e = -e;
    return v;
}

// The first argument read as t * x + b over its variable.
struct ScalarArg {
    bool hasVar = false;
    Var x;
    double t = 0.0;
    bool noOffset = true;
    std::vector<double> b;         // over x's elements; empty without offset
    std::vector<double> constant;  // the argument's entries when it is constant
    int rows = 1, cols = 1;
};

ScalarArg readScalarArg(const Linear& a) {
    ScalarArg d;
    const std::vector<Var> vars = a.vars();
    if (vars.empty()) {
        d.constant = constantEntries(a);
        d.rows = a.rows();
        d.cols = a.cols();
        return d;
    }
    d.hasVar = true;
    d.x = vars.front();
    d.rows = d.x.rows();
    d.cols = d.x.cols();
    auto split = Linear::splitCoefficientAndOffset(Linear::collapseSingleVar(a));
    d.t = Linear::toValue(split.first)->getBroadcast(0, 0);
    d.noOffset = split.second.isZero();
    if (!d.noOffset) d.b = valuesOverVar(d.x, Linear::toValue(split.second));
    if (d.t == 0.0) {
        // x drops out: the function of the offset alone.
        d.hasVar = false;
        d.constant = d.noOffset ? std::vector<double>(static_cast<std::size_t>(d.rows) * d.cols, 0.0) : d.b;
    }
    return d;
}

// The build of one scalar-family kind: the class's value at a constant
// argument (out of the domain makes the problem infeasible), the bare class,
// or the wrapper.
template <class Bare, class Wrapped>
BuildResult scalarKind(const ScalarArg& d, RawModel& model, Bare bare, Wrapped wrapped) {
    if (!d.hasVar) {
        const double v = valueAt(*bare(scratchVar(d.rows, d.cols)), d.constant);
        if (!(v < 1e30)) {
            markConstantOutOfDomain(model);
            return {{}, 0.0};
        }
        return {{}, v};
    }
    if (d.noOffset && std::fabs(d.t - 1.0) < 1e-12) return {{bare(d.x)}, 0.0};
    return {{wrapped(d.t, d.noOffset ? std::span<const double>() : std::span<const double>(d.b), d.x)}, 0.0};
}

// The scalar parameter in the i-th argument (its constant), or the default.
double paramOr(const ENodeConverterCore& c, std::size_t i, double dflt) {
    return c.args.size() > i ? c.args[i].constant : dflt;
}

// Whether the column form has exactly one variable term, coef * L * x or
// coef * x with a nonzero coefficient, whose matrix has a nonzero on every
// row of the form: then every row depends on the variable (one term cannot
// cancel itself).
bool reachesEveryRow(const Linear& form) {
    const LinTerm* only = nullptr;
    for (const LinTerm& t : form.terms) {
        if (!t.hasVar()) continue;
        if (only) return false;
        only = &t;
    }
    if (!only || only->coef == 0.0 || !std::isfinite(only->coef) || !only->isLeftProductForm()) return false;
    const int rows = form.rows();
    if (only->rows() != rows || only->cols() != 1) return false;
    if (!only->left) return true;
    // A matrix factor is read in place (toMatrix would copy it).
    brask::MatrixPtr copy;
    const auto* m = dynamic_cast<const brask::Matrix*>(only->left.get());
    if (!m) m = (copy = brask::toMatrix(only->left, true)).get();
    return m->hasNonZeroInEveryRow();
}

}  // namespace

// ---- indicator_SOC --------------------------------------------------------------

BuildResult buildIndicatorSOC(ENodeConverterCore& c, RawModel& model, std::int64_t& nextId) {
    if (c.args.size() != 2 || c.args[0].cols() != 1 || c.args[1].rows() != 1 || c.args[1].cols() != 1)
        throw CPythonGetError("ENodeConverter", kSocShapeLine);
    const Linear& x = c.args[0];
    const Linear& t = c.args[1];

    // Rows of x that hold no variable are pure constants: they leave x and
    // enter the set as the offset s2. When the one variable term reaches
    // every row, there are none and the table is not needed.
    const bool allRowsVary = reachesEveryRow(x);
    LinCoefTable table = allRowsVary ? LinCoefTable(x.rows(), x.cols()) : x.toCoefTable();
    std::vector<char> marked(static_cast<std::size_t>(std::max(table.rows, 0)), allRowsVary ? 1 : 0);
    for (const LinCoefEntry& e : table.entries)
        if (!e.isConstant() && e.row >= 0 && e.row < table.rows) marked[static_cast<std::size_t>(e.row)] = 1;
    double s2 = 0.0;
    std::vector<int> renumber(marked.size(), -1);
    int kept = 0;
    for (std::size_t r = 0; r < marked.size(); ++r)
        if (marked[r]) renumber[r] = kept++;
    LinCoefTable reduced(kept, table.cols);
    for (const LinCoefEntry& e : table.entries) {
        if (!marked[static_cast<std::size_t>(e.row)]) {
            s2 += e.coef * e.coef;
            continue;
        }
        if (e.coef == 0.0) continue;
        LinCoefEntry m = e;
        m.row = renumber[static_cast<std::size_t>(e.row)];
        reduced.entries.push_back(m);
    }

    // Without a variable in x there is nothing to constrain here, and a t
    // with terms but no variable (a parameter) has no height variable.
    if (kept == 0) return c.refuse("the cone's first argument holds no variable");
    if (!t.terms.empty() && !t.hasVarTerm()) return c.refuse("the cone's height is a parameter, not a variable");
    // Every row kept: x itself, whose terms keep their matrices (a dense
    // A x stays one product instead of one term per column).
    auto keptRows = [&] { return kept == table.rows ? x : Linear::fromCoefTable(reduced); };

    if (!t.hasVarTerm()) {
        // Ball: ||a X||^2 + s2 <= h^2 for the number h.
        const Linear xr = keptRows();
        auto [X, a] = scaledVarOf(xr, model, nextId);
        const double aa = std::fabs(a);
        auto f = std::make_shared<SOC>(std::vector<Var>{X});
        f->twoVarForm = false;
        f->isCone = false;
        f->c1 = t.constant / aa;
        const double q = s2 / (aa * aa);
        f->c0 = q > 0.0 ? std::sqrt(q) : 0.0;
        f->weight = 1.0;
        if (f->isEmptySet()) {
            markConstantOutOfDomain(model);
            return {{}, 0.0};
        }
        return {{f}, 0.0};
    }

    // Cone ||a X|| <= b T. With constant rows the whole first argument
    // becomes one variable, so the cone needs no offset.
    Var X;
    double a = 1.0;
    if (s2 > 0.0) {
        X = tieNewVar(x, model, nextId);
    } else {
        auto xa = scaledVarOf(keptRows(), model, nextId);
        X = xa.first;
        a = xa.second;
    }
    const double aa = std::fabs(a);
    Var T;
    if (isScaledVar(t) && t.terms[0].coef / aa == 1.0) {
        T = t.terms[0].x;
    } else {
        // The height t / |a| as a variable of its own: ||X|| <= s.
        Linear scaled = t * (1.0 / aa);
        Linear sub = substituteNewVar(scaled, model, nextId);
        T = isScaledVar(sub) && sub.terms[0].coef == 1.0 ? sub.terms[0].x : tieNewVar(scaled, model, nextId);
    }
    return {{std::make_shared<SOC>(X, T, 1.0)}, 0.0};
}

// ---- KL_div ---------------------------------------------------------------------

void normalizeUnitVar(Linear& form, RawModel& model, std::int64_t& nextId) {
    if (isScaledVar(form) && form.terms[0].coef == 1.0) return;
    form = Linear(tieNewVar(form, model, nextId));
}

BuildResult buildKLDiv(ENodeConverterCore& c, RawModel& model, std::int64_t& nextId) {
    Linear x = c.args[0];
    Linear y = c.args[1];
    const long nx = static_cast<long>(x.rows()) * x.cols();
    const long ny = static_cast<long>(y.rows()) * y.cols();
    if (nx != ny && ny != 1) return c.refuse("the two arguments differ in size");
    normalizeUnitVar(x, model, nextId);
    const Var X = x.vars().front();
    if (nx != ny) {
        // A scalar y is tiled over x's shape: w_i = y for every element.
        const Linear tiled = Linear::fromCoefTable([&] {
            LinCoefTable tab = y.toCoefTable();
            LinCoefTable out(X.rows(), X.cols());
            for (int j = 0; j < X.cols(); ++j)
                for (int i = 0; i < X.rows(); ++i)
                    for (const LinCoefEntry& e : tab.entries)
                        out.entries.emplace_back(i, j, e.memory, e.index, e.coef);
            out.normalize();
            return out;
        }());
        y = Linear(tieNewVar(tiled, model, nextId));
    } else {
        normalizeUnitVar(y, model, nextId);
    }
    const Var Y = y.vars().front();
    return {{std::make_shared<Kullback>(X, Y, 1.0)}, 0.0};
}

// ---- scalar family --------------------------------------------------------------

BuildResult buildPower(ENodeConverterCore& c, RawModel& model, std::int64_t&) {
    const double p = c.args[1].constant;
    const ScalarArg d = readScalarArg(c.args[0]);
    if (!d.hasVar) {
        // pow(c, p) over the entries, signed as the constant folding reads it.
        double sum = 0.0;
        for (double e : d.constant) sum += std::pow(e, p);
        if (std::isnan(sum) || !(std::fabs(sum) < 1e30)) {
            markConstantOutOfDomain(model);
            return {{}, 0.0};
        }
        return {{}, sum};
    }
    if (!(p >= 1.0)) return c.refuse("the exponent " + std::to_string(p) + " is below 1");
    const bool integer = std::floor(p) == p;
    if (integer && std::fmod(p, 2.0) != 0.0)
        return c.refuse("an odd exponent is not convex over the reals");
    if (!integer) {
        // pow of a negative base is undefined: t * x >= -b keeps the argument
        // nonnegative.
        if (d.noOffset)
            model.addConstraint(Constraint(Linear(d.x) * d.t, kSenseGreater, 0.0));
        else
            model.addConstraint(
                Constraint(Linear(d.x) * d.t, kSenseGreater, ValuePtr(brask::makeDenseMat(d.rows, d.cols, negated(d.b)))));
    }
    return scalarKind(
        d, model, [&](const Var& v) { return std::make_shared<Power>(1.0, v, p); },
        [&](double t, std::span<const double> b, const Var& v) {
            return std::make_shared<PreBathScalarComp<Power, double, Var, double>>(t, b, 1.0, v, p);
        });
}

BuildResult buildNegativeRoot(ENodeConverterCore& c, RawModel& model, std::int64_t&) {
    const double q = c.args[1].constant;
    const ScalarArg d = readScalarArg(c.args[0]);
    if (d.hasVar && !(q >= 1.0)) return c.refuse("the root " + std::to_string(q) + " is below 1");
    if (d.hasVar) {
        // Under a negative weight the term is the concave x^(1/q) (x^p with
        // 0 < p <= 1 minimised): it has no proximal point to converge to.
        double w = c.weight;
        if (c.scale && c.scale->numeric && c.scale->rows == 1 && c.scale->cols == 1) w *= c.scale->getBroadcast(0, 0);
        if (w < 0.0)
            return c.refuse(util::format("x^%g under a negative weight is concave, not convex (a power "
                                         "between 0 and 1 cannot be minimised)",
                                         1.0 / q));
    }
    if (!d.hasVar) {
        // -c^(1/q) is defined for c >= 0 only.
        double sum = 0.0;
        for (double e : d.constant) {
            if (!(e >= 0.0)) {
                markConstantOutOfDomain(model);
                return {{}, 0.0};
            }
            sum -= std::pow(e, 1.0 / q);
        }
        return {{}, sum};
    }
    return scalarKind(
        d, model, [&](const Var& v) { return std::make_shared<NegativeRoot>(1.0, v, q); },
        [&](double t, std::span<const double> b, const Var& v) {
            return std::make_shared<PreBathScalarComp<NegativeRoot, double, Var, double>>(t, b, 1.0, v, q);
        });
}

BuildResult buildHuber(ENodeConverterCore& c, RawModel& model, std::int64_t&) {
    const ScalarArg d = readScalarArg(c.args[0]);
    if (c.node->children.size() == 1)
        return scalarKind(
            d, model, [&](const Var& v) { return std::make_shared<Huber>(1.0, v, 1.0); },
            [&](double t, std::span<const double> b, const Var& v) {
                return std::make_shared<PreBathScalarComp<Huber, double, Var>>(t, b, 1.0, v);
            });
    const double delta = c.args[1].constant;
    return scalarKind(
        d, model, [&](const Var& v) { return std::make_shared<Huber>(1.0, v, delta); },
        [&](double t, std::span<const double> b, const Var& v) {
            return std::make_shared<PreBathScalarComp<Huber, double, Var, double>>(t, b, 1.0, v, delta);
        });
}

BuildResult buildSquaredHinge(ENodeConverterCore& c, RawModel& model, std::int64_t&) {
    const ScalarArg d = readScalarArg(c.args[0]);
    return scalarKind(
        d, model, [&](const Var& v) { return std::make_shared<SquaredHinge>(1.0, v); },
        [&](double t, std::span<const double> b, const Var& v) -> std::shared_ptr<ProximalFunction> {
            if (b.empty()) return std::make_shared<PreBathScalarComp<SquaredHinge, Var>>(t, b, v);
            return std::make_shared<PreBathScalarComp<SquaredHinge, double, Var>>(t, b, 1.0, v);
        });
}

BuildResult buildBathtub(ENodeConverterCore& c, RawModel& model, std::int64_t&) {
    const double w = paramOr(c, 1, 1.0);
    const ScalarArg d = readScalarArg(c.args[0]);
    return scalarKind(
        d, model, [&](const Var& v) { return std::make_shared<Bathtub>(1.0, v, w); },
        [&](double t, std::span<const double> b, const Var& v) {
            return std::make_shared<PreBathScalarComp<Bathtub, double, Var, double>>(t, b, 1.0, v, w);
        });
}

BuildResult buildSquaredBathtub(ENodeConverterCore& c, RawModel& model, std::int64_t&) {
    const double w = paramOr(c, 1, 1.0);
    const ScalarArg d = readScalarArg(c.args[0]);
    return scalarKind(
        d, model, [&](const Var& v) { return std::make_shared<SquaredBathtub>(1.0, v, w); },
        [&](double t, std::span<const double> b, const Var& v) {
            return std::make_shared<PreBathScalarComp<SquaredBathtub, double, Var, double>>(t, b, 1.0, v, w);
        });
}

BuildResult buildScalene(ENodeConverterCore& c, RawModel& model, std::int64_t&) {
    const double alpha = c.args[1].constant;
    const double beta = c.args[2].constant;
    const ScalarArg d = readScalarArg(c.args[0]);
    return scalarKind(
        d, model, [&](const Var& v) { return std::make_shared<Thresholder>(1.0, v, alpha, beta); },
        [&](double t, std::span<const double> b, const Var& v) {
            return std::make_shared<PreBathScalarComp<Thresholder, double, Var, double, double>>(t, b, 1.0, v,
                                                                                                 alpha, beta);
        });
}

}  // namespace zq
