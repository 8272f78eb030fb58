// Helpers of the tensor tests: owned handles, dense read-back, a snapshot of
// the raw storage (to show a refused call changed nothing) and a random
// source of shapes and values.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "admm.h"
#include "sdk/SdkTensor.h"

namespace tensortest {

using Dims = std::vector<int>;
using Vals = std::vector<double>;

struct TensorDeleter {
    void operator()(SdkTensor* t) const { admm_destroy_tensor(t); }
};
using TensorPtr = std::unique_ptr<SdkTensor, TensorDeleter>;

inline TensorPtr dense(const Dims& d, const Vals& v) {
    SdkTensor* t = nullptr;
    EXPECT_EQ(admm_create_dense(&t, static_cast<int>(d.size()), d.data(), v.data()), ADMM_OKAY);
    return TensorPtr(t);
}

inline TensorPtr sparse(const Dims& d, const std::vector<int64_t>& idx, const Vals& v) {
    SdkTensor* t = nullptr;
    EXPECT_EQ(admm_create_sparse(&t, static_cast<int>(d.size()), d.data(),
                                 static_cast<int64_t>(idx.size()), idx.data(), v.data()),
              ADMM_OKAY);
    return TensorPtr(t);
}

inline std::string text(const Dims& d) {
    std::string s = "(";
    for (std::size_t i = 0; i < d.size(); ++i) s += (i ? "," : "") + std::to_string(d[i]);
    return s + ")";
}

inline Dims shapeOf(const SdkTensor* t) {
    int rank = 0;
    int sizes[16];
    admm_tensor_get_shape(t, &rank, sizes);
    return Dims(sizes, sizes + rank);
}

inline int64_t countOf(const Dims& d) {
    int64_t n = 1;
    for (int s : d) n *= s;
    return n;
}

// Every element in row-major order, whatever the storage (duplicates: last wins).
inline Vals valuesOf(const SdkTensor* t) {
    const Dims d = shapeOf(t);
    Vals out(static_cast<std::size_t>(countOf(d)), 0.0);
    if (const SdkDenseData* p = t->denseEntries()) {
        std::copy(p->values, p->values + out.size(), out.begin());
    } else {
        const SdkSparseData* s = t->sparseEntries();
        for (uint64_t k = 0; k < s->nnz; ++k) out[s->indices[k]] = s->values[k];
    }
    return out;
}

// The raw storage, bit for bit.
struct Snapshot {
    bool isDense;
    Dims dims;
    std::vector<unsigned char> bytes;
    bool operator==(const Snapshot&) const = default;
};

inline Snapshot snapshot(const SdkTensor* t) {
    Snapshot s{t->isDense(), shapeOf(t), {}};
    auto append = [&](const void* p, std::size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        s.bytes.insert(s.bytes.end(), b, b + n);
    };
    if (const SdkDenseData* d = t->denseEntries()) {
        append(d->values, d->count() * sizeof(double));
    } else {
        const SdkSparseData* p = t->sparseEntries();
        append(p->indices, p->nnz * sizeof(uint64_t));
        append(p->values, p->nnz * sizeof(double));
    }
    return s;
}

// Stored entries of a sparse tensor in storage order.
inline std::vector<std::pair<uint64_t, double>> entriesOf(const SdkTensor* t) {
    std::vector<std::pair<uint64_t, double>> out;
    const SdkSparseData* s = t->sparseEntries();
    for (uint64_t k = 0; k < s->nnz; ++k) out.emplace_back(s->indices[k], s->values[k]);
    return out;
}

// Restores the zero threshold on leaving a scope.
struct EpsilonGuard {
    double saved = admm_get_epsilon();
    ~EpsilonGuard() { admm_set_epsilon(saved); }
};

struct Random {
    std::mt19937 rng{12345};
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng); }

    Dims shape(int maxRank = 4, int maxSize = 3) {
        Dims d(static_cast<std::size_t>(uniform(0, maxRank)));
        for (int& s : d) s = uniform(chance(0.1) ? 0 : 1, maxSize);
        return d;
    }
    // A shape that broadcasts with d: trailing axes kept or set to 1, some
    // leading axes dropped or added.
    Dims partner(const Dims& d) {
        Dims out;
        const int drop = uniform(0, static_cast<int>(d.size()));
        // A new leading axis only where d has none left to align with.
        if (drop == 0 && chance(0.3)) out.push_back(uniform(1, 2));
        for (std::size_t i = static_cast<std::size_t>(drop); i < d.size(); ++i)
            out.push_back(chance(0.3) ? 1 : d[i]);
        return out;
    }
    double value() {
        if (chance(0.4)) return 0.0;
        return static_cast<double>(uniform(-3, 3));
    }
    Vals values(int64_t n, bool noZeros = false) {
        Vals v(static_cast<std::size_t>(n));
        for (double& x : v) {
            x = value();
            while (noZeros && x == 0.0) x = value();
        }
        return v;
    }
    // A tensor holding vals: dense, or sparse with entries in shuffled order
    // and some explicit zeros.
    TensorPtr tensor(const Dims& d, const Vals& vals, bool asSparse) {
        if (!asSparse) return dense(d, vals);
        std::vector<int64_t> idx;
        Vals v;
        for (std::size_t i = 0; i < vals.size(); ++i)
            if (vals[i] != 0.0 || chance(0.2)) {
                idx.push_back(static_cast<int64_t>(i));
                v.push_back(vals[i]);
            }
        std::vector<std::size_t> order(idx.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        std::shuffle(order.begin(), order.end(), rng);
        std::vector<int64_t> si;
        Vals sv;
        for (std::size_t k : order) si.push_back(idx[k]), sv.push_back(v[k]);
        return sparse(d, si, sv);
    }
};

// Flat index in an operand of shape `op` of the element at target index f.
inline int64_t sourceIndex(const Dims& target, const Dims& op, int64_t f) {
    int64_t idx = 0, stride = 1;
    for (int i = 0; i < static_cast<int>(target.size()); ++i) {
        const int k = static_cast<int>(target.size()) - 1 - i;
        const int64_t c = f % target[static_cast<std::size_t>(k)];
        f /= target[static_cast<std::size_t>(k)];
        if (i < static_cast<int>(op.size())) {
            const int size = op[op.size() - 1 - static_cast<std::size_t>(i)];
            if (size != 1) idx += c * stride;
            stride *= size;
        }
    }
    return idx;
}

// Broadcast of two shapes, false when they do not combine.
inline bool broadcast(const Dims& a, const Dims& b, Dims& out) {
    const std::size_t r = std::max(a.size(), b.size());
    out.assign(r, 0);
    for (std::size_t i = 0; i < r; ++i) {
        const int x = i < a.size() ? a[a.size() - 1 - i] : 1;
        const int y = i < b.size() ? b[b.size() - 1 - i] : 1;
        if (x != y && x != 1 && y != 1) return false;
        out[r - 1 - i] = x == 1 ? y : x;
    }
    return true;
}

}  // namespace tensortest
