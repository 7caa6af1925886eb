// The cause of a failure noted by any thread until the run tells it, kept
// in fixed room so that noting and telling take no memory. Internal to
// platform/; the core notes and tells through platform/platform.h, and each
// backend writes the line where its system looks (platform_tell_cause).
#pragma once

#include <cstddef>

namespace causes {

// The room of a cause, its last byte the terminating NUL; a longer cause is
// cut there.
inline constexpr std::size_t kCauseRoom = 256;

// "CALL: TEXT" into `out` of `room` bytes, cut where it does not fit.
void join_call_and_text(const char* call, const char* text, char* out,
                        std::size_t room);

// "CALL 'NAME': TEXT", NAME the last part of `path` as a box shows a file's
// name: from bytes, where a byte that is not part of valid UTF-8 becomes
// U+FFFD, or from UTF-16 (after the last '/' or '\\'), where a lone surrogate
// does.
void join_call_file_and_text(const char* call, const char* path,
                             const char* text, char* out, std::size_t room);
void join_call_file_and_text(const char* call, const char16_t* path,
                             const char* text, char* out, std::size_t room);

// The room of a whole line: the cause, the step's and the picture's names.
inline constexpr std::size_t kLineRoom = 1024;

// "rondelo: [NAME: ]STEP: CAUSE" in UTF-8 into `out` (kLineRoom bytes, cut
// where it does not fit, without a line end), the cause noted then
// forgotten; false, with `out` empty, when none was noted. A lone surrogate
// of the names becomes U+FFFD.
bool take_line(const char16_t* step, const char16_t* name, char* out);

}  // namespace causes
