// Texts in test names and failure messages.
#pragma once

#include <ostream>

#include "platform/text.h"

// A text for a test's name: printable ASCII as it is, other characters,
// quotes and backslashes as U+XXXX.
void print_text(const Text& text, std::ostream* out);
