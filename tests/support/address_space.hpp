// Lowering a process's address-space limit, for tests that run something short of memory. The
// sanitizers reserve terabytes of address space for themselves, so under them no such limit can
// be set and the tests that need one are skipped.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VESSA_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VESSA_TEST_SANITIZED 1
#endif
#endif

namespace vessa_test {

// Whether this build can run code under a lowered address-space limit.
#ifdef VESSA_TEST_SANITIZED
inline constexpr bool address_space_can_be_limited = false;
#else
inline constexpr bool address_space_can_be_limited = true;
#endif

}  // namespace vessa_test
