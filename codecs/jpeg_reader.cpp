// The JPEG reader: libjpeg decodes from the file buffer one row at a time.
// Grey and colour rows come out as B, G, R straight into the pixel store; a
// CMYK or YCCK picture's rows come out as C, M, Y, K samples into a one-row
// buffer and are converted from there into the store.
//
// libjpeg reports fatal errors by calling error_exit, which long-jumps back
// to the jump point of the function that made the library call. Those
// functions hold no object with a destructor, and everything that must
// survive the jump lives in the heap-allocated JpegState.
//
// The work a file can cause is bounded by what libjpeg really does with it:
// - every row of the picture is decoded, and the picture is at most
//   kMaxSide x kMaxSide pixels: a larger one, which the conversion could not
//   enlarge within the image store, is not taken before libjpeg decodes
//   anything. Rows past the end of a file cut short are what libjpeg makes
//   of the missing data.
// - a multi-scan file (progressive, for instance) keeps the coefficients of
//   the whole picture in libjpeg's working memory, which is bounded, and
//   every scan passes over the blocks of its components. A progress monitor
//   stops, as a fatal error, a file with more than kMaxScans scans or whose
//   scans add up to more work than the bounds below (the scan count alone
//   would let the largest picture take seconds).
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <new>

#include "codecs/registry.h"
#include "imaging/image.h"
#include "imaging/out_of_memory.h"

extern "C" {
#include <jpeglib.h>
}

namespace {

struct JpegErrorManager {
  jpeg_error_mgr base;  // first, so libjpeg's pointer to it is ours too
  std::jmp_buf jump;
};

// The largest side the conversion can enlarge within the image store.
constexpr JDIMENSION kMaxSide = JDIMENSION{kMaxPictureSide};

// Encoders write 1 to about 20 scans (libjpeg's own progressive scripts have
// 6 to 18). A crafted file can repeat near-empty scans, each a pass over the
// blocks of its components, thousands of times.
constexpr int kMaxScans = 500;

// libjpeg's working memory beyond a multi-scan file's coefficients: the
// rows of its colour conversion and upsampling, a few megabytes for the
// widest picture.
constexpr long kLibjpegWorkingMemory = 64L * 1024 * 1024;

// A multi-scan file (progressive, for instance) keeps the coefficients of
// the whole picture in libjpeg's working memory, 128 bytes a block. The
// scan bounds below are counted against 2 million blocks, as many as a
// 4:2:0 colour picture of 8191 x 8191 pixels has; a picture with more
// blocks (full-size colour channels) may pass over its own blocks as often.
constexpr std::uint64_t kBlockBytes = 128;
constexpr std::uint64_t kMaxMultiScanBlocks = 2 * 1024 * 1024;

// The work of all scans together. Every scan passes over the blocks of its
// components, and an arithmetic-coded one decodes each coefficient of its
// band in every block, data or not. libjpeg's own scripts pass over every
// block 2 to 4 times and read 2.7 to 3 times 64 coefficients per block; the
// bounds, 32 passes and 4 times 64 coefficients over the most blocks that
// fit, each stand for well under a second.
constexpr std::uint64_t kScanPasses = 32;
constexpr std::uint64_t kScanCoefficientsPerBlock = 4 * 64;

// libjpeg's progress monitor, first so that libjpeg's pointer to it is ours
// too, and the work of the scans it has seen.
struct ScanLimit {
  jpeg_progress_mgr base;
  int counted_scan;            // the last scan whose work was counted
  std::uint64_t blocks;        // blocks of the scans up to counted_scan
  std::uint64_t coefficients;  // the coefficients of their bands
  std::uint64_t calls;         // the monitor's calls so far
  std::uint64_t most_blocks;   // the bounds of this picture's scans
  std::uint64_t most_coefficients;
};

// What the monitor saw of the file read last.
JpegReadWork g_last_work;

struct JpegState {
  jpeg_decompress_struct decompress;
  JpegErrorManager error;
  ScanLimit scan_limit;
  JSAMPARRAY row = nullptr;  // one C M Y K row, for a four-sample picture
};

[[noreturn]] void jump_back(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegErrorManager*>(info->err);
  std::longjmp(error->jump, 1);
}

void say_nothing(j_common_ptr) {}

// The coefficients a scan decodes in each block: its spectral band in a
// progressive file; all 64 in a sequential one, whatever its header says
// (libjpeg only warns about a band other than 0 to 63 there, Ss above Se
// included, and decodes whole blocks).
std::uint64_t coefficients_of_scan(const jpeg_decompress_struct& decompress) {
  if (!decompress.progressive_mode) return 64;
  const int band = decompress.Se - decompress.Ss + 1;
  return band > 0 ? static_cast<std::uint64_t>(band) : 0;
}

std::uint64_t blocks_of_scan(const jpeg_decompress_struct& decompress) {
  std::uint64_t blocks = 0;
  for (int i = 0; i < decompress.comps_in_scan; ++i) {
    const jpeg_component_info& component = *decompress.cur_comp_info[i];
    blocks +=
        std::uint64_t{component.width_in_blocks} * component.height_in_blocks;
  }
  return blocks;
}

// Called by libjpeg while it reads the input, at least once in every scan
// before its data; ends, as a fatal error, a file with too many scans or
// whose scans would do too much work.
void limit_scans(j_common_ptr info) {
  auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
  auto* limit = reinterpret_cast<ScanLimit*>(decompress->progress);
  ++limit->calls;
  if (decompress->input_scan_number == limit->counted_scan) return;
  limit->counted_scan = decompress->input_scan_number;
  const std::uint64_t blocks = blocks_of_scan(*decompress);
  limit->blocks += blocks;
  limit->coefficients += blocks * coefficients_of_scan(*decompress);
  if (limit->counted_scan > kMaxScans || limit->blocks > limit->most_blocks ||
      limit->coefficients > limit->most_coefficients)
    info->err->error_exit(info);
}

// The blocks of the whole picture as libjpeg keeps them for a multi-scan
// file: each component's rows and columns of blocks rounded up to its
// sampling factors.
std::uint64_t blocks_of_picture(const jpeg_decompress_struct& decompress) {
  std::uint64_t blocks = 0;
  for (int i = 0; i < decompress.num_components; ++i) {
    const jpeg_component_info& component = decompress.comp_info[i];
    const auto round_up = [](std::uint64_t n, std::uint64_t m) {
      return m == 0 ? n : (n + m - 1) / m * m;
    };
    blocks += round_up(component.width_in_blocks,
                       static_cast<std::uint64_t>(component.h_samp_factor)) *
              round_up(component.height_in_blocks,
                       static_cast<std::uint64_t>(component.v_samp_factor));
  }
  return blocks;
}

// The bounds of the scans' work for this picture, and libjpeg's memory
// limit: a multi-scan file's coefficients and the working rows.
void set_limits(jpeg_decompress_struct& decompress, ScanLimit& limit) {
  const std::uint64_t blocks =
      std::max(kMaxMultiScanBlocks, blocks_of_picture(decompress));
  limit.most_blocks = kScanPasses * blocks;
  limit.most_coefficients = kScanCoefficientsPerBlock * blocks;
  const std::uint64_t coefficients =
      jpeg_has_multiple_scans(&decompress) ? kBlockBytes * blocks : 0;
  decompress.mem->max_memory_to_use =
      static_cast<long>(coefficients) + kLibjpegWorkingMemory;
}

bool within_size_limit(const jpeg_decompress_struct& decompress) {
  return decompress.output_width <= kMaxSide &&
         decompress.output_height <= kMaxSide;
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
      // R, G, B as libjpeg-turbo computes them, delivered in the store's
      // order B, G, R: the same values as JCS_RGB, without a pass that
      // swaps them.
      decompress.out_color_space = JCS_EXT_BGR;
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
  // Until the header is read: room for the markers.
  decompress.mem->max_memory_to_use = kLibjpegWorkingMemory;
  state.scan_limit.most_blocks = kScanPasses * kMaxMultiScanBlocks;
  state.scan_limit.most_coefficients =
      kScanCoefficientsPerBlock * kMaxMultiScanBlocks;
  state.scan_limit.base.progress_monitor = limit_scans;
  decompress.progress = &state.scan_limit.base;
  jpeg_mem_src(&decompress, data, static_cast<unsigned long>(length));
  if (jpeg_read_header(&decompress, TRUE) != JPEG_HEADER_OK) return 0;
  if (!choose_output_colour_space(decompress)) return 0;
  decompress.dct_method = JDCT_ISLOW;
  jpeg_calc_output_dimensions(&decompress);
  if (!within_size_limit(decompress)) return 0;
  set_limits(decompress, state.scan_limit);
  // Colour rows go straight into the store; only C M Y K rows pass through
  // a row of their own to be converted.
  if (decompress.output_components == 4)
    state.row = (*decompress.mem->alloc_sarray)(
        reinterpret_cast<j_common_ptr>(&decompress), JPOOL_IMAGE,
        decompress.output_width * 4, 1);
  jpeg_start_decompress(&decompress);
  return 1;
}

void destroy_state(JpegState* state) {
  g_last_work.scans = state->scan_limit.counted_scan;
  g_last_work.monitor_calls = state->scan_limit.calls;
  // Safe on an object that was never created: it is zero-filled, and libjpeg
  // releases nothing while its memory manager is unset.
  jpeg_destroy_decompress(&state->decompress);
  delete state;
}

int jpeg_check(DecodingContext& context) {
  if (context.length < 2 || context.data[0] != 0xFF || context.data[1] != 0xD8)
    return 0;
  g_last_work = JpegReadWork();
  auto* state = or_when_out_of_memory<JpegState*>(
      nullptr, [] { return new JpegState(); });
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
    if (four_samples) {
      jpeg_read_scanlines(&decompress, state.row, 1);
      convert_cmyk_row(state.row[0], target, width);
    } else {
      // B G R rows go straight into the store.
      JSAMPROW rows[1] = {target};
      jpeg_read_scanlines(&decompress, rows, 1);
    }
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

JpegReadWork jpeg_last_read_work() { return g_last_work; }
