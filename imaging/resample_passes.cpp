// The resampler's passes over whole images in memory, rows in bands on the
// worker pool; the tests compare the stages with them.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/out_of_memory.h"
#include "imaging/resample_stages.h"
#include "imaging/pass_loops.h"
#include "imaging/rows/memory_rows.h"
#include "imaging/rows/worker_pool.h"

using namespace resample_detail;

// Resamples pixel blocks in memory, one direction at a time or in both. The single-direction
// passes share a shape: fetch the loops of the set in use, split the output rows into bands, and
// let each band work with scratch memory of its own. Callers supply the weight table and both
// buffers, which must not overlap because bands read and write at the same time. The two-way cubic
// resize goes through a row stage instead, so its bytes can be compared with those of the passes.
bool horizontal_pass(const unsigned char* input, int input_width, int rows,
                     std::size_t input_pitch, unsigned char* output,
                     int output_width, std::size_t output_pitch,
                     int bytes_per_pixel, const WeightTable& table) {
  if (bytes_per_pixel < 1 || bytes_per_pixel > 4) return false;
  if (rows <= 0) return true;
  // The values follow the field order of HorizontalPass. The last four select the whole width,
  // with both end values exclusive.
  const HorizontalPass pass{input,
                            input_width,
                            input_pitch,
                            output,
                            output_width,
                            output_pitch,
                            bytes_per_pixel,
                            &table,
                            0,
                            output_width,
                            0,
                            input_width};
  const PassLoops& loops = pass_loops();
  // Four lanes a pixel cover every pixel size.
  const std::size_t lanes =
      static_cast<std::size_t>(input_width) * 4 * kMostRowsAtOnce;
  // A band that finds no memory for its lanes throws, and the pool reports it.
  return row_bands(static_cast<std::size_t>(rows),
                   static_cast<std::size_t>(output_width) *
                       static_cast<std::size_t>(bytes_per_pixel),
                   [&](std::size_t first, std::size_t end) {
                     // Each band needs its own lanes, since bands may run together. An input 100
                     // pixels wide takes 100 * 4 * 2 = 800 doubles.
                     std::vector<double> scratch(lanes);
                     loops.horizontal_rows(pass, static_cast<int>(first),
                                           static_cast<int>(end),
                                           scratch.data());
                   });
}

// Makes each output row as a weighted sum of input rows, byte column by byte column, so channels
// need no separate handling. The input row count is not consulted: the table must have been built
// for this input's height.
void vertical_pass(const unsigned char* input, int row_width,
                   int /*input_rows*/, std::size_t input_pitch,
                   unsigned char* output, int output_rows,
                   std::size_t output_pitch, int bytes_per_pixel,
                   const WeightTable& table) {
  if (output_rows <= 0) return;
  const std::size_t row_bytes = static_cast<std::size_t>(bytes_per_pixel) *
                                static_cast<std::size_t>(row_width);
  const PassLoops& loops = pass_loops();
  row_bands(static_cast<std::size_t>(output_rows), row_bytes,
            [&](std::size_t first, std::size_t end) {
              std::vector<const unsigned char*> rows(
                  static_cast<std::size_t>(table.capacity));
              for (std::size_t y = first; y < end; ++y) {
                const Window window = active_window(table, static_cast<int>(y));
                // A window with first 3 and 4 taps points at input rows 3 to 6.
                for (int t = 0; t < window.taps; ++t)
                  rows[static_cast<std::size_t>(t)] =
                      input +
                      static_cast<std::size_t>(window.first + t) * input_pitch;
                loops.vertical_row(rows.data(), window.weights, window.taps,
                                   row_bytes, output + y * output_pitch);
              }
            });
}

// The products are the pixel counts of the picture between the two passes, and the smaller wins.
// For 100x100 to 200x50, vertical first leaves 100 * 50 = 5000 pixels against 200 * 100 = 20000,
// so the answer is true; a tie gives false. The 64-bit products keep large sides from overflowing
// int.
bool vertical_pass_first(int source_width, int source_height,
                         int destination_width, int destination_height) {
  return static_cast<std::int64_t>(source_width) * destination_height <
         static_cast<std::int64_t>(source_height) * destination_width;
}

int cubic_resample(const unsigned char* source, int source_width,
                   int source_height, unsigned char* destination,
                   int destination_width, int destination_height,
                   int bits_per_pixel) {
  if (bits_per_pixel != 32 || source_width < 1 || source_height < 1 ||
      destination_width < 1 || destination_height < 1)
    return 0;
  return or_when_out_of_memory(0, [&] {
    std::shared_ptr<StoredRows> input =
        StoredRows::make(source_width, source_height, 32);
    // One copy takes all rows, so the source must have the same pitch as the stored block, without
    // extra padding.
    std::memcpy(input->bits(), source,
                input->pitch() * static_cast<std::size_t>(source_height));
    const RowSourcePtr rows = make_resized_rows(
        input, destination_width, destination_height, Kernel::cubic);
    const std::size_t pitch = rows->row_bytes();
    return read_in_bands(
               *rows, static_cast<std::size_t>(destination_height), pitch,
               [&](RowReader& reader, std::size_t first, std::size_t end) {
                 for (std::size_t y = first; y < end; ++y)
                   reader.read(static_cast<int>(y), destination + y * pitch);
               })
               ? 1
               : 0;
  });
}
