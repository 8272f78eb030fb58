/*
 * Evaluates a weighted squared misfit between samples of a filtered signal and a target, and
 * computes its proximal point in the frequency domain. The constructor checks the lengths, which
 * DownConvData then relies on when it copies the acting entries. The value closure runs inverse
 * transform, filter and forward transform; the proximal closure transforms forward, solves small
 * groups of bins and transforms back. Both keep their work vectors local to the call and share
 * just the constant data.
 */
#include "prox/vector/L2DownConv.h"

#include <complex>
#include <functional>
#include <ostream>
#include <string>

#include "prox/PrecisionGettersImpl.h"
#include "prox/vector/Dft.h"
#include "prox/vector/ScalarVarList.h"
#include "util/MyException.h"

namespace zq {

namespace {

// What the operators of one term share: the parameters cut to their acting
// length, the symmetric part of the filter and the transform plan. Read-only
// once built, so one object may be called from several threads.
template <class T>
struct DownConvData {
    DownConvData(double weight, int n_, const std::vector<double>& filter, int stride,
                 const std::vector<double>& target)
        : w(weight), n(n_), c(stride), K(L2DownConv::sampleCount(n_, stride)), plan(n_) {
        H.resize(static_cast<std::size_t>(n));
        Hs.resize(static_cast<std::size_t>(n));
        for (int k = 0; k < n; ++k) H[k] = static_cast<T>(filter[static_cast<std::size_t>(k)]);
        for (int k = 0; k < n; ++k) {
            // The mirror of bin k is n - k, and bin 0 is its own, since index n lies outside the
            // acting entries. For n = 4 and H = (1, 2, 3, 4), Hs is (1, 3, 3, 3).
            const double mirror = filter[static_cast<std::size_t>(k == 0 ? 0 : n - k)];
            Hs[k] = static_cast<T>(0.5 * (filter[static_cast<std::size_t>(k)] + mirror));
        }
        // Needs at least K target entries, which the L2DownConv constructor has checked.
        t.assign(target.begin(), target.begin() + K);
    }
    double w;
    int n, c, K;
    std::vector<T> H, Hs;
    std::vector<T> t;
    DftPlan<T> plan;
};

template <class T>
std::function<T(const T*)> getVecFunL2DownConv(double w, int n, const std::vector<double>& filter, int stride,
                                               const std::vector<double>& target) {
    auto d = std::make_shared<const DownConvData<T>>(w, n, filter, stride, target);
    return [d](const T* x) -> T {
        const int n = d->n;
        if (n == 0) return static_cast<T>(0.0 * d->w);
        std::vector<std::complex<T>> z(static_cast<std::size_t>(n)), Z(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) z[i] = std::complex<T>(x[i], T(0));
        d->plan.inverse(z.data(), Z.data());
        for (int k = 0; k < n; ++k) Z[k] *= d->H[k];
        d->plan.forward(Z.data(), z.data());
        T s = 0;
        for (int m = 0; m < d->K; ++m) {
            // K keeps the index below n: n = 8 with c = 2 gives K = 4 and positions 1, 3, 5, 7.
            const T diff = z[1 + m * d->c].real() - d->t[m];
            s += diff * diff;
        }
        return static_cast<T>(d->w * 0.5 * static_cast<double>(s));
    };
}

template <class T>
std::function<void(T, T*)> getVecProxL2DownConv(double w, int n, const std::vector<double>& filter, int stride,
                                                const std::vector<double>& target) {
    auto d = std::make_shared<const DownConvData<T>>(w, n, filter, stride, target);
    return [d](T lambda, T* x) {
        const int n = d->n;
        const int c = d->c;
        const T rho = static_cast<T>(static_cast<double>(lambda) * d->w);
        // With rho = 0 the system is the identity, so x stays exactly as it is instead of picking
        // up rounding from the transforms.
        if (n == 0 || rho == T(0)) return;
        using C = std::complex<T>;
        const std::size_t un = static_cast<std::size_t>(n);
        std::vector<C> a(un), b(un), spectrum(un);
        // b^ = F v + rho Hs .* F u, u the up-sampled target.
        for (int i = 0; i < n; ++i) a[i] = C(x[i], T(0));
        d->plan.forward(a.data(), b.data());
        // The buffer still holds the signal; positions that are not sampled must be zero in the
        // up-sampled target.
        for (auto& e : a) e = C(0, 0);
        for (int m = 0; m < d->K; ++m) a[1 + m * c] = C(d->t[m], T(0));
        d->plan.forward(a.data(), spectrum.data());
        const std::vector<T>& Hs = d->Hs;
        for (int k = 0; k < n; ++k) b[k] += rho * Hs[k] * spectrum[k];

        // The sampling comb couples bin k with k + M, k + 2M, ... (M = n / c)
        // through the phases e_s = e^(-2 pi j s / c) of the offset-1 comb: per
        // group, (I + rho / c * (Hs e)(Hs e)^H) x^ = b^.
        const int M = n / c;
        const T rhoC = rho / static_cast<T>(c);
        for (int k0 = 0; k0 < M; ++k0) {
            T energy = 0;
            C alpha(0, 0);
            for (int s = 0; s < c; ++s) {
                const int k = k0 + s * M;
                // The phases have modulus 1 and drop out of the energy.
                energy += Hs[k] * Hs[k];
                alpha += Hs[k] * std::conj(d->plan.twiddle(s * M)) * b[k];
            }
            // The Sherman-Morrison formula for one group. alpha must be complete before the next
            // loop, which overwrites the bins it was summed from. With c = 1 the step reduces to b
            // / (1 + rho * Hs^2).
            const C coef = rhoC * alpha / (T(1) + rhoC * energy);
            for (int s = 0; s < c; ++s) {
                const int k = k0 + s * M;
                b[k] -= Hs[k] * d->plan.twiddle(s * M) * coef;
            }
        }
        // For c = 1 the comb of the group solve also covers position 0, which is not a sample;
        // larger strides that divide n never reach it. At n = 1 nothing is sampled and the
        // correction cancels the solve: with Hs = 1, rho = 1, b = 6 becomes 3, then 6 again.
        if (c == 1) {
            // Every position but 0 is sampled: A^T A = C^2 - g g^T with g the
            // filter's impulse response, a rank-one correction of the solve
            // above (Sherman-Morrison; the denominator is a sum of positive
            // terms).
            C gy(0, 0);
            T den = 0;
            for (int k = 0; k < n; ++k) {
                gy += Hs[k] * b[k];
                den += T(1) / (T(1) + rho * Hs[k] * Hs[k]);
            }
            const C scale = rho * gy / den;
            for (int k = 0; k < n; ++k) b[k] += scale * (Hs[k] / (T(1) + rho * Hs[k] * Hs[k]));
        }
        d->plan.inverse(b.data(), a.data());
        // The system and its right-hand side are real in the signal domain, so the imaginary parts
        // are just rounding.
        for (int i = 0; i < n; ++i) x[i] = a[i].real();
    };
}

void writeList(std::ostream& os, const std::vector<double>& v) {
    os << "[ ";
    for (double e : v) os << e << ", ";
    os << " ]";
}

}  // namespace

// Below two entries position 1 does not exist. For n = 8, c = 3 the result is 6 / 3 + 1 = 3, for
// positions 1, 4 and 7.
int L2DownConv::sampleCount(int n, int c) {
    if (n < 2) return 0;
    if (c < 1) c = 1;
    return (n - 2) / c + 1;
}

L2DownConv::L2DownConv(const std::vector<Var>& v, std::vector<double>&& h, int c, std::vector<double>&& t)
    : filter(std::move(h)), stride(c), target(std::move(t)) {
    // Signal positions follow this sorted order, not the caller's list, and the target entries
    // refer to them.
    vars = sortedScalarVars(v, kName);
    const int n = static_cast<int>(vars.size());
    // Must precede the remainder below, which is undefined for a stride of 0.
    if (stride < 1) throw DimConsistentException(kName, 0, "stride " + std::to_string(stride) + " below 1");
    if (n % stride != 0) {
        throw DimConsistentException(kName, 0,
                                     "signal length " + std::to_string(n) + " is not a multiple of the stride " +
                                         std::to_string(stride));
    }
    if (filter.size() < static_cast<std::size_t>(n)) {
        throw DimConsistentException(kName, 0,
                                     std::to_string(filter.size()) + " filter entries for " + std::to_string(n) +
                                         " frequency bins");
    }
    const int K = sampleCount(n, stride);
    if (target.size() < static_cast<std::size_t>(K)) {
        throw DimConsistentException(kName, 0,
                                     std::to_string(target.size()) + " target entries for " + std::to_string(K) +
                                         " samples");
    }
}

template <class T>
VecFun<T> L2DownConv::valueFun() const {
    // The weight is copied along with the vectors, so a later change of it does not reach a
    // function already handed out.
    return getVecFunL2DownConv<T>(weight, static_cast<int>(vars.size()), filter, stride, target);
}
template <class T>
VecProxFun<T> L2DownConv::proxFun() const {
    return getVecProxL2DownConv<T>(weight, static_cast<int>(vars.size()), filter, stride, target);
}

std::ostream& L2DownConv::print(std::ostream& os, DumpContext) const {
    os << kName << "(";
    writeList(os, filter);
    os << ", " << stride << ", ";
    writeList(os, target);
    os << " )(";
    writeVarTexts(os, vars, 0);
    return os << ");";
}

template class PrecisionGetters<L2DownConv>;

}  // namespace zq
