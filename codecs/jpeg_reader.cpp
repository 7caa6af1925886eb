// The JPEG reader: libjpeg decodes from the file buffer, one row at a time
// into a one-row sample buffer, and each row is converted into the pixel
// store.
//
// libjpeg reports fatal errors by calling error_exit, which long-jumps back
// to the jump point of the function that made the library call. Those
// functions hold no object with a destructor, and everything that must
// survive the jump lives in the heap-allocated JpegState.
#include <csetjmp>
#include <cstdio>
#include <new>

#include "codecs/registry.h"
#include "imaging/image.h"

extern "C" {
#include <jpeglib.h>
}

namespace {

struct JpegErrorManager {
  jpeg_error_mgr base;  // first, so libjpeg's pointer to it is ours too
  std::jmp_buf jump;
};

struct JpegState {
  jpeg_decompress_struct decompress;
  JpegErrorManager error;
  JSAMPARRAY row;  // one row of output_width * output_components samples
};

[[noreturn]] void jump_back(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegErrorManager*>(info->err);
  std::longjmp(error->jump, 1);
}

void say_nothing(j_common_ptr) {}

JpegState* state_of(DecodingContext& context) {
  return static_cast<JpegState*>(context.reader_state);
}

// The colour space libjpeg is to deliver, by the file's colour space; false
// for a colour space this reader does not take.
bool choose_output_colour_space(jpeg_decompress_struct& decompress) {
  switch (decompress.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
      decompress.out_color_space = JCS_RGB;
      return true;
    case JCS_CMYK:
    case JCS_YCCK:
      decompress.out_color_space = JCS_CMYK;
      return true;
    default:
      return false;
  }
}

// Reads the header and starts decompression. Zero when the header is not a
// picture this reader takes or libjpeg raised a fatal error; the caller then
// destroys the state.
int start_decompression(JpegState& state, const unsigned char* data,
                        std::size_t length) {
  jpeg_decompress_struct& decompress = state.decompress;
  decompress.err = jpeg_std_error(&state.error.base);
  state.error.base.error_exit = jump_back;
  state.error.base.output_message = say_nothing;
  if (setjmp(state.error.jump) != 0) return 0;

  jpeg_create_decompress(&decompress);
  jpeg_mem_src(&decompress, data, static_cast<unsigned long>(length));
  if (jpeg_read_header(&decompress, TRUE) != JPEG_HEADER_OK) return 0;
  if (!choose_output_colour_space(decompress)) return 0;
  decompress.dct_method = JDCT_ISLOW;
  jpeg_calc_output_dimensions(&decompress);
  state.row = (*decompress.mem->alloc_sarray)(
      reinterpret_cast<j_common_ptr>(&decompress), JPOOL_IMAGE,
      decompress.output_width *
          static_cast<JDIMENSION>(decompress.output_components),
      1);
  jpeg_start_decompress(&decompress);
  return 1;
}

void destroy_state(JpegState* state) {
  // Safe on an object that was never created: it is zero-filled, and libjpeg
  // releases nothing while its memory manager is unset.
  jpeg_destroy_decompress(&state->decompress);
  delete state;
}

int jpeg_check(DecodingContext& context) {
  if (context.length < 2 || context.data[0] != 0xFF || context.data[1] != 0xD8)
    return 0;
  auto* state = new (std::nothrow) JpegState();
  if (state == nullptr) return 0;
  if (start_decompression(*state, context.data, context.length) == 0) {
    destroy_state(state);
    return 0;
  }
  const jpeg_decompress_struct& decompress = state->decompress;
  context.reader_state = state;
  context.width = static_cast<std::int32_t>(decompress.output_width);
  context.height = static_cast<std::int32_t>(decompress.output_height);
  context.depth = 24;
  context.declared_depth = 8 * decompress.output_components;
  return 1;
}

// R, G, B samples to the stored B, G, R.
void convert_rgb_row(const JSAMPLE* samples, unsigned char* target,
                     std::size_t width) {
  for (std::size_t x = 0; x < width; ++x, samples += 3, target += 3) {
    target[0] = samples[2];
    target[1] = samples[1];
    target[2] = samples[0];
  }
}

// C, M, Y, K samples, as libjpeg delivers them, to B, G, R: each of Y, M, C
// scaled by K / 255, truncated.
void convert_cmyk_row(const JSAMPLE* samples, unsigned char* target,
                      std::size_t width) {
  for (std::size_t x = 0; x < width; ++x, samples += 4, target += 3) {
    const unsigned k = samples[3];
    target[0] = static_cast<unsigned char>(samples[2] * k / 255);
    target[1] = static_cast<unsigned char>(samples[1] * k / 255);
    target[2] = static_cast<unsigned char>(samples[0] * k / 255);
  }
}

// Reads every row into the pixel store. Zero when libjpeg raised a fatal
// error.
int read_rows(JpegState& state, unsigned char* pixels, std::size_t pitch,
              int flags) {
  jpeg_decompress_struct& decompress = state.decompress;
  if (setjmp(state.error.jump) != 0) return 0;

  const std::size_t width = decompress.output_width;
  const std::size_t height = decompress.output_height;
  const bool four_samples = decompress.output_components == 4;
  for (std::size_t i = 0; i < height; ++i) {
    const std::size_t row = (flags & kBottomUp) ? height - 1 - i : i;
    unsigned char* target = pixels + row * pitch;
    jpeg_read_scanlines(&decompress, state.row, 1);
    if (four_samples)
      convert_cmyk_row(state.row[0], target, width);
    else
      convert_rgb_row(state.row[0], target, width);
  }
  jpeg_finish_decompress(&decompress);
  return 1;
}

int jpeg_decode(DecodingContext& context, unsigned char* pixels,
                std::size_t pitch, int flags) {
  JpegState* state = state_of(context);
  if (state == nullptr) return 0;
  return read_rows(*state, pixels, pitch, flags);
}

void jpeg_clean_up(DecodingContext& context) {
  JpegState* state = state_of(context);
  if (state == nullptr) return;
  context.reader_state = nullptr;
  destroy_state(state);
}

}  // namespace

const ReaderDescriptor kJpegReader = {kTagJpeg, jpeg_check, jpeg_decode,
                                      jpeg_clean_up};
