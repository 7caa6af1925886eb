// The confirmation, success and error boxes, each in its style. An empty
// title (and, for the confirmation, an empty text) shows the box's default
// one in the language decided, so that no box comes up blank; the run
// passes its own texts. Apart from the platform's box, none takes memory.
#pragma once

#include "platform/text.h"

// 1 when the user chose OK, else 0.
int ConfirmBox(void* owner, const Text& text, const Text& title);
// 1 when the box was shown (and dismissed), 0 when none could be.
int InfoBox(void* owner, const Text& text, const Text& title);
int ErrorBox(void* owner, const Text& text, const Text& title);
