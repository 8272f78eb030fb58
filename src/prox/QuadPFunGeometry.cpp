// The geometry of the quadratic term: the whole space, growing linearly
// only along the null space of Q.
#include "prox/QuadPFun.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "matrix/CSC.h"
#include "matrix/Matrix.h"
#include "prox/GeometryShapes.h"

namespace zq {

namespace {

using geom::forgive;
using geom::kInf;
using geom::onlyAtZero;

// The largest |v[k]| (NaN skipped, 0 for none), in four running maxima: a
// maximum is the same in any order, and one chain would wait on each step.
double largestMagnitude(const double* v, std::ptrdiff_t count) {
    double m[4] = {0.0, 0.0, 0.0, 0.0};
    std::ptrdiff_t k = 0;
    for (; k + 4 <= count; k += 4)
        for (int l = 0; l < 4; ++l) m[l] = std::max(m[l], std::fabs(v[k + l]));
    for (; k < count; ++k) m[0] = std::max(m[0], std::fabs(v[k]));
    return std::max(std::max(m[0], m[1]), std::max(m[2], m[3]));
}

// w * (0.5 x'Qx + c'x): the whole space; linear growth c'd along the null
// space of Q, faster otherwise. Only a recession reads Q's scale and c, and
// most solves ask for none: they are read on the first one (the matrices
// are the term's own, which it keeps as they are).
class QuadraticGeometry final : public BlockGeometry {
public:
    QuadraticGeometry(const QuadPFun& f, int n) : n_(n), weight_(f.weight), quad_(f.quad), lin_(f.lin) {}
    double support(const double* v, const double* tol, Forgiven& forgiven) const override {
        return onlyAtZero(v, tol, n_, forgiven);
    }
    double recession(const double* d, double tol, double& magnitude, Forgiven& forgiven) const override {
        std::call_once(read_, [this] { readScaleAndLinear(); });
        if (quad_ && quadScale_ > 0.0) {
            std::fill(work_.begin(), work_.end(), 0.0);
            quad_->gemv(d, work_.data(), false, 1.0, 0.0);
            for (double e : work_)
                if (e != 0.0 && !forgive(std::fabs(e) / quadScale_, tol, forgiven.share)) return kInf;
        }
        double r = 0.0;
        for (int j = 0; j < n_; ++j) {
            const double t = weight_ * linear_[static_cast<size_t>(j)] * d[j];
            r += t;
            magnitude += std::fabs(t);
        }
        return r;
    }

private:
    void readScaleAndLinear() const {
        work_.assign(static_cast<size_t>(n_), 0.0);
        linear_.assign(static_cast<size_t>(n_), 0.0);
        if (lin_) {
            const bool one = lin_->rows * lin_->cols == 1;
            for (int j = 0; j < n_; ++j) linear_[static_cast<size_t>(j)] = one ? lin_->get(0, 0) : lin_->get(0, j);
        }
        if (quad_) {
            // Read in place when Q has compressed columns: a copy of a large
            // Q would cost more than the rest of the set-up of its block.
            brask::sparse::CscArraysD copy;
            const brask::sparse::CscView<double> q = brask::sparse::compressedColumns(*quad_, copy);
            quadScale_ = largestMagnitude(q.values, q.colPtr[q.cols]);
        }
    }

    int n_;
    double weight_;
    std::shared_ptr<brask::Matrix> quad_, lin_;
    mutable std::once_flag read_;
    mutable std::vector<double> linear_;
    mutable double quadScale_ = 0.0;
    mutable std::vector<double> work_;
};

}  // namespace

std::unique_ptr<BlockGeometry> QuadPFun::geometry(int n) const {
    if (dim != n || !(weight >= 0.0)) return unknownGeometry(n);
    if (quad && (quad->rows != n || quad->cols != n)) return unknownGeometry(n);
    if (lin && !(lin->rows == 1 && (lin->cols == n || lin->cols == 1))) return unknownGeometry(n);
    return std::make_unique<QuadraticGeometry>(*this, n);
}

}  // namespace zq
