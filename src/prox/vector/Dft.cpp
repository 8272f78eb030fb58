/*
 * Fills a table of twiddle factors and, for power-of-two lengths, a bit-reversal permutation when
 * a plan is constructed, and reads both back in each transform. Forward and inverse share one
 * routine that differs in conjugating the table entries, after which the inverse scales by 1/n.
 * The free functions at the end build a plan for a single call, so repeated transforms of one
 * length are cheaper through a DftPlan that is kept.
 */
#include "prox/vector/Dft.h"

#include <cmath>

namespace zq {

namespace {

// The plain product (the library call also handles infinities and NaNs, at
// several times the cost).
template <class T>
inline std::complex<T> mul(const std::complex<T>& a, const std::complex<T>& b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

}  // namespace

// A negative n becomes 0, which leaves the tables empty. n & (n - 1) clears the lowest set bit, so
// it is zero for 8 but 4 for 6; zero itself would pass, hence the test n_ > 0.
template <class T>
DftPlan<T>::DftPlan(int n) : n_(n > 0 ? n : 0), radix2_(n_ > 0 && (n_ & (n_ - 1)) == 0) {
    twiddle_.resize(static_cast<std::size_t>(n_));
    const double twoPi = 6.283185307179586;
    for (int m = 0; m < n_; ++m) {
        const double theta = twoPi * static_cast<double>(m) / static_cast<double>(n_);
        twiddle_[static_cast<std::size_t>(m)] =
            std::complex<T>(static_cast<T>(std::cos(theta)), static_cast<T>(-std::sin(theta)));
    }
    if (radix2_) {
        bitReverse_.resize(static_cast<std::size_t>(n_));
        int bits = 0;
        while ((1 << bits) < n_) ++bits;
        for (int i = 0; i < n_; ++i) {
            int r = 0;
            for (int b = 0; b < bits; ++b) {
                // Bit b moves to position bits - 1 - b: for n = 8, i = 3 (011) gives 6 (110).
                if (i & (1 << b)) r |= 1 << (bits - 1 - b);
            }
            bitReverse_[static_cast<std::size_t>(i)] = r;
        }
    }
}

// The transform with the conjugated twiddles when `conjugate` is set (the
// inverse before its 1/n).
template <class T>
void DftPlan<T>::transform(const std::complex<T>* in, std::complex<T>* out, bool conjugate) const {
    const int n = n_;
    auto tw = [&](int m) {
        const std::complex<T>& t = twiddle_[static_cast<std::size_t>(m)];
        return conjugate ? std::conj(t) : t;
    };
    if (!radix2_) {
        for (int k = 0; k < n; ++k) {
            std::complex<T> s(0, 0);
            int idx = 0;  // i * k mod n
            for (int i = 0; i < n; ++i) {
                s += mul(in[i], tw(idx));
                // Both idx and k are below n, so one subtraction brings the sum back into the
                // table, and the product i * k is never formed. For n = 5, k = 3 the indices run
                // 0, 3, 1, 4, 2.
                idx += k;
                if (idx >= n) idx -= n;
            }
            out[k] = s;
        }
        return;
    }
    for (int i = 0; i < n; ++i) out[bitReverse_[static_cast<std::size_t>(i)]] = in[i];
    // After the pass for len, each block of len entries holds the transform of its own
    // subsequence. Entry j * stride of the table is the len-point factor: n = 8, len = 4 uses
    // entries 0 and 2.
    for (int len = 2; len <= n; len <<= 1) {
        const int half = len / 2;
        const int stride = n / len;
        for (int start = 0; start < n; start += len) {
            for (int j = 0; j < half; ++j) {
                // Both values are formed before either slot is overwritten.
                const std::complex<T> u = out[start + j];
                const std::complex<T> v = mul(out[start + j + half], tw(j * stride));
                out[start + j] = u + v;
                out[start + j + half] = u - v;
            }
        }
    }
}

template <class T>
void DftPlan<T>::forward(const std::complex<T>* in, std::complex<T>* out) const {
    transform(in, out, false);
}

template <class T>
void DftPlan<T>::inverse(const std::complex<T>* in, std::complex<T>* out) const {
    transform(in, out, true);
    const T scale = T(1) / static_cast<T>(n_);
    for (int k = 0; k < n_; ++k) out[k] *= scale;
}

template class DftPlan<double>;
template class DftPlan<float>;

namespace {

template <class T>
std::vector<std::complex<T>> run(const std::vector<std::complex<T>>& x, bool inverse) {
    std::vector<std::complex<T>> out(x.size());
    if (x.empty()) return out;
    DftPlan<T> plan(static_cast<int>(x.size()));
    if (inverse) {
        plan.inverse(x.data(), out.data());
    } else {
        plan.forward(x.data(), out.data());
    }
    return out;
}

}  // namespace

std::vector<std::complex<double>> forwardDft(const std::vector<std::complex<double>>& x) { return run(x, false); }
std::vector<std::complex<float>> forwardDft(const std::vector<std::complex<float>>& x) { return run(x, false); }
std::vector<std::complex<double>> inverseDft(const std::vector<std::complex<double>>& x) { return run(x, true); }
std::vector<std::complex<float>> inverseDft(const std::vector<std::complex<float>>& x) { return run(x, true); }

}  // namespace zq
