// Products of a dense and a sparse matrix in one pass over the sparse
// entries, with the arithmetic of SdkTensor::matmul's general product (the
// same number, bit for bit): every output sums its products in ascending
// inner index from 0.0, zero elements of either side make no product, and
// outputs within the zero threshold are zero. They take entries in strictly
// ascending flat order (no duplicates, every index inside the matrix) and
// say false as soon as they meet others, leaving the product to the general
// way (which merges duplicates in its own order).
#pragma once

#include <cstdint>
#include <cstring>

class SdkCoordList;

namespace sdk {

// Sparse entries as (flat index, value) pairs at a fixed stride: the rows of
// a table of entries, or two arrays.
struct SparseEntries {
    uint64_t count = 0;
    const unsigned char* indices = nullptr;
    const unsigned char* values = nullptr;
    int64_t indexStride = 0, valueStride = 0;

    int64_t index(uint64_t i) const {
        int64_t v;
        std::memcpy(&v, indices + static_cast<int64_t>(i) * indexStride, sizeof v);
        return v;
    }
    double value(uint64_t i) const {
        double v;
        std::memcpy(&v, values + static_cast<int64_t>(i) * valueStride, sizeof v);
        return v;
    }
};

// out (m x n, row-major, written whole) = a (m x k dense, row-major) times b
// (k x n). False, with out in an unspecified state, for entries out of order.
bool denseTimesSparse(int64_t m, int64_t k, int64_t n, const double* a, const SparseEntries& b, double* out);

// The entries of a (m x k) times b (k x n dense, row-major) beyond the zero
// threshold, appended to out in ascending flat order. False, with out in an
// unspecified state, for entries out of order.
bool sparseTimesDense(int64_t m, int64_t k, int64_t n, const SparseEntries& a, const double* b, SdkCoordList& out);

}  // namespace sdk
