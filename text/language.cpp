#include "text/language.h"

#include "platform/platform.h"

namespace {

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
    return platform_user_locale() == texts::kLocaleSwedish ? 1 : 0;
  return swedish;
}

Text PickText(int flag, const Text& swedish, const Text& english) {
  if (flag == 1) return swedish;
  if (flag == 0) return english;
  return Text();
}

texts::Language CurrentLanguage() {
  return IsSwedish() == 1 ? texts::Language::kSwedish
                          : texts::Language::kEnglish;
}

Text Pick(const TextPair& pair) { return pair[CurrentLanguage()]; }
