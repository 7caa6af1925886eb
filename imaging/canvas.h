// Drawing on an image, one canvas at a time. What is drawn is recorded as
// steps of the image's stage, the canvas stage of its rows: the pixels are
// drawn when the rows are made (see canvas.cpp), and the image reads as if
// every step had been drawn at once, in order.
//
// Canvas coordinates count columns from the left and rows from the top; the
// image keeps rows bottom-up, so canvas row y is image row
// height - 1 - y.
#pragma once

#include <cstdint>

#include "imaging/image.h"

// A per-pixel filter: (x, y, source colour, target colour) -> new colour.
// The source colour is the canvas's drawing colour, the target colour the
// pixel's current content (alpha 255 on a 24-bit canvas).
//
// A filter must be a pure function of its arguments: it keeps no state and
// touches nothing but its result. It is not called while a shape is drawn
// but whenever a row of the image is made, on the thread that makes it:
// rows are made on several threads at once, in no fixed order, and a row
// may be made more than once. The pixels of a row still go through each
// shape's filter in the order given below, shape after shape, so for a pure
// filter every pixel ends as drawing the shapes one after the other in the
// plain order leaves it.
using PixelFilter = Colour (*)(int x, int y, Colour source, Colour target);

// Keeps the target's colour and gives it alpha 255.
Colour OpaqueFilter(int x, int y, Colour source, Colour target);
// Keeps the target's colour and gives it alpha 0.
Colour ClearFilter(int x, int y, Colour source, Colour target);

// Opens the canvas on the image `number`, closing any canvas still open; 0
// when the number holds no image, holds an icon (no pixel memory), or the
// memory the canvas needs cannot be had, and then no canvas is open.
//
// The canvas keeps the number, not the image: every drawing call draws on
// what the number holds at that moment, clipped to that image's size, and
// does nothing once the number holds no image with pixels.
int canvas_open(int number);
// Copies an image's blue, green and red onto the canvas, its top-left pixel
// at (x, y), in either mode; the canvas's alpha bytes keep their value and
// the image's own alpha is not used. Nothing happens when the number holds
// no image with pixels.
void canvas_draw_image(int number, int x, int y);
// Switches to custom-filter mode with `filter`; null keeps the current one
// (the identity filter right after canvas_open).
void canvas_set_filter(PixelFilter filter);

// The shapes run every pixel they cover through the filter in custom-filter
// mode; in the default mode (before any canvas_set_filter) they plot the
// drawing colour, opaque white, as a solid fill. Pixels off the canvas are
// clipped away.

// A filled box; negative sizes extend to the left or upward. Rows top to
// bottom, each from left to right.
void canvas_box(int x, int y, int width, int height);
// A filled midpoint circle: horizontal runs on the rows out from the centre
// row, then vertical runs for the caps. Radius 0 plots the centre twice; a
// negative radius plots the pixels |radius| columns left and right of the
// centre, each twice.
// Radii beyond 524288 (16 times the largest image side) draw nothing.
void canvas_circle(int cx, int cy, int radius);
// Releases the canvas; the image keeps every step drawn. 0 when a drawing
// call since canvas_open found no memory and so drew nothing (the image then
// lacks what it drew), else 1, also when no canvas was open.
int canvas_close();
