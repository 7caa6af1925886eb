// image_load: the file read whole through the platform layer, then decoded;
// paths that name no readable file, and files too large for the loader;
// damaged files that load as far as their data go; and a picture's size
// read from its header alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include "codecs/codecs.h"
#include "codecs/registry.h"
#include "imaging/image.h"
#include "tests/support/bad_files.h"
#include "tests/support/fixtures.h"
#include "tests/support/loaded_image.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh fixture: codecs started before it, images shut down after it, and a
// TempDir of its own, so tests can reuse image number 0 and the same file names. Input is first
// written to disk, then image_load gets its path as Text.
class FileLoading : public testing::Test {
 protected:
  void SetUp() override { start_codecs(); }
  void TearDown() override { image_shutdown(); }

  Text path(const std::string& name) const { return to_text(dir.file(name)); }

  TempDir dir;
};

TEST_F(FileLoading, EachKindOfPictureLoadsFromItsFile) {
  write_bytes(dir.file("photo.jpg"), jpeg_of_colour(40, 30, 200, 100, 50));
  write_bytes(
      dir.file("picture.bmp"),
      make_bmp(2, 1, 24, 0, {}, bmp_rows(2, 24, {{0x112233, 0x445566}})));
  write_bytes(dir.file("icon.ico"), icon_file(32, 32, 32));

  ASSERT_NE(image_load(0, path("photo.jpg")), 0);
  EXPECT_EQ(image_lookup(0)->format_tag, kTagJpeg);
  EXPECT_EQ(image_width(0), 40);
  EXPECT_EQ(image_height(0), 30);
  const std::array<int, 3> rgb = rgb_of(picture_rgb(0, 20, 15));
  // JPEG is lossy, so the colour may be off by up to 4 per channel; the bitmap's pixels below must
  // match exactly.
  EXPECT_NEAR(rgb[0], 200, 4);
  EXPECT_NEAR(rgb[1], 100, 4);
  EXPECT_NEAR(rgb[2], 50, 4);

  ASSERT_NE(image_load(20, path("picture.bmp")), 0);  // beyond the first 16
  EXPECT_EQ(image_lookup(20)->format_tag, kTagBmp);
  EXPECT_EQ(picture_rows(20),
            (std::vector<std::vector<std::uint32_t>>{{0x112233, 0x445566}}));

  ASSERT_NE(image_load(1, path("icon.ico")), 0);
  EXPECT_EQ(image_lookup(1)->format_tag, kTagIcon);
  EXPECT_EQ(image_width(1), 32);
}

TEST_F(FileLoading, ANameThatIsNoReadableFileFailsAndClearsTheNumber) {
  fs::create_directory(dir.file("folder"));
  write_bytes(dir.file("empty.jpg"), {});
  for (const char* name : {"missing.jpg", "folder", "empty.jpg"}) {
    SCOPED_TRACE(name);
    // Number 0 is filled anew on each turn, so the null lookup afterwards shows that the failed
    // load emptied it, not that it was empty all along.
    ASSERT_NE(image_create(0, 4, 4), 0);
    EXPECT_EQ(image_load(0, path(name)), 0);
    EXPECT_EQ(image_lookup(0), nullptr);
  }
  EXPECT_EQ(image_load(0, Text()), 0);
}

TEST_F(FileLoading, AFileWithoutReadPermissionFails) {
  // Permission bits do not stop root, so the load would succeed and the test would fail for no
  // good reason.
  if (geteuid() == 0) GTEST_SKIP() << "root reads files without permission";
  write_bytes(dir.file("locked.jpg"), jpeg_of_colour(8, 8, 1, 2, 3));
  fs::permissions(dir.file("locked.jpg"), fs::perms::none);
  EXPECT_EQ(image_load(0, path("locked.jpg")), 0);
}

// A file of 2 GiB (sparse, so it costs no disk) whose first bytes are a
// valid bitmap: refused for its size, not for its content.
TEST_F(FileLoading, AFileOfTwoGibibytesIsRefused) {
  // Two 24-bit pixels take 6 bytes, padded to 8 per row, so two rows need 16 bytes.
  const std::vector<unsigned char> bitmap =
      make_bmp(2, 2, 24, 0, {}, std::vector<unsigned char>(16, 0x40));
  write_bytes(dir.file("small.bmp"), bitmap);
  // Proves the bytes decode at normal size, and leaves an image in number 0 for the refused load
  // to clear.
  ASSERT_NE(image_load(0, path("small.bmp")), 0);

  write_bytes(dir.file("huge.bmp"), bitmap);
  std::error_code error;
  // 1 << 31 is 2147483648, one more than a signed 32-bit integer holds; the shift is done in
  // uintmax_t because int would overflow. With the error_code overload a failure skips the test
  // instead of throwing.
  fs::resize_file(dir.file("huge.bmp"), std::uintmax_t{1} << 31, error);
  if (error)
    GTEST_SKIP() << "cannot make a 2 GiB sparse file: " << error.message();
  EXPECT_EQ(image_load(0, path("huge.bmp")), 0);
  EXPECT_EQ(image_lookup(0), nullptr);
}

TEST_F(FileLoading, ANegativeNumberHoldsNoImage) {
  write_bytes(dir.file("photo.jpg"), jpeg_of_colour(8, 8, 1, 2, 3));
  EXPECT_EQ(image_load(-1, path("photo.jpg")), 0);
  EXPECT_EQ(load_exact(-1, jpeg_of_colour(8, 8, 1, 2, 3)), 0);
}

class PartlyReadableFiles : public testing::TestWithParam<BadFile> {
 protected:
  void SetUp() override { start_codecs(); }
  void TearDown() override { image_shutdown(); }
};

// Only the size is compared, since damaged data need not give every pixel.
TEST_P(PartlyReadableFiles, LoadAtTheSizeTheyDeclare) {
  ASSERT_NE(load_exact(0, GetParam().bytes()), 0);
  EXPECT_EQ(image_width(0), GetParam().width);
  EXPECT_EQ(image_height(0), GetParam().height);
}

INSTANTIATE_TEST_SUITE_P(Files, PartlyReadableFiles,
                         testing::ValuesIn(partly_readable_files()),
                         [](const auto& info) {
                           // GoogleTest accepts only unique names of letters, digits and
                           // underscores here.
                           return std::string(info.param.name);
                         });

// --- A picture's size from its header
// ------------------------------------------

// `jpeg` with `count` application segments of `length` bytes each, and a
// few fill bytes, before its frame header.
std::vector<unsigned char> with_app_segments(std::vector<unsigned char> jpeg,
                                             int count, std::size_t length) {
  std::vector<unsigned char> segments;
  for (int i = 0; i < count; ++i) {
    const std::vector<unsigned char> head = {
        0xFF,
        0xFF,
        0xFF,
        0xE2,
        static_cast<unsigned char>(length >> 8),
        static_cast<unsigned char>(length & 0xFF)};
    segments.insert(segments.end(), head.begin(), head.end());
    segments.resize(segments.size() + length - 2, 0xFF);  // no marker here
  }
  jpeg.insert(jpeg.begin() + 2, segments.begin(), segments.end());
  return jpeg;
}

// The pixels come from the frame header (baseline or progressive, however
// many application segments come before it, up to a megabyte) or the
// bitmap header (bottom up or top down); a file whose size cannot be told
// so gives 0.
TEST_F(FileLoading, PicturePixelsAreReadFromTheHeader) {
  const auto grey = [](int, int) {
    return std::array<unsigned char, 4>{90, 90, 90, 0};
  };
  std::vector<unsigned char> cut = jpeg_of_colour(40, 30, 1, 2, 3);
  cut.resize(jpeg_marker_offset(cut, 0xC0) + 5);
  const struct {
    const char* name;
    std::vector<unsigned char> bytes;
    std::uint64_t pixels;
  } cases[] = {
      {"baseline.jpg", jpeg_of_colour(40, 30, 1, 2, 3), 1200},
      {"progressive.jpg", encode_jpeg(24, 16, grey, JCS_RGB, JCS_YCbCr, true),
       384},
      {"exif.jpg", with_app_segments(jpeg_of_colour(40, 30, 1, 2, 3), 3, 65535),
       1200},
      {"far.jpg", with_app_segments(jpeg_of_colour(40, 30, 1, 2, 3), 17, 65535),
       0},
      {"cut.jpg", cut, 0},
      {"up.bmp", make_bmp(5, 3, 24, 0, {}, bmp_rows(5, 24, {{0}, {0}, {0}})),
       15},
      {"down.bmp", make_bmp(5, -3, 24, 0, {}, bmp_rows(5, 24, {{0}, {0}, {0}})),
       15},
      {"text.jpg", {'t', 'e', 'x', 't'}, 0},
  };
  for (const auto& c : cases) {
    write_bytes(dir.file(c.name), c.bytes);
    EXPECT_EQ(picture_pixels(path(c.name)), c.pixels) << c.name;
  }
  EXPECT_EQ(picture_pixels(path("missing.jpg")), 0u);
  EXPECT_EQ(picture_pixels(to_text(dir.path())), 0u);
}

}  // namespace
