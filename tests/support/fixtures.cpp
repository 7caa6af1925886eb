#include "tests/support/fixtures.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "codecs/bytes.h"
#include "tests/support/file_bytes.h"

namespace {

// Lowest byte first: 0x1234 becomes 34 12. Bits above the sixteenth are dropped.
void put_u16_le(std::vector<unsigned char>& out, unsigned value) {
  out.push_back(static_cast<unsigned char>(value));
  out.push_back(static_cast<unsigned char>(value >> 8));
}

void put_u32_le(std::vector<unsigned char>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// --- JPEG encoding ---------------------------------------------------------

struct JpegErrorJump {
  // Has to be the first member: libjpeg hands back a pointer to this part, and jpeg_jump_back
  // casts it to the whole struct.
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

// Lives in the caller of run_jpeg_encoder, so it is still there for clean-up after a jump has
// ended that function.
struct JpegEncoding {
  jpeg_compress_struct compress;
  JpegErrorJump error;
  unsigned char* output;
  unsigned long output_size;
};

// libjpeg requires that its error handler does not return, and the standard one ends the process.
// The jump makes run_jpeg_encoder or run_jpeg_decoder return false instead.
[[noreturn]] void jpeg_jump_back(j_common_ptr info) {
  std::longjmp(reinterpret_cast<JpegErrorJump*>(info->err)->jump, 1);
}

// Replaces the standard output to stderr, so warnings about damaged data do not fill the test log.
void jpeg_say_nothing(j_common_ptr) {}

// Plain code only between the jump point and the library calls.
bool run_jpeg_encoder(JpegEncoding& state, int width, int height,
                      const unsigned char* samples, int components,
                      J_COLOR_SPACE input_space, J_COLOR_SPACE file_space,
                      const JpegOptions& options) {
  jpeg_compress_struct& compress = state.compress;
  // The error manager must be in place before jpeg_create_compress, which can already report an
  // error through it.
  compress.err = jpeg_std_error(&state.error.base);
  state.error.base.error_exit = jpeg_jump_back;
  state.error.base.output_message = jpeg_say_nothing;
  // Gives 0 when first passed and 1 when jpeg_jump_back lands here. The jump target is valid only
  // while this function is running.
  if (setjmp(state.error.jump) != 0) return false;
  jpeg_create_compress(&compress);
  // With a null output pointer libjpeg allocates the buffer itself and enlarges it as needed.
  jpeg_mem_dest(&compress, &state.output, &state.output_size);
  compress.image_width = static_cast<JDIMENSION>(width);
  compress.image_height = static_cast<JDIMENSION>(height);
  compress.input_components = components;
  compress.in_color_space = input_space;
  // Reads the input colour space set above and resets the other parameters, so every choice of our
  // own has to come after it. The colour space goes before the sampling factors, because setting
  // it resets them too.
  jpeg_set_defaults(&compress);
  jpeg_set_colorspace(&compress, file_space);
  jpeg_set_quality(&compress, options.quality, TRUE);
  compress.arith_code = options.arithmetic ? TRUE : FALSE;
  compress.restart_interval = static_cast<unsigned>(options.restart_interval);
  // 0 keeps libjpeg's choice. Only the first component changes: for YCbCr the default is 2 x 2
  // against 1 x 1 for the others, so setting 1 and 1 stores colour at full resolution.
  if (options.sampling_across > 0)
    compress.comp_info[0].h_samp_factor = options.sampling_across;
  if (options.sampling_down > 0)
    compress.comp_info[0].v_samp_factor = options.sampling_down;
  if (options.progressive) jpeg_simple_progression(&compress);
  // Comes after the simple progression, so a script of the caller's own wins over it. libjpeg
  // keeps the pointer, and `options` must therefore outlive the whole encoding.
  if (!options.scans.empty()) {
    compress.scan_info = options.scans.data();
    compress.num_scans = static_cast<int>(options.scans.size());
  }
  jpeg_start_compress(&compress, TRUE);
  const std::size_t row_size = static_cast<std::size_t>(width) * components;
  // jpeg_write_scanlines advances next_scanline, which both ends the loop and selects the next
  // row. The const_cast is needed only because the interface lacks const; the samples are read,
  // not changed.
  while (compress.next_scanline < compress.image_height) {
    JSAMPROW row =
        const_cast<JSAMPROW>(samples + compress.next_scanline * row_size);
    jpeg_write_scanlines(&compress, &row, 1);
  }
  jpeg_finish_compress(&compress);
  return true;
}

JpegOptions options_of(bool progressive, int quality) {
  JpegOptions options;
  options.progressive = progressive;
  options.quality = quality;
  return options;
}

struct JpegDecoding {
  jpeg_decompress_struct decompress;
  JpegErrorJump error;
  // Comes from libjpeg's image pool, so destroying the decompressor frees it and a jump cannot
  // leak it.
  JSAMPARRAY row;
};

// Plain code only between the jump point and the library calls; `rows` is
// the caller's.
bool run_jpeg_decoder(JpegDecoding& state,
                      const std::vector<unsigned char>& bytes,
                      std::vector<std::vector<std::uint32_t>>& rows) {
  jpeg_decompress_struct& decompress = state.decompress;
  decompress.err = jpeg_std_error(&state.error.base);
  state.error.base.error_exit = jpeg_jump_back;
  state.error.base.output_message = jpeg_say_nothing;
  if (setjmp(state.error.jump) != 0) return false;
  jpeg_create_decompress(&decompress);
  jpeg_mem_src(&decompress, bytes.data(),
               static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&decompress, TRUE) != JPEG_HEADER_OK) return false;
  // Set between reading the header, which fills in defaults, and the start of decoding, which uses
  // them. Naming the transform keeps the result independent of the library's default method.
  decompress.out_color_space = JCS_RGB;
  decompress.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&decompress);
  state.row = (*decompress.mem->alloc_sarray)(
      reinterpret_cast<j_common_ptr>(&decompress), JPOOL_IMAGE,
      decompress.output_width * 3, 1);
  // The output size is settled only once decompression has started.
  rows.resize(decompress.output_height);
  for (std::vector<std::uint32_t>& row : rows) {
    row.resize(decompress.output_width);
    jpeg_read_scanlines(&decompress, state.row, 1);
    const JSAMPLE* samples = state.row[0];
    for (std::uint32_t& pixel : row) {
      // Packs a pixel as 0xRRGGBB: the samples 10, 20, 30 become 0x0A141E.
      pixel = (std::uint32_t{samples[0]} << 16) |
              (std::uint32_t{samples[1]} << 8) | samples[2];
      samples += 3;
    }
  }
  jpeg_finish_decompress(&decompress);
  return true;
}

// --- PNG encoding and decoding -----------------------------------------------

struct PngEncoding {
  png_structp png;
  png_infop info;
  std::vector<unsigned char>* output;
};

// The pointer given to png_set_write_fn comes back here, so the file grows in the caller's vector.
void png_append(png_structp png, png_bytep data, png_size_t length) {
  auto* output = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  output->insert(output->end(), data, data + length);
}

// Needed although it does nothing: without a flush function libpng uses its own, which takes the
// output pointer for a FILE.
void png_no_flush(png_structp) {}

// Samples per pixel as stored in the file. Grey and palette pictures share the default, since a
// palette pixel is a single index.
int png_channel_count(int colour_type) {
  switch (colour_type) {
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      return 2;
    case PNG_COLOR_TYPE_RGB:
      return 3;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      return 4;
    default:
      return 1;
  }
}

bool run_png_encoder(PngEncoding& state, int width, int height, int colour_type,
                     int bit_depth, png_bytep zero_row) {
  // Errors inside libpng return here through the jump buffer it keeps, and the caller then drops
  // what was written so far.
  if (setjmp(png_jmpbuf(state.png)) != 0) return false;
  png_set_write_fn(state.png, state.output, png_append, png_no_flush);
  png_set_IHDR(state.png, state.info, static_cast<png_uint_32>(width),
               static_cast<png_uint_32>(height), bit_depth, colour_type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_color black = {0, 0, 0};
  // The rows are all zero, so every pixel of a palette picture is index 0 and one entry is enough.
  if (colour_type == PNG_COLOR_TYPE_PALETTE)
    png_set_PLTE(state.png, state.info, &black, 1);
  png_write_info(state.png, state.info);
  for (int y = 0; y < height; ++y) png_write_row(state.png, zero_row);
  png_write_end(state.png, state.info);
  return true;
}

struct PngDecoding {
  png_structp png;
  png_infop info;
  const unsigned char* data;
  std::size_t size;
  // Never greater than `size`: png_take checks what is left before it advances.
  std::size_t position;
  png_uint_32 width, height;
  int colour_type, bit_depth, interlace;
  // Plain memory rather than a vector, so that a jump skips no destructor; read_png frees both
  // blocks.
  unsigned char* pixels;  // malloc'd, 4 * width * height bytes
  png_bytepp rows;        // malloc'd
};

void png_take(png_structp png, png_bytep out, png_size_t length) {
  auto* state = static_cast<PngDecoding*>(png_get_io_ptr(png));
  // Subtracting first avoids a sum that could overflow. png_error does not return, so the copy is
  // not reached when data run out.
  if (state->size - state->position < length) png_error(png, "data end");
  std::memcpy(out, state->data + state->position, length);
  state->position += length;
}

// Used for warnings and for errors. When it returns from an error, libpng goes on to its own
// handler, which jumps to the setjmp point, so the failure still ends the run.
void png_quiet(png_structp, png_const_charp) {}

bool run_png_decoder(PngDecoding& state) {
  png_structp png = state.png;
  png_infop info = state.info;
  if (setjmp(png_jmpbuf(png)) != 0) return false;
  png_set_read_fn(png, &state, png_take);
  png_read_info(png, info);
  // Taken before the conversions below, so colour type, depth and interlacing are those of the
  // file and not of the converted pixels.
  png_get_IHDR(png, info, &state.width, &state.height, &state.bit_depth,
               &state.colour_type, &state.interlace, nullptr, nullptr);
  // Together these bring every picture to 8-bit RGBA. Expanding turns palettes into RGB and a tRNS
  // chunk into alpha, so an opaque alpha is added only when the file has neither alpha samples nor
  // that chunk.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  if (!(state.colour_type & PNG_COLOR_MASK_ALPHA) &&
      !png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  // Applies the conversions to the row layout, so it follows all of them and comes before the row
  // size is asked for. The check below guards the buffer, which is sized for 4 bytes a pixel.
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != 4 * std::size_t{state.width}) return false;
  // Stored in `state` at once, so the caller can free it even if a later call jumps. The extra
  // byte keeps the request above zero.
  state.pixels = static_cast<unsigned char*>(
      std::malloc(4 * std::size_t{state.width} * state.height + 1));
  state.rows = static_cast<png_bytepp>(
      std::malloc(sizeof(png_bytep) * (std::size_t{state.height} + 1)));
  if (state.pixels == nullptr || state.rows == nullptr) return false;
  // All rows lie in one block: at a width of 10, row 2 starts at byte 80.
  for (png_uint_32 y = 0; y < state.height; ++y)
    state.rows[y] = state.pixels + 4 * std::size_t{state.width} * y;
  png_read_image(png, state.rows);
  png_read_end(png, nullptr);
  return true;
}

}  // namespace

// --- JPEG --------------------------------------------------------------------

int jpeg_components(J_COLOR_SPACE space) {
  // Counts samples for the callback form of encode_jpeg. Spaces not named here count as 3, so a
  // file with two components has to go through the form that takes a vector.
  switch (space) {
    case JCS_GRAYSCALE:
      return 1;
    case JCS_CMYK:
    case JCS_YCCK:
      return 4;
    default:
      return 3;
  }
}

jpeg_scan_info jpeg_scan(std::initializer_list<int> components, int first,
                         int last, int high, int low) {
  jpeg_scan_info info{};
  for (int component : components)
    info.component_index[info.comps_in_scan++] = component;
  info.Ss = first;
  info.Se = last;
  info.Ah = high;
  info.Al = low;
  return info;
}

std::vector<unsigned char> encode_jpeg(int width, int height,
                                       const JpegSamples& samples,
                                       J_COLOR_SPACE input_space,
                                       J_COLOR_SPACE file_space,
                                       const JpegOptions& options) {
  const int components = jpeg_components(input_space);
  std::vector<unsigned char> buffer;
  buffer.reserve(static_cast<std::size_t>(width) * height * components);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The callback always returns four values, of which the first `components` are used: one for
      // grey, three for RGB. Rows go from top to bottom with the samples of a pixel side by side.
      const std::array<unsigned char, 4> pixel = samples(x, y);
      buffer.insert(buffer.end(), pixel.begin(), pixel.begin() + components);
    }
  return encode_jpeg(width, height, buffer, input_space, file_space, options);
}

std::vector<unsigned char> encode_jpeg(int width, int height,
                                       const JpegSamples& samples,
                                       J_COLOR_SPACE input_space,
                                       J_COLOR_SPACE file_space,
                                       bool progressive, int quality) {
  return encode_jpeg(width, height, samples, input_space, file_space,
                     options_of(progressive, quality));
}

std::vector<unsigned char> encode_jpeg(
    int width, int height, const std::vector<unsigned char>& samples,
    J_COLOR_SPACE input_space, J_COLOR_SPACE file_space, bool progressive,
    int quality) {
  return encode_jpeg(width, height, samples, input_space, file_space,
                     options_of(progressive, quality));
}

std::vector<unsigned char> encode_jpeg(
    int width, int height, const std::vector<unsigned char>& samples,
    J_COLOR_SPACE input_space, J_COLOR_SPACE file_space,
    const JpegOptions& options) {
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  // The number of components is derived from the sample count, so the samples must divide evenly
  // among the pixels. Testing for zero pixels first avoids a division by zero.
  if (pixels == 0 || samples.size() % pixels != 0) return {};
  // Zeroed so that the clean-up works however early the encoder stopped: destroying an object
  // without a memory manager does nothing, and freeing null is harmless.
  JpegEncoding state{};
  const bool encoded =
      run_jpeg_encoder(state, width, height, samples.data(),
                       static_cast<int>(samples.size() / pixels), input_space,
                       file_space, options);
  jpeg_destroy_compress(&state.compress);
  std::vector<unsigned char> out;
  // Copied before the buffer goes. libjpeg obtained it with malloc, hence std::free.
  if (encoded) out.assign(state.output, state.output + state.output_size);
  std::free(state.output);
  return out;
}

std::optional<std::vector<std::vector<std::uint32_t>>> libjpeg_rgb_rows(
    const std::vector<unsigned char>& bytes) {
  // Declared outside the function that can be jumped out of, so the rows are destroyed normally on
  // failure. Warnings do not count as failure: a file with its data cut short still gives rows.
  std::vector<std::vector<std::uint32_t>> rows;
  JpegDecoding state{};
  const bool decoded = run_jpeg_decoder(state, bytes, rows);
  jpeg_destroy_decompress(&state.decompress);
  if (!decoded) return std::nullopt;
  return rows;
}

std::size_t jpeg_marker_offset(const std::vector<unsigned char>& file,
                               unsigned char marker) {
  // A byte search that starts after the start-of-image marker and returns the offset of the 0xFF.
  // The segment's length is at +2 and its contents begin at +4.
  for (std::size_t i = 2; i + 1 < file.size(); ++i)
    if (file[i] == 0xFF && file[i + 1] == marker) return i;
  throw std::logic_error("marker not found");
}

std::vector<unsigned char> jpeg_of_colour(int width, int height,
                                          unsigned char red,
                                          unsigned char green,
                                          unsigned char blue) {
  return encode_jpeg(
      width, height,
      [=](int, int) {
        return std::array<unsigned char, 4>{red, green, blue, 0};
      },
      JCS_RGB, JCS_YCbCr);
}

// --- Windows bitmap files ------------------------------------------------

std::vector<unsigned char> make_bmp(
    int width, int height, int bit_count, std::uint32_t compression,
    const std::vector<std::uint32_t>& palette,
    const std::vector<unsigned char>& pixel_data) {
  // File header, information header and 4 bytes for each colour: 54 without a palette, 1078 with
  // 256 colours.
  const std::uint32_t pixel_offset =
      14 + 40 + 4 * static_cast<std::uint32_t>(palette.size());
  std::vector<unsigned char> out = {'B', 'M'};
  put_u32_le(out, pixel_offset + static_cast<std::uint32_t>(pixel_data.size()));
  put_u32_le(out, 0);  // the two reserved words
  put_u32_le(out, pixel_offset);
  put_u32_le(out, 40);
  put_u32_le(out, static_cast<std::uint32_t>(width));
  // The cast keeps the bits of a negative height, which marks a top-down picture: -32768 is stored
  // as 0xFFFF8000.
  put_u32_le(out, static_cast<std::uint32_t>(height));
  put_u16_le(out, 1);
  put_u16_le(out, static_cast<unsigned>(bit_count));
  put_u32_le(out, compression);
  put_u32_le(out, static_cast<std::uint32_t>(pixel_data.size()));
  put_u32_le(out, 2835);
  put_u32_le(out, 2835);
  put_u32_le(out, static_cast<std::uint32_t>(palette.size()));
  put_u32_le(out, 0);
  for (std::uint32_t colour : palette) {
    // A colour 0xRRGGBB is stored as blue, green, red and a zero: 0x3366CC becomes CC 66 33 00.
    out.push_back(static_cast<unsigned char>(colour));
    out.push_back(static_cast<unsigned char>(colour >> 8));
    out.push_back(static_cast<unsigned char>(colour >> 16));
    out.push_back(0);
  }
  out.insert(out.end(), pixel_data.begin(), pixel_data.end());
  return out;
}

std::vector<unsigned char> bmp_rows(
    int width, int bit_count,
    const std::vector<std::vector<std::uint32_t>>& rows) {
  // Rows are padded to a multiple of 4 bytes: 3 pixels of 24 bits give (72 + 31) / 32 * 4 = 12
  // bytes for 9 of data. The buffer is sized from `width`, so no row may hold more values than
  // that.
  const std::size_t row_size =
      (static_cast<std::size_t>(width) * bit_count + 31) / 32 * 4;
  std::vector<unsigned char> out;
  // Rows are written in the order given, which for a positive height in the header means that the
  // first is the bottom one.
  for (const std::vector<std::uint32_t>& values : rows) {
    std::vector<unsigned char> row(row_size, 0);
    for (std::size_t x = 0; x < values.size(); ++x) {
      const std::uint32_t v = values[x];
      if (bit_count < 8) {
        // The leftmost pixel takes the highest bits. With 1 bit, pixel 10 goes to byte 1 with a
        // shift of 8 - 1 - 2 = 5. A value must fit in bit_count bits, or it spills into its
        // neighbours.
        const std::size_t bit = x * bit_count;
        const int shift = 8 - bit_count - static_cast<int>(bit % 8);
        row[bit / 8] |= static_cast<unsigned char>(v << shift);
      } else {
        const std::size_t bytes = bit_count / 8;
        for (std::size_t k = 0; k < bytes; ++k)
          row[x * bytes + k] = static_cast<unsigned char>(v >> (8 * k));
      }
    }
    out.insert(out.end(), row.begin(), row.end());
  }
  return out;
}

// --- Icon files ------------------------------------------------------------

std::vector<unsigned char> make_icon(const std::vector<IconEntry>& entries) {
  std::vector<unsigned char> out;
  put_u16_le(out, 0);
  put_u16_le(out, 1);
  put_u16_le(out, static_cast<unsigned>(entries.size()));
  // The data begin behind the directory, 6 bytes and 16 for each entry: at 38 for two entries.
  std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(entries.size());
  for (const IconEntry& entry : entries) {
    out.push_back(entry.width);
    out.push_back(entry.height);
    out.push_back(0);  // colour count
    out.push_back(0);  // reserved
    put_u16_le(out, 1);
    put_u16_le(out, entry.bit_count);
    const auto size = static_cast<std::uint32_t>(entry.data.size());
    // A size or offset set by the test replaces only the number written. The running offset still
    // advances by the real data size, so the other entries stay correct.
    put_u32_le(out, entry.size.value_or(size));
    put_u32_le(out, entry.offset.value_or(offset));
    offset += size;
  }
  for (const IconEntry& entry : entries)
    out.insert(out.end(), entry.data.begin(), entry.data.end());
  return out;
}

std::vector<unsigned char> icon_bitmap_data(int width, int height,
                                            int bit_count) {
  // Colour rows and the 1-bit mask rows are padded separately. A 16 x 16 icon at 32 bits has rows
  // of 64 and 4 bytes and no palette, so with the header it takes 40 + 68 x 16 = 1128 bytes.
  const std::size_t colour_row =
      (static_cast<std::size_t>(width) * bit_count + 31) / 32 * 4;
  const std::size_t mask_row = (static_cast<std::size_t>(width) + 31) / 32 * 4;
  const std::size_t palette = bit_count <= 8 ? std::size_t{4} << bit_count : 0;
  std::vector<unsigned char> out;
  put_u32_le(out, 40);
  put_u32_le(out, static_cast<std::uint32_t>(width));
  // An icon's header counts the colour rows and the mask rows together, hence twice the height.
  put_u32_le(out, static_cast<std::uint32_t>(2 * height));
  put_u16_le(out, 1);
  put_u16_le(out, static_cast<unsigned>(bit_count));
  put_u32_le(out, 0);
  put_u32_le(out, 0);
  put_u32_le(out, 0);
  put_u32_le(out, 0);
  put_u32_le(out, 0);
  put_u32_le(out, 0);
  // Palette, pixels and mask are all zeros; a zero mask bit marks a pixel that is drawn.
  out.resize(out.size() + palette +
             (colour_row + mask_row) * static_cast<std::size_t>(height));
  return out;
}

IconEntry icon_bitmap_entry(unsigned char directory_side, int width, int height,
                            int bit_count) {
  IconEntry entry;
  // The size in the directory is separate from the one in the bitmap header, so a test can make
  // the two disagree.
  entry.width = entry.height = directory_side;
  entry.bit_count = static_cast<std::uint16_t>(bit_count);
  entry.data = icon_bitmap_data(width, height, bit_count);
  return entry;
}

IconEntry icon_png_entry(int width, int height, int colour_type,
                         int bit_depth) {
  IconEntry entry;
  entry.width = static_cast<unsigned char>(width);
  entry.height = static_cast<unsigned char>(height);
  entry.bit_count = 32;
  entry.data = encode_png(width, height, colour_type, bit_depth);
  return entry;
}

std::vector<unsigned char> icon_file(int width, int height, int bit_count) {
  IconEntry entry;
  // A side of 256 turns into 0 in the cast, which is how an icon directory writes 256.
  entry.width = static_cast<unsigned char>(width);
  entry.height = static_cast<unsigned char>(height);
  entry.bit_count = static_cast<std::uint16_t>(bit_count);
  entry.data = icon_bitmap_data(width, height, bit_count);
  return make_icon({entry});
}

// --- PNG ---------------------------------------------------------------------

std::vector<unsigned char> encode_png(int width, int height, int colour_type,
                                      int bit_depth) {
  std::vector<unsigned char> out;
  // Bits rounded up to whole bytes, and one more: 8 RGBA pixels of 8 bits need 32, so 33 are
  // allocated. The same row serves for every line of the picture.
  std::vector<unsigned char> zero_row(
      (static_cast<std::size_t>(width) * png_channel_count(colour_type) *
           bit_depth +
       7) / 8 +
          1,
      0);
  PngEncoding state{};
  state.output = &out;
  state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_quiet,
                                      png_quiet);
  if (state.png == nullptr) return {};
  state.info = png_create_info_struct(state.png);
  const bool encoded = state.info != nullptr &&
                       run_png_encoder(state, width, height, colour_type,
                                       bit_depth, zero_row.data());
  png_destroy_write_struct(&state.png, &state.info);
  // Rows written before an error are discarded, so a caller never gets half a file.
  if (!encoded) out.clear();
  return out;
}

std::array<unsigned char, 4> DecodedPng::rgba(int x, int y) const {
  // `at` throws for coordinates outside the picture; a negative one becomes a huge index and
  // throws too.
  const std::vector<unsigned char>& row = rows.at(static_cast<std::size_t>(y));
  const std::size_t i = 4 * static_cast<std::size_t>(x);
  return {row.at(i), row.at(i + 1), row.at(i + 2), row.at(i + 3)};
}

std::optional<DecodedPng> read_png(const std::filesystem::path& path) {
  if (!std::filesystem::is_regular_file(path)) return std::nullopt;
  return read_png(read_bytes(path));
}

std::optional<DecodedPng> read_png(const std::vector<unsigned char>& bytes) {
  // Zeroed so that `pixels` and `rows` are null if decoding stops before they are allocated, and
  // can be freed without a test.
  PngDecoding state{};
  state.data = bytes.data();
  state.size = bytes.size();
  state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_quiet,
                                     png_quiet);
  if (state.png == nullptr) return std::nullopt;
  state.info = png_create_info_struct(state.png);
  const bool decoded = state.info != nullptr && run_png_decoder(state);
  png_destroy_read_struct(&state.png, &state.info, nullptr);
  std::optional<DecodedPng> result;
  if (decoded) {
    DecodedPng png;
    png.width = static_cast<int>(state.width);
    png.height = static_cast<int>(state.height);
    png.color_type = state.colour_type;
    png.bit_depth = state.bit_depth;
    png.interlace = state.interlace;
    const std::size_t row_size = 4 * std::size_t{state.width};
    for (png_uint_32 y = 0; y < state.height; ++y)
      png.rows.emplace_back(state.pixels + y * row_size,
                            state.pixels + (y + 1) * row_size);
    result = std::move(png);
  }
  std::free(state.pixels);
  std::free(state.rows);
  return result;
}

std::vector<PngChunk> png_chunks(const std::vector<unsigned char>& bytes) {
  static const unsigned char kSignature[8] = {0x89, 'P',  'N',  'G',
                                              0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<PngChunk> chunks;
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kSignature, 8) != 0)
    return chunks;
  std::size_t position = 8;
  // 12 bytes are the smallest chunk: length, type and checksum without data. `position` never
  // passes the end, so the subtraction cannot wrap around.
  while (bytes.size() - position >= 12) {
    const unsigned char* start = bytes.data() + position;
    const std::size_t length = read_u32_be(start, 0);
    // A chunk that claims more than is left ends the walk; the chunks before it are still
    // returned.
    if (bytes.size() - position - 12 < length) break;
    PngChunk chunk;
    chunk.type.assign(reinterpret_cast<const char*>(start + 4), 4);
    chunk.data.assign(start + 8, start + 8 + length);
    // The checksum covers the type and the data but not the length field. A mismatch is only
    // recorded and does not stop the walk.
    const uLong crc =
        crc32(crc32(0, nullptr, 0), start + 4, static_cast<uInt>(length + 4));
    chunk.crc_ok = crc == read_u32_be(start, 8 + length);
    chunks.push_back(std::move(chunk));
    position += 12 + length;
  }
  return chunks;
}

std::vector<unsigned char> png_zlib_stream(
    const std::vector<unsigned char>& bytes) {
  std::vector<unsigned char> stream;
  // One zlib stream may be split over several IDAT chunks at any byte, so they must be joined in
  // file order before inflating.
  for (const PngChunk& chunk : png_chunks(bytes))
    if (chunk.type == "IDAT")
      stream.insert(stream.end(), chunk.data.begin(), chunk.data.end());
  return stream;
}

std::optional<std::vector<unsigned char>> inflate_zlib(
    const std::vector<unsigned char>& stream) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  std::vector<unsigned char> out;
  unsigned char buffer[65536];
  int status = Z_OK;
  // Z_OK means there may be more, so the loop also goes on after a full buffer. A stream cut short
  // stops making progress, which gives Z_BUF_ERROR and ends the loop.
  while (status == Z_OK) {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    status = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
  }
  // Bytes left over after the end of the stream count as a failure as well.
  const bool whole = status == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

std::vector<unsigned char> png_image_data(
    const std::vector<unsigned char>& bytes) {
  return inflate_zlib(png_zlib_stream(bytes))
      .value_or(std::vector<unsigned char>());
}

std::vector<int> png_row_filters(const std::vector<unsigned char>& bytes) {
  const std::vector<PngChunk> chunks = png_chunks(bytes);
  if (chunks.empty() || chunks[0].type != "IHDR" || chunks[0].data.size() != 13)
    return {};
  const unsigned char* ihdr = chunks[0].data.data();
  const std::size_t width = read_u32_be(ihdr, 0);
  const std::size_t height = read_u32_be(ihdr, 4);
  // Bit depth times channels. An RGB row of 10 pixels at 8 bits takes 240 bits, or 30 bytes, and
  // one more for the filter type in front.
  const std::size_t bits = ihdr[8] * png_channel_count(ihdr[9]);
  const std::size_t row_size = (width * bits + 7) / 8 + 1;
  const std::vector<unsigned char> data = png_image_data(bytes);
  // Interlaced pictures store several passes with rows of other lengths, so they are turned away.
  // The exact size check keeps the index below inside the data.
  if (ihdr[12] != 0 || data.size() != row_size * height) return {};
  std::vector<int> filters;
  for (std::size_t y = 0; y < height; ++y)
    filters.push_back(data[y * row_size]);
  return filters;
}
