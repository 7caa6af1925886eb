// What the PNG writer offers the tests beyond what the save calls
// (png_writer.h): a stream compressed whole beforehand written as chunks.
#pragma once

#include <png.h>

#include "codecs/parallel_deflate_testing.h"
#include "codecs/png_chunks.h"

// Writes `stream` as IDAT chunks of kIdatChunkSize bytes (the last one
// shorter), then the IEND chunk. Call it after png_write_info, instead of
// writing rows and png_write_end. Errors reach libpng's error handling (its
// long jump), so call it where nothing with a destructor is alive between
// the jump point and this call.
void write_idat_and_iend(png_structp png, const ZlibStream& stream);
