// Writes the seed corpus of the fuzz targets:
//   make_fuzz_seeds FOLDER
// FOLDER/image_load: JPEGs of every colour space the reader takes;
// progressive ones, with successive approximation, restart markers or
// arithmetic coding too; sequential ones with a scan for each component;
// restart-interval and arithmetic-coded ones; bitmaps of
// every bit count and compression the reader decodes, bottom-up and
// top-down; icons with bitmap and PNG entries.
// FOLDER/command_line: command lines as UTF-16 (little-endian).
// Pictures are small, so that the fuzzer's mutations stay cheap.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/fixtures.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

// A colourful pattern, so that every block of a JPEG carries AC data.
std::array<unsigned char, 4> pattern(int x, int y) {
  return {static_cast<unsigned char>(x * 11 + y * 3),
          static_cast<unsigned char>(x * 5 + y * 17),
          static_cast<unsigned char>((x ^ y) * 23),
          static_cast<unsigned char>(x * y)};
}

// --- JPEG --------------------------------------------------------------------

// A YCbCr JPEG of the pattern at libjpeg's default quality.
Bytes jpeg_variant(int width, int height, JpegOptions options) {
  options.quality = 75;
  return encode_jpeg(width, height, pattern, JCS_RGB, JCS_YCbCr, options);
}

JpegOptions arithmetic() {
  JpegOptions options;
  options.arithmetic = true;
  return options;
}

JpegOptions restart_every_mcu() {
  JpegOptions options;
  options.restart_interval = 1;
  return options;
}

// Colour at full resolution (4:4:4) instead of 4:2:0.
JpegOptions full_chroma() {
  JpegOptions options;
  options.sampling_across = 1;
  options.sampling_down = 1;
  return options;
}

// Sequential, one scan for each of the three components.
JpegOptions scan_per_component() {
  JpegOptions options;
  options.scans = {jpeg_scan({0}, 0, 63, 0, 0), jpeg_scan({1}, 0, 63, 0, 0),
                   jpeg_scan({2}, 0, 63, 0, 0)};
  return options;
}

// Progressive with successive approximation: the DC coefficients to bit 1,
// the AC ones in two bands to bit 2, and each band refined down to bit 0.
JpegOptions refined_scans() {
  JpegOptions options;
  options.scans.push_back(jpeg_scan({0, 1, 2}, 0, 0, 0, 1));
  for (int component = 0; component < 3; ++component) {
    options.scans.push_back(jpeg_scan({component}, 1, 5, 0, 2));
    options.scans.push_back(jpeg_scan({component}, 6, 63, 0, 2));
  }
  options.scans.push_back(jpeg_scan({0, 1, 2}, 0, 0, 1, 0));
  for (int bit = 1; bit >= 0; --bit)
    for (int component = 0; component < 3; ++component) {
      options.scans.push_back(jpeg_scan({component}, 1, 5, bit + 1, bit));
      options.scans.push_back(jpeg_scan({component}, 6, 63, bit + 1, bit));
    }
  return options;
}

JpegOptions progressive(JpegOptions options) {
  options.progressive = true;
  return options;
}

Bytes jpeg_in(J_COLOR_SPACE input, J_COLOR_SPACE file, bool progressive) {
  return encode_jpeg(19, 13, pattern, input, file, progressive, 80);
}

// --- Bitmaps -----------------------------------------------------------------

// Rows of `width` pixels whose values cycle through `values`.
std::vector<std::vector<std::uint32_t>> cycling_rows(
    int width, int height, const std::vector<std::uint32_t>& values) {
  std::vector<std::vector<std::uint32_t>> rows(
      static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      rows[y].push_back(values[(x + y) % values.size()]);
  return rows;
}

const std::vector<std::uint32_t> kPalette = {0x000000, 0xFF0000, 0x00FF00,
                                             0x0000FF, 0xFFFFFF, 0x808080};

Bytes bitmap(int bits, std::uint32_t compression,
             const std::vector<std::uint32_t>& values, int height = 5) {
  const int width = 7;
  const std::vector<std::uint32_t> palette =
      bits <= 8 ? kPalette : std::vector<std::uint32_t>{};
  return make_bmp(
      width, height, bits, compression, palette,
      bmp_rows(width, bits,
               cycling_rows(width, height < 0 ? -height : height, values)));
}

// An 8-bit run-length bitmap of 8 x 4: runs, a literal run, a move, the
// row and picture ends.
Bytes run_length_8_bitmap() {
  const Bytes codes = {4, 1, 4, 2, 0, 0,              // row 0: two runs
                       0, 3, 1, 2, 3, 0, 2, 5, 0, 0,  // row 1: literal, run
                       0, 2, 2, 1, 3, 4, 0, 0,        // move, then a run
                       0, 1};                         // end of picture
  return make_bmp(8, 4, 8, 1, kPalette, codes);
}

// A 4-bit run-length bitmap: the reader leaves it black.
Bytes run_length_4_bitmap() {
  const Bytes codes = {6, 0x12, 0, 0, 0, 4, 0x34, 0x51, 0, 1};
  return make_bmp(6, 2, 4, 2, kPalette, codes);
}

// --- Icons -------------------------------------------------------------------

Bytes two_entry_icon() {
  return make_icon(
      {icon_bitmap_entry(16, 16, 16, 8), icon_bitmap_entry(16, 16, 16, 32)});
}

// A 256 x 256 PNG entry (directory bytes 0).
Bytes png_icon() { return make_icon({icon_png_entry(256, 256, 6, 8)}); }

// --- Command lines -----------------------------------------------------------

Bytes utf16_le(const std::u16string& text) {
  Bytes out;
  for (char16_t unit : text) {
    out.push_back(static_cast<unsigned char>(unit & 0xFF));
    out.push_back(static_cast<unsigned char>(unit >> 8));
  }
  return out;
}

void write_all(const fs::path& folder,
               const std::vector<std::pair<std::string, Bytes>>& files) {
  fs::create_directories(folder);
  for (const auto& [name, bytes] : files) {
    if (bytes.empty()) {
      std::fprintf(stderr, "make_fuzz_seeds: %s came out empty\n",
                   name.c_str());
      std::exit(1);
    }
    write_bytes(folder / name, bytes);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const fs::path folder = argv[1];

  write_all(
      folder / "image_load",
      {
          {"grey.jpg", jpeg_in(JCS_GRAYSCALE, JCS_GRAYSCALE, false)},
          {"ycbcr.jpg", jpeg_in(JCS_RGB, JCS_YCbCr, false)},
          {"rgb.jpg", jpeg_in(JCS_RGB, JCS_RGB, false)},
          {"cmyk.jpg", jpeg_in(JCS_CMYK, JCS_CMYK, false)},
          {"ycck.jpg", jpeg_in(JCS_CMYK, JCS_YCCK, false)},
          {"progressive.jpg", jpeg_in(JCS_RGB, JCS_YCbCr, true)},
          {"progressive-grey.jpg", jpeg_in(JCS_GRAYSCALE, JCS_GRAYSCALE, true)},
          {"progressive-cmyk.jpg", jpeg_in(JCS_CMYK, JCS_CMYK, true)},
          {"restarts.jpg", jpeg_variant(40, 24, restart_every_mcu())},
          {"arithmetic.jpg", jpeg_variant(24, 16, arithmetic())},
          {"full-chroma.jpg", jpeg_variant(17, 9, full_chroma())},
          {"progressive-arithmetic.jpg",
           jpeg_variant(24, 16, progressive(arithmetic()))},
          {"progressive-restarts.jpg",
           jpeg_variant(40, 24, progressive(restart_every_mcu()))},
          {"progressive-refined.jpg", jpeg_variant(32, 24, refined_scans())},
          {"progressive-refined-arithmetic.jpg",
           [] {
             JpegOptions options = refined_scans();
             options.arithmetic = true;
             return jpeg_variant(24, 16, options);
           }()},
          {"scan-per-component.jpg",
           jpeg_variant(24, 16, scan_per_component())},
          {"scan-per-component-restarts.jpg",
           [] {
             JpegOptions options = scan_per_component();
             options.restart_interval = 2;
             return jpeg_variant(40, 24, options);
           }()},
          {"1-bit.bmp", bitmap(1, 0, {0, 1, 1})},
          {"4-bit.bmp", bitmap(4, 0, {0, 1, 2, 3, 4, 5})},
          {"4-bit-run-length.bmp", run_length_4_bitmap()},
          {"8-bit.bmp", bitmap(8, 0, {0, 1, 2, 3, 4, 5})},
          {"8-bit-run-length.bmp", run_length_8_bitmap()},
          {"16-bit-555.bmp", bitmap(16, 0, {0x7C00, 0x03E0, 0x001F})},
          {"16-bit-565.bmp", bitmap(16, 3, {0xF800, 0x07E0, 0x001F})},
          {"24-bit.bmp", bitmap(24, 0, {0xFF0000, 0x00FF00, 0x0000FF})},
          {"24-bit-top-down.bmp", bitmap(24, 0, {0x102030, 0x405060}, -5)},
          {"32-bit.bmp", bitmap(32, 0, {0x11FF0000, 0x2200FF00})},
          {"icon.ico", icon_file(16, 16, 32)},
          {"icon-two-entries.ico", two_entry_icon()},
          {"icon-png.ico", png_icon()},
      });

  write_all(folder / "command_line",
            {
                {"program-only.txt", utf16_le(u"rondelo.exe")},
                {"switch.txt",
                 utf16_le(u"\"C:\\Program Files\\Rondelo\\rondelo.exe\" "
                          u"/SWEDISH")},
                {"quotes.txt",
                 utf16_le(u"rondelo /english \"two words\" a\"b c\"d \"\"")},
                {"unterminated.txt", utf16_le(u"rondelo \"open /ENGLISH")},
                {"spaces.txt", utf16_le(u"   rondelo    /Swedish   ")},
                {"non-ascii.txt",
                 utf16_le(u"r\u00f6ndelo \u00c5\u00c4\u00d6 \U0001F600")},
            });
  return 0;
}
