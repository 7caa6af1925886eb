/*
 * Writes a text one UTF-16 unit at a time, so a character outside the basic plane appears as two
 * U+ groups.
 */
#include "tests/support/text_names.h"

#include <iomanip>

void print_text(const Text& text, std::ostream* out) {
  for (const char16_t c : text) {
    if (c >= 0x20 && c < 0x7F && c != u'"' && c != u'\\')
      *out << static_cast<char>(c);
    else
      *out << "U+" << std::hex << std::uppercase << std::setw(4)
           << std::setfill('0') << static_cast<unsigned>(c) << std::dec
           << std::setfill(' ');
  }
}
