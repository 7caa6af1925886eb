// Finishing a file that a writer has written through stdio.
#pragma once

#include <cstdio>

// Flushes and closes the file. False when either fails: the file on disk is
// then incomplete.
inline bool close_written_file(std::FILE* file) {
  const bool flushed = std::fflush(file) == 0 && std::ferror(file) == 0;
  const bool closed = std::fclose(file) == 0;
  return flushed && closed;
}
