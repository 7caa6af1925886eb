#include "platform/common/command_line.h"

namespace {

constexpr char16_t kSpace = u' ';
constexpr char16_t kQuote = u'"';

// A parameter that begins with a quote: up to the next quote, which ends it
// even when other characters follow directly.
Text take_quoted(const Text& line, std::size_t& i) {
  const std::size_t close = line.find(kQuote, i + 1);
  const std::size_t end = close == Text::npos ? line.size() : close;
  Text parameter = line.substr(i + 1, end - i - 1);
  i = close == Text::npos ? line.size() : close + 1;
  return parameter;
}

// Any other parameter: up to the next space outside a quoted section; every
// quote is dropped from its text.
Text take_plain(const Text& line, std::size_t& i) {
  Text parameter;
  bool quoted = false;
  for (; i < line.size() && (quoted || line[i] != kSpace); ++i) {
    if (line[i] == kQuote)
      quoted = !quoted;
    else
      parameter.push_back(line[i]);
  }
  return parameter;
}

}  // namespace

std::vector<Text> split_command_line(const Text& command_line) {
  std::vector<Text> parameters;
  bool program_path = true;
  std::size_t i = 0;
  while (true) {
    while (i < command_line.size() && command_line[i] == kSpace) ++i;
    if (i >= command_line.size()) break;
    Text parameter = command_line[i] == kQuote ? take_quoted(command_line, i)
                                               : take_plain(command_line, i);
    if (program_path)
      program_path = false;
    else
      parameters.push_back(std::move(parameter));
  }
  return parameters;
}
