// Builder of "indicator_Norm": a norm ball on one variable, the argument's
// scale folded into the radius (||c x|| <= r as ||x|| <= r / |c|).
#include <cmath>
#include <string>

#include "convert/Builders.h"
#include "convert/OutOfDomain.h"
#include "prox/scalar/NormBalls.h"
#include "tree/ENode.h"

namespace zq {

namespace {

enum class BallRow { Fro, Nuclear, Linf, RowSums, L1, L2, None };

BallRow selectBall(const ENode& node) {
    if (!node.strParams.empty()) {
        const std::string& s = node.strParams.front();
        // A norm given without an order is the Frobenius norm, as in the objective.
        if (s == "fro" || s == "default") return BallRow::Fro;
        if (s == "nuc") return BallRow::Nuclear;
        // norm(X; inf) is the largest row sum of magnitudes; an entrywise
        // bound |x_i| <= r arrives as "inf" without an order.
        if (s == "inf") return node.intParams.empty() ? BallRow::Linf : BallRow::RowSums;
    }
    if (!node.intParams.empty()) {
        if (node.intParams.front() == 1) return BallRow::L1;
        if (node.intParams.front() == 2) return BallRow::L2;
    }
    return BallRow::None;
}

// norm(X; 1) is the sum of all magnitudes, as in the objective: the l1 ball
// of X's entries read as one column.
std::shared_ptr<ProximalFunction> makeBall(BallRow row, const Var& x, double radius) {
    switch (row) {
        case BallRow::Fro: return std::make_shared<L2Ball>(x, radius, 2);
        case BallRow::Nuclear: return std::make_shared<NuclearNormBall>(x, radius);
        case BallRow::Linf: return std::make_shared<LinfBall>(x, radius);
        // Every row's l1 norm at most r; on a vector the largest magnitude.
        case BallRow::RowSums:
            if (x.rows() > 1 && x.cols() > 1) return std::make_shared<L1Ball>(x, radius, 1);
            return std::make_shared<LinfBall>(x, radius);
        case BallRow::L1: {
            Var column = x;
            column.vectorize();
            return std::make_shared<L1Ball>(column, radius);
        }
        case BallRow::L2: return std::make_shared<L2Ball>(x, radius);
        case BallRow::None: break;
    }
    return nullptr;
}

std::string selectorText(const ENode& node) {
    std::string t = "norm ball";
    if (!node.intParams.empty()) t += " order " + std::to_string(node.intParams.front());
    if (!node.strParams.empty()) t += " \"" + node.strParams.front() + "\"";
    return t + " is not supported";
}

// A constant argument: a true test adds nothing, a false one makes the
// problem infeasible.
BuildResult constantBall(BallRow row, RawModel& model, int rows, int cols, const std::vector<double>& point,
                         double radius) {
    const double v = valueAt(*makeBall(row, scratchVar(rows, cols), radius), point);
    if (v != 0.0) markConstantOutOfDomain(model);
    return {{}, 0.0};
}

}  // namespace

BuildResult buildIndicatorNorm(ENodeConverterCore& c, RawModel& model, std::int64_t& nextId) {
    const BallRow row = selectBall(*c.node);
    if (row == BallRow::None) return c.refuse(selectorText(*c.node));
    const double r = c.args[1].constant;
    const Linear& a = c.args[0];
    if (a.vars().empty()) return constantBall(row, model, a.rows(), a.cols(), constantEntries(a), r);
    if (a.vars().size() == 1) {
        const Decomposed d = decompose(a);
        if (d.u == 0.0) return constantBall(row, model, d.x.rows(), d.x.cols(), d.b, r);
    }
    Linear f = a;
    if (f.hasVarTerm() && !isScaledVar(f)) f = substituteNewVar(f, model, nextId);
    const Decomposed d = decompose(f);
    const double radius = r / std::fabs(d.u);
    // No point satisfies a ball of negative radius.
    if (!(radius >= 0.0)) {
        markConstantOutOfDomain(model);
        return {{}, 0.0};
    }
    return {{makeBall(row, d.x, radius)}, 0.0};
}

}  // namespace zq
