// What the fully transparent pixels of a picture hold.
//
// A pixel with alpha 0 shows nothing, but its colour stays in the file and
// any program that drops the alpha channel shows it. So that nothing the
// picture had there survives, each such pixel takes the colour of the
// nearest pixel with alpha above 0 in its row (the left one on a tie); a
// row without one takes the colours of the nearest row that has one (the
// upper one on a tie, counted from the top of the picture), after that
// row's own extension; when no pixel has alpha above 0, every pixel is
// black with alpha 0. Alpha, and the colour of every pixel with alpha above
// 0, stay as they are, so a partly transparent rim keeps its colours and a
// program that scales the picture sees them continue outward.
#pragma once

#include "imaging/rows/stage.h"

// The rows of a 32-bit picture with the colours of its transparent pixels
// replaced as above. Finds the first and the last row that has a visible
// pixel now, making rows from each end until it meets one. Null for a
// picture of another bit count.
StagePtr make_transparent_colours_stage(StagePtr picture);

// Replaces the colours of the transparent pixels of one row (B G R A,
// `width` pixels) by those of the nearest visible pixel of the row. False,
// changing nothing, when the row has no pixel with alpha above 0.
bool extend_visible_colours(unsigned char* row, int width);
