// Reading pictures into numbered images and writing them as files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/image.h"
#include "platform/text.h"
#include "platform/work_progress.h"

// The conversion enlarges its picture this many times in each direction and
// reduces the result by as much. A picture side is therefore at most
// kMaxPictureSide, so that the enlarged picture still fits an image; the
// readers refuse a larger picture before decoding it.
inline constexpr int kConversionScale = 4;
inline constexpr int kMaxPictureSide = kMaxImageSide / kConversionScale;

// Empties the registries, then registers the bitmap reader. Called at start-up with the image layer; afterwards the JPEG reader
// and the PNG writer can be registered (again). The registries take room for
// every descriptor of the program here, so that no registration needs
// memory later; false when that room cannot be had.
bool codecs_startup();

// Appends the JPEG reader to the reader registry; a second call does nothing.
void register_jpeg_reader();
// Appends the PNG writer to the writer registry; a second call does nothing.
void register_png_writer();

// Reads the file whole and decodes it under `number`. Non-zero on success;
// on failure no image is left under the number.
int image_load(int number, const Text& path);

// The number of pixels of the picture in the file at `path`, read from the
// start of the file (a JPEG's frame header, a bitmap's header) without
// decoding it, for a share of work that goes by pixels; 0 where the file
// holds no picture whose size can be told so.
std::uint64_t picture_pixels(const Text& path);

// Non-zero when the picture last loaded under `number` met a fatal error of
// its decoder while its rows were made. A JPEG is decoded as its rows are
// read, in the save, so damage past its header ends the save; this tells the
// load's failure from the save's, also after the image was released, until
// the next load under the number.
int image_decoding_failed(int number);

// Writes the image as an 8-bit PNG (RGBA for a 32-bit image). A 32-bit
// image's rows go through one more stage of imaging first: the colours of
// its fully transparent pixels are replaced
// (imaging/transparent_colours_stage.h), and the PNG writer writes the rows
// that stage makes. Non-zero when the whole file has been written and closed;
// on failure no file is left. `progress`, when given, follows the compression
// of the picture's rows (rows done of all rows) and may stop it: zero then, and
// no file is left.
int image_save_png(int number, const Text& path,
                   WorkProgress* progress = nullptr);
