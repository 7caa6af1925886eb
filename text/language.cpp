#include "text/language.h"

#include <array>
#include <cstddef>
#include <iterator>
#include <new>

#include "platform/platform.h"
#include "text/language_testing.h"

namespace {

constexpr std::size_t kPairCount = std::size(texts::kPairs);
constexpr std::size_t kStepCount = std::size(texts::kSteps);

// The texts of the language decided, made once at start-up.
struct ChosenTexts {
  texts::Language language = texts::Language::kEnglish;
  std::array<Text, kPairCount> pairs;
  std::array<Text, kStepCount> errors;
};

ChosenTexts& chosen() {
  static ChosenTexts instance;
  return instance;
}

const Text& no_text() {
  static const Text empty;
  return empty;
}

// The index of `pair` in `list`, or the list's size.
template <std::size_t N>
std::size_t index_of(const TextPair& pair, const TextPair* const (&list)[N]) {
  std::size_t i = 0;
  while (i < N && list[i] != &pair) ++i;
  return i;
}

// The error text of `step` in `language`.
Text error_text(const TextPair& step, texts::Language language) {
  return Text(texts::kErrorPrefix[language]) + step[language] + u".";
}

// Makes the texts of `language`, the run's title and the error text saying
// that memory ran out first: where memory runs out while the others are
// made, those two can still tell the user so. Throws std::bad_alloc then.
void make_texts(texts::Language language) {
  ChosenTexts& made = chosen();
  made = ChosenTexts();
  made.language = language;
  const std::size_t title = index_of(texts::kRunTitle, texts::kPairs);
  const std::size_t memory = index_of(texts::kStepMemory, texts::kSteps);
  made.pairs[title] = texts::kRunTitle[language];
  made.errors[memory] = error_text(texts::kStepMemory, language);
  for (std::size_t i = 0; i < kPairCount; ++i)
    if (i != title) made.pairs[i] = (*texts::kPairs[i])[language];
  for (std::size_t i = 0; i < kStepCount; ++i)
    if (i != memory) made.errors[i] = error_text(*texts::kSteps[i], language);
}

Text upper_unless_exact(const Text& text, int exact) {
  return exact == 1 ? text : platform_upper(text);
}

}  // namespace

int HasSwitch(const Text& switch_text, int exact) {
  const Text wanted = upper_unless_exact(switch_text, exact);
  int found = 0;
  for (const Text& parameter : platform_program_parameters())
    if (upper_unless_exact(parameter, exact) == wanted) found = 1;
  return found;
}

int IsSwedish() {
  const int swedish = HasSwitch(texts::kSwitchSwedish, 0);
  const int english = HasSwitch(texts::kSwitchEnglish, 0);
  if (swedish == english)  // both or neither: the locale decides
    return platform_user_locale_swedish() ? 1 : 0;
  return swedish;
}

Text PickText(int flag, const Text& swedish, const Text& english) {
  if (flag == 1) return swedish;
  if (flag == 0) return english;
  return Text();
}

int DecideLanguage() {
  try {
    const texts::Language language = IsSwedish() == 1
                                         ? texts::Language::kSwedish
                                         : texts::Language::kEnglish;
    make_texts(language);
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

texts::Language CurrentLanguage() { return chosen().language; }

const Text& Pick(const TextPair& pair) {
  const std::size_t i = index_of(pair, texts::kPairs);
  return i < kPairCount ? chosen().pairs[i] : no_text();
}

const Text& ErrorText(const TextPair& step) {
  const std::size_t i = index_of(step, texts::kSteps);
  return i < kStepCount ? chosen().errors[i] : no_text();
}
