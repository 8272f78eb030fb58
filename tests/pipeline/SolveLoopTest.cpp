// Solves in a loop reuse the arrays the buffer cache kept from the solves
// before: their results must not depend on what those blocks held.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "admm.h"
#include "support/ConicModels.h"
#include "support/QuietLog.h"
#include "util/BufferCache.h"

namespace solve_loop_test {

namespace {

struct Outcome {
    int rc = -1, status = -1, iterations = -1;
    std::vector<std::uint64_t> bits;  // objective, then the solution
};

Outcome solve(const std::function<bool(SdkModel*, int*)>& build, int n) {
    SdkModel* h = nullptr;
    Outcome o;
    if (admm_create(&h, "loop", nullptr, nullptr) != ADMM_OKAY) return o;
    int x = -1;
    if (build(h, &x)) {
        admm_set_int_opt(h, "solver_verbosity_level", 3);
        o.rc = admm_optimize(h, nullptr, nullptr, nullptr, nullptr);
        admm_get_int_attr(h, "status", &o.status);
        admm_get_int_attr(h, "numiters", &o.iterations);
        std::vector<double> v(static_cast<std::size_t>(n) + 1);
        admm_get_double_attr(h, "objval", &v[0]);
        admm_get_var_solution(h, x, v.data() + 1);
        for (double e : v) {
            std::uint64_t b = 0;
            std::memcpy(&b, &e, sizeof b);
            o.bits.push_back(b);
        }
    }
    admm_destroy(h);
    return o;
}

// Fills the cache with blocks of every class, each written with a NaN
// pattern, as a loop of other solves would leave it.
void dirtyTheCache() {
    std::vector<std::pair<void*, std::size_t>> blocks;
    for (std::size_t bytes = util::kCachedBufferMinBytes; bytes < util::kCachedBufferMaxBytes;
         bytes = util::cachedBufferClass(bytes + 1))
        for (int copies = 0; copies < 4 && bytes * copies < util::kBufferCacheBytes / 16; ++copies) {
            void* p = util::allocateCachedBuffer(bytes);
            std::memset(p, 0xFF, bytes);
            blocks.emplace_back(p, bytes);
        }
    for (const auto& [p, bytes] : blocks) util::freeCachedBuffer(p, bytes);
}

// Each family solved with an empty cache, then again with a dirty one and
// after the other families: the same status, iterations and bits.
TEST(SolveLoop, ReusedArraysGiveTheBitsOfAFreshProcess) {
    zq::support::QuietLog quiet;
    struct Case {
        const char* name;
        int n;
        std::function<bool(SdkModel*, int*)> build;
    };
    // Two SOCPs of one shape: the second takes the first's blocks, large
    // ones included, with the first's numbers in them.
    const conic::SocpData socp = conic::makeSocp(600, 3), other = conic::makeSocp(600, 4);
    const conic::LassoData lasso = conic::makeLasso(300, 600, 5);
    const std::vector<Case> cases = {
        {"socp", socp.n, [&](SdkModel* h, int* x) { return conic::buildSocp(h, socp, x); }},
        {"lasso", lasso.n, [&](SdkModel* h, int* x) { return conic::buildLasso(h, lasso, x); }},
        {"socp, other data", other.n, [&](SdkModel* h, int* x) { return conic::buildSocp(h, other, x); }},
    };
    std::vector<Outcome> fresh;
    for (const Case& c : cases) {
        util::releaseCachedBuffers();
        fresh.push_back(solve(c.build, c.n));
        ASSERT_EQ(fresh.back().rc, ADMM_OKAY) << c.name;
    }
    for (int round = 0; round < 2; ++round)
        for (std::size_t i = cases.size(); i-- > 0;) {
            SCOPED_TRACE(std::string(cases[i].name) + " round " + std::to_string(round));
            if (round == 0) dirtyTheCache();
            const Outcome again = solve(cases[i].build, cases[i].n);
            EXPECT_EQ(again.rc, fresh[i].rc);
            EXPECT_EQ(again.status, fresh[i].status);
            EXPECT_EQ(again.iterations, fresh[i].iterations);
            EXPECT_TRUE(again.bits == fresh[i].bits);
        }
    util::releaseCachedBuffers();
}

}  // namespace

}  // namespace solve_loop_test
