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

// The length of the valid UTF-8 sequence at `text`, 0 where none starts
// there (a stray continuation byte, an overlong form, a surrogate, a code
// point above U+10FFFF, a sequence cut short).
std::size_t utf8_sequence(const unsigned char* text) {
  const unsigned char lead = text[0];
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  char32_t code = 0;
  if (lead >= 0xC2 && lead < 0xE0) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead < 0xF5) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((text[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (text[i] & 0x3F);
  }
  const bool overlong =
      (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
  const bool surrogate = code >= 0xD800 && code < 0xE000;
  return overlong || surrogate || code > 0x10FFFF ? 0 : length;
}

// Appends bytes as valid UTF-8: a byte that begins no valid sequence
// becomes U+FFFD.
std::size_t append_bytes_as_utf8(char* out, std::size_t room, std::size_t at,
                                 const char* text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  for (std::size_t i = 0; bytes[i] != '\0';) {
    const std::size_t length = utf8_sequence(bytes + i);
    if (length == 0) {
      at = append_code_point(out, room, at, 0xFFFD);
      ++i;
      continue;
    }
    if (at + length >= room) return at;
    for (std::size_t k = 0; k < length; ++k) out[at++] = text[i + k];
    out[at] = '\0';
    i += length;
  }
  return at;
}

const char* last_part(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

const char16_t* last_part(const char16_t* path) {
  const char16_t* part = path;
  for (const char16_t* at = path; *at != u'\0'; ++at)
    if (*at == u'/' || *at == u'\\') part = at + 1;
  return part;
}

// A file's name as UTF-8: a system's bytes, or UTF-16.
std::size_t append_name(char* out, std::size_t room, std::size_t at,
                        const char* name) {
  return append_bytes_as_utf8(out, room, at, name);
}

std::size_t append_name(char* out, std::size_t room, std::size_t at,
                        const char16_t* name) {
  return append_utf16(out, room, at, name);
}

// "CALL 'NAME': TEXT", NAME the last part of PATH.
template <class Char>
void join_with_file_name(const char* call, const Char* path, const char* text,
                         char* out, std::size_t room) {
  if (room == 0) return;
  out[0] = '\0';
  std::size_t at = append(out, room, 0, call);
  at = append(out, room, at, " '");
  at = append_name(out, room, at, last_part(path));
  at = append(out, room, at, "': ");
  append(out, room, at, text);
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

void join_call_file_and_text(const char* call, const char* path,
                             const char* text, char* out, std::size_t room) {
  join_with_file_name(call, path, text, out, room);
}

void join_call_file_and_text(const char* call, const char16_t* path,
                             const char* text, char* out, std::size_t room) {
  join_with_file_name(call, path, text, out, room);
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
