// Finishing a file that a writer has written through stdio. The writers
// open and delete their files through the platform layer, included here.
#pragma once

#include <cstdio>

#include "platform/platform.h"

// Flushes and closes the file. False when either fails: the file on disk is
// then incomplete.
inline bool close_written_file(std::FILE* file) {
  const bool flushed = std::fflush(file) == 0 && std::ferror(file) == 0;
  const bool closed = std::fclose(file) == 0;
  return flushed && closed;
}
