// Reader and writer registries and the decoding context shared by the
// readers.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/rows/stage.h"
#include "platform/text.h"

// Format tags: a format's ASCII letters, first letter in the lowest byte.
// The readers and writers are registered under them, and a loaded image's
// record keeps its reader's (ImageRecord::format_tag).
inline constexpr std::uint32_t kTagJpeg = 0x4745504A;  // "JPEG"
inline constexpr std::uint32_t kTagBmp = 0x504D42;     // "BMP"
inline constexpr std::uint32_t kTagIcon = 0x4E4F4349;  // "ICON"
inline constexpr std::uint32_t kTagPng = 0x474E50;     // "PNG"

struct DecodingContext;

struct ReaderDescriptor {
  std::uint32_t format_tag;
  int (*check)(DecodingContext& context);
  int (*decode)(DecodingContext& context, unsigned char* pixels,
                std::size_t pitch, int flags);
  void (*clean_up)(DecodingContext& context);
  // For a reader that decodes rows only as they are read: the picture as a
  // stage, which takes over the reader's state and keeps the file's
  // bytes (context.file when it holds them, else a copy of context.data),
  // and marks context.status failed once decoding fails. Throws
  // std::bad_alloc.
  StagePtr (*rows)(DecodingContext& context) = nullptr;
};

// Whether the rows of a picture decoded as they are read could all be made.
struct DecodingStatus {
  std::atomic<bool> failed{false};
};

// Flags value of decode and of the writers: the rows in memory are
// bottom-up (the first row in memory is the picture's bottom row).
inline constexpr int kBottomUp = 2;

struct DecodingContext {
  const ReaderDescriptor* reader = nullptr;
  const unsigned char* data = nullptr;
  std::size_t length = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  int bits_per_pixel = 0;           // of the image the reader decodes into
  int declared_bits_per_pixel = 0;  // of the file's picture
  std::int32_t frame_count = 0;
  void* reader_state = nullptr;  // owned by the chosen reader until clean-up
  // The file's bytes (data), when the loader owns them; a reader's rows()
  // may take them over.
  std::unique_ptr<unsigned char[]> file;
  std::shared_ptr<DecodingStatus> status;
};

// A writer's entry: the format it writes. The program saves through
// png_write_rows (png_writer.h), which writes the rows of a stage as they
// are made, once the PNG writer is found registered.
struct WriterDescriptor {
  std::uint32_t format_tag;
};

void reader_registry_clear();
void reader_registry_append(const ReaderDescriptor& reader);
const std::vector<ReaderDescriptor>& reader_registry();

void writer_registry_clear();
void writer_registry_append(const WriterDescriptor& writer);
const WriterDescriptor* writer_registry_find(std::uint32_t format_tag);

// The individual codecs.
extern const ReaderDescriptor kBmpReader;
extern const ReaderDescriptor kJpegReader;
extern const WriterDescriptor kPngWriter;

// Loads an icon file as an icon image under `number` (the record already
// fetched and cleared). Non-zero on success.
int icon_load(int number, const unsigned char* data, std::size_t length);
