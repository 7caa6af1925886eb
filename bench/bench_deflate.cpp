// Times the compression of a result image's PNG rows: one zlib stream at
// level 9 on one thread, against the parallel block stream on 1, 2 and all
// threads, with the sizes and the parallel stream's growth.
//
//   bench_deflate [photo.jpg]
// The photo's colours with a circle of alpha 255 on alpha 0 stand in for the
// result image; without a photo a generated 3000 x 2250 picture does.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

// jpeglib.h needs the declarations of <cstdio> before it.
#include <jpeglib.h>
#include <zlib.h>

#include "codecs/parallel_deflate.h"
#include "codecs/parallel_deflate_testing.h"
#include "imaging/rows/memory_stage.h"
#include "imaging/rows/worker_pool.h"

namespace {

using Clock = std::chrono::steady_clock;

// A 32-bit store as the image layer keeps it: bottom-up, B G R A.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> bgra;
};

// The photo's rows top first as R G B; false when it cannot be read.
bool decode_jpeg(const char* path, int& width, int& height,
                 std::vector<unsigned char>& rgb) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, file);
  jpeg_read_header(&info, TRUE);
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  width = static_cast<int>(info.output_width);
  height = static_cast<int>(info.output_height);
  rgb.resize(static_cast<std::size_t>(width) * height * 3);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row =
        rgb.data() + static_cast<std::size_t>(info.output_scanline) * width * 3;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::fclose(file);
  return true;
}

void generate(int width, int height, std::vector<unsigned char>& rgb) {
  rgb.resize(static_cast<std::size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      unsigned char* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      p[0] = static_cast<unsigned char>(x * 255 / width);
      p[1] = static_cast<unsigned char>(y * 255 / height);
      p[2] = static_cast<unsigned char>((x * 7) ^ (y * 13));
    }
}

Picture result_image(int width, int height,
                     const std::vector<unsigned char>& rgb) {
  Picture picture;
  picture.width = width;
  picture.height = height;
  picture.bgra.resize(static_cast<std::size_t>(width) * height * 4);
  const double cx = width / 2.0, cy = height / 2.0;
  const double radius = (width < height ? width : height) / 2.0 - 8;
  for (int y = 0; y < height; ++y) {
    unsigned char* row =
        &picture.bgra[static_cast<std::size_t>(height - 1 - y) * width * 4];
    for (int x = 0; x < width; ++x) {
      const unsigned char* p =
          &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      row[4 * x] = p[2];
      row[4 * x + 1] = p[1];
      row[4 * x + 2] = p[0];
      row[4 * x + 3] = dx * dx + dy * dy <= radius * radius ? 255 : 0;
    }
  }
  return picture;
}

// The PNG's rows, for the one-stream reference.
std::vector<unsigned char> png_rows(const Picture& picture) {
  std::vector<unsigned char> rows;
  rows.reserve(static_cast<std::size_t>(picture.height) *
               (1 + picture.width * 4));
  for (int y = picture.height - 1; y >= 0; --y) {
    const unsigned char* row =
        &picture.bgra[static_cast<std::size_t>(y) * picture.width * 4];
    rows.push_back(0);
    for (int x = 0; x < picture.width; ++x) {
      rows.push_back(row[4 * x + 2]);
      rows.push_back(row[4 * x + 1]);
      rows.push_back(row[4 * x]);
      rows.push_back(row[4 * x + 3]);
    }
  }
  return rows;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One zlib stream with the parameters libpng uses at level 9.
std::size_t one_stream(const std::vector<unsigned char>& rows, double& time) {
  const Clock::time_point start = Clock::now();
  z_stream z{};
  deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
  std::vector<unsigned char> out(deflateBound(&z, rows.size()));
  z.next_in = const_cast<Bytef*>(rows.data());
  z.avail_in = static_cast<uInt>(rows.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  const std::size_t size = z.total_out;
  deflateEnd(&z);
  time = seconds_since(start);
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  int width = 3000, height = 2250;
  std::vector<unsigned char> rgb;
  if (argc > 1) {
    if (!decode_jpeg(argv[1], width, height, rgb)) {
      std::fprintf(stderr, "cannot read %s\n", argv[1]);
      return 1;
    }
  } else {
    generate(width, height, rgb);
  }
  const Picture picture = result_image(width, height, rgb);
  const std::vector<unsigned char> rows = png_rows(picture);
  std::printf("%d x %d, %zu bytes of rows\n", width, height, rows.size());

  double one_time = 0;
  const std::size_t one_size = one_stream(rows, one_time);
  std::printf("one stream          %7.3f s  %10zu bytes\n", one_time, one_size);

  const StagePtr stored =
      make_memory_stage(picture.bgra.data(), width, height,
                        static_cast<std::size_t>(width) * 4, 4, true);
  if (!stored) return 1;
  const unsigned hardware = std::thread::hardware_concurrency();
  for (std::size_t threads : {std::size_t{1}, std::size_t{2},
                              std::size_t{hardware != 0 ? hardware : 1}}) {
    set_worker_count(threads);
    ZlibStream stream;
    // A first run starts the pool's threads.
    deflate_rows_parallel(*stored, stream);
    const Clock::time_point start = Clock::now();
    if (!deflate_rows_parallel(*stored, stream)) return 1;
    const double time = seconds_since(start);
    std::printf(
        "blocks, %2zu threads  %7.3f s  %10zu bytes  %+.4f %%\n", threads, time,
        stream.size(),
        100.0 * (static_cast<double>(stream.size()) - one_size) / one_size);
  }
  return 0;
}
