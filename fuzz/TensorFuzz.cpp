// Fuzzes the tensor and function-evaluation entry points: tensors of random
// shapes (huge sparse ones included, with a few entries) go through the
// operators, slicing, attribute tests, conversions, the shape calculus and
// every catalogue function. Each call returns a code of the table, a refused
// call leaves its operands as they were, and nothing crashes, hangs or
// allocates without bound.
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "admm.h"

using fuzz::Bytes;
using fuzz::check;
using fuzz::checked;

namespace {

std::vector<int> gFunctionCodes;

// What a caller can see of a tensor, to compare before and after a refusal.
struct Seen {
    int dense = -1, rank = -1;
    std::vector<int> sizes;
    int64_t nnz = -1;
    bool operator==(const Seen&) const = default;
};

Seen seen(SdkTensor* t) {
    Seen s;
    s.dense = admm_tensor_is_dense(t);
    admm_tensor_get_shape(t, &s.rank, nullptr);
    s.sizes.resize(static_cast<std::size_t>(s.rank));
    admm_tensor_get_shape(t, nullptr, s.sizes.data());
    if (!s.dense) admm_tensor_get_sparse(t, &s.nnz, nullptr, nullptr);
    return s;
}

class Session {
public:
    explicit Session(Bytes& in) : in_(in) {}
    ~Session() {
        for (SdkTensor* t : pool_) admm_destroy_tensor(t);
    }

    void run() {
        const int first = 1 + in_.pick(4);
        for (int i = 0; i < first; ++i) create();
        for (int step = 0; step < 32 && !in_.done(); ++step) {
            switch (in_.pick(9)) {
                case 0: create(); break;
                case 1: unaryOp(); break;
                case 2: binaryOp(); break;
                case 3: function(); break;
                case 4: slice(); break;
                case 5: attributes(); break;
                case 6: storage(); break;
                case 7: shapes(); break;
                default: reshape(); break;
            }
        }
    }

private:
    std::vector<int> dims() {
        std::vector<int> d(static_cast<std::size_t>(in_.pick(5)));
        for (int& s : d) s = in_.size();
        return d;
    }
    // The element count, saturated at 2^40.
    static int64_t count(const std::vector<int>& d) { return fuzz::elements(d); }
    SdkTensor* any() {
        if (pool_.empty()) create();
        if (pool_.empty()) {
            // Every create was refused: a scalar keeps the session going.
            const double one = 1.0;
            SdkTensor* t = nullptr;
            check(admm_create_dense(&t, 0, nullptr, &one) == ADMM_OKAY, "admm_create_dense of a scalar");
            pool_.push_back(t);
        }
        return pool_[static_cast<std::size_t>(in_.pick(static_cast<int>(pool_.size())))];
    }

    void create() {
        if (pool_.size() >= 8) return;
        std::vector<int> d = dims();
        const int64_t n = count(d);
        SdkTensor* t = nullptr;
        if (in_.coin() && n <= 256) {
            // Dense: the caller holds every value.
            std::vector<double> v(static_cast<std::size_t>(std::max<int64_t>(n, 1)));
            for (double& x : v) x = in_.value();
            checked(admm_create_dense(&t, static_cast<int>(d.size()), d.data(), v.data()), "admm_create_dense");
        } else {
            const int nnz = in_.pick(5);
            std::vector<int64_t> idx(static_cast<std::size_t>(nnz));
            std::vector<double> v(idx.size());
            for (std::size_t i = 0; i < idx.size(); ++i) {
                const uint64_t r = (static_cast<uint64_t>(in_.u32()) << 24) ^ in_.u32();
                idx[i] = n > 0 ? static_cast<int64_t>(r % static_cast<uint64_t>(n)) : static_cast<int64_t>(r % 3);
                v[i] = in_.value();
            }
            checked(admm_create_sparse(&t, static_cast<int>(d.size()), d.data(), nnz, idx.data(), v.data()),
                    "admm_create_sparse");
        }
        if (t) pool_.push_back(t);
    }

    // A refused call must leave the tensor it would have replaced alone.
    void expectUnchangedOnRefusal(int code, SdkTensor* t, const Seen& before, const char* what) {
        if (code != ADMM_OKAY) check(seen(t) == before, what);
    }

    void unaryOp() {
        SdkTensor* t = any();
        const Seen before = seen(t);
        expectUnchangedOnRefusal(checked(admm_tensor_unary_op(t, in_.pick(4)), "admm_tensor_unary_op"), t, before,
                                 "a refused unary operator changed its tensor");
    }

    void binaryOp() {
        SdkTensor *a = any(), *b = any();
        const Seen before = seen(a);
        const int op = in_.pick(12);
        expectUnchangedOnRefusal(checked(admm_tensor_binary_op(a, b, op), "admm_tensor_binary_op"), a, before,
                                 "a refused binary operator changed its tensor");
        double factor = 0;
        int answer = 0;
        checked(admm_tensor_is_ax(any(), any(), &factor, &answer), "admm_tensor_is_ax");
    }

    void function() {
        const int code = in_.u8() == 0 ? 100 + in_.pick(900) : gFunctionCodes[in_.pick(static_cast<int>(gFunctionCodes.size()))];
        int n = code / 100;
        if (n > 3 || in_.u8() < 16) n = in_.pick(5);
        SdkTensor* args[4] = {any(), any(), any(), any()};
        const Seen before = seen(args[0]);
        int rc;
        switch (n) {
            case 1: rc = admm_tensor_unary_fun(code, args[0]); break;
            case 2: rc = admm_tensor_binary_fun(code, args[0], args[1]); break;
            case 3: rc = admm_tensor_ternary_fun(code, args[0], args[1], args[2]); break;
            default: rc = admm_tensor_variadic_fun(code, n, args);
        }
        expectUnchangedOnRefusal(checked(rc, "admm_tensor_*_fun"), args[0], before,
                                 "a refused function changed its first tensor");
    }

    void slice() {
        SdkTensor *src = any(), *dst = any();
        const int n = in_.pick(5);
        int start[4], stop[4], step[4];
        for (int a = 0; a < 4; ++a) {
            start[a] = in_.pick(4) - (in_.u8() == 0);
            stop[a] = in_.u8() == 0 ? 2147483647 : in_.pick(6) - 1;
            step[a] = in_.pick(3);
        }
        const Seen before = seen(dst);
        expectUnchangedOnRefusal(checked(admm_tensor_slice_op(src, n, start, stop, step, dst), "admm_tensor_slice_op"),
                                 dst, before, "a refused slice changed its destination");
    }

    void attributes() {
        int mask = 0;
        admm_tensor_has_attr(any(), in_.u16() & 511, &mask);
    }

    void storage() {
        SdkTensor* t = any();
        switch (in_.pick(4)) {
            case 0: {
                const Seen before = seen(t);
                expectUnchangedOnRefusal(checked(admm_tensor_toggle_type(t), "admm_tensor_toggle_type"), t, before,
                                         "a refused toggle changed its tensor");
                break;
            }
            case 1: {
                SdkTensor* c = nullptr;
                if (checked(admm_tensor_copy(&c, t), "admm_tensor_copy") == ADMM_OKAY && pool_.size() < 8)
                    pool_.push_back(c);
                else admm_destroy_tensor(c);
                break;
            }
            case 2: {
                int64_t nnz = 0;
                if (admm_tensor_get_sparse(t, &nnz, nullptr, nullptr) == ADMM_OKAY && nnz <= 1 << 16) {
                    std::vector<int64_t> idx(static_cast<std::size_t>(nnz) + 1);
                    std::vector<double> v(idx.size());
                    checked(admm_tensor_get_sparse(t, &nnz, idx.data(), v.data()), "admm_tensor_get_sparse");
                }
                break;
            }
            default: {
                const Seen s = seen(t);
                if (s.dense && count(s.sizes) <= 1 << 16) {
                    std::vector<double> v(static_cast<std::size_t>(count(s.sizes)) + 1);
                    checked(admm_tensor_get_dense(t, v.data()), "admm_tensor_get_dense");
                }
            }
        }
    }

    void shapes() {
        const std::vector<int> a = dims(), b = dims(), c = dims();
        int rank = 0, out[16];
        const int ra = static_cast<int>(a.size()), rb = static_cast<int>(b.size()), rc = static_cast<int>(c.size());
        checked(admm_shape_add(ra, a.data(), rb, b.data(), &rank, out), "admm_shape_add");
        checked(admm_shape_mmul(ra, a.data(), rb, b.data(), &rank, out), "admm_shape_mmul");
        checked(admm_shape_t(ra, a.data(), &rank, out), "admm_shape_t");
        checked(admm_shape_reshape(ra, a.data(), rb, b.data()), "admm_shape_reshape");
        const int code = gFunctionCodes[in_.pick(static_cast<int>(gFunctionCodes.size()))];
        checked(admm_shape_unary_fun(code, ra, a.data(), &rank, out), "admm_shape_unary_fun");
        checked(admm_shape_binary_fun(code, ra, a.data(), rb, b.data(), &rank, out), "admm_shape_binary_fun");
        checked(admm_shape_ternary_fun(code, ra, a.data(), rb, b.data(), rc, c.data(), &rank, out),
                "admm_shape_ternary_fun");
        const int ranks[3] = {ra, rb, rc};
        const int* sizes[3] = {a.data(), b.data(), c.data()};
        checked(admm_shape_variadic_fun(code, 1 + in_.pick(3), ranks, sizes, &rank, out), "admm_shape_variadic_fun");
    }

    void reshape() {
        SdkTensor* t = any();
        const std::vector<int> d = dims();
        const Seen before = seen(t);
        expectUnchangedOnRefusal(checked(admm_tensor_reshape_op(t, static_cast<int>(d.size()), d.data()),
                                         "admm_tensor_reshape_op"),
                                 t, before, "a refused reshape changed its tensor");
    }

    Bytes& in_;
    std::vector<SdkTensor*> pool_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setUp();
    gFunctionCodes = fuzz::functionCodes();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in(data, size);
    const double eps = admm_get_epsilon();
    if (in.u8() < 16) admm_set_epsilon(in.value());
    Session(in).run();
    admm_set_epsilon(eps);
    return 0;
}
