// Drawing on an image's pixels in place, one canvas at a time.
//
// Canvas coordinates count columns from the left and rows from the top; the
// pixel store keeps rows bottom-up, so canvas row y is store row
// height - 1 - y.
#pragma once

#include <cstdint>

#include "imaging/image.h"

// A per-pixel filter: (x, y, source colour, target colour) -> new colour.
// The source colour is the canvas's drawing colour, the target colour the
// pixel's current content (alpha 255 on a 24-bit canvas). A filter must be a
// pure function of its arguments.
using PixelFilter = Colour (*)(int x, int y, Colour source, Colour target);

// Keeps the target's colour and gives it alpha 255.
Colour OpaqueFilter(int x, int y, Colour source, Colour target);
// Keeps the target's colour and gives it alpha 0.
Colour ClearFilter(int x, int y, Colour source, Colour target);

// Opens the canvas on an image with pixel memory; 0 on failure (no image, an
// icon, or no memory), and then no canvas is open.
int canvas_open(int number);
// Copies an image's colours onto the canvas at (x, y); alpha bytes of the
// canvas keep their value.
void canvas_draw_image(int number, int x, int y);
// Switches to custom-filter mode with `filter`; null keeps the current one.
void canvas_set_filter(PixelFilter filter);
// A filled box; negative sizes extend to the left or upward.
void canvas_box(int x, int y, int width, int height);
// A filled midpoint circle.
void canvas_circle(int cx, int cy, int radius);
void canvas_close();
