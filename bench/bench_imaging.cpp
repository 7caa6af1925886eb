// Times the imaging stages of one conversion on a generated picture, without
// files or dialogs. The run's calls (the smooth 4x enlargement, the result
// image, the copy onto the canvas, the box and circle of the mask, the 4x
// cubic reduction) only set up stages; the pixels are made when rows are
// read. So this makes every row of each stage once, in bands on the worker
// pool, as the PNG writer would ask for them: the enlarged picture, the
// canvas (which makes the enlarged rows it needs), the reduced picture
// (which makes all the rest), and the reduced picture as the writer reads
// it, visible columns only. Prints each wall time and the peak resident
// memory.
//
//   bench_imaging [width height]
// The default size is that of a 3000 x 2250 photo.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "codecs/codecs.h"
#include "imaging/canvas.h"
#include "imaging/image.h"
#include "imaging/resample.h"
#include "imaging/resample_stages.h"
#include "imaging/rows/stage.h"
#include "imaging/transparent_colours_stage.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSource = 0;
constexpr int kResult = 1;
constexpr int kScale = kConversionScale;

// Smooth gradients with some fine texture, so that neither the stretch nor
// the filter sees a flat picture.
void paint_picture(int number) {
  Image& store = *image_lookup(number)->image;
  const int width = store.width(), height = store.height();
  for (int y = 0; y < height; ++y) {
    unsigned char* row =
        store.bits() + static_cast<std::size_t>(y) * store.pitch();
    for (int x = 0; x < width; ++x) {
      row[3 * x] = static_cast<unsigned char>(x * 255 / width);
      row[3 * x + 1] = static_cast<unsigned char>(y * 255 / height);
      row[3 * x + 2] = static_cast<unsigned char>((x * 7) ^ (y * 13));
    }
  }
}

class Stopwatch {
 public:
  Stopwatch() : start_(Clock::now()) {}
  // Prints the time since the last lap under `name` and starts a new lap.
  void lap(const char* name, double pixels) {
    const Clock::time_point now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - start_).count();
    std::printf("%-10s %9.3f s  %8.1f Mpx/s\n", name, seconds,
                pixels / seconds / 1e6);
    start_ = Clock::now();
  }
  // Starts a new lap without printing the time since the last one.
  void restart() { start_ = Clock::now(); }

 private:
  Clock::time_point start_;
};

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

// Makes every row of `rows` once and returns the alpha-255 pixels of a
// 32-bit source, a check that the mask was drawn.
std::uint64_t make_every_row(const Stage& rows) {
  std::vector<std::uint64_t> opaque(static_cast<std::size_t>(rows.height()));
  read_in_bands(rows, static_cast<std::size_t>(rows.height()), rows.row_bytes(),
                [&](RowReader& reader, std::size_t first, std::size_t end) {
                  std::vector<unsigned char> row(rows.row_bytes());
                  for (std::size_t y = first; y < end; ++y) {
                    reader.read(static_cast<int>(y), row.data());
                    if (rows.bits_per_pixel() != 32) continue;
                    for (std::size_t i = 3; i < row.size(); i += 4)
                      opaque[y] += row[i] == 255;
                  }
                });
  std::uint64_t total = 0;
  for (std::uint64_t count : opaque) total += count;
  return total;
}

int fail(const char* stage) {
  std::fprintf(stderr, "bench_imaging: %s failed\n", stage);
  image_shutdown();
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int width = 3000, height = 2250;
  if (argc == 3) {
    width = std::atoi(argv[1]);
    height = std::atoi(argv[2]);
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: bench_imaging [width height]\n");
    return 2;
  }
  if (width < 1 || height < 1 || width > kMaxPictureSide ||
      height > kMaxPictureSide) {
    std::fprintf(stderr, "bench_imaging: sizes 1 to %d\n", kMaxPictureSide);
    return 2;
  }
  image_startup();
  if (image_create(kSource, width, height, 24) == 0) return fail("picture");
  paint_picture(kSource);

  const int big_width = kScale * width, big_height = kScale * height;
  const double big_pixels = static_cast<double>(big_width) * big_height;
  std::printf("picture %d x %d, enlarged %d x %d\n", width, height, big_width,
              big_height);

  Stopwatch watch;
  if (image_resize(kSource, big_width, big_height, ResizeMode::kSmooth) == 0)
    return fail("enlarge");
  const StagePtr enlarged = image_lookup(kSource)->image->stage();
  if (image_create(kResult, big_width, big_height, 32) == 0)
    return fail("create");
  if (canvas_open(kResult) == 0) return fail("canvas_open");
  canvas_draw_image(kSource, 0, 0);
  image_free(kSource);
  canvas_set_filter(ClearFilter);
  canvas_box(0, 0, big_width, big_height);
  const int radius = (std::min(big_width, big_height) - 64) / 2;
  canvas_set_filter(OpaqueFilter);
  canvas_circle(big_width / 2, big_height / 2, radius);
  canvas_close();
  const StagePtr canvas = image_lookup(kResult)->image->stage();
  if (image_resize(kResult, width, height, ResizeMode::kSmooth) == 0)
    return fail("reduce");
  const StagePtr reduced = image_lookup(kResult)->image->stage();
  const StagePtr written = make_transparent_colours_stage(reduced);
  if (!written) return fail("transparent colours");
  watch.lap("set up", big_pixels);

  make_every_row(*enlarged);
  watch.lap("enlarged", big_pixels);
  const std::uint64_t opaque = make_every_row(*canvas);
  watch.lap("canvas", big_pixels);
  make_every_row(*reduced);
  watch.lap("reduced", big_pixels);
  make_every_row(*written);
  watch.lap("written", big_pixels);

  std::printf("opaque pixels of the mask: %llu\n",
              static_cast<unsigned long long>(opaque));
  std::printf("peak RSS: %.1f MiB\n", peak_rss_mib());
  image_shutdown();
  return 0;
}
