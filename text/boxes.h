// The confirmation, success and error boxes. An empty title (and, for the
// confirmation, an empty text) gives the box's default one; the run always
// passes both, and the defaults stay part of what each box promises.
#pragma once

#include "platform/text.h"

// 1 when the user chose OK, else 0.
int ConfirmBox(void* owner, const Text& text, const Text& title);
// The message box's result.
int InfoBox(void* owner, const Text& text, const Text& title);
int ErrorBox(void* owner, const Text& text, const Text& title);
