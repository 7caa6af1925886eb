// The language of the program's texts, decided once at start-up, and the
// texts of that language, made then so that showing them later takes no
// memory: a box can still say what happened when memory has run out.
#pragma once

#include "platform/text.h"
#include "text/texts.h"

// 1 when some program parameter equals `switch_text`; upper-cased on both
// sides unless exact is 1. IsSwedish passes 0; exact = 1 belongs to the
// procedure's definition, and only the tests pass it.
int HasSwitch(const Text& switch_text, int exact);
// 1 for Swedish, 0 for English, from the switches and the user's locale as
// they are now.
int IsSwedish();
// The Swedish text for flag 1, the English for 0, the empty text otherwise:
// one pair's choice by IsSwedish's flag, for a caller holding two texts.
Text PickText(int flag, const Text& swedish, const Text& english);

// Decides the language (IsSwedish) and makes every text of texts::kPairs
// and every error-box text in it. Called at start-up, before the first
// text is shown; 0 when memory for the texts cannot be had. The run's
// title and the error text saying that memory ran out are made first, and
// stand even then, unless memory ran out before them.
int DecideLanguage();
// The text of `pair` in the language decided, taking no memory. The empty
// text before the texts were made, and for a pair not in texts::kPairs.
const Text& Pick(const TextPair& pair);
// The error box's text naming `step` (one of texts::kSteps): "Error: ",
// the step's name and "." in the language decided; taking no memory.
const Text& ErrorText(const TextPair& step);
