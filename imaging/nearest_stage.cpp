// The nearest-neighbour stretch as a stage.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/resample_stages.h"

namespace {

// Source index of output index i of m over n inputs: floor((i + 0.5) n / m).
int nearest_index(std::int64_t i, std::int64_t m, std::int64_t n) {
  const std::int64_t k = ((2 * i + 1) * n) / (2 * m);
  return static_cast<int>(std::clamp<std::int64_t>(k, 0, n - 1));
}

// The raw stretch: every output pixel is a copy of the nearest input pixel.
class NearestStage final : public Stage {
 public:
  NearestStage(StagePtr input, int width, int height)
      : Stage(width, height, input->bits_per_pixel()),
        input_(std::move(input)),
        columns_(static_cast<std::size_t>(width)) {
    const std::size_t pixel = static_cast<std::size_t>(bits_per_pixel() / 8);
    for (int x = 0; x < width; ++x)
      columns_[static_cast<std::size_t>(x)] =
          static_cast<std::size_t>(nearest_index(x, width, input_->width())) *
          pixel;
  }

  const char* stage_name() const override { return "stretch"; }

 protected:
  std::unique_ptr<RowReader> make_reader() const override {
    return std::make_unique<Reader>(*this);
  }

 private:
  class Reader final : public RowReader {
   public:
    explicit Reader(const NearestStage& rows)
        : rows_(rows),
          input_(rows.input_->reader()),
          row_(rows.input_->row_bytes()) {}
    void read(int y, unsigned char* out) override {
      const int k = nearest_index(y, rows_.height(), rows_.input_->height());
      const unsigned char* in = input_->stored_row(k);
      if (in == nullptr) {
        input_->read(k, row_.data());
        in = row_.data();
      }
      const std::size_t q =
          static_cast<std::size_t>(rows_.bits_per_pixel() / 8);
      for (std::size_t column : rows_.columns_) {
        std::copy(in + column, in + column + q, out);
        out += q;
      }
    }

   private:
    const NearestStage& rows_;
    ReaderHandle input_;
    std::vector<unsigned char> row_;
  };

  StagePtr input_;
  std::vector<std::size_t> columns_;
};

}  // namespace

StagePtr make_nearest_stage(StagePtr input, int width, int height) {
  return std::make_shared<NearestStage>(std::move(input), width, height);
}
