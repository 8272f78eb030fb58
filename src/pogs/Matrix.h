// Abstract matrix of the graph-form solver: shape, the caller's entries and the
// initialisation flag. The dense matrix (MatrixDense.h) is the one kind in use.
#pragma once

#include <cstdint>
#include <memory>

namespace pogs {

// Storage order codes returned by StorageOrder().
enum StorageOrderCode : int { kRowMajor = 0, kColMajor = 1 };

// Points at the caller's m·n entries; the array is not owned.
template <typename T>
struct MatrixSource {
    const T* data;
};

template <typename T>
class Matrix {
public:
    Matrix(std::uint64_t rows, std::uint64_t cols, const T* data)
        : m_(rows), n_(cols), source_(std::make_unique<MatrixSource<T>>(MatrixSource<T>{data})) {}
    // Same shape and caller array, own source record, not initialised.
    Matrix(const Matrix& other)
        : m_(other.m_), n_(other.n_),
          source_(std::make_unique<MatrixSource<T>>(MatrixSource<T>{other.source_->data})) {}
    Matrix& operator=(const Matrix&) = delete;
    virtual ~Matrix() = default;

    // 0 on success, 1 when the call is out of order (see the dense matrix).
    virtual int Init() = 0;
    virtual int Equilibrate(T* d, T* e) = 0;
    virtual int Multiply(char op, T alpha, const T* x, T beta, T* y) = 0;

    std::uint64_t RowCount() const { return m_; }
    std::uint64_t ColumnCount() const { return n_; }
    bool IsInitialised() const { return initialised_; }

protected:
    std::uint64_t m_;
    std::uint64_t n_;
    std::unique_ptr<MatrixSource<T>> source_;
    bool initialised_ = false;
};

}  // namespace pogs
