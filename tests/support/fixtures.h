// Picture files made and read by the tests: JPEG files encoded with libjpeg,
// bitmap and icon files built byte by byte, PNG files encoded and decoded
// with libpng and taken apart chunk by chunk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

// --- JPEG --------------------------------------------------------------------

// The samples of pixel (x, y), y = 0 being the top row, in the order of the
// input colour space (R, G, B; C, M, Y, K; grey); unused entries are ignored.
using JpegSamples = std::function<std::array<unsigned char, 4>(int x, int y)>;

// Samples per pixel of a colour space libjpeg takes as input (1, 3 or 4).
int jpeg_components(J_COLOR_SPACE space);

// How encode_jpeg codes a picture beyond its colour spaces; the defaults
// are libjpeg's, but for the quality.
struct JpegOptions {
  bool progressive = false;  // libjpeg's standard progressive scans
  bool arithmetic = false;   // arithmetic coding instead of Huffman coding
  int quality = 95;
  int restart_interval = 0;  // in MCUs; 0 for no restart markers
  // The first component's sampling factors, across and down; 0 keeps
  // libjpeg's (2 x 2 for YCbCr, colour at half resolution both ways).
  // 1 x 1 for YCbCr gives colour at full resolution.
  int sampling_across = 0;
  int sampling_down = 0;
  // When not empty, the scans written, in this order, instead of the
  // default ones or `progressive`'s.
  std::vector<jpeg_scan_info> scans;
};

// One scan for JpegOptions::scans: the components it codes (by index), the
// coefficients `first` to `last` in zigzag order, and the successive
// approximation's high and low bit positions.
jpeg_scan_info jpeg_scan(std::initializer_list<int> components, int first,
                         int last, int high, int low);

// Encodes a picture whose samples are given in `input_space` and stored in
// the file in `file_space` (through jpeg_set_colorspace). Empty when libjpeg
// refuses the combination.
std::vector<unsigned char> encode_jpeg(int width, int height,
                                       const JpegSamples& samples,
                                       J_COLOR_SPACE input_space,
                                       J_COLOR_SPACE file_space,
                                       const JpegOptions& options);
std::vector<unsigned char> encode_jpeg(int width, int height,
                                       const JpegSamples& samples,
                                       J_COLOR_SPACE input_space,
                                       J_COLOR_SPACE file_space,
                                       bool progressive = false,
                                       int quality = 95);
// The same from a buffer of rows top first, the component count being
// samples.size() / (width * height) (so JCS_UNKNOWN takes any count).
std::vector<unsigned char> encode_jpeg(
    int width, int height, const std::vector<unsigned char>& samples,
    J_COLOR_SPACE input_space, J_COLOR_SPACE file_space,
    bool progressive = false, int quality = 95);

std::vector<unsigned char> encode_jpeg(
    int width, int height, const std::vector<unsigned char>& samples,
    J_COLOR_SPACE input_space, J_COLOR_SPACE file_space,
    const JpegOptions& options);

// The rows, top first as 0xRRGGBB values, that libjpeg itself decodes from
// `bytes` with JDCT_ISLOW into RGB, its other settings left as they are;
// warnings (data cut short, for instance) let decoding go on. Empty on a
// fatal error.
std::optional<std::vector<std::vector<std::uint32_t>>> libjpeg_rgb_rows(
    const std::vector<unsigned char>& bytes);

// The offset of the first marker 0xFF `marker` after the start-of-image
// marker; throws std::logic_error when there is none.
std::size_t jpeg_marker_offset(const std::vector<unsigned char>& file,
                               unsigned char marker);

// A baseline YCbCr JPEG of one flat colour.
std::vector<unsigned char> jpeg_of_colour(int width, int height,
                                          unsigned char red,
                                          unsigned char green,
                                          unsigned char blue);

// --- Windows bitmap files ------------------------------------------------

// A bitmap file: the 14-byte file header, a 40-byte information header with
// the given fields, the palette (0xRRGGBB values, written B, G, R, 0) and
// `pixel_data` as given, which starts at the offset in the file header.
std::vector<unsigned char> make_bmp(
    int width, int height, int bit_count, std::uint32_t compression,
    const std::vector<std::uint32_t>& palette,
    const std::vector<unsigned char>& pixel_data);

// Packs pixel values into file rows padded to 4 bytes, in the order given
// (a bitmap's first row is its bottom row). Values are palette indices for
// 1, 4 and 8 bits (most significant bits first), 16-bit words, 0xRRGGBB for
// 24 bits (written B, G, R) and 0xXXRRGGBB for 32 bits (written B, G, R, X).
std::vector<unsigned char> bmp_rows(
    int width, int bit_count,
    const std::vector<std::vector<std::uint32_t>>& rows);

// --- Icon files ------------------------------------------------------------

struct IconEntry {
  unsigned char width = 0;   // directory byte; 0 stands for 256
  unsigned char height = 0;  // directory byte
  std::uint16_t bit_count = 0;
  std::vector<unsigned char> data;  // the image: bitmap header or PNG
  // When set, the directory gives this offset and size instead of the
  // data's real ones.
  std::optional<std::uint32_t> offset;
  std::optional<std::uint32_t> size;
};

// An icon file: the directory, its entries and each entry's data in turn.
std::vector<unsigned char> make_icon(const std::vector<IconEntry>& entries);

// An icon image as a bitmap: BITMAPINFOHEADER of width and twice the height
// (colour bitmap and mask), then zero colour and mask bits.
std::vector<unsigned char> icon_bitmap_data(int width, int height,
                                            int bit_count);

// A bitmap entry: directory bytes `directory_side` square, the image
// header's own width and height (icon_bitmap_data).
IconEntry icon_bitmap_entry(unsigned char directory_side, int width, int height,
                            int bit_count);

// A PNG entry of 32 bits whose directory bytes give the PNG's size.
IconEntry icon_png_entry(int width, int height, int colour_type, int bit_depth);

// An icon file holding one bitmap image of the given geometry.
std::vector<unsigned char> icon_file(int width, int height, int bit_count);

// --- PNG ---------------------------------------------------------------------

// A valid PNG of the given geometry with every sample 0 (a palette of one
// entry for colour type 3).
std::vector<unsigned char> encode_png(int width, int height, int colour_type,
                                      int bit_depth);

struct DecodedPng {
  int width = 0;
  int height = 0;
  int color_type = 0;  // as the file's IHDR says
  int bit_depth = 0;
  int interlace = 0;
  // Rows top first, every pixel expanded to 8-bit R, G, B, A.
  std::vector<std::vector<unsigned char>> rows;

  std::array<unsigned char, 4> rgba(int x, int y) const;
};

// Decodes a PNG file with libpng (checksums checked). Empty on any error.
std::optional<DecodedPng> read_png(const std::filesystem::path& path);
std::optional<DecodedPng> read_png(const std::vector<unsigned char>& bytes);

struct PngChunk {
  std::string type;
  std::vector<unsigned char> data;
  bool crc_ok = false;
};

// The chunks of a PNG in file order. Empty when the signature is wrong;
// a chunk cut by the end of the data ends the list.
std::vector<PngChunk> png_chunks(const std::vector<unsigned char>& bytes);

// The zlib stream: the data of every IDAT chunk, concatenated.
std::vector<unsigned char> png_zlib_stream(
    const std::vector<unsigned char>& bytes);

// Inflates a whole zlib stream; zlib checks its header and its Adler-32.
// Empty when the stream is damaged, ends early or has bytes past its end.
std::optional<std::vector<unsigned char>> inflate_zlib(
    const std::vector<unsigned char>& stream);

// The inflated image data; empty when the stream does not inflate whole.
std::vector<unsigned char> png_image_data(
    const std::vector<unsigned char>& bytes);

// The filter-type byte of each row of a non-interlaced PNG, read from the
// inflated image data; empty when the data do not match the IHDR geometry.
std::vector<int> png_row_filters(const std::vector<unsigned char>& bytes);
