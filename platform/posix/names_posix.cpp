// File names as bytes <-> texts as UTF-16, without loss for any byte string.
#include <cstddef>

#include "platform/posix/posix.h"

namespace posix {
namespace {

constexpr char16_t kEscapeBase = 0xDC00;  // + byte, for bytes 0x80..0xFF
constexpr char32_t kReplacement = 0xFFFD;

bool is_high_surrogate(char32_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool is_low_surrogate(char32_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}
bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at `at`, and its code point; 0
// when the bytes there are no such sequence (overlong forms, encoded
// surrogates, code points past U+10FFFF and cut sequences included).
std::size_t decode_utf8(std::string_view bytes, std::size_t at,
                        char32_t& code) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  if (lead < 0x80) {
    code = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  if (bytes.size() - at < length) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    const auto byte = static_cast<unsigned char>(bytes[at + k]);
    if (!is_continuation(byte)) return 0;
    code = (code << 6) | (byte & 0x3F);
  }
  if (code < minimum || code > 0x10FFFF) return 0;
  if (is_high_surrogate(code) || is_low_surrogate(code)) return 0;
  return length;
}

void append_utf16(char32_t code, Text& out) {
  if (code < 0x10000) {
    out.push_back(static_cast<char16_t>(code));
    return;
  }
  code -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
}

// Anything with push_back(char): a std::string, or a fixed buffer.
template <class Out>
void append_utf8(char32_t code, Out& out) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// The code point starting at text[i] and how many units it takes: a
// surrogate pair gives one supplementary code point, a lone surrogate itself.
char32_t next_code_point(const Text& text, std::size_t i, std::size_t& units) {
  const char32_t unit = text[i];
  if (is_high_surrogate(unit) && i + 1 < text.size() &&
      is_low_surrogate(text[i + 1])) {
    units = 2;
    return 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00);
  }
  units = 1;
  return unit;
}

bool is_escaped_byte(char32_t code) {
  return code >= kEscapeBase + 0x80 && code <= kEscapeBase + 0xFF;
}

// The bytes of `text` as a file name appended to `out`; false for a text
// holding U+0000.
template <class Out>
bool append_native(const Text& text, Out& out) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t units = 1;
    const char32_t code = next_code_point(text, i, units);
    i += units;
    if (code == 0) return false;
    if (is_escaped_byte(code))
      out.push_back(static_cast<char>(code - kEscapeBase));
    else
      append_utf8(code, out);
  }
  return true;
}

// A buffer of `capacity` bytes that keeps what fits and notes what does not.
struct FixedBytes {
  char* bytes;
  std::size_t capacity;
  std::size_t size = 0;
  bool overflowed = false;
  void push_back(char byte) {
    if (size < capacity)
      bytes[size++] = byte;
    else
      overflowed = true;
  }
};

}  // namespace

Text text_from_native(std::string_view bytes) {
  Text out;
  out.reserve(bytes.size());
  for (std::size_t at = 0; at < bytes.size();) {
    char32_t code = 0;
    const std::size_t length = decode_utf8(bytes, at, code);
    if (length == 0) {
      out.push_back(static_cast<char16_t>(
          kEscapeBase + static_cast<unsigned char>(bytes[at])));
      ++at;
    } else {
      append_utf16(code, out);
      at += length;
    }
  }
  return out;
}

std::optional<std::string> native_from_text(const Text& text) {
  std::string out;
  out.reserve(text.size());
  if (!append_native(text, out)) return std::nullopt;
  return out;
}

bool native_into(const Text& text, char* out, std::size_t capacity) {
  if (capacity == 0) return false;
  FixedBytes fixed{out, capacity - 1};
  if (!append_native(text, fixed) || fixed.overflowed) return false;
  out[fixed.size] = '\0';
  return true;
}

std::string utf8_for_display(const Text& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t units = 1;
    const char32_t code = next_code_point(text, i, units);
    i += units;
    const bool lone = is_high_surrogate(code) || is_low_surrogate(code);
    append_utf8(lone ? kReplacement : code, out);
  }
  return out;
}

}  // namespace posix
