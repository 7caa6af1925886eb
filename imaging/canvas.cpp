#include "imaging/canvas.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "imaging/worker_pool.h"

namespace {

// The one canvas of the process. It refers to the target image's pixel
// store and writes into it in place; nothing is buffered.
struct Canvas {
  PixelStore* target = nullptr;
  int width = 0;
  int height = 0;
  int bytes_per_pixel = 0;
  std::size_t pitch = 0;
  bool custom_filter_mode = false;
  PixelFilter filter = nullptr;
  Colour drawing_colour = 0xFFFFFFFFu;
};

Canvas g_canvas;
bool g_open = false;

constexpr Colour kOpaqueWhite = 0xFFFFFFFFu;

// Beyond this radius the midpoint quantities (about 4 * r^3) would leave
// the range of 64-bit integers; it is 16 times the largest image side.
constexpr std::int64_t kMaxCircleRadius = std::int64_t{1} << 19;

// Work is cut into bands for the worker pool only when each band gets at
// least this many pixels; smaller shapes and copies run on the calling
// thread, in their plain order. A filter is a pure function of its arguments
// and no two bands share a pixel, so the bands may run at once and in any
// order: the pixels end up the same.
constexpr std::int64_t kMinBandPixels = std::int64_t{1} << 14;

// Rows of `row_pixels` pixels a band takes at least.
std::size_t rows_per_band(std::int64_t row_pixels) {
  return static_cast<std::size_t>(std::max<std::int64_t>(
      1, kMinBandPixels / std::max<std::int64_t>(1, row_pixels)));
}

Colour identity_filter(int, int, Colour, Colour target) { return target; }

// What a shape plots outside custom-filter mode: the drawing colour itself.
Colour drawing_colour_filter(int, int, Colour source, Colour) { return source; }

// The filter a shape runs its pixels through in the canvas's current mode.
PixelFilter shape_filter(const Canvas& canvas) {
  return canvas.custom_filter_mode ? canvas.filter : drawing_colour_filter;
}

// Address of canvas pixel (x, y); rows are stored bottom-up.
unsigned char* pixel_address(const Canvas& canvas, int x, int y) {
  const std::size_t store_row = static_cast<std::size_t>(canvas.height - 1 - y);
  return canvas.target->bits() + store_row * canvas.pitch +
         static_cast<std::size_t>(x) *
             static_cast<std::size_t>(canvas.bytes_per_pixel);
}

// The direction of a run: one pixel to the right, or one row down.
enum class Direction { across, down };

// A stored 32-bit pixel (B G R A read as a little-endian word) as a colour
// value, or a colour value as a stored pixel: red and blue exchanged.
inline std::uint32_t exchange_red_blue(std::uint32_t word) {
  return (word & 0xFF00FF00u) | ((word >> 16) & 0xFFu) | ((word & 0xFFu) << 16);
}

// The target colour of the pixel at `pixel`: alpha 255 on a 24-bit canvas.
template <int kBytes>
inline Colour read_target(const unsigned char* pixel) {
  if constexpr (kBytes == 4) {
    std::uint32_t word;
    std::memcpy(&word, pixel, 4);
    return exchange_red_blue(word);
  } else {
    return Colour{pixel[2]} | (Colour{pixel[1]} << 8) |
           (Colour{pixel[0]} << 16) | (Colour{0xFF} << 24);
  }
}

// Stores a filter's result; only a 32-bit canvas stores its alpha.
template <int kBytes>
inline void store_result(unsigned char* pixel, Colour result) {
  if constexpr (kBytes == 4) {
    const std::uint32_t word = exchange_red_blue(result);
    std::memcpy(pixel, &word, 4);
  } else {
    pixel[2] = static_cast<unsigned char>(result);
    pixel[1] = static_cast<unsigned char>(result >> 8);
    pixel[0] = static_cast<unsigned char>(result >> 16);
  }
}

// Runs `count` pixels through the filter, the first at `first` with canvas
// coordinates (x, y), each next one `step` bytes on and one pixel further in
// `kDirection`.
template <int kBytes, Direction kDirection>
void filter_pixels(unsigned char* first, std::ptrdiff_t step, int x, int y,
                   int count, PixelFilter filter, Colour source) {
  unsigned char* pixel = first;
  for (int k = 0; k < count; ++k, pixel += step) {
    const int px = kDirection == Direction::across ? x + k : x;
    const int py = kDirection == Direction::down ? y + k : y;
    store_result<kBytes>(pixel,
                         filter(px, py, source, read_target<kBytes>(pixel)));
  }
}

// Processes an already clipped run starting at canvas pixel (x, y).
template <Direction kDirection>
void plot_run(const Canvas& canvas, int x, int y, int count) {
  unsigned char* first = pixel_address(canvas, x, y);
  // One row down the canvas is one row pitch back in the store's memory,
  // whose rows lie bottom-up.
  const std::ptrdiff_t step = kDirection == Direction::across
                                  ? canvas.bytes_per_pixel
                                  : -static_cast<std::ptrdiff_t>(canvas.pitch);
  const PixelFilter filter = shape_filter(canvas);
  if (canvas.bytes_per_pixel == 4)
    filter_pixels<4, kDirection>(first, step, x, y, count, filter,
                                 canvas.drawing_colour);
  else
    filter_pixels<3, kDirection>(first, step, x, y, count, filter,
                                 canvas.drawing_colour);
}

// The pixels (x, y) ... (x + n - 1, y), clipped to the canvas.
void horizontal_run(const Canvas& canvas, std::int64_t x, std::int64_t y,
                    std::int64_t n) {
  if (y < 0 || y >= canvas.height) return;
  if (x < 0) {
    n += x;
    x = 0;
  }
  if (x + n > canvas.width) n = canvas.width - x;
  if (n <= 0) return;
  plot_run<Direction::across>(canvas, static_cast<int>(x), static_cast<int>(y),
                              static_cast<int>(n));
}

// The pixels (x, y) ... (x, y + n - 1), clipped to the canvas.
void vertical_run(const Canvas& canvas, std::int64_t x, std::int64_t y,
                  std::int64_t n) {
  if (x < 0 || x >= canvas.width) return;
  if (y < 0) {
    n += y;
    y = 0;
  }
  if (y + n > canvas.height) n = canvas.height - y;
  if (n <= 0) return;
  plot_run<Direction::down>(canvas, static_cast<int>(x), static_cast<int>(y),
                            static_cast<int>(n));
}

// Rows first_row .. end_row - 1 of a box already clipped to the canvas,
// top to bottom. Row bands of one box share no pixel.
void box_rows(const Canvas& canvas, int x, int width, int first_row,
              int end_row) {
  for (int row = first_row; row < end_row; ++row)
    horizontal_run(canvas, x, row, width);
}

// Where an image lands on the canvas: its pixel (sx, sy), counted from its
// top-left corner, goes to canvas pixel (sx + dx, sy + dy) for sx in
// first_x .. end_x - 1 and sy in first_y .. end_y - 1.
struct Placement {
  const PixelStore* source = nullptr;
  int dx = 0;
  int dy = 0;
  int first_x = 0;
  int end_x = 0;
  int first_y = 0;
  int end_y = 0;
};

// The part of `source` at (x, y) that lies on the canvas; empty when none.
Placement place_image(const Canvas& canvas, const PixelStore& source, int x,
                      int y) {
  Placement placement;
  placement.source = &source;
  placement.dx = x;
  placement.dy = y;
  const std::int64_t left = x, top = y;
  placement.first_x =
      static_cast<int>(std::clamp<std::int64_t>(-left, 0, source.width()));
  placement.end_x = static_cast<int>(std::clamp<std::int64_t>(
      canvas.width - left, placement.first_x, source.width()));
  placement.first_y =
      static_cast<int>(std::clamp<std::int64_t>(-top, 0, source.height()));
  placement.end_y = static_cast<int>(std::clamp<std::int64_t>(
      canvas.height - top, placement.first_y, source.height()));
  return placement;
}

// Copies blue, green and red of `count` pixels; the target's alpha stays.
template <int kSourceBytes, int kTargetBytes>
void copy_colours(const unsigned char* source, unsigned char* target,
                  int count) {
  for (int k = 0; k < count; ++k) {
    // All three read before any is written: the bytes may be the same.
    const unsigned char blue = source[0], green = source[1], red = source[2];
    target[0] = blue;
    target[1] = green;
    target[2] = red;
    source += kSourceBytes;
    target += kTargetBytes;
  }
}

using CopyColours = void (*)(const unsigned char*, unsigned char*, int);

CopyColours colour_copier(int source_bytes, int target_bytes) {
  if (source_bytes == 4)
    return target_bytes == 4 ? copy_colours<4, 4> : copy_colours<4, 3>;
  return target_bytes == 4 ? copy_colours<3, 4> : copy_colours<3, 3>;
}

// Image rows first_row .. end_row - 1 (counted from the image's top) of a
// placement; bands of rows are independent of each other.
void copy_image_rows(const Canvas& canvas, const Placement& placement,
                     int first_row, int end_row) {
  const PixelStore& source = *placement.source;
  const int source_bytes = source.bits_per_pixel() / 8;
  const CopyColours copy = colour_copier(source_bytes, canvas.bytes_per_pixel);
  const int count = placement.end_x - placement.first_x;
  for (int sy = first_row; sy < end_row; ++sy) {
    const std::size_t source_row =
        static_cast<std::size_t>(source.height() - 1 - sy);
    const unsigned char* from = source.bits() + source_row * source.pitch() +
                                static_cast<std::size_t>(placement.first_x) *
                                    static_cast<std::size_t>(source_bytes);
    unsigned char* to = pixel_address(canvas, placement.first_x + placement.dx,
                                      sy + placement.dy);
    copy(from, to, count);
  }
}

// --- Circle ------------------------------------------------------------------

struct Centre {
  std::int64_t x, y;
};

// The midpoint quantities of a circle of radius r (q = r * r) at one step of
// its row or column phase.
struct Midpoint {
  std::int64_t q = 0;
  std::int64_t n = 0;  // half-width of the row, or column offset
  std::int64_t i = 0;  // row offset from the centre row
  std::int64_t s = 0;
  std::int64_t g = 0;
  std::int64_t p = 0;
  std::int64_t h = 0;
  std::int64_t length = 1;  // run length of the column phase

  static Midpoint start(std::int64_t r) {
    Midpoint m;
    m.q = r * r;
    const std::int64_t half_q = m.q / 2;  // q >= 0: halved and rounded down
    m.n = r;
    m.g = 4 * m.q * r;
    m.p = half_q - 2 * m.q * r + 2 * m.q;
    m.h = half_q - 4 * m.q * r + 2 * m.q;
    return m;
  }

  // From one row of the row phase to the next.
  void row_step() {
    s += 4 * q;
    ++i;
    if (p < 0) {
      p = p + s + 2 * q;
      h = h + s;
    } else {
      --n;
      g -= 4 * q;
      p = p + s - g + 2 * q;
      h = h + s - g + 2 * q;
    }
  }

  // From one column of the column phase to the next.
  void column_step() {
    g -= 4 * q;
    if (h < 0) {
      s += 4 * q;
      ++length;
      h = h + s - g + 2 * q;
    } else {
      h = h + 2 * q - g;
    }
    --n;
  }
};

// The runs of one row-phase step: the centre row or the rows i above and
// below it, 2n + 1 pixels around the centre column.
void row_phase_runs(const Canvas& canvas, Centre c, const Midpoint& m, int) {
  horizontal_run(canvas, c.x - m.n, c.y + m.i, 2 * m.n + 1);
  if (m.i > 0) horizontal_run(canvas, c.x - m.n, c.y - m.i, 2 * m.n + 1);
}

// The runs of one column-phase step, below and above the rows of the row
// phase, in column n right of the centre and, unless n is 0, left of it:
// part 0 is the run right below, 1 right above, 2 left below, 3 left above.
constexpr int kColumnParts = 4;

void column_phase_run(const Canvas& canvas, Centre c, const Midpoint& m,
                      int part) {
  if (part >= 2 && m.n == 0) return;
  const std::int64_t x = part < 2 ? c.x + m.n : c.x - m.n;
  const std::int64_t y = part % 2 == 0 ? c.y + m.i : c.y - m.i - m.length + 1;
  vertical_run(canvas, x, y, m.length);
}

constexpr int kMostCircleBands = 64;

// Pixels of [centre - reach, centre + reach] that lie within 0 .. size - 1.
std::int64_t overlap(std::int64_t centre, std::int64_t reach,
                     std::int64_t size) {
  const std::int64_t low = std::max<std::int64_t>(centre - reach, 0);
  const std::int64_t high = std::min<std::int64_t>(centre + reach, size - 1);
  return std::max<std::int64_t>(high - low + 1, 0);
}

// How many bands each phase of a circle is cut into: 1 unless the part of
// its bounding square on the canvas holds pixels enough for two bands.
int circle_bands(const Canvas& canvas, Centre c, std::int64_t r) {
  const std::int64_t reach = r < 0 ? -r : r;
  const std::int64_t pixels =
      overlap(c.x, reach, canvas.width) * overlap(c.y, reach, canvas.height);
  const std::int64_t most = std::min<std::int64_t>(
      kMostCircleBands, 4 * static_cast<std::int64_t>(worker_count()));
  return static_cast<int>(
      std::clamp<std::int64_t>(pixels / kMinBandPixels, 1, most));
}

// Runs `steps` steps of a phase from `start`: the runs of each step,
// runs(m, part) for part 0 .. Parts - 1, then `advance`. With one band the
// steps go in their plain order. With more, bands of consecutive steps run at
// once on the worker pool, and each band takes its steps part by part: a
// band of the column phase thus walks its runs below the centre on the right,
// column after column, before those above, and so on, so that the pages one
// run touches are still mapped for the next. The states where the bands
// begin are found by walking the steps once, so each band runs exactly the
// runs, with exactly the quantities, that the plain walk would. No two runs
// of a phase share a pixel when there is more than one step, so for a pure
// filter the order of the runs changes no pixel.
template <int Parts, class Runs>
void run_phase(Midpoint start, std::int64_t steps, int bands,
               void (Midpoint::*advance)(), const Runs& runs) {
  if (steps <= 0) return;
  const std::int64_t band_count = std::clamp<std::int64_t>(
      bands, 1, std::min<std::int64_t>(steps, kMostCircleBands));
  if (band_count == 1) {
    for (std::int64_t k = 0; k < steps; ++k, (start.*advance)())
      for (int part = 0; part < Parts; ++part) runs(start, part);
    return;
  }
  const auto first_step = [&](std::int64_t band) {
    return steps * band / band_count;
  };
  std::array<Midpoint, kMostCircleBands> band_start;
  Midpoint walk = start;
  std::int64_t step = 0;
  for (std::int64_t band = 0; band < band_count; ++band) {
    for (; step < first_step(band); ++step) (walk.*advance)();
    band_start[static_cast<std::size_t>(band)] = walk;
  }
  parallel_for(static_cast<std::size_t>(band_count), [&](std::size_t band) {
    const auto b = static_cast<std::int64_t>(band);
    for (int part = 0; part < Parts; ++part) {
      Midpoint m = band_start[band];
      for (std::int64_t k = first_step(b); k < first_step(b + 1);
           ++k, (m.*advance)())
        runs(m, part);
    }
  });
}

}  // namespace

Colour OpaqueFilter(int, int, Colour, Colour target) {
  const Colour red = target & 0xFF;
  const Colour green = (target >> 8) & 0xFF;
  const Colour blue = (target >> 16) & 0xFF;
  return red + (green << 8) + (blue << 16) + (Colour{255} << 24);
}

Colour ClearFilter(int, int, Colour, Colour target) {
  const Colour red = target & 0xFF;
  const Colour green = (target >> 8) & 0xFF;
  const Colour blue = (target >> 16) & 0xFF;
  return red + (green << 8) + (blue << 16);
}

int canvas_open(int number) {
  canvas_close();
  ImageRecord* record = image_lookup(number);
  if (record == nullptr || !record->store->has_pixels()) return 0;
  PixelStore& store = *record->store;
  g_canvas = Canvas{};
  g_canvas.target = &store;
  // The record's size is the store's; the store's geometry is what the
  // addressing relies on.
  g_canvas.width = store.width();
  g_canvas.height = store.height();
  g_canvas.bytes_per_pixel = store.bits_per_pixel() == 32 ? 4 : 3;
  g_canvas.pitch = store.pitch();
  g_canvas.custom_filter_mode = false;
  g_canvas.filter = identity_filter;
  g_canvas.drawing_colour = kOpaqueWhite;
  g_open = true;
  return 1;
}

void canvas_draw_image(int number, int x, int y) {
  if (!g_open) return;
  const ImageRecord* record = image_lookup(number);
  if (record == nullptr || !record->store->has_pixels()) return;
  const Placement placement = place_image(g_canvas, *record->store, x, y);
  if (placement.first_x >= placement.end_x) return;
  const auto rows =
      static_cast<std::size_t>(placement.end_y - placement.first_y);
  if (placement.source == g_canvas.target) {
    // An image drawn onto itself may read rows that other rows' copies
    // write, so its rows are copied in their plain order.
    copy_image_rows(g_canvas, placement, placement.first_y, placement.end_y);
    return;
  }
  parallel_bands(rows, rows_per_band(placement.end_x - placement.first_x),
                 [&](std::size_t first, std::size_t end) {
                   copy_image_rows(g_canvas, placement,
                                   placement.first_y + static_cast<int>(first),
                                   placement.first_y + static_cast<int>(end));
                 });
}

void canvas_set_filter(PixelFilter filter) {
  if (!g_open) return;
  g_canvas.custom_filter_mode = true;
  if (filter != nullptr) g_canvas.filter = filter;
}

void canvas_box(int x, int y, int width, int height) {
  if (!g_open) return;
  std::int64_t left = x, top = y, w = width, h = height;
  if (w < 0) {
    left += w;
    w = -w;
  }
  if (h < 0) {
    top += h;
    h = -h;
  }
  if (left < 0) {
    w += left;
    left = 0;
  }
  if (top < 0) {
    h += top;
    top = 0;
  }
  if (left + w > g_canvas.width) w = g_canvas.width - left;
  if (top + h > g_canvas.height) h = g_canvas.height - top;
  if (w <= 0 || h <= 0) return;
  parallel_bands(static_cast<std::size_t>(h), rows_per_band(w),
                 [&](std::size_t first, std::size_t end) {
                   box_rows(g_canvas, static_cast<int>(left),
                            static_cast<int>(w),
                            static_cast<int>(top) + static_cast<int>(first),
                            static_cast<int>(top) + static_cast<int>(end));
                 });
}

void canvas_circle(int cx, int cy, int radius) {
  if (!g_open) return;
  const std::int64_t r = radius;
  if (r > kMaxCircleRadius || r < -kMaxCircleRadius) return;
  const Canvas& canvas = g_canvas;
  const Centre centre{cx, cy};
  const int bands = circle_bands(canvas, centre, r);

  // Row phase: horizontal runs out from the centre row while the edge is
  // steep.
  Midpoint rows = Midpoint::start(r);
  Midpoint columns = rows;
  std::int64_t row_steps = 0;
  while (columns.h < 0) {
    columns.row_step();
    ++row_steps;
  }
  run_phase<1>(rows, row_steps, bands, &Midpoint::row_step,
               [&](const Midpoint& m, int part) {
                 row_phase_runs(canvas, centre, m, part);
               });

  // Column phase: vertical runs from the outermost column inward for the
  // flat caps, after every row of the row phase; the runs grow as the
  // columns move in. Its body runs at least once.
  const std::int64_t column_steps = std::max<std::int64_t>(columns.n, 0) + 1;
  run_phase<kColumnParts>(columns, column_steps, bands, &Midpoint::column_step,
                          [&](const Midpoint& m, int part) {
                            column_phase_run(canvas, centre, m, part);
                          });
}

void canvas_close() {
  g_canvas = Canvas{};
  g_open = false;
}
