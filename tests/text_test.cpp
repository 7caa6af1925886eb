// Language choice, text pairs, switches and the message boxes, through the
// scripted backend.
#include <gtest/gtest.h>

#include <ostream>

#include "platform/scripted/scripted.h"
#include "tests/support/printed_name.h"
#include "tests/support/text_names.h"
#include "text/boxes.h"
#include "text/language.h"
#include "text/language_testing.h"

namespace {

// Side 1 picks the first text and side 0 the second; the values on either side of these give an
// empty text, not a fallback language.
TEST(PickText, ChoosesBySideAndGivesEmptyOtherwise) {
  EXPECT_EQ(PickText(1, u"sv", u"en"), u"sv");
  EXPECT_EQ(PickText(0, u"sv", u"en"), u"en");
  EXPECT_EQ(PickText(2, u"sv", u"en"), u"");
  EXPECT_EQ(PickText(-1, u"sv", u"en"), u"");
}

// The program parameters and locale to set, and the value IsSwedish must then return.
struct LanguageCase {
  std::vector<Text> parameters;
  std::uint32_t locale;
  int swedish;
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe a failing case.
void PrintTo(const LanguageCase& c, std::ostream* out) {
  *out << "locale " << c.locale;
  for (const Text& parameter : c.parameters) {
    *out << " ";
    print_text(parameter, out);
  }
}

class Language : public testing::TestWithParam<LanguageCase> {
 protected:
  void SetUp() override { scripted::reset(); }
};

// Asks IsSwedish directly, without DecideLanguage, so the answer comes from the parameters and
// locale just set.
TEST_P(Language, FollowsSwitchesThenLocale) {
  scripted::set_parameters(GetParam().parameters);
  scripted::set_locale(GetParam().locale);
  EXPECT_EQ(IsSwedish(), GetParam().swedish);
}

INSTANTIATE_TEST_SUITE_P(
    SwitchesAndLocales, Language,
    testing::Values(LanguageCase{{}, 1053, 1}, LanguageCase{{}, 1033, 0},
                    LanguageCase{{}, 2077, 0},
                    LanguageCase{{u"/swedish"}, 1033, 1},
                    LanguageCase{{u"/Swedish"}, 1033, 1},
                    LanguageCase{{u"/ENGLISH"}, 1053, 0},
                    LanguageCase{{u"/english"}, 1053, 0},
                    // Both switches: the locale decides, in either order.
                    LanguageCase{{u"/SWEDISH", u"/ENGLISH"}, 1033, 0},
                    LanguageCase{{u"/ENGLISH", u"/SWEDISH"}, 1053, 1},
                    LanguageCase{{u"/SWEDISH", u"/SWEDISH"}, 1033, 1},
                    // Near misses are no switch.
                    LanguageCase{{u"-SWEDISH"}, 1033, 0},
                    LanguageCase{{u"/SWEDISH:1"}, 1033, 0},
                    LanguageCase{{u"/SWE"}, 1033, 0},
                    LanguageCase{{u"x", u"/SWEDISH"}, 1033, 1}),
    PrintedName{});

// The language is decided when the texts are made, at start-up; a locale
// changed later changes nothing until the next decision.
TEST(Language, IsDecidedOnceWithEveryText) {
  scripted::reset();
  scripted::set_locale(1053);
  // The 1 reports success, not Swedish: the decision for English below returns 1 as well.
  ASSERT_EQ(DecideLanguage(), 1);
  EXPECT_EQ(CurrentLanguage(), texts::Language::kSwedish);
  EXPECT_EQ(Pick(texts::kDone), u"Klart.");
  EXPECT_EQ(ErrorText(texts::kStepMemory), u"Fel: Minnet tog slut.");
  scripted::set_locale(1033);
  // The locale has changed but no new decision has been made, so the Swedish text remains.
  EXPECT_EQ(Pick(texts::kDone), u"Klart.");
  ASSERT_EQ(DecideLanguage(), 1);
  EXPECT_EQ(Pick(texts::kDone), u"Done.");
  EXPECT_EQ(ErrorText(texts::kStepDialog), u"Error: The file dialog failed.");
  // The locale is still 1033 here, so only the switch can bring Swedish back.
  scripted::set_parameters({u"/SWEDISH"});
  ASSERT_EQ(DecideLanguage(), 1);
  EXPECT_EQ(Pick(texts::kDone), u"Klart.");
}

// Every pair is in the table the texts are made from, every step with its
// error text: a pair left out would show as an empty text.
TEST(Language, EveryPairAndStepHasItsText) {
  scripted::reset();
  // Both languages are needed, as a pair could be right in one and wrong in the other.
  for (const std::uint32_t locale : {1053u, 1033u}) {
    scripted::set_locale(locale);
    ASSERT_EQ(DecideLanguage(), 1);
    const texts::Language language = CurrentLanguage();
    // Compares each text with the pair's own entry, so a pair added to the list is covered without
    // a change here.
    for (const TextPair* pair : texts::kPairs)
      EXPECT_EQ(Pick(*pair), (*pair)[language]);
    for (const TextPair* step : texts::kSteps)
      EXPECT_EQ(ErrorText(*step),
                Pick(texts::kErrorPrefix) + Pick(*step) + u".");
  }
  // A pair outside the table gives an empty text although it holds both languages. The last line
  // shows that steps are a narrower group: kDone has a text of its own, but no error text.
  const TextPair unlisted{u"sv", u"en"};
  EXPECT_EQ(Pick(unlisted), u"");
  EXPECT_EQ(ErrorText(texts::kDone), u"");
}

// The second argument chooses the comparison: 1 asks for an exact match, while 0 and 7 both ignore
// case, so a value other than 1 does not have to be 0.
TEST(HasSwitch, ExactComparisonKeepsCase) {
  scripted::reset();
  scripted::set_parameters({u"/swedish"});
  EXPECT_EQ(HasSwitch(u"/SWEDISH", 1), 0);
  EXPECT_EQ(HasSwitch(u"/swedish", 1), 1);
  EXPECT_EQ(HasSwitch(u"/SWEDISH", 0), 1);
  EXPECT_EQ(HasSwitch(u"/SWEDISH", 7), 1);
}

struct BoxCase {
  const char* name;
  std::uint32_t locale;
  int (*box)(void*, const Text&, const Text&);
  Text text, title;
  Text shown_text, shown_title;
  BoxButtons buttons;
  BoxIcon icon;
};

void PrintTo(const BoxCase& c, std::ostream* out) {
  *out << c.name << " at locale " << c.locale;
}

class Boxes : public testing::TestWithParam<BoxCase> {
 protected:
  void SetUp() override { scripted::reset(); }
};

TEST_P(Boxes, ShowDefaultTitlesAndTextsWithTheirStyle) {
  const BoxCase& c = GetParam();
  scripted::set_locale(c.locale);
  ASSERT_EQ(DecideLanguage(), 1);
  c.box(nullptr, c.text, c.title);
  ASSERT_EQ(scripted::shown().size(), 1u);
  const scripted::Shown& shown = scripted::shown()[0];
  EXPECT_EQ(shown.kind, scripted::Kind::message_box);
  EXPECT_EQ(shown.text, c.shown_text);
  EXPECT_EQ(shown.title, c.shown_title);
  EXPECT_EQ(shown.buttons, c.buttons);
  EXPECT_EQ(shown.icon, c.icon);
  EXPECT_EQ(shown.owner, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Defaults, Boxes,
    testing::Values(
        BoxCase{"ConfirmSv", 1053, ConfirmBox, u"", u"", u"Forts\u00e4tta?",
                u"Bekr\u00e4fta", BoxButtons::kOkCancel, BoxIcon::kInformation},
        BoxCase{"ConfirmEn", 1033, ConfirmBox, u"", u"", u"Continue?",
                u"Confirm", BoxButtons::kOkCancel, BoxIcon::kInformation},
        BoxCase{"ConfirmGiven", 1033, ConfirmBox, u"t", u"T", u"t", u"T",
                BoxButtons::kOkCancel, BoxIcon::kInformation},
        BoxCase{"InfoSv", 1053, InfoBox, u"", u"", u"", u"Information",
                BoxButtons::kOk, BoxIcon::kInformation},
        BoxCase{"InfoEn", 1033, InfoBox, u"x", u"", u"x", u"Information",
                BoxButtons::kOk, BoxIcon::kInformation},
        BoxCase{"ErrorSv", 1053, ErrorBox, u"", u"", u"", u"Fel",
                BoxButtons::kOk, BoxIcon::kError},
        BoxCase{"ErrorEn", 1033, ErrorBox, u"e", u"", u"e", u"Error",
                BoxButtons::kOk, BoxIcon::kError},
        BoxCase{"ErrorGiven", 1053, ErrorBox, u"e", u"T", u"e", u"T",
                BoxButtons::kOk, BoxIcon::kError}),
    [](const testing::TestParamInfo<BoxCase>& info) {
      return std::string(info.param.name);
    });

TEST(ConfirmBox, OnlyOkCounts) {
  scripted::reset();
  const std::vector<std::pair<BoxAnswer, int>> answers = {
      {BoxAnswer::kOk, 1}, {BoxAnswer::kCancel, 0}, {BoxAnswer::kNotShown, 0}};
  for (const auto& [answer, expected] : answers) {
    scripted::answer_box(answer);
    EXPECT_EQ(ConfirmBox(nullptr, u"", u""), expected)
        << static_cast<int>(answer);
  }
}

TEST(InfoAndErrorBox, SayWhetherTheBoxWasShown) {
  scripted::reset();
  scripted::answer_box(BoxAnswer::kOk);
  EXPECT_EQ(InfoBox(nullptr, u"", u""), 1);
  scripted::answer_box(BoxAnswer::kNotShown);
  EXPECT_EQ(ErrorBox(nullptr, u"", u""), 0);
}

}  // namespace
