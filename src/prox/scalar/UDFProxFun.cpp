#include "prox/scalar/UDFProxFun.h"

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <ostream>
#include <type_traits>
#include <utility>

#include "expr/ArrayLayout.h"
#include "prox/PrecisionGettersImpl.h"
#include "util/MyException.h"

namespace zq {

namespace {

// What the callbacks need, fixed when a getter runs.
struct UdfCall {
    void* ctx = nullptr;
    int nargs = 0;
    std::vector<int> ndims, dims;
    admm_udf_value_fn value = nullptr;
    admm_udf_prox_fn prox = nullptr;
    admm_udf_grad_fn grad = nullptr;
    std::vector<int> rows, cols;        // per argument, from its view
    std::vector<std::size_t> offsets;   // of each block
    std::size_t total = 0;              // elements of all blocks
    bool sameLayout = true;             // no block has two rows and two columns
};

// A grow-only array on cache-line boundaries: sized on the first call and
// kept, so calls allocate nothing, and the transposes write whole lines.
class WorkArray {
public:
    double* ensure(std::size_t n) {
        if (n > cap_ || !data_) {
            const std::size_t m = n > 0 ? n : 1;
            data_.reset(static_cast<double*>(::operator new(m * sizeof(double), kAlign)));
            std::memset(data_.get(), 0, m * sizeof(double));
            cap_ = m;
        }
        return data_.get();
    }

private:
    static constexpr std::align_val_t kAlign{64};
    struct Free {
        void operator()(double* p) const { ::operator delete(p, kAlign); }
    };
    std::unique_ptr<double, Free> data_;
    std::size_t cap_ = 0;
};

// Work arrays of one function object. A call that finds them in use (a
// concurrent or nested call of the same object) works on arrays of its own.
struct Scratch {
    std::atomic_flag busy;
    WorkArray buf, gcb;
    std::vector<double> x, v, g, d, z;
};

class Lease {
public:
    explicit Lease(Scratch& s) {
        if (!s.busy.test_and_set(std::memory_order_acquire)) {
            shared_ = &s;
        } else {
            own_ = std::make_unique<Scratch>();
        }
    }
    ~Lease() {
        if (shared_) shared_->busy.clear(std::memory_order_release);
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Scratch& get() { return shared_ ? *shared_ : *own_; }

private:
    Scratch* shared_ = nullptr;
    std::unique_ptr<Scratch> own_;
};

[[noreturn]] void fail() { throw UDFArgminError(); }

// Solver layout (column-major blocks) to callback layout (row-major blocks).
template <class T>
void copyIn(const UdfCall& c, const T* src, double* dst) {
    for (int a = 0; a < c.nargs; ++a) {
        const std::size_t o = c.offsets[a];
        colMajorToRowMajor(dst + o, src + o, c.rows[a], c.cols[a]);
    }
}

// Callback layout back to the solver layout, rounded to T.
template <class T>
void copyOut(const UdfCall& c, const double* src, T* dst) {
    for (int a = 0; a < c.nargs; ++a) {
        const std::size_t o = c.offsets[a];
        rowMajorToColMajor(dst + o, src + o, c.rows[a], c.cols[a]);
    }
}

inline int* listData(const std::vector<int>& v) { return const_cast<int*>(v.data()); }

double callValue(const UdfCall& c, double* buf) {
    double result = 0.0;
    if (c.value(c.ctx, c.nargs, listData(c.ndims), listData(c.dims), buf, &result) != 0) fail();
    return result;
}

template <class T>
double valueOf(const UdfCall& c, Scratch& shared, const T* x) {
    Lease lease(shared);
    double* buf = lease.get().buf.ensure(c.total);
    copyIn(c, x, buf);
    return callValue(c, buf);
}

template <class T>
void callbackProx(const UdfCall& c, Scratch& shared, double lambda, T* x) {
    Lease lease(shared);
    double* buf = lease.get().buf.ensure(c.total);
    if constexpr (std::is_same_v<T, double>) {
        if (c.sameLayout) {
            // The array is already in the callbacks' layout: it is worked on
            // in place, and the copy only restores it after a failure.
            std::memcpy(buf, x, c.total * sizeof(double));
            if (c.prox(c.ctx, lambda, c.nargs, listData(c.ndims), listData(c.dims), x) != 0) {
                std::memcpy(x, buf, c.total * sizeof(double));
                fail();
            }
            return;
        }
    }
    // Otherwise the transposed copy is the callbacks' array, and the caller's
    // is written only once the callback has succeeded.
    copyIn(c, x, buf);
    if (c.prox(c.ctx, lambda, c.nargs, listData(c.ndims), listData(c.dims), buf) != 0) fail();
    copyOut(c, buf, x);
}

// Minimises lambda * f(z) + ||z - v||^2 / 2 from z = v by gradient descent
// with an Armijo backtracking line search; x holds the last accepted iterate.
template <class T>
void gradientProx(const UdfCall& c, Scratch& shared, double lambda, T* out) {
    Lease lease(shared);
    Scratch& s = lease.get();
    const std::size_t n = c.total;
    double* buf = s.buf.ensure(n);
    double* gcb = s.gcb.ensure(n);
    s.g.resize(n);
    s.d.resize(n);
    s.z.resize(n);
    s.x.assign(out, out + n);
    s.v = s.x;
    double* x = s.x.data();
    const double* v = s.v.data();
    auto objective = [&](const double* z, double f) {
        double q = 0.0;
        for (std::size_t i = 0; i < n; ++i) q += (z[i] - v[i]) * (z[i] - v[i]);
        return lambda * f + 0.5 * q;
    };
    for (int it = 0; it < 100; ++it) {
        copyIn(c, x, buf);
        if (c.grad(c.ctx, c.nargs, listData(c.ndims), listData(c.dims), buf, gcb) != 0) fail();
        if (n == 0) return;
        copyOut(c, gcb, s.g.data());
        double gg = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            s.d[i] = (x[i] - v[i]) + lambda * s.g[i];
            gg += s.d[i] * s.d[i];
        }
        if (gg < 1e-20) return;
        const double phi0 = objective(x, callValue(c, buf));
        double step = 1.0;
        for (int trial = 0; trial < 20; ++trial) {
            for (std::size_t i = 0; i < n; ++i) s.z[i] = x[i] - step * s.d[i];
            copyIn(c, s.z.data(), buf);
            const double phiz = objective(s.z.data(), callValue(c, buf));
            if (phi0 - 1e-4 * step * gg >= phiz) break;
            if (trial < 19) step *= 0.5;  // the last trial point is taken anyway
        }
        std::swap(s.x, s.z);
        x = s.x.data();
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<T>(x[i]);
    }
}

std::shared_ptr<const UdfCall> makeCall(const UDFProxFun& f) {
    auto c = std::make_shared<UdfCall>();
    c->ctx = f.udfCtx;
    c->nargs = static_cast<int>(f.vars.size());
    c->ndims = f.argNdims;
    c->dims = f.argDims;
    c->value = f.valueCb;
    c->prox = f.proxCb;
    c->grad = f.gradCb;
    for (const Var& a : f.vars) {
        const int r = a.hasView() ? a.rows() : 0, k = a.hasView() ? a.cols() : 0;
        c->rows.push_back(r);
        c->cols.push_back(k);
        c->offsets.push_back(c->total);
        if (r > 1 && k > 1) c->sameLayout = false;
        c->total += static_cast<std::size_t>(r) * static_cast<std::size_t>(k);
    }
    return c;
}

template <class T>
std::function<T(const T*)> callbackValueFun(const UDFProxFun& f) {
    if (f.valueCb == nullptr) return {};
    auto call = makeCall(f);
    auto scratch = std::make_shared<Scratch>();
    const double w = f.weight;
    if (w == 1.0) return [call, scratch](const T* x) { return static_cast<T>(valueOf(*call, *scratch, x)); };
    return [call, scratch, w](const T* x) { return static_cast<T>(w * valueOf(*call, *scratch, x)); };
}

template <class T>
std::function<void(T, T*)> callbackProxFun(const UDFProxFun& f) {
    const double w = f.weight;
    auto call = makeCall(f);
    auto scratch = std::make_shared<Scratch>();
    if (f.proxCb != nullptr) {
        return [call, scratch, w](T lambda, T* x) {
            callbackProx(*call, *scratch, w == 1.0 ? static_cast<double>(lambda) : static_cast<double>(lambda) * w, x);
        };
    }
    if (f.gradCb != nullptr && f.valueCb != nullptr) {
        return [call, scratch, w](T lambda, T* x) {
            gradientProx(*call, *scratch, w == 1.0 ? static_cast<double>(lambda) : static_cast<double>(lambda) * w, x);
        };
    }
    return {};
}

int elementsOf(const std::vector<Var>& args) {
    long long n = 0;
    for (const Var& a : args)
        if (a.hasView()) n += static_cast<long long>(a.rows()) * a.cols();
    return static_cast<int>(n);
}

}  // namespace

UDFProxFun::UDFProxFun(const std::string& name, void* ctx, std::vector<Var> args, std::vector<int> ndims,
                       std::vector<int> dims, admm_udf_value_fn value, admm_udf_prox_fn prox, admm_udf_grad_fn grad)
    : udfCtx(ctx),
      udfName(name),
      argNdims(std::move(ndims)),
      argDims(std::move(dims)),
      valueCb(value),
      proxCb(prox),
      gradCb(grad) {
    vars = std::move(args);
    // The callbacks read nargs ranks and as many dimensions as the ranks
    // add up to: lists of other lengths would send them past the end.
    long long dimCount = 0;
    for (int k : argNdims) dimCount += k;
    if (argNdims.size() != vars.size() || dimCount != static_cast<long long>(argDims.size())) {
        throw DimConsistentException("UDFProxFun.cpp", __LINE__,
                                     "user function '" + udfName + "': shape lists do not match its arguments");
    }
    argShapes.reserve(2 * vars.size());
    for (const Var& a : vars) {
        argShapes.push_back(a.hasView() ? a.rows() : 0);
        argShapes.push_back(a.hasView() ? a.cols() : 0);
    }
}

UDFProxFun::UDFProxFun(const std::string& name, std::vector<Var> args, DVecFun value, DVecProxFun prox)
    : udfName(name), valueFn(std::move(value)), proxFn(std::move(prox)) {
    vars = std::move(args);
}

template <class T>
VecFun<T> UDFProxFun::valueFun() const {
    if (valueCb != nullptr) return callbackValueFun<T>(*this);
    if constexpr (std::is_same_v<T, double>) {
        if (!valueFn || weight == 1.0) return valueFn;
        return [f = valueFn, w = weight](const double* x) { return w * f(x); };
    } else {
        if (!valueFn) return {};
        const int n = elementsOf(vars);
        return [f = valueFn, w = weight, n](const float* x) {
            const std::vector<double> y(x, x + n);
            return static_cast<float>(w * f(y.data()));
        };
    }
}

template <class T>
VecProxFun<T> UDFProxFun::proxFun() const {
    if (valueCb != nullptr || proxCb != nullptr || gradCb != nullptr)
        return callbackProxFun<T>(*this);
    if constexpr (std::is_same_v<T, double>) {
        if (!proxFn || weight == 1.0) return proxFn;
        return [f = proxFn, w = weight](double lambda, double* x) { f(lambda * w, x); };
    } else {
        if (!proxFn) return {};
        const int n = elementsOf(vars);
        return [f = proxFn, w = weight, n](float lambda, float* x) {
            std::vector<double> y(x, x + n);
            f(static_cast<double>(lambda) * w, y.data());
            for (int i = 0; i < n; ++i) x[i] = static_cast<float>(y[i]);
        };
    }
}

std::ostream& UDFProxFun::print(std::ostream& os, DumpContext) const {
    os << udfName << "(";
    for (std::size_t i = 0; i < vars.size(); ++i) os << (i ? ", " : "") << toString(vars[i]);
    return os << ")";
}

template class PrecisionGetters<UDFProxFun>;

}  // namespace zq
