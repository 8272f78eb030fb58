#include "util/HugePages.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace huge_pages_test {

namespace {

constexpr std::size_t kHuge = util::kHugePageBytes;

// A fresh anonymous mapping: zero, and 4 KB aligned like any large array.
struct Mapping {
    explicit Mapping(std::size_t n) : bytes(n) {
        void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base = p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
    }
    ~Mapping() {
        if (base) munmap(base, bytes);
    }
    unsigned char* base;
    std::size_t bytes;
};

// Arrays at odd offsets and lengths inside a written region: every byte,
// inside the array and around it, keeps its value.
TEST(PrepareForWrites, KeepsEveryByteInsideAndAroundTheArray) {
    Mapping m(8 * kHuge);
    ASSERT_NE(m.base, nullptr);
    for (std::size_t i = 0; i < m.bytes; ++i) m.base[i] = static_cast<unsigned char>(i * 131 + 7);
    const std::vector<unsigned char> before(m.base, m.base + m.bytes);
    struct Case {
        std::size_t offset, length;
    };
    for (const Case c : {Case{16, 80 * 6400 * 8}, Case{kHuge - 8, kHuge + 24}, Case{4096, 3 * kHuge},
                         Case{kHuge / 2 + 3, kHuge}, Case{0, 8 * kHuge}, Case{100, kHuge - 1}}) {
        util::prepareForWrites(m.base + c.offset, c.length);
        EXPECT_TRUE(std::equal(before.begin(), before.end(), m.base)) << c.offset << " + " << c.length;
    }
    util::prepareForWrites(nullptr, 4 * kHuge);
}

// Fresh memory stays zero up to the array's last byte and takes writes
// everywhere, the partial pages at both ends included.
TEST(PrepareForWrites, FreshArrayReadsZeroAndTakesWrites) {
    Mapping m(6 * kHuge);
    ASSERT_NE(m.base, nullptr);
    unsigned char* p = m.base + 4096 + 40;
    const std::size_t n = 80 * 6400 * 8;
    util::prepareForWrites(p, n);
    EXPECT_TRUE(std::all_of(m.base, m.base + m.bytes, [](unsigned char b) { return b == 0; }));
    std::memset(p, 0x5A, n);
    EXPECT_EQ(p[0], 0x5A);
    EXPECT_EQ(p[n - 1], 0x5A);
    EXPECT_EQ(p[-1], 0);
    EXPECT_EQ(p[n], 0);
}

}  // namespace

namespace {

// Large arrays start on a huge page and hold what is written to every
// element; a value given to resize fills, one not given leaves the elements
// to the writes that follow (the allocator does not clear them).
TEST(LargeArrayAllocator, LargeArraysStartOnAHugePageAndKeepTheirElements) {
    using Vec = std::vector<double, util::LargeArrayAllocator<double>>;
    for (const std::size_t n : {std::size_t(10), kHuge / 8 - 1, kHuge / 8, kHuge / 8 + 1, std::size_t(80 * 6400), 3 * kHuge / 8 + 5}) {
        SCOPED_TRACE(n);
        Vec v(n, 0.0);
        EXPECT_TRUE(std::all_of(v.begin(), v.end(), [](double x) { return x == 0.0; }));
        if (n * sizeof(double) >= kHuge) EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v.data()) % kHuge, 0u);
        for (std::size_t i = 0; i < n; ++i) v[i] = double(i) * 0.5;
        Vec w(v);  // a copy through the same allocator
        v.resize(n + 3, -1.0);
        EXPECT_EQ(v[n + 2], -1.0);
        for (std::size_t i = 0; i < n; ++i)
            if (v[i] != double(i) * 0.5 || w[i] != v[i]) ADD_FAILURE() << "element " << i;
        Vec u;
        u.resize(n);
        for (std::size_t i = 0; i < n; ++i) u[i] = 1.0;
        EXPECT_EQ(u.back(), 1.0);
    }
    util::LargeArrayAllocator<double> a;
    EXPECT_THROW(a.allocate(static_cast<std::size_t>(-1) / 4), std::bad_array_new_length);
}

}  // namespace

}  // namespace huge_pages_test
