// Changing the size of a numbered image in place.
//
// Images with alpha are resampled by a separable Mitchell-Netravali cubic
// (B = C = 1/3) over all four channels; images without alpha by the same
// separable resampler with a triangle (linear) kernel, on as many bytes a
// pixel as the image has. The nearest mode is a nearest-neighbour stretch.
//
// The resized image's rows come from a stage (see rows/stage.h): they
// are made when they are read, not here. The bytes depend neither on the
// number of threads nor on the instruction set; the parts behind this face
// are in resample_stages.h.
#pragma once

// How image_resize makes the new pixels.
enum class ResizeMode {
  kSmooth,   // the cubic or the linear resampler
  kNearest,  // each new pixel a copy of the nearest old one
};

// A width or height given as kKeepSize stays as the image has it; any other
// side below 1 makes no image.
inline constexpr int kKeepSize = -1;

// Returns non-zero on success. After a failed fill the number holds no
// image.
int image_resize(int number, int width, int height, ResizeMode mode);
