// Where a Windows run tells the cause of a failure: one line to the
// debugger's output (OutputDebugStringW), which a debugger or a viewer of
// debug output shows. The file calls note their failed call with the
// system's text for its error, the dialogs their error code.
#include <windows.h>

#include <cstdio>

#include "platform/common/causes.h"
#include "platform/win32/win32.h"

namespace {

bool is_shortage(DWORD error) {
  return error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY;
}

// The system's text for `error` in UTF-8, without its line end; false when
// the system has none.
bool system_text(DWORD error, char* out, std::size_t room) {
  wchar_t text[causes::kCauseRoom];
  DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, text, causes::kCauseRoom, nullptr);
  while (length > 0 && (text[length - 1] == L'\n' || text[length - 1] == L'\r'))
    --length;
  if (length == 0) return false;
  const int made =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out,
                          static_cast<int>(room - 1), nullptr, nullptr);
  if (made <= 0) return false;
  out[made] = '\0';
  return true;
}

}  // namespace

namespace win32 {

void note_failed_call(const char* call, DWORD error) {
  note_failed_call(call, nullptr, error);
}

void note_failed_call(const char* call, const wchar_t* path, DWORD error) {
  if (is_shortage(error)) {
    platform_note_shortage();
    return;
  }
  char text[causes::kCauseRoom];
  char said[causes::kCauseRoom];
  if (system_text(error, text, sizeof text))
    std::snprintf(said, sizeof said, "%s (error %lu)", text,
                  static_cast<unsigned long>(error));
  else
    std::snprintf(said, sizeof said, "error %lu",
                  static_cast<unsigned long>(error));
  char cause[causes::kCauseRoom];
  if (path != nullptr)
    causes::join_call_file_and_text(call,
                                    reinterpret_cast<const char16_t*>(path),
                                    said, cause, sizeof cause);
  else
    causes::join_call_and_text(call, said, cause, sizeof cause);
  platform_note_cause(cause);
}

void note_error_code(const char* call, unsigned long code) {
  if (code == static_cast<unsigned long>(E_OUTOFMEMORY)) {
    platform_note_shortage();
    return;
  }
  char cause[causes::kCauseRoom];
  std::snprintf(cause, sizeof cause, "%s: error code 0x%08lX", call, code);
  platform_note_cause(cause);
}

}  // namespace win32

void platform_tell_cause(const char16_t* step, const char16_t* name) {
  char line[causes::kLineRoom];
  if (!causes::take_line(step, name, line)) return;
  wchar_t wide[causes::kLineRoom + 2];
  const int made = MultiByteToWideChar(CP_UTF8, 0, line, -1, wide,
                                       static_cast<int>(causes::kLineRoom));
  if (made <= 0) return;
  wide[made - 1] = L'\n';
  wide[made] = L'\0';
  OutputDebugStringW(wide);
}
