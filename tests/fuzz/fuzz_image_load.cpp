// libFuzzer target: any bytes as the contents of a picture file, through
// the icon test and every registered reader, as image_load hands a file
// over. A loaded image must be one the store can hold, its record matching
// its store; a refused one must leave no image behind. Every row of a loaded
// JPEG is then read, as the conversion reads it: its rows are decoded only
// then (a bitmap's lie decoded in its store once it is loaded). The picture
// is loaded twice: the rows of the first are read in one pass, then its top
// rows again (the decoder starts again for them), those of the second in
// the worker pool's bands on several threads; all must give the same rows
// and end the same way.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "codecs/codecs.h"
#include "codecs/codecs_testing.h"
#include "imaging/image.h"
#include "imaging/rows/worker_pool.h"
#include "platform/program.h"
#include "tests/support/row_readings.h"

namespace {

constexpr int kNumber = 0;

// Threads of the worker pool the bands are read on.
constexpr std::size_t kWorkers = 4;

// The top rows read again: a few, across a band of decoded rows.
constexpr int kRowsReadAgain = 20;

bool record_is_whole(const ImageRecord& record) {
  const Image& store = *record.image;
  return store.width() >= 1 && store.height() >= 1 && record.frame_count == 1 &&
         (store.kind() == Image::Kind::icon || store.has_pixels());
}

// Loads the bytes under `number`; the loaded record, or null when refused.
const ImageRecord* load(int number, const std::uint8_t* data,
                        std::size_t size) {
  const int loaded = image_load_from_memory(number, data, size);
  const ImageRecord* record = image_lookup(number);
  if (loaded != 0 ? record == nullptr || !record_is_whole(*record)
                  : record != nullptr)
    std::abort();
  return record;
}

[[noreturn]] void disagree(const std::string& what) {
  std::fprintf(stderr, "the readings disagree: %s\n", what.c_str());
  std::abort();
}

// Reads every row of the picture loaded under kNumber, in one pass and its
// top rows again; then frees it, loads the bytes anew (so that only one
// picture's decoder holds memory at a time) and reads the rows in bands.
void read_every_row(const Stage& stage, const std::uint8_t* data,
                    std::size_t size) {
  const RowReading one_pass = read_in_one_pass(stage);
  if (one_pass.end == RowReading::End::whole) {
    const RowReading again = read_top_again(stage, kRowsReadAgain);
    if (std::string what = disagreement(one_pass, again); !what.empty())
      disagree("read again, " + what);
  }
  image_free(kNumber);
  const ImageRecord* record = load(kNumber, data, size);
  if (record == nullptr) disagree("the second load refused the bytes");
  const RowReading bands = read_in_bands(*record->image->stage());
  if (std::string what = disagreement(one_pass, bands); !what.empty())
    disagree(what);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ProgramStartup();
  set_worker_count(kWorkers);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const ImageRecord* record = load(kNumber, data, size);
  if (record != nullptr && record->format_tag == kTagJpeg)
    read_every_row(*record->image->stage(), data, size);
  image_free(kNumber);
  return 0;
}
