// Fuzzes the C interface with sequences of calls decoded from the input:
// variables and parameters with shapes, names and attribute masks, dense and
// sparse data, every operator and catalogue function, constraints of every
// sense, options by name, contexts with parameter bindings, bounded solves
// with the result getters (a model whose variables' solutions pass the work
// limit must be refused by its size, naming one), and a write and read-back
// of the model whose text must come back unchanged. Whatever the calls, each returns a code of the
// table and nothing crashes, hangs or allocates without bound.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "admm.h"
#include "sdk/ModelFile.h"
#include "sdk/ModelStreams.h"
#include "sdk/SdkModel.h"

using fuzz::Bytes;
using fuzz::check;
using fuzz::checked;

namespace {

// Filled once in LLVMFuzzerInitialize and only read afterwards, so every input decodes against the
// same lists.
std::vector<int> gFunctionCodes;
std::vector<std::string> gIntOptions, gDoubleOptions;
int gUdf = -1;

// The arguments arrive packed: dims holds all shapes end to end and x all values end to end. Ranks
// {2, 0} with dims {2, 3} mean a 2 x 3 matrix and a scalar, so 6 + 1 = 7 values.
int udfValue(void*, int nargs, int* ranks, int* dims, double* x, double* out) {
    // Half the sum of squares of every argument.
    int64_t n = 0, d = 0;
    for (int a = 0; a < nargs; ++a) {
        int64_t c = 1;
        // d runs on across the arguments and is not reset. A rank of 0 leaves c at 1, which counts
        // a scalar as one element.
        for (int k = 0; k < ranks[a]; ++k) c *= dims[d++];
        n += c;
    }
    double s = 0;
    for (int64_t i = 0; i < n; ++i) s += x[i] * x[i];
    *out = 0.5 * s;
    return 0;
}

// Must stay the prox of udfValue: the z that minimises lambda / 2 |z|^2 + 1/2 |z - x|^2 is x / (1
// + lambda). With lambda = 1, an entry 4 becomes 2. The result overwrites x.
int udfProx(void*, double lambda, int nargs, int* ranks, int* dims, double* x) {
    int64_t n = 0, d = 0;
    for (int a = 0; a < nargs; ++a) {
        int64_t c = 1;
        for (int k = 0; k < ranks[a]; ++k) c *= dims[d++];
        n += c;
    }
    for (int64_t i = 0; i < n; ++i) x[i] /= 1.0 + lambda;
    return 0;
}

// Plain identifiers beside names with a hyphen, a dot, a space, a leading digit or a UTF-8 letter.
// The list is short, so one model often asks for the same name twice.
const char* const kNames[] = {"x", "y", "\xc3\xa9", "x-y", "a.b", "1x", "x y", "", "$v0", "_0", "x_copy0", "p"};

// Plays one input against one model. The bytes choose each call and its arguments, so an input
// replays the same sequence. Calls are free to fail, and later steps go on with whatever the model
// holds by then; the tables only supply indices.
class Session {
public:
    explicit Session(Bytes& in) : in_(in) {
        check(admm_create(&h_, in_.coin() ? "fuzz" : nullptr, nullptr, nullptr) == ADMM_OKAY, "admm_create");
    }
    ~Session() {
        // ctx_ is still null here if no binding step ran.
        admm_destroy_problem_ctx(ctx_);
        admm_destroy(h_);
    }

    void run() {
        // Ends after 64 steps or when the input runs out, whichever comes first, which bounds the
        // work per input.
        for (int step = 0; step < 64 && !in_.done(); ++step) {
            switch (in_.pick(16)) {
                case 0: addNamed(false); break;
                case 1: addNamed(true); break;
                case 2: addDense(); break;
                case 3: addSparse(); break;
                case 4: addOperator(); break;
                case 5: addFunction(); break;
                case 6: addConstraint(); break;
                case 7: objective(); break;
                case 8: option(); break;
                case 9: binding(); break;
                case 10: solve(); break;
                case 11: getters(); break;
                case 12: roundTrip(); break;
                case 13: removeConstraints(); break;
                case 14: copy(); break;
                default: addUdf(); break;
            }
        }
        // Whatever the steps were, the final model is also written and read back.
        roundTrip();
    }

private:
    int rows(int table) const { return h_->store->rowCount(table); }
    // An index of the table, now and then one outside it.
    int indexIn(int table) {
        const int n = rows(table);
        const uint8_t b = in_.u8();
        // The top 16 byte values leave the table: 240 gives -1, 243 gives n and 241 gives n + 1.
        // An empty table takes this branch too, which also avoids the remainder by zero below.
        if (b >= 240 || n == 0) return b % 4 == 0 ? -1 : n + b % 3;
        return b % n;
    }
    // An operand (index, kind): mostly a variable, constant, parameter or
    // expression of the model.
    void operand(int& index, int& kind) {
        // Indexed by kind, so the order must follow the kind codes 0 to 6.
        static const int kTables[] = {TABLE_SLICE, TABLE_SHAPE, TABLE_SPARSE, TABLE_DENSE, TABLE_PARAM, TABLE_VAR, TABLE_EXPR};
        const uint8_t b = in_.u8();
        // A byte of 7 gives kind 4, a parameter. The bytes 250 to 255 give 6, 7, -1, 0, 1 and 2,
        // so the invalid codes 7 and -1 turn up as well.
        kind = b < 250 ? 2 + b % 5 : b % 9 - 1;  // kinds S, D, P, V, E; sometimes R, A or none
        // A kind outside 0 to 6 has no table to measure, so it gets a small arbitrary index.
        index = kind >= 0 && kind <= 6 ? indexIn(kTables[kind]) : in_.pick(3);
    }
    std::vector<int> dims() {
        // Rank 0 to 3; an empty list is a scalar.
        std::vector<int> d(static_cast<std::size_t>(in_.pick(4)));
        for (int& s : d) s = in_.size();
        return d;
    }
    // The element count, saturated at 2^40.
    static int64_t count(const std::vector<int>& d) { return fuzz::elements(d); }
    const char* name() {
        const uint8_t b = in_.u8();
        // 24 of the 256 byte values pass no name at all.
        if (b < 24) return nullptr;
        return kNames[b % (sizeof kNames / sizeof kNames[0])];
    }

    void addNamed(bool param) {
        const std::vector<int> d = dims();
        const char* n = name();
        // Keeps nine bits, so attributes are combined freely, whether or not they make sense
        // together.
        const int attrs = in_.u16() & 511;
        int index = -1;
        if (param) checked(admm_add_param(h_, static_cast<int>(d.size()), d.data(), n, attrs, &index), "admm_add_param");
        else checked(admm_add_var(h_, static_cast<int>(d.size()), d.data(), n, attrs, &index), "admm_add_var");
    }

    void addDense() {
        std::vector<int> d = dims();
        // The caller must supply every value: only shapes of a few elements.
        if (count(d) > 64) d.assign(1, 4);
        // At least one value is allocated, so the call gets a real pointer even when the count is
        // 0.
        std::vector<double> v(static_cast<std::size_t>(std::max<int64_t>(count(d), 1)));
        for (double& x : v) x = in_.value();
        int index = -1;
        checked(admm_add_dense(h_, static_cast<int>(d.size()), d.data(), v.data(), &index), "admm_add_dense");
    }

    void addSparse() {
        const std::vector<int> d = dims();
        // Normally 0 to 4 entries. A zero byte subtracts 2, so a pick of 1 passes -1 to the
        // library, while the arrays below are clamped to length 0.
        const int nnz = in_.pick(5) - (in_.u8() == 0 ? 2 : 0);
        std::vector<int64_t> idx(static_cast<std::size_t>(std::max(nnz, 0)));
        std::vector<double> v(idx.size());
        const int64_t c = std::max<int64_t>(count(d), 1);
        for (std::size_t i = 0; i < idx.size(); ++i) {
            // The remainder by c + 1 can yield c itself, one past the last element, and a byte of
            // 255 yields -1. Nothing sorts the indices or removes duplicates, so the library sees
            // those cases too.
            idx[i] = in_.u8() == 255 ? -1 : static_cast<int64_t>(in_.u32()) % (c + 1);
            v[i] = in_.value();
        }
        int index = -1;
        checked(admm_add_sparse(h_, static_cast<int>(d.size()), d.data(), nnz, idx.data(), v.data(), &index),
                "admm_add_sparse");
    }

    void addOperator() {
        const int op = in_.pick(12);  // 11: not an operator
        int i1, k1, i2, k2, out = -1;
        // Both operands are decoded whatever the operator, so a unary one simply ignores the
        // second.
        operand(i1, k1);
        operand(i2, k2);
        switch (op) {
            case ADMM_OP_NOP: checked(admm_add_expr_nop(h_, i1, k1, &out), "nop"); break;
            case ADMM_OP_NEG: checked(admm_add_expr_neg(h_, i1, k1, &out), "neg"); break;
            case ADMM_OP_TRS: checked(admm_add_expr_trans(h_, i1, k1, &out), "trans"); break;
            case ADMM_OP_SLC: {
                const int n = in_.pick(4);
                // The arrays hold four entries while n is at most 3, so the library has a value
                // for each axis it is told about. Starts run from -1 to 3, stops from -1 to 4 and
                // steps from 0 to 2, which covers empty, reversed and zero-step slices.
                std::vector<int> start(4), stop(4), step(4);
                for (int a = 0; a < 4; ++a) {
                    start[a] = in_.pick(4) - (in_.u8() == 0);
                    stop[a] = in_.pick(6) - 1;
                    step[a] = in_.pick(3);
                }
                checked(admm_add_expr_slice(h_, i1, k1, n, start.data(), stop.data(), step.data(), &out), "slice");
                break;
            }
            case ADMM_OP_RSP: {
                const std::vector<int> d = dims();
                checked(admm_add_expr_reshape(h_, i1, k1, static_cast<int>(d.size()), d.data(), &out), "reshape");
                break;
            }
            case ADMM_OP_ADD: checked(admm_add_expr_add(h_, i1, k1, i2, k2, &out), "add"); break;
            case ADMM_OP_SUB: checked(admm_add_expr_sub(h_, i1, k1, i2, k2, &out), "sub"); break;
            case ADMM_OP_MUL: checked(admm_add_expr_mul(h_, i1, k1, i2, k2, &out), "mul"); break;
            case ADMM_OP_DIV: checked(admm_add_expr_div(h_, i1, k1, i2, k2, &out), "div"); break;
            case ADMM_OP_MML: checked(admm_add_expr_matmul(h_, i1, k1, i2, k2, &out), "matmul"); break;
            case ADMM_OP_POW: checked(admm_add_expr_pow(h_, i1, k1, i2, k2, &out), "pow"); break;
            default: {
                const int args[2] = {i1, i2}, kinds[2] = {k1, k2};
                // Sends a code from 11 to 100 through the function call, between the operators and
                // most of the catalogue.
                checked(admm_add_variadic_fun(h_, 11 + in_.pick(90), 2, args, kinds, &out), "operator code");
            }
        }
    }

    void addFunction() {
        // One byte value in 256 tries any code from 100 to 999; the others take a code from the
        // catalogue.
        const int code = in_.u8() == 0 ? 100 + in_.pick(900) : gFunctionCodes[in_.pick(static_cast<int>(gFunctionCodes.size()))];
        // The hundreds digit serves as the argument count: 111 is unary.
        int n = code / 100;
        // Now and then the count is drawn again from 0 to 4, so a function meets the wrong number
        // of arguments. Counts 0 and 4 go to the variadic call.
        if (n > 3 || in_.u8() < 16) n = in_.pick(5);
        int idx[4], kinds[4], out = -1;
        for (int a = 0; a < 4; ++a) operand(idx[a], kinds[a]);
        switch (n) {
            case 1: checked(admm_add_unary_fun(h_, code, idx[0], kinds[0], &out), "unary fun"); break;
            case 2: checked(admm_add_binary_fun(h_, code, idx[0], kinds[0], idx[1], kinds[1], &out), "binary fun"); break;
            case 3:
                checked(admm_add_ternary_fun(h_, code, idx[0], kinds[0], idx[1], kinds[1], idx[2], kinds[2], &out),
                        "ternary fun");
                break;
            default: checked(admm_add_variadic_fun(h_, code, n, idx, kinds, &out), "variadic fun");
        }
    }

    void addUdf() {
        int args[3], kinds[3], out = -1;
        const int n = 1 + in_.pick(3);
        for (int a = 0; a < n; ++a) operand(args[a], kinds[a]);
        // gUdf + 1000 is an id this program never registered.
        checked(admm_add_expr_udf(h_, in_.coin() ? gUdf : gUdf + 1000, n, args, kinds, nullptr, &out), "udf");
    }

    void addConstraint() {
        int li, lk, ri, rk, out = -1;
        operand(li, lk);
        operand(ri, rk);
        const int sense = in_.pick(6);  // 5: no sense
        checked(admm_add_constr(h_, li, lk, sense, ri, rk, &out), "admm_add_constr");
    }

    void objective() {
        // -1 is passed on purpose for 16 byte values; indexIn can also give an index outside the
        // table.
        checked(admm_set_objective(h_, in_.u8() < 16 ? -1 : indexIn(TABLE_EXPR)), "admm_set_objective");
        if (in_.u8() < 64) admm_set_minsense(h_, in_.coin());
    }

    void option() {
        if (in_.coin() && !gIntOptions.empty()) {
            const std::string& n = gIntOptions[static_cast<std::size_t>(in_.pick(static_cast<int>(gIntOptions.size())))];
            // Either any 32-bit pattern, negative ones included, or 0 to 3, where switches and
            // small enumerations lie.
            const int v = in_.coin() ? static_cast<int>(in_.u32()) : in_.pick(4);
            checked(admm_set_int_opt(h_, n.c_str(), v), "admm_set_int_opt");
        } else if (!gDoubleOptions.empty()) {
            const std::string& n =
                gDoubleOptions[static_cast<std::size_t>(in_.pick(static_cast<int>(gDoubleOptions.size())))];
            checked(admm_set_double_opt(h_, n.c_str(), in_.value()), "admm_set_double_opt");
        }
        // Resets are rare, so settings usually pile up over a session and reach the later solves.
        if (in_.u8() < 8) admm_reset_opts(h_);
    }

    void binding() {
        // Created on the first binding and kept for the session, so later bindings join the
        // earlier ones. Until then solve() can only pass null.
        if (!ctx_) check(admm_create_problem_ctx(&ctx_) == ADMM_OKAY, "admm_create_problem_ctx");
        const char* n = name();
        // Half the time the name comes from a parameter in the model, since a name from the fixed
        // list would often match none.
        if (rows(TABLE_PARAM) > 0 && in_.coin()) {
            const char* stored = nullptr;
            admm_get_param(h_, in_.pick(rows(TABLE_PARAM)), nullptr, nullptr, &stored, nullptr);
            n = stored;
        }
        const int count = in_.pick(9);
        std::vector<double> v(static_cast<std::size_t>(count));
        std::vector<int64_t> idx(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            v[static_cast<std::size_t>(i)] = in_.value();
            // Indices run from -1 to 8 independently of count, so negative and repeated ones
            // occur.
            idx[static_cast<std::size_t>(i)] = in_.pick(10) - 1;
        }
        if (in_.coin()) checked(admm_add_dense_binding(ctx_, n, count, v.data()), "admm_add_dense_binding");
        else checked(admm_add_sparse_binding(ctx_, n, count, idx.data(), v.data()), "admm_add_sparse_binding");
    }

    void solve() {
        // Small models are really solved, with the session's bindings or without any.
        if (fuzz::smallEnoughToSolve(*h_)) {
            fuzz::boundedSolve(h_, in_.coin() ? ctx_ : nullptr);
            return;
        }
        // Too large to solve here. A used variable whose solution passes the
        // work limit is refused by its size, naming a variable, before any
        // solution is allocated (an allocation past the fuzzer's limit fails).
        int total = 0, count = 0;
        // The first call asks only for the count, which sizes the array that the second call
        // fills.
        admm_list_entities(h_, ADMM_KIND_V, &total, &count, nullptr);
        std::vector<int> used(static_cast<std::size_t>(std::max(count, 0)));
        admm_list_entities(h_, ADMM_KIND_V, nullptr, nullptr, used.data());
        bool oversized = false;
        for (int v : used) {
            SdkShape shape;
            // The limit is in bytes, so the element count is scaled by the size of a double: 2^30
            // elements need 2^33 bytes. A variable whose shape cannot be read is skipped.
            if (h_->entityShape(TABLE_VAR, v, shape) == ADMM_OKAY &&
                static_cast<uint64_t>(shape.elementCount()) * sizeof(double) >
                    fuzz::kWorkLimitBytes)
                oversized = true;
        }
        // The model is too large for some other reason, for which no particular refusal is
        // expected, so it is left unsolved.
        if (!oversized) return;
        const char* message = nullptr;
        const int rc =
            checked(admm_optimize(h_, nullptr, nullptr, nullptr, &message), "admm_optimize");
        check(rc == ADMM_SIZE_TOO_LARGE,
              "a variable beyond the work limit was not refused by its size");
        check(message && std::strstr(message, "variable") != nullptr,
              "the size refusal does not name the variable");
        double x = 0.0;
        // used is not empty here, since one of its variables was oversized. The check holds even
        // if an earlier solve in this session succeeded: no solution may remain. One double is
        // enough because the call is expected to write nothing.
        check(admm_get_var_solution(h_, used[0], &x) == ADMM_NO_SOLUTION,
              "a refused solve left a solution");
    }

    // Most getters are called twice: first with null buffers to learn the sizes, then with the
    // fixed arrays, and only if the sizes fit them. The limits 8 and 64 in the conditions must
    // therefore match the array lengths.
    void getters() {
        int n = 0, count = 0, total = 0;
        int dims[8], args[8], kinds[8];
        double values[64];
        int64_t flat[64];
        // Kinds -1 and 7 lie just outside the valid range.
        for (int kind = -1; kind <= 7; ++kind) {
            admm_list_entities(h_, kind, &total, &count, nullptr);
            if (count >= 0 && count <= 1 << 16) {
                // The extra element keeps data() a real pointer when the count is 0.
                std::vector<int> listed(static_cast<std::size_t>(count) + 1);
                admm_list_entities(h_, kind, nullptr, nullptr, listed.data());
            }
        }
        const int v = indexIn(TABLE_VAR), e = indexIn(TABLE_EXPR);
        const char* name = nullptr;
        int attrs = 0;
        // n is tested only after ADMM_OKAY, because a failed call need not have set it.
        if (checked(admm_get_var(h_, v, &n, nullptr, &name, &attrs), "admm_get_var") == ADMM_OKAY && n <= 8)
            checked(admm_get_var(h_, v, &n, dims, nullptr, nullptr), "admm_get_var");
        int opr = 0, feature = 0;
        if (checked(admm_get_expr(h_, e, &opr, &n, nullptr, &count, nullptr, nullptr, &feature), "admm_get_expr") ==
                ADMM_OKAY &&
            n <= 8 && count <= 8)
            checked(admm_get_expr(h_, e, nullptr, &n, dims, &count, args, kinds, nullptr), "admm_get_expr");
        const int d = indexIn(TABLE_DENSE);
        if (checked(admm_get_dense(h_, d, &n, nullptr, nullptr), "admm_get_dense") == ADMM_OKAY && n <= 8) {
            checked(admm_get_dense(h_, d, &n, dims, nullptr), "admm_get_dense");
            // The getter reports shape but no length, so the length is the product of the
            // dimensions; a scalar gives 1. It must be known before values is filled.
            int64_t c = 1;
            for (int i = 0; i < n; ++i) c *= dims[i];
            if (c <= 64) checked(admm_get_dense(h_, d, nullptr, nullptr, values), "admm_get_dense");
        }
        const int s = indexIn(TABLE_SPARSE);
        if (checked(admm_get_sparse(h_, s, &n, nullptr, &count, nullptr, nullptr), "admm_get_sparse") == ADMM_OKAY &&
            n <= 8 && count <= 64)
            checked(admm_get_sparse(h_, s, &n, dims, &count, flat, values), "admm_get_sparse");
        int sense = 0, li, lk, ri, rk;
        // An empty list is skipped because there is no index to pick from.
        if (!h_->constraints.empty())
            checked(admm_get_constr(h_, in_.pick(static_cast<int>(h_->constraints.size())), &li, &lk, &sense, &ri, &rk),
                    "admm_get_constr");
        int objective = -1;
        checked(admm_get_objective(h_, &objective), "admm_get_objective");
        checked(admm_get_int_attr(h_, "numvars", &n), "admm_get_int_attr");
        checked(admm_get_int_attr(h_, "numconstrs", &n), "admm_get_int_attr");
        double x = 0;
        checked(admm_get_double_attr(h_, "objval", &x), "admm_get_double_attr");
    }

    // A written model reads back to the same text.
    void roundTrip() {
        ADMM::OStringStream first;
        if (writeModel(*h_, first) != ADMM_OKAY) return;  // a user function, or a reference that does not resolve
        // Two file endings, so both go through the writer and the reader.
        const std::string path = fuzz::scratch(in_.coin() ? "calls.txt" : "calls.bz2");
        // The same model was just written to memory, so a refusal here is a failure and not an
        // acceptable result.
        check(admm_model_write(h_, path.c_str()) == ADMM_OKAY, "a model written to text could not be written to a file");
        SdkModel* back = nullptr;
        check(admm_create(&back, nullptr, nullptr, nullptr) == ADMM_OKAY, "admm_create");
        check(checked(admm_model_read(back, path.c_str()), "admm_model_read") == ADMM_OKAY,
              "a written model did not read back");
        ADMM::OStringStream second;
        check(writeModel(*back, second) == ADMM_OKAY, "a read-back model could not be written");
        // Comparing the texts covers everything the writer puts out without having to compare two
        // models field by field.
        check(first.text() == second.text(), "a model read back writes a different text");
        admm_destroy(back);
    }

    void removeConstraints() {
        const int n = static_cast<int>(h_->constraints.size());
        if (in_.coin()) {
            // The start runs from -1 to n and the length from 0 to 2; with n = 2, a start of 1 and
            // a length of 2 reach past the end.
            checked(admm_remove_constr_range(h_, in_.pick(n + 2) - 1, in_.pick(3)), "admm_remove_constr_range");
        } else {
            // Entries may repeat or equal n, one past the last constraint. The length passed is at
            // most 3, the size of the list.
            int list[3] = {in_.pick(n + 2) - 1, in_.pick(n + 1), in_.pick(n + 1)};
            checked(admm_remove_constr_list(h_, list, in_.pick(4)), "admm_remove_constr_list");
        }
    }

    void copy() {
        // The copy is destroyed at once while the session goes on with the original, so storage
        // wrongly shared by the two would show up in later steps.
        SdkModel* c = admm_copy(h_);
        check(c != nullptr, "admm_copy");
        admm_destroy(c);
    }

    // Only a reference, so the byte source must outlive the session.
    Bytes& in_;
    SdkModel* h_ = nullptr;
    ProblemContext* ctx_ = nullptr;
};

}  // namespace

// Runs once before the first input. The function codes and option names are asked of the library
// instead of listed here, so additions to its tables are picked up.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::setUp();
    gFunctionCodes = fuzz::functionCodes();
    for (int i = 0; i < admm_num_int_opts(); ++i) {
        const char* n = nullptr;
        admm_get_int_opt_info(i, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (n) gIntOptions.push_back(n);
    }
    for (int i = 0; i < admm_num_double_opts(); ++i) {
        const char* n = nullptr;
        admm_get_double_opt_info(i, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (n) gDoubleOptions.push_back(n);
    }
    // Addressed later through the id stored in gUdf; addUdf depends on this having succeeded.
    check(admm_custom_udf("half_square", udfValue, udfProx, &gUdf) == ADMM_OKAY, "admm_custom_udf");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in(data, size);
    // The temporary session is destroyed at the end of this statement, before in, so no model or
    // context carries over to the next input.
    Session(in).run();
    return 0;
}
