// Which sanitizer the test binary is built with, for the few tests whose method depends on it:
// the address sanitizer owns operator delete and poisons freed memory, and both it and the thread
// sanitizer keep freed memory in quarantine, so resident size says nothing about the store.
#ifndef VAULTRY_TESTS_SANITIZERS_H
#define VAULTRY_TESTS_SANITIZERS_H

#if defined(__SANITIZE_ADDRESS__)
#define VAULTRY_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VAULTRY_TEST_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define VAULTRY_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VAULTRY_TEST_TSAN 1
#endif
#endif

namespace vaultry::test {

#if defined(VAULTRY_TEST_ASAN) || defined(VAULTRY_TEST_TSAN)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace vaultry::test

#endif  // VAULTRY_TESTS_SANITIZERS_H
