// Icon files: the directory test before the readers, the choice of entry,
// the icon image made from the entry's own header, and directories or
// entries that reach past the file.
#include <gtest/gtest.h>

#include "codecs/codecs.h"
#include "codecs/registry.h"
#include "imaging/image.h"
#include "tests/support/bad_files.h"
#include "tests/support/fixtures.h"
#include "tests/support/loaded_image.h"
#include "tests/support/temp_dir.h"

namespace {

class IconReading : public testing::Test {
 protected:
  void SetUp() override { start_codecs(); }
  void TearDown() override { image_shutdown(); }

  static void expect_icon(int width, int height, int depth) {
    const ImageRecord* record = image_lookup(0);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->image->kind(), Image::Kind::icon);
    EXPECT_FALSE(record->image->has_pixels());
    EXPECT_EQ(record->image->width(), width);
    EXPECT_EQ(record->image->height(), height);
    EXPECT_EQ(record->image->bits_per_pixel(), depth);
    EXPECT_EQ(record->declared_bits_per_pixel, depth);
    EXPECT_EQ(record->format_tag, kTagIcon);
    EXPECT_EQ(record->frame_count, 1);
  }
};

TEST_F(IconReading, AnIconFileLoadsAsAnIconImageWithoutPixels) {
  ASSERT_NE(load_exact(0, icon_file(16, 16, 32)), 0);
  expect_icon(16, 16, 32);
  // Saving and the size queries see it as an image that has no pixels.
  EXPECT_EQ(image_width(0), 16);
  TempDir dir;
  EXPECT_EQ(image_save_png(0, to_text(dir.file("icon.png"))), 0);
  EXPECT_FALSE(std::filesystem::exists(dir.file("icon.png")));
}

TEST_F(IconReading, TheGeometryComesFromTheEntrysHeader) {
  // Directory bytes 16 x 16, header 24 wide and 2 * 20 high.
  ASSERT_NE(load_exact(0, make_icon({icon_bitmap_entry(16, 24, 20, 8)})), 0);
  expect_icon(24, 20, 8);
}

// Entry 0 is the first choice; a later entry of the same directory width and
// height replaces it only with a larger bit count, the first of equal
// maxima winning. The entries' headers carry distinct widths to tell them
// apart.
TEST_F(IconReading, TheEntryWithTheMostBitsOfEntryZerosSizeIsChosen) {
  const std::vector<IconEntry> entries = {
      icon_bitmap_entry(16, 10, 16, 4),  icon_bitmap_entry(32, 11, 16, 32),
      icon_bitmap_entry(16, 12, 16, 8),  icon_bitmap_entry(16, 13, 16, 24),
      icon_bitmap_entry(16, 14, 16, 24), icon_bitmap_entry(16, 15, 16, 16)};
  ASSERT_NE(load_exact(0, make_icon(entries)), 0);
  expect_icon(13, 16, 24);

  ASSERT_NE(load_exact(0, make_icon({icon_bitmap_entry(16, 10, 16, 32),
                                     icon_bitmap_entry(16, 11, 16, 24)})),
            0);
  expect_icon(10, 16, 32);
}

struct PngEntryCase {
  int colour_type;
  int bit_depth;
  int depth;
};

void PrintTo(const PngEntryCase& c, std::ostream* os) {
  *os << "colour type " << c.colour_type << ", bit depth " << c.bit_depth;
}

class IconPngEntries : public IconReading,
                       public testing::WithParamInterface<PngEntryCase> {};

TEST_P(IconPngEntries, TakeTheirGeometryFromTheIhdr) {
  const PngEntryCase& c = GetParam();
  ASSERT_NE(
      load_exact(
          0, make_icon({icon_png_entry(20, 12, c.colour_type, c.bit_depth)})),
      0);
  expect_icon(20, 12, c.depth);
}

INSTANTIATE_TEST_SUITE_P(
    ColourTypes, IconPngEntries,
    testing::Values(PngEntryCase{6, 8, 32}, PngEntryCase{2, 8, 24},
                    PngEntryCase{6, 16, 64}, PngEntryCase{0, 1, 1},
                    PngEntryCase{3, 4, 4}, PngEntryCase{4, 8, 16}),
    [](const auto& info) {
      return "Type" + std::to_string(info.param.colour_type) + "Depth" +
             std::to_string(info.param.bit_depth);
    });

class IconRefused : public IconReading,
                    public testing::WithParamInterface<BadFile> {};

TEST_P(IconRefused, FailsWithoutReadingPastTheFile) {
  ASSERT_NE(image_create(0, 4, 4), 0);
  EXPECT_EQ(load_exact(0, GetParam().bytes()), 0);
  EXPECT_EQ(image_lookup(0), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Files, IconRefused,
                         testing::ValuesIn(refused_files({BadFileKind::icon})),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// An entry's data may end exactly at the end of the file; every shorter
// prefix of the file fails.
TEST_F(IconReading, OnlyTheWholeFileLoads) {
  const std::vector<unsigned char> file = icon_file(16, 16, 32);
  ASSERT_NE(load_exact(0, file), 0);
  for (std::size_t length = 0; length < file.size(); ++length) {
    const std::vector<unsigned char> prefix(file.begin(),
                                            file.begin() + length);
    EXPECT_EQ(load_exact(0, prefix), 0) << length;
  }
}

}  // namespace
