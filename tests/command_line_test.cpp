// The command-line splitter of the platform layer.
#include "platform/common/command_line.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/text_names.h"

namespace {

struct SplitCase {
  const char* name;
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
        SplitCase{"Empty", u"", {}}, SplitCase{"OnlySpaces", u"   ", {}},
        SplitCase{"ProgramAlone", u"prog.exe", {}},
        SplitCase{"OneSwitch", u"prog.exe /SWEDISH", {u"/SWEDISH"}},
        // Runs of spaces are one separator, leading spaces are skipped.
        SplitCase{"RunsOfSpaces", u"   prog.exe    a   b  ", {u"a", u"b"}},
        // A quoted program path with spaces.
        SplitCase{"QuotedProgramPath",
                  u"\"C:\\Program Files\\r.exe\" /ENGLISH",
                  {u"/ENGLISH"}},
        // A tab is an ordinary character.
        SplitCase{"TabAfterProgram", u"prog.exe\t/SWEDISH", {}},
        SplitCase{"TabInParameter", u"prog.exe a\tb", {u"a\tb"}},
        // A closing quote ends the parameter; what follows starts the next.
        SplitCase{
            "ClosingQuoteEndsParameter", u"p \"abc\"def", {u"abc", u"def"}},
        // A quoted section inside a parameter keeps its spaces.
        SplitCase{"QuotedSpacesInParameter", u"p ab\"c d\"e", {u"abc de"}},
        SplitCase{"QuotedHalfOfSwitch", u"p /SWE\"DISH\"", {u"/SWEDISH"}},
        SplitCase{"QuotedSwitch", u"p \"/SWEDISH\"", {u"/SWEDISH"}},
        // Two quotes make an empty parameter; an open quote runs to the end.
        SplitCase{"TwoQuotesAreEmpty", u"p \"\" x", {u"", u"x"}},
        SplitCase{"OpenQuoteRunsToEnd", u"p \"a b", {u"a b"}},
        SplitCase{"OpenQuoteInsideParameter", u"p a\"b c", {u"ab c"}},
        // A backslash does not protect a quote.
        SplitCase{
            "BackslashBeforeQuote", u"p a\\\"b c\" d", {u"a\\b c", u"d"}}),
    [](const testing::TestParamInfo<SplitCase>& info) {
      return std::string(info.param.name);
    });

}  // namespace
