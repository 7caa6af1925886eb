// Loading a picture file into a numbered image: the file read whole, the
// icon test, the reader chosen from the registry, and the picture's rows
// either decoded into a stored block at once or left to the reader's stage,
// which makes them when they are asked for.
#include <memory>
#include <vector>

#include "codecs/bytes.h"
#include "codecs/codecs.h"
#include "codecs/codecs_testing.h"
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

// The status of the rows decoded as they are read of the picture loaded
// last under each image number.
std::vector<std::shared_ptr<DecodingStatus>>& statuses() {
  static std::vector<std::shared_ptr<DecodingStatus>> table;
  return table;
}

// A new status for the picture loaded under `number`. Throws
// std::bad_alloc.
std::shared_ptr<DecodingStatus> new_status(int number) {
  auto& table = statuses();
  const auto index = static_cast<std::size_t>(number);
  if (index >= table.size()) table.resize(index + 1);
  table[index] = std::make_shared<DecodingStatus>();
  return table[index];
}

// The picture as the stage of a reader that decodes its rows as they
// are read; null when memory runs out.
std::unique_ptr<Image> picture_rows(DecodingContext& context, int number) {
  return or_when_out_of_memory<std::unique_ptr<Image>>(nullptr, [&] {
    context.status = new_status(number);
    return Image::make_from(context.reader->rows(context));
  });
}

// Makes the stored block of the size and bit count the chosen reader asked
// for and lets the reader decode into it. Null when the block cannot be had
// or decoding fails.
std::unique_ptr<Image> decode_picture(DecodingContext& context) {
  std::unique_ptr<Image> store =
      Image::make_bitmap(context.width, context.height, context.bits_per_pixel);
  if (!store) return nullptr;
  // The picture's block is taken here, as its first bits are asked for.
  unsigned char* bits = store->bits();
  if (bits == nullptr) return nullptr;
  if (context.reader->decode(context, bits, store->pitch(), kBottomUp) == 0)
    return nullptr;
  return store;
}

void fill_record(ImageRecord& record, std::unique_ptr<Image> store,
                 const DecodingContext& context) {
  record.declared_bits_per_pixel = context.declared_bits_per_pixel;
  record.format_tag = context.reader->format_tag;
  record.frame_count = context.frame_count;
  record.image = std::move(store);
}

// Loads the picture in data[0, length) under `number`; `file`, when set,
// holds those bytes and may be kept by a reader that decodes its rows
// later.
int load_picture(int number, const unsigned char* data, std::size_t length,
                 std::unique_ptr<unsigned char[]> file) {
  ImageRecord* record = image_find_or_add(number);
  if (record == nullptr) return 0;
  record->clear();
  if (data == nullptr || length >= kMaxFileSize) return 0;
  if (length == 0) {
    platform_note_cause("the file is empty");
    return 0;
  }
  if (is_icon_directory(data, length)) return icon_load(number, data, length);

  DecodingContext context;
  context.data = data;
  context.length = length;
  context.frame_count = 1;
  context.file = std::move(file);
  if (choose_reader(context) == nullptr) {
    platform_note_cause(
        "no reader takes the file: it is not a picture this program reads");
    return 0;
  }
  std::unique_ptr<Image> store = context.reader->rows != nullptr
                                     ? picture_rows(context, number)
                                     : decode_picture(context);
  context.reader->clean_up(context);
  if (!store) return 0;
  fill_record(*record, std::move(store), context);
  return 1;
}

}  // namespace

int image_load_from_memory(int number, const unsigned char* data,
                           std::size_t length) {
  return load_picture(number, data, length, nullptr);
}

int image_decoding_failed(int number) {
  const auto& table = statuses();
  const auto index = static_cast<std::size_t>(number);
  if (number < 0 || index >= table.size() || !table[index]) return 0;
  return table[index]->failed.load(std::memory_order_relaxed) ? 1 : 0;
}

int image_load(int number, const Text& path) {
  // Reading the file and choosing a reader take memory of their own (the
  // path's native form, the reader's state); what cannot be had fails the
  // load like an unreadable file.
  const int loaded = or_when_out_of_memory(0, [&] {
    FileData file;
    if (!file_read_whole(path, kMaxFileSize, file)) return 0;
    const unsigned char* data = file.bytes.get();
    return load_picture(number, data, file.size, std::move(file.bytes));
  });
  // A failed load leaves no image under the number, as a failed decode
  // does.
  if (loaded == 0)
    if (ImageRecord* record = image_lookup(number)) record->clear();
  return loaded;
}
