// Fixtures for the desktop tests of the whole program:
//   desktop_fixture jpeg PATH WIDTH HEIGHT   writes a gradient photo
//   desktop_fixture textured PATH WIDTH HEIGHT  the same with a fine
//     texture, which takes deflate as long as a real photo's detail
//   desktop_fixture check PATH WIDTH HEIGHT  checks a round cut-out PNG:
//     8-bit RGBA of that size, opaque at the centre, clear in the corners
#include <png.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "tests/support/file_bytes.h"
#include "tests/support/fixtures.h"

namespace {

// A gradient photo of width x height at quality 95, with a texture of
// blue when asked.
int write_jpeg(const char* path, int width, int height, bool textured) {
  const std::vector<unsigned char> jpeg = encode_jpeg(
      width, height,
      [=](int x, int y) {
        const int blue = textured ? ((x ^ y) & 0x3F) * 4 : 90;
        return std::array<unsigned char, 4>{
            static_cast<unsigned char>(40 + (x * 160) / width),
            static_cast<unsigned char>(60 + (y * 120) / height),
            static_cast<unsigned char>(blue), 0};
      },
      JCS_RGB, JCS_YCbCr);
  if (jpeg.empty()) return 1;
  try {
    write_bytes(path, jpeg);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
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
    return write_jpeg(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), false);
  if (argc == 5 && std::strcmp(argv[1], "textured") == 0)
    return write_jpeg(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), true);
  if (argc == 5 && std::strcmp(argv[1], "check") == 0)
    return check_png(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
  std::fprintf(stderr, "usage: %s jpeg|textured|check PATH WIDTH HEIGHT\n",
               argv[0]);
  return 2;
}
