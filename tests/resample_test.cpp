// The smooth resize: the cubic kernel, the weight tables, the two passes and
// their order, the cubic, linear and nearest-neighbour fills, and the record
// handling of image_resize.
#include "imaging/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

#include "codecs/registry.h"
#include "imaging/image.h"
#include "imaging/resample_stages.h"
#include "tests/support/oracle.h"
#include "tests/support/printed_name.h"

namespace {

// --- Kernel and weight tables ------------------------------------------------

TEST(CubicKernel, CoefficientsAreTheNearestDoubles) {
  const CubicCoefficients k = cubic_coefficients();
  EXPECT_EQ(k.p0, 8.0 / 9.0);
  EXPECT_EQ(k.p2, -2.0);
  EXPECT_EQ(k.p3, 7.0 / 6.0);
  EXPECT_EQ(k.q0, 16.0 / 9.0);
  EXPECT_EQ(k.q1, -10.0 / 3.0);
  EXPECT_EQ(k.q2, 2.0);
  EXPECT_EQ(k.q3, -7.0 / 18.0);
}

TEST(CubicKernel, TakesTheListedValues) {
  const struct {
    double t, value;
  } cases[] = {
      {0.0, 8.0 / 9.0},       {0.25, 901.0 / 1152.0}, {0.5, 77.0 / 144.0},
      {0.75, 295.0 / 1152.0}, {1.0, 1.0 / 18.0},      {1.25, -3.0 / 128.0},
      {1.5, -5.0 / 144.0},    {1.75, -17.0 / 1152.0}, {2.0, 0.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_NEAR(cubic_kernel(c.t), c.value, 1e-15);
  }
  EXPECT_EQ(cubic_kernel(2.0), 0.0);
  EXPECT_EQ(cubic_kernel(7.5), 0.0);
  // Negative exactly between 8/7 and 2.
  EXPECT_GT(cubic_kernel(8.0 / 7.0 - 1e-9), 0.0);
  EXPECT_LT(cubic_kernel(8.0 / 7.0 + 1e-9), 0.0);
}

TEST(LinearKernel, IsATriangleOfSupportOne) {
  EXPECT_EQ(linear_kernel(0.0), 1.0);
  EXPECT_EQ(linear_kernel(0.25), 0.75);
  EXPECT_EQ(linear_kernel(1.0), 0.0);
  EXPECT_EQ(linear_kernel(3.0), 0.0);
}

// The conversion's 4x reduction, 1000 inputs to 250 outputs.
class QuarterTable : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(make_weight_table(250, 1000, table)); }
  WeightTable table;
};

TEST_F(QuarterTable, InteriorWindowsHoldSeventeenWeights) {
  EXPECT_EQ(table.capacity, 17);
  for (int i = 2; i < 248; ++i) {
    SCOPED_TRACE(i);
    const WeightEntry& entry = table.entries[i];
    // Centre 4i + 1.5: unclipped 4i - 7 .. 4i + 10 loses its first position.
    EXPECT_EQ(entry.first, 4 * i - 6);
    EXPECT_EQ(entry.last, 4 * i + 10);
    // Exactly 1 in rationals, one rounding short in doubles: normalised.
    EXPECT_EQ(entry.sum, 0.9999999999999994);
    const double* w = table.weights_of(i);
    for (int k = 0; k < 17; ++k) {
      const double t = std::fabs((4 * i + 1.5) - (entry.first + k)) / 4.0;
      EXPECT_EQ(w[k], cubic_kernel(t) / 4.0 / 0.9999999999999994) << k;
    }
    EXPECT_EQ(w[16], 0.0);  // t = 17/8
    EXPECT_LT(w[2], 0.0);   // t = 11/8
    EXPECT_NEAR(w[7], 0.215, 0.001);
    EXPECT_EQ(w[7], w[8]);
  }
}

TEST_F(QuarterTable, EdgeWindowsAreClippedAndMirrored) {
  const struct {
    int output, first, last;
  } cases[] = {{0, 0, 10}, {1, 0, 14}, {248, 985, 999}, {249, 989, 999}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    const WeightEntry& entry = table.entries[c.output];
    EXPECT_EQ(entry.first, c.first);
    EXPECT_EQ(entry.last, c.last);
    double sum = 0.0;
    for (int k = 0; k <= entry.last - entry.first; ++k)
      sum += table.weights_of(c.output)[k];
    EXPECT_NEAR(sum, 1.0, 1e-15);
  }
  // Output 0 starts at t = 3/8, output 1 at t = 11/8, each divided by its
  // own sum.
  EXPECT_NEAR(table.weights_of(0)[0],
              cubic_kernel(3.0 / 8) / 4 / table.entries[0].sum, 1e-17);
  EXPECT_NEAR(table.weights_of(1)[0],
              cubic_kernel(11.0 / 8) / 4 / table.entries[1].sum, 1e-17);
  for (const auto& [low, high] : {std::pair{0, 249}, std::pair{1, 248}}) {
    const int count = table.entries[low].last - table.entries[low].first + 1;
    for (int k = 0; k < count; ++k)
      EXPECT_DOUBLE_EQ(table.weights_of(low)[k],
                       table.weights_of(high)[count - 1 - k])
          << low << " " << k;
  }
}

TEST(WeightTable, EqualSizeTakesEightNinthsOfItself) {
  WeightTable table;
  ASSERT_TRUE(make_weight_table(5, 5, table));
  EXPECT_EQ(table.capacity, 5);
  const WeightEntry& middle = table.entries[2];
  EXPECT_EQ(middle.first, 0);
  EXPECT_EQ(middle.last, 4);
  const double* w = table.weights_of(2);
  const double sum = 1.0 / 18 + 8.0 / 9 + 1.0 / 18;
  EXPECT_NEAR(w[1], (1.0 / 18) / sum, 1e-15);
  EXPECT_NEAR(w[2], (8.0 / 9) / sum, 1e-15);
  EXPECT_NEAR(w[3], (1.0 / 18) / sum, 1e-15);
  EXPECT_EQ(w[0], 0.0);
  EXPECT_EQ(w[4], 0.0);
  // At the border only one neighbour is left.
  const double* border = table.weights_of(0);
  EXPECT_NEAR(border[0], 16.0 / 17, 1e-15);
  EXPECT_NEAR(border[1], 1.0 / 17, 1e-15);
  EXPECT_EQ(border[2], 0.0);
}

TEST(WeightTable, LinearReductionWidensTheTriangle) {
  WeightTable table;
  ASSERT_TRUE(make_weight_table(25, 100, table, Kernel::linear));
  EXPECT_EQ(table.capacity, 9);
  const WeightEntry& entry = table.entries[10];
  EXPECT_EQ(entry.first, 38);  // 4i - 3 .. 4i + 6, the first dropped
  EXPECT_EQ(entry.last, 46);
  EXPECT_EQ(entry.sum, 1.0);  // binary fractions: not normalised
  const double expected[9] = {1, 3, 5, 7, 7, 5, 3, 1, 0};
  for (int k = 0; k < 9; ++k)
    EXPECT_EQ(table.weights_of(10)[k], expected[k] / 32) << k;
}

// Over many scales: no window exceeds the capacity, the weights outside the
// active range are zero, the weights sum to 1 and their magnitudes stay
// small (the byte conversion relies on that).
TEST(WeightTable, WindowsStayWithinTheirBounds) {
  const int counts[] = {1, 2, 3, 5, 7, 16, 17, 100, 333, 1000};
  for (Kernel kernel : {Kernel::cubic, Kernel::linear}) {
    for (int m : counts) {
      for (int n : counts) {
        SCOPED_TRACE(testing::Message() << m << " over " << n);
        WeightTable table;
        ASSERT_TRUE(make_weight_table(m, n, table, kernel));
        for (int i = 0; i < m; ++i) {
          const WeightEntry& e = table.entries[i];
          ASSERT_GE(e.first, 0);
          ASSERT_LE(e.last, n - 1);
          ASSERT_LE(e.last - e.first + 1, table.capacity);
          ASSERT_LE(e.first, e.active_first);
          ASSERT_LE(e.active_first, e.active_last);
          ASSERT_LE(e.active_last, e.last);
          double sum = 0.0, magnitude = 0.0;
          for (int k = e.first; k <= e.last; ++k) {
            const double w = table.weights_of(i)[k - e.first];
            if (k < e.active_first || k > e.active_last) {
              EXPECT_EQ(w, 0.0);
            }
            sum += w;
            magnitude += std::fabs(w);
          }
          EXPECT_GT(e.sum, 0.0);
          EXPECT_NEAR(sum, 1.0, 1e-12);
          EXPECT_LT(magnitude, 1.5);
        }
      }
    }
  }
}

// The table holds exactly the weights of the plain windows: the same
// positions and the same doubles, zero outside the active range.
TEST(WeightTable, HoldsTheWeightsOfThePlainWindows) {
  const int counts[] = {1, 2, 3, 5, 16, 17, 99, 250, 1000, 1003};
  for (Kernel kernel : {Kernel::cubic, Kernel::linear}) {
    for (int m : counts) {
      for (int n : counts) {
        SCOPED_TRACE(testing::Message() << m << " over " << n);
        WeightTable table;
        ASSERT_TRUE(make_weight_table(m, n, table, kernel));
        const std::vector<oracle::Window> windows =
            oracle::windows(m, n, kernel);
        for (int i = 0; i < m; ++i) {
          const WeightEntry& e = table.entries[i];
          const oracle::Window& window = windows[i];
          ASSERT_EQ(e.first, window.first) << i;
          ASSERT_EQ(e.last - e.first + 1,
                    static_cast<int>(window.weights.size()))
              << i;
          for (int k = 0; k <= e.last - e.first; ++k)
            ASSERT_EQ(table.weights_of(i)[k], window.weights[k])
                << i << " " << k;
        }
      }
    }
  }
}

TEST(WeightTable, RefusesAnEmptyDimension) {
  WeightTable table;
  EXPECT_FALSE(make_weight_table(0, 10, table));
  EXPECT_FALSE(make_weight_table(10, 0, table));
  EXPECT_TRUE(table.entries.empty());
}

TEST(PassOrder, FollowsTheSmallerIntermediateImage) {
  EXPECT_TRUE(vertical_pass_first(64, 64, 64, 32));   // halving the height
  EXPECT_FALSE(vertical_pass_first(64, 64, 32, 64));  // halving the width
  EXPECT_FALSE(vertical_pass_first(64, 48, 16, 12));  // uniform 4x reduction
  EXPECT_FALSE(vertical_pass_first(16, 12, 64, 48));  // uniform 4x enlargement
}

// --- image_resize ------------------------------------------------------------

class Resize : public testing::Test {
 protected:
  void SetUp() override { image_startup(); }
  void TearDown() override { image_shutdown(); }

  // Creates image `number` and sets every pixel byte by `byte(x, y, ch)`, x
  // and y in storage order (row 0 is the first in memory). Padding bytes get
  // 0xEE, which no result may show.
  static void make(int number, int width, int height, int depth,
                   const std::function<int(int, int, int)>& byte) {
    ASSERT_NE(image_create(number, width, height, depth), 0);
    Image& store = *image_lookup(number)->image;
    const int q = depth / 8;
    for (int y = 0; y < height; ++y) {
      unsigned char* row = store.bits() + y * store.pitch();
      for (std::size_t x = 0; x < store.pitch(); ++x)
        row[x] = x < static_cast<std::size_t>(q * width)
                     ? static_cast<unsigned char>(byte(x / q, y, x % q))
                     : 0xEE;
    }
  }

  static int byte_at(int number, int x, int y, int ch) {
    const Image& store = *image_lookup(number)->image;
    return store
        .bits()[y * store.pitch() + x * (store.bits_per_pixel() / 8) + ch];
  }

  static std::vector<unsigned char> bytes_of(int number) {
    const Image& store = *image_lookup(number)->image;
    return {store.bits(), store.bits() + store.size_bytes()};
  }
};

TEST_F(Resize, SameSizeTouchesNothing) {
  make(1, 13, 7, 32, [](int x, int y, int ch) { return x * 17 + y * 5 + ch; });
  const std::vector<unsigned char> before = bytes_of(1);
  const Image* store = image_lookup(1)->image.get();
  EXPECT_NE(image_resize(1, 13, 7, ResizeMode::kSmooth), 0);
  EXPECT_NE(image_resize(1, kKeepSize, kKeepSize, ResizeMode::kSmooth), 0);
  EXPECT_EQ(image_lookup(1)->image.get(), store);
  EXPECT_EQ(bytes_of(1), before);
}

TEST_F(Resize, KeepSizeKeepsThatDimension) {
  make(1, 16, 12, 32, [](int, int, int) { return 9; });
  ASSERT_NE(image_resize(1, kKeepSize, 3, ResizeMode::kSmooth), 0);
  EXPECT_EQ(image_width(1), 16);
  EXPECT_EQ(image_height(1), 3);
  ASSERT_NE(image_resize(1, 4, kKeepSize, ResizeMode::kSmooth), 0);
  EXPECT_EQ(image_width(1), 4);
  EXPECT_EQ(image_height(1), 3);
  const ImageRecord* record = image_lookup(1);
  EXPECT_EQ(record->image->width(), 4);
  EXPECT_EQ(record->image->height(), 3);
  EXPECT_EQ(record->image->bits_per_pixel(), 32);
  EXPECT_EQ(record->declared_bits_per_pixel, 32);
}

TEST_F(Resize, AnUnmakeableSizeEmptiesTheNumber) {
  for (const auto& [width, height] : {std::pair{0, 4}, std::pair{4, 0},
                                      std::pair{-3, 4}, std::pair{32768, 4}}) {
    SCOPED_TRACE(testing::Message() << width << "x" << height);
    make(1, 8, 8, 32, [](int, int, int) { return 1; });
    EXPECT_EQ(image_resize(1, width, height, ResizeMode::kSmooth), 0);
    EXPECT_EQ(image_lookup(1), nullptr);
    EXPECT_EQ(image_width(1), 0);
    EXPECT_EQ(image_height(1), 0);
    image_free(1);  // does nothing
  }
}

TEST_F(Resize, RefusesAnIconOrAnEmptyNumber) {
  ImageRecord* record = image_find_or_add(3);
  ASSERT_NE(record, nullptr);
  record->image = Image::make_icon(32, 32, 32);
  ASSERT_NE(record->image, nullptr);
  record->format_tag = kTagIcon;
  const Image* icon = record->image.get();
  EXPECT_EQ(image_resize(3, 8, 8, ResizeMode::kSmooth), 0);
  EXPECT_EQ(image_resize(3, 8, 8, ResizeMode::kNearest), 0);
  EXPECT_EQ(image_lookup(3), record);
  EXPECT_EQ(record->image.get(), icon);
  EXPECT_EQ(image_width(3), 32);
  EXPECT_EQ(image_height(3), 32);

  EXPECT_EQ(image_resize(7, 8, 8, ResizeMode::kSmooth), 0);
  EXPECT_EQ(image_resize(-1, 8, 8, ResizeMode::kSmooth), 0);
}

TEST_F(Resize, UniformColourStaysUniform) {
  const struct {
    int depth, width, height, out_width, out_height;
  } cases[] = {{32, 48, 36, 12, 9},  // the cubic 4x reduction
               {24, 6, 5, 24, 20},   // the linear 4x enlargement
               {24, 3, 2, 9, 5},     // rows with padding
               {32, 7, 9, 30, 2}};
  const int colour[4] = {12, 200, 77, 128};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.depth << ": " << c.width << "x" << c.height);
    make(1, c.width, c.height, c.depth,
         [&](int, int, int ch) { return colour[ch]; });
    ASSERT_NE(image_resize(1, c.out_width, c.out_height, ResizeMode::kSmooth),
              0);
    const Image& store = *image_lookup(1)->image;
    const int q = c.depth / 8;
    for (int y = 0; y < c.out_height; ++y) {
      const unsigned char* row = store.bits() + y * store.pitch();
      for (std::size_t x = 0; x < store.pitch(); ++x) {
        const bool pixel = x < static_cast<std::size_t>(q * c.out_width);
        ASSERT_EQ(row[x], pixel ? colour[x % q] : 0) << x << " " << y;
      }
    }
  }
}

// A step across the columns of a 32-bit (cubic) or 24-bit (linear) image,
// reduced 4x: `values` are the bytes at outputs first_output, first_output +
// 1, ... in every row.
struct StepCase {
  int depth;
  int step_column;  // first source column at 255
  int channel;      // the stepped channel; the others hold 100
  int first_output;
  std::vector<int> values;
};

void PrintTo(const StepCase& c, std::ostream* out) {
  *out << c.depth << " bits, channel " << c.channel << " steps at column "
       << c.step_column;
}

class ResizeStep : public Resize,
                   public testing::WithParamInterface<StepCase> {};

TEST_P(ResizeStep, GivesTheExpectedRamp) {
  const StepCase& c = GetParam();
  const int k = 10;  // far from the borders: 80 source columns, 20 outputs
  make(1, 80, 16, c.depth, [&](int x, int, int ch) {
    if (ch != c.channel) return c.depth == 32 && ch == 3 ? 255 : 100;
    return x >= 4 * k + c.step_column ? 255 : 0;
  });
  ASSERT_NE(image_resize(1, 20, 4, ResizeMode::kSmooth), 0);
  const int q = c.depth / 8;
  for (int y = 0; y < 4; ++y) {
    for (std::size_t i = 0; i < c.values.size(); ++i) {
      const int x = k + c.first_output + static_cast<int>(i);
      EXPECT_EQ(byte_at(1, x, y, c.channel), c.values[i]) << x << " " << y;
    }
    for (int x = 0; x < 20; ++x) {
      for (int ch = 0; ch < q; ++ch) {
        if (ch == c.channel) continue;
        EXPECT_EQ(byte_at(1, x, y, ch), ch == 3 ? 255 : 100);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, ResizeStep,
    testing::Values(
        // Alpha step on a block boundary: -1.96 and 256.96 clamp.
        StepCase{32, 0, 3, -2, {0, 30, 225, 255}},
        // Mid-block: -3.87 clamps, 127.5 and a little rounds up.
        StepCase{32, 2, 3, -1, {0, 128, 255}},
        // A 32-bit image whose alpha is all 255 takes the cubic path too.
        StepCase{32, 0, 0, -2, {0, 30, 225, 255}},
        // A 24-bit image takes the linear path: 4/32 and 28/32 of 255.
        StepCase{24, 0, 1, -2, {0, 32, 223, 255}}),
    PrintedName());

TEST_F(Resize, EqualWidthStillRunsTheHorizontalPass) {
  // Columns 0 and 3 of 5 at 180, the rest 0; the height halves.
  make(1, 5, 8, 32, [](int x, int, int ch) {
    return ch == 3 ? 255 : (x == 0 || x == 3 ? 180 : 0);
  });
  ASSERT_NE(image_resize(1, kKeepSize, 4, ResizeMode::kSmooth), 0);
  // 180 * 16/17 at the border, 180 / 18 beside a bright column, 180 * 8/9
  // on it, 180 / 17 at the other border.
  const int expected[5] = {169, 10, 10, 160, 11};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(byte_at(1, x, y, 0), expected[x]) << x << " " << y;
      EXPECT_EQ(byte_at(1, x, y, 3), 255);
    }
  }
}

TEST_F(Resize, LinearEnlargementInterpolatesBetweenCentres) {
  // Two pixels, B G R (0, 100, 200) and (255, 20, 40), to 8 x 4.
  const int left[3] = {0, 100, 200};
  const int right[3] = {255, 20, 40};
  make(0, 2, 1, 24,
       [&](int x, int, int ch) { return x == 0 ? left[ch] : right[ch]; });
  ASSERT_NE(image_resize(0, 8, 4, ResizeMode::kSmooth), 0);
  // Centres (j + 0.5) / 4 - 0.5; outside the two source centres the nearer
  // pixel alone, between them the weights 7/8 1/8, 5/8 3/8, ...
  const int expected[8][3] = {{0, 100, 200}, {0, 100, 200},  {32, 90, 180},
                              {96, 70, 140}, {159, 50, 100}, {223, 30, 60},
                              {255, 20, 40}, {255, 20, 40}};
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x)
      for (int ch = 0; ch < 3; ++ch)
        EXPECT_EQ(byte_at(0, x, y, ch), expected[x][ch])
            << x << " " << y << " " << ch;
}

TEST_F(Resize, LinearEnlargementLeavesRowPaddingZero) {
  make(0, 3, 2, 24, [](int x, int y, int ch) { return 40 * x + 90 * y + ch; });
  ASSERT_NE(image_resize(0, 13, 7, ResizeMode::kSmooth), 0);
  const Image& store = *image_lookup(0)->image;
  ASSERT_EQ(store.pitch(), 40u);
  // Column 0 takes source column 0 alone; down it the rows blend with the
  // weights (i + 0.5) / 3.5 - 0.5 of the upper row. The source's 0xEE
  // padding never leaks in.
  const int first_column[7] = {0, 0, 19, 45, 71, 90, 90};
  for (int y = 0; y < 7; ++y) {
    EXPECT_EQ(store.bits()[y * 40 + 39], 0) << y;
    EXPECT_EQ(byte_at(0, 0, y, 0), first_column[y]) << y;
    EXPECT_EQ(byte_at(0, 12, y, 2), first_column[y] + 80 + 2) << y;
  }
}

TEST_F(Resize, NearestNeighbourCopiesWholePixels) {
  for (int depth : {24, 32}) {
    SCOPED_TRACE(depth);
    make(1, 3, 2, depth,
         [](int x, int y, int ch) { return 100 * y + 10 * x + ch; });
    ASSERT_NE(image_resize(1, 7, 3, ResizeMode::kNearest), 0);
    // floor((i + 0.5) * 3 / 7) and floor((i + 0.5) * 2 / 3).
    const int columns[7] = {0, 0, 1, 1, 1, 2, 2};
    const int rows[3] = {0, 1, 1};
    const int q = depth / 8;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 7; ++x)
        for (int ch = 0; ch < q; ++ch)
          EXPECT_EQ(byte_at(1, x, y, ch), 100 * rows[y] + 10 * columns[x] + ch)
              << x << " " << y << " " << ch;
    if (depth == 24) {
      const Image& store = *image_lookup(1)->image;
      for (int y = 0; y < 3; ++y)
        for (int x = 21; x < 24; ++x) EXPECT_EQ(store.bits()[y * 24 + x], 0);
    }
  }
}

}  // namespace
