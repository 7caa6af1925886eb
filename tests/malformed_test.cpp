// Files that are not pictures, or damaged ones, chosen in a whole run of the
// program: each ends with the box of the step that refused it (or with
// "Done." when what was readable converts), no output file but a converted
// one, the old output file deleted after the confirmation, exit status 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "tests/support/fixtures.h"
#include "tests/support/run_program.h"
#include "tests/support/shown_lines.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

void put_u32_le(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes.at(offset + i) = static_cast<unsigned char>(value >> (8 * i));
}

std::size_t marker_offset(const Bytes& file, unsigned char marker) {
  for (std::size_t i = 2; i + 1 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] == marker) return i;
  throw std::logic_error("marker not found");
}

// --- JPEG --------------------------------------------------------------------

Bytes gradient_jpeg(bool progressive = false) {
  return encode_jpeg(
      64, 48,
      [](int x, int y) {
        return std::array<unsigned char, 4>{static_cast<unsigned char>(4 * x),
                                            static_cast<unsigned char>(5 * y),
                                            120, 0};
      },
      JCS_RGB, JCS_YCbCr, progressive, 90);
}

Bytes jpeg_cut_in_its_header() {
  Bytes file = gradient_jpeg();
  file.resize(marker_offset(file, 0xC0) + 6);  // inside the frame header
  return file;
}

Bytes jpeg_cut_in_its_data() {
  Bytes file = gradient_jpeg();
  const std::size_t data = marker_offset(file, 0xDA) + 14;
  file.resize(data + (file.size() - data) / 2);
  return file;
}

Bytes jpeg_signature_then_noise() {
  Bytes file = {0xFF, 0xD8};
  std::srand(3);
  for (int i = 0; i < 600; ++i)
    file.push_back(static_cast<unsigned char>(std::rand()));
  return file;
}

Bytes flat_jpeg(int width, int height) {
  return jpeg_of_colour(width, height, 30, 60, 90);
}

// A small picture's data under a start-of-frame that declares 30000 x 30000.
Bytes jpeg_declaring_30000_square(bool progressive) {
  Bytes file = gradient_jpeg(progressive);
  const std::size_t frame = marker_offset(file, progressive ? 0xC2 : 0xC0);
  for (std::size_t at : {frame + 5, frame + 7}) {
    file[at] = 30000 >> 8;
    file[at + 1] = 30000 & 0xFF;
  }
  return file;
}

// --- Bitmaps -----------------------------------------------------------------

// Offsets in the file header and the information header.
constexpr std::size_t kPixelOffset = 10;
constexpr std::size_t kHeaderSize = 14;
constexpr std::size_t kWidth = 18;
constexpr std::size_t kHeight = 22;

std::vector<std::uint32_t> grey_palette() {
  std::vector<std::uint32_t> palette;
  for (std::uint32_t i = 0; i < 256; ++i) palette.push_back(i * 0x010101);
  return palette;
}

Bytes bitmap_24(int width, int height) {
  std::vector<std::vector<std::uint32_t>> rows(
      static_cast<std::size_t>(height),
      std::vector<std::uint32_t>(static_cast<std::size_t>(width), 0x3366CC));
  return make_bmp(width, height, 24, 0, {}, bmp_rows(width, 24, rows));
}

Bytes bitmap_8(int width, int height) {
  std::vector<std::vector<std::uint32_t>> rows(
      static_cast<std::size_t>(height),
      std::vector<std::uint32_t>(static_cast<std::size_t>(width), 200));
  return make_bmp(width, height, 8, 0, grey_palette(),
                  bmp_rows(width, 8, rows));
}

Bytes with_field(Bytes file, std::size_t offset, std::uint32_t value) {
  put_u32_le(file, offset, value);
  return file;
}

Bytes cut(Bytes file, std::size_t size) {
  file.resize(size);
  return file;
}

// 8-bit run-length codes for 32 x 32: two runs per row, 32 rows.
Bytes run_length_codes() {
  Bytes codes;
  for (int row = 0; row < 32; ++row) {
    codes.insert(codes.end(), {16, 10, 16, 250, 0, 0});
  }
  codes.insert(codes.end(), {0, 1});
  return codes;
}

Bytes run_length_cut_in_a_literal_run() {
  Bytes codes = run_length_codes();
  codes.resize(60);
  codes.insert(codes.end(), {0, 40, 1, 2, 3});  // 40 literals announced
  return make_bmp(32, 32, 8, 1, grey_palette(), codes);
}

Bytes run_length_moving_past_the_picture() {
  Bytes codes = {4, 7, 0, 2, 255, 255, 8, 9, 0, 2, 200, 0, 6, 5, 0, 0, 0, 1};
  return make_bmp(32, 32, 8, 1, grey_palette(), codes);
}

// --- Icons -------------------------------------------------------------------

IconEntry icon_entry() {
  IconEntry entry;
  entry.width = 16;
  entry.height = 16;
  entry.bit_count = 32;
  entry.data = icon_bitmap_data(16, 16, 32);
  return entry;
}

Bytes icon_with_offset_past_the_end() {
  IconEntry entry = icon_entry();
  entry.offset = 6 + 16 + static_cast<std::uint32_t>(entry.data.size());
  return make_icon({entry});
}

Bytes icon_with_size_past_the_end() {
  IconEntry entry = icon_entry();
  entry.size = static_cast<std::uint32_t>(entry.data.size()) + 1;
  return make_icon({entry});
}

Bytes icon_with_entries_past_the_end() {
  Bytes file = make_icon({icon_entry()});
  file[4] = 200;  // entry count: the directory would reach past the file
  return file;
}

// --- The table ---------------------------------------------------------------

struct MalformedCase {
  const char* name;
  Bytes (*content)();
  const char* step;  // empty: converts, giving a PNG of width x height
  int width = 0;
  int height = 0;
};

void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.name; }

class MalformedFiles : public testing::TestWithParam<MalformedCase> {
 protected:
  std::vector<std::string> files() const { return file_names(dir.path()); }
  TempDir dir;
};

// The old output file is there to be replaced: the run asks, deletes it on
// OK, and only then reads the picture.
TEST_P(MalformedFiles, EndWithTheirStepAndNoFileButAConvertedOne) {
  const MalformedCase& c = GetParam();
  write_bytes(dir.file("picture.jpg"), c.content());
  write_bytes(dir.file("out.png"), {'o', 'l', 'd'});
  ProgramOptions options;
  options.script = {"dialog " + dir.file("picture.jpg").string(),
                    "dialog " + dir.file("out.png").string(), "box 1"};
  const ProgramResult result = run_program(options, dir.path());
  EXPECT_EQ(result.exit_status, 0) << "signal " << result.signal;

  const std::string step = c.step;
  EXPECT_EQ(
      result.shown,
      (std::vector<ShownLine>{
          shown::open_dialog(), shown::save_dialog(), shown::confirm_box(),
          step.empty() ? shown::done_box() : shown::error_box(step)}));
  if (step.empty()) {
    EXPECT_EQ(files(), (std::vector<std::string>{"out.png", "picture.jpg"}));
    const std::optional<DecodedPng> png = read_png(dir.file("out.png"));
    ASSERT_TRUE(png.has_value());
    EXPECT_EQ(png->width, c.width);
    EXPECT_EQ(png->height, c.height);
  } else {
    EXPECT_EQ(files(), std::vector<std::string>{"picture.jpg"});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Files, MalformedFiles,
    testing::Values(
        MalformedCase{"Empty", [] { return Bytes{}; }, "Load image"},
        MalformedCase{"OneByte", [] { return Bytes{0xFF}; }, "Load image"},
        MalformedCase{"Png", [] { return encode_png(8, 8, 6, 8); },
                      "Load image"},
        MalformedCase{"Gif",
                      [] {
                        const char gif[] = "GIF89a\x01\x00\x01\x00\x80\x00";
                        return Bytes(gif, gif + sizeof gif);
                      },
                      "Load image"},
        MalformedCase{"Text",
                      [] {
                        const std::string text = "Not a picture at all.\n";
                        return Bytes(text.begin(), text.end());
                      },
                      "Load image"},
        MalformedCase{"JpegCutInItsHeader", jpeg_cut_in_its_header,
                      "Load image"},
        MalformedCase{"JpegCutInItsData", jpeg_cut_in_its_data, "", 64, 48},
        MalformedCase{"JpegSignatureThenNoise", jpeg_signature_then_noise,
                      "Load image"},
        // A JPEG wider or taller than the conversion can enlarge is refused
        // before it is decoded.
        MalformedCase{"JpegDeclaring30000SquareIn2KiB",
                      [] { return jpeg_declaring_30000_square(false); },
                      "Load image"},
        MalformedCase{"ProgressiveJpegDeclaring30000SquareIn2KiB",
                      [] { return jpeg_declaring_30000_square(true); },
                      "Load image"},
        MalformedCase{"Jpeg8192By2", [] { return flat_jpeg(8192, 2); },
                      "Load image"},
        // 4 x 8191 = 32764 fits an image.
        MalformedCase{"Jpeg8191By2", [] { return flat_jpeg(8191, 2); }, "",
                      8191, 2},
        MalformedCase{"BitmapHeaderCutShort",
                      [] { return cut(bitmap_24(8, 8), 30); }, "Load image"},
        // Bitmaps decode as far as their data go; the rest stays black.
        MalformedCase{"BitmapPaletteCutShort",
                      [] { return cut(bitmap_8(16, 16), 54 + 4 * 100 + 2); },
                      "", 16, 16},
        MalformedCase{"BitmapPaletteOffsetPastTheEnd",
                      [] {
                        return with_field(bitmap_8(16, 16), kHeaderSize,
                                          0xFFFFFFF0);
                      },
                      "", 16, 16},
        MalformedCase{"BitmapRowsCutShort",
                      [] { return cut(bitmap_24(32, 32), 54 + 96 * 15 + 50); },
                      "", 32, 32},
        MalformedCase{"BitmapPixelsPastTheEnd",
                      [] {
                        return with_field(bitmap_24(32, 32), kPixelOffset,
                                          0xFFFFFF00);
                      },
                      "", 32, 32},
        MalformedCase{"BitmapRunLengthCutInALiteralRun",
                      run_length_cut_in_a_literal_run, "", 32, 32},
        MalformedCase{"BitmapRunLengthMovingPastThePicture",
                      run_length_moving_past_the_picture, "", 32, 32},
        MalformedCase{"BitmapWidthZero",
                      [] { return with_field(bitmap_24(8, 8), kWidth, 0); },
                      "Load image"},
        MalformedCase{"BitmapHeightZero",
                      [] { return with_field(bitmap_24(8, 8), kHeight, 0); },
                      "Load image"},
        MalformedCase{"BitmapNegativeWidth",
                      [] {
                        return with_field(bitmap_24(8, 8), kWidth,
                                          static_cast<std::uint32_t>(-8));
                      },
                      "Load image"},
        MalformedCase{"BitmapWiderThan32767",
                      [] { return with_field(bitmap_24(8, 8), kWidth, 32768); },
                      "Load image"},
        MalformedCase{
            "BitmapTallerThan32767",
            [] { return with_field(bitmap_24(8, 8), kHeight, 40000); },
            "Load image"},
        // 4 x 8192 = 32768 does not fit an image: refused before the
        // enlarged store is allocated.
        MalformedCase{"Bitmap8192SquareIn60Bytes",
                      [] { return make_bmp(8192, 8192, 24, 0, {}, Bytes(6)); },
                      "Upsample"},
        // 4 x 8191 = 32764 does.
        MalformedCase{"Bitmap8191By2", [] { return bitmap_24(8191, 2); }, "",
                      8191, 2},
        MalformedCase{"IconDataOffsetPastTheEnd", icon_with_offset_past_the_end,
                      "Load image"},
        MalformedCase{"IconDataSizePastTheEnd", icon_with_size_past_the_end,
                      "Load image"},
        MalformedCase{"IconEntriesPastTheEnd", icon_with_entries_past_the_end,
                      "Load image"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
