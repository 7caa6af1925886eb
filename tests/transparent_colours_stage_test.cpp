// What the fully transparent pixels of a written picture hold: the colours
// of the nearest visible pixel of their row, or of the nearest row with a
// visible pixel, and nothing of what the picture had there.
#include "imaging/transparent_colours_stage.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/rows/memory_stage.h"
#include "tests/support/fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

// A pixel as a row stores it: B G R A.
using Pixel = std::array<unsigned char, 4>;

std::vector<unsigned char> row_of(const std::vector<Pixel>& pixels) {
  std::vector<unsigned char> row;
  for (const Pixel& pixel : pixels)
    row.insert(row.end(), pixel.begin(), pixel.end());
  return row;
}

constexpr Pixel kHidden{200, 201, 202, 0};  // a colour that must not stay

struct RowCase {
  const char* name;
  std::vector<Pixel> row;
  bool visible;
  std::vector<Pixel> expected;
};

void PrintTo(const RowCase& c, std::ostream* out) { *out << c.name; }

class RowExtension : public testing::TestWithParam<RowCase> {};

TEST_P(RowExtension, GivesEachTransparentPixelItsNearestVisibleColour) {
  std::vector<unsigned char> row = row_of(GetParam().row);
  EXPECT_EQ(extend_visible_colours(row.data(),
                                   static_cast<int>(GetParam().row.size())),
            GetParam().visible);
  EXPECT_EQ(row, row_of(GetParam().expected));
}

const Pixel a{1, 2, 3, 255}, b{4, 5, 6, 7};

INSTANTIATE_TEST_SUITE_P(
    Rows, RowExtension,
    testing::Values(
        // Between two visible pixels: the nearer one, the left on a tie.
        RowCase{"tie_takes_left",
                {a, kHidden, kHidden, b},
                true,
                {a, {1, 2, 3, 0}, {4, 5, 6, 0}, b}},
        RowCase{"odd_gap",
                {a, kHidden, kHidden, kHidden, b},
                true,
                {a, {1, 2, 3, 0}, {1, 2, 3, 0}, {4, 5, 6, 0}, b}},
        // Before the first and after the last visible pixel.
        RowCase{"ends",
                {kHidden, kHidden, b, kHidden},
                true,
                {{4, 5, 6, 0}, {4, 5, 6, 0}, b, {4, 5, 6, 0}}},
        // Any alpha above 0 is visible and keeps its colour.
        RowCase{"all_visible", {b, a}, true, {b, a}},
        RowCase{"none_visible", {kHidden, kHidden}, false, {kHidden, kHidden}}),
    [](const auto& info) { return std::string(info.param.name); });

// The rows of a picture given top first, through the replacement, top first.
std::vector<std::vector<unsigned char>> replaced(
    const std::vector<std::vector<Pixel>>& rows_from_top) {
  const int height = static_cast<int>(rows_from_top.size());
  const int width = static_cast<int>(rows_from_top.front().size());
  std::shared_ptr<StoredStage> store = StoredStage::make(width, height, 32);
  for (int y = 0; y < height; ++y) {
    const std::vector<unsigned char> row = row_of(rows_from_top[y]);
    std::memcpy(store->bits() + (height - 1 - y) * store->pitch(), row.data(),
                row.size());
  }
  const StagePtr result = make_transparent_colours_stage(store);
  std::vector<std::vector<unsigned char>> out;
  if (!result) return out;
  ReaderHandle reader = result->reader();
  for (int y = height - 1; y >= 0; --y) {
    out.emplace_back(result->row_bytes());
    reader->read(y, out.back().data());
  }
  return out;
}

TEST(PictureExtension, EmptyRowsTakeTheNearestVisibleRowTheUpperOnATie) {
  const Pixel h = kHidden;
  const std::vector<std::vector<Pixel>> picture = {
      {h, h},  // above everything: the first visible row's colours
      {h, a},  // visible
      {h, h},  // between, nearer the upper visible row
      {h, h},  // between, as near to both: the upper one
      {h, h},  // between, nearer the lower visible row
      {b, h},  // visible
      {h, h},  // below everything: the last visible row's colours
  };
  const Pixel a0{1, 2, 3, 0}, b0{4, 5, 6, 0};
  const std::vector<std::vector<unsigned char>> expected = {
      row_of({a0, a0}), row_of({a0, a}), row_of({a0, a0}), row_of({a0, a0}),
      row_of({b0, b0}), row_of({b, b0}), row_of({b0, b0})};
  EXPECT_EQ(replaced(picture), expected);
}

TEST(PictureExtension, WithNothingVisibleEveryPixelIsTransparentBlack) {
  const std::vector<std::vector<Pixel>> picture = {{kHidden, kHidden},
                                                   {kHidden, kHidden}};
  const std::vector<unsigned char> black(8, 0);
  EXPECT_EQ(replaced(picture),
            (std::vector<std::vector<unsigned char>>{black, black}));
}

// The whole program on a grey photo with a bright red square in a corner,
// far outside the circle, and a wide strip above and below it: no trace of
// the square is left in any channel, and every visible pixel keeps its
// colour.
TEST(CutAwayPhoto, LeavesNoTraceOfWhatTheCircleCutAway) {
  TempDir dir;
  constexpr int kWidth = 80, kHeight = 120;
  const std::vector<unsigned char> jpeg = encode_jpeg(
      kWidth, kHeight,
      [](int x, int y) {
        const bool square = x < 12 && y < 12;
        return square ? std::array<unsigned char, 4>{255, 0, 0, 0}
                      : std::array<unsigned char, 4>{128, 128, 128, 0};
      },
      JCS_RGB, JCS_YCbCr, false, 95);
  write_bytes(dir.file("photo.jpg"), jpeg);
  ProgramOptions options;
  options.script = {"dialog " + dir.file("photo.jpg").string(),
                    "dialog " + dir.file("round.png").string()};
  ASSERT_EQ(run_program(options, dir.path()).exit_status, 0);
  const std::optional<DecodedPng> png = read_png(dir.file("round.png"));
  ASSERT_TRUE(png.has_value());
  int transparent = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const std::array<unsigned char, 4> p = png->rgba(x, y);
      if (p[3] == 0) ++transparent;
      // The circle's rim is grey: red well above green shows the square.
      EXPECT_LT(static_cast<int>(p[0]) - static_cast<int>(p[1]), 40)
          << x << ", " << y;
    }
  }
  // The rows above and below the circle (120 high, a 64 pixel circle) are
  // transparent.
  EXPECT_GT(transparent, kWidth * 40);
}

}  // namespace
