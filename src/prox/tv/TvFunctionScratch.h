// Work buffers and the shared call frame of the proximal objects of TV1D and
// TV2D (internal to them).
#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "util/Format.h"
#include "util/MyException.h"

namespace zq::tvfun {

struct Buffers {
    std::vector<double> out;      // solver output
    std::vector<double> in;       // double copy of a float input
    std::vector<double> weights;  // scaled difference weights

    Buffers(std::size_t outSize, std::size_t inSize, std::size_t weightSize)
        : out(outSize), in(inSize), weights(weightSize) {}
};

// The buffers of one proximal object and its copies. One call at a time uses
// them; a call that finds them taken works on buffers of its own, so
// concurrent calls never share memory and the usual, sequential call
// allocates nothing.
class Scratch {
public:
    Scratch(std::size_t outSize, std::size_t inSize, std::size_t weightSize)
        : own_(outSize, inSize, weightSize) {}
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    class Lease {
    public:
        explicit Lease(Scratch& s) : s_(s) {
            if (!s.busy_.exchange(true, std::memory_order_acquire)) {
                buf_ = &s.own_;
            } else {
                extra_ = std::make_unique<Buffers>(s.own_.out.size(), s.own_.in.size(), s.own_.weights.size());
                buf_ = extra_.get();
            }
        }
        ~Lease() {
            if (!extra_) s_.busy_.store(false, std::memory_order_release);
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Buffers* operator->() const { return buf_; }
        Buffers& operator*() const { return *buf_; }

    private:
        Scratch& s_;
        Buffers* buf_ = nullptr;
        std::unique_ptr<Buffers> extra_;
    };

private:
    std::atomic<bool> busy_{false};
    Buffers own_;
};

// The effective step t = lambda * w of a call; a negative or non-finite one
// has no proximal point and is refused before anything is written.
inline double effectiveStep(const char* name, double lambda, double w) {
    const double t = lambda * w;
    if (!(t >= 0) || !std::isfinite(t)) {
        throw OpMisMatchException(
            name, 0, util::format("%s: the proximal step must be finite and nonnegative (lambda * weight = %g)", name, t));
    }
    return t;
}

[[noreturn]] inline void solverFailed(const char* name, const char* solver) {
    throw util::MyException(name, 0,
                            util::format("%s: the total-variation solver %s failed; the point is left unchanged", name,
                                         solver));
}

// Solver input: the array itself in double, its double copy in float.
inline const double* solverInput(const double* v, Buffers&, std::size_t) { return v; }
inline const double* solverInput(const float* v, Buffers& b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) b.in[i] = static_cast<double>(v[i]);
    return b.in.data();
}

template <class T>
void storeResult(const Buffers& b, T* v, std::size_t n) {
    const double* out = b.out.data();
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<T>(out[i]);
}

}  // namespace zq::tvfun
