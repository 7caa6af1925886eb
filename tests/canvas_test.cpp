// The canvas: which pixels boxes and circles cover and in which order, what
// the filters receive and store, copying an image, and the circle mask the
// conversion draws.
#include "imaging/canvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <ostream>
#include <set>
#include <utility>
#include <vector>

#include "imaging/image.h"
#include "imaging/resample.h"
#include "imaging/rows/worker_pool.h"
#include "tests/support/printed_name.h"

namespace {

constexpr Colour kWhite = 0xFFFFFFFFu;
constexpr Colour kTransparent = 0xFFFFFFFFu;  // background of a clear image

// --- Recording what the filters receive --------------------------------------

struct Plot {
  int x, y;
  Colour source, target;
};

using Point = std::pair<int, int>;  // (x, y)

std::vector<Plot> g_plots;

// Records every call and leaves the pixel as it is.
Colour record_plot(int x, int y, Colour source, Colour target) {
  g_plots.push_back({x, y, source, target});
  return target;
}

std::vector<Point> points_of(const std::vector<Plot>& plots) {
  std::vector<Point> points;
  for (const Plot& plot : plots) points.emplace_back(plot.x, plot.y);
  return points;
}

// The filter runs when rows are made, in no fixed order of rows: the points
// a shape visits, each as often as it is visited, sorted.
std::vector<Point> sorted(std::vector<Point> points) {
  std::sort(points.begin(), points.end());
  return points;
}

// Makes the rows of an image, and so runs the filters of what was drawn.
void make_rows(int number) {
  ASSERT_NE(image_lookup(number)->image->bits(), nullptr);
}

// Counting calls per pixel without keeping a list, for big circles.
std::vector<int> g_counts;
int g_count_width = 0;
int g_off_canvas = 0;
int g_count_height = 0;

Colour count_plot(int x, int y, Colour, Colour target) {
  if (x < 0 || y < 0 || x >= g_count_width || y >= g_count_height)
    ++g_off_canvas;
  else
    ++g_counts[static_cast<std::size_t>(y) * g_count_width + x];
  return target;
}

// --- Pixels in canvas coordinates (rows from the top) -----------------------

struct Bgra {
  int blue, green, red, alpha;  // alpha -1 on a 24-bit image
  bool operator==(const Bgra&) const = default;
};

unsigned char* pixel_of(int number, int x, int y) {
  Image& store = *image_lookup(number)->image;
  const std::size_t row = static_cast<std::size_t>(store.height() - 1 - y);
  return store.bits() + row * store.pitch() +
         static_cast<std::size_t>(x) * (store.bits_per_pixel() / 8);
}

Bgra read_pixel(int number, int x, int y) {
  const unsigned char* p = pixel_of(number, x, y);
  const bool alpha = image_lookup(number)->image->bits_per_pixel() == 32;
  return {p[0], p[1], p[2], alpha ? p[3] : -1};
}

void write_pixel(int number, int x, int y, const Bgra& value) {
  unsigned char* p = pixel_of(number, x, y);
  p[0] = static_cast<unsigned char>(value.blue);
  p[1] = static_cast<unsigned char>(value.green);
  p[2] = static_cast<unsigned char>(value.red);
  if (image_lookup(number)->image->bits_per_pixel() == 32)
    p[3] = static_cast<unsigned char>(value.alpha);
}

// A colour pattern that differs from pixel to pixel.
Bgra pattern(int x, int y) {
  return {(10 + x) & 0xFF, (50 + 3 * y) & 0xFF, (100 + x + 7 * y) & 0xFF, 77};
}

void paint_pattern(int number) {
  for (int y = 0; y < image_height(number); ++y)
    for (int x = 0; x < image_width(number); ++x)
      write_pixel(number, x, y, pattern(x, y));
}

class Canvas : public testing::Test {
 protected:
  // The recording filters keep lists, which rows made at once on several
  // threads would share: every row is made on the calling thread here.
  void SetUp() override {
    set_worker_count(1);
    image_startup();
    g_plots.clear();
  }
  void TearDown() override {
    canvas_close();
    image_shutdown();
    set_worker_count(0);
  }

  // The plots of a circle drawn through the recording filter on a fresh
  // width x height 32-bit canvas.
  static std::vector<Plot> circle_plots(int width, int height, int cx, int cy,
                                        int r) {
    g_plots.clear();
    EXPECT_NE(image_create(1, width, height, 32), 0);
    EXPECT_NE(canvas_open(1), 0);
    canvas_set_filter(record_plot);
    canvas_circle(cx, cy, r);
    canvas_close();
    make_rows(1);
    return g_plots;
  }

  static std::vector<Plot> box_plots(int width, int height, int x, int y, int w,
                                     int h) {
    g_plots.clear();
    EXPECT_NE(image_create(1, width, height, 32), 0);
    EXPECT_NE(canvas_open(1), 0);
    canvas_set_filter(record_plot);
    canvas_box(x, y, w, h);
    canvas_close();
    make_rows(1);
    return g_plots;
  }

  // How often each pixel of a width x height canvas was passed to the filter
  // by a circle; `off_canvas` counts calls outside it.
  static std::vector<int> circle_counts(int width, int height, int cx, int cy,
                                        int r, int& off_canvas) {
    g_counts.assign(static_cast<std::size_t>(width) * height, 0);
    g_count_width = width;
    g_count_height = height;
    g_off_canvas = 0;
    EXPECT_NE(image_create(1, width, height, 32), 0);
    EXPECT_NE(canvas_open(1), 0);
    canvas_set_filter(count_plot);
    canvas_circle(cx, cy, r);
    canvas_close();
    make_rows(1);
    image_free(1);
    off_canvas = g_off_canvas;
    return g_counts;
  }
};

// --- Circle: covered sets ----------------------------------------------------

struct CoveredCase {
  int r;
  std::vector<int> half_widths;  // for d = 0 .. r
  int pixels;
};

void PrintTo(const CoveredCase& c, std::ostream* out) {
  *out << "radius " << c.r << ", " << c.pixels << " pixels";
}

class CircleCoveredSet : public Canvas,
                         public testing::WithParamInterface<CoveredCase> {};

TEST_P(CircleCoveredSet, HasTheHalfWidthsOfEachRowOnce) {
  const CoveredCase& c = GetParam();
  const int cx = 20, cy = 21;
  const std::vector<Plot> plots = circle_plots(41, 43, cx, cy, c.r);
  EXPECT_EQ(static_cast<int>(plots.size()), c.pixels);
  std::map<Point, int> seen;
  for (const Plot& plot : plots) {
    ++seen[{plot.x, plot.y}];
    EXPECT_EQ(plot.source, kWhite);
  }
  std::map<Point, int> expected;
  for (int d = 0; d <= c.r; ++d) {
    const int a = c.half_widths[d];
    for (int x = cx - a; x <= cx + a; ++x) {
      expected[{x, cy + d}] = 1;
      expected[{x, cy - d}] = 1;
    }
  }
  EXPECT_EQ(seen, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Radii, CircleCoveredSet,
    testing::Values(CoveredCase{1, {1, 0}, 5}, CoveredCase{2, {2, 2, 1}, 21},
                    CoveredCase{3, {3, 3, 2, 1}, 37},
                    CoveredCase{4, {4, 4, 3, 3, 1}, 61},
                    CoveredCase{5, {5, 5, 5, 4, 3, 2}, 97},
                    CoveredCase{
                        10, {10, 10, 10, 10, 9, 9, 8, 7, 6, 5, 3}, 349}),
    PrintedName());

// For every radius: each pixel once, rows cy - r .. cy + r, one span per row
// symmetric about cx and the same on rows cy - d and cy + d, everything
// within r of the centre covered and nothing at r^2 + r or beyond.
TEST_F(Canvas, CircleCoveredSetPropertiesHoldForManyRadii) {
  std::vector<int> radii;
  for (int r = 1; r <= 160; ++r) radii.push_back(r);
  for (int r : {255, 256, 511, 640, 1000}) radii.push_back(r);
  for (int r : radii) {
    SCOPED_TRACE(r);
    const int side = 2 * r + 3, c = r + 1;
    int off = 0;
    const std::vector<int> counts = circle_counts(side, side, c, c, r, off);
    ASSERT_EQ(off, 0);
    std::vector<int> half_width(side, -1);
    bool ok = true;
    for (int y = 0; y < side && ok; ++y) {
      int left = -1, right = -1;
      for (int x = 0; x < side; ++x) {
        const int n = counts[static_cast<std::size_t>(y) * side + x];
        const std::int64_t dx = x - c, dy = y - c;
        const std::int64_t d2 = dx * dx + dy * dy;
        const std::int64_t r2 = std::int64_t{r} * r;
        if (n > 1 || (d2 <= r2 && n == 0) || (d2 >= r2 + r && n == 1)) {
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") count " << n;
          ok = false;
          break;
        }
        if (n == 1) {
          if (left < 0) left = x;
          if (right >= 0 && right != x - 1) {
            ADD_FAILURE() << "row " << y << " is broken";
            ok = false;
          }
          right = x;
        }
      }
      if (left >= 0) {
        EXPECT_EQ(c - left, right - c) << "row " << y;
        half_width[y] = right - c;
      }
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(half_width[c - r - 1], -1);
    EXPECT_EQ(half_width[c + r + 1], -1);
    for (int d = 0; d <= r; ++d) {
      EXPECT_GE(half_width[c + d], 0) << d;
      EXPECT_EQ(half_width[c - d], half_width[c + d]) << d;
    }
  }
}

// --- Circle: processing order ------------------------------------------------

struct OrderCase {
  const char* name;
  int width, height, cx, cy, r;
  std::vector<Point> order;
};

void PrintTo(const OrderCase& c, std::ostream* out) {
  *out << "centre " << c.cx << ", " << c.cy << " radius " << c.r << " on "
       << c.width << " x " << c.height;
}

std::vector<Point> row(int x0, int x1, int y) {
  std::vector<Point> points;
  for (int x = x0; x <= x1; ++x) points.emplace_back(x, y);
  return points;
}

std::vector<Point> joined(std::initializer_list<std::vector<Point>> parts) {
  std::vector<Point> all;
  for (const auto& part : parts)
    all.insert(all.end(), part.begin(), part.end());
  return all;
}

class CircleOrder : public Canvas,
                    public testing::WithParamInterface<OrderCase> {};

TEST_P(CircleOrder, ProcessesExactlyThesePixels) {
  const OrderCase& c = GetParam();
  EXPECT_EQ(sorted(points_of(circle_plots(c.width, c.height, c.cx, c.cy, c.r))),
            sorted(c.order));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CircleOrder,
    testing::Values(
        // Rows 20, 21, 19, then single-pixel vertical runs for the caps.
        OrderCase{"radius2", 40, 40, 20, 20, 2,
                  joined({row(18, 22, 20),
                          row(18, 22, 21),
                          row(18, 22, 19),
                          {{21, 22},
                           {21, 18},
                           {19, 22},
                           {19, 18},
                           {20, 22},
                           {20, 18}}})},
        OrderCase{"radius1", 40, 40, 20, 20, 1,
                  joined({row(19, 21, 20), {{20, 21}, {20, 19}}})},
        OrderCase{"radius0", 40, 40, 7, 9, 0, {{7, 9}, {7, 9}}},
        OrderCase{"minus12",
                  40,
                  40,
                  20,
                  20,
                  -12,
                  {{8, 20}, {8, 20}, {32, 20}, {32, 20}}},
        // The 8 x 8 picture: the right pixel (32, 16) is off the canvas.
        OrderCase{"minus16", 32, 32, 16, 16, -16, {{0, 16}, {0, 16}}},
        // The 5 x 5 picture: both pixels off the canvas.
        OrderCase{"minus22", 20, 20, 10, 10, -22, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A circle clipped by the canvas processes the same pixels as the unclipped
// circle does, less those off the canvas.
struct ClipCase {
  int width, height, cx, cy, r;
};

void PrintTo(const ClipCase& c, std::ostream* out) {
  *out << "centre " << c.cx << ", " << c.cy << " radius " << c.r << " on "
       << c.width << " x " << c.height;
}

class CircleClipping : public Canvas,
                       public testing::WithParamInterface<ClipCase> {};

TEST_P(CircleClipping, KeepsOnlyOnCanvasPixels) {
  const ClipCase& c = GetParam();
  constexpr int kMargin = 64;
  std::vector<Point> expected;
  for (const Plot& plot :
       circle_plots(c.width + 2 * kMargin, c.height + 2 * kMargin,
                    c.cx + kMargin, c.cy + kMargin, c.r)) {
    const int x = plot.x - kMargin, y = plot.y - kMargin;
    if (x >= 0 && y >= 0 && x < c.width && y < c.height)
      expected.emplace_back(x, y);
  }
  const std::vector<Point> clipped =
      points_of(circle_plots(c.width, c.height, c.cx, c.cy, c.r));
  EXPECT_EQ(sorted(clipped), sorted(expected));
  if (c.r > 0) {
    // Each pixel once.
    EXPECT_EQ(std::set<Point>(clipped.begin(), clipped.end()).size(),
              clipped.size());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CircleClipping,
    testing::Values(ClipCase{10, 8, 5, 4, 12},     // past every edge
                    ClipCase{10, 8, 5, 4, 6},      // past top and bottom
                    ClipCase{10, 8, -3, 4, 6},     // centre left of the canvas
                    ClipCase{10, 8, 12, -2, 5},    // centre above and right
                    ClipCase{10, 8, 5, 20, 13},    // only the top cap reaches
                    ClipCase{10, 8, -40, -40, 5},  // entirely off
                    ClipCase{1, 1, 0, 0, 3}, ClipCase{10, 8, 0, 0, -5},
                    ClipCase{10, 8, 9, 7, -9}),
    PrintedName());

TEST_F(Canvas, CircleCoveringTheCanvasProcessesEveryPixelOnce) {
  for (int r : {40, 1000, 1 << 19}) {
    SCOPED_TRACE(r);
    int off = 0;
    const std::vector<int> counts = circle_counts(16, 12, 8, 6, r, off);
    EXPECT_EQ(off, 0);
    EXPECT_EQ(std::count(counts.begin(), counts.end(), 1), 16 * 12);
  }
}

TEST_F(Canvas, CircleBeyondTheRadiusLimitDrawsNothing) {
  // The midpoint quantities of larger radii do not fit 64 bits.
  for (int r : {(1 << 19) + 1, INT_MAX, INT_MIN, -(1 << 19) - 1}) {
    SCOPED_TRACE(r);
    EXPECT_TRUE(circle_plots(16, 12, 8, 6, r).empty());
  }
  // The largest negative radius still plots its two (clipped) pixels.
  EXPECT_EQ(points_of(circle_plots(16, 12, (1 << 19) + 3, 6, -(1 << 19))),
            (std::vector<Point>{{3, 6}, {3, 6}}));
}

TEST_F(Canvas, CircleAtExtremeCentresStaysOnTheCanvas) {
  for (const Point& centre : std::vector<Point>{{INT_MAX, INT_MAX},
                                                {INT_MIN, INT_MIN},
                                                {INT_MAX, 5},
                                                {5, INT_MIN}}) {
    EXPECT_TRUE(circle_plots(16, 12, centre.first, centre.second, 30).empty());
  }
}

// --- The circle mask of the conversion ---------------------------------------

// Draws the mask on a size x size canvas as the conversion run does: copy the
// enlarged picture, release it, clear every alpha, make the circle opaque.
// Checks that the colours are the picture's and every alpha is 0 or 255, and
// returns the opaque pixels.
std::set<Point> draw_mask(int width, int height) {
  EXPECT_NE(image_create(0, width, height, 24), 0);
  paint_pattern(0);
  EXPECT_NE(image_create(1, width, height, 32), 0);
  EXPECT_NE(canvas_open(1), 0);
  canvas_draw_image(0, 0, 0);
  image_free(0);
  canvas_set_filter(ClearFilter);
  canvas_box(0, 0, width, height);
  canvas_set_filter(OpaqueFilter);
  canvas_circle(width / 2, height / 2, (std::min(width, height) - 64) / 2);
  canvas_close();
  std::set<Point> opaque;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Bgra pixel = read_pixel(1, x, y);
      Bgra colour = pattern(x, y);
      colour.alpha = pixel.alpha;
      EXPECT_EQ(pixel, colour) << x << ", " << y;
      if (pixel.alpha == 255)
        opaque.emplace(x, y);
      else
        EXPECT_EQ(pixel.alpha, 0) << x << ", " << y;
    }
  }
  return opaque;
}

struct MaskCase {
  const char* name;
  int side;
  std::set<Point> opaque;
};

void PrintTo(const MaskCase& c, std::ostream* out) {
  *out << c.side << " x " << c.side << " canvas, " << c.opaque.size()
       << " opaque";
}

class SmallPictureMask : public Canvas,
                         public testing::WithParamInterface<MaskCase> {};

TEST_P(SmallPictureMask, HasOnlyTheseOpaquePixels) {
  EXPECT_EQ(draw_mask(GetParam().side, GetParam().side), GetParam().opaque);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, SmallPictureMask,
    testing::Values(MaskCase{"picture10", 40, {{8, 20}, {32, 20}}},
                    MaskCase{"picture8", 32, {{0, 16}}},
                    MaskCase{"picture5", 20, {}},
                    // Radius 0: the centre alone.
                    MaskCase{"picture16", 64, {{32, 32}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Canvas, MaskOfTwentyByTwentyPicture) {
  const std::set<Point> opaque = draw_mask(80, 80);
  EXPECT_EQ(opaque.size(), 221u);
  EXPECT_EQ(80 * 80 - opaque.size(), 6179u);
  // Exactly the covered set of the circle (40, 40, 8).
  const std::vector<Point> covered = points_of(circle_plots(80, 80, 40, 40, 8));
  EXPECT_EQ(opaque, std::set<Point>(covered.begin(), covered.end()));
  // 32 transparent columns and rows before the circle, 31 after it.
  int min_x = 80, max_x = -1, min_y = 80, max_y = -1;
  for (const Point& p : opaque) {
    min_x = std::min(min_x, p.first);
    max_x = std::max(max_x, p.first);
    min_y = std::min(min_y, p.second);
    max_y = std::max(max_y, p.second);
  }
  EXPECT_EQ(min_x, 32);
  EXPECT_EQ(max_x, 48);
  EXPECT_EQ(min_y, 32);
  EXPECT_EQ(max_y, 48);
}

TEST_F(Canvas, MaskOfOblongPictureFollowsTheShorterSide) {
  // A 30 x 20 picture: canvas 120 x 80, radius 8 around (60, 40).
  const std::set<Point> opaque = draw_mask(120, 80);
  EXPECT_EQ(opaque.size(), 221u);
  EXPECT_TRUE(opaque.count({60, 32}));
  EXPECT_TRUE(opaque.count({52, 40}));
  EXPECT_FALSE(opaque.count({60, 31}));
  EXPECT_FALSE(opaque.count({51, 40}));
}

// --- Box ---------------------------------------------------------------------

TEST_F(Canvas, WholeCanvasBoxVisitsEveryPixelOnce) {
  const std::vector<Plot> plots = box_plots(7, 5, 0, 0, 7, 5);
  std::vector<Point> expected;
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 7; ++x) expected.emplace_back(x, y);
  EXPECT_EQ(sorted(points_of(plots)), sorted(expected));
  for (const Plot& plot : plots) EXPECT_EQ(plot.source, kWhite);
}

struct BoxCase {
  int x, y, w, h;
  int left, top, right,
      bottom;  // covered columns left..right-1, rows top..bottom-1
};

void PrintTo(const BoxCase& c, std::ostream* out) {
  *out << "box at " << c.x << ", " << c.y << " of " << c.w << " x " << c.h;
  if (c.left >= c.right || c.top >= c.bottom)
    *out << " covers nothing";
  else
    *out << " covers columns " << c.left << " to " << c.right - 1 << ", rows "
         << c.top << " to " << c.bottom - 1;
}

class BoxClipping : public Canvas,
                    public testing::WithParamInterface<BoxCase> {};

TEST_P(BoxClipping, CoversTheNormalisedClippedRectangle) {
  const BoxCase& c = GetParam();
  std::vector<Point> expected;
  for (int y = c.top; y < c.bottom; ++y)
    for (int x = c.left; x < c.right; ++x) expected.emplace_back(x, y);
  EXPECT_EQ(sorted(points_of(box_plots(20, 16, c.x, c.y, c.w, c.h))),
            sorted(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BoxClipping,
    testing::Values(
        BoxCase{10, 10, -5, -5, 5, 5, 10, 10}, BoxCase{2, 3, 4, 5, 2, 3, 6, 8},
        BoxCase{10, 10, -1, -1, 9, 9, 10, 10},
        BoxCase{10, 10, 1, -1, 10, 9, 11, 10},
        BoxCase{-3, -2, 6, 5, 0, 0, 3, 3},
        BoxCase{17, 13, 5, 5, 17, 13, 20, 16},
        BoxCase{3, 4, -10, -10, 0, 0, 3, 4},
        BoxCase{0, 0, 100, 100, 0, 0, 20, 16},
        BoxCase{19, 15, 1, 1, 19, 15, 20, 16},
        // Zero width or height, or entirely off the canvas.
        BoxCase{0, 0, 0, 5, 0, 0, 0, 0}, BoxCase{5, 5, 3, 0, 0, 0, 0, 0},
        BoxCase{20, 3, 4, 4, 0, 0, 0, 0}, BoxCase{-10, -10, 5, 5, 0, 0, 0, 0},
        BoxCase{5, 5, -5, 3, 0, 5, 5, 8}, BoxCase{0, 5, -5, 3, 0, 0, 0, 0},
        // Extreme values do not wrap around.
        BoxCase{INT_MAX, 0, 10, 10, 0, 0, 0, 0},
        BoxCase{0, 0, INT_MIN, INT_MIN, 0, 0, 0, 0},
        BoxCase{INT_MAX, INT_MAX, INT_MIN, INT_MIN, 0, 0, 20, 16},
        BoxCase{INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0, 0, 0, 0}),
    PrintedName());

// --- Filters and the filtered plot -------------------------------------------

struct FilterCase {
  Colour target, opaque, clear;
};

void PrintTo(const FilterCase& c, std::ostream* out) {
  *out << "target 0x" << std::hex << c.target << std::dec;
}

class RunFilters : public testing::TestWithParam<FilterCase> {};

TEST_P(RunFilters, SetAlphaAndKeepTheColourWhateverTheOtherArguments) {
  const FilterCase& c = GetParam();
  for (Colour source : {Colour{0}, kWhite, Colour{0x12345678}}) {
    EXPECT_EQ(OpaqueFilter(-3, 7, source, c.target), c.opaque);
    EXPECT_EQ(ClearFilter(100, -1, source, c.target), c.clear);
  }
  EXPECT_EQ(OpaqueFilter(0, 0, kWhite, c.opaque), c.opaque);
  EXPECT_EQ(ClearFilter(0, 0, kWhite, c.clear), c.clear);
}

INSTANTIATE_TEST_SUITE_P(
    Targets, RunFilters,
    testing::Values(FilterCase{0x12345678u, 0xFF345678u, 0x00345678u},
                    FilterCase{0, 0xFF000000u, 0},
                    FilterCase{0xFFFFFFFFu, 0xFFFFFFFFu, 0x00FFFFFFu},
                    FilterCase{0x80FF0001u, 0xFFFF0001u, 0x00FF0001u}),
    PrintedName());

struct PlotCase {
  int depth;
  Colour background;
  Colour target;  // what the filter receives
};

void PrintTo(const PlotCase& c, std::ostream* out) {
  *out << c.depth << " bits on 0x" << std::hex << c.background << std::dec;
}

class FilteredPlot : public Canvas,
                     public testing::WithParamInterface<PlotCase> {};

Colour fixed_result(int, int, Colour, Colour) { return 0x12ABCDEFu; }

TEST_P(FilteredPlot, ReadsTheTargetAndStoresTheResult) {
  const PlotCase& c = GetParam();
  ASSERT_NE(image_create(1, 3, 2, c.depth, c.background), 0);
  ASSERT_NE(canvas_open(1), 0);
  canvas_set_filter(record_plot);
  canvas_box(1, 0, 1, 1);
  make_rows(1);
  ASSERT_EQ(g_plots.size(), 1u);
  EXPECT_EQ(g_plots[0].target, c.target);
  EXPECT_EQ(g_plots[0].source, kWhite);
  const std::vector<unsigned char> before(
      image_lookup(1)->image->bits(),
      image_lookup(1)->image->bits() + image_lookup(1)->image->size_bytes());
  canvas_set_filter(fixed_result);
  canvas_box(1, 0, 1, 1);
  canvas_close();
  // Red 0xEF, green 0xCD, blue 0xAB; alpha 0x12 only where there is alpha.
  EXPECT_EQ(read_pixel(1, 1, 0),
            (Bgra{0xAB, 0xCD, 0xEF, c.depth == 32 ? 0x12 : -1}));
  // No other byte changed, padding included.
  std::vector<unsigned char> after(
      image_lookup(1)->image->bits(),
      image_lookup(1)->image->bits() + image_lookup(1)->image->size_bytes());
  unsigned char* p = pixel_of(1, 1, 0);
  const std::size_t at =
      static_cast<std::size_t>(p - image_lookup(1)->image->bits());
  for (std::size_t i = 0; i < static_cast<std::size_t>(c.depth / 8); ++i)
    after[at + i] = before[at + i];
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(Canvases, FilteredPlot,
                         testing::Values(
                             // A 24-bit canvas gives the filter alpha 255.
                             PlotCase{24, 0x00332211u, 0xFF332211u},
                             PlotCase{24, 0, 0xFF000000u},
                             PlotCase{32, 0x00332211u, 0xFF332211u},
                             PlotCase{32, kTransparent, 0}),
                         PrintedName());

TEST_F(Canvas, FilterReceivesTheStoredAlpha) {
  ASSERT_NE(image_create(1, 2, 2, 32, kTransparent), 0);
  write_pixel(1, 0, 1, {0x01, 0x02, 0x03, 0x80});
  ASSERT_NE(canvas_open(1), 0);
  canvas_set_filter(record_plot);
  canvas_box(0, 1, 1, 1);
  make_rows(1);
  ASSERT_EQ(g_plots.size(), 1u);
  EXPECT_EQ(g_plots[0].target, 0x80010203u);
}

TEST_F(Canvas, NullFilterOnlySwitchesTheMode) {
  ASSERT_NE(image_create(1, 4, 3, 32, 0x00102030u), 0);
  const Bgra original = read_pixel(1, 2, 1);
  ASSERT_NE(canvas_open(1), 0);
  // Right after opening the filter is the identity.
  canvas_set_filter(nullptr);
  canvas_box(0, 0, 4, 3);
  EXPECT_EQ(read_pixel(1, 2, 1), original);
  // A null filter keeps the one set before.
  canvas_set_filter(record_plot);
  canvas_set_filter(nullptr);
  canvas_box(0, 0, 2, 1);
  make_rows(1);
  EXPECT_EQ(sorted(points_of(g_plots)), (std::vector<Point>{{0, 0}, {1, 0}}));
}

TEST_F(Canvas, ShapesInTheDefaultModePlotTheDrawingColour) {
  ASSERT_NE(image_create(1, 5, 5, 32, kTransparent), 0);
  ASSERT_NE(canvas_open(1), 0);
  canvas_box(0, 0, 2, 1);
  canvas_circle(3, 3, 0);
  canvas_close();
  const Bgra white{255, 255, 255, 255}, clear{0, 0, 0, 0};
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 5; ++x) {
      const bool drawn = (y == 0 && x < 2) || (x == 3 && y == 3);
      EXPECT_EQ(read_pixel(1, x, y), drawn ? white : clear) << x << ", " << y;
    }
  }
}

// --- Copying an image --------------------------------------------------------

TEST_F(Canvas, CopiedPictureKeepsCanvasAlphaAndClearBoxKeepsColours) {
  ASSERT_NE(image_create(0, 9, 7, 24), 0);
  paint_pattern(0);
  ASSERT_NE(image_create(1, 9, 7, 32), 0);
  ASSERT_NE(canvas_open(1), 0);
  canvas_draw_image(0, 0, 0);
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 9; ++x) {
      Bgra expected = pattern(x, y);
      expected.alpha = 255;
      ASSERT_EQ(read_pixel(1, x, y), expected) << x << ", " << y;
    }
  }
  canvas_set_filter(ClearFilter);
  canvas_box(0, 0, 9, 7);
  canvas_close();
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 9; ++x) {
      Bgra expected = pattern(x, y);
      expected.alpha = 0;
      ASSERT_EQ(read_pixel(1, x, y), expected) << x << ", " << y;
    }
  }
}

struct CopyCase {
  int source_depth, canvas_depth, x, y;
};

void PrintTo(const CopyCase& c, std::ostream* out) {
  *out << c.source_depth << " bits onto " << c.canvas_depth << " bits at "
       << c.x << ", " << c.y;
}

class DrawImage : public Canvas,
                  public testing::WithParamInterface<CopyCase> {};

TEST_P(DrawImage, CopiesTheColoursOfThePixelsThatLandOnTheCanvas) {
  const CopyCase& c = GetParam();
  constexpr int kSourceWidth = 5, kSourceHeight = 4, kSide = 6;
  ASSERT_NE(image_create(0, kSourceWidth, kSourceHeight, c.source_depth), 0);
  paint_pattern(0);  // alpha 77 on a 32-bit source, never copied
  ASSERT_NE(image_create(1, kSide, kSide, c.canvas_depth, 0x00C0B0A0u), 0);
  const Bgra untouched{0xC0, 0xB0, 0xA0, c.canvas_depth == 32 ? 255 : -1};
  ASSERT_NE(canvas_open(1), 0);
  canvas_draw_image(0, c.x, c.y);
  canvas_close();
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      const std::int64_t sx = std::int64_t{x} - c.x, sy = std::int64_t{y} - c.y;
      Bgra expected = untouched;
      if (sx >= 0 && sy >= 0 && sx < kSourceWidth && sy < kSourceHeight) {
        expected = pattern(static_cast<int>(sx), static_cast<int>(sy));
        expected.alpha = untouched.alpha;
      }
      EXPECT_EQ(read_pixel(1, x, y), expected) << x << ", " << y;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Placements, DrawImage,
    testing::Values(CopyCase{24, 32, 0, 0}, CopyCase{32, 32, 0, 0},
                    CopyCase{24, 24, 0, 0}, CopyCase{32, 24, 0, 0},
                    CopyCase{24, 32, -2, 1}, CopyCase{32, 24, 3, -2},
                    CopyCase{24, 24, 4, 5}, CopyCase{32, 32, -4, -3},
                    CopyCase{24, 32, 6, 0}, CopyCase{24, 32, 0, -4},
                    CopyCase{24, 32, -5, 2}, CopyCase{32, 32, INT_MIN, 0},
                    CopyCase{24, 24, INT_MAX, INT_MAX}),
    PrintedName());

TEST_F(Canvas, DrawingAMissingImageOrAnIconChangesNothing) {
  ASSERT_NE(image_create(1, 3, 3, 32, 0x00ABCDEFu), 0);
  ImageRecord* icon = image_find_or_add(6);
  icon->image = Image::make_icon(3, 3, 32);
  const std::vector<unsigned char> before(
      image_lookup(1)->image->bits(),
      image_lookup(1)->image->bits() + image_lookup(1)->image->size_bytes());
  ASSERT_NE(canvas_open(1), 0);
  canvas_draw_image(0, 0, 0);
  canvas_draw_image(6, 0, 0);
  canvas_draw_image(-1, 0, 0);
  canvas_close();
  const std::vector<unsigned char> after(
      image_lookup(1)->image->bits(),
      image_lookup(1)->image->bits() + image_lookup(1)->image->size_bytes());
  EXPECT_EQ(after, before);
}

// --- Opening -----------------------------------------------------------------

TEST_F(Canvas, OpenRefusesMissingImagesAndIcons) {
  ImageRecord* icon = image_find_or_add(6);
  icon->image = Image::make_icon(4, 4, 32);
  EXPECT_EQ(canvas_open(0), 0);
  EXPECT_EQ(canvas_open(100), 0);
  EXPECT_EQ(canvas_open(-1), 0);
  EXPECT_EQ(canvas_open(6), 0);
  ASSERT_NE(image_create(2, 4, 4, 24), 0);
  ASSERT_NE(image_create(3, 4, 4, 32), 0);
  EXPECT_NE(canvas_open(2), 0);
  EXPECT_NE(canvas_open(3), 0);
}

TEST_F(Canvas, FailedOpenLeavesNoCanvasOpen) {
  ASSERT_NE(image_create(1, 4, 4, 32, kTransparent), 0);
  ASSERT_NE(canvas_open(1), 0);
  canvas_set_filter(record_plot);
  EXPECT_EQ(canvas_open(9), 0);
  // Nothing is drawn on the image of the canvas that was open before.
  canvas_set_filter(OpaqueFilter);
  canvas_box(0, 0, 4, 4);
  canvas_circle(2, 2, 1);
  canvas_close();
  EXPECT_TRUE(g_plots.empty());
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(read_pixel(1, x, y).alpha, 0);
}

TEST_F(Canvas, OpeningResetsModeAndFilter) {
  ASSERT_NE(image_create(1, 2, 1, 32, kTransparent), 0);
  ASSERT_NE(canvas_open(1), 0);
  canvas_set_filter(record_plot);
  ASSERT_NE(canvas_open(1), 0);
  canvas_box(0, 0, 1, 1);  // default mode: the drawing colour
  canvas_set_filter(nullptr);
  canvas_box(1, 0, 1, 1);  // custom mode, identity filter
  canvas_close();
  EXPECT_TRUE(g_plots.empty());
  EXPECT_EQ(read_pixel(1, 0, 0), (Bgra{255, 255, 255, 255}));
  EXPECT_EQ(read_pixel(1, 1, 0), (Bgra{0, 0, 0, 0}));
}

// --- The image changing under an open canvas ---------------------------------

// The canvas keeps its image's number: whatever happens to the image while
// the canvas is open, drawing reaches only what the number holds then, and
// only within its size (the address sanitizer sees any stale pixel).
struct ChangeCase {
  const char* name;
  void (*change)();
  int width, height;  // of image 1 afterwards; 0 when it holds none
  int alpha;          // of every pixel of image 1 afterwards, -1 at 24 bits
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class ImageChangedUnderTheCanvas
    : public Canvas,
      public testing::WithParamInterface<ChangeCase> {};

TEST_P(ImageChangedUnderTheCanvas, DrawsOnlyOnWhatTheNumberHoldsNow) {
  const ChangeCase& c = GetParam();
  ASSERT_NE(image_create(0, 24, 24, 24, 0x00336699u), 0);
  ASSERT_NE(image_create(1, 8, 6, 32), 0);
  ASSERT_NE(canvas_open(1), 0);
  c.change();
  canvas_draw_image(0, 0, 0);
  canvas_set_filter(ClearFilter);
  canvas_box(0, 0, 100, 100);
  canvas_set_filter(OpaqueFilter);
  canvas_circle(50, 50, 3);  // off every image of the table
  EXPECT_EQ(canvas_close(), 1);
  ASSERT_EQ(image_width(1), c.width);
  ASSERT_EQ(image_height(1), c.height);
  for (int y = 0; y < c.height; ++y)
    for (int x = 0; x < c.width; ++x) {
      const Bgra pixel = read_pixel(1, x, y);
      EXPECT_EQ(pixel, (Bgra{0x33, 0x66, 0x99, c.alpha})) << x << ", " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Orders, ImageChangedUnderTheCanvas,
    testing::Values(
        ChangeCase{"Unchanged", [] {}, 8, 6, 0},
        ChangeCase{"Freed", [] { image_free(1); }, 0, 0, 0},
        ChangeCase{
            "Reduced",
            [] { ASSERT_NE(image_resize(1, 3, 2, ResizeMode::kSmooth), 0); }, 3,
            2, 0},
        ChangeCase{
            "Enlarged",
            [] { ASSERT_NE(image_resize(1, 16, 12, ResizeMode::kNearest), 0); },
            16, 12, 0},
        ChangeCase{"FreedAndMadeAgainLarger",
                   [] {
                     image_free(1);
                     ASSERT_NE(image_create(1, 20, 20, 32), 0);
                   },
                   20, 20, 0},
        ChangeCase{"MadeAgainAt24Bits",
                   [] { ASSERT_NE(image_create(1, 5, 4, 24), 0); }, 5, 4, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Canvas, AFreedSourceDrawsNothingAndAFreedTargetTakesNoSteps) {
  ASSERT_NE(image_create(0, 4, 4, 24, 0x00112233u), 0);
  ASSERT_NE(image_create(1, 4, 4, 32), 0);
  ASSERT_NE(canvas_open(1), 0);
  image_free(0);
  canvas_draw_image(0, 0, 0);
  image_free(1);
  canvas_set_filter(record_plot);
  canvas_box(0, 0, 4, 4);
  canvas_circle(2, 2, 1);
  EXPECT_EQ(canvas_close(), 1);
  EXPECT_EQ(image_width(0), 0);
  EXPECT_EQ(image_width(1), 0);
  EXPECT_TRUE(g_plots.empty());
}

}  // namespace
