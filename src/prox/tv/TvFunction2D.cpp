/*
 * Computes the total variation of a matrix stored column by column, and its proximal point. The
 * order selects one of three forms: p = 1 sums absolute differences along rows and columns, p = 2
 * couples the two directions at each element, and a larger p adds the p-norms of the differences
 * of each row and each column. The getters read shape, weight and order when they run and fix them
 * in the function object. A proximal call then checks the step, leases buffers, runs the solver
 * for its order and stores the result once that has succeeded.
 */
#include "prox/tv/TvFunctions.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <type_traits>

#include "kernel/tv/Tv2D.h"
#include "prox/GeometryShapes.h"
#include "prox/tv/TvFunctionScratch.h"
#include "kernel/tv/TvIso2.h"
#include "util/Format.h"
#include "util/MyException.h"
#include "util/ParallelFor.h"

namespace zq {

namespace {

using tvfun::Scratch;

// Held in 64 bits so that R * C and the index i + j * R are formed without int overflow.
struct Shape {
    std::int64_t R, C;
    std::size_t total() const { return static_cast<std::size_t>(R * C); }
};

// Each getter passes through here, so an oversized variable is refused when an operator is
// requested, not at construction.
Shape shapeOf(const ProximalFunction& f) {
    const Var x = f.mainVar();
    const Shape s{x.rows(), x.cols()};
    if (s.R * s.C > INT_MAX) {
        throw DimConsistentException("TV2D", 0, "TV2D: the variable has more elements than the solvers can take");
    }
    return s;
}

// Differences are formed in the element type. In float the p = 1 sum is
// accumulated in float, and so are the square roots (p = 2) and the row and
// column norms (other p), each formed in double and rounded first.
template <class T>
std::function<T(const T*)> valueObject(double w, Shape s, int p) {
    const std::int64_t R = s.R, C = s.C;
    // For R = 2 and x = 0, 1, 2, 5 the row differences are 2 and 4 and the column differences 1
    // and 3, so the value is 10 * w.
    if (p == 1) {
        return [w, R, C](const T* x) {
            T sum = 0;
            for (std::int64_t i = 0; i < R; ++i)
                for (std::int64_t j = 0; j + 1 < C; ++j) sum += std::fabs(T(x[i + (j + 1) * R] - x[i + j * R]));
            for (std::int64_t j = 0; j < C; ++j)
                for (std::int64_t i = 0; i + 1 < R; ++i) sum += std::fabs(T(x[i + 1 + j * R] - x[i + j * R]));
            return static_cast<T>(static_cast<double>(sum) * w);
        };
    }
    if (p == 2) {
        if constexpr (std::is_same_v<T, double>) {
            return [w, R, C](const double* x) { return w * iso2_tv_value(R, C, x); };
        } else {
            // Only elements with a neighbour both below and to the right contribute, so a single
            // row or column gives 0. In a 2 x 2 matrix with x = 0, 3, 4, 9 the one term is sqrt(3
            // * 3 + 4 * 4) = 5; the last element plays no part.
            return [w, R, C](const float* x) {
                float sum = 0;
                for (std::int64_t j = 0; j + 1 < C; ++j)
                    for (std::int64_t i = 0; i + 1 < R; ++i) {
                        const double a = x[i + 1 + j * R] - x[i + j * R];
                        const double b = x[i + (j + 1) * R] - x[i + j * R];
                        sum += static_cast<float>(std::sqrt(a * a + b * b));
                    }
                return static_cast<float>(static_cast<double>(sum) * w);
            };
        }
    }
    const double q = p;
    // The root is taken per row and per column, not once over the whole matrix. With p = 3, a row
    // 0, 3, 7, 12 has differences 3, 4, 5 and adds the cube root of 27 + 64 + 125 = 216, which is
    // 6.
    return [w, R, C, q](const T* x) {
        T sum = 0;
        for (std::int64_t i = 0; i < R; ++i) {
            double s = 0;
            for (std::int64_t j = 0; j + 1 < C; ++j)
                s += std::pow(static_cast<double>(std::fabs(T(x[i + (j + 1) * R] - x[i + j * R]))), q);
            sum += static_cast<T>(std::pow(s, 1.0 / q));
        }
        for (std::int64_t j = 0; j < C; ++j) {
            double s = 0;
            for (std::int64_t i = 0; i + 1 < R; ++i)
                s += std::pow(static_cast<double>(std::fabs(T(x[i + 1 + j * R] - x[i + j * R]))), q);
            sum += static_cast<T>(std::pow(s, 1.0 / q));
        }
        return static_cast<T>(static_cast<double>(sum) * w);
    };
}

template <class T>
std::function<void(T, T*)> proxObject(double w, Shape s, int p) {
    const std::size_t total = s.total();
    auto scratch = std::make_shared<Scratch>(total, std::is_same_v<T, float> ? total : 0, 0);
    // The solver's thread count when the step is made (its set-up).
    const int threads = threadpool::solverThreadCount();
    return [w, s, p, total, scratch, threads](T lambda, T* v) {
        // A negative or non-finite step throws here even for an empty matrix. The return below
        // leaves v untouched, as a zero step moves nothing.
        const double t = tvfun::effectiveStep("TV2D", static_cast<double>(lambda), w);
        if (t == 0 || total == 0) return;
        Scratch::Lease b(*scratch);
        const double* y = tvfun::solverInput(v, *b, total);
        double* out = b->out.data();
        tv_info info{0, 0, 0};
        // The branches must match those of valueObject: p = 2 is the coupled form, so sending it
        // to the general branch would solve for a different function.
        if (p == 1) {
            if (!Kolmogorov2_TV(s.R, s.C, y, out, TV2D::kL1MaxIters, &info, t, TV2D::kL1ChangeTol, threads)) {
                tvfun::solverFailed("TV2D", "Kolmogorov2_TV");
            }
        } else if (p == 2) {
            if (!Iso2_TV(s.R, s.C, y, out, TV2D::kIsoMaxIters, &info, t, TV2D::kIsoGapTol)) {
                tvfun::solverFailed("TV2D", "Iso2_TV");
            }
        } else {
            // Penalty 1 inside each column, penalty 2 inside each row.
            const double lambdas[2] = {t, t}, norms[2] = {double(p), double(p)}, dims[2] = {1.0, 2.0};
            // Rows come first because the array is column-major. Both penalties carry the same t
            // and p, as rows and columns count equally in the value. The casts fit because
            // shapeOf() bounds the product and an empty matrix has already returned.
            const int ns[2] = {static_cast<int>(s.R), static_cast<int>(s.C)};
            if (!PD2_TV(y, lambdas, norms, dims, out, &info, ns, 2, 2, 1, 0)) tvfun::solverFailed("TV2D", "PD2_TV");
        }
        // A failed solver has thrown before this point, so v receives a complete result or keeps
        // its old contents.
        tvfun::storeResult(*b, v, total);
    };
}

}  // namespace

TV2D::TV2D(double w, Var x) : TV2D(w, std::move(x), 1) {}

// Only the order is checked here; a weight that is zero, negative or NaN is left for isValid() to
// report.
TV2D::TV2D(double w, Var x, int p) : p_(p) {
    weight = w;
    vars.push_back(std::move(x));
    if (p_ < 1) throw OpMisMatchException("TV2D", 0, util::format("TV2D: the norm order p must be at least 1, got %d", p_));
}

bool TV2D::isValid() const { return weight > 0 && p_ >= 1 && vars.size() == 1; }

std::shared_ptr<ProximalFunction> TV2D::clone() const { return std::make_shared<TV2D>(*this); }

// Weight, shape and order are captured by value, so later changes to this object do not reach
// operators already handed out.
DVecFun TV2D::getDVecFun() const { return valueObject<double>(weight, shapeOf(*this), p_); }
SVecFun TV2D::getSVecFun() const { return valueObject<float>(weight, shapeOf(*this), p_); }
DVecProxFun TV2D::getDVecProxFun() const { return proxObject<double>(weight, shapeOf(*this), p_); }
SVecProxFun TV2D::getSVecProxFun() const { return proxObject<float>(weight, shapeOf(*this), p_); }

std::ostream& TV2D::print(std::ostream& os, DumpContext) const {
    os << name() << "(" << toString(mainVar()) << ", " << p_ << ")";
    return os;
}

std::unique_ptr<BlockGeometry> TV2D::geometry(int n) const { return homogeneousGeometry(*this, n); }

}  // namespace zq
