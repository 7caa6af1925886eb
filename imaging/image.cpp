#include "imaging/image.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/rows/memory_stage.h"
#include "platform/out_of_memory.h"
#include "platform/platform.h"

namespace {

// The image table: references to records, indexed by image number. A record,
// once made, stays for the rest of the process; releasing clears it.
std::unique_ptr<std::vector<std::unique_ptr<ImageRecord>>> g_table;
bool g_alpha_available = false;

// Both the first size and the slack added on growth: number 40 makes a fresh table grow to 56
// entries.
constexpr std::size_t kInitialEntries = 16;

void ensure_table() {
  if (!g_table)
    g_table = std::make_unique<std::vector<std::unique_ptr<ImageRecord>>>(
        kInitialEntries);
}

// The fill value of a 32-bit image in stored byte order (B G R A, read as a
// little-endian word): -1 gives transparent black, any other background is
// made opaque whatever alpha it carried.
std::uint32_t stored_fill_32(Colour background) {
  // The whole word is compared, so opaque white is the same value as -1 and gives transparent
  // black; 0x00FFFFFF gives opaque white.
  if (background == 0xFFFFFFFFu) return 0;
  const std::uint32_t red = background & 0xFF;
  const std::uint32_t green = (background >> 8) & 0xFF;
  const std::uint32_t blue = (background >> 16) & 0xFF;
  // For 0x00332211 red is 0x11 and blue 0x33, which gives 0xFF112233, stored as the bytes 33 22 11
  // FF.
  return blue | (green << 8) | (red << 16) | 0xFF000000u;
}

// The stored bytes of one pixel of the fill: B G R, or B G R A as
// stored_fill_32 gives them.
StagePtr make_fill_stage(int width, int height, int bits_per_pixel,
                         Colour background) {
  unsigned char pixel[4];
  if (bits_per_pixel == 32) {
    const std::uint32_t value = stored_fill_32(background);
    for (int k = 0; k < 4; ++k)
      pixel[k] = static_cast<unsigned char>(value >> (8 * k));
  } else {
    pixel[0] = static_cast<unsigned char>(background >> 16);
    pixel[1] = static_cast<unsigned char>(background >> 8);
    pixel[2] = static_cast<unsigned char>(background);
  }
  return make_uniform_stage(width, height, bits_per_pixel, pixel);
}

bool valid_bitmap(int width, int height, int bits_per_pixel) {
  return width >= 1 && height >= 1 && width <= kMaxImageSide &&
         height <= kMaxImageSide &&
         (bits_per_pixel == 24 || bits_per_pixel == 32);
}

}  // namespace

// --- Image --------------------------------------------------------------

Image::Image(Kind kind, int width, int height, int bits_per_pixel,
             StagePtr stage)
    : kind_(kind),
      width_(width),
      height_(height),
      bits_per_pixel_(bits_per_pixel),
      pitch_(row_pitch(width, bits_per_pixel)),
      stage_(std::move(stage)) {}

std::unique_ptr<Image> Image::make_bitmap(int width, int height,
                                          int bits_per_pixel) {
  if (!valid_bitmap(width, height, bits_per_pixel)) return nullptr;
  // Every byte 0 (make_fill_stage would make a 32-bit background opaque).
  const unsigned char zero[4] = {0, 0, 0, 0};
  return or_when_out_of_memory<std::unique_ptr<Image>>(nullptr, [&] {
    return make_from(make_uniform_stage(width, height, bits_per_pixel, zero));
  });
}

std::unique_ptr<Image> Image::make_from(StagePtr stage) {
  if (!stage ||
      !valid_bitmap(stage->width(), stage->height(), stage->bits_per_pixel()))
    return nullptr;
  const int width = stage->width();
  const int height = stage->height();
  const int bits_per_pixel = stage->bits_per_pixel();
  return or_when_out_of_memory<std::unique_ptr<Image>>(nullptr, [&] {
    return std::unique_ptr<Image>(new Image(Kind::bitmap, width, height,
                                            bits_per_pixel, std::move(stage)));
  });
}

std::unique_ptr<Image> Image::make_icon(int width, int height,
                                        int bits_per_pixel) {
  return or_when_out_of_memory<std::unique_ptr<Image>>(nullptr, [&] {
    return std::unique_ptr<Image>(
        new Image(Kind::icon, width, height, bits_per_pixel, nullptr));
  });
}

StoredStage& Image::stored() const {
  if (!stored_ || stored_ != stage_) {
    std::shared_ptr<StoredStage> made = make_stored_stage(*stage_);
    stored_ = made;
    stage_ = std::move(made);
  }
  return *stored_;
}

const unsigned char* Image::bits() const {
  if (!has_pixels()) return nullptr;
  return or_when_out_of_memory<const unsigned char*>(
      nullptr, [&] { return stored().bits(); });
}

unsigned char* Image::bits() {
  if (!has_pixels()) return nullptr;
  return or_when_out_of_memory<unsigned char*>(nullptr, [&] {
    stored();
    // A block that a stage also holds is copied before it can be written.
    if (stage_.use_count() > 2) {
      std::shared_ptr<StoredStage> copy =
          StoredStage::make(width_, height_, bits_per_pixel_);
      std::memcpy(copy->bits(), stored_->bits(), size_bytes());
      stored_ = copy;
      stage_ = std::move(copy);
    }
    return stored_->bits();
  });
}

void Image::set_stage(StagePtr stage) {
  stored_.reset();
  stage_ = std::move(stage);
}

// --- Records and table -----------------------------------------------------

void ImageRecord::clear() { *this = ImageRecord{}; }

void image_startup() {
  // A failure here is not final, since image_find_or_add calls ensure_table again.
  or_when_out_of_memory(0, [] {
    ensure_table();
    return 1;
  });
  g_alpha_available = platform_alpha_blending_available();
}

void image_shutdown() { g_table.reset(); }

ImageRecord* image_find_or_add(int number) {
  if (number < 0) return nullptr;
  return or_when_out_of_memory<ImageRecord*>(nullptr, [&] {
    ensure_table();
    const auto index = static_cast<std::size_t>(number);
    // Growth moves the owning pointers, not the records, so ImageRecord pointers already given out
    // stay valid.
    if (index >= g_table->size()) g_table->resize(index + kInitialEntries);
    auto& slot = (*g_table)[index];
    if (!slot) slot = std::make_unique<ImageRecord>();
    return slot.get();
  });
}

ImageRecord* image_lookup(int number) {
  if (number < 0 || g_table == nullptr) return nullptr;
  const auto index = static_cast<std::size_t>(number);
  if (index >= g_table->size()) return nullptr;
  ImageRecord* record = (*g_table)[index].get();
  return (record != nullptr && record->image) ? record : nullptr;
}

int image_create(int number, int width, int height, int bits_per_pixel,
                 Colour background) {
  ImageRecord* record = image_find_or_add(number);
  if (record == nullptr) return 0;
  record->clear();
  if (bits_per_pixel < 24) bits_per_pixel = 24;
  if (!valid_bitmap(width, height, bits_per_pixel)) return 0;
  std::unique_ptr<Image> image =
      or_when_out_of_memory<std::unique_ptr<Image>>(nullptr, [&] {
        return Image::make_from(
            make_fill_stage(width, height, bits_per_pixel, background));
      });
  if (!image) return 0;
  record->declared_bits_per_pixel = bits_per_pixel;
  record->frame_count = 1;
  record->image = std::move(image);
  return 1;
}

// The record itself stays in the table for reuse. Rows that a canvas step still shares outlive the
// store.
void image_free(int number) {
  ImageRecord* record = image_lookup(number);
  if (record != nullptr) record->clear();
}

int image_width(int number) {
  const ImageRecord* record = image_lookup(number);
  return record ? record->image->width() : 0;
}

int image_height(int number) {
  const ImageRecord* record = image_lookup(number);
  return record ? record->image->height() : 0;
}

bool image_has_alpha(const Image* image) {
  if (!g_alpha_available || image == nullptr) return false;
  if (image->kind() != Image::Kind::bitmap) return false;
  return image->bits_per_pixel() == 32;
}
