// The pixel stages written as plainly as they can be, for the tests to
// compare the product against: one thread, whole images, every window
// position in source order with one double accumulator per channel, every
// pixel of a shape plotted in the order the drawing rules give. Nothing here
// calls the resampler or the canvas; the weights are computed anew from the
// kernels' definitions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/canvas.h"
#include "imaging/image.h"
#include "imaging/resample.h"
#include "imaging/resample_stages.h"

namespace oracle {

// --- Resampling --------------------------------------------------------------

// A sum rounded to the nearest byte, halves up, clamped to 0 .. 255.
unsigned char to_byte(double sum);

// The Mitchell-Netravali cubic with B = C = 1/3, of support 2.
double cubic(double t);
// The triangle of support 1.
double linear(double t);

// The weights of one output index for the source indices first ..
// first + weights.size() - 1.
struct Window {
  int first = 0;
  std::vector<double> weights;
};

// The window of each of `outputs` indices over `inputs` (both at least 1):
// centre (i + 0.5) / s - 0.5 for the scale s = outputs / inputs; a
// reduction widens the kernel by 1 / s and scales it by s. The window is
// clipped to the inputs and holds at most 2 ceil(support) + 1 positions
// (the first one dropped when there is one more); its weights are divided by
// their sum unless that is exactly 1 or not positive.
std::vector<Window> windows(int outputs, int inputs, Kernel kernel);

// The byte of one output: the window's sum over source index k's byte
// byte_at(k), in source order.
template <class ByteAt>
unsigned char window_sum(const Window& window, ByteAt byte_at) {
  double sum = 0.0;
  for (std::size_t k = 0; k < window.weights.size(); ++k)
    sum = byte_at(window.first + static_cast<int>(k)) * window.weights[k] + sum;
  return to_byte(sum);
}

// Each input row becomes an output row of columns.size() pixels; pitches in
// bytes, padding neither read nor written.
void horizontal_pass(const unsigned char* input, int rows,
                     std::size_t input_pitch, unsigned char* output,
                     std::size_t output_pitch, int bytes_per_pixel,
                     const std::vector<Window>& columns);

// Column by column, each output row of the column in turn, walking down the
// column over the window's input rows; rows.size() output rows.
void vertical_pass(const unsigned char* input, int row_width,
                   std::size_t input_pitch, unsigned char* output,
                   std::size_t output_pitch, int bytes_per_pixel,
                   const std::vector<Window>& rows);

// True when the vertical pass goes first: its intermediate image (source
// width x destination height) is the smaller one.
bool vertical_first(int source_width, int source_height, int destination_width,
                    int destination_height);

// A whole resample through one intermediate image of packed rows.
void resample(const unsigned char* source, int source_width, int source_height,
              std::size_t source_pitch, unsigned char* destination,
              int destination_width, int destination_height,
              std::size_t destination_pitch, int bytes_per_pixel,
              Kernel kernel);

// --- Shapes ------------------------------------------------------------------

// A run of `length` pixels from (x, y), rightwards or downwards, in canvas
// coordinates (y = 0 the top row).
struct Run {
  std::int64_t x, y, length;
  bool horizontal;
  bool operator==(const Run&) const = default;
};

// The runs of the circle of radius r around (cx, cy) in the order the
// midpoint walk draws them, unclipped: the row phase's horizontal runs on
// rows cy, cy + 1, cy - 1, cy + 2, ..., then the column phase's vertical
// runs at cx + n and cx - n, n falling to 0. Radius 0 gives the centre
// twice, a negative radius the two pixels |r| left and right of it twice.
std::vector<Run> circle_runs(std::int64_t cx, std::int64_t cy, std::int64_t r);

// For a radius r >= 1: the half-width of the span the circle covers on rows
// cy - d and cy + d, d = 0 .. r, read off its runs.
std::vector<std::int64_t> circle_half_widths(std::int64_t r);

// A rectangle: columns x .. x + width - 1, rows y .. y + height - 1.
// --- The canvas --------------------------------------------------------------

// A stored block's bytes with its geometry, drawn on pixel by pixel: every
// run in its order, each pixel's filter call with the drawing colour white
// as the source. Rows bottom-up in memory as in a store.
struct Picture {
  int width = 0, height = 0, bytes_per_pixel = 0;
  std::size_t pitch = 0;
  std::vector<unsigned char> bytes;

  // A copy of image `number`'s bytes.
  static Picture of(int number);
  // A 32-bit picture of packed rows, every pixel black and opaque.
  static Picture opaque_black(int width, int height);

  unsigned char* pixel(std::int64_t x, std::int64_t y);
  const unsigned char* pixel(std::int64_t x, std::int64_t y) const;

  // True when (x, y) lies on the picture.
  bool holds(std::int64_t x, std::int64_t y) const;
  void plot(std::int64_t x, std::int64_t y, PixelFilter filter);
  // The run's pixels on the canvas, in its order.
  void run(const Run& run, PixelFilter filter);
  void box(std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
           PixelFilter filter);
  void circle(std::int64_t cx, std::int64_t cy, std::int64_t r,
              PixelFilter filter);
  // Copies blue, green and red of `source` with its top-left pixel at
  // (x, y); alpha stays.
  void draw(const Picture& source, std::int64_t x, std::int64_t y);

  // True when image `number` holds exactly these bytes.
  bool matches(int number) const;
};

// --- The conversion ----------------------------------------------------------

// The conversion's images as the plain whole-image steps make them from a
// 24-bit picture: the 4x linear enlargement, the mask drawn on a 32-bit
// canvas of that size (the enlargement copied, every alpha cleared, the
// circle of radius (min side - 64) / 2 about the centre made opaque) and
// its 4x cubic reduction, rows packed.
struct Conversion {
  Picture enlarged;
  Picture mask;
  Picture result;
};

Conversion conversion(const Picture& picture);

}  // namespace oracle
