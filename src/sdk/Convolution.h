// Two-dimensional convolution of constant matrices: a radix-2 FFT on
// zero-padded power-of-two grids, or direct summation when that is cheaper
// (small kernels, sparse inputs).
#pragma once

#include <complex>
#include <cstdint>

struct SdkTensor;

namespace conv {

// 2 to the power ceil(log2 n); 1 for n <= 1, 2^63 for n above it.
uint64_t nextPowerOfTwo(uint64_t n);
// In-place transform of n (a power of two) values; the inverse divides by n.
void fft(std::complex<double>* a, uint64_t n, bool inverse);
// In-place transforms of a row-major p x q grid (rows, then columns; the
// inverse divides by p * q).
void fft2d(std::complex<double>* a, uint64_t p, uint64_t q, bool inverse);

enum class Path { Automatic, Direct, Fourier };

// The full convolution of two rank-2 tensors, of shape (r1 + r2 - 1,
// c1 + c2 - 1) (an axis below 0 taken as 0), dense or sparse like x. Values
// within the zero threshold of an integer become that integer; Fourier noise
// far below the scale of the data becomes 0. An empty operand gives zeros; a
// sparse x summed directly costs one product per pair of stored elements.
// SIZE_TOO_LARGE for an axis beyond INT32_MAX (or, thrown, work beyond the
// limit of sdk::requireWork).
int convolveFull2d(SdkTensor& x, SdkTensor& k, SdkTensor& result, Path path = Path::Automatic);
// Rows [r0, r0 + nr) and columns [c0, c0 + nc) of the full convolution of a
// sparse x (both counts within INT32_MAX), summed directly: one product per
// pair of stored elements, whatever the size of the full result.
SdkTensor convolveWindowSparse(SdkTensor& x, SdkTensor& k, int64_t r0, int64_t nr, int64_t c0, int64_t nc);
// The path Automatic takes for these operands.
Path choosePath(const SdkTensor& x, const SdkTensor& k);

}  // namespace conv
