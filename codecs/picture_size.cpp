// A picture's size read from the start of its file, without decoding it.
#include <cstdint>
#include <cstdlib>
#include <new>

#include "codecs/bytes.h"
#include "codecs/codecs.h"
#include "platform/platform.h"

namespace {

// How much of a file is read for its size, first and at most: a JPEG's
// frame header follows its application segments (Exif, XMP, colour
// profiles), each at most 64 KiB, and most files have it in their first.
constexpr std::size_t kHeaderStart = std::size_t{64} << 10;
constexpr std::size_t kHeaderRoom = std::size_t{1} << 20;
// A side longer than this is none the readers take.
constexpr std::uint64_t kLongestSide = 0xFFFF;

std::uint16_t read_u16_be(const unsigned char* data, std::size_t offset) {
  return static_cast<std::uint16_t>((data[offset] << 8) | data[offset + 1]);
}

// The markers that begin a frame header (SOF0 to SOF15, but DHT, JPG and
// DAC, which share their range).
bool is_frame_marker(unsigned char marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
         marker != 0xCC;
}

// Markers that stand alone, without a length: TEM, RST0 to RST7, SOI.
bool stands_alone(unsigned char marker) {
  return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8);
}

// The JPEG's frame size, from the segments before its first scan.
bool jpeg_size(const unsigned char* data, std::size_t length,
               std::uint64_t& width, std::uint64_t& height) {
  std::size_t at = 2;
  while (at + 4 <= length) {
    if (data[at] != 0xFF) return false;
    const unsigned char marker = data[at + 1];
    if (marker == 0xFF) {  // a fill byte
      ++at;
      continue;
    }
    if (stands_alone(marker)) {
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return false;  // EOI, SOS
    const std::size_t segment = read_u16_be(data, at + 2);
    if (is_frame_marker(marker)) {
      if (segment < 7 || at + 9 > length) return false;
      height = read_u16_be(data, at + 5);
      width = read_u16_be(data, at + 7);
      return true;
    }
    at += 2 + segment;
  }
  return false;
}

// A bitmap file's size: its header's width and height (16 bits each in
// the oldest header, else 32, the height negative for rows stored top
// down).
bool bmp_size(const unsigned char* data, std::size_t length,
              std::uint64_t& width, std::uint64_t& height) {
  if (length < 26) return false;
  if (read_u32_le(data, 14) == 12) {
    width = read_u16_le(data, 18);
    height = read_u16_le(data, 20);
    return true;
  }
  width = static_cast<std::uint64_t>(std::llabs(read_s32_le(data, 18)));
  height = static_cast<std::uint64_t>(std::llabs(read_s32_le(data, 22)));
  return true;
}

// The size of the picture in the bytes of a file's start.
bool picture_size(const FileData& file, std::uint64_t& width,
                  std::uint64_t& height) {
  const unsigned char* data = file.bytes.get();
  if (file.size >= 2 && data[0] == 0xFF && data[1] == 0xD8)
    return jpeg_size(data, file.size, width, height);
  if (file.size >= 2 && data[0] == 'B' && data[1] == 'M')
    return bmp_size(data, file.size, width, height);
  return false;
}

}  // namespace

std::uint64_t picture_pixels(const Text& path) {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  for (const std::size_t room : {kHeaderStart, kHeaderRoom}) {
    FileData file;
    try {
      if (!file_read_start(path, room, file)) return 0;
    } catch (const std::bad_alloc&) {
      return 0;
    }
    if (picture_size(file, width, height)) break;
    if (file.size < room) return 0;  // the whole file was read
  }
  if (width > kLongestSide || height > kLongestSide) return 0;
  return width * height;
}
