// The run of several pictures: the pictures chosen together in the open
// dialog (or handed over together and taken there) become round pictures
// in one folder, one after another, with one question, one progress window
// and one closing box.
#pragma once

#include <vector>

#include "platform/text.h"

// Runs the conversion of `pictures` (two or more full paths) after the open
// dialog: the folder dialog, the question for the round pictures that exist
// already, the image work picture by picture and the closing box (none
// after a cancelled dialog or question). Returns true when every picture
// was made; throws std::bad_alloc only when an error box could not be shown for
// want of memory.
bool BatchRun(std::vector<Text> pictures);
