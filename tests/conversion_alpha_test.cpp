// Pictures converted by the whole program: the alpha of rows and a column
// through the centre and the rim equals the oracle's circle mask and 4x
// reduction (tests/support/oracle) for that geometry, evaluated at those
// pixels alone, and the colours are the picture's everywhere. Small
// pictures always run.
//
// The large photos (6000 x 4000, and 6000 x 6000, whose 24000 x 24000
// result image passes 2^31 bytes) need about 112 bytes a pixel, up to 4 GB:
// they run only when RONDELO_LARGE_TESTS=1, one at a time, and print their
// time and peak memory.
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

#include "imaging/image.h"
#include "tests/support/fixtures.h"
#include "tests/support/oracle.h"
#include "tests/support/run_program.h"
#include "tests/support/shown_lines.h"
#include "tests/support/temp_dir.h"

namespace {

// --- The 4x reduction of the mask --------------------------------------------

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
        half_(oracle::circle_half_widths(radius_)),
        columns_(oracle::windows(width, 4 * width, Kernel::cubic)),
        rows_(oracle::windows(height, 4 * height, Kernel::cubic)) {}

  // Picture coordinates, y = 0 the top row.
  int at(int x, int y) const {
    return oracle::window_sum(rows_[static_cast<std::size_t>(height_ - 1 - y)],
                              [&](int m) { return reduced_row(x, m); });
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
    return oracle::window_sum(columns_[static_cast<std::size_t>(x)],
                              [&](int k) { return mask(k, m); });
  }

  int width_, height_;
  std::int64_t canvas_width_, canvas_height_, radius_, cx_, cy_;
  std::vector<std::int64_t> half_;
  std::vector<oracle::Window> columns_, rows_;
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
    GTEST_SKIP() << "a large photo takes seconds; set "
                    "RONDELO_LARGE_TESTS=1 to run it";
  convert_and_check(GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargePhotos,
                         testing::Values(PictureSize{6000, 4000},
                                         PictureSize{6000, 6000}),
                         size_name);

}  // namespace
