// Fuzzes the tensor and function-evaluation entry points: tensors of random
// shapes (huge sparse ones included, with a few entries) go through the
// operators, slicing, attribute tests, conversions, the shape calculus and
// every catalogue function; the 2-norm of matrices of a known spectrum (dense
// and large, sparse and huge, top singular values close) must answer within
// its stated accuracy and work, and functions that are not 0 at 0 of a
// sparse tensor must give a dense result or be refused by the work limit. Each call returns a code
// of the table, a refused call leaves its operands as they were, and nothing crashes, hangs or
// allocates without bound.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "admm.h"
#include "sdk/SdkTensor.h"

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
            switch (in_.pick(11)) {
                case 9:
                    spectralNorm();
                    break;
                case 10:
                    denseByNature();
                    break;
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

    // The 2-norm of a matrix with a known spectrum: singular values 1 and
    // 1 - delta on top (delta from 0 to 1e-2), the rest at most 0.9. Dense:
    // (I - 2uu')diag(s)(I - 2vv'), every entry filled, above the size that is
    // decomposed exactly; sparse: one entry a row and a column of a huge
    // shape. The answer is never above the norm and never below the lower
    // top value by more than the stated accuracy; its work is bounded by the
    // products (an operation limit the run of products fits in).
    void spectralNorm() {
        static const double kDelta[] = {0.0, 1e-15, 1e-10, 1e-6, 1e-2};
        const double delta = kDelta[in_.pick(5)];
        const bool denseForm = in_.coin();
        static const int kSides[][2] = {{200, 200}, {170, 600}, {600, 170}, {320, 400}};
        const int* side = kSides[in_.pick(4)];
        const int r = denseForm ? side[0] : (in_.coin() ? 65536 : 200000);
        const int c = denseForm ? side[1] : r;
        const int order = denseForm ? std::min(r, c) : 1 + in_.pick(2000);
        std::vector<double> s(static_cast<std::size_t>(order));
        for (int i = 0; i < order; ++i)
            s[std::size_t(i)] = in_.u8() < 32 ? 0.0 : 0.9 * in_.u8() / 255.0;
        s[0] = 1.0;
        if (order > 1) s[1] = 1.0 - delta;
        SdkTensor* t = nullptr;
        const int dims[2] = {r, c};
        if (denseForm) {
            std::vector<double> u(static_cast<std::size_t>(r)), w(static_cast<std::size_t>(c));
            double uu = 0.0, ww = 0.0;
            for (double& x : u) uu += (x = 1.0 + in_.pick(7)) * x;
            for (double& x : w) ww += (x = 1.0 - in_.pick(5)) * x;
            if (ww == 0.0) w[0] = ww = 1.0;
            // A = Hu S Hw with S r x c diagonal: row i of S Hw is s_i (e_i - 2 w_i w / ww).
            std::vector<double> a(static_cast<std::size_t>(r) * c, 0.0),
                sw(static_cast<std::size_t>(c), 0.0);
            for (int i = 0; i < order; ++i) {
                double* row = a.data() + static_cast<std::size_t>(i) * c;
                for (int j = 0; j < c; ++j)
                    row[j] = -2.0 * s[std::size_t(i)] * w[std::size_t(i)] * w[std::size_t(j)] / ww;
                row[i] += s[std::size_t(i)];
            }
            // Hu applied to the columns: A -= 2 u (u'A) / uu.
            for (int i = 0; i < r; ++i)
                for (int j = 0; j < c; ++j)
                    sw[std::size_t(j)] +=
                        u[std::size_t(i)] * a[static_cast<std::size_t>(i) * c + j];
            for (int i = 0; i < r; ++i)
                for (int j = 0; j < c; ++j)
                    a[static_cast<std::size_t>(i) * c + j] -=
                        2.0 * u[std::size_t(i)] * sw[std::size_t(j)] / uu;
            check(admm_create_dense(&t, 2, dims, a.data()) == ADMM_OKAY,
                  "admm_create_dense of a matrix");
        } else {
            std::vector<int64_t> idx(static_cast<std::size_t>(order));
            const uint32_t shift = in_.u32();
            for (int i = 0; i < order; ++i) {
                const int64_t row = (int64_t(i) * 7919 + shift) % r;
                idx[std::size_t(i)] = row * c + (row * 40503 + 11) % c;  // one a row and a column
                if (in_.coin()) s[std::size_t(i)] = -s[std::size_t(i)];
            }
            check(admm_create_sparse(&t, 2, dims, order, idx.data(), s.data()) == ADMM_OKAY,
                  "admm_create_sparse of a matrix");
        }
        const uint64_t ops = sdk::setOperationLimit(300000000);
        const int rc = checked(admm_tensor_unary_fun(104, t), "admm_tensor_unary_fun(norm2)");
        sdk::setOperationLimit(ops);
        check(rc == ADMM_OKAY, "the 2-norm of a matrix was refused within its work");
        double norm = -1.0;
        check(admm_tensor_is_dense(t) == 1 && admm_tensor_get_dense(t, &norm) == ADMM_OKAY,
              "a 2-norm without a value");
        // Entries at or below the zero threshold count as zeros (the session
        // may have raised it past the top values).
        if (admm_get_epsilon() < 0.5) {
            check(norm <= 1.0 + 1e-12, "a 2-norm above the largest singular value");
            check(norm >= 1.0 - delta - 1e-9, "a 2-norm below the top singular values");
        }
        admm_destroy_tensor(t);
    }

    // Functions that are not 0 at 0 of a sparse tensor (exp, squared hinge,
    // the maximum with 2, 0^0 of POW) give a dense result at once, or are
    // refused by the work limit for its dense array.
    void denseByNature() {
        // Once a session: a result of the work limit's size takes a while
        // under the sanitizers.
        if (denseByNatureDone_) return;
        denseByNatureDone_ = true;
        static const int kCounts[] = {1000,    1 << 20,       (1 << 23) - 1,
                                      1 << 23, (1 << 23) + 1, 1 << 28};
        const int n = kCounts[in_.pick(6)];
        const int64_t at = in_.u32() % static_cast<uint32_t>(n);
        const double v = 0.5 + in_.pick(4);
        SdkTensor* t = nullptr;
        check(admm_create_sparse(&t, 1, &n, 1, &at, &v) == ADMM_OKAY, "admm_create_sparse");
        const Seen before = seen(t);
        int rc;
        double atZero;
        SdkTensor* other = nullptr;
        switch (in_.pick(4)) {
            case 0:
                rc = admm_tensor_unary_fun(102, t), atZero = 1.0;
                break;
            case 1:
                rc = admm_tensor_unary_fun(122, t), atZero = 1.0;
                break;
            case 2: {
                const double two = 2.0;
                admm_create_dense(&other, 0, nullptr, &two);
                rc = admm_tensor_binary_fun(201, t, other), atZero = 2.0;
                break;
            }
            default:
                admm_create_sparse(&other, 1, &n, 0, nullptr, nullptr);
                rc = admm_tensor_binary_op(t, other, ADMM_OP_POW), atZero = 1.0;
        }
        checked(rc, "a function dense by nature");
        if (admm_get_epsilon() >= 0.5) {
            // The session raised the zero threshold past the values at 0.
        } else if (uint64_t(n) * sizeof(double) <= fuzz::kWorkLimitBytes) {
            check(rc == ADMM_OKAY && admm_tensor_is_dense(t) == 1,
                  "a result dense by nature was not made dense");
            const double* values =
                t->denseEntries()->values;  // read in place: no copy of the result
            check(values[std::size_t((at + 1) % n)] == atZero || n == 1,
                  "a zero mapped to the wrong value");
        } else {
            check(rc == ADMM_SIZE_TOO_LARGE && seen(t) == before,
                  "a result beyond the work limit was not refused");
        }
        admm_destroy_tensor(other);
        admm_destroy_tensor(t);
    }

    Bytes& in_;
    std::vector<SdkTensor*> pool_;
    bool denseByNatureDone_ = false;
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
