// The language of the program's texts, decided anew at every use.
#pragma once

#include "platform/text.h"
#include "text/texts.h"

// 1 when some program parameter equals `switch_text`; upper-cased on both
// sides unless exact is 1. IsSwedish passes 0; the exact comparison, which
// nothing in the program asks for, stays part of the procedure's interface.
int HasSwitch(const Text& switch_text, int exact);
// 1 for Swedish, 0 for English.
int IsSwedish();
// The Swedish text for flag 1, the English for 0, the empty text otherwise.
// The program picks through Pick; this two-language face over IsSwedish's
// flag stays part of the language layer's interface.
Text PickText(int flag, const Text& swedish, const Text& english);
// The language of the texts shown now, as IsSwedish decides it.
texts::Language CurrentLanguage();
// The text of `pair` in the current language.
Text Pick(const TextPair& pair);
