// Where a Linux run tells the cause of a failure: one line on stderr. The
// file calls note their failed call with the system's text for its errno.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/common/causes.h"
#include "platform/posix/posix.h"

namespace posix {

void note_failed_call(const char* call, int error) {
  note_failed_call(call, nullptr, error);
}

void note_failed_call(const char* call, const char* path, int error) {
  if (error == ENOMEM) {
    platform_note_shortage();
    return;
  }
  char text[causes::kCauseRoom];
  // The GNU strerror_r gives its text, in `text` or a static string.
  const char* said = strerror_r(error, text, sizeof text);
  char cause[causes::kCauseRoom];
  if (path != nullptr)
    causes::join_call_file_and_text(call, path, said, cause, sizeof cause);
  else
    causes::join_call_and_text(call, said, cause, sizeof cause);
  platform_note_cause(cause);
}

}  // namespace posix

void platform_tell_cause(const char16_t* step, const char16_t* name) {
  char line[causes::kLineRoom + 1];
  if (!causes::take_line(step, name, line)) return;
  const std::size_t length = std::strlen(line);
  line[length] = '\n';
  std::fwrite(line, 1, length + 1, stderr);
}
