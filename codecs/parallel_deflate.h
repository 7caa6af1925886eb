// The PNG's image data compressed on several threads at once.
//
// The rows as the PNG carries them (per picture row from the top: filter
// byte 0, then R G B or R G B A per pixel) are cut into fixed blocks of
// kDeflateBlockSize bytes. Each block is deflated at level 9 on its own,
// primed with the kDeflateDictionarySize bytes before it, and ends on a byte
// boundary (a sync flush; the last block finishes the stream). Joined behind
// one zlib header and followed by one Adler-32, the blocks are one valid
// zlib stream. The cut does not depend on the number of threads, so neither
// do the bytes.
#pragma once

#include <png.h>

#include <cstddef>
#include <vector>

#include "imaging/row_source.h"

inline constexpr std::size_t kDeflateBlockSize = std::size_t{1} << 20;
inline constexpr std::size_t kDeflateDictionarySize = 32768;
// The IDAT size libpng writes with its default buffer.
inline constexpr std::size_t kIdatChunkSize = 8192;

// Compresses the rows of a picture into `stream` (which is replaced): a zlib
// stream of level 9 over the PNG's unfiltered row data. `pixels` is the
// pixel store, rows `pitch` bytes apart, each pixel B G R (bytes_per_pixel
// 3) or B G R A (4); with `bottom_up` the last row in memory is the top of
// the picture. Reads the store in place and runs on the worker pool. False
// (and `stream` empty) when memory runs out or the arguments describe no
// picture: a negative size, a null store with pixels to read, another pixel
// size, or a pitch shorter than a row.
bool deflate_rows_parallel(const unsigned char* pixels, int width, int height,
                           std::size_t pitch, int bytes_per_pixel,
                           bool bottom_up, std::vector<unsigned char>& stream);

// The rows of pixels in memory as a row source, read in place; null for
// arguments deflate_rows_parallel refuses.
RowSourcePtr pixels_in_memory(const unsigned char* pixels, int width,
                              int height, std::size_t pitch,
                              int bytes_per_pixel, bool bottom_up);

// The same for rows made on demand: each block makes the rows it covers
// (and the ones its dictionary reaches back into) with a reader of its own,
// so the rows are made and compressed at once, block by block, and no more
// of the picture exists at a time than the blocks being compressed.
bool deflate_rows_parallel(const RowSource& picture,
                           std::vector<unsigned char>& stream);

// Writes `stream` as IDAT chunks of kIdatChunkSize bytes (the last one
// shorter), then the IEND chunk. Call it after png_write_info, instead of
// writing rows and png_write_end. Errors reach libpng's error handling (its
// long jump), so call it where nothing with a destructor is alive between
// the jump point and this call; it holds nothing of that kind itself.
void write_idat_and_iend(png_structp png, const unsigned char* stream,
                         std::size_t length);
