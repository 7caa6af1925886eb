#include "imaging/image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "imaging/worker_pool.h"
#include "platform/platform.h"

namespace {

// The image table: references to records, indexed by image number. A record,
// once made, stays for the rest of the process; releasing clears it.
std::vector<std::unique_ptr<ImageRecord>>* g_table = nullptr;
bool g_alpha_available = false;

constexpr std::size_t kInitialEntries = 16;

bool ensure_table() {
  if (g_table != nullptr) return true;
  g_table = new (std::nothrow) std::vector<std::unique_ptr<ImageRecord>>();
  if (g_table == nullptr) return false;
  try {
    g_table->resize(kInitialEntries);
  } catch (...) {
    return false;
  }
  return true;
}

// The fill value of a 32-bit image in stored byte order (B G R A, read as a
// little-endian word): -1 gives transparent black, any other background is
// made opaque whatever alpha it carried.
std::uint32_t stored_fill_32(Colour background) {
  if (background == 0xFFFFFFFFu) return 0;
  const std::uint32_t red = background & 0xFF;
  const std::uint32_t green = (background >> 8) & 0xFF;
  const std::uint32_t blue = (background >> 16) & 0xFF;
  return blue | (green << 8) | (red << 16) | 0xFF000000u;
}

// A band of the fill writes at least this many bytes, so that a small image
// is filled on the calling thread.
constexpr std::size_t kMinFillBandBytes = std::size_t{1} << 16;

// Gives every pixel the bytes pixel[0 .. bytes_per_pixel - 1]; the bytes past
// a row's pixels stay zero. Bands of rows are filled at once on the worker
// pool, each band laying out its first row pixel by pixel and copying it to
// its other rows, so the pages of a large image are first touched by several
// threads.
void fill_pixels(PixelStore& store, const unsigned char* pixel,
                 std::size_t bytes_per_pixel) {
  unsigned char* bits = store.bits();
  const std::size_t pitch = store.pitch();
  const std::size_t row_bytes =
      bytes_per_pixel * static_cast<std::size_t>(store.width());
  const auto height = static_cast<std::size_t>(store.height());
  parallel_bands(height, std::max<std::size_t>(1, kMinFillBandBytes / pitch),
                 [&](std::size_t first_row, std::size_t end_row) {
                   unsigned char* first = bits + first_row * pitch;
                   for (std::size_t x = 0; x < row_bytes; x += bytes_per_pixel)
                     std::memcpy(first + x, pixel, bytes_per_pixel);
                   for (std::size_t y = first_row + 1; y < end_row; ++y)
                     std::memcpy(bits + y * pitch, first, row_bytes);
                 });
}

void fill_32(PixelStore& store, Colour background) {
  const std::uint32_t value = stored_fill_32(background);
  if (value == 0) return;  // the store is zero-filled already
  const unsigned char pixel[4] = {static_cast<unsigned char>(value),
                                  static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value >> 16),
                                  static_cast<unsigned char>(value >> 24)};
  fill_pixels(store, pixel, 4);
}

void fill_24(PixelStore& store, Colour background) {
  const unsigned char red = background & 0xFF;
  const unsigned char green = (background >> 8) & 0xFF;
  const unsigned char blue = (background >> 16) & 0xFF;
  if (red == 0 && green == 0 && blue == 0) return;
  const unsigned char pixel[3] = {blue, green, red};
  fill_pixels(store, pixel, 3);
}

}  // namespace

// --- PixelStore --------------------------------------------------------------

PixelStore::PixelStore(Kind kind, int width, int height, int bits_per_pixel,
                       unsigned char* bits)
    : kind_(kind),
      width_(width),
      height_(height),
      bits_per_pixel_(bits_per_pixel),
      pitch_(row_pitch(width, bits_per_pixel)),
      bits_(bits) {}

PixelStore::~PixelStore() { std::free(bits_); }

std::unique_ptr<PixelStore> PixelStore::make_bitmap(int width, int height,
                                                    int bits_per_pixel) {
  if (width < 1 || height < 1 || width > kMaxImageSide ||
      height > kMaxImageSide)
    return nullptr;
  if (bits_per_pixel != 24 && bits_per_pixel != 32) return nullptr;
  const std::size_t bytes =
      row_pitch(width, bits_per_pixel) * static_cast<std::size_t>(height);
  // calloc: large blocks come as untouched zero pages, so an image that is
  // overwritten at once costs no separate clearing pass.
  auto* bits = static_cast<unsigned char*>(std::calloc(bytes, 1));
  if (bits == nullptr) return nullptr;
  std::unique_ptr<PixelStore> store(new (std::nothrow) PixelStore(
      Kind::bitmap, width, height, bits_per_pixel, bits));
  if (!store) std::free(bits);
  return store;
}

std::unique_ptr<PixelStore> PixelStore::make_icon(int width, int height,
                                                  int bits_per_pixel) {
  return std::unique_ptr<PixelStore>(new (std::nothrow) PixelStore(
      Kind::icon, width, height, bits_per_pixel, nullptr));
}

// --- Records and table -----------------------------------------------------

void ImageRecord::clear() { *this = ImageRecord{}; }

void image_startup() {
  ensure_table();
  g_alpha_available = platform_alpha_blending_available();
}

void image_shutdown() {
  delete g_table;
  g_table = nullptr;
}

ImageRecord* image_record(int number) {
  if (number < 0 || !ensure_table()) return nullptr;
  const auto index = static_cast<std::size_t>(number);
  try {
    if (index >= g_table->size()) g_table->resize(index + kInitialEntries);
    auto& slot = (*g_table)[index];
    if (!slot) slot.reset(new ImageRecord());
    return slot.get();
  } catch (...) {
    return nullptr;
  }
}

ImageRecord* image_lookup(int number) {
  if (number < 0 || g_table == nullptr) return nullptr;
  const auto index = static_cast<std::size_t>(number);
  if (index >= g_table->size()) return nullptr;
  ImageRecord* record = (*g_table)[index].get();
  return (record != nullptr && record->store) ? record : nullptr;
}

std::size_t row_pitch(int width, int bits_per_pixel) {
  const auto w = static_cast<std::size_t>(width < 0 ? 0 : width);
  if (bits_per_pixel == 32) return 4 * w;
  const std::size_t bits = w * static_cast<std::size_t>(bits_per_pixel);
  return ((bits + 31) / 32) * 4;
}

int image_create(int number, int width, int height, int depth,
                 Colour background) {
  ImageRecord* record = image_record(number);
  if (record == nullptr) return 0;
  record->clear();
  const int bits_per_pixel = depth < 24 ? 24 : depth;
  std::unique_ptr<PixelStore> store =
      PixelStore::make_bitmap(width, height, bits_per_pixel);
  if (!store) return 0;
  if (bits_per_pixel == 32)
    fill_32(*store, background);
  else
    fill_24(*store, background);
  record->width = static_cast<std::int16_t>(store->width());
  record->height = static_cast<std::int16_t>(store->height());
  record->depth = static_cast<std::uint8_t>(bits_per_pixel);
  record->declared_depth = static_cast<std::uint8_t>(bits_per_pixel);
  record->frame_count = 1;
  record->store = std::move(store);
  return 1;
}

void image_free(int number) {
  ImageRecord* record = image_lookup(number);
  if (record != nullptr) record->clear();
}

int image_width(int number) {
  const ImageRecord* record = image_lookup(number);
  return record ? record->width : 0;
}

int image_height(int number) {
  const ImageRecord* record = image_lookup(number);
  return record ? record->height : 0;
}

bool image_has_alpha(const PixelStore* store) {
  if (!g_alpha_available || store == nullptr) return false;
  if (store->kind() != PixelStore::Kind::bitmap) return false;
  return store->bits_per_pixel() == 32;
}
