// The PNG writer: the rows it is given, unfiltered, compressed at zlib's
// highest level. libpng writes the signature, the header and the chunks; the
// image data is deflated on the worker pool in fixed blocks (see
// parallel_deflate.h), so the file's bytes do not depend on the number of
// threads, and each block goes into the file as soon as it and the blocks
// before it are done. The file appears at its name only once it is complete
// (see file_begin_new); one that cannot be written completely is discarded.
//
// libpng reports errors by long-jumping back to the jump point of the
// function that made the call (begin_png, write_chunk), which holds no
// object with a destructor; the libpng structures are released by
// PngStructs in the caller. The chunks are written by whichever worker
// finished a block, one at a time.
#include "codecs/png_writer.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/parallel_deflate.h"
#include "codecs/png_chunks.h"
#include "codecs/png_writer_testing.h"
#include "codecs/registry.h"
#include "imaging/image.h"
#include "platform/out_of_memory.h"
#include "platform/platform.h"

namespace {

// The image data goes in as IDAT chunks of kIdatChunkSize bytes, the size
// libpng's own writer gives them, gathered across the stream's parts.
void write_idat(png_structp png, const ZlibStream& stream) {
  const std::size_t length = stream.size();
  unsigned char chunk[kIdatChunkSize];
  for (std::size_t offset = 0; offset < length; offset += kIdatChunkSize) {
    const std::size_t part = std::min(kIdatChunkSize, length - offset);
    stream.copy(offset, part, chunk);
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), chunk,
                    part);
  }
}

// libpng's own error and warning functions print to stderr. Here an error
// takes libpng's long jump back to the function that made the call (or, while
// the structure is being made, to png_create_write_struct, which then returns
// null), its message noted as the cause (libpng's messages for a shortage
// speak of memory: that is met as every other shortage), and a warning is
// dropped: the run reports a failed save as its step.
[[noreturn]] void png_failed(png_structp png, png_const_charp message) {
  if (std::strstr(message, "memory") != nullptr)
    platform_note_shortage();
  else
    platform_note_cause(message);
  png_longjmp(png, 1);
}

void png_warned(png_structp /*png*/, png_const_charp /*message*/) {}

// libpng's bytes go to the new file through the platform, which notes a
// failed write with the system's error: that, not libpng's "Write Error"
// noted after it, is the cause.
void write_to_file(png_structp png, png_bytep bytes, png_size_t length) {
  auto* file = static_cast<NewFile*>(png_get_io_ptr(png));
  if (!file_write(*file, bytes, length)) png_error(png, "Write Error");
}

// The file is flushed once, as it is put in place.
void flush_nothing(png_structp /*png*/) {}

struct PngStructs {
  png_structp png = nullptr;
  png_infop info = nullptr;

  PngStructs() = default;
  PngStructs(const PngStructs&) = delete;
  PngStructs& operator=(const PngStructs&) = delete;
  ~PngStructs() {
    if (png != nullptr) png_destroy_write_struct(&png, &info);
  }
};

// Writes the signature and the header into `file`. Zero when libpng raised
// an error.
int begin_png(PngStructs& structs, NewFile& file, int width, int height,
              int colour_type) {
  png_structp png = structs.png;
  if (setjmp(*png_set_longjmp_fn(png, std::longjmp, sizeof(std::jmp_buf))) != 0)
    return 0;

  png_set_write_fn(png, &file, write_to_file, flush_nothing);
  structs.info = png_create_info_struct(png);
  if (structs.info == nullptr) return 0;
  png_set_IHDR(png, structs.info, static_cast<png_uint_32>(width),
               static_cast<png_uint_32>(height), 8, colour_type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, structs.info);
  return 1;
}

// Writes one chunk. Zero when libpng raised an error.
int write_chunk(png_structp png, const char* type, const unsigned char* data,
                std::size_t length) {
  if (setjmp(*png_set_longjmp_fn(png, std::longjmp, sizeof(std::jmp_buf))) != 0)
    return 0;
  png_write_chunk(png, reinterpret_cast<png_const_bytep>(type), data, length);
  return 1;
}

// The image data as IDAT chunks of kIdatChunkSize bytes, written as the
// compressed stream arrives: a chunk is cut wherever the stream's bytes
// reach its size, so the chunks are those of the stream written whole.
class IdatChunks final : public ZlibSink {
 public:
  explicit IdatChunks(png_structp png) : png_(png) {}

  bool take(const unsigned char* bytes, std::size_t length) override {
    while (length > 0) {
      if (held_ == 0 && length >= kIdatChunkSize) {
        if (write_chunk(png_, "IDAT", bytes, kIdatChunkSize) == 0) return false;
        bytes += kIdatChunkSize;
        length -= kIdatChunkSize;
        continue;
      }
      const std::size_t part = std::min(length, kIdatChunkSize - held_);
      std::memcpy(chunk_ + held_, bytes, part);
      held_ += part;
      bytes += part;
      length -= part;
      if (held_ == kIdatChunkSize && !write_held()) return false;
    }
    return true;
  }

  // The last, shorter chunk and the IEND chunk.
  bool finish() {
    if (held_ > 0 && !write_held()) return false;
    return write_chunk(png_, "IEND", nullptr, 0) != 0;
  }

 private:
  bool write_held() {
    const bool written = write_chunk(png_, "IDAT", chunk_, held_) != 0;
    held_ = 0;
    return written;
  }

  png_structp png_;
  unsigned char chunk_[kIdatChunkSize];
  std::size_t held_ = 0;
};

// Writes `picture` (3 or 4 bytes a pixel) as a PNG of `colour_type`: the
// header first, then the image data as its blocks are compressed, in order.
// A stop asked for by `progress` leaves no file, as a failure does.
int write_png(const Text& path, const Stage& picture, int colour_type,
              WorkProgress* progress = nullptr) {
  NewFilePtr file = file_begin_new(path);
  if (!file) return 0;
  int written = 0;
  {
    // Rows go top first, their channels swapped to R G B (A) as they are
    // compressed.
    PngStructs structs;
    structs.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr,
                                          png_failed, png_warned);
    if (structs.png != nullptr &&
        begin_png(structs, *file, picture.width(), picture.height(),
                  colour_type) != 0) {
      auto chunks = std::make_unique<IdatChunks>(structs.png);
      if (deflate_rows_streamed(picture, *chunks, progress) && chunks->finish())
        written = 1;
    }
  }
  // The last buffered bytes reach the file only now; failing to write them
  // leaves no file either.
  if (written == 0) return 0;  // the file is discarded
  return file_put_in_place(std::move(file)) ? 1 : 0;
}

}  // namespace

const WriterDescriptor kPngWriter = {kTagPng};

int png_write_rows(const Text& path, const Stage& picture,
                   WorkProgress* progress) {
  const int bits = picture.bits_per_pixel();
  if (bits != 24 && bits != 32) return 0;
  const int colour_type =
      bits == 32 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
  return or_when_out_of_memory(
      0, [&] { return write_png(path, picture, colour_type, progress); });
}

void write_idat_and_iend(png_structp png, const ZlibStream& stream) {
  write_idat(png, stream);
  png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
}
