#include "imaging/resample.h"

#include <memory>

#include "imaging/image.h"
#include "imaging/resample_stages.h"
#include "imaging/rows/worker_pool.h"
#include "platform/out_of_memory.h"
#include "platform/platform.h"

namespace {

// The stage that makes `image` at the new size by the method the mode and
// the image's alpha choose, with a reader for every worker made now.
StagePtr make_image_resize_stage(const Image& image, int width, int height,
                                 ResizeMode mode) {
  StagePtr rows;
  if (mode == ResizeMode::kNearest)
    rows = make_nearest_stage(image.stage(), width, height);
  else
    rows = make_resized_stage(
        image.stage(), width, height,
        image_has_alpha(&image) ? Kernel::cubic : Kernel::linear);
  rows->reserve_readers(worker_count());
  return rows;
}

}  // namespace

int image_resize(int number, int width, int height, ResizeMode mode) {
  ImageRecord* record = image_lookup(number);
  if (record == nullptr) return 0;
  if (!record->image->has_pixels()) {
    platform_note_cause(
        "the image holds no pixels: of an icon only its size "
        "is read");
    return 0;
  }
  const Image& image = *record->image;
  if (width == kKeepSize) width = image.width();
  if (height == kKeepSize) height = image.height();
  if (width == image.width() && height == image.height()) return 1;

  std::unique_ptr<Image> resized;
  if (width >= 1 && height >= 1 && width <= kMaxImageSide &&
      height <= kMaxImageSide)
    resized = or_when_out_of_memory<std::unique_ptr<Image>>(nullptr, [&] {
      return Image::make_from(
          make_image_resize_stage(image, width, height, mode));
    });

  if (!resized) {
    record->clear();  // releases the old image; the number holds none
    return 0;
  }
  record->image = std::move(resized);  // its stage keeps what it reads
  return 1;
}
