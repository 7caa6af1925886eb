// What the codecs offer the tests, fuzzers and benchmarks beyond what the
// program calls (codecs.h, registry.h): a load from bytes in memory, the
// writers registered, and the work the last JPEG file caused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/registry.h"

// Decodes `length` bytes at `data` under `number`, as image_load does the
// bytes of its file. Non-zero on success.
int image_load_from_memory(int number, const unsigned char* data,
                           std::size_t length);

// The writers registered, in the order they were appended.
const std::vector<WriterDescriptor>& writer_registry();

// How far libjpeg got with the last JPEG file the reader took or refused:
// the last scan it began, and the calls of the reader's progress monitor,
// which libjpeg makes once for every row of blocks it decodes from a scan
// of a multi-scan file (and once for every row it delivers). A measure of
// the work a file caused that does not depend on the machine.
struct JpegReadWork {
  int scans = 0;
  std::uint64_t monitor_calls = 0;
};
JpegReadWork jpeg_last_read_work();
