/*
 * Evaluates row-wise slab constraints, projects onto them and describes their geometry. The
 * constructors normalise the terms and evaluate the bounds, then finish fills the fields, widens
 * scalar bounds and rejects inconsistent sizes. valueFun and proxFun copy coefficients and bounds
 * into a shared Rows object, which their closures read without going back to the indicator. The
 * argument is one array in which element i of variable k sits at n * k + i, so a row is spread
 * over the variables at distance n. SlabGeometry reads the bounds separately and answers support
 * and recession queries with the same layout.
 */
#include "prox/vector/HyperPlaneIndicator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <sstream>

#include "expr/ErrorSites.h"
#include "expr/Value.h"
#include "matrix/DenseMat.h"
#include "matrix/StructuredMatrix.h"
#include "prox/GeometryShapes.h"
#include "prox/PrecisionGettersImpl.h"
#include "util/MyException.h"
#include "vars/AbsentBound.h"

namespace zq {

namespace {

constexpr const char* kHyperPlaneIndicatorSource = "HyperPlaneIndicator";
// One tolerance serves three tests: the slack of the value, the gap below which two bounds count
// as an equality, and the smallest squared coefficient norm the projection divides by.
constexpr double kTol = 1e-8;

bool isNumericScalar(const ValuePtr& v) { return v && v->numeric && v->rows == 1 && v->cols == 1; }

// A 1 x 1 number widened to a constant column of n entries.
ValuePtr widen(ValuePtr v, int n) {
    // Anything but a 1 x 1 number, a null pointer included, passes through unchanged and is left
    // for isValid to judge.
    if (!isNumericScalar(v)) return v;
    if (n < 1) throw DimConsistentException(expr_error::kRowsBelowOne);
    return std::make_shared<brask::ConsVec>(n, v->get(0, 0));
}

// Bounds and coefficients read out once, so the operators stream plain arrays.
struct Rows {
    int n = 0;
    int k = 0;
    std::vector<double> a;       // k coefficients
    std::vector<double> lo, hi;  // n each, as given (the value's tolerance test)
    // The sides the projection aims at: an absent side as an infinity, and
    // both sides at the lower bound where the two lie within 1e-8.
    std::vector<double> target_lo, target_hi;
};

// The result is a copy, so functions made from it keep the bounds and coefficients of this moment
// even if the indicator changes or is destroyed later.
std::shared_ptr<const Rows> readRows(const HyperPlaneIndicator& h) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    auto r = std::make_shared<Rows>();
    r->n = h.rows;
    r->k = static_cast<int>(h.coefs.size());
    r->a = h.coefs;
    const auto n = static_cast<std::size_t>(r->n);
    r->lo.resize(n);
    r->hi.resize(n);
    r->target_lo.resize(n);
    r->target_hi.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double lo = h.lower->getBroadcast(static_cast<int>(i), 0);
        const double hi = h.upper->getBroadcast(static_cast<int>(i), 0);
        r->lo[i] = lo;
        r->hi[i] = hi;
        // Also taken when the upper bound lies below the lower one; the lower one then decides.
        // With lo = 2 and hi = 2 + 5e-9 both targets are 2, and the row is projected onto a
        // hyperplane.
        if (hi <= lo + kTol) {
            r->target_lo[i] = r->target_hi[i] = lo;
        } else {
            // An infinite target makes the comparison with the row sum fail for finite sums, so
            // the projection needs no separate test for an absent side.
            r->target_lo[i] = lowerBoundPresent(lo) ? lo : -inf;
            r->target_hi[i] = upperBoundPresent(hi) ? hi : inf;
        }
    }
    return r;
}

// Beyond a few variables the row sums are gathered variable by variable, so
// x is read in its own order rather than one element of each variable per
// row (the sums are the same, added in the same order).
constexpr int kRowWiseTerms = 8;

template <class T>
std::vector<T> rowSums(const Rows& r, const T* x) {
    const std::size_t n = static_cast<std::size_t>(r.n);
    std::vector<T> s(n, T(0));
    for (int k = 0; k < r.k; ++k) {
        const T* xk = x + n * static_cast<std::size_t>(k);
        const double a = r.a[static_cast<std::size_t>(k)];
        // The sum is formed in double and rounded to T after each term, as in the row-wise loops,
        // so switching between the two paths does not change the rounding steps.
        for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<T>(s[i] + a * xk[i]);
    }
    return s;
}

// Compares with the bounds as given, not with the projection targets, and allows 1e-8 on either
// side: with hi = 1 a sum of 1.000000005 still counts as inside, 1.1 gives infinity. The row-wise
// path stops at the first violated row, while the path for many variables has to finish the sums
// first.
template <class T>
T valueOf(const Rows& r, const T* x) {
    const std::size_t n = static_cast<std::size_t>(r.n);
    if (r.k > kRowWiseTerms) {
        const std::vector<T> s = rowSums(r, x);
        for (std::size_t i = 0; i < n; ++i)
            if (r.lo[i] - kTol > s[i] || s[i] > r.hi[i] + kTol) return std::numeric_limits<T>::infinity();
        return 0;
    }
    for (std::size_t i = 0; i < n; ++i) {
        T s = 0;
        for (int k = 0; k < r.k; ++k) s = static_cast<T>(s + r.a[k] * x[i + n * k]);
        if (r.lo[i] - kTol > s || s > r.hi[i] + kTol) return std::numeric_limits<T>::infinity();
    }
    return 0;
}

// Row i moves onto the side it crosses (onto s = lower for an equality row).
// KC > 0 fixes the term count at compile time (the usual two to four terms);
// KC == 0 reads it from the rows. The argument never aliases the captured
// arrays.
template <class T, int KC>
void projectRows(const Rows& r, T* __restrict x) {
    const std::size_t n = static_cast<std::size_t>(r.n);
    const int K = KC > 0 ? KC : r.k;
    const double* __restrict a = r.a.data();
    const double* __restrict lo = r.target_lo.data();
    const double* __restrict hi = r.target_hi.data();
    T q = 0;
    // q is the squared norm of a. Subtracting a * (s - bound) / q from a row lowers its sum by
    // exactly s - bound. With a = (1, 2), x = (3, 4) and hi = 1: s = 11, q = 5, the factor is 2
    // and the row becomes (1, 0), whose sum is 1.
    for (int k = 0; k < K; ++k) q = static_cast<T>(q + a[k] * a[k]);
    // The shift divides by q, so x is left as it is when q is this small; a single coefficient of
    // 5e-5 gives q = 2.5e-9.
    if (q <= kTol) return;
    // KC == 0 is a compile-time constant, so the versions with a fixed term count can drop this
    // branch altogether.
    if (KC == 0 && K > kRowWiseTerms) {
        // Sums, then each row's shift (0 inside its slab), then the moves.
        std::vector<T> f = rowSums(r, x);
        bool any = false;
        for (std::size_t i = 0; i < n; ++i) {
            const T s = f[i];
            double bound;
            if (s < lo[i])
                bound = lo[i];
            else if (s > hi[i])
                bound = hi[i];
            else {
                f[i] = 0;
                continue;
            }
            // f changes meaning here, from the row's sum to its shift. Zero marks a row that stays
            // put, which the loop over the variables tests before it writes.
            f[i] = static_cast<T>((s - static_cast<T>(bound)) / q);
            any = true;
        }
        if (!any) return;
        for (int k = 0; k < K; ++k) {
            T* xk = x + n * static_cast<std::size_t>(k);
            for (std::size_t i = 0; i < n; ++i)
                if (f[i] != 0) xk[i] = static_cast<T>(xk[i] - a[k] * f[i]);
        }
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        T s = 0;
        // The whole row is summed before any of its entries is written. Rows share no entries, so
        // the order in which they are handled does not matter.
        for (int k = 0; k < K; ++k) s = static_cast<T>(s + a[k] * x[i + n * k]);
        double bound;
        if (s < lo[i])
            bound = lo[i];
        else if (s > hi[i])
            bound = hi[i];
        else
            continue;
        // A row inside its slab has already been skipped, so the factor is negative below the
        // lower side and positive above the upper one.
        const T factor = static_cast<T>((s - static_cast<T>(bound)) / q);
        for (int k = 0; k < K; ++k) x[i + n * k] = static_cast<T>(x[i + n * k] - a[k] * factor);
    }
}

template <class T>
void project(const Rows& r, T* x) {
    switch (r.k) {
        case 1: return projectRows<T, 1>(r, x);
        case 2: return projectRows<T, 2>(r, x);
        case 3: return projectRows<T, 3>(r, x);
        case 4: return projectRows<T, 4>(r, x);
        default: return projectRows<T, 0>(r, x);
    }
}

}  // namespace

void HyperPlaneIndicator::normalizeTerms(std::vector<Term>& terms) {
    // A stable sort keeps the caller's order among terms with equal keys, so the view listed first
    // is the one that collects the sum. Sorting also brings terms of one storage together, which
    // the inner loop below relies on when it stops at a different storage.
    std::stable_sort(terms.begin(), terms.end(),
                     [](const Term& a, const Term& b) { return a.second.memory().key < b.second.memory().key; });
    // Only equal views merge: two ranges of one storage are two unknowns.
    for (std::size_t i = 0; i < terms.size(); ++i) {
        if (terms[i].first == 0.0) continue;
        for (std::size_t j = i + 1; j < terms.size() && terms[j].second.memory() == terms[i].second.memory(); ++j)
            if (terms[j].first != 0.0 && terms[j].second == terms[i].second) {
                // The merged term is zeroed rather than erased, which keeps the indices valid
                // during the scan. Terms 2x, -2x, 3x pass through 0 and end as 3x, because the
                // inner loop goes on after a cancellation.
                terms[i].first += terms[j].first;
                terms[j].first = 0.0;
            }
    }
    // Runs after merging, so it drops coefficients that were zero from the start as well as those
    // that cancelled exactly.
    terms.erase(std::remove_if(terms.begin(), terms.end(), [](const Term& t) { return t.first == 0.0; }),
                terms.end());
}

HyperPlaneIndicator::HyperPlaneIndicator(const Linear& lowerForm, std::vector<Term>& terms, const Linear& upperForm) {
    normalizeTerms(terms);
    lower = Linear::toDenseMat(lowerForm);
    upper = Linear::toDenseMat(upperForm);
    finish(terms);
}

HyperPlaneIndicator::HyperPlaneIndicator(std::vector<Term>& terms, int kind, const Linear& rhs) {
    normalizeTerms(terms);
    Linear form = rhs;
    form.simplify();
    ValuePtr value = Linear::toDenseMat(form);
    constexpr double inf = std::numeric_limits<double>::infinity();
    if (kind == 0) {
        // Both sides point to the same object; finish recognises an equality by that and widens it
        // once.
        lower = upper = value;
    } else if (kind == 1) {
        // The open side starts as a scalar infinity, and finish stretches it to the row count like
        // any other scalar bound.
        lower = std::make_shared<ScalarValue>(-inf);
        upper = value;
    } else {
        lower = value;
        upper = std::make_shared<ScalarValue>(inf);
    }
    finish(terms);
}

void HyperPlaneIndicator::finish(std::vector<Term>& terms) {
    // Has to come before vars.front() below, which needs at least one entry.
    if (terms.empty())
        throw DimConsistentException(kHyperPlaneIndicatorSource, __LINE__,
                                     "HyperPlaneIndicator: no term with a nonzero coefficient");
    for (const auto& [a, x] : terms) {
        coefs.push_back(a);
        vars.push_back(x);
    }
    // The first variable sets the row count and isValid holds the others to it. A first variable
    // without a view gives 0, which widen refuses for a scalar bound.
    rows = vars.front().hasView() ? vars.front().rows() : 0;
    // Taken before lower is replaced, since the two pointers differ from then on.
    const bool shared = lower == upper;
    lower = widen(lower, rows);
    upper = shared ? lower : widen(upper, rows);
    if (!isValid())
        throw DimConsistentException(kHyperPlaneIndicatorSource, __LINE__,
                                     "HyperPlaneIndicator: variables and bounds must all have " +
                                         std::to_string(rows) + " rows");
}

bool HyperPlaneIndicator::isValid() const {
    if (vars.empty() || coefs.size() != vars.size() || !lower || !upper) return false;
    if (lower->rows != rows || upper->rows != rows) return false;
    // The operators step through the argument in blocks of n, so a variable with more than one
    // column would shift the blocks after it.
    for (const auto& v : vars)
        if (!v.hasView() || v.rows() != rows || v.rows() * v.cols() != rows) return false;
    return true;
}

void HyperPlaneIndicator::collectParams(std::set<ValuePtr>& out) const {
    // For an equality both pointers are the same, and the set keeps one entry.
    if (lower) out.insert(lower);
    if (upper) out.insert(upper);
}

template <class T>
VecFun<T> HyperPlaneIndicator::valueFun() const {
    auto r = readRows(*this);
    return [r](const T* x) { return valueOf<T>(*r, x); };
}

template <class T>
VecProxFun<T> HyperPlaneIndicator::proxFun() const {
    auto r = readRows(*this);
    return [r](T, T* x) { project<T>(*r, x); };
}

std::ostream& HyperPlaneIndicator::print(std::ostream& os, DumpContext ctx) const {
    os << "I(";
    for (std::size_t k = 0; k < vars.size(); ++k) {
        const double a = coefs[k];
        if (a != 1.0) {
            if (a != -1.0)
                os << a << "*";
            else
                os << "-";
        }
        vars[k].dump(os, ctx);
        if (k + 1 < vars.size()) {
            os << " ";
            // A negative coefficient brings its own minus sign, so a sign is added just for
            // positive ones.
            if (coefs[k + 1] > 0) os << "+";
        }
    }
    // Gives an empty text for a scalar bound at or beyond 1e30 on its open side; the choice of
    // form below reads that as an absent side.
    auto text = [&](const ValuePtr& v, bool isLower) {
        std::ostringstream s;
        if (isNumericScalar(v)) {
            const double b = v->get(0, 0);
            if (isLower ? b > -1e30 : b < 1e30) s << b;
        } else if (v) {
            v->dump(s, ctx);
        }
        return s.str();
    };
    const std::string lo = text(lower, true), up = text(upper, false);
    // Texts can match only if their lengths do, so the == form is decided here. Bounds 1 and 2
    // also have equal lengths but differ, and print as an interval. The later branches get texts
    // of unequal length, of which at most one is empty.
    if (lo.size() == up.size()) {
        if (!lo.empty() && lo != up)
            os << " IN [ " << lo << ", " << up << "]";
        else
            os << " == " << lo;
    } else if (lo.empty()) {
        os << " <= " << up;
    } else if (!up.empty()) {
        os << " IN [ " << lo << ", " << up << "]";
    } else {
        os << " >= " << lo;
    }
    return os << ")";
}

bool isHyperPlaneIndicator(const std::shared_ptr<ProximalFunction>& f) {
    return f && f->asHyperPlaneIndicator() != nullptr;
}

template class PrecisionGetters<HyperPlaneIndicator>;

namespace {

using geom::forgive;
using geom::kInf;

// Rows lo_i <= sum_k a_k x_k[i] <= hi_i, variable k's row i at k * n + i.
class SlabGeometry final : public BlockGeometry {
public:
    bool constantOnDomain() const override { return true; }
    SlabGeometry(const HyperPlaneIndicator& h) : K_(static_cast<int>(h.coefs.size())), n_(h.rows), a_(h.coefs) {
        // A 1 x 1 bound is read at entry 0 for every row. Unlike in readRows, two nearly equal
        // bounds are kept apart.
        const bool oneLo = h.lower->rows * h.lower->cols == 1, oneHi = h.upper->rows * h.upper->cols == 1;
        for (int i = 0; i < n_; ++i) {
            const double l = h.lower->get(oneLo ? 0 : i, 0), u = h.upper->get(oneHi ? 0 : i, 0);
            lo_.push_back(lowerBoundPresent(l) ? l : -kInf);
            hi_.push_back(upperBoundPresent(u) ? u : kInf);
        }
        for (double a : a_) {
            norm2_ += a * a;
            norm1_ += std::fabs(a);
        }
    }
    // Computes the largest value of v . x over the slabs, row by row. A row of v must be a
    // multiple t of a, and then contributes t * hi for t > 0 and t * lo otherwise. With a = (1, 2)
    // and v's row (3, 6): dot = 15, norm2_ = 5, t = 3, so hi = 4 contributes 12.
    double support(const double* v, const double* tol, Forgiven& forgiven) const override {
        double s = 0.0;
        for (int i = 0; i < n_; ++i) {
            // Finite only along the normal a: v's row = t a.
            double dot = 0.0;
            for (int k = 0; k < K_; ++k) dot += a_[static_cast<size_t>(k)] * v[k * n_ + i];
            const double t = dot / norm2_;
            bool significant = false;
            double along = 0.0;
            for (int k = 0; k < K_; ++k) {
                // off is what remains of v's element after removing its part along a. The slab is
                // unbounded across a, so a remainder that forgive does not accept makes the
                // support infinite.
                const double ak = a_[static_cast<size_t>(k)], off = std::fabs(v[k * n_ + i] - t * ak);
                if (off != 0.0 && !forgive(off, tol[k * n_ + i], forgiven, off)) return kInf;
                significant = significant || std::fabs(t * ak) > tol[k * n_ + i];
                along += std::fabs(t * ak);
            }
            const double bound = t > 0.0 ? hi_[static_cast<size_t>(i)] : lo_[static_cast<size_t>(i)];
            // Testing the bound first keeps t = 0 with an absent side from producing 0 * infinity.
            // Against an absent side, a part along a that exceeds some element's tolerance gives
            // infinity; a smaller one is recorded in forgiven.slope instead.
            if (std::isfinite(bound)) s += t * bound;
            else if (significant) return kInf;
            else forgiven.slope += along;
        }
        return s;
    }
    // Returns 0 when moving along d forever stays within the slabs, and infinity otherwise. With a
    // = (1, 1), d = (1, -1) leaves the sum unchanged and passes for any bounds, while d = (1, 1)
    // needs an absent upper side.
    double recession(const double* d, double tol, double&, Forgiven& forgiven) const override {
        for (int i = 0; i < n_; ++i) {
            double s = 0.0;
            for (int k = 0; k < K_; ++k) s += a_[static_cast<size_t>(k)] * d[k * n_ + i];
            // Dividing by the sum of |a_k| keeps |s| at or below the largest element of d in the
            // row, so tol is compared on the scale of the elements.
            s /= norm1_;
            // A NaN would fail both sign tests below and be taken for an allowed direction.
            if (!std::isfinite(s)) return kInf;
            // Undoing a crossing of s along a moves the elements by
            // |s| |a|_1^2 / |a|_2^2 in all.
            const double back = std::fabs(s) * norm1_ * norm1_ / norm2_;
            if (s < 0.0 && std::isfinite(lo_[static_cast<size_t>(i)]) && !forgive(-s, tol, forgiven, back)) return kInf;
            if (s > 0.0 && std::isfinite(hi_[static_cast<size_t>(i)]) && !forgive(s, tol, forgiven, back)) return kInf;
        }
        return 0.0;
    }

private:
    int K_, n_;
    std::vector<double> a_, lo_, hi_;
    double norm2_ = 0.0, norm1_ = 0.0;
};

}  // namespace

std::unique_ptr<BlockGeometry> HyperPlaneIndicator::geometry(int n) const {
    // The size test comes first because SlabGeometry reads the bounds without checks of its own.
    // Three variables of 4 rows need n = 12; any other length gets the unknown geometry instead of
    // an exception.
    if (!isValid() || static_cast<int>(coefs.size()) * rows != n || !lower || !upper) return unknownGeometry(n);
    return std::make_unique<SlabGeometry>(*this);
}

}  // namespace zq
