// The confirmation, success and error boxes.
#pragma once

#include "platform/text.h"

// 1 when the user chose OK, else 0.
int ConfirmBox(void* owner, const Text& text, const Text& title);
// The message box's result.
int InfoBox(void* owner, const Text& text, const Text& title);
int ErrorBox(void* owner, const Text& text, const Text& title);
