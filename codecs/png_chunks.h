// The PNG writer's image-data chunks.
#pragma once

#include <png.h>

#include <cstddef>

#include "codecs/parallel_deflate.h"

// The IDAT size libpng writes with its default buffer.
inline constexpr std::size_t kIdatChunkSize = 8192;

// Writes `stream` as IDAT chunks of kIdatChunkSize bytes (the last one
// shorter), then the IEND chunk. Call it after png_write_info, instead of
// writing rows and png_write_end. Errors reach libpng's error handling (its
// long jump), so call it where nothing with a destructor is alive between
// the jump point and this call.
void write_idat_and_iend(png_structp png, const ZlibStream& stream);
