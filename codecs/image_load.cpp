// Loading a picture file into a numbered image: the file read whole, the
// icon test, the reader chosen from the registry, the pixel store filled.
#include <memory>

#include "codecs/bytes.h"
#include "codecs/codecs.h"
#include "codecs/registry.h"
#include "imaging/image.h"
#include "platform/out_of_memory.h"
#include "platform/platform.h"

namespace {

// File lengths are handled as signed 32-bit counts; larger files are refused.
constexpr std::size_t kMaxFileSize = std::size_t{1} << 31;

// An icon directory starts with the 16-bit words 0 (reserved) and 1 (icon).
bool is_icon_directory(const unsigned char* data, std::size_t length) {
  return length >= 4 && read_u16_le(data, 0) == 0 && read_u16_le(data, 2) == 1;
}

const ReaderDescriptor* choose_reader(DecodingContext& context) {
  for (const ReaderDescriptor& reader : reader_registry()) {
    if (reader.check(context) != 0) {
      context.reader = &reader;
      return &reader;
    }
  }
  return nullptr;
}

// Makes the pixel store the chosen reader asked for and lets the reader fill
// it. Null when the store cannot be made or decoding fails.
std::unique_ptr<PixelStore> decode_picture(DecodingContext& context) {
  std::unique_ptr<PixelStore> store =
      PixelStore::make_bitmap(context.width, context.height, context.depth);
  if (!store) return nullptr;
  // The picture's block is taken here, as its first bits are asked for.
  unsigned char* bits = store->bits();
  if (bits == nullptr) return nullptr;
  if (context.reader->decode(context, bits, store->pitch(), kBottomUp) == 0)
    return nullptr;
  return store;
}

void fill_record(ImageRecord& record, std::unique_ptr<PixelStore> store,
                 const DecodingContext& context) {
  record.width = static_cast<std::int16_t>(store->width());
  record.height = static_cast<std::int16_t>(store->height());
  record.depth = static_cast<std::uint8_t>(store->bits_per_pixel());
  record.declared_depth = static_cast<std::uint8_t>(context.declared_depth);
  record.format_tag = context.reader->format_tag;
  record.frame_count = context.frame_count;
  record.store = std::move(store);
}

}  // namespace

int image_load_from_memory(int number, const unsigned char* data,
                           std::size_t length) {
  ImageRecord* record = image_find_or_add(number);
  if (record == nullptr) return 0;
  record->clear();
  if (data == nullptr || length >= kMaxFileSize) return 0;
  if (is_icon_directory(data, length)) return icon_load(number, data, length);

  DecodingContext context;
  context.data = data;
  context.length = length;
  context.frame_count = 1;
  if (choose_reader(context) == nullptr) return 0;
  std::unique_ptr<PixelStore> store = decode_picture(context);
  context.reader->clean_up(context);
  if (!store) return 0;
  fill_record(*record, std::move(store), context);
  return 1;
}

int image_load(int number, const Text& path) {
  // Reading the file and choosing a reader take memory of their own (the
  // path's native form, the reader's state); what cannot be had fails the
  // load like an unreadable file.
  const int loaded = or_when_out_of_memory(0, [&] {
    FileData file;
    if (!file_read_whole(path, kMaxFileSize, file)) return 0;
    return image_load_from_memory(number, file.bytes.get(), file.size);
  });
  // A failed load leaves no image under the number, as a failed decode
  // does.
  if (loaded == 0)
    if (ImageRecord* record = image_lookup(number)) record->clear();
  return loaded;
}
