#include "imaging/resample.h"

#include <memory>

#include "imaging/image.h"
#include "imaging/resample_stages.h"
#include "imaging/rows/worker_pool.h"
#include "platform/out_of_memory.h"

namespace {

// The stage that makes `store` at the new size by the method the mode and
// the image's alpha choose, with a reader for every worker made now.
RowSourcePtr resized_content(const PixelStore& store, int width, int height,
                             int mode) {
  RowSourcePtr rows;
  if (mode != 0)
    rows = make_nearest_rows(store.content(), width, height);
  else
    rows = make_resized_rows(
        store.content(), width, height,
        image_has_alpha(&store) ? Kernel::cubic : Kernel::linear);
  rows->reserve_readers(worker_count());
  return rows;
}

}  // namespace

int image_resize(int number, int width, int height, int mode) {
  ImageRecord* record = image_lookup(number);
  if (record == nullptr || !record->store->has_pixels()) return 0;
  if (width == kKeepSize) width = record->width;
  if (height == kKeepSize) height = record->height;
  if (width == record->width && height == record->height) return 1;

  std::unique_ptr<PixelStore> resized;
  const PixelStore& store = *record->store;
  if (width >= 1 && height >= 1 && width <= kMaxImageSide &&
      height <= kMaxImageSide && record->depth == store.bits_per_pixel())
    resized = or_when_out_of_memory<std::unique_ptr<PixelStore>>(nullptr, [&] {
      return PixelStore::make_from(resized_content(store, width, height, mode));
    });

  if (!resized) {
    record->clear();  // releases the old store; the number holds no image
    return 0;
  }
  record->width = static_cast<std::int16_t>(width);
  record->height = static_cast<std::int16_t>(height);
  record->store = std::move(resized);  // the new content keeps what it reads
  return 1;
}
