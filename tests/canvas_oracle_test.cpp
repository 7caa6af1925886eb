// The canvas makes its rows in bands on the worker pool; here the boxes,
// circles and drawn images it makes are checked against the oracle's
// pixel-by-pixel canvas (tests/support/oracle) for 1, 2 and many threads,
// with shapes that reach past the canvas. The oracle walks its circle as the
// canvas does, so a mistake in that walk would be shared: the oracle's
// circle and the canvas's are both checked against the closed rule of the
// filled circle, at small radii and at the large photos' radii.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/canvas.h"
#include "imaging/image.h"
#include "imaging/rows/worker_pool.h"
#include "tests/support/oracle.h"
#include "tests/support/oracle_cases.h"

namespace {

using oracle::Picture;

// A pure filter that changes every channel, depends on where the pixel lies
// and what it holds, and gives another result when applied twice: a pixel
// skipped, processed twice or given the wrong coordinates shows.
Colour scramble(int x, int y, Colour source, Colour target) {
  return (target * 2654435761u) ^ (static_cast<Colour>(x) * 40503u) ^
         (static_cast<Colour>(y) * 9973u) ^ (source >> 7);
}

class CanvasOracle : public testing::TestWithParam<Threads> {
 protected:
  void SetUp() override {
    set_worker_count(GetParam().count);
    image_startup();
  }
  void TearDown() override {
    canvas_close();
    image_shutdown();
    set_worker_count(0);
  }

  // Creates `number` at the size and depth and fills its bytes with
  // picture_bytes.
  static void make_picture(int number, int width, int height, int depth,
                           unsigned seed) {
    ASSERT_NE(image_create(number, width, height, depth), 0);
    Image& store = *image_lookup(number)->image;
    const std::vector<unsigned char> bytes =
        picture_bytes(store.pitch(), (depth / 8) * width, height, seed);
    std::memcpy(store.bits(), bytes.data(), bytes.size());
    // Rows made from a drawing carry no padding of their own: zero it.
    clear_padding(store, (depth / 8) * width);
  }
};

constexpr int kCanvasWidth = 701, kCanvasHeight = 503;

TEST_P(CanvasOracle, BoxesMatchTheModel) {
  const struct {
    int x, y, w, h;
  } boxes[] = {{0, 0, kCanvasWidth, kCanvasHeight},
               {650, 480, -700, -600},  // back past the top-left corner
               {-30, 100, 800, 57},     // wider than the canvas
               {13, -9, 1, 600},        // one column
               {5, 400, 690, 1}};       // one row
  for (const int depth : {32, 24}) {
    for (const auto& b : boxes) {
      SCOPED_TRACE(testing::Message() << b.x << ", " << b.y << ", " << b.w
                                      << ", " << b.h << " at " << depth);
      make_picture(1, kCanvasWidth, kCanvasHeight, depth, b.x + 1000);
      Picture model = Picture::of(1);
      model.box(b.x, b.y, b.w, b.h, scramble);
      ASSERT_NE(canvas_open(1), 0);
      canvas_set_filter(scramble);
      canvas_box(b.x, b.y, b.w, b.h);
      canvas_close();
      EXPECT_TRUE(model.matches(1));
    }
  }
}

TEST_P(CanvasOracle, CirclesMatchTheModel) {
  const struct {
    int cx, cy, r;
  } circles[] = {
      {350, 251, 230},   // inside
      {650, 30, 400},    // past the top and right edges
      {-50, 480, 300},   // centre left of the canvas, past the bottom
      {350, 251, 600},   // past every edge
      {350, 251, 250},   // touching the top and bottom edges
      {350, 251, 0},     // the centre, twice
      {100, 100, -40},   // two pixels, each twice
      {690, 251, -20},   // one of them off the canvas
      {800, 900, 2000},  // centre beyond the bottom-right corner
  };
  for (const int depth : {32, 24}) {
    for (const auto& c : circles) {
      SCOPED_TRACE(testing::Message()
                   << c.cx << ", " << c.cy << ", r " << c.r << " at " << depth);
      make_picture(1, kCanvasWidth, kCanvasHeight, depth, c.r + 77);
      Picture model = Picture::of(1);
      model.circle(c.cx, c.cy, c.r, scramble);
      ASSERT_NE(canvas_open(1), 0);
      canvas_set_filter(scramble);
      canvas_circle(c.cx, c.cy, c.r);
      canvas_close();
      EXPECT_TRUE(model.matches(1));
    }
  }
}

TEST_P(CanvasOracle, DrawnImagesMatchTheModel) {
  const struct {
    int width, height, depth, x, y;
  } sources[] = {
      {kCanvasWidth, kCanvasHeight, 24, 0, 0},  // the conversion's copy
      {611, 433, 24, 50, -20},
      {800, 600, 32, -60, -45},  // larger than the canvas
      {333, 444, 32, 500, 300},  // past the bottom-right corner
  };
  for (const int canvas_depth : {32, 24}) {
    for (const auto& s : sources) {
      SCOPED_TRACE(testing::Message()
                   << s.width << "x" << s.height << " at " << s.depth << " to ("
                   << s.x << ", " << s.y << ") on " << canvas_depth);
      make_picture(0, s.width, s.height, s.depth, s.width);
      make_picture(1, kCanvasWidth, kCanvasHeight, canvas_depth, s.height);
      Picture model = Picture::of(1);
      model.draw(Picture::of(0), s.x, s.y);
      ASSERT_NE(canvas_open(1), 0);
      canvas_draw_image(0, s.x, s.y);
      canvas_close();
      EXPECT_TRUE(model.matches(1));
    }
  }
}

// An image drawn onto itself, overlapping: the rows are copied one after the
// other from the top, each reading what the rows before it wrote.
TEST_P(CanvasOracle, ImageDrawnOntoItselfMatchesTheModel) {
  for (const int offset : {3, -3}) {
    SCOPED_TRACE(offset);
    make_picture(1, kCanvasWidth, kCanvasHeight, 32, 5);
    Picture walked = Picture::of(1);
    for (std::int64_t sy = 0; sy < walked.height; ++sy) {
      for (std::int64_t sx = 0; sx < walked.width; ++sx) {
        const std::int64_t tx = sx + offset, ty = sy + offset;
        if (tx < 0 || ty < 0 || tx >= walked.width || ty >= walked.height)
          continue;
        const unsigned char* from = walked.pixel(sx, sy);
        const unsigned char colours[3] = {from[0], from[1], from[2]};
        std::copy(colours, colours + 3, walked.pixel(tx, ty));
      }
    }
    ASSERT_NE(canvas_open(1), 0);
    canvas_draw_image(1, offset, offset);
    canvas_close();
    EXPECT_TRUE(walked.matches(1));
  }
}

TEST_P(CanvasOracle, FilledImagesHaveTheirColourEverywhere) {
  const struct {
    int width, height, depth;
    Colour background;
    unsigned char pixel[4];  // stored bytes: blue, green, red, alpha
  } cases[] = {{1001, 777, 32, 0, {0, 0, 0, 255}},
               {1001, 777, 32, 0x80123456u, {0x12, 0x34, 0x56, 255}},
               {1001, 777, 32, 0xFFFFFFFFu, {0, 0, 0, 0}},
               {1001, 777, 24, 0x00123456u, {0x12, 0x34, 0x56, 0}},
               {999, 1, 24, 0x00ABCDEFu, {0xAB, 0xCD, 0xEF, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at "
                                    << c.depth << ", " << c.background);
    ASSERT_NE(image_create(1, c.width, c.height, c.depth, c.background), 0);
    const Image& store = *image_lookup(1)->image;
    const std::size_t q = c.depth / 8;
    std::vector<unsigned char> expected(store.size_bytes(), 0);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x)
        std::copy(c.pixel, c.pixel + q,
                  expected.data() + y * store.pitch() + x * q);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), store.bits()));
  }
}

// The conversion's pixel stages end to end on an odd-sized picture: enlarge,
// create, draw, clear, circle, reduce.
TEST_P(CanvasOracle, ConversionStagesMatchTheReference) {
  const int width = 187, height = 141;
  make_picture(0, width, height, 24, 11);
  const int big_width = 4 * width, big_height = 4 * height;

  const oracle::Conversion expected = oracle::conversion(Picture::of(0));
  const int radius = (std::min(big_width, big_height) - 64) / 2;

  ASSERT_NE(image_resize(0, big_width, big_height, ResizeMode::kSmooth), 0);
  EXPECT_TRUE(expected.enlarged.matches(0)) << "enlargement";
  ASSERT_NE(image_create(1, big_width, big_height, 32), 0);
  ASSERT_NE(canvas_open(1), 0);
  canvas_draw_image(0, 0, 0);
  image_free(0);
  canvas_set_filter(ClearFilter);
  canvas_box(0, 0, big_width, big_height);
  canvas_set_filter(OpaqueFilter);
  canvas_circle(big_width / 2, big_height / 2, radius);
  canvas_close();
  EXPECT_TRUE(expected.mask.matches(1)) << "mask";
  ASSERT_NE(image_resize(1, width, height, ResizeMode::kSmooth), 0);
  EXPECT_TRUE(expected.result.matches(1)) << "reduction";
}

INSTANTIATE_TEST_SUITE_P(Threads, CanvasOracle,
                         testing::ValuesIn(kThreadCounts),
                         [](const testing::TestParamInfo<Threads>& info) {
                           return std::string(info.param.name) + "_threads";
                         });

// --- The circle against its rule ---------------------------------------------

// Which pixels the filled circle of radius r >= 1 covers, by a rule of its
// own rather than the walk that draws it: the pixel dx columns and dy rows
// from the centre pixel is covered when the middle of its inner side, the
// point half a pixel from its centre towards the circle's centre along the
// larger of |dx| and |dy| (m; the smaller is n), lies strictly inside the
// circle: (m - 1/2)^2 + n^2 < r^2, for whole numbers dx^2 + dy^2 - m < r^2.
//
// That covers every pixel whose centre lies inside or on the circle
// (dx^2 + dy^2 <= r^2), and beyond them, by design, the rim pixels whose
// centres lie just outside it, r^2 < dx^2 + dy^2 < r^2 + m: the walk
// chooses between the two neighbours of a row's end (of a column's end on
// the flat caps) by the point midway between them, not by their centres, so
// a pixel whose inner half the circle holds is drawn. At radius 1 that is
// the plus of 5 pixels (the diagonal ones give 2 - 1, not below 1), at
// radius 2 the 5 x 5 square less its corners (8 - 2 = 6 is not below 4).
bool inner_side_inside(std::int64_t dx, std::int64_t dy, std::int64_t r) {
  const std::int64_t x = std::llabs(dx), y = std::llabs(dy);
  return x * x + y * y - std::max(x, y) < r * r;
}

// How often the circle's runs about (0, 0) visit each pixel of rows
// first .. first + rows - 1 and columns -r - 2 .. r + 2, row by row.
std::vector<int> oracle_visits(std::int64_t r, std::int64_t first,
                               std::int64_t rows) {
  const std::int64_t width = 2 * r + 5, left = -r - 2;
  std::vector<int> visits(static_cast<std::size_t>(width * rows), 0);
  const auto visit = [&](std::int64_t x, std::int64_t y) {
    ASSERT_TRUE(x >= left && x < left + width) << "x " << x << " y " << y;
    ++visits[static_cast<std::size_t>((y - first) * width + x - left)];
  };
  for (const oracle::Run& run : oracle::circle_runs(0, 0, r)) {
    if (run.horizontal) {
      if (run.y < first || run.y >= first + rows) continue;
      for (std::int64_t k = 0; k < run.length; ++k) visit(run.x + k, run.y);
    } else {
      const std::int64_t top = std::max(run.y, first);
      const std::int64_t end = std::min(run.y + run.length, first + rows);
      for (std::int64_t y = top; y < end; ++y) visit(run.x, y);
    }
  }
  return visits;
}

// Every pixel of the rows that the rule covers is visited once, and no other
// pixel: every radius up to 200 whole, with a row and a column beyond the
// circle on each side; the photos' radii (7968 and 11968, where the walk's
// quantities pass 2^40) on rows at each cap, about 45 degrees and about the
// centre row.
TEST(OracleCircle, VisitsThePixelsOfTheRuleOnce) {
  const auto check = [](std::int64_t r, std::int64_t first, std::int64_t rows) {
    SCOPED_TRACE(testing::Message() << "r " << r << ", rows from " << first);
    const std::vector<int> visits = oracle_visits(r, first, rows);
    const std::int64_t width = 2 * r + 5;
    for (std::int64_t j = 0; j < rows; ++j)
      for (std::int64_t i = 0; i < width; ++i) {
        const std::int64_t dx = i - r - 2, dy = first + j;
        ASSERT_EQ(visits[static_cast<std::size_t>(j * width + i)],
                  inner_side_inside(dx, dy, r) ? 1 : 0)
            << "pixel (" << dx << ", " << dy << ")";
      }
  };
  for (std::int64_t r = 1; r <= 200; ++r)
    ASSERT_NO_FATAL_FAILURE(check(r, -r - 1, 2 * r + 3));
  for (const std::int64_t r : {1000, 7968, 11968})
    for (const std::int64_t first :
         {-r - 1, -r * 7 / 10, std::int64_t{-24}, r * 7 / 10 - 24, r - 46})
      ASSERT_NO_FATAL_FAILURE(check(r, first, 48));
}

// How often the filter was called for each pixel of the strip canvas.
std::vector<int> g_calls;
int g_strip_width = 0;
int g_strip_height = 0;
int g_off_strip = 0;

Colour count_call(int x, int y, Colour, Colour target) {
  if (x < 0 || y < 0 || x >= g_strip_width || y >= g_strip_height)
    ++g_off_strip;
  else
    ++g_calls[static_cast<std::size_t>(y) * g_strip_width + x];
  return target;
}

class CircleSpans : public testing::Test {
 protected:
  // The counting filter keeps one list: every row is made on the calling
  // thread.
  void SetUp() override {
    set_worker_count(1);
    image_startup();
  }
  void TearDown() override {
    canvas_close();
    image_shutdown();
    set_worker_count(0);
  }

  // Draws the canvas's circle of radius r through the counting filter on a
  // canvas of 2r + 3 columns and `rows` rows whose row j lies d = first + j
  // below the centre.
  static void draw_strip(int r, int first, int rows) {
    g_strip_width = 2 * r + 3;
    g_strip_height = rows;
    g_calls.assign(static_cast<std::size_t>(g_strip_width) * rows, 0);
    g_off_strip = 0;
    ASSERT_NE(image_create(1, g_strip_width, rows, 32), 0);
    ASSERT_NE(canvas_open(1), 0);
    canvas_set_filter(count_call);
    canvas_circle(r + 1, -first, r);
    canvas_close();
    ASSERT_NE(image_lookup(1)->image->bits(), nullptr);  // runs the filter
    image_free(1);
  }
};

// The canvas covers the pixels of the rule, each once, and no other, at
// small radii and at the large photos' radii: rows near the centre, at 45
// degrees and at the cap, one row past it.
TEST_F(CircleSpans, TheCanvasCoversThePixelsOfTheRule) {
  for (const int r : {1, 2, 4, 5, 10, 37, 1000, 7968, 11968}) {
    for (const int first : {0, r * 7 / 10, std::max(0, r - 46)}) {
      SCOPED_TRACE(testing::Message() << "r " << r << ", from d = " << first);
      const int rows = std::min(48, r + 2 - first);
      ASSERT_NO_FATAL_FAILURE(draw_strip(r, first, rows));
      ASSERT_EQ(g_off_strip, 0);
      for (int j = 0; j < rows; ++j) {
        const std::int64_t d = first + j;
        for (int x = 0; x < g_strip_width; ++x) {
          const bool covered = inner_side_inside(x - (r + 1), d, r);
          ASSERT_EQ(g_calls[static_cast<std::size_t>(j) * g_strip_width + x],
                    covered ? 1 : 0)
              << "pixel " << x << " on d = " << d;
        }
      }
    }
  }
}

}  // namespace
