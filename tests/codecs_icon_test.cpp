// Icon files: the directory test before the readers, the choice of entry,
// the icon image made from the entry's own header, and directories or
// entries that reach past the file.
#include <gtest/gtest.h>

#include "codecs/codecs.h"
#include "imaging/image.h"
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
    EXPECT_EQ(record->store->kind(), PixelStore::Kind::icon);
    EXPECT_FALSE(record->store->has_pixels());
    EXPECT_EQ(record->width, width);
    EXPECT_EQ(record->height, height);
    EXPECT_EQ(record->depth, depth);
    EXPECT_EQ(record->declared_depth, depth);
    EXPECT_EQ(record->format_tag, kTagIcon);
    EXPECT_EQ(record->frame_count, 1);
  }
};

IconEntry bitmap_entry(unsigned char directory_side, int width, int height,
                       int bit_count) {
  IconEntry entry;
  entry.width = entry.height = directory_side;
  entry.bit_count = static_cast<std::uint16_t>(bit_count);
  entry.data = icon_bitmap_data(width, height, bit_count);
  return entry;
}

IconEntry png_entry(int width, int height, int colour_type, int bit_depth) {
  IconEntry entry;
  entry.width = static_cast<unsigned char>(width);
  entry.height = static_cast<unsigned char>(height);
  entry.bit_count = 32;
  entry.data = encode_png(width, height, colour_type, bit_depth);
  return entry;
}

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
  ASSERT_NE(load_exact(0, make_icon({bitmap_entry(16, 24, 20, 8)})), 0);
  expect_icon(24, 20, 8);
}

// Entry 0 is the first choice; a later entry of the same directory width and
// height replaces it only with a larger bit count, the first of equal
// maxima winning. The entries' headers carry distinct widths to tell them
// apart.
TEST_F(IconReading, TheEntryWithTheMostBitsOfEntryZerosSizeIsChosen) {
  const std::vector<IconEntry> entries = {
      bitmap_entry(16, 10, 16, 4),  bitmap_entry(32, 11, 16, 32),
      bitmap_entry(16, 12, 16, 8),  bitmap_entry(16, 13, 16, 24),
      bitmap_entry(16, 14, 16, 24), bitmap_entry(16, 15, 16, 16)};
  ASSERT_NE(load_exact(0, make_icon(entries)), 0);
  expect_icon(13, 16, 24);

  ASSERT_NE(load_exact(0, make_icon({bitmap_entry(16, 10, 16, 32),
                                     bitmap_entry(16, 11, 16, 24)})),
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
      load_exact(0, make_icon({png_entry(20, 12, c.colour_type, c.bit_depth)})),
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

struct BrokenIcon {
  const char* name;
  std::vector<unsigned char> (*content)();
};

void PrintTo(const BrokenIcon& c, std::ostream* os) { *os << c.name; }

class IconRefused : public IconReading,
                    public testing::WithParamInterface<BrokenIcon> {};

TEST_P(IconRefused, FailsWithoutReadingPastTheFile) {
  ASSERT_NE(image_create(0, 4, 4), 0);
  EXPECT_EQ(load_exact(0, GetParam().content()), 0);
  EXPECT_EQ(image_lookup(0), nullptr);
}

std::vector<unsigned char> icon_with(IconEntry entry) {
  return make_icon({std::move(entry)});
}

INSTANTIATE_TEST_SUITE_P(
    Files, IconRefused,
    testing::Values(
        BrokenIcon{"NoEntries", [] { return make_icon({}); }},
        BrokenIcon{"DirectoryWordsOnly",
                   [] {
                     return std::vector<unsigned char>{0, 0, 1, 0};
                   }},
        BrokenIcon{"DirectoryPastTheEnd",
                   [] {
                     std::vector<unsigned char> file = icon_file(16, 16, 32);
                     file[4] = 200;  // 200 entries announced
                     return file;
                   }},
        BrokenIcon{"EntryCutInTheDirectory",
                   [] {
                     std::vector<unsigned char> file = icon_file(16, 16, 32);
                     file.resize(6 + 10);
                     return file;
                   }},
        BrokenIcon{"OffsetPastTheEnd",
                   [] {
                     IconEntry entry = bitmap_entry(16, 16, 16, 32);
                     entry.offset = 0x10000;
                     return icon_with(entry);
                   }},
        BrokenIcon{"SizePastTheEnd",
                   [] {
                     IconEntry entry = bitmap_entry(16, 16, 16, 32);
                     entry.size =
                         static_cast<std::uint32_t>(entry.data.size() + 1);
                     return icon_with(entry);
                   }},
        BrokenIcon{"OffsetAndSizeWrappingAround",
                   [] {
                     IconEntry entry = bitmap_entry(16, 16, 16, 32);
                     entry.offset = 22;
                     entry.size = 0xFFFFFFF0u;
                     return icon_with(entry);
                   }},
        BrokenIcon{"DataShorterThanItsHeader",
                   [] {
                     IconEntry entry = bitmap_entry(16, 16, 16, 32);
                     entry.data.resize(39);
                     return icon_with(entry);
                   }},
        BrokenIcon{"PngShorterThanItsIhdr",
                   [] {
                     IconEntry entry = png_entry(16, 16, 6, 8);
                     entry.data.resize(28);
                     return icon_with(entry);
                   }},
        BrokenIcon{"HeightBelowTwo",
                   [] {
                     IconEntry entry = bitmap_entry(16, 16, 16, 32);
                     entry.data[8] = 1;  // header height 1: half of it is 0
                     return icon_with(entry);
                   }},
        BrokenIcon{"WidthZero",
                   [] { return icon_with(bitmap_entry(16, 0, 16, 32)); }},
        BrokenIcon{"UnknownBitCount",
                   [] { return icon_with(bitmap_entry(16, 16, 16, 7)); }}),
    [](const auto& info) { return std::string(info.param.name); });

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
