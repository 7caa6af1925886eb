// The JPEG reader: libjpeg decodes from the file buffer, one row at a time
// into a one-row sample buffer, and each row is converted into the pixel
// store.
//
// libjpeg reports fatal errors by calling error_exit, which long-jumps back
// to the jump point of the function that made the library call. Those
// functions hold no object with a destructor, and everything that must
// survive the jump lives in the heap-allocated JpegState.
//
// The work a file can cause is bounded by its size. Huffman-coded data
// spend at least one bit on every 8 x 8 block, so a file of n bytes carries
// data for at most 8n blocks; a header may declare far more (up to
// 65535 x 65535 in a few hundred bytes), and libjpeg would make up every
// missing block from nothing, for seconds and gigabytes. (Arithmetic coding
// can spend less than a bit on a block of a flat picture; it is held to the
// same bound.) So:
// - a single-scan file is decoded down to the last row its data can reach;
//   the rows below stay black, as the pixels of a cut bitmap do. A file cut
//   in its data in the ordinary way still decodes every row (libjpeg fills
//   what is missing), because its remaining bytes reach far enough;
// - a multi-scan file (progressive, or one scan per component), whose whole
//   coefficient buffer libjpeg fills before the first row comes out, is not
//   taken when its data cannot cover every block once, nor when it has more
//   scans than kMaxScans;
// - a picture larger than the pixel store can hold is not taken before
//   libjpeg decodes anything.
#include <csetjmp>
#include <cstdint>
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

// libjpeg's own progressive scripts have 6 to 18 scans; a crafted file can
// repeat near-empty scans, each a pass over every block of its components,
// thousands of times. Every scan within the limit costs at most one pass
// over the blocks.
constexpr int kMaxScans = 100;

struct JpegState {
  jpeg_decompress_struct decompress;
  JpegErrorManager error;
  jpeg_progress_mgr progress;
  JSAMPARRAY row;  // one row of output_width * output_components samples
  JDIMENSION rows_to_decode;  // the rows the file's data can reach
};

[[noreturn]] void jump_back(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegErrorManager*>(info->err);
  std::longjmp(error->jump, 1);
}

void say_nothing(j_common_ptr) {}

// Called by libjpeg while it reads the input; ends a file with too many
// scans as a fatal error.
void limit_scans(j_common_ptr info) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  if (decompress->input_scan_number > kMaxScans) info->err->error_exit(info);
}

// Blocks that `length` bytes of entropy-coded data can describe at most.
std::uint64_t blocks_within_reach(std::size_t length) {
  return 8 * static_cast<std::uint64_t>(length);
}

std::uint64_t total_blocks(const jpeg_decompress_struct& decompress) {
  std::uint64_t blocks = 0;
  for (int i = 0; i < decompress.num_components; ++i) {
    const jpeg_component_info& component = decompress.comp_info[i];
    blocks +=
        std::uint64_t{component.width_in_blocks} * component.height_in_blocks;
  }
  return blocks;
}

// The output rows of a single-scan file that its data can reach: whole MCU
// rows up to the last block within reach, one more for the row the data
// end in and one for the upsampling context of the next.
JDIMENSION rows_within_reach(const jpeg_decompress_struct& decompress,
                             std::size_t length) {
  const std::uint64_t mcus =
      blocks_within_reach(length) / std::uint64_t(decompress.blocks_in_MCU);
  const std::uint64_t mcu_rows = mcus / decompress.MCUs_per_row + 2;
  const std::uint64_t rows =
      mcu_rows * std::uint64_t(decompress.max_v_samp_factor) * DCTSIZE;
  return rows < decompress.output_height ? static_cast<JDIMENSION>(rows)
                                         : decompress.output_height;
}

// Whether the picture is one this reader goes on to decode: no larger than
// the pixel store holds and, with several scans, data enough for every
// block.
bool within_limits(jpeg_decompress_struct& decompress, std::size_t length) {
  if (decompress.output_width > JDIMENSION{kMaxImageSide} ||
      decompress.output_height > JDIMENSION{kMaxImageSide})
    return false;
  return !jpeg_has_multiple_scans(&decompress) ||
         total_blocks(decompress) <= blocks_within_reach(length);
}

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
  state.progress.progress_monitor = limit_scans;
  decompress.progress = &state.progress;
  jpeg_mem_src(&decompress, data, static_cast<unsigned long>(length));
  if (jpeg_read_header(&decompress, TRUE) != JPEG_HEADER_OK) return 0;
  if (!choose_output_colour_space(decompress)) return 0;
  decompress.dct_method = JDCT_ISLOW;
  jpeg_calc_output_dimensions(&decompress);
  if (!within_limits(decompress, length)) return 0;
  state.row = (*decompress.mem->alloc_sarray)(
      reinterpret_cast<j_common_ptr>(&decompress), JPOOL_IMAGE,
      decompress.output_width *
          static_cast<JDIMENSION>(decompress.output_components),
      1);
  jpeg_start_decompress(&decompress);
  // A multi-scan file has been read whole by now: every row has its data.
  state.rows_to_decode = jpeg_has_multiple_scans(&decompress)
                             ? decompress.output_height
                             : rows_within_reach(decompress, length);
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

// Reads the rows the data reach into the pixel store; the others stay as
// the store was made, black. Zero when libjpeg raised a fatal error.
int read_rows(JpegState& state, unsigned char* pixels, std::size_t pitch,
              int flags) {
  jpeg_decompress_struct& decompress = state.decompress;
  if (setjmp(state.error.jump) != 0) return 0;

  const std::size_t width = decompress.output_width;
  const std::size_t height = decompress.output_height;
  const std::size_t rows = state.rows_to_decode;
  const bool four_samples = decompress.output_components == 4;
  for (std::size_t i = 0; i < rows; ++i) {
    const std::size_t row = (flags & kBottomUp) ? height - 1 - i : i;
    unsigned char* target = pixels + row * pitch;
    jpeg_read_scanlines(&decompress, state.row, 1);
    if (four_samples)
      convert_cmyk_row(state.row[0], target, width);
    else
      convert_rgb_row(state.row[0], target, width);
  }
  // Finishing reads on to the end of the file, which a decoding stopped
  // short of the last row has no use for.
  if (rows == height) jpeg_finish_decompress(&decompress);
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
