// Input sizes of the crash and concurrency tests. A sanitizer build runs
// the tools about ten times slower, so it makes the same kills and the same
// parallel runs on smaller inputs.
#pragma once

#include <cstddef>

namespace crash {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool ADDRESS_SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool ADDRESS_SANITIZED = true;
#else
inline constexpr bool ADDRESS_SANITIZED = false;
#endif
#else
inline constexpr bool ADDRESS_SANITIZED = false;
#endif

#if defined(__SANITIZE_THREAD__)
inline constexpr bool THREAD_SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
inline constexpr bool THREAD_SANITIZED = true;
#else
inline constexpr bool THREAD_SANITIZED = false;
#endif
#else
inline constexpr bool THREAD_SANITIZED = false;
#endif

inline constexpr bool SANITIZED = ADDRESS_SANITIZED || THREAD_SANITIZED;

// ThreadSanitizer runs a signal's handler not when the signal comes but at
// the thread's next call into its runtime: a signal sent at a chosen system
// call then acts at a later one.
inline constexpr bool SIGNALS_DEFERRED = THREAD_SANITIZED;

inline constexpr int INDEX_RECORDS = SANITIZED ? 1000 : 8000;
inline constexpr std::size_t TEXT_BYTES = SANITIZED ? std::size_t{2} << 20 : std::size_t{32} << 20;
inline constexpr std::size_t PARALLEL_TEXT_BYTES = SANITIZED ? std::size_t{128} << 10 : std::size_t{1} << 20;

}  // namespace crash
