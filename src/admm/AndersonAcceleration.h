// Anderson acceleration of a fixed-point iteration w -> G(w): from the last
// few (state, image) pairs it computes mixing weights by a small
// least-squares problem and extrapolates the image. A safeguard undoes an
// extrapolation that made the residual grow.
#pragma once

#include <vector>

#include "util/BufferCache.h"

namespace zq {

class AndersonAcceleration {
public:
    // n: state length; lookback: memory (cut to n; below 1 the engine is
    // idle). type1 selects the type-I update, else type II. Type II without
    // relaxation (relaxation exactly 1) solves by an updated QR factorisation
    // when qrAllowed; every other case by normal equations, regularised by
    // `regularization` times the Gram matrix's Frobenius norm. Extrapolations
    // with a weight norm of at least maxWeightNorm are refused. verbosity: 0
    // silent, above 0 failures, rejections and resets, above 1 one line per
    // solve, above 2 the regularisation.
    AndersonAcceleration(int n, int lookback, bool type1, int verbosity, bool qrAllowed, double regularization,
                         double relaxation, double safeguardFactor, double maxWeightNorm);

    // g (in and out): the current state G(x); x: the state it was computed
    // from; both of length n. A positive result (the weight norm) means g now
    // holds the extrapolated state; 0 or a negative result means g is unchanged
    // (negative: the solve failed, or the extrapolated state would be too large
    // for the residual to be resolved in it, and the history restarted).
    double accelerate(double* g, const double* x);

    // After the sweep that started from an extrapolated state: candidate is
    // that state, current the sweep's result. When the residual grew by more
    // than the safeguard factor, current becomes the plain image and candidate
    // the state it came from, the history restarts and the result is -1;
    // otherwise (or with no extrapolation pending) 0 and nothing changes.
    int safeguard(double* current, double* candidate);

    // Also rejects an extrapolation whose residual exceeds
    // scale * r0 / (accepted + 1)^(1 + epsilon), r0 the residual of the first
    // pair and `accepted` the number of extrapolations kept so far. Without a
    // fixed point (the iterates drift, as those of an infeasible or unbounded
    // model do) the residual never falls below the drift, so after a few kept
    // steps every extrapolation is refused and the plain iteration goes on.
    // Off (an infinite scale) unless set.
    void setDecayingBound(double scale, double epsilon);

    // Starts the history afresh (the decaying bound keeps its count).
    void reset();

    // The regularisation the solver uses for a configured value: the default
    // 1e-8 stands for 1e-6 with type I and 1e-10 with type II.
    static double effectiveRegularization(double configured, bool type1);

    int dimension() const { return n_; }
    int memory() const { return m_; }
    bool typeOne() const { return type1_; }
    bool qrMode() const { return qr_; }
    int callCount() const { return calls_; }
    bool pending() const { return pending_; }
    // Norm of the residual x - G(x) of the last pair.
    double residualNorm() const { return rho_; }
    // Columns used by the last solve.
    int lastColumnCount() const { return lastK_; }
    // Extrapolations the safeguard kept.
    int keptSteps() const { return static_cast<int>(acceptedSteps_); }

    // A step that more than doubles the state's largest entry is refused
    // unless the pair's residual is at least this many ulps of the new
    // largest entry.
    static constexpr double kResolution = 1e10;

private:
    bool resolvable(const double* g, const double* extrapolated) const;
    bool solveNormal(int k);
    bool solveQr(int k);
    void updateGram(int j, int k);
    void qrAppend(double* v);
    void qrDropOldest();
    void report(const char* what, int k, double norm) const;

    int n_;
    int m_;
    bool type1_;
    bool qr_;
    double lambda_;
    double beta_;
    double safeguardFactor_;
    double maxWeightNorm_;
    int verbosity_;

    int calls_ = 0;
    double rho_ = 0.0;
    double boundScale_;
    double boundExponent_ = 1.0;
    double firstResidual_ = -1.0;  // residual of the first pair (-1: none yet)
    double acceptedSteps_ = 0.0;
    bool pending_ = false;
    int lastK_ = 0;
    int qrColumns_ = 0;  // columns in the QR factorisation, oldest first

    // The state-sized arrays come from the buffer cache: a loop of solves
    // would otherwise fault the history's pages in again every solve. None
    // is cleared when made: the histories are read only in the columns
    // written since the last reset, and every other array is written before
    // it is read (the previous pair on the first call, the rest by each step).
    using Array = std::vector<double, util::UnsetCachedAllocator<double>>;
    using History = Array;
    Array xPrev_, gPrev_, rPrev_, r_, work_;
    History dG_;                      // n x m, columns g - g_prev (ring order)
    History dX_, dR_;                 // n x m, normal equations only
    std::vector<double> gram_;        // m x m, unshifted, kept up to date column by column
    std::vector<double> gramFactor_;  // k x k, shifted copy handed to the LU
    std::vector<int> pivots_;
    History Q_;                       // QR mode: n x m of the residual differences
    std::vector<double> R_;           // and their m x m triangle
    std::vector<double> gamma_, ringGamma_, scratch_;
    Array xMix_;                      // relaxation partner, only with relaxation != 1
    Array extrapolated_;              // the step's result before it is accepted
};

}  // namespace zq
