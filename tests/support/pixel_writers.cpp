#include "tests/support/pixel_writers.h"

#include <cstdio>
#include <vector>

#include "codecs/png_writer.h"
#include "codecs/registry.h"
#include "imaging/rows/memory_stage.h"
#include "platform/out_of_memory.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::size_t kInfoHeaderSize = 40;

void put_u16(unsigned char* out, unsigned value) {
  out[0] = static_cast<unsigned char>(value);
  out[1] = static_cast<unsigned char>(value >> 8);
}

void put_u32(unsigned char* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<unsigned char>(value >> (8 * i));
}

bool write_headers(std::FILE* file, int width, int height, int bits,
                   std::size_t row_size) {
  unsigned char header[kFileHeaderSize + kInfoHeaderSize] = {};
  const std::size_t image_size = row_size * static_cast<std::size_t>(height);
  header[0] = 'B';
  header[1] = 'M';
  put_u32(header + 2, static_cast<std::uint32_t>(sizeof header + image_size));
  put_u32(header + 10, static_cast<std::uint32_t>(sizeof header));
  unsigned char* info = header + kFileHeaderSize;
  put_u32(info, kInfoHeaderSize);
  put_u32(info + 4, static_cast<std::uint32_t>(width));
  put_u32(info + 8, static_cast<std::uint32_t>(height));  // bottom-up
  put_u16(info + 12, 1);                                  // planes
  put_u16(info + 14, static_cast<unsigned>(bits));
  put_u32(info + 20, static_cast<std::uint32_t>(image_size));
  return std::fwrite(header, sizeof header, 1, file) == 1;
}

// Each row's pixel bytes, then zero padding up to the file's row size; the
// store's own padding bytes are not written.
bool write_rows(std::FILE* file, const unsigned char* pixels, int height,
                std::size_t pitch, int flags, std::size_t pixel_bytes,
                std::size_t row_size) {
  std::vector<unsigned char> padding;
  if (!or_when_out_of_memory(false, [&] {
        padding.assign(row_size - pixel_bytes, 0);
        return true;
      }))
    return false;
  const auto rows = static_cast<std::size_t>(height);
  for (std::size_t i = 0; i < rows; ++i) {
    // File rows go bottom row first, which is the store's order when it is
    // bottom-up.
    const std::size_t row = (flags & kBottomUp) ? i : rows - 1 - i;
    if (std::fwrite(pixels + row * pitch, 1, pixel_bytes, file) != pixel_bytes)
      return false;
    if (!padding.empty() &&
        std::fwrite(padding.data(), 1, padding.size(), file) != padding.size())
      return false;
  }
  return true;
}

}  // namespace

int write_bmp(const Text& path, const unsigned char* pixels, int width,
              int height, std::size_t pitch, int flags, int bits) {
  if (pixels == nullptr || width < 1 || height < 1) return 0;
  const std::size_t pixel_bytes =
      static_cast<std::size_t>(width) * static_cast<std::size_t>(bits / 8);
  const std::size_t row_size = (pixel_bytes + 3) / 4 * 4;
  if (pitch < pixel_bytes) return 0;
  NewFilePtr file = file_begin_new(path);
  if (!file) return 0;
  std::FILE* stream = file_stream(*file);
  const bool written =
      write_headers(stream, width, height, bits, row_size) &&
      write_rows(stream, pixels, height, pitch, flags, pixel_bytes, row_size);
  // A file not written whole is discarded.
  return written && file_put_in_place(std::move(file)) ? 1 : 0;
}

int write_png_pixels(const Text& path, const unsigned char* pixels, int width,
                     int height, std::size_t pitch, int flags, int bits) {
  const StagePtr rows = make_memory_stage(pixels, width, height, pitch,
                                          bits / 8, (flags & kBottomUp) != 0);
  return rows ? png_write_rows(path, *rows) : 0;
}
