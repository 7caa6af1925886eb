// The language of the program's texts, decided anew at every use.
#pragma once

#include "platform/text.h"
#include "text/texts.h"

// 1 when some program parameter equals `switch_text`; upper-cased on both
// sides unless exact is 1.
int HasSwitch(const Text& switch_text, int exact);
// 1 for Swedish, 0 for English.
int IsSwedish();
// The Swedish text for flag 1, the English for 0, the empty text otherwise.
Text PickText(int flag, const Text& swedish, const Text& english);
// The side of `pair` for the current language.
Text Pick(const TextPair& pair);
