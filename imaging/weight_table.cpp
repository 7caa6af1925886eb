// The weight tables: for each output index the window of source indices
// around its centre, clipped to the inputs, and the kernel's weights there.
#include "imaging/weight_table.h"

#include <cmath>

#include "platform/out_of_memory.h"

namespace {

constexpr double kMitchellB = 1.0 / 3.0;
constexpr double kMitchellC = 1.0 / 3.0;

constexpr CubicCoefficients coefficients_for(double b, double c) {
  return CubicCoefficients{
      (6 - 2 * b) / 6,          (-18 + 12 * b + 6 * c) / 6,
      (12 - 9 * b - 6 * c) / 6, (8 * b + 24 * c) / 6,
      (-12 * b - 48 * c) / 6,   (6 * b + 30 * c) / 6,
      (-b - 6 * c) / 6,
  };
}

constexpr CubicCoefficients kMitchell =
    coefficients_for(kMitchellB, kMitchellC);

// A kernel as data: its weight at distance t >= 0, and its support, the
// half-width of its non-zero part at scale 1.
struct KernelShape {
  double (*weight)(double t);
  double support;
};

// In the order of Kernel's values.
constexpr KernelShape kKernelShapes[] = {
    {cubic_kernel, 2.0},   // Kernel::cubic
    {linear_kernel, 1.0},  // Kernel::linear
};

const KernelShape& shape_of(Kernel kernel) {
  return kKernelShapes[static_cast<int>(kernel)];
}

// Fills one entry: the window around centre `centre` with support `support`
// (the kernel's, widened for a reduction) and stretch `stretch`, clipped to
// the inputs and cut to `capacity` positions, and `kernel`'s weights there
// (normalised unless their sum is exactly 1 or not positive).
void fill_entry(double centre, double support, double stretch, int capacity,
                int input_count, const KernelShape& kernel, WeightEntry& entry,
                double* weights) {
  int first = static_cast<int>(std::floor(centre - support));
  int last = static_cast<int>(std::ceil(centre + support));
  if (first < 0) first = 0;
  if (last > input_count - 1) last = input_count - 1;
  // At most one position too many, the first one; it lies at distance
  // `support` or more from the centre, so its weight would be 0.
  if (last - first + 1 > capacity) ++first;

  double sum = 0.0;
  for (int k = first; k <= last; ++k) {
    const double t = std::fabs((centre - k) * stretch);
    const double w = kernel.weight(t) * stretch;
    weights[k - first] = w;
    sum += w;
  }
  if (sum > 0.0 && sum != 1.0) {
    for (int k = first; k <= last; ++k) weights[k - first] /= sum;
  }

  int active_first = first;
  int active_last = last;
  while (active_first <= active_last && weights[active_first - first] == 0.0)
    ++active_first;
  while (active_last >= active_first && weights[active_last - first] == 0.0)
    --active_last;

  entry.first = first;
  entry.last = last;
  entry.active_first = active_first;
  entry.active_last = active_last;
  entry.sum = sum;
}

}  // namespace

CubicCoefficients cubic_coefficients() { return kMitchell; }

double cubic_kernel(double t) {
  const CubicCoefficients& k = kMitchell;
  if (t < 1.0) return (k.p3 * t + k.p2) * (t * t) + k.p0;
  if (t < 2.0) return ((k.q3 * t + k.q2) * t + k.q1) * t + k.q0;
  return 0.0;
}

double linear_kernel(double t) { return t < 1.0 ? 1.0 - t : 0.0; }

bool make_weight_table(int output_count, int input_count, WeightTable& table,
                       Kernel kernel) {
  table = WeightTable{};
  if (output_count < 1 || input_count < 1) return false;

  const double scale =
      static_cast<double>(output_count) / static_cast<double>(input_count);
  const KernelShape& shape = shape_of(kernel);
  double support = shape.support;
  double stretch = 1.0;
  if (scale < 1.0) {
    support = support / scale;
    stretch = scale;
  }
  const int capacity = 2 * static_cast<int>(std::ceil(support)) + 1;

  return or_when_out_of_memory(false, [&] {
    WeightTable built;
    built.entries.resize(static_cast<std::size_t>(output_count));
    built.weights.assign(static_cast<std::size_t>(output_count) *
                             static_cast<std::size_t>(capacity),
                         0.0);
    built.capacity = capacity;
    const double offset = 0.5 / scale - 0.5;
    for (int i = 0; i < output_count; ++i) {
      const double centre = i / scale + offset;
      const auto index = static_cast<std::size_t>(i);
      fill_entry(centre, support, stretch, capacity, input_count, shape,
                 built.entries[index], built.weights.data() + index * capacity);
    }
    table = std::move(built);
    return true;
  });
}
