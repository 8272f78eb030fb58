#include "admm/AndersonAcceleration.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

#include "kernel/Blas.h"
#include "kernel/DenseSolve.h"
#include "util/Log.h"

namespace zq {

namespace {

// Prints one line in default stream formatting.
template <typename... Parts>
void printLine(const Parts&... parts) {
    std::ostringstream line;
    (line << ... << parts);
    line << '\n';
    util::logText(util::LogLevel::Info, line.str());
    util::logFlush();
}

// out := a - b, all of length n.
void difference(int n, const double* a, const double* b, double* out) {
    cblas_dcopy(n, a, 1, out, 1);
    cblas_daxpy(n, -1.0, b, 1, out, 1);
}

}  // namespace

AndersonAcceleration::AndersonAcceleration(int n, int lookback, bool type1, int verbosity, bool qrAllowed,
                                           double regularization, double relaxation, double safeguardFactor,
                                           double maxWeightNorm)
    : n_(std::max(n, 0)),
      m_(std::min(lookback, std::max(n, 0))),
      type1_(type1),
      qr_(relaxation == 1.0 && qrAllowed && !type1),
      lambda_(regularization),
      beta_(relaxation),
      safeguardFactor_(safeguardFactor),
      maxWeightNorm_(maxWeightNorm),
      verbosity_(verbosity),
      boundScale_(std::numeric_limits<double>::infinity()) {
    if (m_ < 1) {
        m_ = std::max(m_, 0);
        return;
    }
    const size_t n1 = static_cast<size_t>(n_);
    const size_t nm = n1 * static_cast<size_t>(m_);
    const size_t mm = static_cast<size_t>(m_) * static_cast<size_t>(m_);
    xPrev_.resize(n1);
    gPrev_.resize(n1);
    rPrev_.resize(n1);
    r_.resize(n1);
    work_.resize(n1);
    dG_.resize(nm);
    if (qr_) {
        Q_.resize(nm);
        R_.assign(mm, 0.0);
    } else {
        dX_.resize(nm);
        dR_.resize(nm);
        gram_.assign(mm, 0.0);
        gramFactor_.assign(mm, 0.0);
        pivots_.assign(static_cast<size_t>(m_), 0);
    }
    gamma_.assign(static_cast<size_t>(m_), 0.0);
    ringGamma_.assign(static_cast<size_t>(m_), 0.0);
    scratch_.assign(static_cast<size_t>(m_), 0.0);
    if (beta_ != 1.0) xMix_.resize(n1);
    extrapolated_.resize(n1);
}

double AndersonAcceleration::effectiveRegularization(double configured, bool type1) {
    if (std::fabs(configured - 1e-8) <= 1e-10) return type1 ? 1e-6 : 1e-10;
    return configured;
}

double AndersonAcceleration::accelerate(double* g, const double* x) {
    pending_ = false;
    if (m_ < 1) return 0.0;
    const int n = n_;
    if (calls_ == 0) {
        cblas_dcopy(n, x, 1, xPrev_.data(), 1);
        cblas_dcopy(n, g, 1, gPrev_.data(), 1);
        difference(n, x, g, rPrev_.data());
        calls_ = 1;
        return 0.0;
    }

    const int j = (calls_ - 1) % m_;  // ring column to overwrite
    const int k = std::min(calls_, m_);
    const size_t col = static_cast<size_t>(j) * static_cast<size_t>(n);

    difference(n, x, g, r_.data());
    difference(n, g, gPrev_.data(), dG_.data() + col);
    if (qr_) {
        difference(n, r_.data(), rPrev_.data(), work_.data());
        qrAppend(work_.data());
    } else {
        difference(n, x, xPrev_.data(), dX_.data() + col);
        difference(n, r_.data(), rPrev_.data(), dR_.data() + col);
        updateGram(j, k);
    }
    cblas_dcopy(n, g, 1, gPrev_.data(), 1);
    cblas_dcopy(n, x, 1, xPrev_.data(), 1);
    if (beta_ != 1.0) cblas_dcopy(n, x, 1, xMix_.data(), 1);
    cblas_dcopy(n, r_.data(), 1, rPrev_.data(), 1);
    rho_ = cblas_dnrm2(n, r_.data(), 1);
    if (firstResidual_ < 0.0) firstResidual_ = rho_;

    lastK_ = k;
    const bool solved = qr_ ? solveQr(k) : solveNormal(k);
    const double norm = cblas_dnrm2(k, gamma_.data(), 1);
    if (!solved) {
        pending_ = false;
        reset();
        calls_ += 1;
        return std::isnan(norm) ? -std::numeric_limits<double>::infinity() : -norm;
    }

    // Zero weights extrapolate nothing: g stays as it is, even under relaxation
    // (which would otherwise mix it with x and report no step).
    if (norm == 0.0) {
        calls_ += 1;
        return 0.0;
    }

    // The QR weights are ordered oldest first; put them in ring order.
    const double* weights = gamma_.data();
    if (qr_) {
        const int first = j - (k - 1);
        for (int l = 0; l < k; ++l) ringGamma_[static_cast<size_t>((first + l + m_) % m_)] = gamma_[static_cast<size_t>(l)];
        weights = ringGamma_.data();
    }
    double* out = extrapolated_.data();
    cblas_dcopy(n, g, 1, out, 1);
    cblas_dgemv(CblasColMajor, CblasNoTrans, n, k, -1.0, dG_.data(), n, weights, 1, 1.0, out, 1);
    if (beta_ != 1.0) {
        // g := beta g + (1 - beta) (x - dX gamma)
        cblas_dcopy(n, xMix_.data(), 1, work_.data(), 1);
        cblas_dgemv(CblasColMajor, CblasNoTrans, n, k, -1.0, dX_.data(), n, weights, 1, 1.0, work_.data(), 1);
        cblas_dscal(n, beta_, out, 1);
        cblas_daxpy(n, 1.0 - beta_, work_.data(), 1, out, 1);
    }
    if (!resolvable(g, out)) {
        report(qr_ ? "Error in AA QR" : type1_ ? "Error in AA type 1" : "Error in AA type 2", k, norm);
        reset();
        calls_ += 1;
        return -norm;
    }
    cblas_dcopy(n, out, 1, g, 1);
    pending_ = true;
    calls_ += 1;
    return norm;
}

// An iteration without a fixed point (the iterates of an infeasible or
// unbounded model drift by a constant step) gives residual differences near
// 0 and weights up to the largest accepted: the extrapolation throws the
// state out to where its own steps vanish in rounding, and the iteration then
// stands still at a point that is no fixed point. A step that more than
// doubles the state's largest entry must keep the residual of the pair above
// kResolution ulps of the new state: the sweep's linear systems lose up to
// their condition number times that rounding, and the steps must still be
// measured to a few digits.
bool AndersonAcceleration::resolvable(const double* g, const double* extrapolated) const {
    const int n = n_;
    const double before = std::fabs(g[cblas_idamax(n, g, 1)]);
    const double after = std::fabs(extrapolated[cblas_idamax(n, extrapolated, 1)]);
    if (!std::isfinite(after)) return false;
    if (!(after > 2.0 * before)) return true;
    return after * std::numeric_limits<double>::epsilon() * kResolution <= rho_;
}

// Keeps gram = A' dR (A = dX for type I, dR for type II) over the k columns in
// use: only the row and column of the replaced ring column change.
void AndersonAcceleration::updateGram(int j, int k) {
    const int n = n_;
    const double* A = type1_ ? dX_.data() : dR_.data();
    const size_t col = static_cast<size_t>(j) * static_cast<size_t>(n);
    double* gram = gram_.data();
    // column j: A' dR_j
    cblas_dgemv(CblasColMajor, CblasTrans, n, k, 1.0, A, n, dR_.data() + col, 1, 0.0,
                gram + static_cast<size_t>(j) * static_cast<size_t>(m_), 1);
    // row j: dR' A_j
    cblas_dgemv(CblasColMajor, CblasTrans, n, k, 1.0, dR_.data(), n, A + col, 1, 0.0, gram + j, m_);
}

bool AndersonAcceleration::solveNormal(int k) {
    const int n = n_;
    const double* A = type1_ ? dX_.data() : dR_.data();
    double* factor = gramFactor_.data();
    double frobenius2 = 0.0;
    for (int c = 0; c < k; ++c) {
        for (int i = 0; i < k; ++i) {
            const double v = gram_[static_cast<size_t>(c) * static_cast<size_t>(m_) + static_cast<size_t>(i)];
            factor[static_cast<size_t>(c) * static_cast<size_t>(k) + static_cast<size_t>(i)] = v;
            frobenius2 += v * v;
        }
    }
    if (lambda_ > 0.0) {
        const double frobenius = std::sqrt(frobenius2);
        const double floor = k < m_ / 2 ? 1e-12 : 1e-13;
        const double shift = frobenius * std::max(lambda_, floor);
        for (int i = 0; i < k; ++i) factor[static_cast<size_t>(i) * static_cast<size_t>(k) + static_cast<size_t>(i)] += shift;
        if (verbosity_ > 2)
            printLine("iter: ", calls_, ", norm: M ", frobenius, ", r: ", frobenius * lambda_, ", adaptive_reg: ", lambda_);
    }
    cblas_dgemv(CblasColMajor, CblasTrans, n, k, 1.0, A, n, r_.data(), 1, 0.0, gamma_.data(), 1);
    const int info = luSolve(k, factor, pivots_.data(), gamma_.data());
    const double norm = cblas_dnrm2(k, gamma_.data(), 1);
    // A non-finite norm would carry NaN into the state; refuse it like a singular system.
    const bool ok = info == 0 && std::isfinite(norm) && norm < maxWeightNorm_;
    report(ok ? (type1_ ? "AA type 1" : "AA type 2") : (type1_ ? "Error in AA type 1" : "Error in AA type 2"), k,
           norm);
    return ok;
}

bool AndersonAcceleration::solveQr(int k) {
    const int n = n_;
    cblas_dgemv(CblasColMajor, CblasTrans, n, k, 1.0, Q_.data(), n, r_.data(), 1, 0.0, gamma_.data(), 1);
    cblas_dtrsv(CblasColMajor, CblasUpper, CblasNoTrans, CblasNonUnit, k, R_.data(), m_, gamma_.data(), 1);
    const double norm = cblas_dnrm2(k, gamma_.data(), 1);
    const bool ok = std::isfinite(norm) && norm < maxWeightNorm_;
    report(ok ? "AA QR" : "Error in AA QR", k, norm);
    return ok;
}

void AndersonAcceleration::report(const char* what, int k, double norm) const {
    const bool failure = what[0] == 'E';
    if (verbosity_ > (failure ? 0 : 1)) printLine(what, ", iter: ", calls_, ", len ", k, ", aa_norm ", norm);
}

// Appends v (a residual difference; overwritten) as the newest column of the
// factorisation, dropping the oldest first when the window is full.
void AndersonAcceleration::qrAppend(double* v) {
    if (qrColumns_ == m_) qrDropOldest();
    const int n = n_;
    const int q = qrColumns_;
    const size_t m = static_cast<size_t>(m_);
    double* rColumn = R_.data() + static_cast<size_t>(q) * m;
    std::fill(rColumn, rColumn + m, 0.0);
    // Classical Gram-Schmidt, twice: the second pass restores orthogonality
    // lost to cancellation.
    for (int pass = 0; pass < 2 && q > 0; ++pass) {
        cblas_dgemv(CblasColMajor, CblasTrans, n, q, 1.0, Q_.data(), n, v, 1, 0.0, scratch_.data(), 1);
        cblas_dgemv(CblasColMajor, CblasNoTrans, n, q, -1.0, Q_.data(), n, scratch_.data(), 1, 1.0, v, 1);
        cblas_daxpy(q, 1.0, scratch_.data(), 1, rColumn, 1);
    }
    const double nu = cblas_dnrm2(n, v, 1);
    rColumn[q] = nu;
    double* qColumn = Q_.data() + static_cast<size_t>(q) * static_cast<size_t>(n);
    if (nu > 1e-14) {
        cblas_dcopy(n, v, 1, qColumn, 1);
        cblas_dscal(n, 1.0 / nu, qColumn, 1);
    } else {
        std::fill(qColumn, qColumn + n, 0.0);
    }
    qrColumns_ = q + 1;
}

// Removes the oldest column: the remaining columns of R form an upper
// Hessenberg matrix, which Givens rotations (applied to Q as well) bring back
// to triangular form.
void AndersonAcceleration::qrDropOldest() {
    const int n = n_;
    const int q = qrColumns_;
    const size_t m = static_cast<size_t>(m_);
    double* R = R_.data();
    for (int c = 0; c + 1 < q; ++c) std::copy(R + (c + 1) * m, R + (c + 1) * m + m, R + c * m);
    std::fill(R + static_cast<size_t>(q - 1) * m, R + static_cast<size_t>(q) * m, 0.0);
    for (int i = 0; i + 1 < q; ++i) {
        double a = R[static_cast<size_t>(i) * m + static_cast<size_t>(i)];
        double b = R[static_cast<size_t>(i) * m + static_cast<size_t>(i) + 1];
        double c = 1.0;
        double s = 0.0;
        cblas_drotg(&a, &b, &c, &s);
        // rows i and i+1, columns i .. q-2
        cblas_drot(q - 1 - i, R + static_cast<size_t>(i) * m + static_cast<size_t>(i), m_,
                   R + static_cast<size_t>(i) * m + static_cast<size_t>(i) + 1, m_, c, s);
        R[static_cast<size_t>(i) * m + static_cast<size_t>(i) + 1] = 0.0;
        cblas_drot(n, Q_.data() + static_cast<size_t>(i) * static_cast<size_t>(n), 1,
                   Q_.data() + static_cast<size_t>(i + 1) * static_cast<size_t>(n), 1, c, s);
    }
    for (int c = 0; c < q; ++c) R[static_cast<size_t>(c) * m + static_cast<size_t>(q - 1)] = 0.0;
    qrColumns_ = q - 1;
}

void AndersonAcceleration::setDecayingBound(double scale, double epsilon) {
    boundScale_ = scale;
    boundExponent_ = 1.0 + epsilon;
}

int AndersonAcceleration::safeguard(double* current, double* candidate) {
    if (!pending_) return 0;
    pending_ = false;
    difference(n_, candidate, current, work_.data());
    const double distance = cblas_dnrm2(n_, work_.data(), 1);
    const bool decayed = std::isfinite(boundScale_) &&
                         distance > boundScale_ * firstResidual_ * std::pow(acceptedSteps_ + 1.0, -boundExponent_);
    if (distance > safeguardFactor_ * rho_ || decayed) {
        cblas_dcopy(n_, gPrev_.data(), 1, current, 1);
        cblas_dcopy(n_, xPrev_.data(), 1, candidate, 1);
        if (verbosity_ > 0)
            printLine("AA rejection, iter: ", calls_, ", norm_diff ", distance, ", prev_norm_diff ", rho_,
                      ", adaptive_safeguard ", safeguardFactor_);
        reset();
        return -1;
    }
    acceptedSteps_ += 1.0;
    return 0;
}

void AndersonAcceleration::reset() {
    if (verbosity_ > 0) printLine("AA reset.");
    calls_ = 0;
    std::fill(gram_.begin(), gram_.end(), 0.0);
    if (qr_) {
        std::fill(R_.begin(), R_.end(), 0.0);
        qrColumns_ = 0;
    }
}

}  // namespace zq
