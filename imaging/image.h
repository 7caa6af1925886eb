// Numbered images.
//
// Pixel layout of a stored image and of the rows a stage makes:
// rows bottom-up (the first row in memory is the bottom row of the picture);
// 24-bit pixels are B G R with rows padded to 4 bytes; 32-bit pixels are
// B G R A (straight alpha) with rows 4 * width bytes apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imaging/rows/memory_stage.h"
#include "imaging/rows/stage.h"

// A colour value: red in bits 0-7, green 8-15, blue 16-23, alpha 24-31.
using Colour = std::uint32_t;

// The largest width and height of an image, the most a signed 16-bit count
// holds.
inline constexpr int kMaxImageSide = 32767;

// One numbered image: its geometry and, for a bitmap, the stage that makes
// its rows (see rows/stage.h): a stored block, or a stage that makes rows
// from the stage before it when they are read. An icon carries only its
// geometry and no pixel memory, and every operation that needs pixels
// refuses it.
class Image {
 public:
  enum class Kind { bitmap, icon };

  // A zero-filled bitmap; null when the size is outside 1..32767, the bit
  // count is neither 24 nor 32, or the memory cannot be had. Its block is
  // taken when its bits are first asked for.
  static std::unique_ptr<Image> make_bitmap(int width, int height,
                                            int bits_per_pixel);
  // A bitmap whose rows `stage` makes; null for a size or bit count
  // make_bitmap refuses.
  static std::unique_ptr<Image> make_from(StagePtr stage);
  // An icon record of the given geometry, without pixel memory.
  static std::unique_ptr<Image> make_icon(int width, int height,
                                          int bits_per_pixel);

  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  Kind kind() const { return kind_; }
  bool has_pixels() const { return kind_ == Kind::bitmap && stage_; }
  int width() const { return width_; }
  int height() const { return height_; }
  int bits_per_pixel() const { return bits_per_pixel_; }
  std::size_t pitch() const { return pitch_; }
  std::size_t size_bytes() const {
    return pitch_ * static_cast<std::size_t>(height_);
  }

  // The pixels as one block, rows pitch() apart, bottom-up; every row is
  // made now into a stored block unless the image holds its own already.
  // Writing through them changes this image only: a stage built on this
  // image before keeps what it saw. Null when memory runs out or the image
  // has no pixels.
  unsigned char* bits();
  const unsigned char* bits() const;

  // What makes the rows, for stages built on this image.
  const StagePtr& stage() const { return stage_; }
  // Gives the image a new stage of its own size and bit count.
  void set_stage(StagePtr stage);

 private:
  Image(Kind kind, int width, int height, int bits_per_pixel, StagePtr stage);
  // The stage as a stored block, made when needed; throws std::bad_alloc
  // when memory runs out.
  StoredStage& stored() const;

  Kind kind_;
  int width_;
  int height_;
  int bits_per_pixel_;
  std::size_t pitch_;
  mutable StagePtr stage_;
  // stage_ itself when it is a stored block.
  mutable std::shared_ptr<StoredStage> stored_;
};

// One entry of the image table. It holds an image exactly when `image` is
// set; the image's width, height and bits per pixel are its own (Image),
// the record keeps what the file said beside them.
struct ImageRecord {
  std::unique_ptr<Image> image;
  // Bits per pixel the picture declares: for a created image the image's
  // own; for a loaded one its file's (a bitmap's bit count, 8 for each of a
  // JPEG's components). The PNG is written at it.
  int declared_bits_per_pixel = 0;
  // The format tag of the reader that loaded the image (codecs/registry.h);
  // 0 for a created image.
  std::uint32_t format_tag = 0;
  std::int32_t frame_count = 0;

  // Releases the image and clears every field.
  void clear();
};

// Makes the image table (16 empty entries) and decides alpha support.
void image_startup();
// Releases every image still held.
void image_shutdown();

// The record of `number`, added (an empty record, the table grown to
// number + 16 entries) when there is none yet. Null for a negative number or
// when memory runs out.
ImageRecord* image_find_or_add(int number);
// The record of `number` when it holds an image, else null; never adds one.
ImageRecord* image_lookup(int number);

// A bit count below 24 makes a 24-bit image.
int image_create(int number, int width, int height, int bits_per_pixel = 24,
                 Colour background = 0);
void image_free(int number);
int image_width(int number);
int image_height(int number);
bool image_has_alpha(const Image* image);
