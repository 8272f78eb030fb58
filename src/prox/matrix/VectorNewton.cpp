/*
 * Runs clamped Newton steps on all elements together: the constant-bound form expands its bounds
 * to vectors and delegates to the general loop, where one norm over the whole vector decides when
 * every element stops.
 */
#include "prox/matrix/VectorNewton.h"

namespace zq {

Eigen::VectorXd vectorNewtonSolve(const VectorMap& f, const VectorMap& df, const Eigen::VectorXd& x0,
                                  const Eigen::VectorXd& lo, const Eigen::VectorXd& hi, int maxIter,
                                  NewtonReport* report) {
    Eigen::VectorXd x = x0;
    NewtonReport r;
    if (maxIter > 0) {
        const Eigen::Index n = x.size();
        while (true) {
            const Eigen::VectorXd prev = x;
            const Eigen::VectorXd d = df(x);
            const Eigen::VectorXd v = f(x);
            // The 1e-10 keeps an exactly zero derivative from dividing by zero: f = 1, df = 0
            // moves x by -1e10, and the clamp below then limits it.
            x -= (v.array() / (d.array() + 1e-10)).matrix();
            for (Eigen::Index i = 0; i < n; ++i) {
                // Strict comparisons: a NaN stays NaN.
                if (x(i) > hi(i)) x(i) = hi(i);
                if (x(i) < lo(i)) x(i) = lo(i);
            }
            ++r.iterations;
            // Taken after clamping, so an element held at its bound adds nothing; a NaN fails the
            // test below and the loop runs to maxIter.
            const double change = (x - prev).norm();
            if (change < 1e-8) {
                r.converged = true;
                break;
            }
            if (r.iterations >= maxIter) break;
        }
    }
    if (report) *report = r;
    return x;
}

Eigen::VectorXd vectorNewtonSolveConstBounds(const VectorMap& f, const VectorMap& df, const Eigen::VectorXd& x0,
                                             int maxIter, double lo, double hi, NewtonReport* report) {
    const Eigen::Index n = x0.size();
    return vectorNewtonSolve(f, df, x0, Eigen::VectorXd::Constant(n, lo), Eigen::VectorXd::Constant(n, hi), maxIter,
                             report);
}

}  // namespace zq
