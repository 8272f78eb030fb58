// What the fuzz targets share: scratch files, the failure check, a byte
// decoder, the per-input memory bound of the library and a bounded solve.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "admm.h"
#include "sdk/ModelStore.h"
#include "sdk/SdkCommon.h"
#include "sdk/SdkModel.h"
#include "util/Log.h"

namespace fuzz {

// A file in this process's scratch directory (under TMPDIR).
inline std::string scratch(const char* name) {
    static std::string dir = [] {
        std::string t = (std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + std::string("/admm_fuzz_XXXXXX");
        if (!mkdtemp(t.data())) std::abort();
        return t;
    }();
    return dir + "/" + name;
}

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spit(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// A broken promise of the library: reported and turned into a crash, which
// libFuzzer keeps as an artifact.
inline void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz check failed: %s\n", what);
        std::abort();
    }
}

// Every code an export returns is one of the table's.
inline int checked(int code, const char* call) {
    if (code < 0 || code >= ADMM_ERROR_CODE_COUNT) {
        std::fprintf(stderr, "fuzz check failed: %s returned %d, not an error code\n", call, code);
        std::abort();
    }
    return code;
}

// Reads the input front to back; past its end every read gives 0.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool done() const { return p_ >= end_; }
    uint8_t u8() { return p_ < end_ ? *p_++ : 0; }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    uint32_t u32() { return static_cast<uint32_t>(u16() | (static_cast<uint32_t>(u16()) << 16)); }
    // 0 .. n-1; 0 for n < 1.
    int pick(int n) { return n < 1 ? (u8(), 0) : static_cast<int>(u8() % static_cast<unsigned>(n)); }
    bool coin() { return u8() & 1; }

    // Mostly small sizes; now and then one of the sizes that found faults.
    int size() {
        static const int kLarge[] = {0, 1, 2, 3, 65536, 46341, 2147483647, 1 << 30};
        const uint8_t b = u8();
        if (b < 224) return b % 5;
        return kLarge[b % 8];
    }
    // Mostly plain values, sometimes the awkward ones.
    double value() {
        constexpr double inf = std::numeric_limits<double>::infinity();
        static const double kValues[] = {0.0,   1.0,    -1.0, 2.0,  0.5,  -3.0, 1e-17,
                                         1e300, -1e300, inf,  -inf, std::numeric_limits<double>::quiet_NaN(),
                                         -0.0,  7.0};
        const uint8_t b = u8();
        if (b < 200) return kValues[b % 14];
        uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = bits << 8 | u8();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        return v;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// Per input the library may allocate arrays of this many bytes for tensor
// work; larger needs are refused with SIZE_TOO_LARGE. Far below libFuzzer's
// -malloc_limit_mb, so an allocation past that limit is a fault the library
// did not bound.
constexpr uint64_t kWorkLimitBytes = 64ull << 20;
// Per call the library may spend this many multiply-adds on decompositions
// and dense products (about a second under the sanitizers); more is refused
// with SIZE_TOO_LARGE, as memory is above.
constexpr uint64_t kOperationLimit = 100000000;

// What a bounded solve may hold: every entity within this many elements.
constexpr int64_t kSolveElements = 1 << 12;

inline bool smallEnoughToSolve(const SdkModel& m) {
    const ModelStore& s = *m.store;
    for (int t : {TABLE_VAR, TABLE_PARAM, TABLE_DENSE, TABLE_SPARSE, TABLE_EXPR})
        for (int i = 0; i < s.rowCount(t); ++i) {
            SdkShape shape;
            if (m.entityShape(t, i, shape) != ADMM_OKAY) return false;
            if (shape.elementCount() > kSolveElements) return false;
        }
    return true;
}

// admm_optimize with a small iteration and time limit, quietly; then the
// result getters. Every code must be one of the table's.
inline void boundedSolve(SdkModel* h, ProblemContext* ctx) {
    checked(admm_set_int_opt(h, "admm_max_iteration", 40), "admm_set_int_opt");
    checked(admm_set_int_opt(h, "solver_verbosity_level", 3), "admm_set_int_opt");
    checked(admm_set_double_opt(h, "solver_max_time_limit", 2.0), "admm_set_double_opt");
    const char* message = nullptr;
    checked(admm_optimize(h, ctx, nullptr, nullptr, &message), "admm_optimize");
    check(message != nullptr, "admm_optimize left no message");
    int n = 0;
    checked(admm_get_int_attr(h, "status", &n), "admm_get_int_attr");
    checked(admm_get_int_attr(h, "numiters", &n), "admm_get_int_attr");
    double d = 0;
    for (const char* name : {"objval", "dualobjval", "solvertime", "primalgap", "dualgap"})
        checked(admm_get_double_attr(h, name, &d), "admm_get_double_attr");
    for (int v = 0; v < h->store->rowCount(TABLE_VAR); ++v) {
        SdkShape shape;
        if (h->entityShape(TABLE_VAR, v, shape) != ADMM_OKAY) continue;
        std::string buffer(static_cast<std::size_t>(std::max<int64_t>(shape.elementCount(), 1)) * sizeof(double), '\0');
        checked(admm_get_var_solution(h, v, reinterpret_cast<double*>(buffer.data())), "admm_get_var_solution");
    }
}

// The element count of the sizes, saturated at 2^40.
inline int64_t elements(const std::vector<int>& sizes) {
    int64_t n = 1;
    for (int s : sizes) {
        if (s == 0) return 0;
        if (n > (int64_t{1} << 40) / s) return int64_t{1} << 40;
        n *= s;
    }
    return n;
}

// Every code of the function catalogue, in order.
inline std::vector<int> functionCodes() {
    std::vector<int> codes;
    for (int code = -1, next = 0;; code = next) {
        int c = code;
        admm_fun_info(&c, &next, nullptr, nullptr, nullptr, nullptr);
        if (c < 0) break;
        codes.push_back(c);
        if (next < 0) break;
    }
    return codes;
}

// Keeps the library's own output off the fuzzer's log and bounds its work.
inline void setUp() {
    sdk::setWorkLimitBytes(kWorkLimitBytes);
    sdk::setOperationLimit(kOperationLimit);
    util::setLogSink([](util::LogLevel, std::string_view) {});
}

}  // namespace fuzz
