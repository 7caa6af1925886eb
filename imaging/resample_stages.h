// The resampler behind image_resize, for the imaging code and the tests:
// the stages that make resized rows, the choice of the passes' instruction
// set, and the whole-image passes the tests compare the stages with.
//
// The passes cut their rows into bands that the worker pool runs at once, and
// their inner loops add four channels (or four bytes of a row) side by side in
// vector registers. Every output byte is still the sum over its window in
// source order, each product and sum rounded as in scalar code, so the bytes
// depend neither on the number of threads nor on the instruction set.
#pragma once

#include <cstddef>

#include "imaging/rows/row_source.h"
#include "imaging/weight_table.h"

// --- The stages --------------------------------------------------------------

// The rows of `input` resized to width x height by the separable resampler
// with `kernel`. Throws std::bad_alloc when its tables cannot be had.
RowSourcePtr make_resized_rows(RowSourcePtr input, int width, int height,
                               Kernel kernel);
// The rows of `input` stretched to width x height, each output pixel a copy
// of the nearest input pixel. Throws std::bad_alloc when memory runs out.
RowSourcePtr make_nearest_rows(RowSourcePtr input, int width, int height);

// True when the vertical pass runs first: its intermediate image
// (source width x destination height) is smaller than the other order's.
bool vertical_pass_first(int source_width, int source_height,
                         int destination_width, int destination_height);

// --- The instruction set of the inner loops ----------------------------------

// Plain doubles one lane at a time, or x86 vector registers. All give the
// same bytes.
enum class InstructionSet { scalar, sse2, avx2 };

// The set in use: the chosen one (AVX2 unless another was chosen), or the
// best one below it that the build and the processor have.
InstructionSet resample_instruction_set();
// Chooses the set for the passes that start from now on and returns the set
// then in use. Not to be called while a pass runs.
InstructionSet set_resample_instruction_set(InstructionSet path);

// --- Whole-image passes ------------------------------------------------------

// The conversion makes its rows through the stages above and calls none of
// these. They stay as the resampler's operations on whole pictures, the
// plain form of what a stage makes, and the tests hold the stages to them.

// Resamples rows: each input row of `input_width` pixels becomes an output
// row of `output_width` pixels, by the table for output_width over
// input_width. Pitches are in bytes; bytes_per_pixel is 1 to 4. Bytes past a
// row's pixels (padding) are neither read nor written. The input and output
// must not overlap. Returns false, writing nothing, for another
// bytes_per_pixel or when no row buffer (one input row as doubles, one for
// each thread) can be had.
bool horizontal_pass(const unsigned char* input, int input_width, int rows,
                     std::size_t input_pitch, unsigned char* output,
                     int output_width, std::size_t output_pitch,
                     int bytes_per_pixel, const WeightTable& table);

// Resamples columns: `input_rows` rows of `row_width` pixels become
// `output_rows` rows, by the table for output_rows over input_rows. Each
// output row is summed along the rows of the input, and the input and output
// must not overlap.
void vertical_pass(const unsigned char* input, int row_width, int input_rows,
                   std::size_t input_pitch, unsigned char* output,
                   int output_rows, std::size_t output_pitch,
                   int bytes_per_pixel, const WeightTable& table);

// The separable cubic resample of a whole 32-bit picture, rows packed
// (4 * width bytes apart); the pass order follows vertical_pass_first. Returns
// 1 on success, 0 for a bit count other than 32, a size below 1, or when
// memory for the intermediate image or a weight table cannot be had.
int cubic_resample(const unsigned char* source, int source_width,
                   int source_height, unsigned char* destination,
                   int destination_width, int destination_height,
                   int bits_per_pixel);
