// What the language offers the tests beyond what the program calls
// (language.h).
#pragma once

#include "text/texts.h"

// The language decided last; English before any decision.
texts::Language CurrentLanguage();
