// libFuzzer target: any bytes as the contents of a picture file, through
// the icon test and every registered reader, as image_load hands a file
// over. A loaded image must be one the store can hold, its record matching
// its store; a refused one must leave no image behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/run.h"
#include "codecs/codecs.h"
#include "codecs/codecs_testing.h"
#include "imaging/image.h"

namespace {

constexpr int kNumber = 0;

bool record_matches_store(const ImageRecord& record) {
  const Image& store = *record.image;
  return record.width >= 1 && record.height >= 1 &&
         record.width == store.width() && record.height == store.height() &&
         record.depth == store.bits_per_pixel() && record.frame_count == 1 &&
         (store.kind() == Image::Kind::icon || store.has_pixels());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ProgramStartup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const int loaded = image_load_from_memory(kNumber, data, size);
  const ImageRecord* record = image_lookup(kNumber);
  if (loaded != 0 ? record == nullptr || !record_matches_store(*record)
                  : record != nullptr)
    std::abort();
  image_free(kNumber);
  return 0;
}
