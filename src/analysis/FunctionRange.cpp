// Interval bounds of function nodes. Each rule encloses the function's value
// over the argument box; where a rule cannot decide it widens to the
// unbounded range (or [0, +inf] for nonnegative kinds), never to the empty
// range, which callers read as "no value". The empty range is kept for
// arguments that lie wholly outside a function's domain.
#include "kernel/EigenDecompositions.h"
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>

#include "analysis/ASTProblem.h"
#include "analysis/FunctionValue.h"
#include "analysis/IntervalRange.h"
#include "vars/FunctionNames.h"
#include "expr/MatrixShape.h"
#include "expr/Value.h"
#include "matrix/ValueRange.h"
#include "util/FunctionKinds.h"

namespace zq {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Absolute tolerance for bounds that count as equal. It is so small that two bounds of ordinary
// size pass only when they are the same double.
constexpr double kTol = 1e-30;
// For a fixed y, x log(x / y) has its minimum at x = y / e; pairRange uses the constant for that
// point.
constexpr double kE = 2.718281828459045;

using Mat = Eigen::MatrixXd;

// Above rank 2 a range is one column in storage order, as in rangeOf.
MatrixShape shapeOf(const ENode* n) {
    if (n->shape.size() <= 2) return MatrixShape(n->shape);
    // A shape of 2 by 3 by 4 becomes a column of 24 entries.
    long long count = 1;
    for (int d : n->shape) count *= d;
    return MatrixShape(static_cast<int>(count), 1);
}

ValueRange fromMatrices(const Mat& lo, const Mat& hi) {
    // The shape comes from lo alone, so hi must have at least the same rows and columns.
    ValueRange r(MatrixShape(static_cast<int>(lo.rows()), static_cast<int>(lo.cols())));
    for (Eigen::Index j = 0; j < lo.cols(); ++j)
        for (Eigen::Index i = 0; i < lo.rows(); ++i) {
            r.setLowerAt(static_cast<int>(i), static_cast<int>(j), lo(i, j));
            r.setUpperAt(static_cast<int>(i), static_cast<int>(j), hi(i, j));
        }
    return r;
}

ValueRange emptyLike(const RangeMatrices& m) {
    // Each dimension is raised to at least 1, so an argument without entries still gives a usable
    // shape.
    return ValueRange::makeDense(MatrixShape(static_cast<int>(std::max<Eigen::Index>(m.lower.rows(), 1)),
                                             static_cast<int>(std::max<Eigen::Index>(m.lower.cols(), 1))));
}

std::optional<double> constChild(const ENode* n, std::size_t k) {
    // An index past the last child gives nullopt, just like a child that is not a scalar constant,
    // so callers need not check the count first.
    if (k >= n->children.size() || !n->children[k]->isScalarConstant()) return std::nullopt;
    return n->children[k]->getDouble();
}

// Magnitude bounds: smallest and largest |x| of every entry.
void magnitudes(const RangeMatrices& m, Mat& a, Mat& b) {
    a.resize(m.lower.rows(), m.lower.cols());
    b.resize(m.lower.rows(), m.lower.cols());
    for (Eigen::Index j = 0; j < m.lower.cols(); ++j)
        for (Eigen::Index i = 0; i < m.lower.rows(); ++i) {
            double lo = m.lower(i, j), hi = m.upper(i, j);
            b(i, j) = std::max(std::fabs(lo), std::fabs(hi));
            // An interval that straddles 0 contains it, so its smallest magnitude is 0 and not
            // that of an end: [-2, 3] gives 0 and 3, while [-5, -2] gives 2 and 5.
            a(i, j) = (lo >= 0 || hi <= 0) ? std::min(std::fabs(lo), std::fabs(hi)) : 0.0;
        }
}

bool allFixed(const RangeMatrices& m, double tol) {
    // Infinite entries do not count as fixed: two equal infinities differ by NaN, which fails the
    // comparison.
    return ((m.lower - m.upper).array().abs() <= tol).all() && m.lower.allFinite();
}

// Largest singular value. A matrix with an infinite or NaN entry gives +inf without a
// decomposition, which still serves as an upper bound; Eigen sorts singular values in decreasing
// order, so entry 0 is the largest.
double spectral(const Mat& m) {
    if (m.size() == 0) return 0.0;
    if (!m.allFinite()) return kInf;
    return Eigen::JacobiSVD<Mat>(m).singularValues()(0);
}

// Plain 0 * inf is NaN. An infinite end stands for arbitrarily large finite values, and 0 times
// each of those is 0.
double mulZ(double a, double b) { return (a == 0.0 || b == 0.0) ? 0.0 : a * b; }

// The product of two independent intervals takes its extremes at the corners: [-1, 2] times [3, 4]
// gives -3, -4, 6 and 8, hence [-4, 8]. For a variable times itself the result is too wide, which
// is why gquadRange squares its diagonal terms separately.
void prodBounds(double al, double ah, double bl, double bh, double& lo, double& hi) {
    double p[4] = {mulZ(al, bl), mulZ(al, bh), mulZ(ah, bl), mulZ(ah, bh)};
    lo = *std::min_element(p, p + 4);
    hi = *std::max_element(p, p + 4);
}

double kl(double x, double y) {
    // The limit at x = 0 is 0, while the formula would give 0 * -inf, which is NaN.
    if (x == 0.0) return 0.0;
    return x * std::log(x / y);
}

// Bounds of a one-argument function over [lo, hi] from its values at the
// domain-clipped ends and at its interior critical points; false when the
// interval lies outside the domain.
struct EntryFun {
    int kind;
    // Parameters handed on to functionValueAt. For the root and power domains a is also the order
    // that decides the clipping and the behaviour at 0.
    double a = 0.0, b = 0.0;
    // The result is exact only if the function is monotone between the points tried, so a kind
    // that turns elsewhere than at 0 needs turnsAt in its record. Squaring over [-2, 3] tries -2,
    // 3 and 0, with values 4, 9 and 0, and gives [0, 9]. l and u are written only when true is
    // returned.
    bool entry(double lo, double hi, double& l, double& u) const {
        double dlo = lo, dhi = hi;
        bool openAtZero = false;  // the function tends to an infinity at 0+
        double zeroLimit = 0.0;
        const FunDomain domain = findFunKind(kind)->domain;
        switch (domain) {
        case FunDomain::NonNegative: dlo = std::max(lo, 0.0); break;
        case FunDomain::PositiveToLow:
        case FunDomain::PositiveToHigh:
            dlo = std::max(lo, 0.0);
            openAtZero = true;
            zeroLimit = domain == FunDomain::PositiveToLow ? -kInf : kInf;
            break;
        case FunDomain::RootOrder:
            dlo = std::max(lo, 0.0);
            // With a negative order the value falls to minus infinity as x nears 0, so the end 0
            // needs a limit instead of an evaluation.
            if (a < 0) {
                openAtZero = true;
                zeroLimit = -kInf;
            }
            break;
        case FunDomain::PowerOrder: {
            // The finiteness test matters because trunc(inf) equals inf: an infinite order would
            // otherwise pass as an integer and reach the cast to long long.
            bool integer = std::isfinite(a) && a == std::trunc(a);
            // Integer powers are defined for negative x and keep the whole interval; other orders
            // keep only the part from 0 up.
            if (!integer) dlo = std::max(lo, 0.0);
            if (integer && a < 0 && lo < 0 && hi > 0) {
                // Pole inside: an even power stays positive.
                long long p = static_cast<long long>(a);
                // Over [-1, 2], order -2 gives [0, inf] and order -1 gives the whole line. The 0
                // is a loose but valid lower bound.
                l = (p % 2 == 0) ? 0.0 : -kInf;
                u = kInf;
                return true;
            }
            if (a < 0 && !integer) {
                openAtZero = true;
                zeroLimit = kInf;
            }
            if (integer && a < 0 && (lo == 0.0 || hi == 0.0)) {
                // A pole at an end: positive on (0, hi], sign of the power on [lo, 0).
                long long p = static_cast<long long>(a);
                // Order -1 gives [0, inf] over [0, 4] but [-inf, 0] over [-4, 0]; order -2 gives
                // [0, inf] over both.
                bool positive = p % 2 == 0 || lo == 0.0;
                l = positive ? 0.0 : -kInf;
                u = positive ? kInf : 0.0;
                return true;
            }
            break;
        }
        case FunDomain::Real: break;
        }
        // Clipping leaves nothing when the interval lies below the domain: [-3, -1] clipped at 0
        // has its lower end 0 above its upper end -1.
        if (dlo > dhi) return false;
        // An interval that reaches no further than 0 holds no value for the logarithmic and root
        // kinds. A negative fractional power goes on to the next test and takes its limit there.
        if (openAtZero && (dhi < 0 || (dhi == 0 && domain != FunDomain::PowerOrder))) return false;
        if (openAtZero && dhi <= 0) {
            // Only the end 0 is left, where the function tends to its limit.
            l = u = zeroLimit;
            return true;
        }
        // A turn at 0 needs no entry of its own, since 0 is tried anyway when it lies inside the
        // interval. The array has room for the two ends, 0 and one turning point.
        const double turn = findFunKind(kind)->turnsAt;
        double pts[4] = {dlo, dhi, 0.0, 0.0};
        int np = 2;
        if (dlo < 0 && dhi > 0) pts[np++] = 0.0;
        if (turn != 0.0 && dlo < turn && dhi > turn) pts[np++] = turn;
        // Starting from crossed infinities lets the first value set both bounds.
        l = kInf;
        u = -kInf;
        for (int k = 0; k < np; ++k) {
            double x = pts[k];
            std::optional<double> v;
            if (openAtZero && x <= 0)
                v = zeroLimit;
            else if (std::isinf(x))
                v = limitAt(x);
            else
                v = functionValueAt(kind, x, a, b);
            // One point without a usable value makes the other points worthless as bounds, so the
            // entry widens to the whole line instead of becoming empty.
            if (!v || std::isnan(*v)) {
                l = -kInf;
                u = kInf;
                return true;
            }
            l = std::min(l, *v);
            u = std::max(u, *v);
        }
        return true;
    }
    // Values at an infinite end, where the plain formula may give NaN.
    std::optional<double> limitAt(double x) const {
        // The plain formula is tried first, since it is often right at infinity. Only a missing or
        // NaN result falls back to the limit of the kind's record, and nullopt from here makes
        // entry widen.
        std::optional<double> v = functionValueAt(kind, x, a, b);
        if (v && !std::isnan(*v)) return v;
        if (auto limit = findFunKind(kind)->limit) return limit(x, a, b);
        return std::nullopt;
    }
};

// The kinds whose parameters the entry rule reads as point ranges (any fixed
// argument), not only as scalar constants.
constexpr std::array<bool, kFunKindCount> makeParamsByRange() {
    // The array starts out all false, so a kind not named in the loop takes only scalar constants
    // as parameters.
    std::array<bool, kFunKindCount> r{};
    for (unsigned k : {USER_BATHTUB, USER_SQUARED_BATHTUB, USER_SCALENE}) r[k] = true;
    return r;
}

constexpr std::array<bool, kFunKindCount> kParamsByRange = makeParamsByRange();

// What every range rule reads: the node, its first argument's range and the
// bounds of that range as matrices.
struct RangeCall {
    // Several members are references to arguments and locals of functionRange, so a RangeCall must
    // not outlive the call that builds it.
    const ASTProblem& pb;
    const ENode* node;
    bool ignoreVarBounds;
    int kind;
    const std::vector<ENode*>& ch;
    MatrixShape nodeShape;
    const ValueRange& R;
    bool empty;
    // Default-constructed when R is not valid. The two sizes below are taken from this matrix and
    // not from the node, so they describe the argument.
    const RangeMatrices& M;
    int rows, cols;
    // The unbounded range of the argument's shape (the node's without one).
    ValueRange unboundedS() const { return R.isValid() ? ValueRange(MatrixShape(rows, cols)) : ValueRange(nodeShape); }
    // Meant for the arguments after the first, whose range is already in R. Pass ignoreVarBounds
    // on so that all arguments are bounded under the same setting.
    ValueRange rangeOf(const ENode* n, bool ignore) const { return pb.rangeOf(n, ignore); }

    // The rules, one per family of kinds.
    ValueRange entryRange() const {
        // An argument without a value leaves the function without one, so emptiness is passed on
        // in the argument's shape, or in the node's when R has no valid shape.
        if (empty) return R.isValid() ? emptyLike(M) : ValueRange::makeDense(nodeShape);
        EntryFun f{kind};
        const FunKindRecord& rec = *findFunKind(kind);
        // A parameter at argument k: a scalar constant, or for the kinds that
        // take any fixed argument, a point range.
        auto param = [&](std::size_t k) -> std::optional<double> {
            // For the kinds marked in kParamsByRange a whole expression can serve as parameter as
            // long as its range is a single point.
            if (!kParamsByRange[static_cast<std::size_t>(kind)]) return constChild(node, k);
            ValueRange w = rangeOf(ch[k], ignoreVarBounds);
            if (!w.isValid() || !w.isPoint()) return std::nullopt;
            return w.boundsMatrices().lower(0, 0);
        };
        // Parameters are settled once, before the entry loop, because all entries share them. One
        // that is missing or not fixed gives the unbounded range, except that LastOrOne falls back
        // to 1 when the argument is absent.
        switch (rec.params) {
            case FunParamRule::Last:
            case FunParamRule::LastOrOne: {
                f.a = 1.0;
                if (ch.size() < 2 && rec.params == FunParamRule::Last) return unboundedS();
                if (ch.size() < 2) break;
                auto p = param(ch.size() - 1);
                // A root of order 0 has no value.
                if (!p || (rec.domain == FunDomain::RootOrder && std::fabs(*p) < 1e-30))
                    return unboundedS();
                f.a = *p;
                break;
            }
            case FunParamRule::SecondThird: {
                if (ch.size() < 3) return unboundedS();
                auto a = param(1), b = param(2);
                if (!a || !b) return unboundedS();
                f.a = *a;
                f.b = *b;
                break;
            }
            // Nothing is read here for these rules, so a and b keep their default 0.
            case FunParamRule::None:
            case FunParamRule::SecondByEntry:
            case FunParamRule::SecondThirdByEntry:
                break;
        }
        Mat lo(rows, cols), hi(rows, cols);
        for (int j = 0; j < cols; ++j)
            for (int i = 0; i < rows; ++i) {
                double l, u;
                // A single entry outside the domain makes the whole result empty, not just that
                // entry.
                if (!f.entry(M.lower(i, j), M.upper(i, j), l, u)) return emptyLike(M);
                lo(i, j) = l;
                hi(i, j) = u;
            }
        return fromMatrices(lo, hi);
    }

    // log(e^x + c): the entry rule at c = 1, else increasing for c > 0.
    ValueRange logisticRange() const {
        double c = 1.0;
        if (auto v = constChild(node, 1)) c = *v;
        // At c = 1 the record's own evaluation applies, and it also deals with an infinite end.
        if (empty || c == 1.0) return entryRange();
        // Written as a negation so that a NaN constant is refused too. For c at or below 0 the
        // logarithm's argument can reach 0 or less.
        if (!(c > 0)) return unboundedS();
        // Being increasing, the function maps lower bounds to lower bounds: for c = 3 an entry
        // fixed at 0 gives log 4 at both ends.
        Mat lo = ((M.lower.array().exp()) + c).log().matrix(),
            hi = ((M.upper.array().exp()) + c).log().matrix();
        return fromMatrices(lo, hi);
    }

    // Combines two arguments entry by entry, for the maximum and for x log(x / y). The result has
    // the shape of the first argument.
    ValueRange pairRange() const {
        if (empty) return R.isValid() ? emptyLike(M) : ValueRange::makeDense(nodeShape);
        if (ch.size() < 2) return unboundedS();
        ValueRange R1 = rangeOf(ch[1], ignoreVarBounds);
        if (R1.isEmpty()) return emptyLike(M);
        RangeMatrices N = R1.boundsMatrices();
        // A 1 by 1 second argument is used against each entry of the first. The reverse, a single
        // first entry against a larger second argument, is not followed and gives the unbounded
        // range.
        bool bcast = N.lower.rows() == 1 && N.lower.cols() == 1;
        if (!bcast && (N.lower.rows() != rows || N.lower.cols() != cols)) return unboundedS();
        Mat lo(rows, cols), hi(rows, cols);
        for (int j = 0; j < cols; ++j)
            for (int i = 0; i < rows; ++i) {
                double xl = M.lower(i, j), xh = M.upper(i, j);
                double yl = bcast ? N.lower(0, 0) : N.lower(i, j), yh = bcast ? N.upper(0, 0) : N.upper(i, j);
                if (kind == USER_MAXIMUM) {
                    // The maximum grows with both arguments, so equal ends combine: [1, 4] and [2,
                    // 3] give [2, 4].
                    lo(i, j) = std::max(xl, yl);
                    hi(i, j) = std::max(xh, yh);
                    continue;
                }
                // x log(x / y): x >= 0, y > 0; decreasing in y, convex in x
                // with its minimum at x = y / e.
                // Outside the domain the value is +inf, as the constant fold has it.
                if (xh < 0 || yh <= 0) {
                    lo(i, j) = hi(i, j) = kInf;
                    continue;
                }
                // Part of the box may still leave the domain, where the value is +inf. That is
                // remembered before xl is clipped, and raises the upper bound at the end.
                bool outside = xl < 0 || !(yl > 0);
                xl = std::max(xl, 0.0);
                double l = kInf, u = -kInf;
                auto take = [&](double x, double y) {
                    double v = kl(x, y);
                    // Both arguments infinite make x / y NaN. The value is then taken as +inf, and
                    // the lower bound is dealt with separately for an infinite yh.
                    if (std::isnan(v)) v = (x > 0 && std::isinf(x)) ? kInf : -kInf;
                    l = std::min(l, v);
                    u = std::max(u, v);
                };
                double ys[2] = {yl, yh};
                // A yl of 0 or less is skipped, but yh is positive at this point, so at least one
                // pass sets l and u.
                for (double y : ys) {
                    if (!(y > 0)) continue;
                    take(xl, y);
                    take(xh, y);
                    // The interior minimum has the value -y / e. With x in [0, 1] and y = 1 both
                    // ends give 0, and only t = 0.368 finds the lower bound -0.368.
                    double t = y / kE;
                    if (xl <= t && t <= xh) take(t, y);
                }
                if (outside) u = kInf;
                // As y grows without limit, the value for a positive x falls to minus infinity.
                if (std::isinf(yh)) l = -kInf;
                lo(i, j) = l;
                hi(i, j) = u;
            }
        return fromMatrices(lo, hi);
    }

    ValueRange extremeRange() const {
        // A lower bound of 1 above an upper bound of 0 is how the scalar rules return the empty
        // range.
        if (empty) return scalarRange(1.0, 0.0);
        // Maximum and minimum grow with each entry, so they can be applied to the lower and the
        // upper bounds separately. Entries [0, 5] and [1, 2] have a maximum in [1, 5] and a
        // minimum in [0, 2].
        return kind == USER_MAX ? scalarRange(M.lower.maxCoeff(), M.upper.maxCoeff())
                                : scalarRange(M.lower.minCoeff(), M.upper.minCoeff());
    }

    ValueRange sumRange() const {
        if (empty) return ValueRange::makeDense(nodeShape);
        // A sum grows with each entry, so its bounds are the sums of the bounds.
        return scalarRange(M.lower.sum(), M.upper.sum());
    }

    ValueRange traceRange() const {
        if (empty) return scalarRange(1.0, 0.0);
        // Without a square argument the diagonal sum is left undecided.
        if (rows != cols) return scalarRange(-kInf, kInf);
        return scalarRange(M.lower.trace(), M.upper.trace());
    }

    // Bounds a norm over one or more arguments, treated as blocks of a single larger argument. lo
    // and hi accumulate across the blocks, and how they combine depends on the norm.
    ValueRange normRange() const {
        std::string name;
        if (!node->strParams.empty()) name = node->strParams.back();
        int p = node->intParams.empty() ? -1 : node->intParams[0];
        // Without a name and without an order the norm is Frobenius. Once a name is given, the
        // integer order is not looked at.
        if (name == "default" || (name.empty() && p == -1)) name = "fro";
        double lo = 0.0, hi = 0.0;
        bool several = ch.size() > 1;
        for (std::size_t k = 0; k < ch.size(); ++k) {
            ValueRange Rc = k == 0 ? R : rangeOf(ch[k], ignoreVarBounds);
            if (Rc.isEmpty()) return scalarRange(1.0, 0.0);
            RangeMatrices Mc = Rc.boundsMatrices();
            Mat A, B;
            magnitudes(Mc, A, B);
            bool matrix = A.rows() > 1 && A.cols() > 1;
            double cl = 0.0, cu = kInf;
            if (name == "fro" || (name.empty() && p == 2 && !matrix)) {
                // Squares add up across blocks, so the running bound is squared again before the
                // next block joins: 3 followed by a block of norm 4 gives 5.
                lo = std::sqrt(lo * lo + A.squaredNorm());
                hi = std::sqrt(hi * hi + B.squaredNorm());
                continue;
            }
            if (name.empty() && p == 1) {
                // Entrywise sum of magnitudes, as the converters build it.
                lo += A.sum();
                hi += B.sum();
                continue;
            }
            // Only matrices get here, since a vector's 2-norm was taken with the Frobenius case
            // above.
            if (name.empty() && p == 2) {
                // Spectral norm: at least the largest magnitude, at most that of B.
                cl = A.maxCoeff();
                // Replacing entries by magnitudes, or raising those magnitudes, never lowers the
                // spectral norm, so the norm of B bounds it from above.
                cu = spectral(B);
            } else if (name == "inf") {
                // For a matrix this is the largest row sum of magnitudes, for a vector the largest
                // magnitude.
                cl = matrix ? A.rowwise().sum().maxCoeff() : A.maxCoeff();
                cu = matrix ? B.rowwise().sum().maxCoeff() : B.maxCoeff();
                if (!several) {
                    lo = cl;
                    hi = cu;
                    continue;
                }
                lo = std::max(lo, cl);
                // Rows of matrix blocks set side by side can add up, so their upper bounds are
                // summed; for vectors the larger bound is enough.
                hi = matrix ? hi + cu : std::max(hi, cu);
                continue;
            } else if (name == "nuc") {
                // The nuclear norm is at least the Frobenius norm and at most that norm times the
                // square root of the smaller dimension.
                cl = std::sqrt(A.squaredNorm());
                cu = std::sqrt(static_cast<double>(std::min(A.rows(), A.cols()))) * std::sqrt(B.squaredNorm());
            } else if (name.empty() && p >= 1) {
                // Any p-norm lies between the largest entry and the sum.
                cl = A.maxCoeff();
                cu = B.sum();
            } else {
                cl = 0.0;
                cu = kInf;
            }
            // A norm of joined blocks is at least that of each block and at most their sum by the
            // triangle inequality, hence the maximum below and the sum above.
            lo = std::max(lo, cl);
            hi += cu;
        }
        return scalarRange(lo, hi);
    }

    // Bounds a norm less a margin, cut off at 0.
    ValueRange vapnikRange() const {
        if (empty) return scalarRange(1.0, 0.0);
        Mat A, B;
        magnitudes(M, A, B);
        // The Frobenius norm bounds the spectral norm too, so this upper bound holds for vectors
        // and matrices. The lower bound stays at 0 unless the argument is fixed.
        double lo = 0.0, hi = std::sqrt(B.squaredNorm());
        if (allFixed(M, kTol)) {
            lo = hi = (rows == 1 || cols == 1) ? std::sqrt(M.lower.squaredNorm()) : spectral(M.lower);
        } else if (rows > 1 && cols > 1) {
            lo = 0.0;
        }
        if (ch.size() > 1) {
            ValueRange E = rangeOf(ch[1], ignoreVarBounds);
            if (E.isEmpty()) return scalarRange(1.0, 0.0);
            RangeMatrices Em = E.boundsMatrices();
            // The margin is subtracted crosswise: a norm in [0, 5] with a margin in [1, 2] gives
            // [-2, 4], which the cut at 0 turns into [0, 4].
            lo -= Em.upper(0, 0);
            hi -= Em.lower(0, 0);
        }
        ValueRange r(nodeShape);
        r.setLowerAt(0, 0, std::max(0.0, lo));
        r.setUpperAt(0, 0, std::max(0.0, hi));
        return r;
    }

    // Bounds a sum of squares, or with a second argument the quadratic form with that matrix. Each
    // pair of entries is bounded by itself and the bounds are added.
    ValueRange gquadRange() const {
        if (empty) return scalarRange(1.0, 0.0);
        std::size_t n = static_cast<std::size_t>(rows) * cols;
        std::vector<double> lo(n), hi(n);
        // Entries are numbered row by row here, whereas the matrices store them by column.
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j) {
                lo[static_cast<std::size_t>(i) * cols + j] = M.lower(i, j);
                hi[static_cast<std::size_t>(i) * cols + j] = M.upper(i, j);
            }
        auto sq = [](double l, double h, double& a, double& b) {
            // Equal signs put the smallest square at an end, opposite signs at 0. With the ends 0
            // and inf the product is NaN, the test fails, and 0 is again the right minimum.
            a = (l * h >= 0) ? std::min(l * l, h * h) : 0.0;
            b = std::max(l * l, h * h);
        };
        double sl = 0.0, su = 0.0;
        if (ch.size() == 1) {
            for (std::size_t k = 0; k < n; ++k) {
                double a, b;
                sq(lo[k], hi[k], a, b);
                sl += a;
                su += b;
            }
            return scalarRange(sl, su);
        }
        // Only a constant matrix with n * n values for n entries is followed; otherwise the form
        // can take either sign and stays unbounded.
        if (!ch[1]->isConstant()) return scalarRange(-kInf, kInf);
        std::vector<double> q = ch[1]->values();
        if (q.size() != n * n) return scalarRange(-kInf, kInf);
        for (std::size_t k = 0; k < n; ++k)
            for (std::size_t m = 0; m < n; ++m) {
                double c = q[k + m * n];
                // Skipping zero coefficients saves work and avoids 0 * inf, which would turn the
                // sums into NaN.
                if (c == 0) continue;
                double a, b;
                // On the diagonal both factors are the same entry: [-1, 2] squared is [0, 4],
                // where the product rule would give [-2, 4].
                if (k == m) sq(lo[k], hi[k], a, b);
                else prodBounds(lo[k], hi[k], lo[m], hi[m], a, b);
                // A negative coefficient swaps the ends: -2 times a term in [1, 3] lies in [-6,
                // -2].
                if (c > 0) {
                    sl += c * a;
                    su += c * b;
                } else {
                    sl += c * b;
                    su += c * a;
                }
            }
        // Adding infinities of opposite sign gives NaN; the bound then widens instead of staying
        // undefined.
        if (std::isnan(sl)) sl = -kInf;
        if (std::isnan(su)) su = kInf;
        return scalarRange(sl, su);
    }

    ValueRange rankRange() const {
        if (empty) return scalarRange(1.0, 0.0);
        if (ch[0]->isScalarShape()) {
            double lo = M.lower(0, 0), hi = M.upper(0, 0);
            // For a single number the rank is 1 when 0 is excluded, 0 when both bounds are 0, and
            // otherwise undecided between the two.
            if (lo > kTol || hi < -kTol) return scalarRange(1.0, 1.0);
            if (std::fabs(lo - hi) < kTol && std::fabs(lo) < kTol) return scalarRange(0.0, 0.0);
            return scalarRange(0.0, 1.0);
        }
        // Unless all entries are fixed, only the smaller dimension limits the rank.
        if (!allFixed(M, kTol)) return scalarRange(0.0, std::min(rows, cols));
        Eigen::JacobiSVD<Mat> svd(M.lower);
        // Singular values of 1e-6 or less count as zero.
        double r = static_cast<double>((svd.singularValues().array() > 1e-6).count());
        return scalarRange(r, r);
    }

    ValueRange logDetRange() const {
        // The value is -log det.
        if (empty) return ValueRange::makeDense(nodeShape);
        if (rows != cols || !allFixed(M, 1e-12)) return scalarRange(-kInf, kInf);
        // Only the lower triangle is read and then mirrored. Adding the transpose doubles the
        // diagonal, so it is halved again: 2 and 3 on the diagonal with 1 below give 1 above and
        // leave the diagonal unchanged.
        Mat S = M.lower.triangularView<Eigen::Lower>();
        S = S + S.transpose().eval();
        S.diagonal() *= 0.5;
        Eigen::SelfAdjointEigenSolver<Mat> es(S, Eigen::EigenvaluesOnly);
        // A matrix with a clearly negative eigenvalue is outside the domain and gets +inf.
        if (es.eigenvalues().minCoeff() < -1e-12) return scalarRange(kInf, kInf);
        Eigen::LLT<Mat> llt(S);
        // The factorisation also fails on a singular matrix, where the determinant is 0 and its
        // negative logarithm +inf.
        if (llt.info() != Eigen::Success) return scalarRange(kInf, kInf);
        Mat L = llt.matrixL();
        // The determinant is the squared product of the factor's diagonal. For the diagonal matrix
        // with 4 and 1 the factor holds 2 and 1, so the value is -2 log 2, equal to -log 4.
        double v = -2.0 * L.diagonal().array().log().sum();
        return scalarRange(v, v);
    }

    // The indicator is 0 inside the cone and +inf outside, so [0, +inf] is the answer while
    // membership is undecided. A matrix that is not square is counted as outside.
    ValueRange psdIndicatorRange() const {
        if (!R.isValid() || empty) return scalarRange(0.0, kInf);
        if (rows != cols) return scalarRange(kInf, kInf);
        if (!allFixed(M, kTol)) return scalarRange(0.0, kInf);
        Mat S = 0.5 * (M.lower + M.lower.transpose());
        Eigen::SelfAdjointEigenSolver<Mat> es(S, Eigen::EigenvaluesOnly);
        // The small negative margin keeps a semidefinite matrix inside when rounding pushes a zero
        // eigenvalue slightly below 0.
        return es.eigenvalues().minCoeff() < -1e-10 ? scalarRange(kInf, kInf) : scalarRange(0.0, 0.0);
    }

    ValueRange inRangeRange() const {
        if (ch.size() < 3 || !R.isValid()) return scalarRange(0.0, kInf);
        ValueRange lo = rangeOf(ch[1], ignoreVarBounds), up = rangeOf(ch[2], ignoreVarBounds);
        if (!lo.isValid() || !up.isValid()) return scalarRange(0.0, kInf);
        RangeMatrices L = lo.boundsMatrices(), U = up.boundsMatrices();
        // A dimension of size 1 is reused along the whole of the argument, so bounds may be a
        // number, a row, a column or a full matrix.
        auto at = [](const Mat& m, int i, int j) { return m(m.rows() == 1 ? 0 : i, m.cols() == 1 ? 0 : j); };
        // Sizes that neither match nor equal 1 must be turned away before at reads the bounds,
        // since its indices would run past their end.
        if ((L.lower.rows() != 1 && L.lower.rows() != rows) || (L.lower.cols() != 1 && L.lower.cols() != cols) ||
            (U.lower.rows() != 1 && U.lower.rows() != rows) || (U.lower.cols() != 1 && U.lower.cols() != cols))
            return scalarRange(0.0, kInf);
        bool certain = true;
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < cols; ++j) {
                double xl = M.lower(i, j), xh = M.upper(i, j);
                // Wholly outside the bounds: certainly violated.
                if (xh < at(L.lower, i, j) || xl > at(U.upper, i, j)) return scalarRange(kInf, kInf);
                // Satisfaction is certain only against the worst case of both bounds. For x in [2,
                // 3] with lower bound 0, an upper bound in [4, 5] gives 0, but one in [2.5, 5]
                // leaves the answer open.
                if (xl < at(L.upper, i, j) || xh > at(U.lower, i, j)) certain = false;
            }
        return certain ? scalarRange(0.0, 0.0) : scalarRange(0.0, kInf);
    }

    ValueRange normIndicatorRange() const {
        // The last argument is the radius and has to be a constant. The later count test is needed
        // because with a single argument the radius would be the argument itself.
        auto r = constChild(node, ch.size() - 1);
        if (!r || !R.isValid() || empty || ch.size() < 2) return scalarRange(0.0, kInf);
        Mat A, B;
        magnitudes(M, A, B);
        int type = node->intParams.empty() ? -1 : node->intParams[0];
        // Magnitude bounds of the argument become an interval for its norm, which indicatorLeRange
        // compares with the radius.
        if (type == 1) return indicatorLeRange(A.sum(), B.sum(), *r);
        if (type == 2) {
            bool matrix = rows > 1 && cols > 1;
            // For a matrix the ball may be Frobenius or spectral: enclose both.
            double lo = matrix ? A.maxCoeff() : std::sqrt(A.squaredNorm());
            return indicatorLeRange(lo, std::sqrt(B.squaredNorm()), *r);
        }
        if (!node->strParams.empty() && node->strParams[0] == "inf")
            return indicatorLeRange(A.size() ? A.maxCoeff() : 0.0, B.size() ? B.maxCoeff() : 0.0, *r);
        return scalarRange(0.0, kInf);
    }

    ValueRange socIndicatorRange() const {
        if (ch.size() < 2) return scalarRange(0.0, kInf);
        // With two arguments, a norm argument and its limit, both go straight to the comparison.
        // Longer lists first separate the constant parts from the rest.
        if (ch.size() == 2) {
            ValueRange T = rangeOf(ch[1], ignoreVarBounds);
            if (!R.isValid() || !T.isValid() || empty || T.isEmpty()) return scalarRange(0.0, kInf);
            auto nr = l2NormRange({R});
            RangeMatrices Tm = T.boundsMatrices();
            return indicatorLeRange(nr.first, nr.second, Tm.lower(0, 0), Tm.upper(0, 0));
        }
        // Sum of the squares of the constant parts. The remaining parts go into list, and the last
        // argument, the limit, is in neither.
        double s2 = 0.0;
        std::vector<ValueRange> list;
        for (std::size_t k = 0; k + 1 < ch.size(); ++k) {
            if (ch[k]->isScalarConstant()) {
                double c = ch[k]->getDouble();
                s2 += c * c;
            } else {
                ValueRange rk = k == 0 ? R : rangeOf(ch[k], ignoreVarBounds);
                if (!rk.isValid() || rk.isEmpty()) return scalarRange(0.0, kInf);
                list.push_back(rk);
            }
        }
        auto nr = l2NormRange(list);
        if (ch.back()->isScalarConstant()) {
            double t = ch.back()->getDouble();
            // The constant parts move to the other side: with a limit of 5 and a constant 3, the
            // rest may have a norm of at most 4.
            double tau = std::sqrt(t * t - s2);
            // Squaring drops the sign of t, so a negative limit, which no norm can meet, has to be
            // caught here.
            if (t < 0) return scalarRange(kInf, kInf);
            return indicatorLeRange(nr.first, nr.second, tau, tau);
        }
        ValueRange T = rangeOf(ch.back(), ignoreVarBounds);
        if (!T.isValid() || T.isEmpty()) return scalarRange(0.0, kInf);
        RangeMatrices Tm = T.boundsMatrices();
        // When the limit varies, the constants are added to the norm instead: a norm in [0, 4]
        // with a constant 3 becomes [3, 5].
        return indicatorLeRange(std::sqrt(nr.first * nr.first + s2), std::sqrt(nr.second * nr.second + s2),
                                Tm.lower(0, 0), Tm.upper(0, 0));
    }

    // Bounds the weighted sum of the p-th powers of neighbour differences, followed by the p-th
    // root when p is not 1. Without an order p is 1.
    ValueRange tv1dRange() const {
        int p = node->intParams.empty() ? 1 : node->intParams[0];
        if (empty || p <= 0) return scalarRange(1.0, 0.0);
        if (ch.size() < 2) return scalarRange(0.0, kInf);
        ValueRange W = rangeOf(ch[1], ignoreVarBounds);
        if (W.isEmpty()) return scalarRange(1.0, 0.0);
        RangeMatrices Wm = W.boundsMatrices();
        // Consecutive entries in storage (column-major) order.
        Eigen::Map<const Eigen::VectorXd> xl(M.lower.data(), M.lower.size()), xh(M.upper.data(), M.upper.size());
        // A list of m + 1 entries has m differences, so the weights must be a single number or
        // exactly m values.
        Eigen::Index m = xl.size() - 1;
        bool single = Wm.lower.size() == 1;
        if (!single && Wm.lower.size() != m) return scalarRange(-kInf, kInf);
        double lo = 0.0, hi = 0.0;
        for (Eigen::Index k = 0; k < m; ++k) {
            // The largest distance between two intervals is found at their ends. For [0, 1]
            // followed by [3, 5] the four distances are 3, 2, 5 and 4, so the difference lies in
            // [2, 5].
            double d[4] = {std::fabs(xl(k + 1) - xl(k)), std::fabs(xl(k + 1) - xh(k)), std::fabs(xh(k + 1) - xl(k)),
                           std::fabs(xh(k + 1) - xh(k))};
            double dmax = *std::max_element(d, d + 4), dmin = *std::min_element(d, d + 4);
            // Overlapping intervals can take the same value, which the ends alone would miss: [0,
            // 4] and [1, 2] have a smallest end distance of 1, but the true minimum is 0.
            if (!(xl(k + 1) > xh(k)) && !(xl(k) > xh(k + 1))) dmin = 0.0;
            if (p != 1) {
                dmin = std::pow(dmin, p);
                dmax = std::pow(dmax, p);
            }
            double wl = single ? Wm.lower(0, 0) : Wm.lower.data()[k], wh = single ? Wm.upper(0, 0) : Wm.upper.data()[k];
            double a, b;
            // Weights are intervals as well and may be negative, so the general product rule is
            // needed here.
            prodBounds(dmin, dmax, wl, wh, a, b);
            lo += a;
            hi += b;
        }
        if (p != 1) {
            // Negative weights can make the sum negative, where the root has no value; the result
            // is then left unbounded.
            if (lo < 0 || hi < 0) return scalarRange(-kInf, kInf);
            lo = std::pow(lo, 1.0 / p);
            hi = std::pow(hi, 1.0 / p);
        }
        if (std::isnan(lo)) lo = -kInf;
        if (std::isnan(hi)) hi = kInf;
        return scalarRange(lo, hi);
    }

    // Adds the distance ranges of horizontal and then vertical neighbours. Each neighbouring pair
    // is counted once, because both loops start at 1 in the direction of the difference.
    ValueRange tv2dRange() const {
        if (empty) return scalarRange(1.0, 0.0);
        bool isotropic = false;
        if (ch.size() > 1) {
            ValueRange P = rangeOf(ch[1], ignoreVarBounds);
            if (P.isEmpty()) return scalarRange(1.0, 0.0);
            // Of the values for the second argument, 2 selects the isotropic form and 1 the
            // anisotropic one; others give the empty range.
            int p = static_cast<int>(P.boundsMatrices().lower(0, 0));
            if (p == 2) isotropic = true;
            else if (p != 1) return scalarRange(1.0, 0.0);
        }
        double lo = 0.0, hi = 0.0;
        for (int i = 0; i < rows; ++i)
            for (int j = 1; j < cols; ++j) {
                auto d = R.distanceRange(i, j - 1, i, j);
                lo += d.first;
                hi += d.second;
            }
        for (int j = 0; j < cols; ++j)
            for (int i = 1; i < rows; ++i) {
                auto d = R.distanceRange(i - 1, j, i, j);
                lo += d.first;
                hi += d.second;
            }
        // The isotropic value never exceeds the anisotropic one.
        return isotropic ? scalarRange(0.0, hi) : scalarRange(lo, hi);
    }

    ValueRange diagRange() const {
        if (!R.isValid()) return ValueRange(nodeShape);
        if (ch[0]->isScalarShape()) return R;
        // A vector becomes a matrix with its entries on the diagonal. Starting from
        // ValueRange(nodeShape, 0.0) fixes the other entries at 0, and linear access through
        // data() serves rows and columns alike.
        if (ch[0]->isVectorShape() || (ch[0]->shape.size() == 2 && (ch[0]->shape[0] == 1 || ch[0]->shape[1] == 1))) {
            ValueRange T(nodeShape, 0.0);
            Eigen::Index n = M.lower.size();
            for (Eigen::Index k = 0; k < n && k < nodeShape.rows && k < nodeShape.cols; ++k) {
                T.setLowerAt(static_cast<int>(k), static_cast<int>(k), M.lower.data()[k]);
                T.setUpperAt(static_cast<int>(k), static_cast<int>(k), M.upper.data()[k]);
            }
            return T;
        }
        if (empty) return ValueRange::makeDense(nodeShape);
        if (rows != cols) return ValueRange(nodeShape);
        ValueRange T(nodeShape);
        // The opposite direction: the diagonal of a square matrix is read out into a column.
        for (int k = 0; k < cols && k < nodeShape.rows; ++k) {
            T.setLowerAt(k, 0, M.lower(k, k));
            T.setUpperAt(k, 0, M.upper(k, k));
        }
        return T;
    }

    ValueRange filterRange() const {
        if (ch.size() < 2) return ValueRange(nodeShape);
        ValueRange K = rangeOf(ch[1], ignoreVarBounds);
        int rx = rows, cx = cols;
        if (!K.isValid() || !R.isValid()) return ValueRange(nodeShape);
        RangeMatrices Km = K.boundsMatrices();
        int kr = static_cast<int>(Km.lower.rows()), kc = static_cast<int>(Km.lower.cols());
        // Half widths that centre the kernel when the output keeps the input's size: a kernel of 3
        // and one of 4 both give 1.
        int hr = (kr - 1) / 2, hc = (kc - 1) / 2;
        int orow = rx, ocol = cx;
        const FunKindRecord& rec = *findFunKind(kind);
        bool valid = rec.filter == FunFilterMode::Valid;
        bool full = rec.filter == FunFilterMode::Full;
        // For 5 input rows and a kernel of 3, valid gives 3 rows, full gives 7, and the remaining
        // mode keeps 5.
        if (valid) {
            orow = rx - kr + 1;
            ocol = cx - kc + 1;
        } else if (full) {
            orow = rx + kr - 1;
            ocol = cx + kc - 1;
        }
        // A kernel larger than the input leaves no output in valid mode, so there is no filtered
        // matrix to bound.
        if (orow < 1 || ocol < 1) return ValueRange(nodeShape);
        if (empty || K.isEmpty()) return ValueRange::makeDense(MatrixShape(orow, ocol));
        // Input entry (i + off + dir * a) under kernel entry a of output entry i:
        // convolution flips the kernel, correlation does not.
        const bool corr = rec.correlates;
        const int dir = corr ? 1 : -1;
        // For a kernel of 3 in valid mode, output 0 reads inputs 0, 1, 2 under correlation and 2,
        // 1, 0 under convolution. In full mode output 0 meets only input 0, since the other
        // positions fall outside.
        const int offRow = corr ? (valid ? 0 : full ? -(kr - 1) : -hr) : (valid ? kr - 1 : full ? 0 : hr);
        const int offCol = corr ? (valid ? 0 : full ? -(kc - 1) : -hc) : (valid ? kc - 1 : full ? 0 : hc);
        Mat lo = Mat::Zero(orow, ocol), hi = Mat::Zero(orow, ocol);
        for (int i = 0; i < orow; ++i)
            for (int j = 0; j < ocol; ++j)
                for (int a = 0; a < kr; ++a)
                    for (int b = 0; b < kc; ++b) {
                        const int xi = i + offRow + dir * a, xj = j + offCol + dir * b;
                        // Positions outside the input add nothing, which amounts to padding with
                        // zeros.
                        if (xi < 0 || xj < 0 || xi >= rx || xj >= cx) continue;
                        double l, u;
                        // Input and kernel may both be intervals. Each product is bounded on its
                        // own and added, so the result encloses the true range of the sum.
                        prodBounds(M.lower(xi, xj), M.upper(xi, xj), Km.lower(a, b), Km.upper(a, b), l, u);
                        lo(i, j) += l;
                        hi(i, j) += u;
                    }
        return fromMatrices(lo, hi);
    }
};

using RangeRule = ValueRange (RangeCall::*)() const;

// The range rule of each kind, indexed like the kind records; null for the
// kinds whose range is not followed.
constexpr std::array<RangeRule, kFunKindCount> makeRangeRules() {
    // All entries start as null, so a kind without a line below gets the unbounded range from
    // functionRange. The enumerators are the indices, which keeps the order of these lines free.
    std::array<RangeRule, kFunKindCount> r{};
    r[USER_ABS] = &RangeCall::entryRange;
    r[USER_EXP] = &RangeCall::entryRange;
    r[USER_POWER] = &RangeCall::entryRange;
    r[USER_NEG_ROOT] = &RangeCall::entryRange;
    r[USER_HUBER] = &RangeCall::entryRange;
    r[USER_SQUARED_HINGE] = &RangeCall::entryRange;
    r[USER_LOG] = &RangeCall::entryRange;
    r[USER_NEG_LOG] = &RangeCall::entryRange;
    r[USER_LOGISTIC] = &RangeCall::logisticRange;
    r[USER_NEG_ENTROPY] = &RangeCall::entryRange;
    r[USER_INVERSE] = &RangeCall::entryRange;
    r[USER_SQUARE] = &RangeCall::entryRange;
    r[USER_SQRT] = &RangeCall::entryRange;
    r[USER_BATHTUB] = &RangeCall::entryRange;
    r[USER_SQUARED_BATHTUB] = &RangeCall::entryRange;
    r[USER_SCALENE] = &RangeCall::entryRange;
    r[USER_MAXIMUM] = &RangeCall::pairRange;
    r[USER_KL_DIV] = &RangeCall::pairRange;
    r[USER_MAX] = &RangeCall::extremeRange;
    r[USER_MIN] = &RangeCall::extremeRange;
    r[USER_SUM_FOR] = &RangeCall::sumRange;
    r[USER_TRACE] = &RangeCall::traceRange;
    r[USER_NORM] = &RangeCall::normRange;
    r[USER_VAPNIK] = &RangeCall::vapnikRange;
    r[USER_GQUAD] = &RangeCall::gquadRange;
    r[USER_RANK] = &RangeCall::rankRange;
    r[USER_LOG_DET] = &RangeCall::logDetRange;
    r[USER_INDICATOR_PSD] = &RangeCall::psdIndicatorRange;
    r[USER_IN_RANGE] = &RangeCall::inRangeRange;
    r[USER_INDICATOR_NORM] = &RangeCall::normIndicatorRange;
    r[USER_INDICATOR_SOC] = &RangeCall::socIndicatorRange;
    r[USER_TV1D] = &RangeCall::tv1dRange;
    r[USER_TV2D] = &RangeCall::tv2dRange;
    r[USER_DIAG] = &RangeCall::diagRange;
    r[USER_CONV2D_SAME] = &RangeCall::filterRange;
    r[USER_CONV2D_VALID] = &RangeCall::filterRange;
    r[USER_CONV2D_FULL] = &RangeCall::filterRange;
    r[USER_CORR2D_SAME] = &RangeCall::filterRange;
    r[USER_CORR2D_VALID] = &RangeCall::filterRange;
    r[USER_CORR2D_FULL] = &RangeCall::filterRange;
    return r;
}

constexpr std::array<RangeRule, kFunKindCount> kRangeRules = makeRangeRules();

}  // namespace

ValueRange ASTProblem::functionRange(const ENode* node, bool ignoreVarBounds) const {
    const int kind = node->funType;
    const auto& ch = node->children;
    MatrixShape nodeShape = shapeOf(node);
    // Decided before the arguments are looked at, so the result is 0 even when an argument is
    // empty or missing.
    if (kind == USER_ZERO) return ValueRange(nodeShape, 0.0);
    if (kind == USER_UDF_PO) return ValueRange(nodeShape);
    // Keeps kind within the kinds up to USER_MIN, so the record lookup and the index into
    // kRangeRules below are valid. Any other kind gets a default ValueRange.
    if (kind < 0 || kind > static_cast<int>(USER_MIN)) return ValueRange();
    // The rules rely on at least one argument being present. A norm of nothing is 0; other kinds
    // without arguments are unbounded.
    if (ch.empty()) return kind == USER_NORM ? scalarRange(0.0, 0.0) : ValueRange(nodeShape);
    // Over a stack of matrices (rank above 2) the ranges of functions that read
    // matrices are not followed.
    if (findFunKind(kind)->readsMatrix)
        for (const ENode* c : ch)
            if (c && c->shape.size() > 2) return ValueRange(nodeShape);

    // The first argument is bounded once here and shared by all rules, which ask for further
    // arguments only when they need them.
    ValueRange R = rangeOf(ch[0], ignoreVarBounds);
    const bool empty = R.isEmpty();
    // Bounds are read only from a valid range; otherwise M stays at its default and the rules work
    // from R.isValid() or empty.
    RangeMatrices M = R.isValid() ? R.boundsMatrices() : RangeMatrices{};
    const int rows = static_cast<int>(M.lower.rows()), cols = static_cast<int>(M.lower.cols());
    const RangeRule rule = kRangeRules[static_cast<std::size_t>(kind)];
    if (!rule) return ValueRange(nodeShape);
    // The initialisers follow the order of RangeCall's members, and several bind to the locals
    // above, so both lists must change together.
    const RangeCall call{*this, node, ignoreVarBounds, kind, ch, nodeShape, R, empty, M, rows, cols};
    return (call.*rule)();
}

}  // namespace zq
