// The one cause the run tells when it shows a failure: the first noted
// since it was last taken or forgotten wins, since later ones (a worker's
// band that failed after another, a clean-up after the failed call) follow
// from it. A lock guards it, for the workers that decode and compress.
#include "platform/common/causes.h"

#include <cstring>
#include <mutex>

#include "platform/platform.h"

namespace {

std::mutex g_lock;
char g_cause[causes::kCauseRoom] = {};
bool g_shortage = false;  // the failure is a shortage: no cause is told

// Copies at most `room` - 1 bytes of `text` to `out` at `at` and ends it
// there; the position after what was copied.
std::size_t append(char* out, std::size_t room, std::size_t at,
                   const char* text) {
  while (at + 1 < room && *text != '\0') out[at++] = *text++;
  if (at < room) out[at] = '\0';
  return at;
}

// Appends the UTF-8 of one code point, or nothing where it does not fit.
std::size_t append_code_point(char* out, std::size_t room, std::size_t at,
                              char32_t code) {
  char bytes[5] = {};
  if (code < 0x80) {
    bytes[0] = static_cast<char>(code);
  } else if (code < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (code >> 6));
    bytes[1] = static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (code >> 12));
    bytes[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (code & 0x3F));
  } else {
    bytes[0] = static_cast<char>(0xF0 | (code >> 18));
    bytes[1] = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (code & 0x3F));
  }
  if (at + std::strlen(bytes) >= room) return at;
  return append(out, room, at, bytes);
}

bool is_high(char16_t unit) { return unit >= 0xD800 && unit < 0xDC00; }
bool is_low(char16_t unit) { return unit >= 0xDC00 && unit < 0xE000; }

// Appends a UTF-16 text as UTF-8, a lone surrogate as U+FFFD.
std::size_t append_utf16(char* out, std::size_t room, std::size_t at,
                         const char16_t* text) {
  for (std::size_t i = 0; text[i] != u'\0'; ++i) {
    char32_t code = text[i];
    if (is_high(text[i]) && is_low(text[i + 1])) {
      code = 0x10000 + ((code - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (is_high(text[i]) || is_low(text[i])) {
      code = 0xFFFD;
    }
    at = append_code_point(out, room, at, code);
  }
  return at;
}

}  // namespace

namespace causes {

void join_call_and_text(const char* call, const char* text, char* out,
                        std::size_t room) {
  if (room == 0) return;
  out[0] = '\0';
  std::size_t at = append(out, room, 0, call);
  at = append(out, room, at, ": ");
  append(out, room, at, text);
}

bool take_line(const char16_t* step, const char16_t* name, char* out) {
  char cause[kCauseRoom];
  {
    std::lock_guard<std::mutex> hold(g_lock);
    std::memcpy(cause, g_cause, kCauseRoom);
    if (g_shortage) cause[0] = '\0';
    g_cause[0] = '\0';
    g_shortage = false;
  }
  out[0] = '\0';
  if (cause[0] == '\0') return false;
  std::size_t at = append(out, kLineRoom, 0, "rondelo: ");
  if (name != nullptr) {
    at = append_utf16(out, kLineRoom, at, name);
    at = append(out, kLineRoom, at, ": ");
  }
  at = append_utf16(out, kLineRoom, at, step);
  at = append(out, kLineRoom, at, ": ");
  append(out, kLineRoom, at, cause);
  return true;
}

}  // namespace causes

void platform_note_cause(const char* cause) {
  if (cause == nullptr || cause[0] == '\0') return;
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_cause[0] == '\0') append(g_cause, causes::kCauseRoom, 0, cause);
}

void platform_note_shortage() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_shortage = true;
}

void platform_forget_cause() {
  std::lock_guard<std::mutex> hold(g_lock);
  g_cause[0] = '\0';
  g_shortage = false;
}
