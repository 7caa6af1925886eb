#include "tests/support/bad_files.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tests/support/fixtures.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Also lengthens: a size beyond the end would append zeros, so callers must pass less than the
// file's length.
Bytes cut(Bytes file, std::size_t size) {
  file.resize(size);
  return file;
}

Bytes text_bytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// --- JPEG --------------------------------------------------------------------

Bytes gradient_jpeg(bool progressive = false) {
  return encode_jpeg(
      64, 48,
      [](int x, int y) {
        // The largest values are 4 x 63 = 252 and 5 x 47 = 235, so neither ramp wraps around in
        // its byte.
        return std::array<unsigned char, 4>{static_cast<unsigned char>(4 * x),
                                            static_cast<unsigned char>(5 * y),
                                            120, 0};
      },
      JCS_RGB, JCS_YCbCr, progressive, 90);
}

// Six flat colours in 16 x 16 blocks.
Bytes small_jpeg() {
  static constexpr std::uint32_t kColours[2][3] = {
      {0xC8280A, 0x1E8C32, 0x2846DC}, {0xF0F0F0, 0x141414, 0xB4A03C}};
  return encode_jpeg(
      16, 16,
      [](int x, int y) {
        const std::uint32_t rgb = kColours[y / 16][x / 16];
        return std::array<unsigned char, 4>{
            static_cast<unsigned char>(rgb >> 16),
            static_cast<unsigned char>(rgb >> 8),
            static_cast<unsigned char>(rgb), 0};
      },
      JCS_RGB, JCS_YCbCr, false, 90);
}

// The offset of the first start-of-frame marker's precision byte.
std::size_t precision_offset(const Bytes& file) {
  // Starts after the two-byte start-of-image marker. The precision follows the marker (2 bytes)
  // and the segment length (2 bytes), so a marker at 20 gives 24; the loop bound keeps that offset
  // inside the file.
  for (std::size_t i = 2; i + 4 < file.size(); ++i)
    if (file[i] == 0xFF && (file[i + 1] == 0xC0 || file[i + 1] == 0xC2))
      return i + 4;
  throw std::logic_error("no start-of-frame marker");
}

Bytes jpeg_header_cut_before_the_frame() {
  Bytes file = small_jpeg();
  // Two bytes before the precision is the segment length, so the file ends right behind the frame
  // marker itself.
  file.resize(precision_offset(file) - 2);
  return file;
}

Bytes jpeg_of_twelve_bit_samples() {
  Bytes file = small_jpeg();
  // Only the declared precision changes; the coded data still hold 8-bit samples.
  file[precision_offset(file)] = 12;
  return file;
}

// Every code length of the first table set to 255.
Bytes jpeg_with_a_corrupt_huffman_table() {
  Bytes file = small_jpeg();
  const std::size_t table = jpeg_marker_offset(file, 0xC4);
  // The counts follow the marker (2 bytes), the length (2) and the table's class and number (1),
  // so they fill bytes 5 to 20. They add up to 16 x 255 = 4080 codes, where a table can hold 256.
  std::fill(file.begin() + table + 5, file.begin() + table + 21, 0xFF);
  return file;
}

Bytes jpeg_damaged_header() {
  Bytes file = {0xFF, 0xD8};
  // The pattern never produces 0xFF: the step of 37 would first reach it at i = 242, past the 200
  // bytes written. No second marker therefore follows the start of the image.
  for (int i = 0; i < 200; ++i)
    file.push_back(static_cast<unsigned char>(i * 37 + 5));
  return file;
}

Bytes jpeg_signature_then_noise() {
  Bytes file = {0xFF, 0xD8};
  // The fixed seed gives the same noise on every run with the same C library; it also restarts the
  // sequence for other users of std::rand.
  std::srand(3);
  for (int i = 0; i < 600; ++i)
    file.push_back(static_cast<unsigned char>(std::rand()));
  return file;
}

Bytes jpeg_cut_in_its_header() {
  Bytes file = gradient_jpeg();
  // Keeps the marker, the length, the precision and the first of the two height bytes.
  file.resize(jpeg_marker_offset(file, 0xC0) + 6);  // inside the frame header
  return file;
}

Bytes jpeg_cut_in_its_data() {
  Bytes file = gradient_jpeg();
  // The scan header of a three-component file takes 14 bytes with its marker, so this is the first
  // byte of coded data. Half of the data stay, and the frame header before them still gives 64 x
  // 48.
  const std::size_t data = jpeg_marker_offset(file, 0xDA) + 14;
  file.resize(data + (file.size() - data) / 2);
  return file;
}

// A small picture's data under a start-of-frame that declares 30000 x 30000.
Bytes jpeg_declaring_30000_square(bool progressive) {
  Bytes file = gradient_jpeg(progressive);
  const std::size_t frame = jpeg_marker_offset(file, progressive ? 0xC2 : 0xC0);
  // Height is at 5 and width at 7 from the marker, each with the high byte first: 30000 is 0x7530,
  // written as 0x75, 0x30.
  for (std::size_t at : {frame + 5, frame + 7}) {
    file[at] = 30000 >> 8;
    file[at + 1] = 30000 & 0xFF;
  }
  return file;
}

Bytes flat_jpeg(int width, int height) {
  return jpeg_of_colour(width, height, 30, 60, 90);
}

// --- Bitmaps -----------------------------------------------------------------

// Offsets in the file header and the information header.
constexpr std::size_t kPixelOffset = 10;
// The information header starts here, with its own size as its first field.
constexpr std::size_t kHeaderSize = 14;

// Overwrites four bytes, lowest first. `at` throws for an offset outside the file, so a wrong
// offset in the table fails loudly instead of writing past the buffer.
Bytes with_field(Bytes file, std::size_t offset, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    file.at(offset + i) = static_cast<unsigned char>(value >> (8 * i));
  return file;
}

Bytes with_byte(Bytes file, std::size_t offset, unsigned char value) {
  file.at(offset) = value;
  return file;
}

// The factor repeats the index in all three channels, so index 200 is the grey 0xC8C8C8.
std::vector<std::uint32_t> grey_palette() {
  std::vector<std::uint32_t> palette;
  for (std::uint32_t i = 0; i < 256; ++i) palette.push_back(i * 0x010101);
  return palette;
}

// A 24-bit header of the given size over 16 bytes of pixel data.
Bytes bmp_of_size(int width, int height) {
  // At 2 x 2 the 16 bytes are exactly two padded rows of 8, so that file is whole and changing one
  // field tests that field alone. Other sizes go into the header as given, zero and negative ones
  // too.
  return make_bmp(width, height, 24, 0, {}, Bytes(16, 0x80));
}

Bytes bitmap_24(int width, int height) {
  // Holds every row it declares, so unlike bmp_of_size it needs sizes that are not negative.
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

// A 2 x 2 OS/2 bitmap: a 12-byte information header (16-bit width and
// height, planes, bit count), a palette of 3-byte entries and the rows.
Bytes os2_bitmap() {
  Bytes file = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0,
                0,   12,  0, 0, 0, 2, 0, 2, 0, 1, 0,  1, 0};
  file.insert(file.end(), {0, 0, 0, 255, 255, 255});
  file.insert(file.end(), {0x40, 0, 0, 0, 0x80, 0, 0, 0});
  return with_field(file, 2, static_cast<std::uint32_t>(file.size()));
}

// 8-bit run-length codes for 32 x 32: two runs per row, 32 rows.
Bytes run_length_codes() {
  Bytes codes;
  // Each row is 16 pixels of index 10, 16 of index 250 and the end-of-line code 0, 0: six bytes.
  // The final 0, 1 ends the bitmap.
  for (int row = 0; row < 32; ++row)
    codes.insert(codes.end(), {16, 10, 16, 250, 0, 0});
  codes.insert(codes.end(), {0, 1});
  return codes;
}

Bytes run_length_cut_in_a_literal_run() {
  Bytes codes = run_length_codes();
  // 60 bytes are ten whole rows, so the decoder has valid rows behind it when it meets the literal
  // run that has only 3 of its bytes.
  codes.resize(60);
  codes.insert(codes.end(), {0, 40, 1, 2, 3});  // 40 literals announced
  return make_bmp(32, 32, 8, 1, grey_palette(), codes);
}

Bytes run_length_moving_past_the_picture() {
  // Draws 4 pixels, then 0, 2 moves by 255 across and 255 rows, far outside 32 x 32. More runs and
  // a second move of 200 across follow, so drawing goes on from a position outside the picture.
  Bytes codes = {4, 7, 0, 2, 255, 255, 8, 9, 0, 2, 200, 0, 6, 5, 0, 0, 0, 1};
  return make_bmp(32, 32, 8, 1, grey_palette(), codes);
}

// --- Icons -------------------------------------------------------------------

Bytes icon_with(const IconEntry& entry) { return make_icon({entry}); }

IconEntry entry_16_square() { return icon_bitmap_entry(16, 16, 16, 32); }

Bytes icon_with_offset(std::uint32_t offset) {
  IconEntry entry = entry_16_square();
  // Replaces only the offset written in the directory; make_icon still stores the data in their
  // usual place.
  entry.offset = offset;
  return icon_with(entry);
}

// The data end exactly at the end of the file: one byte more is past it.
Bytes icon_with_size_past_the_end() {
  IconEntry entry = entry_16_square();
  entry.size = static_cast<std::uint32_t>(entry.data.size() + 1);
  return icon_with(entry);
}

Bytes icon_with_offset_and_size_wrapping_around() {
  IconEntry entry = entry_16_square();
  // 22 is the true place of the data, 6 + 16. In 32 bits 22 + 0xFFFFFFF0 wraps around to 6, which
  // lies inside the file, so a check on the wrapped sum would let the entry pass.
  entry.offset = 22;
  entry.size = 0xFFFFFFF0u;
  return icon_with(entry);
}

Bytes icon_data_shorter_than_its_header() {
  IconEntry entry = entry_16_square();
  // One byte short of the 40-byte information header. The directory size is taken from the
  // shortened data, so the entry itself lies within the file.
  entry.data.resize(39);
  return icon_with(entry);
}

Bytes icon_png_shorter_than_its_ihdr() {
  IconEntry entry = icon_png_entry(16, 16, 6, 8);
  // The signature (8), chunk length (4), type (4) and IHDR data (13) need 29 bytes, so the last
  // byte of the IHDR data is missing.
  entry.data.resize(28);
  return icon_with(entry);
}

// Header height 1: half of it, the colour bitmap's height, is 0.
Bytes icon_height_below_two() {
  IconEntry entry = entry_16_square();
  // Byte 8 is the low byte of the height. The old value, 2 x 16 = 32, fits in that byte, so the
  // other three are already 0.
  entry.data[8] = 1;
  return icon_with(entry);
}

// --- The catalogue -----------------------------------------------------------

using Kind = BadFileKind;

const std::vector<BadFile>& catalogue() {
  static const std::vector<BadFile> files = {
      // No reader takes these.
      {"Empty", [] { return Bytes{}; }, Kind::not_a_picture, 0, 0, "Load image",
       "the file is empty"},
      {"OneByte", [] { return Bytes{0xFF}; }, Kind::not_a_picture, 0, 0,
       nullptr,
       "no reader takes the file: it is not a picture this program reads"},
      {"Png", [] { return encode_png(8, 8, 6, 8); }, Kind::not_a_picture, 0, 0,
       nullptr,
       "no reader takes the file: it is not a picture this program reads"},
      {"Gif",
       [] {
         const char gif[] = "GIF89a\x01\x00\x01\x00\x80\x00\x00";
         return Bytes(gif, gif + sizeof gif);
       },
       Kind::not_a_picture, 0, 0, nullptr,
       "no reader takes the file: it is not a picture this program reads"},
      {"Text", [] { return text_bytes("Not a picture at all.\n"); },
       Kind::not_a_picture, 0, 0, nullptr,
       "no reader takes the file: it is not a picture this program reads"},

      // JPEG files.
      {"MarkerOnly",
       [] {
         return Bytes{0xFF, 0xD8};
       },
       Kind::jpeg, 0, 0, nullptr, "JPEG datastream contains no image"},
      {"DamagedHeader", jpeg_damaged_header, Kind::jpeg, 0, 0, nullptr,
       "JPEG datastream contains no image"},
      {"JpegSignatureThenNoise", jpeg_signature_then_noise, Kind::jpeg, 0, 0,
       nullptr, "Unsupported marker type 0x7b"},
      {"HeaderCutBeforeTheFrame", jpeg_header_cut_before_the_frame, Kind::jpeg,
       0, 0, nullptr, "Bogus marker length"},
      {"JpegCutInItsHeader", jpeg_cut_in_its_header, Kind::jpeg, 0, 0, nullptr,
       "Bogus marker length"},
      {"TwelveBitSamples", jpeg_of_twelve_bit_samples, Kind::jpeg, 0, 0,
       nullptr, "Unsupported JPEG data precision 12"},
      {"TwoComponents",
       [] {
         return encode_jpeg(16, 16, Bytes(16 * 16 * 2, 100), JCS_UNKNOWN,
                            JCS_UNKNOWN);
       },
       Kind::jpeg, 0, 0, nullptr, "a JPEG of 2 colour components"},
      {"CorruptHuffmanTable", jpeg_with_a_corrupt_huffman_table, Kind::jpeg, 0,
       0, nullptr, "Bogus Huffman table definition"},
      {"WiderThanTheStore",
       [] {
         return encode_jpeg(32768, 8, Bytes(32768 * 8 * 3, 90), JCS_RGB,
                            JCS_YCbCr, false, 50);
       },
       Kind::jpeg, 0, 0, nullptr,
       "the picture is 32768 pixels wide; at most 8191 are read"},
      // A JPEG wider or taller than the conversion can enlarge is refused
      // before it is decoded; 4 x 8191 = 32764 fits an image.
      {"JpegDeclaring30000SquareIn2KiB",
       [] { return jpeg_declaring_30000_square(false); }, Kind::jpeg, 0, 0,
       "Load image",
       "the picture is 30000 x 30000 pixels; at most 8191 a side are read"},
      {"ProgressiveJpegDeclaring30000SquareIn2KiB",
       [] { return jpeg_declaring_30000_square(true); }, Kind::jpeg, 0, 0,
       nullptr,
       "the picture is 30000 x 30000 pixels; at most 8191 a side are read"},
      {"Jpeg8192By2", [] { return flat_jpeg(8192, 2); }, Kind::jpeg, 0, 0,
       nullptr, "the picture is 8192 pixels wide; at most 8191 are read"},
      {"Jpeg8191By2", [] { return flat_jpeg(8191, 2); }, Kind::jpeg, 8191, 2,
       ""},
      // Data cut short: libjpeg warns and fills the rest.
      {"JpegCutInItsData", jpeg_cut_in_its_data, Kind::jpeg, 64, 48, ""},

      // Bitmaps.
      {"NotBM", [] { return with_byte(bmp_of_size(2, 2), 1, 'A'); },
       Kind::bitmap, 0, 0, nullptr,
       "no reader takes the file: it is not a picture this program reads"},
      {"FirstReservedWordSet",
       [] { return with_byte(bmp_of_size(2, 2), 7, 1); }, Kind::bitmap, 0, 0,
       nullptr,
       "no reader takes the file: it is not a picture this program reads"},
      {"SecondReservedWordSet",
       [] { return with_byte(bmp_of_size(2, 2), 8, 1); }, Kind::bitmap, 0, 0,
       nullptr,
       "no reader takes the file: it is not a picture this program reads"},
      {"TooShortForTheCompression", [] { return cut(bmp_of_size(2, 2), 33); },
       Kind::bitmap, 0, 0, nullptr, "the bitmap's header is cut short"},
      {"BitmapHeaderCutShort", [] { return cut(bitmap_24(8, 8), 30); },
       Kind::bitmap, 0, 0, nullptr, "the bitmap's header is cut short"},
      {"WidthZero", [] { return bmp_of_size(0, 2); }, Kind::bitmap, 0, 0,
       nullptr, "the bitmap is 0 pixels wide"},
      {"WidthNegative", [] { return bmp_of_size(-4, 2); }, Kind::bitmap, 0, 0,
       nullptr, "the bitmap is -4 pixels wide"},
      {"WidthAboveTheStore", [] { return bmp_of_size(32768, 2); }, Kind::bitmap,
       0, 0, nullptr,
       "the picture is 32768 pixels wide; at most 32767 are read"},
      {"HeightZero", [] { return bmp_of_size(2, 0); }, Kind::bitmap, 0, 0,
       nullptr, "the bitmap is 0 pixels high"},
      {"HeightAboveTheStore", [] { return bmp_of_size(2, 32768); },
       Kind::bitmap, 0, 0, nullptr,
       "the picture is 32768 pixels high; at most 32767 are read"},
      {"TopDownAboveTheStore", [] { return bmp_of_size(2, -32768); },
       Kind::bitmap, 0, 0, nullptr,
       "the picture is 32768 pixels high; at most 32767 are read"},
      {"Os2Bitmap", os2_bitmap, Kind::bitmap, 0, 0, nullptr,
       "an OS/2 bitmap (a header of 12 bytes), which this program does not "
       "read"},
      {"SmallestHeight", [] { return bmp_of_size(2, INT_MIN); }, Kind::bitmap,
       0, 0, nullptr,
       "the picture is 2147483648 pixels high; at most 32767 are read"},
      // Bitmaps decode as far as their data go; the rest stays black.
      {"BitmapPaletteCutShort",
       [] { return cut(bitmap_8(16, 16), 54 + 4 * 100 + 2); }, Kind::bitmap, 16,
       16},
      {"BitmapPaletteOffsetPastTheEnd",
       [] { return with_field(bitmap_8(16, 16), kHeaderSize, 0xFFFFFFF0); },
       Kind::bitmap, 16, 16},
      {"BitmapRowsCutShort",
       [] { return cut(bitmap_24(32, 32), 54 + 96 * 15 + 50); }, Kind::bitmap,
       32, 32, ""},
      {"BitmapPixelsPastTheEnd",
       [] { return with_field(bitmap_24(32, 32), kPixelOffset, 0xFFFFFF00); },
       Kind::bitmap, 32, 32},
      {"BitmapRunLengthCutInALiteralRun", run_length_cut_in_a_literal_run,
       Kind::bitmap, 32, 32, ""},
      {"BitmapRunLengthMovingPastThePicture",
       run_length_moving_past_the_picture, Kind::bitmap, 32, 32},
      // 4 x 8192 = 32768 does not fit an image: the run refuses it before
      // the enlarged store is allocated. 4 x 8191 = 32764 does.
      {"Bitmap8192SquareIn60Bytes",
       [] { return make_bmp(8192, 8192, 24, 0, {}, Bytes(6)); }, Kind::bitmap,
       8192, 8192, "Upsample"},
      {"Bitmap8191By2", [] { return bitmap_24(8191, 2); }, Kind::bitmap, 8191,
       2, ""},

      // Icons: directories and entries that reach past the file.
      {"NoEntries", [] { return make_icon({}); }, Kind::icon, 0, 0, nullptr,
       "the icon has no entries"},
      {"DirectoryWordsOnly",
       [] {
         return Bytes{0, 0, 1, 0};
       },
       Kind::icon, 0, 0, nullptr, "the icon's directory is cut short"},
      {"DirectoryPastTheEnd",
       [] { return with_byte(icon_file(16, 16, 32), 4, 200); }, Kind::icon, 0,
       0, nullptr, "the icon's directory is cut short"},
      {"EntryCutInTheDirectory", [] { return cut(icon_file(16, 16, 32), 16); },
       Kind::icon, 0, 0, nullptr, "the icon's directory is cut short"},
      {"IconDataOffsetPastTheEnd",
       [] {
         return icon_with_offset(
             6 + 16 +
             static_cast<std::uint32_t>(entry_16_square().data.size()));
       },
       Kind::icon, 0, 0, nullptr,
       "the icon's entry reaches past the end of the file"},
      {"OffsetPastTheEnd", [] { return icon_with_offset(0x10000); }, Kind::icon,
       0, 0, nullptr, "the icon's entry reaches past the end of the file"},
      {"SizePastTheEnd", icon_with_size_past_the_end, Kind::icon, 0, 0, nullptr,
       "the icon's entry reaches past the end of the file"},
      {"OffsetAndSizeWrappingAround", icon_with_offset_and_size_wrapping_around,
       Kind::icon, 0, 0, nullptr,
       "the icon's entry reaches past the end of the file"},
      {"DataShorterThanItsHeader", icon_data_shorter_than_its_header,
       Kind::icon, 0, 0, nullptr, "the icon's bitmap header is cut short"},
      {"PngShorterThanItsIhdr", icon_png_shorter_than_its_ihdr, Kind::icon, 0,
       0, nullptr, "the icon's PNG is cut short in its header"},
      {"HeightBelowTwo", icon_height_below_two, Kind::icon, 0, 0, nullptr,
       "the icon is 16 x 0 pixels"},
      {"WidthZero", [] { return icon_with(icon_bitmap_entry(16, 0, 16, 32)); },
       Kind::icon, 0, 0, nullptr, "the icon is 0 x 16 pixels"},
      {"UnknownBitCount",
       [] { return icon_with(icon_bitmap_entry(16, 16, 16, 7)); }, Kind::icon,
       0, 0, nullptr, "an icon of 7 bits a pixel"},
  };
  return files;
}

template <typename Keep>
std::vector<BadFile> files_where(Keep keep) {
  // Copies are cheap, since a row holds pointers and numbers but no file bytes.
  std::vector<BadFile> kept;
  for (const BadFile& file : catalogue())
    if (keep(file)) kept.push_back(file);
  return kept;
}

}  // namespace

// GoogleTest finds this through the type's own namespace, so it has to stay outside the unnamed
// one.
void PrintTo(const BadFile& file, std::ostream* out) { *out << file.name; }

std::vector<BadFile> refused_files(std::initializer_list<BadFileKind> kinds) {
  // Capturing by reference is enough because files_where calls the lambda only before it returns.
  // An empty list of kinds selects nothing.
  return files_where([&](const BadFile& file) {
    return !file.loads() &&
           std::find(kinds.begin(), kinds.end(), file.kind) != kinds.end();
  });
}

std::vector<BadFile> partly_readable_files() {
  return files_where([](const BadFile& file) { return file.loads(); });
}

std::vector<BadFile> whole_run_files() {
  // Looks at the pointer and not at the text behind it, so refused files and files that load can
  // both be chosen.
  return files_where(
      [](const BadFile& file) { return file.run_step != nullptr; });
}
