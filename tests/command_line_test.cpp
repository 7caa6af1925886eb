// The command-line splitter of the platform layer.
#include "platform/common/command_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/text_names.h"

namespace {

struct SplitCase {
  const char16_t* line;
  std::vector<Text> parameters;
};

void PrintTo(const SplitCase& c, std::ostream* out) {
  *out << "line ";
  print_text(c.line, out);
  *out << " gives " << c.parameters.size() << " parameters";
}

class SplitCommandLine : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitCommandLine, GivesTheParameters) {
  EXPECT_EQ(split_command_line(GetParam().line), GetParam().parameters);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, SplitCommandLine,
    testing::Values(
        SplitCase{u"", {}}, SplitCase{u"   ", {}}, SplitCase{u"prog.exe", {}},
        SplitCase{u"prog.exe /SWEDISH", {u"/SWEDISH"}},
        // Runs of spaces are one separator, leading spaces are skipped.
        SplitCase{u"   prog.exe    a   b  ", {u"a", u"b"}},
        // A quoted program path with spaces.
        SplitCase{u"\"C:\\Program Files\\r.exe\" /ENGLISH", {u"/ENGLISH"}},
        // A tab is an ordinary character.
        SplitCase{u"prog.exe\t/SWEDISH", {}},
        SplitCase{u"prog.exe a\tb", {u"a\tb"}},
        // A closing quote ends the parameter; what follows starts the next.
        SplitCase{u"p \"abc\"def", {u"abc", u"def"}},
        // A quoted section inside a parameter keeps its spaces.
        SplitCase{u"p ab\"c d\"e", {u"abc de"}},
        SplitCase{u"p /SWE\"DISH\"", {u"/SWEDISH"}},
        SplitCase{u"p \"/SWEDISH\"", {u"/SWEDISH"}},
        // Two quotes make an empty parameter; an open quote runs to the end.
        SplitCase{u"p \"\" x", {u"", u"x"}}, SplitCase{u"p \"a b", {u"a b"}},
        SplitCase{u"p a\"b c", {u"ab c"}},
        // A backslash does not protect a quote.
        SplitCase{u"p a\\\"b c\" d", {u"a\\b c", u"d"}}),
    [](const testing::TestParamInfo<SplitCase>& info) {
      return "Line" + std::to_string(info.index);
    });

}  // namespace
