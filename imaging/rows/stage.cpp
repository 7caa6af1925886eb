#include "imaging/rows/stage.h"

#include <memory>
#include <mutex>
#include <utility>

#include "imaging/rows/stage_clock.h"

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

namespace {

// A reader whose reads count under its stage's name.
class TimedReader final : public RowReader {
 public:
  TimedReader(std::unique_ptr<RowReader> reader, StageCounter* counter)
      : reader_(std::move(reader)), counter_(counter) {}
  void read(int y, unsigned char* out) override {
    const StageTimer timer(counter_);
    reader_->read(y, out);
  }
  void read_part(int y, int first_x, int end_x, unsigned char* out) override {
    const StageTimer timer(counter_);
    reader_->read_part(y, first_x, end_x, out);
  }
  const unsigned char* stored_row(int y) override {
    return reader_->stored_row(y);
  }

 private:
  std::unique_ptr<RowReader> reader_;
  StageCounter* counter_;
};

}  // namespace

std::unique_ptr<RowReader> Stage::new_reader() const {
  std::unique_ptr<RowReader> reader = make_reader();
  StageCounter* counter = stage_counter(stage_name());
  if (counter == nullptr) return reader;
  return std::make_unique<TimedReader>(std::move(reader), counter);
}

void Stage::give_back(RowReader* reader) const {
  std::unique_ptr<RowReader> owned(reader);
  std::lock_guard<std::mutex> lock(spare_mutex_);
  // A reader comes back as its handle goes, where nothing may throw: one
  // that finds no room among the spares is not kept.
  if (spare_.size() < spare_.capacity()) spare_.push_back(std::move(owned));
}
