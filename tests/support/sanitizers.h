// Whether this build runs under the address or thread sanitizer. Preloaded
// libraries (failing allocators, a killer of the process) and address-space
// limits do not work there: the sanitizer's runtime must come first among
// the libraries and reserves terabytes of shadow memory.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif
