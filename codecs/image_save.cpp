// Saving a numbered image as a PNG file: the image looked up, the rows the
// file gets, and the PNG writer, which writes exactly the rows it is given.
#include "codecs/codecs.h"
#include "codecs/png_writer.h"
#include "codecs/registry.h"
#include "imaging/image.h"
#include "imaging/transparent_colours_stage.h"
#include "platform/out_of_memory.h"

namespace {

// The rows the file gets: a 24-bit image's as they are; a 32-bit image's
// through the picture's last stage, the colours of its fully transparent
// pixels replaced (see imaging/transparent_colours_stage.h). Null when memory
// runs out.
StagePtr rows_to_write(const Image& store) {
  if (store.bits_per_pixel() != 32) return store.stage();
  return or_when_out_of_memory<StagePtr>(
      nullptr, [&] { return make_transparent_colours_stage(store.stage()); });
}

int save_png(int number, const Text& path, WorkProgress* progress) {
  if (path.empty()) return 0;
  const ImageRecord* record = image_lookup(number);
  if (record == nullptr || !record->image->has_pixels()) return 0;
  const Image& store = *record->image;
  if (writer_registry_find(kTagPng) == nullptr) return 0;
  // The image is written at the bit count it declares, which must be its own.
  const int bits = record->declared_bits_per_pixel;
  if (bits != store.bits_per_pixel() || (bits != 24 && bits != 32)) return 0;
  const StagePtr rows = rows_to_write(store);
  return rows ? png_write_rows(path, *rows, progress) : 0;
}

}  // namespace

int image_save_png(int number, const Text& path, WorkProgress* progress) {
  return or_when_out_of_memory(
      0, [&] { return save_png(number, path, progress); });
}
