// How the kernels of the separable scalar function read their parameters.
// Element i of a parameter is its single number when it is a numeric 1 x 1
// value, else its entry (i, 0). The operators resolve, once when they are
// made, where those numbers live, and read them at every call through one of
// three readers: one number, a contiguous column, or entry by entry through
// the value.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "expr/Value.h"
#include "matrix/DenseMat.h"

namespace zq::pfun {

// Element i of v by the broadcast rule.
inline double broadcastCoeff(const Value& v, int i) { return v.getBroadcast(i, 0); }

// Throws DimConsistentException unless v is a numeric 1 x 1 value or has at
// least n rows: reading n elements would otherwise run past its entries.
void requireElements(const Value& v, int n);

struct ParamSource {
    enum Mode : unsigned char { Uniform, Column, Generic };

    Mode mode = Generic;
    std::shared_ptr<const Value> value;  // co-owned: the operator keeps the parameter alive
    // Column mode: the vector whose first rows entries are the column (a
    // dense matrix's storage, or another vector). It lives inside `value` or
    // is `snapshot`.
    const brask::DenseStorage<double>* denseColumn = nullptr;
    const std::vector<double>* column = nullptr;
    std::shared_ptr<const std::vector<double>> snapshot;

    // `n` is the number of elements the operator reads. A parameter that is
    // neither a numeric 1 x 1 value nor at least n rows long throws
    // DimConsistentException: reading it would run past its entries.
    static ParamSource make(const std::shared_ptr<const Value>& v, int n);

    double uniform() const { return value->get(0, 0); }
    const double* data() const { return denseColumn ? denseColumn->data() : column->data(); }
};

struct UniformReader {
    double u;
    double operator[](int) const { return u; }
};

struct StridedReader {
    const double* p;
    std::ptrdiff_t step;  // 0 for one number, 1 for a column
    double operator[](int i) const { return p[i * step]; }
};

struct GenericReader {
    const Value* v;
    double operator[](int i) const { return broadcastCoeff(*v, i); }
};

// Calls f with one reader per parameter: all UniformReader when every
// parameter is one number, all StridedReader when each is one number or a
// column, all GenericReader otherwise. The readers are valid during the call.
template <class F>
decltype(auto) withReaders(const ParamSource& x, const ParamSource& y, F&& f) {
    using M = ParamSource::Mode;
    if (x.mode == M::Uniform && y.mode == M::Uniform) {
        return f(UniformReader{x.uniform()}, UniformReader{y.uniform()});
    }
    if (x.mode != M::Generic && y.mode != M::Generic) {
        double ux = x.mode == M::Uniform ? x.uniform() : 0.0;
        double uy = y.mode == M::Uniform ? y.uniform() : 0.0;
        StridedReader rx = x.mode == M::Uniform ? StridedReader{&ux, 0} : StridedReader{x.data(), 1};
        StridedReader ry = y.mode == M::Uniform ? StridedReader{&uy, 0} : StridedReader{y.data(), 1};
        return f(rx, ry);
    }
    return f(GenericReader{x.value.get()}, GenericReader{y.value.get()});
}

template <class F>
decltype(auto) withReaders(const ParamSource& x, const ParamSource& y, const ParamSource& z, F&& f) {
    using M = ParamSource::Mode;
    if (x.mode == M::Uniform && y.mode == M::Uniform && z.mode == M::Uniform) {
        return f(UniformReader{x.uniform()}, UniformReader{y.uniform()}, UniformReader{z.uniform()});
    }
    if (x.mode != M::Generic && y.mode != M::Generic && z.mode != M::Generic) {
        double ux = x.mode == M::Uniform ? x.uniform() : 0.0;
        double uy = y.mode == M::Uniform ? y.uniform() : 0.0;
        double uz = z.mode == M::Uniform ? z.uniform() : 0.0;
        auto reader = [](const ParamSource& s, const double* u) {
            return s.mode == M::Uniform ? StridedReader{u, 0} : StridedReader{s.data(), 1};
        };
        return f(reader(x, &ux), reader(y, &uy), reader(z, &uz));
    }
    return f(GenericReader{x.value.get()}, GenericReader{y.value.get()}, GenericReader{z.value.get()});
}

}  // namespace zq::pfun
