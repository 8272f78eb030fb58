// Projection onto the graph {(x, y) : y = A x} of a dense matrix, through a
// cached Cholesky factor of s I plus the Gram matrix of A's smaller side.
#pragma once

#include <cstdint>
#include <memory>

#include "pogs/MatrixDense.h"

namespace pogs {

template <typename T, typename M>
class Projector {
public:
    virtual ~Projector() = default;
    virtual int Init() = 0;
    virtual int Project(const T* x0, const T* y0, T* x, T s) = 0;
    virtual int Project(const T* x0, const T* y0, T* x, T* y, T s, T tol) = 0;
};

template <typename T, typename M>
class ProjectorDirect : public Projector<T, M> {
public:
    // A must outlive the projector, and must be initialised (and equilibrated,
    // when wanted) before Init: the Gram matrix is formed once from its entries.
    explicit ProjectorDirect(M& A);
    ProjectorDirect(const ProjectorDirect&) = delete;
    ProjectorDirect& operator=(const ProjectorDirect&) = delete;
    ~ProjectorDirect() override;

    // Forms the Gram matrix. 1 when already initialised; an uninitialised A is
    // a broken invariant (AssertFailure).
    int Init() override;
    // x (n values) and y (m values) of the projection of (x0, y0); with s = 1
    // the Euclidean projection onto y = A x. The factor of s I + Gram is kept
    // and redone only when s changes. tol is not used. 1 before Init or when
    // s < 0, with x and y untouched. x0/x and y0/y must not overlap.
    int Project(const T* x0, const T* y0, T* x, T* y, T s, T tol) override;
    // The x part only.
    int Project(const T* x0, const T* y0, T* x, T s) override;

    bool IsInitialised() const { return initialised_; }
    // Number of factorisations done so far.
    std::uint64_t FactorCount() const;

private:
    struct FactorRecord;

    bool initialised_ = false;
    std::unique_ptr<FactorRecord> factor_;
    M& A_;
};

extern template class ProjectorDirect<double, MatrixDense<double>>;
extern template class ProjectorDirect<float, MatrixDense<float>>;

}  // namespace pogs
