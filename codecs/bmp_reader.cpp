// The bitmap reader: Windows bitmap files, decoded by bit count and
// compression into a 24-bit stored block.
//
// Damaged or cut files are decoded as far as their data go: pixels whose
// bytes (rows, run-length codes, palette entries) lie past the end of the
// file stay black, and nothing is written outside the picture. Decoding
// stops where the data end, so a large declared picture in a small file
// costs no more than the file's bytes.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>

#include "codecs/bytes.h"
#include "codecs/registry.h"
#include "imaging/image.h"
#include "platform/platform.h"

namespace {

// The header fields read end with the compression, at offsets 30 to 33.
constexpr std::size_t kMinimumLength = 34;
constexpr std::size_t kFileHeaderSize = 14;
// The size of an OS/2 bitmap's information header, whose fields lie
// elsewhere: this reader reads them as the fields above.
constexpr std::uint32_t kOs2HeaderSize = 12;

struct BitmapHeader {
  std::size_t pixel_offset = 0;
  std::size_t palette_offset = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;  // negative: rows stored top row first
  int bit_count = 0;
  std::uint32_t compression = 0;
};

BitmapHeader read_header(const unsigned char* data) {
  BitmapHeader header;
  header.pixel_offset = read_u32_le(data, 10);
  header.palette_offset = kFileHeaderSize + std::size_t{read_u32_le(data, 14)};
  header.width = read_s32_le(data, 18);
  header.height = read_s32_le(data, 22);
  header.bit_count = read_u16_le(data, 28);
  header.compression = read_u32_le(data, 30);
  return header;
}

// The number of rows, whichever order they are stored in; 0 (which no
// image takes) when the magnitude does not fit.
std::int32_t row_count(std::int32_t height) {
  if (height == INT32_MIN) return 0;
  return height < 0 ? -height : height;
}

using Bgr = std::array<unsigned char, 3>;

// The 256 palette entries a pixel index can name; entries that lie past the
// end of the file are black.
std::array<Bgr, 256> read_palette(const unsigned char* data, std::size_t length,
                                  std::size_t palette_offset) {
  std::array<Bgr, 256> palette{};
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const std::size_t offset = palette_offset + 4 * i;
    if (offset >= length || length - offset < 3) break;
    palette[i] = {data[offset], data[offset + 1], data[offset + 2]};
  }
  return palette;
}

void put(unsigned char* target, const Bgr& colour) {
  target[0] = colour[0];
  target[1] = colour[1];
  target[2] = colour[2];
}

class BitmapDecoder {
 public:
  BitmapDecoder(const DecodingContext& context, unsigned char* pixels,
                std::size_t pitch, int flags)
      : data_(context.data),
        length_(context.length),
        header_(read_header(context.data)),
        width_(static_cast<std::size_t>(context.width)),
        height_(static_cast<std::size_t>(context.height)),
        pixels_(pixels),
        pitch_(pitch),
        bottom_up_store_((flags & kBottomUp) != 0) {}

  void decode();

 private:
  unsigned char* target_row(std::size_t file_row) const;
  template <typename Pixel>
  void decode_rows(Pixel pixel);
  void decode_palette_rows();
  void decode_run_length_8();
  void fill(std::size_t file_row, std::size_t x, std::size_t count,
            const Bgr& colour);

  const unsigned char* data_;
  std::size_t length_;
  BitmapHeader header_;
  std::size_t width_;
  std::size_t height_;
  unsigned char* pixels_;
  std::size_t pitch_;
  bool bottom_up_store_;
  std::array<Bgr, 256> palette_{};
};

// The memory row that file row `file_row` goes to.
unsigned char* BitmapDecoder::target_row(std::size_t file_row) const {
  const bool top_down_file = header_.height < 0;
  const std::size_t from_top =
      top_down_file ? file_row : height_ - 1 - file_row;
  const std::size_t row = bottom_up_store_ ? height_ - 1 - from_top : from_top;
  return pixels_ + row * pitch_;
}

// Decodes the uncompressed rows of `bit_count` bits per pixel; pixel(row, x,
// target) converts pixel x of the file row at `row`. A row cut by the end of
// the file is decoded up to its last whole pixel.
template <typename Pixel>
void BitmapDecoder::decode_rows(Pixel pixel) {
  const auto bits = static_cast<std::size_t>(header_.bit_count);
  const std::size_t stride = (width_ * bits + 31) / 32 * 4;
  for (std::size_t file_row = 0; file_row < height_; ++file_row) {
    const std::size_t start = header_.pixel_offset + file_row * stride;
    if (start >= length_) break;
    const std::size_t available = std::min(stride, length_ - start);
    const std::size_t count = std::min(width_, available * 8 / bits);
    unsigned char* target = target_row(file_row);
    for (std::size_t x = 0; x < count; ++x)
      pixel(data_ + start, x, target + 3 * x);
  }
}

void BitmapDecoder::fill(std::size_t file_row, std::size_t x, std::size_t count,
                         const Bgr& colour) {
  if (file_row >= height_ || x >= width_) return;
  const std::size_t end = std::min(width_, x + count);
  unsigned char* target = target_row(file_row);
  for (; x < end; ++x) put(target + 3 * x, colour);
}

// Run-length codes of 8-bit bitmaps, two bytes each: (n, index) gives n
// pixels of one colour; (0, 0) ends the row, (0, 1) the picture; (0, 2, dx,
// dy) moves right and on by rows; (0, n >= 3) is followed by n indices,
// padded to an even count.
void BitmapDecoder::decode_run_length_8() {
  std::size_t position = header_.pixel_offset;
  std::size_t x = 0;
  std::size_t row = 0;
  while (row < height_ && position < length_ && length_ - position >= 2) {
    const unsigned count = data_[position];
    const unsigned value = data_[position + 1];
    position += 2;
    if (count > 0) {
      fill(row, x, count, palette_[value]);
      x += count;
    } else if (value == 0) {
      x = 0;
      ++row;
    } else if (value == 1) {
      return;
    } else if (value == 2) {
      if (length_ - position < 2) return;
      x += data_[position];
      row += data_[position + 1];
      position += 2;
    } else {
      const std::size_t present =
          std::min<std::size_t>(value, length_ - position);
      for (std::size_t i = 0; i < present; ++i)
        fill(row, x + i, 1, palette_[data_[position + i]]);
      x += value;
      position += value + (value & 1);
    }
  }
}

void BitmapDecoder::decode_palette_rows() {
  palette_ = read_palette(data_, length_, header_.palette_offset);
  const auto& palette = palette_;
  if (header_.bit_count == 4) {
    decode_rows([&palette](const unsigned char* row, std::size_t x,
                           unsigned char* target) {
      const unsigned byte = row[x / 2];
      put(target, palette[(x % 2 == 0) ? byte >> 4 : byte & 15]);
    });
  } else {
    decode_rows(
        [&palette](const unsigned char* row, std::size_t x,
                   unsigned char* target) { put(target, palette[row[x]]); });
  }
}

void BitmapDecoder::decode() {
  const std::uint32_t compression = header_.compression;
  switch (header_.bit_count) {
    case 1:
      decode_rows(
          [](const unsigned char* row, std::size_t x, unsigned char* target) {
            const bool white = (row[x / 8] >> (7 - x % 8)) & 1;
            const unsigned char value = white ? 255 : 0;
            put(target, {value, value, value});
          });
      break;
    case 4:
      if (compression != 2) decode_palette_rows();
      break;
    case 8:
      if (compression == 1) {
        palette_ = read_palette(data_, length_, header_.palette_offset);
        decode_run_length_8();
      } else {
        decode_palette_rows();
      }
      break;
    case 16:
      if (compression == 0) {
        decode_rows(
            [](const unsigned char* row, std::size_t x, unsigned char* target) {
              const unsigned v = read_u16_le(row, 2 * x);
              put(target, {static_cast<unsigned char>((v & 31) * 8),
                           static_cast<unsigned char>(((v >> 5) & 31) * 8),
                           static_cast<unsigned char>(((v >> 10) & 31) * 8)});
            });
      } else if (compression == 3) {
        decode_rows(
            [](const unsigned char* row, std::size_t x, unsigned char* target) {
              const unsigned v = read_u16_le(row, 2 * x);
              put(target, {static_cast<unsigned char>((v & 31) * 8),
                           static_cast<unsigned char>(((v >> 5) & 63) * 4),
                           static_cast<unsigned char>(((v >> 11) & 31) * 8)});
            });
      }
      break;
    case 24:
    case 32: {
      const std::size_t step = static_cast<std::size_t>(header_.bit_count) / 8;
      decode_rows([step](const unsigned char* row, std::size_t x,
                         unsigned char* target) {
        const unsigned char* source = row + step * x;
        put(target, {source[0], source[1], source[2]});
      });
      break;
    }
    default:
      break;  // nothing decoded: the picture stays black
  }
}

// Where the size read is one no image takes, which refuses the
// bitmap once it is taken, the cause is noted now: an OS/2 header, read as
// the fields above, or the size itself.
void note_unusable_size(const unsigned char* data, const BitmapHeader& header) {
  const std::int64_t height = header.height;
  const std::int64_t rows = height < 0 ? -height : height;
  if (header.width >= 1 && header.width <= kMaxImageSide && rows >= 1 &&
      rows <= kMaxImageSide)
    return;
  char cause[128];
  if (read_u32_le(data, kFileHeaderSize) == kOs2HeaderSize)
    std::snprintf(cause, sizeof cause,
                  "an OS/2 bitmap (a header of 12 bytes), which this program "
                  "does not read");
  else if (header.width < 1)
    std::snprintf(cause, sizeof cause, "the bitmap is %d pixels wide",
                  static_cast<int>(header.width));
  else if (rows == 0)
    std::snprintf(cause, sizeof cause, "the bitmap is 0 pixels high");
  else if (header.width > kMaxImageSide)
    std::snprintf(cause, sizeof cause,
                  "the picture is %d pixels wide; at most %d are read",
                  static_cast<int>(header.width), kMaxImageSide);
  else  // more rows than a store takes
    std::snprintf(cause, sizeof cause,
                  "the picture is %lld pixels high; at most %d are read",
                  static_cast<long long>(rows), kMaxImageSide);
  platform_note_cause(cause);
}

int bmp_check(DecodingContext& context) {
  const unsigned char* data = context.data;
  if (context.length < 2 || data[0] != 'B' || data[1] != 'M') return 0;
  if (context.length < kMinimumLength) {
    platform_note_cause("the bitmap's header is cut short");
    return 0;
  }
  if (read_u16_le(data, 6) != 0 || read_u16_le(data, 8) != 0) return 0;
  const BitmapHeader header = read_header(data);
  note_unusable_size(data, header);
  context.width = header.width;
  context.height = row_count(header.height);
  context.bits_per_pixel = 24;
  context.declared_bits_per_pixel = header.bit_count;
  return 1;
}

int bmp_decode(DecodingContext& context, unsigned char* pixels,
               std::size_t pitch, int flags) {
  BitmapDecoder(context, pixels, pitch, flags).decode();
  return 1;
}

void bmp_clean_up(DecodingContext&) {}

}  // namespace

const ReaderDescriptor kBmpReader = {kTagBmp, bmp_check, bmp_decode,
                                     bmp_clean_up};
