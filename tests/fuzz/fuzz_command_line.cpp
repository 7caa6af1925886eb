// libFuzzer target: any bytes, read as UTF-16 code units (little-endian
// pairs; an odd last byte is dropped), as a command line to split. Quotes
// never survive into a parameter, and the parameters never hold more
// characters than the line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/common/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  Text line;
  for (std::size_t i = 0; i + 1 < size; i += 2)
    line.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  const std::vector<Text> parameters = split_command_line(line);
  std::size_t characters = 0;
  for (const Text& parameter : parameters) {
    if (parameter.find(u'"') != Text::npos) std::abort();
    characters += parameter.size();
  }
  if (characters > line.size()) std::abort();
  return 0;
}
