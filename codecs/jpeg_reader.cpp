// The JPEG reader: libjpeg decodes from the file buffer one row at a time.
// Grey and colour rows come out as B, G, R straight into the row asked for;
// a CMYK or YCCK picture's rows come out as C, M, Y, K samples into a
// one-row buffer and are converted from there into that row.
//
// libjpeg reports fatal errors by calling error_exit, which long-jumps back
// to the jump point of the function that made the library call. Those
// functions hold no object with a destructor, and everything that must
// survive the jump lives in the heap-allocated JpegState.
//
// The work a file can cause is bounded by what libjpeg really does with it:
// - every row of the picture is decoded, and the picture is at most
//   kMaxSide x kMaxSide pixels: a larger one, which the conversion could not
//   enlarge within an image, is not taken before libjpeg decodes
//   anything. Rows past the end of a file cut short are what libjpeg makes
//   of the missing data.
// - a multi-scan file (progressive, for instance) keeps the coefficients of
//   the whole picture in libjpeg's working memory, which is bounded, and
//   every scan passes over the blocks of its components. A progress monitor
//   stops, as a fatal error, a file with more than kMaxScans scans or whose
//   scans add up to more work than any file libjpeg's own tools write for a
//   picture of its size: the work counted in the coefficients each scan
//   touches, not in scans or passes, which a valid file may have many of.
#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "codecs/codecs.h"
#include "codecs/codecs_testing.h"
#include "codecs/registry.h"
#include "imaging/image.h"
#include "imaging/rows/task_order.h"
#include "imaging/rows/worker_pool.h"
#include "platform/out_of_memory.h"
#include "platform/platform.h"

extern "C" {
#include <jpeglib.h>
// After jpeglib.h, which it needs: the codes of libjpeg's messages.
#include <jerror.h>
}

namespace {

struct JpegErrorManager {
  jpeg_error_mgr base;  // first, so libjpeg's pointer to it is ours too
  std::jmp_buf jump;
};

// The largest side the conversion can enlarge within an image.
constexpr JDIMENSION kMaxSide = JDIMENSION{kMaxPictureSide};

// Encoders write 1 to about 20 scans (libjpeg's own progressive scripts have
// 6 to 18, its tools take scripts of up to 100). A crafted file can repeat
// near-empty scans, each a pass over the blocks of its components,
// thousands of times.
constexpr int kMaxScans = 500;

// libjpeg's working memory beyond a multi-scan file's coefficients: the
// rows of its colour conversion and upsampling, a few megabytes for the
// widest picture.
constexpr long kLibjpegWorkingMemory = 64L * 1024 * 1024;

// A multi-scan file (progressive, for instance) keeps the coefficients of
// the whole picture in libjpeg's working memory, 128 bytes a block.
constexpr std::uint64_t kBlockBytes = 128;

// The work of a scan, counted in coefficients: each coefficient of its band
// in every block of its components, which a refinement scan goes through
// whatever its data (and an arithmetic-coded scan decodes, data or not), and
// for the pass over each block as much as kBlockPassCost more (libjpeg
// spends about 6 ns on a block apart from its coefficients, and 1.5 to 2 ns
// on a coefficient that carries data).
constexpr std::uint64_t kBlockPassCost = 4;

// The most work of a file that libjpeg's tools write, for each block of its
// picture: a valid progression sends each coefficient of a block at most 11
// times (first its bits from bit 10 up, libjpeg's limit for 8-bit samples,
// then bits 9 to 0 one scan each), and a scan script has at most 100 scans,
// each a pass over the block at most. 1104 coefficients a block: under
// 10 seconds for the largest picture, arithmetic-coded.
constexpr std::uint64_t kMostSends = 11;
constexpr std::uint64_t kMostToolScans = 100;
constexpr std::uint64_t kMostWorkPerBlock =
    64 * kMostSends + kBlockPassCost * kMostToolScans;

// A picture of fewer blocks may do as much work as one of this many (a
// 2048 x 2048 grey picture), a small part of a second, so that a small file
// may have up to kMaxScans scans of any kind.
constexpr std::uint64_t kLeastCountedBlocks = 64 * 1024;

// libjpeg's progress monitor, first so that libjpeg's pointer to it is ours
// too, and the work of the scans it has seen.
struct ScanLimit {
  jpeg_progress_mgr base;
  int counted_scan;         // the last scan whose work was counted
  std::uint64_t work;       // the work of the scans up to counted_scan
  std::uint64_t calls;      // the monitor's calls so far
  std::uint64_t most_work;  // the bound of this picture's scans
};

// What the monitor saw of the file read last.
JpegReadWork g_last_work;

struct JpegState {
  jpeg_decompress_struct decompress;
  JpegErrorManager error;
  ScanLimit scan_limit;
  JSAMPARRAY row = nullptr;  // one C M Y K row, for a four-sample picture
};

// libjpeg's message for its fatal error is the failure's cause, unless
// memory ran short, which is met as every other shortage; its warnings (a
// file cut short still loads) are none and go unsaid.
[[noreturn]] void jump_back(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegErrorManager*>(info->err);
  if (info->err->msg_code == JERR_OUT_OF_MEMORY) {
    platform_note_shortage();
  } else {
    char message[JMSG_LENGTH_MAX];
    (*info->err->format_message)(info, message);
    platform_note_cause(message);
  }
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

// The blocks a scan passes over: its component's, or, in a scan of several
// components, every block of its MCUs, those past the picture's edge too.
std::uint64_t blocks_of_scan(const jpeg_decompress_struct& decompress) {
  if (decompress.comps_in_scan > 1)
    return std::uint64_t{decompress.MCUs_per_row} *
           decompress.MCU_rows_in_scan *
           static_cast<std::uint64_t>(decompress.blocks_in_MCU);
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
  limit->work += blocks_of_scan(*decompress) *
                 (coefficients_of_scan(*decompress) + kBlockPassCost);
  if (limit->counted_scan > kMaxScans || limit->work > limit->most_work) {
    platform_note_cause("too many scans, or too much work in them");
    info->err->error_exit(info);
  }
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

// The bound of the scans' work for this picture, and libjpeg's memory
// limit: a multi-scan file's coefficients and the working rows.
void set_limits(jpeg_decompress_struct& decompress, ScanLimit& limit) {
  const std::uint64_t blocks = blocks_of_picture(decompress);
  limit.most_work = kMostWorkPerBlock * std::max(kLeastCountedBlocks, blocks);
  const std::uint64_t coefficients =
      jpeg_has_multiple_scans(&decompress) ? kBlockBytes * blocks : 0;
  decompress.mem->max_memory_to_use =
      static_cast<long>(coefficients) + kLibjpegWorkingMemory;
}

// Whether the picture is within kMaxSide a side; the cause noted where not.
bool within_size_limit(const jpeg_decompress_struct& decompress) {
  const unsigned long width = decompress.output_width;
  const unsigned long height = decompress.output_height;
  if (width <= kMaxSide && height <= kMaxSide) return true;
  char cause[128];
  if (height <= kMaxSide)
    std::snprintf(cause, sizeof cause,
                  "the picture is %lu pixels wide; at most %lu are read", width,
                  static_cast<unsigned long>(kMaxSide));
  else if (width <= kMaxSide)
    std::snprintf(cause, sizeof cause,
                  "the picture is %lu pixels high; at most %lu are read",
                  height, static_cast<unsigned long>(kMaxSide));
  else
    std::snprintf(
        cause, sizeof cause,
        "the picture is %lu x %lu pixels; at most %lu a side are read", width,
        height, static_cast<unsigned long>(kMaxSide));
  platform_note_cause(cause);
  return false;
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
    default: {
      char cause[64];
      std::snprintf(cause, sizeof cause, "a JPEG of %d colour components",
                    decompress.num_components);
      platform_note_cause(cause);
      return false;
    }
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
  state.scan_limit.most_work = kMostWorkPerBlock * kLeastCountedBlocks;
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
  context.bits_per_pixel = 24;
  context.declared_bits_per_pixel = 8 * decompress.output_components;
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

// Reads every row into the block at `pixels`, rows `pitch` bytes apart. Zero
// when libjpeg raised a fatal error.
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
      // B G R rows go straight into the block.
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

// --- Rows decoded as they are read -----------------------------------------

// Decodes the next `count` rows into `rows` (row pointers into the ring),
// and finishes decompression after the picture's last row. Zero when
// libjpeg raised a fatal error.
int decode_band(JpegState& state, JSAMPROW* rows, int count) {
  jpeg_decompress_struct& decompress = state.decompress;
  if (setjmp(state.error.jump) != 0) return 0;

  const std::size_t width = decompress.output_width;
  int done = 0;
  while (done < count) {
    JDIMENSION got = 0;
    if (decompress.output_components == 4) {
      got = jpeg_read_scanlines(&decompress, state.row, 1);
      if (got == 1) convert_cmyk_row(state.row[0], rows[done], width);
    } else {
      // B G R rows go straight into the ring.
      got = jpeg_read_scanlines(&decompress, rows + done,
                                static_cast<JDIMENSION>(count - done));
    }
    if (got == 0) return 0;
    done += static_cast<int>(got);
  }
  if (decompress.output_scanline == decompress.output_height)
    jpeg_finish_decompress(&decompress);
  return 1;
}

// How far behind the furthest row it has read a task of the job reading
// the rows may go back: the windows of the stages above reach a few rows,
// the search for the nearest visible row of the cut-out a few more.
constexpr int kRowReach = 64;

// The ring's first size in rows, a few tasks' worth of a large picture.
constexpr std::size_t kFirstRingRows = 128;

// The most rows decoded at a time while readers wait for the ring.
constexpr std::size_t kBandRows = 16;

// Destroys a JpegState when it goes.
struct StateRelease {
  void operator()(JpegState* state) const {
    jpeg_destroy_decompress(&state->decompress);
    delete state;
  }
};
using StatePtr = std::unique_ptr<JpegState, StateRelease>;

// The picture's rows as libjpeg decodes them, top first, into a ring of
// rows: a reader that asks for a row not decoded yet decodes up to it under
// the decoder's lock. A task of the job that reads the rows (see TaskOrder)
// reads them about in order, going back at most kRowReach rows behind the
// furthest it has read (the windows of the stages above). The ring keeps
// every row that an unfinished task may still ask for: from kRowReach rows
// behind the furthest row of the oldest unfinished task that read any (or,
// while it has read nothing, of the last finished one, where the next task
// begins; before any finished, every row held). When a row must be decoded and
// the ring has no row to spare, it grows instead: nobody waits for anybody, so
// nothing can deadlock. A row asked for after it left the ring (readers outside
// any job, far apart) is decoded again from the file's start.
class JpegStage final : public Stage, public FinishingStage {
 public:
  JpegStage(StatePtr state, std::unique_ptr<unsigned char[]> file,
            std::size_t length, std::shared_ptr<DecodingStatus> status)
      : Stage(static_cast<int>(state->decompress.output_width),
              static_cast<int>(state->decompress.output_height), 24),
        state_(std::move(state)),
        file_(std::move(file)),
        length_(length),
        status_(std::move(status)),
        capacity_(first_capacity()) {
    ring_.reserve(capacity_);
    for (std::size_t slot = 0; slot < capacity_; ++slot)
      ring_.push_back(new_row());
    pins_.reserve(2 * (worker_count() + 4));
  }

  const char* stage_name() const override { return "decode"; }
  bool top_down_only() const override { return true; }

  // Decodes the rows no reader asked for, so that a fault behind them
  // (libjpeg meets some only as it finishes) fails the job that read the
  // others.
  bool finish_rows() const override {
    try {
      if (height() > 0) make_held(height() - 1);
    } catch (const RowsUnreadable&) {
      return false;
    }
    return true;
  }

  // Copies pixels first_x .. end_x - 1 of picture row `top_row` (counted
  // from the top) to their places in `out`.
  void copy(int top_row, int first_x, int end_x, unsigned char* out) const {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(ring_mutex_);
        if (status_->failed.load(std::memory_order_relaxed))
          throw RowsUnreadable();
        pin(top_row);
        if (holds(top_row)) {
          const std::size_t at = static_cast<std::size_t>(first_x) * 3;
          std::memcpy(out + at, row_at(top_row) + at,
                      static_cast<std::size_t>(end_x - first_x) * 3);
          return;
        }
      }
      make_held(top_row);
    }
  }

 protected:
  std::unique_ptr<RowReader> make_reader() const override;

 private:
  // The furthest row a task of the current job has read.
  struct Pin {
    std::size_t task;
    int furthest_row;
  };

  // Room for the rows of a few tasks; it grows as the tasks need.
  std::size_t first_capacity() const {
    return std::min<std::size_t>(static_cast<std::size_t>(height()),
                                 kFirstRingRows);
  }

  // A row of the ring, left as it is until a row is decoded into it.
  std::unique_ptr<unsigned char[]> new_row() const {
    return std::unique_ptr<unsigned char[]>(new unsigned char[row_bytes()]);
  }

  unsigned char* row_at(int top_row) const {
    return ring_[static_cast<std::size_t>(top_row) % capacity_].get();
  }

  // Notes `top_row` as read by the calling thread's task and gives the
  // first row that the unfinished tasks may still ask for (`top_row` itself
  // when no job reads).
  int pin(int top_row) const {
    TaskOrder* order = nullptr;
    std::size_t task = 0;
    if (!TaskOrder::current(order, task)) return top_row;
    if (order->serial() != pinned_order_) {
      order->take_part(*this);
      pins_.clear();
      pinned_order_ = order->serial();
    }
    auto mine = std::find_if(pins_.begin(), pins_.end(),
                             [&](const Pin& p) { return p.task == task; });
    if (mine == pins_.end())
      pins_.push_back({task, top_row});
    else
      mine->furthest_row = std::max(mine->furthest_row, top_row);
    // The last finished task that read rows stands for the oldest
    // unfinished ones that have read nothing yet.
    const std::size_t oldest = order->oldest_unfinished();
    std::size_t stand_in = 0;
    bool any_finished = false;
    for (const Pin& p : pins_)
      if (p.task < oldest && (!any_finished || p.task > stand_in)) {
        stand_in = p.task;
        any_finished = true;
      }
    int keep = top_row;
    bool oldest_read = false;
    std::erase_if(pins_, [&](const Pin& p) {
      if (any_finished && p.task < stand_in) return true;
      keep = std::min(keep, p.furthest_row - kRowReach);
      oldest_read = oldest_read || p.task == oldest;
      return false;
    });
    // Before any task finished, an oldest task that has read nothing may
    // need any row held.
    if (!any_finished && !oldest_read) keep = std::min(keep, first_held_);
    return keep;
  }

  bool holds(int top_row) const {
    return first_held_ <= top_row && top_row < next_;
  }

  // Decodes until the ring holds `top_row`, a band at a time: the ring's
  // lock is held only to choose the band and to show it decoded, so that
  // readers of rows already held copy them meanwhile. The rows from the
  // first one an unfinished task may still read on stay.
  void make_held(int top_row) const {
    const std::lock_guard<std::mutex> decoding(decoder_mutex_);
    for (;;) {
      int count = 0;
      {
        std::lock_guard<std::mutex> lock(ring_mutex_);
        if (status_->failed.load(std::memory_order_relaxed))
          throw RowsUnreadable();
        if (holds(top_row)) return;
        if (top_row < first_held_) start_again();
        const int end = top_row + 1;
        const auto wanted =
            static_cast<std::size_t>(end - std::max(pin(top_row), first_held_));
        if (wanted > capacity_) grow(wanted + kRowReach);
        // As many rows as lie one after the other in the ring, at most a
        // band.
        const std::size_t slot = static_cast<std::size_t>(next_) % capacity_;
        count = static_cast<int>(
            std::min<std::size_t>({static_cast<std::size_t>(end - next_),
                                   capacity_ - slot, kBandRows}));
        for (int i = 0; i < count; ++i)
          band_[static_cast<std::size_t>(i)] =
              ring_[slot + static_cast<std::size_t>(i)].get();
        // The rows whose slots the band takes leave the ring first.
        first_held_ =
            std::max(first_held_, next_ + count - static_cast<int>(capacity_));
      }
      const bool decoded = decode_band(*state_, band_.data(), count) != 0;
      std::lock_guard<std::mutex> lock(ring_mutex_);
      if (!decoded) {
        status_->failed.store(true, std::memory_order_relaxed);
        throw RowsUnreadable();
      }
      next_ += count;
    }
  }

  // A ring of `capacity` rows holding the rows of this one. The rows held
  // move to their new slots as they are, so that the old ring and a whole
  // new one are never both in memory; only the added rows are new.
  void grow(std::size_t capacity) const {
    capacity =
        std::clamp(capacity, capacity_, static_cast<std::size_t>(height()));
    std::vector<std::unique_ptr<unsigned char[]>> spare;
    spare.reserve(capacity);
    for (std::size_t added = capacity_; added < capacity; ++added)
      spare.push_back(new_row());
    std::vector<std::unique_ptr<unsigned char[]>> ring(capacity);
    band_.resize(capacity);
    for (int row = first_held_; row < next_; ++row)
      ring[static_cast<std::size_t>(row) % capacity] =
          std::move(ring_[static_cast<std::size_t>(row) % capacity_]);
    for (std::unique_ptr<unsigned char[]>& slot : ring_)
      if (slot) spare.push_back(std::move(slot));
    for (std::unique_ptr<unsigned char[]>& slot : ring)
      if (!slot) {
        slot = std::move(spare.back());
        spare.pop_back();
      }
    ring_.swap(ring);
    capacity_ = capacity;
  }

  // Decoding begun anew from the file's start.
  void start_again() const {
    StatePtr state(new JpegState());
    if (start_decompression(*state, file_.get(), length_) == 0) {
      status_->failed.store(true, std::memory_order_relaxed);
      throw RowsUnreadable();
    }
    state_ = std::move(state);
    next_ = 0;
    first_held_ = 0;
  }

  // Held while libjpeg decodes (first) and while the ring is read or
  // changed: the decoder's state and band_ under the first, the rest below
  // under the second.
  mutable std::mutex decoder_mutex_;
  mutable std::mutex ring_mutex_;
  mutable StatePtr state_;
  std::unique_ptr<unsigned char[]> file_;
  std::size_t length_;
  std::shared_ptr<DecodingStatus> status_;
  mutable std::size_t capacity_;
  // The ring's rows, row r in slot r % capacity_.
  mutable std::vector<std::unique_ptr<unsigned char[]>> ring_;
  mutable std::vector<JSAMPROW> band_ = std::vector<JSAMPROW>(capacity_);
  mutable int next_ = 0;        // the next row libjpeg gives, from the top
  mutable int first_held_ = 0;  // the ring holds rows first_held_ .. next_ - 1
  mutable std::vector<Pin> pins_;
  mutable std::uint64_t pinned_order_ = 0;
};

class JpegRowReader final : public RowReader {
 public:
  explicit JpegRowReader(const JpegStage& rows) : rows_(rows) {}
  void read(int y, unsigned char* out) override {
    read_part(y, 0, rows_.width(), out);
  }
  void read_part(int y, int first_x, int end_x, unsigned char* out) override {
    if (first_x < end_x)
      rows_.copy(rows_.height() - 1 - y, first_x, end_x, out);
  }

 private:
  const JpegStage& rows_;
};

std::unique_ptr<RowReader> JpegStage::make_reader() const {
  return std::make_unique<JpegRowReader>(*this);
}

// The file's bytes for the rows: the loader's, or a copy, with libjpeg's
// source moved onto the copy.
std::unique_ptr<unsigned char[]> file_for_rows(DecodingContext& context,
                                               JpegState& state) {
  if (context.file) return std::move(context.file);
  std::unique_ptr<unsigned char[]> copy(new unsigned char[context.length]);
  std::memcpy(copy.get(), context.data, context.length);
  jpeg_source_mgr& source = *state.decompress.src;
  source.next_input_byte = copy.get() + (source.next_input_byte - context.data);
  return copy;
}

StagePtr jpeg_rows(DecodingContext& context) {
  JpegState* state = state_of(context);
  if (state == nullptr || !context.status) return nullptr;
  g_last_work.scans = state->scan_limit.counted_scan;
  g_last_work.monitor_calls = state->scan_limit.calls;
  std::unique_ptr<unsigned char[]> file = file_for_rows(context, *state);
  const std::size_t length = context.length;
  // The state is the rows' from here on, whatever fails.
  context.reader_state = nullptr;
  StatePtr owned(state);
  return std::make_shared<JpegStage>(std::move(owned), std::move(file), length,
                                     context.status);
}

}  // namespace

const ReaderDescriptor kJpegReader = {kTagJpeg, jpeg_check, jpeg_decode,
                                      jpeg_clean_up, jpeg_rows};

JpegReadWork jpeg_last_read_work() { return g_last_work; }
