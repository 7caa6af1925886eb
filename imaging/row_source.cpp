/*
 * Lends row readers out of a list of spares that each source keeps, and supplies two kinds of
 * source whose rows need no computing: a stored block and one repeated row. A reader travels in a
 * handle whose deleter brings it back through give_back, so the spare list is shared between
 * threads and guarded by a mutex. The readers of both kinds only supply stored_row(), from which
 * MemoryRowReader copies. store_rows allocates a zeroed block and has read_in_bands fill it.
 */
#include "imaging/row_source.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "imaging/image.h"
#include "platform/platform.h"

// --- Readers and their spares ------------------------------------------------

void MemoryRowReader::read(int y, unsigned char* out) {
  std::memcpy(out, stored_row(y), source_.row_bytes());
}

void MemoryRowReader::read_part(int y, int first_x, int end_x,
                                unsigned char* out) {
  // The part keeps its place in a full-width row instead of moving to the start of `out`, and the
  // bytes around it stay as they were: columns 10 to 13 at 24 bits are 12 bytes at offset 30 on
  // both sides.
  const auto pixel = static_cast<std::size_t>(source_.bits_per_pixel() / 8);
  const std::size_t at = static_cast<std::size_t>(first_x) * pixel;
  std::memcpy(out + at, stored_row(y) + at,
              static_cast<std::size_t>(end_x - first_x) * pixel);
}

void ReaderReturn::operator()(RowReader* reader) const {
  if (source)
    source->give_back(reader);
  else
    delete reader;
}

// row_bytes_ holds no padding, unlike row_pitch: 5 pixels at 24 bits make 15 bytes. A negative
// width counts as 0 here, as the cast would otherwise make it huge.
RowSource::RowSource(int width, int height, int bits_per_pixel)
    : width_(width),
      height_(height),
      bits_per_pixel_(bits_per_pixel),
      row_bytes_(static_cast<std::size_t>(width < 0 ? 0 : width) *
                 static_cast<std::size_t>(bits_per_pixel / 8)) {}

ReaderHandle RowSource::reader() const {
  std::unique_ptr<RowReader> reader;
  {
    std::lock_guard<std::mutex> lock(spare_mutex_);
    if (!spare_.empty()) {
      reader = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  // Made outside the lock, so that threads wanting a spare need not wait while a reader is built.
  if (!reader) reader = make_reader();
  // shared_from_this needs a source that a shared pointer already owns; the handle then keeps it
  // alive while its reader is out.
  return ReaderHandle(reader.release(), ReaderReturn{shared_from_this()});
}

// Tops up the idle spares without counting readers that are out. make_reader runs under the mutex
// here, so it must not ask this same source for a reader.
void RowSource::reserve_readers(std::size_t count) const {
  std::lock_guard<std::mutex> lock(spare_mutex_);
  // This capacity also limits what give_back keeps, since that never grows the list.
  spare_.reserve(count);
  while (spare_.size() < count) spare_.push_back(make_reader());
}

void RowSource::give_back(RowReader* reader) const {
  // Declared before the lock and so destroyed after it: a reader that is not kept is deleted with
  // the mutex already free.
  std::unique_ptr<RowReader> owned(reader);
  std::lock_guard<std::mutex> lock(spare_mutex_);
  // A reader comes back as its handle goes, where nothing may throw: one
  // that finds no room among the spares is not kept.
  if (spare_.size() < spare_.capacity()) spare_.push_back(std::move(owned));
}

// --- Stored pixels -----------------------------------------------------------

namespace {

class StoredReader final : public MemoryRowReader {
 public:
  explicit StoredReader(const StoredRows& rows)
      : MemoryRowReader(rows), rows_(rows) {}
  const unsigned char* stored_row(int y) override {
    return rows_.bits() + static_cast<std::size_t>(y) * rows_.pitch();
  }

 private:
  const StoredRows& rows_;
};

}  // namespace

// Blocks of this size and more come from the platform's large-page memory;
// smaller ones from calloc. Both come as untouched zero pages, so a store
// that is overwritten at once costs no separate clearing pass.
constexpr std::size_t kLargeBlockBytes = std::size_t{8} << 20;

StoredRows::StoredRows(int width, int height, int bits_per_pixel, Block&& block)
    : RowSource(width, height, bits_per_pixel),
      pitch_(row_pitch(width, bits_per_pixel)),
      block_(std::move(block)) {}

StoredRows::Block StoredRows::take_block(std::size_t bytes) {
  // calloc may return null for 0 bytes, so an empty image asks for 1 and null keeps meaning
  // failure alone.
  void* block = bytes >= kLargeBlockBytes
                    ? platform_large_block(bytes)
                    : std::calloc(bytes == 0 ? 1 : bytes, 1);
  if (block == nullptr) throw std::bad_alloc();
  return Block(static_cast<unsigned char*>(block), BlockRelease{bytes});
}

void StoredRows::BlockRelease::operator()(unsigned char* block) const {
  if (bytes >= kLargeBlockBytes)
    platform_release_large_block(block, bytes);
  else
    std::free(block);
}

std::shared_ptr<StoredRows> StoredRows::make(int width, int height,
                                             int bits_per_pixel) {
  const std::size_t bytes =
      row_pitch(width, bits_per_pixel) * static_cast<std::size_t>(height);
  Block block = take_block(bytes);
  // Should `new` fail, `block` still owns the pixels; should the shared
  // pointer's count fail, it deletes the rows and they release the block.
  return std::shared_ptr<StoredRows>(
      new StoredRows(width, height, bits_per_pixel, std::move(block)));
}

std::unique_ptr<RowReader> StoredRows::make_reader() const {
  return std::make_unique<StoredReader>(*this);
}

// --- Uniform pixels ----------------------------------------------------------

namespace {

class UniformRows final : public RowSource {
 public:
  UniformRows(int width, int height, int bits_per_pixel,
              const unsigned char* pixel)
      : RowSource(width, height, bits_per_pixel), row_(row_bytes()) {
    const std::size_t size = static_cast<std::size_t>(bits_per_pixel / 8);
    for (std::size_t x = 0; x < row_.size(); x += size)
      std::memcpy(row_.data() + x, pixel, size);
  }
  bool all_zero() const {
    for (unsigned char byte : row_)
      if (byte != 0) return false;
    return true;
  }
  ColumnRange visible_columns(int y) const override {
    // All pixels are alike, so the alpha at index 3 of the first one settles every row; the empty
    // check guards a width of 0.
    if (bits_per_pixel() == 32 && !row_.empty() && row_[3] == 0) return {};
    return RowSource::visible_columns(y);
  }

 protected:
  std::unique_ptr<RowReader> make_reader() const override {
    return std::make_unique<Reader>(*this);
  }

 private:
  class Reader final : public MemoryRowReader {
   public:
    explicit Reader(const UniformRows& rows)
        : MemoryRowReader(rows), rows_(rows) {}
    const unsigned char* stored_row(int) override { return rows_.row_.data(); }

   private:
    const UniformRows& rows_;
  };

  std::vector<unsigned char> row_;
};

}  // namespace

RowSourcePtr make_uniform_rows(int width, int height, int bits_per_pixel,
                               const unsigned char* pixel) {
  return std::make_shared<UniformRows>(width, height, bits_per_pixel, pixel);
}

// Recognises only a uniform fill. Another source whose pixels happen to be zero gives false and is
// merely read in the ordinary way.
bool is_zero_fill(const RowSource& source) {
  const auto* uniform = dynamic_cast<const UniformRows*>(&source);
  return uniform != nullptr && uniform->all_zero();
}

// --- Making every row --------------------------------------------------------

std::shared_ptr<StoredRows> store_rows(const RowSource& source) {
  std::shared_ptr<StoredRows> store = StoredRows::make(
      source.width(), source.height(), source.bits_per_pixel());
  if (is_zero_fill(source)) return store;
  const StoredRows& target = *store;
  const bool made = read_in_bands(
      source, static_cast<std::size_t>(source.height()), source.row_bytes(),
      [&](RowReader& reader, std::size_t first, std::size_t end) {
        // Rows are written pitch() apart but are row_bytes() long, so the padding between them
        // keeps the zeros it was allocated with.
        for (std::size_t y = first; y < end; ++y)
          reader.read(static_cast<int>(y), target.bits() + y * target.pitch());
      });
  if (!made) throw std::bad_alloc();
  return store;
}
