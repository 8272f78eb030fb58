// Whether this test program is built under a sanitizer, by gcc's macros or
// clang's feature tests (clang defines neither macro).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define ADMM_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ADMM_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define ADMM_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ADMM_TEST_TSAN 1
#endif
#endif

namespace zq::support {

// A sanitizer reserves terabytes of address space for its shadow memory, so
// an address-space limit says nothing about the program under it.
#if defined(ADMM_TEST_ASAN) || defined(ADMM_TEST_TSAN)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

}  // namespace zq::support
