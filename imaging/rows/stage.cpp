#include "imaging/rows/stage.h"

#include <memory>
#include <mutex>
#include <utility>

#include "imaging/rows/row_timing.h"

// --- Readers and their spares ------------------------------------------------

void ReaderReturn::operator()(RowReader* reader) const {
  if (stage)
    stage->give_back(reader);
  else
    delete reader;
}

Stage::Stage(int width, int height, int bits_per_pixel)
    : width_(width),
      height_(height),
      bits_per_pixel_(bits_per_pixel),
      row_bytes_(static_cast<std::size_t>(width < 0 ? 0 : width) *
                 static_cast<std::size_t>(bits_per_pixel / 8)) {}

ReaderHandle Stage::reader() const {
  std::unique_ptr<RowReader> reader;
  {
    std::lock_guard<std::mutex> lock(spare_mutex_);
    if (!spare_.empty()) {
      reader = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  if (!reader) reader = new_reader();
  return ReaderHandle(reader.release(), ReaderReturn{shared_from_this()});
}

void Stage::reserve_readers(std::size_t count) const {
  std::lock_guard<std::mutex> lock(spare_mutex_);
  spare_.reserve(count);
  while (spare_.size() < count) spare_.push_back(new_reader());
}

std::unique_ptr<RowReader> Stage::new_reader() const {
  std::unique_ptr<RowReader> reader = make_reader();
  RowTiming* timing = row_timing();
  if (timing == nullptr) return reader;
  return timing->wrap(std::move(reader), stage_name());
}

void Stage::give_back(RowReader* reader) const {
  std::unique_ptr<RowReader> owned(reader);
  std::lock_guard<std::mutex> lock(spare_mutex_);
  // A reader comes back as its handle goes, where nothing may throw: one
  // that finds no room among the spares is not kept.
  if (spare_.size() < spare_.capacity()) spare_.push_back(std::move(owned));
}
