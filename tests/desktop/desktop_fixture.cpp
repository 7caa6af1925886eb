// Fixtures for the desktop tests of the whole program:
//   desktop_fixture jpeg PATH WIDTH HEIGHT   writes a gradient photo
//   desktop_fixture check PATH WIDTH HEIGHT  checks a round cut-out PNG:
//     8-bit RGBA of that size, opaque at the centre, clear in the corners
#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// jpeglib.h needs FILE and size_t declared before it.
#include <jpeglib.h>

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

int write_jpeg(const char* path, int width, int height) {
  File file(std::fopen(path, "wb"));
  if (!file) return 1;
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, file.get());
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 95, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<JSAMPLE> row(3 * static_cast<std::size_t>(width));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      row[3 * x] = static_cast<JSAMPLE>(40 + (x * 160) / width);
      row[3 * x + 1] = static_cast<JSAMPLE>(60 + (y * 120) / height);
      row[3 * x + 2] = 90;
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return 0;
}

int check_png(const char* path, int width, int height) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) {
    std::fprintf(stderr, "not a PNG: %s\n", path);
    return 1;
  }
  const bool rgba = (image.format & PNG_FORMAT_FLAG_ALPHA) &&
                    (image.format & PNG_FORMAT_FLAG_COLOR);
  image.format = PNG_FORMAT_RGBA;
  std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    std::fprintf(stderr, "cannot decode %s\n", path);
    return 1;
  }
  const auto alpha = [&](int x, int y) {
    return pixels[4 * (static_cast<std::size_t>(y) * image.width + x) + 3];
  };
  if (!rgba || static_cast<int>(image.width) != width ||
      static_cast<int>(image.height) != height) {
    std::fprintf(stderr, "%s: %ux%u, RGBA %d; wanted %dx%d RGBA\n", path,
                 image.width, image.height, rgba, width, height);
    return 1;
  }
  if (alpha(width / 2, height / 2) != 255 || alpha(0, 0) != 0 ||
      alpha(width - 1, 0) != 0 || alpha(0, height - 1) != 0 ||
      alpha(width - 1, height - 1) != 0) {
    std::fprintf(stderr, "%s: not a round cut-out\n", path);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "jpeg") == 0)
    return write_jpeg(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  if (argc == 5 && std::strcmp(argv[1], "check") == 0)
    return check_png(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  std::fprintf(stderr, "usage: %s jpeg|check PATH WIDTH HEIGHT\n", argv[0]);
  return 2;
}
