// The separable resampler written as plainly as it can be: one thread, one
// scalar double accumulator per channel, every position of every window in
// source order. The parallel, vectorised passes of imaging/resample.cpp must
// give exactly its bytes.
#pragma once

#include <cstddef>

#include "imaging/resample.h"

// Each input row of input_width pixels becomes an output row of
// output_width pixels; pitches in bytes, padding neither read nor written.
void reference_horizontal_pass(const unsigned char* input, int input_width,
                               int rows, std::size_t input_pitch,
                               unsigned char* output, int output_width,
                               std::size_t output_pitch, int bytes_per_pixel,
                               const WeightTable& table);

// Column by column, each output row of each column in turn, walking down
// the column over the window's input rows.
void reference_vertical_pass(const unsigned char* input, int row_width,
                             std::size_t input_pitch, unsigned char* output,
                             int output_rows, std::size_t output_pitch,
                             int bytes_per_pixel, const WeightTable& table);

// A whole resample: both passes through one intermediate image of packed
// rows, in the order vertical_pass_first gives. False when a weight table
// cannot be made.
bool reference_resample(const unsigned char* source, int source_width,
                        int source_height, std::size_t source_pitch,
                        unsigned char* destination, int destination_width,
                        int destination_height, std::size_t destination_pitch,
                        int bytes_per_pixel, Kernel kernel);
