#include "util/BufferCache.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/ChildRun.h"

namespace buffer_cache_test {

namespace {

using util::allocateCachedBuffer;
using util::cachedBufferBytes;
using util::cachedBufferClass;
using util::freeCachedBuffer;
using util::releaseCachedBuffers;

constexpr std::size_t KB = 1024;

TEST(BufferCache, SizeClassesRoundUpByAQuarterOctaveInsideTheCachedRange) {
    struct Case {
        std::size_t bytes, block;
    };
    for (const Case c : {Case{1, 1}, Case{16 * KB - 1, 16 * KB - 1}, Case{16 * KB, 16 * KB}, Case{16 * KB + 1, 20 * KB},
                         Case{20 * KB, 20 * KB}, Case{31 * KB, 32 * KB}, Case{33 * KB, 40 * KB},
                         Case{264 * KB, 320 * KB}, Case{1536 * KB + 1, 1792 * KB}, Case{2048 * KB - 1, 2048 * KB},
                         Case{2048 * KB, 2048 * KB}, Case{5000 * KB, 5000 * KB}}) {
        EXPECT_EQ(cachedBufferClass(c.bytes), c.block) << c.bytes;
        EXPECT_GE(cachedBufferClass(c.bytes), c.bytes);
    }
}

// A freed block is handed out again to a request of its class, and only once;
// the bytes held follow.
TEST(BufferCache, FreedBlockServesTheNextRequestOfItsClass) {
    if (!util::bufferCacheActive()) GTEST_SKIP() << "no cache under a sanitizer";
    releaseCachedBuffers();
    void* a = allocateCachedBuffer(100 * KB);
    std::memset(a, 1, 100 * KB);
    freeCachedBuffer(a, 100 * KB);
    EXPECT_EQ(cachedBufferBytes(), cachedBufferClass(100 * KB));
    void* other = allocateCachedBuffer(40 * KB);  // another class: a fresh block
    EXPECT_NE(other, a);
    void* b = allocateCachedBuffer(cachedBufferClass(100 * KB));  // same class
    EXPECT_EQ(b, a);
    EXPECT_EQ(cachedBufferBytes(), 0u);
    void* c = allocateCachedBuffer(100 * KB);
    EXPECT_NE(c, a);
    for (void* p : {b, c}) freeCachedBuffer(p, 100 * KB);
    freeCachedBuffer(other, 40 * KB);
    EXPECT_EQ(releaseCachedBuffers(), 2 * cachedBufferClass(100 * KB) + cachedBufferClass(40 * KB));
    EXPECT_EQ(cachedBufferBytes(), 0u);
}

// Blocks outside the range, and those beyond the bound, go back at once.
TEST(BufferCache, HoldsNoMoreThanItsBoundAndNothingOutsideItsRange) {
    releaseCachedBuffers();
    std::vector<void*> blocks;
    const std::size_t size = 1536 * KB;
    for (std::size_t held = 0; held < 2 * util::kBufferCacheBytes; held += size) blocks.push_back(allocateCachedBuffer(size));
    for (void* p : blocks) freeCachedBuffer(p, size);
    EXPECT_LE(cachedBufferBytes(), util::kBufferCacheBytes);
    if (util::bufferCacheActive()) {
        EXPECT_GT(cachedBufferBytes(), util::kBufferCacheBytes - cachedBufferClass(size));
    }
    const std::size_t before = cachedBufferBytes();
    for (const std::size_t outside : {std::size_t(64), 16 * KB - 8, 2048 * KB, 3000 * KB}) {
        freeCachedBuffer(allocateCachedBuffer(outside), outside);
        EXPECT_EQ(cachedBufferBytes(), before) << outside;
    }
    releaseCachedBuffers();
    EXPECT_EQ(cachedBufferBytes(), 0u);
}

// Large blocks are matched by their exact size, newest first, and make room
// by freeing the oldest; one above half the bound is never kept.
TEST(BufferCache, LargeBlocksByExactSizeOldestGoFirst) {
    if (!util::bufferCacheActive()) GTEST_SKIP() << "no cache under a sanitizer";
    releaseCachedBuffers();
    constexpr std::size_t MB = std::size_t(1) << 20;
    auto block = [](std::size_t bytes) { return std::aligned_alloc(2 * MB, bytes); };
    void* a = block(4 * MB);
    void* b = block(4 * MB);
    void* c = block(6 * MB);
    ASSERT_TRUE(a && b && c);
    EXPECT_TRUE(util::keepLargeBlock(a, 4 * MB));
    EXPECT_TRUE(util::keepLargeBlock(b, 4 * MB));
    EXPECT_TRUE(util::keepLargeBlock(c, 6 * MB));
    EXPECT_EQ(cachedBufferBytes(), 14 * MB);
    EXPECT_EQ(util::takeLargeBlock(8 * MB), nullptr);
    EXPECT_EQ(util::takeLargeBlock(1 * MB), nullptr);  // below the large range
    EXPECT_EQ(util::takeLargeBlock(4 * MB), b);
    EXPECT_TRUE(util::keepLargeBlock(b, 4 * MB));  // now the newest: a, c, b
    // 14 + 20 MB fit; another 20 MB make a (the oldest) and c go, b stays.
    void* d = block(20 * MB);
    void* e = block(20 * MB);
    ASSERT_TRUE(d && e);
    EXPECT_TRUE(util::keepLargeBlock(d, 20 * MB));
    EXPECT_EQ(cachedBufferBytes(), 34 * MB);
    EXPECT_TRUE(util::keepLargeBlock(e, 20 * MB));
    EXPECT_EQ(cachedBufferBytes(), 44 * MB);
    EXPECT_EQ(util::takeLargeBlock(6 * MB), nullptr);
    EXPECT_EQ(util::takeLargeBlock(4 * MB), b);
    EXPECT_EQ(util::takeLargeBlock(4 * MB), nullptr);
    EXPECT_EQ(util::takeLargeBlock(20 * MB), e);
    void* f = block(util::kBufferCacheBytes / 2 + 2 * MB);
    ASSERT_TRUE(f);
    EXPECT_FALSE(util::keepLargeBlock(f, util::kBufferCacheBytes / 2 + 2 * MB));
    for (void* p : {b, e, f}) std::free(p);
    EXPECT_EQ(releaseCachedBuffers(), 20 * MB);
}

// A vector over the cache is cleared as any vector, however dirty the block
// it reuses.
TEST(BufferCache, VectorOfACachedBlockStartsCleared) {
    const std::size_t n = 5000;
    {
        std::vector<double, util::CachedAllocator<double>> dirty(n);
        std::fill(dirty.begin(), dirty.end(), -7.5);
    }
    std::vector<double, util::CachedAllocator<double>> v(n);
    EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](double e) { return e == 0.0; }));
    v.assign(n + 3, 2.0);
    EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](double e) { return e == 2.0; }));
}

// Threads taking and returning blocks of a few classes never share one.
TEST(BufferCache, ConcurrentThreadsNeverHoldTheSameBlock) {
    releaseCachedBuffers();
    constexpr int kThreads = 6, kRounds = 300;
    std::vector<int> bad(kThreads, 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t)
        pool.emplace_back([t, &bad] {
            for (int r = 0; r < kRounds; ++r) {
                const std::size_t bytes = (16 + 24 * static_cast<std::size_t>((r + t) % 3)) * KB;
                auto* p = static_cast<unsigned char*>(allocateCachedBuffer(bytes));
                std::memset(p, t + 1, bytes);
                std::this_thread::yield();
                if (p[0] != t + 1 || p[bytes / 2] != t + 1 || p[bytes - 1] != t + 1) ++bad[static_cast<std::size_t>(t)];
                freeCachedBuffer(p, bytes);
            }
        });
    for (auto& th : pool) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(bad[static_cast<std::size_t>(t)], 0) << "thread " << t;
    EXPECT_LE(cachedBufferBytes(), util::kBufferCacheBytes);
    releaseCachedBuffers();
}

// ZQ_BUFFER_CACHE_MB bounds the cache in megabytes; anything but a whole
// number up to 2^20 leaves the default.
TEST(BufferCache, BoundFromItsEnvironmentVariable) {
    const std::size_t def = util::kBufferCacheBytes, MB = std::size_t(1) << 20;
    struct Case {
        const char* text;
        std::size_t bound;
    };
    for (const Case c : {Case{nullptr, def}, Case{"", def}, Case{"0", 0}, Case{"16", 16 * MB}, Case{"1048576", MB * MB},
                         Case{"1048577", def}, Case{"12x", def}, Case{"-1", def}, Case{" 8", def},
                         Case{"99999999999999999999999", def}}) {
        EXPECT_EQ(util::bufferCacheBoundFrom(c.text), c.bound) << (c.text ? c.text : "(none)");
    }
}

// A process started with the bound at 0 keeps no block, small or large.
TEST(BufferCache, ZeroBoundKeepsNothing) {
    if (!util::bufferCacheActive()) GTEST_SKIP() << "no cache under a sanitizer";
    if (std::getenv("ADMM_CACHE_CHILD_FD")) {
        const bool off = util::bufferCacheBound() == 0;
        freeCachedBuffer(allocateCachedBuffer(100 * KB), 100 * KB);
        void* large = std::malloc(4096 * KB);
        const bool keptLarge = util::keepLargeBlock(large, 4096 * KB);
        if (!keptLarge) std::free(large);
        _exit(off && cachedBufferBytes() == 0 && !keptLarge ? 0 : 1);
    }
    int status = 0;
    std::string report;
    ASSERT_NO_FATAL_FAILURE(
        zq::support::rerunTestInChild("ADMM_CACHE_CHILD_FD", {{"ZQ_BUFFER_CACHE_MB", "0"}}, status, report));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << report;
}

// A fork while other threads take and return blocks leaves the child a cache
// it can use: the lock is not carried over held.
TEST(BufferCache, ChildOfAForkDuringUseCanUseTheCache) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> users;
    for (int t = 0; t < 3; ++t)
        users.emplace_back([&stop] {
            while (!stop) freeCachedBuffer(allocateCachedBuffer(64 * KB), 64 * KB);
        });
    int failures = 0;
    for (int k = 0; k < 20; ++k) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            alarm(10);  // a lock left held would hang here
            freeCachedBuffer(allocateCachedBuffer(64 * KB), 64 * KB);
            releaseCachedBuffers();
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
    }
    stop = true;
    for (auto& th : users) th.join();
    EXPECT_EQ(failures, 0);
    releaseCachedBuffers();
}

}  // namespace

}  // namespace buffer_cache_test
