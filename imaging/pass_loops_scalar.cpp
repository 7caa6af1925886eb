// The inner loops in plain double arithmetic: a pixel's four lanes one
// after the other, each product and sum rounded as the vector lanes round
// theirs, for processors without the vector sets.
#include <vector>

#include "imaging/pass_loops.h"

namespace resample_detail {
namespace {

struct ScalarLanes {
  struct Pixel {
    double lane[4];
  };
  using Weight = double;
  static constexpr int kRows = 1;

  static Pixel zero() { return {{0.0, 0.0, 0.0, 0.0}}; }
  // Four bytes, the lowest first, as four doubles (exact).
  static Pixel from_bytes(std::uint32_t bytes) {
    return {{static_cast<double>(bytes & 0xFF),
             static_cast<double>((bytes >> 8) & 0xFF),
             static_cast<double>((bytes >> 16) & 0xFF),
             static_cast<double>(bytes >> 24)}};
  }
  static Pixel load(const double* p) { return {{p[0], p[1], p[2], p[3]}}; }
  static void store(double* p, const Pixel& v) {
    for (int i = 0; i < 4; ++i) p[i] = v.lane[i];
  }
  static Weight weight(double w) { return w; }
  // value * weight + acc in every lane: a multiply, then an add.
  static Pixel multiply_add(const Pixel& acc, const Pixel& value, Weight w) {
    Pixel sum;
    for (int i = 0; i < 4; ++i) sum.lane[i] = value.lane[i] * w + acc.lane[i];
    return sum;
  }
  static std::uint32_t to_bytes(const Pixel& acc) {
    std::uint32_t bytes = 0;
    for (int i = 0; i < 4; ++i)
      bytes |= std::uint32_t{to_byte(acc.lane[i])} << (8 * i);
    return bytes;
  }
};

namespace scalar {
using Lanes = ScalarLanes;
#include "imaging/pass_loops.inc"
}  // namespace scalar

}  // namespace

const PassLoops kScalarLoops{scalar::horizontal_rows, scalar::vertical_row};

}  // namespace resample_detail
