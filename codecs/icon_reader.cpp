// Icon files: the directory's best entry becomes an icon image, which
// carries the entry's geometry but no pixel memory. Only the directory and
// the chosen entry's header are read, and nothing beyond the file data.
#include <cstdio>
#include <cstring>
#include <memory>

#include "codecs/bytes.h"
#include "codecs/registry.h"
#include "imaging/image.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t kDirectoryHeaderSize = 6;
constexpr std::size_t kEntrySize = 16;
constexpr std::size_t kBitmapInfoHeaderSize = 40;
constexpr unsigned char kPngSignature[8] = {0x89, 'P',  'N',  'G',
                                            0x0D, 0x0A, 0x1A, 0x0A};
// Signature, chunk length and type, and the 13 bytes of IHDR data.
constexpr std::size_t kPngHeaderSize = 8 + 8 + 13;

struct IconGeometry {
  int width = 0;
  int height = 0;
  int bits_per_pixel = 0;
};

// The entry's data block inside the file, once checked to lie inside it.
struct EntryData {
  const unsigned char* bytes = nullptr;
  std::size_t size = 0;
};

// The entry with entry 0's width and height bytes and the largest bit count;
// the first of equal maxima wins. False when there is no entry or the
// directory reaches past the data.
// Each refusal below notes its cause.
bool refused(const char* cause) {
  platform_note_cause(cause);
  return false;
}

bool choose_entry(const unsigned char* data, std::size_t length,
                  std::size_t& index) {
  if (length < kDirectoryHeaderSize)
    return refused("the icon's directory is cut short");
  const std::size_t count = read_u16_le(data, 4);
  if (count == 0) return refused("the icon has no entries");
  if ((length - kDirectoryHeaderSize) / kEntrySize < count)
    return refused("the icon's directory is cut short");
  const unsigned char* first = data + kDirectoryHeaderSize;
  std::size_t best = 0;
  std::uint16_t best_bits = read_u16_le(first, 6);
  for (std::size_t i = 1; i < count; ++i) {
    const unsigned char* entry = first + i * kEntrySize;
    const std::uint16_t bits = read_u16_le(entry, 6);
    if (entry[0] == first[0] && entry[1] == first[1] && bits > best_bits) {
      best = i;
      best_bits = bits;
    }
  }
  index = best;
  return true;
}

bool locate_entry_data(const unsigned char* data, std::size_t length,
                       std::size_t index, EntryData& out) {
  const unsigned char* entry = data + kDirectoryHeaderSize + index * kEntrySize;
  const std::size_t size = read_u32_le(entry, 8);
  const std::size_t offset = read_u32_le(entry, 12);
  if (offset > length || size > length - offset)
    return refused("the icon's entry reaches past the end of the file");
  out.bytes = data + offset;
  out.size = size;
  return true;
}

bool starts_as_png(const EntryData& entry) {
  return entry.size >= sizeof kPngSignature &&
         std::memcmp(entry.bytes, kPngSignature, sizeof kPngSignature) == 0;
}

// Samples per pixel of a PNG colour type; 0 for an unknown type.
int png_channels(int colour_type) {
  switch (colour_type) {
    case 0:  // grey
    case 3:  // palette
      return 1;
    case 4:  // grey and alpha
      return 2;
    case 2:  // RGB
      return 3;
    case 6:  // RGB and alpha
      return 4;
    default:
      return 0;
  }
}

bool is_png_bit_depth(int bits) {
  return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16;
}

bool is_icon_bit_count(int bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 ||
         bits == 32;
}

// Geometry from the PNG's IHDR: width, height, bit depth times channels.
// Notes that the icon's picture is `width` x `height` pixels; false.
bool refused_size(long long width, long long height) {
  char cause[128];
  if (width < 1 || height < 1)
    std::snprintf(cause, sizeof cause, "the icon is %lld x %lld pixels", width,
                  height);
  else
    std::snprintf(cause, sizeof cause,
                  "the icon is %lld x %lld pixels; at most %d a side are read",
                  width, height, kMaxImageSide);
  return refused(cause);
}

bool read_png_geometry(const EntryData& entry, IconGeometry& out) {
  if (entry.size < kPngHeaderSize)
    return refused("the icon's PNG is cut short in its header");
  const unsigned char* chunk = entry.bytes + sizeof kPngSignature;
  if (std::memcmp(chunk + 4, "IHDR", 4) != 0)
    return refused("the icon's PNG does not begin with its header");
  const std::uint32_t width = read_u32_be(chunk, 8);
  const std::uint32_t height = read_u32_be(chunk, 12);
  const int bit_depth = chunk[16];
  const int channels = png_channels(chunk[17]);
  if (channels == 0 || !is_png_bit_depth(bit_depth)) {
    char cause[96];
    std::snprintf(cause, sizeof cause,
                  "a PNG icon of colour type %d and bit depth %d", chunk[17],
                  bit_depth);
    return refused(cause);
  }
  if (width > kMaxImageSide || height > kMaxImageSide)
    return refused_size(width, height);
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  out.bits_per_pixel = bit_depth * channels;
  return true;
}

// Geometry from the BITMAPINFOHEADER, whose height covers the colour bitmap
// and the mask: width, half the height, bit count.
bool read_bitmap_geometry(const EntryData& entry, IconGeometry& out) {
  if (entry.size < kBitmapInfoHeaderSize)
    return refused("the icon's bitmap header is cut short");
  const std::int32_t width = read_s32_le(entry.bytes, 4);
  const std::int32_t height = read_s32_le(entry.bytes, 8);
  const int bits = read_u16_le(entry.bytes, 14);
  if (!is_icon_bit_count(bits)) {
    char cause[64];
    std::snprintf(cause, sizeof cause, "an icon of %d bits a pixel", bits);
    return refused(cause);
  }
  if (width > kMaxImageSide || height / 2 > kMaxImageSide)
    return refused_size(width, height / 2);
  out.width = width;
  out.height = height / 2;
  out.bits_per_pixel = bits;
  return true;
}

bool read_geometry(const EntryData& entry, IconGeometry& out) {
  const bool read = starts_as_png(entry) ? read_png_geometry(entry, out)
                                         : read_bitmap_geometry(entry, out);
  if (!read) return false;
  return (out.width >= 1 && out.height >= 1) ||
         refused_size(out.width, out.height);
}

}  // namespace

int icon_load(int number, const unsigned char* data, std::size_t length) {
  ImageRecord* record = image_find_or_add(number);
  if (record == nullptr) return 0;
  std::size_t index = 0;
  EntryData entry;
  IconGeometry geometry;
  if (!choose_entry(data, length, index) ||
      !locate_entry_data(data, length, index, entry) ||
      !read_geometry(entry, geometry))
    return 0;
  std::unique_ptr<Image> store = Image::make_icon(
      geometry.width, geometry.height, geometry.bits_per_pixel);
  if (!store) return 0;
  record->clear();
  record->declared_bits_per_pixel = geometry.bits_per_pixel;
  record->format_tag = kTagIcon;
  record->frame_count = 1;
  record->image = std::move(store);
  return 1;
}
