// The language of GTK's own texts: the file chooser's buttons and labels
// and the boxes' OK and Cancel follow /SWEDISH or /ENGLISH as the
// program's texts do. Without either switch (or with both) they follow the
// user's locale, as GTK does by itself.
#pragma once

#include <vector>

#include "platform/text.h"

namespace gtk_backend {

// Before GTK starts: where exactly one of the switches is among
// `parameters` (letter case ignored, as the program compares them),
// LANGUAGE names its language ("sv" or "en"), ahead of what the user's own
// LANGUAGE says.
void choose_toolkit_language(const std::vector<Text>& parameters);

// After GTK has set the locale from the environment: gettext ignores
// LANGUAGE in the C locale (none set, or the one set is not installed), so
// there the messages move to C.UTF-8, which knows no translation of its
// own and takes LANGUAGE's.
void keep_toolkit_language();

}  // namespace gtk_backend
