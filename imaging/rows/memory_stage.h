// The stages whose rows already lie in memory. The names of the family,
// from the numbered image down:
//
//   Image (imaging/image.h)  one numbered image. It holds no rows itself but
//       the stage that makes them: one that makes each row from rows of the
//       stage before it, or one of those below.
//   Stage (stage.h)          anything that gives rows when they are read.
//   MemoryStage              rows that already lie in memory at a fixed
//       step, read in place: the caller's pixels (make_memory_stage), and
//       the base of the two below.
//   StoredStage              a MemoryStage that owns its block: the one
//       kind of stage that holds a whole image (make_stored_stage makes one
//       from any stage).
//   UniformStage             a MemoryStage of one row given for every row
//       (make_uniform_stage): a new image's fill, which no block holds.
#pragma once

#include <cstddef>
#include <memory>

#include "imaging/rows/stage.h"

// Rows that already lie in memory: row y starts at origin + y * step bytes
// (a negative step for rows kept top-down, 0 for one row given for every
// row). One reader serves every such stage: it gives each row's address as
// its stored_row() and copies rows, whole or in part, from there. The block
// must outlive the rows.
class MemoryStage : public Stage {
 public:
  MemoryStage(int width, int height, int bits_per_pixel,
              const unsigned char* origin, std::ptrdiff_t step)
      : Stage(width, height, bits_per_pixel), origin_(origin), step_(step) {}

  const unsigned char* row_address(int y) const {
    return origin_ + static_cast<std::ptrdiff_t>(y) * step_;
  }

 protected:
  // For a stage that has its rows only once its own members are made.
  void set_rows(const unsigned char* origin, std::ptrdiff_t step) {
    origin_ = origin;
    step_ = step;
  }
  std::unique_ptr<RowReader> make_reader() const final;
  const char* stage_name() const final { return "rows in memory"; }

 private:
  const unsigned char* origin_;
  std::ptrdiff_t step_;
};

// Bytes per stored row: ((3 * width + 3) / 4) * 4 at 24 bits (rows padded
// to 4 bytes), 4 * width at 32.
std::size_t row_pitch(int width, int bits_per_pixel);

// A whole block of stored pixels, rows `pitch` bytes apart, padding zero.
class StoredStage final : public MemoryStage {
 public:
  // Zero-filled.
  static std::shared_ptr<StoredStage> make(int width, int height,
                                           int bits_per_pixel);

  std::size_t pitch() const { return pitch_; }
  unsigned char* bits() const { return block_.get(); }

 private:
  // Gives a block back where it came from (see take_block).
  struct BlockRelease {
    std::size_t bytes = 0;
    void operator()(unsigned char* block) const;
  };
  using Block = std::unique_ptr<unsigned char, BlockRelease>;

  StoredStage(int width, int height, int bits_per_pixel, Block&& block);
  static Block take_block(std::size_t bytes);

  std::size_t pitch_;
  // Owned from the moment it is taken: whichever allocation after it fails,
  // it is released exactly once.
  Block block_;
};

// Every pixel the same bytes: `pixel` holds bits_per_pixel / 8 of them.
StagePtr make_uniform_stage(int width, int height, int bits_per_pixel,
                            const unsigned char* pixel);

// Rows of pixels that the caller keeps in memory, read in place: rows
// `pitch` bytes apart, each pixel B G R (bytes_per_pixel 3) or B G R A (4);
// with `bottom_up` the last row in memory is the top of the picture. Null
// when the arguments describe no picture (a negative size, a null block
// with pixels to read, another pixel size, a pitch shorter than a row) or
// memory runs out. The block must outlive the stage. Only the tests and
// benchmarks make one: the program's pixels are in stored blocks.
StagePtr make_memory_stage(const unsigned char* pixels, int width, int height,
                           std::size_t pitch, int bytes_per_pixel,
                           bool bottom_up);

// Makes every row of `source` into a new stored block (rows in parallel
// bands).
std::shared_ptr<StoredStage> make_stored_stage(const Stage& source);
