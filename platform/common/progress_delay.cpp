/*
 * Reads the delay digit by digit, falling back to the caller's value on bad input.
 */
#include "platform/common/progress_delay.h"

#include <cstdlib>

unsigned progress_delay_from(std::string_view value, unsigned usual) {
  // Without this, a variable set but empty would give 0.
  if (value.empty()) return usual;
  unsigned delay = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return usual;
    delay = delay * 10 + static_cast<unsigned>(c - '0');
    // Tested after each digit, so delay peaks at 36000009 and cannot wrap.
    if (delay > kLongestProgressDelayMs) return usual;
  }
  return delay;
}

unsigned progress_delay_ms(unsigned usual) {
  const char* value = std::getenv("RONDELO_PROGRESS_DELAY_MS");
  return value == nullptr ? usual : progress_delay_from(value, usual);
}
