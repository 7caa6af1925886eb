#include "tests/support/loaded_image.h"

#include <cstring>
#include <memory>

#include "codecs/codecs.h"
#include "codecs/codecs_testing.h"
#include "imaging/image.h"

void start_codecs() {
  codecs_startup();
  image_startup();
  register_jpeg_reader();
  register_png_writer();
}

int load_exact(int number, const std::vector<unsigned char>& bytes) {
  std::unique_ptr<unsigned char[]> block(
      new unsigned char[bytes.empty() ? 1 : bytes.size()]);
  if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
  return image_load_from_memory(number, block.get(), bytes.size());
}

std::uint32_t picture_rgb(int number, int x, int y) {
  const ImageRecord* record = image_lookup(number);
  if (record == nullptr || !record->image->has_pixels()) return 0xDEADBEEF;
  const Image& store = *record->image;
  const std::size_t bytes =
      static_cast<std::size_t>(store.bits_per_pixel()) / 8;
  const unsigned char* pixel =
      store.bits() +
      static_cast<std::size_t>(store.height() - 1 - y) * store.pitch() +
      bytes * static_cast<std::size_t>(x);
  return (std::uint32_t{pixel[2]} << 16) | (std::uint32_t{pixel[1]} << 8) |
         pixel[0];
}

std::vector<std::vector<std::uint32_t>> picture_rows(int number) {
  std::vector<std::vector<std::uint32_t>> rows;
  const ImageRecord* record = image_lookup(number);
  if (record == nullptr) return rows;
  for (int y = 0; y < record->image->height(); ++y) {
    rows.emplace_back();
    for (int x = 0; x < record->image->width(); ++x)
      rows.back().push_back(picture_rgb(number, x, y));
  }
  return rows;
}

std::array<int, 3> rgb_of(std::uint32_t value) {
  return {static_cast<int>((value >> 16) & 0xFF),
          static_cast<int>((value >> 8) & 0xFF),
          static_cast<int>(value & 0xFF)};
}
