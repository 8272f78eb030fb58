// Discrete Fourier transforms of complex vectors of any length n:
//
//   forwardDft: X_k = sum_i x_i e^(-2 pi j ik/n)
//   inverseDft: X_k = (1/n) sum_i x_i e^(+2 pi j ik/n)
//
// A power-of-two length runs a radix-2 transform, any other length a direct
// sum; both read the twiddle factors e^(-2 pi j m/n) from a table computed
// once per plan with one sine and cosine per entry, so neither evaluates a
// sine or cosine per term. An empty input gives an empty output.
#pragma once

#include <complex>
#include <vector>

namespace zq {

template <class T>
class DftPlan {
public:
    explicit DftPlan(int n);
    int size() const { return n_; }
    // e^(-2 pi j m / n) for 0 <= m < n.
    const std::complex<T>& twiddle(int m) const { return twiddle_[static_cast<std::size_t>(m)]; }
    // out may not alias in; both hold size() entries.
    void forward(const std::complex<T>* in, std::complex<T>* out) const;
    void inverse(const std::complex<T>* in, std::complex<T>* out) const;

private:
    void transform(const std::complex<T>* in, std::complex<T>* out, bool conjugate) const;
    int n_;
    bool radix2_;
    std::vector<std::complex<T>> twiddle_;  // e^(-2 pi j m / n), m = 0 .. n-1
    std::vector<int> bitReverse_;           // radix-2 only
};

std::vector<std::complex<double>> forwardDft(const std::vector<std::complex<double>>& x);
std::vector<std::complex<float>> forwardDft(const std::vector<std::complex<float>>& x);
std::vector<std::complex<double>> inverseDft(const std::vector<std::complex<double>>& x);
std::vector<std::complex<float>> inverseDft(const std::vector<std::complex<float>>& x);

}  // namespace zq
