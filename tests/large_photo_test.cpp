// Photos of camera size converted by the whole program: the alpha of rows
// and a column through the centre and the rim equals an independent
// computation of the circle mask and of the 4x reduction for that geometry,
// and the colours are the picture's everywhere.
//
// The large photos (6000 x 4000, and 6000 x 6000, whose 24000 x 24000
// result image passes 2^31 bytes) need about 112 bytes a pixel, up to 4 GB:
// they run only when RONDELO_LARGE_TESTS=1, one at a time, and print their
// time and peak memory. The same checks on small pictures always run.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "tests/support/fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/shown_lines.h"
#include "tests/support/temp_dir.h"

namespace {

// --- The circle mask, computed anew ------------------------------------------

// The half-width of the covered span on rows cy - d and cy + d, for d = 0 ..
// r, by the midpoint steps that draw the run's circle: the row phase records
// each row's half-width, the column phase each row its outermost column
// first reaches. r >= 1.
std::vector<std::int64_t> circle_half_widths(std::int64_t r) {
  std::vector<std::int64_t> half(static_cast<std::size_t>(r) + 1, -1);
  const std::int64_t q = r * r;
  std::int64_t n = r, i = 0, s = 0, g = 4 * q * r;
  std::int64_t p = q / 2 - 2 * q * r + 2 * q;
  std::int64_t h = q / 2 - 4 * q * r + 2 * q;
  while (h < 0) {
    half.at(static_cast<std::size_t>(i)) = n;
    s += 4 * q;
    ++i;
    if (p < 0) {
      p += s + 2 * q;
      h += s;
    } else {
      --n;
      g -= 4 * q;
      p += s - g + 2 * q;
      h += s - g + 2 * q;
    }
  }
  std::int64_t length = 1;
  std::int64_t reached = i - 1;  // the last row offset given a half-width
  do {
    for (; reached < i + length - 1; ++reached)
      half.at(static_cast<std::size_t>(reached + 1)) = n;
    g -= 4 * q;
    if (h < 0) {
      s += 4 * q;
      ++length;
      h += s - g + 2 * q;
    } else {
      h += 2 * q - g;
    }
    --n;
  } while (n >= 0);
  return half;
}

TEST(CircleSpans, MatchTheSampleCoveredSets) {
  EXPECT_EQ(circle_half_widths(1), (std::vector<std::int64_t>{1, 0}));
  EXPECT_EQ(circle_half_widths(2), (std::vector<std::int64_t>{2, 2, 1}));
  EXPECT_EQ(circle_half_widths(4), (std::vector<std::int64_t>{4, 4, 3, 3, 1}));
  EXPECT_EQ(circle_half_widths(5),
            (std::vector<std::int64_t>{5, 5, 5, 4, 3, 2}));
  EXPECT_EQ(circle_half_widths(10),
            (std::vector<std::int64_t>{10, 10, 10, 10, 9, 9, 8, 7, 6, 5, 3}));
}

// The bounds every covered set keeps: all of x^2 + y^2 <= r^2, none of
// x^2 + y^2 >= r^2 + r.
TEST(CircleSpans, LieBetweenTheTwoCircles) {
  for (std::int64_t r : {37, 1000, 11968}) {
    const std::vector<std::int64_t> half = circle_half_widths(r);
    for (std::int64_t d = 0; d <= r; ++d) {
      const std::int64_t a = half[static_cast<std::size_t>(d)];
      ASSERT_LE(a * a + d * d, r * r + r - 1) << r << " " << d;
      ASSERT_GT((a + 1) * (a + 1) + d * d, r * r) << r << " " << d;
    }
  }
}

// --- The 4x reduction, computed anew -----------------------------------------

double mitchell(double t) {
  const double b = 1.0 / 3.0, c = 1.0 / 3.0;
  const double p0 = (6 - 2 * b) / 6, p2 = (-18 + 12 * b + 6 * c) / 6,
               p3 = (12 - 9 * b - 6 * c) / 6, q0 = (8 * b + 24 * c) / 6,
               q1 = (-12 * b - 48 * c) / 6, q2 = (6 * b + 30 * c) / 6,
               q3 = (-b - 6 * c) / 6;
  if (t < 1) return (p3 * t + p2) * (t * t) + p0;
  if (t < 2) return ((q3 * t + q2) * t + q1) * t + q0;
  return 0;
}

struct Window {
  int first = 0;
  std::vector<double> weights;
};

// The window of each of `outputs` over `inputs` (fewer outputs): centre
// (i + 0.5) / s - 0.5, support 2 / s, weights mitchell(|e - k| s) s
// normalised by their sum, at most 2 ceil(2 / s) + 1 of them.
std::vector<Window> reduction_windows(int outputs, int inputs) {
  const double s = static_cast<double>(outputs) / inputs;
  const double support = 2 / s;
  const int capacity = 2 * static_cast<int>(std::ceil(support)) + 1;
  std::vector<Window> windows(static_cast<std::size_t>(outputs));
  for (int i = 0; i < outputs; ++i) {
    const double e = i / s + (0.5 / s - 0.5);
    int first = std::max(0, static_cast<int>(std::floor(e - support)));
    const int last =
        std::min(inputs - 1, static_cast<int>(std::ceil(e + support)));
    if (last - first + 1 > capacity) ++first;
    Window& window = windows[static_cast<std::size_t>(i)];
    window.first = first;
    double sum = 0;
    for (int k = first; k <= last; ++k) {
      window.weights.push_back(mitchell(std::fabs((e - k) * s)) * s);
      sum += window.weights.back();
    }
    if (sum > 0 && sum != 1)
      for (double& w : window.weights) w /= sum;
  }
  return windows;
}

int to_byte(double value) {
  const int v = static_cast<int>(value + 0.5);
  return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// The alpha the program's PNG must have: the mask of the run's circle on the
// 4w x 4h canvas, reduced row by row (horizontal pass first) and then
// column by column, over rows in memory order (bottom row first).
class ExpectedAlpha {
 public:
  ExpectedAlpha(int width, int height)
      : width_(width),
        height_(height),
        canvas_width_(4 * std::int64_t{width}),
        canvas_height_(4 * std::int64_t{height}),
        radius_((std::min(canvas_width_, canvas_height_) - 64) / 2),
        cx_(canvas_width_ / 2),
        cy_(canvas_height_ / 2),
        half_(circle_half_widths(radius_)),
        columns_(reduction_windows(width, 4 * width)),
        rows_(reduction_windows(height, 4 * height)) {}

  // Picture coordinates, y = 0 the top row.
  int at(int x, int y) const {
    const Window& window = rows_[static_cast<std::size_t>(height_ - 1 - y)];
    double sum = 0;
    for (std::size_t k = 0; k < window.weights.size(); ++k)
      sum = reduced_row(x, window.first + static_cast<int>(k)) *
                window.weights[k] +
            sum;
    return to_byte(sum);
  }

 private:
  // The mask on canvas memory row m (canvas row 4h - 1 - m).
  int mask(std::int64_t x, std::int64_t m) const {
    const std::int64_t d = std::llabs(canvas_height_ - 1 - m - cy_);
    if (d > radius_) return 0;
    return std::llabs(x - cx_) <= half_[static_cast<std::size_t>(d)] ? 255 : 0;
  }
  // The horizontal pass's byte for output column x on memory row m.
  int reduced_row(int x, int m) const {
    const Window& window = columns_[static_cast<std::size_t>(x)];
    double sum = 0;
    for (std::size_t k = 0; k < window.weights.size(); ++k)
      sum = mask(window.first + static_cast<std::int64_t>(k), m) *
                window.weights[k] +
            sum;
    return to_byte(sum);
  }

  int width_, height_;
  std::int64_t canvas_width_, canvas_height_, radius_, cx_, cy_;
  std::vector<std::int64_t> half_;
  std::vector<Window> columns_, rows_;
};

// --- Conversions -------------------------------------------------------------

// Red grows to the right, green downwards.
std::array<int, 3> gradient(int x, int y, int width, int height) {
  return {x * 255 / (width - 1), y * 255 / (height - 1), 128};
}

struct PictureSize {
  int width;
  int height;
};

void PrintTo(const PictureSize& size, std::ostream* os) {
  *os << size.width << " x " << size.height;
}

std::string size_name(const testing::TestParamInfo<PictureSize>& info) {
  return std::to_string(info.param.width) + "x" +
         std::to_string(info.param.height);
}

void convert_and_check(const PictureSize& size, bool report) {
  const int w = size.width, h = size.height;
  TempDir dir;
  write_bytes(dir.file("photo.jpg"),
              encode_jpeg(
                  w, h,
                  [&](int x, int y) {
                    const std::array<int, 3> c = gradient(x, y, w, h);
                    return std::array<unsigned char, 4>{
                        static_cast<unsigned char>(c[0]),
                        static_cast<unsigned char>(c[1]),
                        static_cast<unsigned char>(c[2]), 0};
                  },
                  JCS_RGB, JCS_YCbCr, false, 90));
  ProgramOptions options;
  options.script = {"dialog " + dir.file("photo.jpg").string(),
                    "dialog " + dir.file("round.png").string()};
  const auto start = std::chrono::steady_clock::now();
  const ProgramResult result = run_program(options, dir.path());
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  ASSERT_EQ(result.exit_status, 0) << "signal " << result.signal;
  ASSERT_EQ(result.shown,
            (std::vector<ShownLine>{shown::open_dialog(), shown::save_dialog(),
                                    shown::done_box()}));
  if (report) {
    std::printf("%d x %d: %.1f s, peak resident memory %.0f MiB\n", w, h,
                seconds, result.peak_rss_kib / 1024.0);
    testing::Test::RecordProperty("seconds", std::to_string(seconds));
    testing::Test::RecordProperty("peak_rss_mib",
                                  std::to_string(result.peak_rss_kib / 1024));
  }

  const std::optional<DecodedPng> png = read_png(dir.file("round.png"));
  ASSERT_TRUE(png.has_value());
  ASSERT_EQ(png->width, w);
  ASSERT_EQ(png->height, h);

  // Rows through the circle's top, a quarter down and the centre, and the
  // centre column: transparent, rim, opaque, rim, transparent.
  const ExpectedAlpha expected(w, h);
  int mismatches = 0;
  const auto check = [&](int x, int y) {
    const int alpha = png->rgba(x, y)[3];
    const int want = expected.at(x, y);
    if (alpha != want && ++mismatches <= 10)
      ADD_FAILURE() << "alpha at " << x << "," << y << ": " << alpha
                    << ", expected " << want;
  };
  for (int y : {8, h / 4, h / 2})
    for (int x = 0; x < w; ++x) check(x, y);
  for (int y = 0; y < h; ++y) check(w / 2, y);
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(png->rgba(w / 2, h / 2)[3], 255);
  EXPECT_EQ(png->rgba(0, h / 2)[3], 0);

  // Visible colours are the picture's; the transparent pixels hold those of
  // the nearest visible pixel instead of the picture.
  for (int gy = 0; gy <= 12; ++gy)
    for (int gx = 0; gx <= 12; ++gx) {
      const int x = gx * (w - 1) / 12, y = gy * (h - 1) / 12;
      const std::array<unsigned char, 4> pixel = png->rgba(x, y);
      if (pixel[3] == 0) continue;
      const std::array<int, 3> colour = gradient(x, y, w, h);
      for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(pixel[c], colour[c], 6)
            << "channel "
            << "RGB"[c] << " at " << x << "," << y;
    }
}

class CentreLines : public testing::TestWithParam<PictureSize> {};

TEST_P(CentreLines, HaveTheAlphaOfTheirGeometry) {
  convert_and_check(GetParam(), false);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CentreLines,
                         testing::Values(PictureSize{64, 48},
                                         PictureSize{37, 90},
                                         PictureSize{300, 300}),
                         size_name);

class LargePhotos : public testing::TestWithParam<PictureSize> {};

TEST_P(LargePhotos, ConvertWithTheAlphaOfTheirGeometry) {
  const char* enabled = std::getenv("RONDELO_LARGE_TESTS");
  if (enabled == nullptr || std::string(enabled) != "1")
    GTEST_SKIP() << "a large photo takes up to 4 GB and seconds; set "
                    "RONDELO_LARGE_TESTS=1 to run it";
  convert_and_check(GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargePhotos,
                         testing::Values(PictureSize{6000, 4000},
                                         PictureSize{6000, 6000}),
                         size_name);

}  // namespace
