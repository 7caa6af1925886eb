#include "codecs/registry.h"

#include "codecs/codecs.h"
#include "codecs/codecs_testing.h"
#include "platform/out_of_memory.h"

namespace {

struct Registries {
  std::vector<ReaderDescriptor> readers;
  std::vector<WriterDescriptor> writers;
  bool jpeg_registered = false;
  bool png_registered = false;
};

Registries& registries() {
  static Registries instance;
  return instance;
}

}  // namespace

void reader_registry_clear() { registries().readers.clear(); }

void reader_registry_append(const ReaderDescriptor& reader) {
  // Out of memory at start-up: the reader is simply not available.
  or_when_out_of_memory(0, [&] {
    registries().readers.push_back(reader);
    return 1;
  });
}

const std::vector<ReaderDescriptor>& reader_registry() {
  return registries().readers;
}

void writer_registry_clear() { registries().writers.clear(); }

void writer_registry_append(const WriterDescriptor& writer) {
  // Out of memory at start-up: the writer is simply not available.
  or_when_out_of_memory(0, [&] {
    registries().writers.push_back(writer);
    return 1;
  });
}

const std::vector<WriterDescriptor>& writer_registry() {
  return registries().writers;
}

const WriterDescriptor* writer_registry_find(std::uint32_t format_tag) {
  for (const WriterDescriptor& writer : registries().writers)
    if (writer.format_tag == format_tag) return &writer;
  return nullptr;
}

// Room for the bitmap, JPEG and icon readers and the PNG writer, with some
// to spare.
constexpr std::size_t kRegistryRoom = 8;

bool codecs_startup() {
  Registries& all = registries();
  reader_registry_clear();
  writer_registry_clear();
  const bool room = or_when_out_of_memory(false, [&] {
    all.readers.reserve(kRegistryRoom);
    all.writers.reserve(kRegistryRoom);
    return true;
  });
  // The registries start over, so the JPEG reader and the PNG writer may be
  // registered again.
  all.jpeg_registered = false;
  all.png_registered = false;
  reader_registry_append(kBmpReader);
  return room;
}

void register_jpeg_reader() {
  Registries& all = registries();
  if (all.jpeg_registered) return;
  all.jpeg_registered = true;
  reader_registry_append(kJpegReader);
}

void register_png_writer() {
  Registries& all = registries();
  if (all.png_registered) return;
  all.png_registered = true;
  writer_registry_append(kPngWriter);
}
