#include "tests/support/oracle.h"

#include <algorithm>
#include <cmath>

namespace oracle {

// --- Resampling --------------------------------------------------------------

unsigned char to_byte(double sum) {
  // Adding 0.5 before the cast rounds to nearest, so 99.6 gives 100. The clamp is needed because
  // cubic weights can be negative, which lets a sum fall below 0 or rise above 255.
  const int v = static_cast<int>(sum + 0.5);
  return static_cast<unsigned char>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// The Mitchell-Netravali filter (B = C = 1/3) for a distance t >= 0; callers drop the sign first.
// The two pieces meet at t = 1, where both give 1/18, and the outer one reaches 0 at t = 2.
double cubic(double t) {
  const double b = 1.0 / 3.0, c = 1.0 / 3.0;
  const double p0 = (6 - 2 * b) / 6, p2 = (-18 + 12 * b + 6 * c) / 6,
               p3 = (12 - 9 * b - 6 * c) / 6, q0 = (8 * b + 24 * c) / 6,
               q1 = (-12 * b - 48 * c) / 6, q2 = (6 * b + 30 * c) / 6,
               q3 = (-b - 6 * c) / 6;
  if (t < 1) return (p3 * t + p2) * (t * t) + p0;
  if (t < 2) return ((q3 * t + q2) * t + q1) * t + q0;
  return 0;
}

double linear(double t) { return t < 1 ? 1 - t : 0; }

std::vector<Window> windows(int outputs, int inputs, Kernel kernel) {
  const double scale = static_cast<double>(outputs) / inputs;
  const bool reduction = scale < 1;
  // When reducing, the kernel is widened so that each source pixel still contributes. At scale
  // 0.25 the cubic kernel reaches 2 / 0.25 = 8 source pixels to either side; when enlarging it
  // keeps its own width.
  const double stretch = reduction ? scale : 1.0;
  const double support = (kernel == Kernel::cubic ? 2.0 : 1.0) / stretch;
  const int capacity = 2 * static_cast<int>(std::ceil(support)) + 1;
  std::vector<Window> all(static_cast<std::size_t>(outputs));
  for (int i = 0; i < outputs; ++i) {
    // Maps the centre of output pixel i to source coordinates, (i + 0.5) / scale - 0.5. Enlarging
    // fourfold, i = 6 lands on 1.125.
    const double centre = i / scale + (0.5 / scale - 0.5);
    int first = std::max(0, static_cast<int>(std::floor(centre - support)));
    const int last =
        std::min(inputs - 1, static_cast<int>(std::ceil(centre + support)));
    // The pixel dropped here lies at or beyond the support, so its weight would be 0. For the
    // linear kernel at 1.125 the range 0..3 has four pixels against a capacity of 3; pixel 0, at
    // distance 1.125, goes.
    if (last - first + 1 > capacity) ++first;
    Window& window = all[static_cast<std::size_t>(i)];
    window.first = first;
    double sum = 0;
    for (int k = first; k <= last; ++k) {
      const double t = std::fabs((centre - k) * stretch);
      window.weights.push_back(
          (kernel == Kernel::cubic ? cubic(t) : linear(t)) * stretch);
      sum += window.weights.back();
    }
    // Windows cut at the picture's edge lose part of their weight, which would darken the border.
    // In a fourfold linear enlargement, output 0 has a single nonzero weight, 0.625, scaled up to
    // 1 here.
    if (sum > 0 && sum != 1)
      for (double& w : window.weights) w /= sum;
  }
  return all;
}

void horizontal_pass(const unsigned char* input, int rows,
                     std::size_t input_pitch, unsigned char* output,
                     std::size_t output_pitch, int bytes_per_pixel,
                     const std::vector<Window>& columns) {
  const std::size_t q = bytes_per_pixel;
  for (int y = 0; y < rows; ++y) {
    const unsigned char* in = input + y * input_pitch;
    unsigned char* out = output + y * output_pitch;
    for (std::size_t j = 0; j < columns.size(); ++j)
      for (std::size_t ch = 0; ch < q; ++ch)
        out[j * q + ch] =
            window_sum(columns[j], [&](int k) { return in[k * q + ch]; });
  }
}

// Here a window's k counts source rows, so it steps by input_pitch, while `column` stays on one
// channel of one pixel.
void vertical_pass(const unsigned char* input, int row_width,
                   std::size_t input_pitch, unsigned char* output,
                   std::size_t output_pitch, int bytes_per_pixel,
                   const std::vector<Window>& rows) {
  const std::size_t q = bytes_per_pixel;
  for (int x = 0; x < row_width; ++x) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      for (std::size_t ch = 0; ch < q; ++ch) {
        const std::size_t column = x * q + ch;
        output[i * output_pitch + column] = window_sum(
            rows[i], [&](int k) { return input[k * input_pitch + column]; });
      }
    }
  }
}

// Compares the pixel counts of the two possible middle pictures and picks the smaller; a tie, such
// as equal scaling on both axes, goes horizontal first. The middle picture holds bytes, so
// fractions are lost between the passes and the order can change the result.
bool vertical_first(int source_width, int source_height, int destination_width,
                    int destination_height) {
  return std::int64_t{source_width} * destination_height <
         std::int64_t{source_height} * destination_width;
}

void resample(const unsigned char* source, int source_width, int source_height,
              std::size_t source_pitch, unsigned char* destination,
              int destination_width, int destination_height,
              std::size_t destination_pitch, int bytes_per_pixel,
              Kernel kernel) {
  const std::vector<Window> columns =
      windows(destination_width, source_width, kernel);
  const std::vector<Window> rows =
      windows(destination_height, source_height, kernel);
  const std::size_t q = bytes_per_pixel;
  if (vertical_first(source_width, source_height, destination_width,
                     destination_height)) {
    const std::size_t middle_pitch = q * source_width;
    std::vector<unsigned char> middle(middle_pitch * destination_height);
    vertical_pass(source, source_width, source_pitch, middle.data(),
                  middle_pitch, bytes_per_pixel, rows);
    horizontal_pass(middle.data(), destination_height, middle_pitch,
                    destination, destination_pitch, bytes_per_pixel, columns);
  } else {
    const std::size_t middle_pitch = q * destination_width;
    std::vector<unsigned char> middle(middle_pitch * source_height);
    horizontal_pass(source, source_height, source_pitch, middle.data(),
                    middle_pitch, bytes_per_pixel, columns);
    vertical_pass(middle.data(), destination_width, middle_pitch, destination,
                  destination_pitch, bytes_per_pixel, rows);
  }
}

// --- Shapes ------------------------------------------------------------------

std::vector<Run> circle_runs(std::int64_t cx, std::int64_t cy, std::int64_t r) {
  // Covers a filled circle with runs, using integers throughout. Rows are emitted outwards from
  // the centre while h < 0, then columns fill the caps above and below. For r = 1 this gives a row
  // of three pixels plus one pixel above and one below.
  std::vector<Run> runs;
  const auto across = [&](std::int64_t x, std::int64_t y, std::int64_t n) {
    runs.push_back({x, y, n, true});
  };
  const auto down = [&](std::int64_t x, std::int64_t y, std::int64_t n) {
    runs.push_back({x, y, n, false});
  };
  const std::int64_t q = r * r;
  // These terms grow with the cube of r: g starts at 4,000,000,000 for r = 1000, too large for a
  // signed 32-bit integer.
  std::int64_t n = r, i = 0, s = 0, g = 4 * q * r;
  std::int64_t p = q / 2 - 2 * q * r + 2 * q;
  std::int64_t h = q / 2 - 4 * q * r + 2 * q;
  while (h < 0) {
    across(cx - n, cy + i, 2 * n + 1);
    // Row 0 is its own mirror image; emitting it twice would run the filter twice on its pixels.
    if (i > 0) across(cx - n, cy - i, 2 * n + 1);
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
  // From here i stays fixed and n walks inwards to 0. Each column starts at row i and `length`
  // grows as the arc climbs, with the mirrored run ending at row -i.
  std::int64_t length = 1;
  do {
    down(cx + n, cy + i, length);
    down(cx + n, cy - i - length + 1, length);
    if (n != 0) {
      down(cx - n, cy + i, length);
      down(cx - n, cy - i - length + 1, length);
    }
    g -= 4 * q;
    if (h < 0) {
      s += 4 * q;
      ++length;
      h = h + s - g + 2 * q;
    } else {
      h = h + 2 * q - g;
    }
    --n;
  } while (n >= 0);
  return runs;
}

// The farthest x reached in each row from 0 to r, with -1 for a row no run touches. For r = 2 the
// result is 2, 2, 1. Rows above and below the centre share an entry.
std::vector<std::int64_t> circle_half_widths(std::int64_t r) {
  std::vector<std::int64_t> half(static_cast<std::size_t>(r) + 1, -1);
  const auto reach = [&](std::int64_t x, std::int64_t y) {
    std::int64_t& a = half.at(static_cast<std::size_t>(y < 0 ? -y : y));
    a = std::max(a, x < 0 ? -x : x);
  };
  for (const Run& run : circle_runs(0, 0, r)) {
    if (run.horizontal) {
      reach(run.x, run.y);
      reach(run.x + run.length - 1, run.y);
    } else {
      for (std::int64_t k = 0; k < run.length; ++k) reach(run.x, run.y + k);
    }
  }
  return half;
}

// --- The canvas --------------------------------------------------------------

Picture Picture::of(int number) {
  const Image& store = *image_lookup(number)->image;
  Picture picture;
  picture.width = store.width();
  picture.height = store.height();
  picture.bytes_per_pixel = store.bits_per_pixel() / 8;
  picture.pitch = store.pitch();
  picture.bytes.assign(store.bits(), store.bits() + store.size_bytes());
  return picture;
}

Picture Picture::opaque_black(int width, int height) {
  Picture picture{width, height, 4, 4 * static_cast<std::size_t>(width), {}};
  picture.bytes.reserve(picture.pitch * height);
  for (std::size_t i = 0; i < static_cast<std::size_t>(width) * height; ++i)
    picture.bytes.insert(picture.bytes.end(), {0, 0, 0, 255});
  return picture;
}

// Rows are kept bottom first, as in the store, while y counts from the top. Nothing is checked
// here: callers test the coordinates beforehand.
unsigned char* Picture::pixel(std::int64_t x, std::int64_t y) {
  return bytes.data() + (height - 1 - y) * pitch + x * bytes_per_pixel;
}

const unsigned char* Picture::pixel(std::int64_t x, std::int64_t y) const {
  return bytes.data() + (height - 1 - y) * pitch + x * bytes_per_pixel;
}

// The filter sees red in the lowest byte and alpha in the highest, the reverse of the stored B, G,
// R order: opaque red, stored as 0, 0, 255, 255, is passed as 0xFF0000FF. The drawing colour is
// white. Three-byte pixels are given alpha 255, and the alpha returned for them is dropped.
void Picture::plot(std::int64_t x, std::int64_t y, PixelFilter filter) {
  unsigned char* p = pixel(x, y);
  const Colour alpha = bytes_per_pixel == 4 ? p[3] : 255;
  const Colour target =
      p[2] + (Colour{p[1]} << 8) + (Colour{p[0]} << 16) + (alpha << 24);
  const Colour result =
      filter(static_cast<int>(x), static_cast<int>(y), 0xFFFFFFFFu, target);
  p[2] = result & 0xFF;
  p[1] = (result >> 8) & 0xFF;
  p[0] = (result >> 16) & 0xFF;
  if (bytes_per_pixel == 4) p[3] = (result >> 24) & 0xFF;
}

// Each pixel of a shape is plotted when it lies on the picture; those off
// it are passed over one by one.
bool Picture::holds(std::int64_t x, std::int64_t y) const {
  return x >= 0 && y >= 0 && x < width && y < height;
}

void Picture::run(const Run& run, PixelFilter filter) {
  for (std::int64_t k = 0; k < run.length; ++k) {
    const std::int64_t x = run.horizontal ? run.x + k : run.x;
    const std::int64_t y = run.horizontal ? run.y : run.y + k;
    if (holds(x, y)) plot(x, y, filter);
  }
}

// A negative side runs back from x or y: the box of w < 0 covers
// x + w .. x - 1.
void Picture::box(std::int64_t x, std::int64_t y, std::int64_t w,
                  std::int64_t h, PixelFilter filter) {
  const std::int64_t left = w < 0 ? x + w : x, top = h < 0 ? y + h : y;
  const std::int64_t columns = w < 0 ? -w : w, rows = h < 0 ? -h : h;
  for (std::int64_t row = top; row < top + rows; ++row)
    run({left, row, columns, true}, filter);
}

// Runs may overlap, as for r = 0, where the centre is plotted twice, so a filter whose second
// application changes the pixel again would show it.
void Picture::circle(std::int64_t cx, std::int64_t cy, std::int64_t r,
                     PixelFilter filter) {
  for (const Run& each : circle_runs(cx, cy, r)) run(each, filter);
}

void Picture::draw(const Picture& source, std::int64_t x, std::int64_t y) {
  for (std::int64_t sy = 0; sy < source.height; ++sy) {
    for (std::int64_t sx = 0; sx < source.width; ++sx) {
      const std::int64_t tx = x + sx, ty = y + sy;
      if (tx < 0 || ty < 0 || tx >= width || ty >= height) continue;
      const unsigned char* from = source.pixel(sx, sy);
      // Three bytes are copied, so the target keeps its alpha and the source may have 3 or 4 bytes
      // per pixel.
      std::copy(from, from + 3, pixel(tx, ty));
    }
  }
}

bool Picture::matches(int number) const {
  const Image& store = *image_lookup(number)->image;
  return store.size_bytes() == bytes.size() &&
         std::equal(bytes.begin(), bytes.end(), store.bits());
}

// --- The conversion ----------------------------------------------------------

namespace {

Colour clear(int, int, Colour, Colour target) { return target & 0x00FFFFFFu; }
Colour opaque(int, int, Colour, Colour target) { return target | 0xFF000000u; }

}  // namespace

// Expects a picture of 3 bytes per pixel, since both its rows and the enlarged ones are read with
// that step.
Conversion conversion(const Picture& picture) {
  const int width = picture.width, height = picture.height;
  const int big_width = 4 * width, big_height = 4 * height;
  Conversion made;
  // A row takes 12 bytes per original pixel, already a multiple of 4, so the rounding adds no
  // padding.
  const std::size_t big_pitch = (3 * std::size_t{4} * width + 3) / 4 * 4;
  made.enlarged = {big_width, big_height, 3, big_pitch,
                   std::vector<unsigned char>(big_pitch * big_height, 0)};
  resample(picture.bytes.data(), width, height, picture.pitch,
           made.enlarged.bytes.data(), big_width, big_height, big_pitch, 3,
           Kernel::linear);
  // The order matters: draw brings in the colours, box sets alpha to 0 everywhere, and circle
  // raises it to 255 inside. Colours outside the circle survive under alpha 0, so the reduction
  // blends them, not black, into the edge.
  made.mask = Picture::opaque_black(big_width, big_height);
  made.mask.draw(made.enlarged, 0, 0);
  made.mask.box(0, 0, big_width, big_height, clear);
  // Leaves a margin of about 32 enlarged pixels, 8 in the result, on the shorter side: a 64 x 64
  // picture gives 256 and a radius of 96.
  made.mask.circle(big_width / 2, big_height / 2,
                   (std::min(big_width, big_height) - 64) / 2, opaque);
  made.result = Picture::opaque_black(width, height);
  // Alpha is resampled like the colours, which gives the circle's edge intermediate values.
  resample(made.mask.bytes.data(), big_width, big_height, made.mask.pitch,
           made.result.bytes.data(), width, height, made.result.pitch, 4,
           Kernel::cubic);
  return made;
}

}  // namespace oracle
