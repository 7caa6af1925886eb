#include "imaging/rows/memory_stage.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "platform/out_of_memory.h"
#include "platform/platform.h"

// --- Rows in memory ----------------------------------------------------------

namespace {

class MemoryRowReader final : public RowReader {
 public:
  explicit MemoryRowReader(const MemoryStage& rows) : rows_(rows) {}

  void read(int y, unsigned char* out) override {
    std::memcpy(out, rows_.row_address(y), rows_.row_bytes());
  }
  void read_part(int y, int first_x, int end_x, unsigned char* out) override {
    const auto pixel = static_cast<std::size_t>(rows_.bits_per_pixel() / 8);
    const std::size_t at = static_cast<std::size_t>(first_x) * pixel;
    std::memcpy(out + at, rows_.row_address(y) + at,
                static_cast<std::size_t>(end_x - first_x) * pixel);
  }
  const unsigned char* stored_row(int y) override {
    return rows_.row_address(y);
  }

 private:
  const MemoryStage& rows_;
};

}  // namespace

std::unique_ptr<RowReader> MemoryStage::make_reader() const {
  return std::make_unique<MemoryRowReader>(*this);
}

// --- Stored pixels -----------------------------------------------------------

std::size_t row_pitch(int width, int bits_per_pixel) {
  const auto w = static_cast<std::size_t>(width < 0 ? 0 : width);
  if (bits_per_pixel == 32) return 4 * w;
  const std::size_t bits = w * static_cast<std::size_t>(bits_per_pixel);
  return ((bits + 31) / 32) * 4;
}

// Blocks of this size and more come from the platform's large-page memory;
// smaller ones from calloc. Both come as untouched zero pages, so a store
// that is overwritten at once costs no separate clearing pass.
constexpr std::size_t kLargeBlockBytes = std::size_t{8} << 20;

StoredStage::StoredStage(int width, int height, int bits_per_pixel,
                         Block&& block)
    : MemoryStage(
          width, height, bits_per_pixel, block.get(),
          static_cast<std::ptrdiff_t>(row_pitch(width, bits_per_pixel))),
      pitch_(row_pitch(width, bits_per_pixel)),
      block_(std::move(block)) {}

StoredStage::Block StoredStage::take_block(std::size_t bytes) {
  void* block = bytes >= kLargeBlockBytes
                    ? platform_large_block(bytes)
                    : std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (block == nullptr) throw std::bad_alloc();
  return Block(static_cast<unsigned char*>(block), BlockRelease{bytes});
}

void StoredStage::BlockRelease::operator()(unsigned char* block) const {
  if (bytes >= kLargeBlockBytes)
    platform_release_large_block(block, bytes);
  else
    std::free(block);
}

std::shared_ptr<StoredStage> StoredStage::make(int width, int height,
                                               int bits_per_pixel) {
  const std::size_t bytes =
      row_pitch(width, bits_per_pixel) * static_cast<std::size_t>(height);
  Block block = take_block(bytes);
  // Should `new` fail, `block` still owns the pixels; should the shared
  // pointer's count fail, it deletes the rows and they release the block.
  return std::shared_ptr<StoredStage>(
      new StoredStage(width, height, bits_per_pixel, std::move(block)));
}

// --- Uniform pixels and the caller's pixels ---------------------------------

namespace {

class UniformStage final : public MemoryStage {
 public:
  UniformStage(int width, int height, int bits_per_pixel,
               const unsigned char* pixel)
      : MemoryStage(width, height, bits_per_pixel, nullptr, 0),
        row_(row_bytes()) {
    const std::size_t size = static_cast<std::size_t>(bits_per_pixel / 8);
    for (std::size_t x = 0; x < row_.size(); x += size)
      std::memcpy(row_.data() + x, pixel, size);
    set_rows(row_.data(), 0);
  }
  bool all_zero() const {
    for (unsigned char byte : row_)
      if (byte != 0) return false;
    return true;
  }
  ColumnRange visible_columns(int y) const override {
    if (bits_per_pixel() == 32 && !row_.empty() && row_[3] == 0) return {};
    return Stage::visible_columns(y);
  }

 private:
  std::vector<unsigned char> row_;
};

// True when every byte of the source's pixels is 0, as in a block just made.
bool is_zero_fill(const Stage& source) {
  const auto* uniform = dynamic_cast<const UniformStage*>(&source);
  return uniform != nullptr && uniform->all_zero();
}

bool describes_picture(const unsigned char* pixels, int width, int height,
                       std::size_t pitch, int bytes_per_pixel) {
  if (width < 0 || height < 0) return false;
  if (bytes_per_pixel != 3 && bytes_per_pixel != 4) return false;
  const auto columns = static_cast<std::size_t>(width);
  const auto rows = static_cast<std::size_t>(height);
  const std::size_t most = std::numeric_limits<std::size_t>::max();
  const auto pixel_size = static_cast<std::size_t>(bytes_per_pixel);
  if (columns > (most - 1) / pixel_size) return false;
  const std::size_t row_bytes = 1 + columns * pixel_size;
  if (rows != 0 && row_bytes > most / rows) return false;
  if (pitch < columns * pixel_size) return false;
  return pixels != nullptr || columns == 0 || rows == 0;
}

}  // namespace

StagePtr make_uniform_stage(int width, int height, int bits_per_pixel,
                            const unsigned char* pixel) {
  return std::make_shared<UniformStage>(width, height, bits_per_pixel, pixel);
}

StagePtr make_memory_stage(const unsigned char* pixels, int width, int height,
                           std::size_t pitch, int bytes_per_pixel,
                           bool bottom_up) {
  if (!describes_picture(pixels, width, height, pitch, bytes_per_pixel))
    return nullptr;
  // Row 0 is the bottom one, as a store counts. A picture of no pixels may
  // come without a block, and then has no row address to step from.
  const unsigned char* origin = nullptr;
  std::ptrdiff_t step = 0;
  if (pixels != nullptr && height > 0) {
    step = static_cast<std::ptrdiff_t>(pitch);
    origin = pixels;
    if (!bottom_up) {
      origin += static_cast<std::size_t>(height - 1) * pitch;
      step = -step;
    }
  }
  return or_when_out_of_memory<StagePtr>(nullptr, [&] {
    return std::make_shared<MemoryStage>(width, height, 8 * bytes_per_pixel,
                                         origin, step);
  });
}

// --- Making every row --------------------------------------------------------

std::shared_ptr<StoredStage> make_stored_stage(const Stage& source) {
  std::shared_ptr<StoredStage> store = StoredStage::make(
      source.width(), source.height(), source.bits_per_pixel());
  if (is_zero_fill(source)) return store;
  const StoredStage& target = *store;
  if (source.top_down_only()) {
    // One reader, from the top row down, as the stage makes them.
    const JobFailure failure;
    const auto read_all = [&](std::size_t) {
      ReaderHandle reader = source.reader();
      for (int y = source.height(); y-- > 0;)
        reader->read(
            y, target.bits() + static_cast<std::size_t>(y) * target.pitch());
    };
    if (!parallel_for(1, failure.watch(read_all))) failure.raise();
    return store;
  }
  const JobFailure failure;
  const auto read_band = [&](RowReader& reader, std::size_t first,
                             std::size_t end) {
    for (std::size_t y = first; y < end; ++y)
      reader.read(static_cast<int>(y), target.bits() + y * target.pitch());
  };
  if (!read_in_bands(source, static_cast<std::size_t>(source.height()),
                     source.row_bytes(), failure.watch(read_band)))
    failure.raise();
  return store;
}
