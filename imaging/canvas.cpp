// The canvas records what is drawn on it and draws it when rows are made.
//
// Every copy and shape becomes one step of the target image's stage: a
// canvas row is its base row (the image as it was when the canvas opened)
// with the recorded steps applied to it in their order, each step's pixels
// of that row in the step's own order. A filter is a pure function of
// (x, y, colours), so a pixel that the steps visit in the same order ends
// with the bytes the steps drawn one after the other give, whichever rows
// are made first and however often.
#include "imaging/canvas.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "imaging/rows/stage.h"
#include "platform/out_of_memory.h"

namespace {

// The one canvas of the process: the number of the image it draws on and
// its mode. The image is looked up by its number at every call, so an image
// freed or replaced while the canvas is open is never reached through a
// stale reference: a freed one is not drawn on, a new one under the number
// is drawn on with its own size.
struct Canvas {
  int number = -1;
  bool custom_filter_mode = false;
  PixelFilter filter = nullptr;
  Colour drawing_colour = 0xFFFFFFFFu;
  // Set when a drawing call found no memory and drew nothing.
  bool out_of_memory = false;
};

// What a drawing call draws on: the canvas's image and its geometry.
struct Target {
  Image* image = nullptr;
  int width = 0;
  int height = 0;
  int bytes_per_pixel = 0;
};

Canvas g_canvas;
bool g_open = false;

// Room for the steps a drawing on the canvas makes before it is closed (the
// conversion records three), taken when the canvas opens.
constexpr std::size_t kReservedSteps = 8;

constexpr Colour kOpaqueWhite = 0xFFFFFFFFu;

// Beyond this radius the midpoint quantities (about 4 * r^3) would leave
// the range of 64-bit integers; it is 16 times the largest image side.
constexpr std::int64_t kMaxCircleRadius = std::int64_t{1} << 19;

Colour identity_filter(int, int, Colour, Colour target) { return target; }

// What a shape plots outside custom-filter mode: the drawing colour itself.
Colour drawing_colour_filter(int, int, Colour source, Colour) { return source; }

// The filter a shape runs its pixels through in the canvas's current mode.
PixelFilter shape_filter(const Canvas& canvas) {
  return canvas.custom_filter_mode ? canvas.filter : drawing_colour_filter;
}

// A stored 32-bit pixel (B G R A read as a little-endian word) as a colour
// value, or a colour value as a stored pixel: red and blue exchanged.
inline std::uint32_t exchange_red_blue(std::uint32_t word) {
  return (word & 0xFF00FF00u) | ((word >> 16) & 0xFFu) | ((word & 0xFFu) << 16);
}

// The target colour of the pixel at `pixel`: alpha 255 on a 24-bit canvas.
template <int kBytes>
inline Colour read_target(const unsigned char* pixel) {
  if constexpr (kBytes == 4) {
    std::uint32_t word;
    std::memcpy(&word, pixel, 4);
    return exchange_red_blue(word);
  } else {
    return Colour{pixel[2]} | (Colour{pixel[1]} << 8) |
           (Colour{pixel[0]} << 16) | (Colour{0xFF} << 24);
  }
}

// Stores a filter's result; only a 32-bit canvas stores its alpha.
template <int kBytes>
inline void store_result(unsigned char* pixel, Colour result) {
  if constexpr (kBytes == 4) {
    const std::uint32_t word = exchange_red_blue(result);
    std::memcpy(pixel, &word, 4);
  } else {
    pixel[2] = static_cast<unsigned char>(result);
    pixel[1] = static_cast<unsigned char>(result >> 8);
    pixel[0] = static_cast<unsigned char>(result >> 16);
  }
}

// --- What a step draws on a row --------------------------------------------

// A filter and the drawing colour it is given.
struct Paint {
  PixelFilter filter = nullptr;
  Colour source = 0;
};

template <int kBytes>
void filter_span(unsigned char* row, int y, int first_x, int end_x,
                 const Paint& paint) {
  unsigned char* pixel = row + static_cast<std::size_t>(first_x) * kBytes;
  for (int x = first_x; x < end_x; ++x, pixel += kBytes)
    store_result<kBytes>(
        pixel, paint.filter(x, y, paint.source, read_target<kBytes>(pixel)));
}

// Gives the alpha bytes of a 32-bit span one value (a word at a time, which
// the compiler turns into vector stores).
void set_alpha(unsigned char* row, int first_x, int end_x,
               unsigned char alpha) {
  const std::uint32_t alpha_bits = std::uint32_t{alpha} << 24;
  unsigned char* pixel = row + static_cast<std::size_t>(first_x) * 4;
  for (int x = first_x; x < end_x; ++x, pixel += 4) {
    std::uint32_t word;
    std::memcpy(&word, pixel, 4);
    word = (word & 0x00FFFFFFu) | alpha_bits;
    std::memcpy(pixel, &word, 4);
  }
}

// Runs pixels first_x .. end_x - 1 of canvas row y through the paint's
// filter. OpaqueFilter and ClearFilter change nothing but alpha, so on a
// 32-bit row they only set it, and on a 24-bit row, which keeps no alpha,
// they change nothing.
void paint_span(unsigned char* row, int bytes_per_pixel, int y, int first_x,
                int end_x, const Paint& paint) {
  if (first_x >= end_x) return;
  if (paint.filter == OpaqueFilter || paint.filter == ClearFilter) {
    if (bytes_per_pixel == 4)
      set_alpha(row, first_x, end_x, paint.filter == OpaqueFilter ? 255 : 0);
    return;
  }
  if (bytes_per_pixel == 4)
    filter_span<4>(row, y, first_x, end_x, paint);
  else
    filter_span<3>(row, y, first_x, end_x, paint);
}

// --- Circle rows -------------------------------------------------------------

// The midpoint quantities of a circle of radius r (q = r * r) at one step of
// its row or column phase.
struct Midpoint {
  std::int64_t q = 0;
  std::int64_t n = 0;  // half-width of the row, or column offset
  std::int64_t i = 0;  // row offset from the centre row
  std::int64_t s = 0;
  std::int64_t g = 0;
  std::int64_t p = 0;
  std::int64_t h = 0;
  std::int64_t length = 1;  // run length of the column phase

  static Midpoint start(std::int64_t r) {
    Midpoint m;
    m.q = r * r;
    const std::int64_t half_q = m.q / 2;  // q >= 0: halved and rounded down
    m.n = r;
    m.g = 4 * m.q * r;
    m.p = half_q - 2 * m.q * r + 2 * m.q;
    m.h = half_q - 4 * m.q * r + 2 * m.q;
    return m;
  }

  // From one row of the row phase to the next.
  void row_step() {
    s += 4 * q;
    ++i;
    if (p < 0) {
      p = p + s + 2 * q;
      h = h + s;
    } else {
      --n;
      g -= 4 * q;
      p = p + s - g + 2 * q;
      h = h + s - g + 2 * q;
    }
  }

  // From one column of the column phase to the next.
  void column_step() {
    g -= 4 * q;
    if (h < 0) {
      s += 4 * q;
      ++length;
      h = h + s - g + 2 * q;
    } else {
      h = h + 2 * q - g;
    }
    --n;
  }
};

// The pixels a filled midpoint circle visits, row by row. The walk plots
// horizontal runs on the rows out from the centre row while the edge is
// steep (the row phase), then vertical runs from the outermost column
// inward for the flat caps (the column phase, whose runs grow as the
// columns move in). For a radius of 1 or more every pixel is visited once
// and each row's pixels are one span around the centre column, so the walk
// is kept as each row's half-width. Radius 0 visits the centre twice and a
// negative radius the pixels |radius| columns left and right of the
// centre, each twice: those few visits are kept as they are.
struct CircleRows {
  std::int64_t cx = 0;
  std::int64_t cy = 0;
  // half_width[d]: the half-width of rows cy - d and cy + d.
  std::vector<std::int64_t> half_width;
  // The visits of a radius of 0 or less, in their order.
  std::vector<std::pair<std::int64_t, std::int64_t>> visits;
};

// The half-widths of the column phase's rows, offsets i .. i + longest run
// - 1: a row is covered by every column whose run reaches it, and runs only
// grow as the columns move in, so the first column that reaches a row is
// its outermost one.
void add_column_phase(Midpoint m, std::vector<std::int64_t>& half_width) {
  const std::int64_t steps = std::max<std::int64_t>(m.n, 0) + 1;
  std::int64_t covered = 0;
  for (std::int64_t k = 0; k < steps; ++k, m.column_step()) {
    for (; covered < m.length; ++covered) half_width.push_back(m.n);
  }
}

CircleRows circle_rows(std::int64_t cx, std::int64_t cy, std::int64_t r) {
  CircleRows circle;
  circle.cx = cx;
  circle.cy = cy;
  if (r <= 0) {
    // One column step in column r: right below, right above, and, unless
    // r is 0, the same on the left.
    circle.visits = {{cx + r, cy}, {cx + r, cy}};
    if (r != 0) {
      circle.visits.push_back({cx - r, cy});
      circle.visits.push_back({cx - r, cy});
    }
    return circle;
  }
  Midpoint m = Midpoint::start(r);
  while (m.h < 0) {
    circle.half_width.push_back(m.n);
    m.row_step();
  }
  add_column_phase(m, circle.half_width);
  return circle;
}

// Runs span(first, end) for the circle's pixels on canvas row y, clipped to
// columns `clip`, in the order the circle visits them.
template <class Span>
void for_each_circle_span(const CircleRows& circle, ColumnRange clip, int y,
                          const Span& span) {
  const auto clipped = [&](std::int64_t first, std::int64_t end) {
    first = std::max<std::int64_t>(first, clip.first);
    end = std::min<std::int64_t>(end, clip.end);
    if (first < end) span(static_cast<int>(first), static_cast<int>(end));
  };
  for (const auto& [x, visit_y] : circle.visits)
    if (visit_y == y) clipped(x, x + 1);
  const std::int64_t offset = y < circle.cy ? circle.cy - y : y - circle.cy;
  if (offset >= static_cast<std::int64_t>(circle.half_width.size())) return;
  const std::int64_t n = circle.half_width[static_cast<std::size_t>(offset)];
  clipped(circle.cx - n, circle.cx + n + 1);
}

// --- Images drawn on the canvas ----------------------------------------------

// Where an image lands on the canvas: its pixel (sx, sy), counted from its
// top-left corner, goes to canvas pixel (sx + dx, sy + dy) for sx in
// first_x .. end_x - 1 and sy in first_y .. end_y - 1.
struct Placement {
  int source_height = 0;
  int dx = 0;
  int dy = 0;
  int first_x = 0;
  int end_x = 0;
  int first_y = 0;
  int end_y = 0;
};

// The part of a `width` x `height` image at (x, y) that lies on the canvas;
// empty when none.
Placement place_image(const Target& canvas, int width, int height, int x,
                      int y) {
  Placement placement;
  placement.source_height = height;
  placement.dx = x;
  placement.dy = y;
  const std::int64_t left = x, top = y;
  placement.first_x =
      static_cast<int>(std::clamp<std::int64_t>(-left, 0, width));
  placement.end_x = static_cast<int>(
      std::clamp<std::int64_t>(canvas.width - left, placement.first_x, width));
  placement.first_y =
      static_cast<int>(std::clamp<std::int64_t>(-top, 0, height));
  placement.end_y = static_cast<int>(
      std::clamp<std::int64_t>(canvas.height - top, placement.first_y, height));
  return placement;
}

// Copies blue, green and red of `count` pixels; the target's alpha stays.
template <int kSourceBytes, int kTargetBytes>
void copy_colours(const unsigned char* source, unsigned char* target,
                  int count) {
  for (int k = 0; k < count; ++k) {
    // All three read before any is written: the bytes may be the same.
    const unsigned char blue = source[0], green = source[1], red = source[2];
    target[0] = blue;
    target[1] = green;
    target[2] = red;
    source += kSourceBytes;
    target += kTargetBytes;
  }
}

using CopyColours = void (*)(const unsigned char*, unsigned char*, int);

CopyColours colour_copier(int source_bytes, int target_bytes) {
  if (source_bytes == 4)
    return target_bytes == 4 ? copy_colours<4, 4> : copy_colours<4, 3>;
  return target_bytes == 4 ? copy_colours<3, 4> : copy_colours<3, 3>;
}

// Copies the colours of source columns first .. end - 1 of `source_row` to
// where they land on the canvas row `row`.
void copy_placed_columns(const Placement& placement, int first, int end,
                         int source_bytes, const unsigned char* source_row,
                         unsigned char* row, int bytes_per_pixel) {
  const CopyColours copy = colour_copier(source_bytes, bytes_per_pixel);
  copy(source_row + static_cast<std::size_t>(first) *
                        static_cast<std::size_t>(source_bytes),
       row + static_cast<std::size_t>(first + placement.dx) *
                 static_cast<std::size_t>(bytes_per_pixel),
       end - first);
}

// Copies every colour of the placed source row that lands on the canvas.
void copy_placed_row(const Placement& placement, int source_bytes,
                     const unsigned char* source_row, unsigned char* row,
                     int bytes_per_pixel) {
  copy_placed_columns(placement, placement.first_x, placement.end_x,
                      source_bytes, source_row, row, bytes_per_pixel);
}

// The store row of the placed image that lands on canvas row y, or -1.
int placed_source_row(const Placement& placement, int y) {
  const int sy = y - placement.dy;
  if (sy < placement.first_y || sy >= placement.end_y) return -1;
  return placement.source_height - 1 - sy;
}

// --- The recorded steps ------------------------------------------------------

enum class StepKind { image, box, circle };

struct Step {
  StepKind kind = StepKind::box;
  // image: the image's stage as it was when drawn, and where it lands.
  StagePtr image;
  Placement placement;
  // box: the clipped rectangle; circle: its rows.
  int left = 0, top = 0, end_x = 0, end_y = 0;
  CircleRows circle;
  Paint paint;
};

// The visible columns of a row after `filter` ran over the columns `span`.
ColumnRange after_paint(ColumnRange visible, ColumnRange span,
                        PixelFilter filter, ColumnRange row) {
  if (filter == OpaqueFilter) return hull(visible, span);
  if (filter != ClearFilter) return row;
  if (span.holds(visible)) return {};
  if (span.first <= visible.first && span.end > visible.first)
    return {span.end, visible.end};
  if (span.end >= visible.end && span.first < visible.end)
    return {visible.first, span.first};
  return visible;
}

class CanvasStage final : public Stage {
 public:
  explicit CanvasStage(StagePtr base)
      : Stage(base->width(), base->height(), base->bits_per_pixel()),
        base_(std::move(base)) {}

  // Adds a step; only while no other stage holds these rows.
  void add(Step step) { steps_.push_back(std::move(step)); }
  // Makes room for `count` steps, so that adding them takes no memory.
  void reserve(std::size_t count) { steps_.reserve(count); }

  const char* stage_name() const override { return "canvas"; }

  // What the steps leave of the base's visible columns: ClearFilter and
  // OpaqueFilter set alpha to 0 and 255, a copy keeps it, and any other
  // filter may give any pixel any alpha.
  ColumnRange visible_columns(int y) const override {
    if (bits_per_pixel() != 32) return Stage::visible_columns(y);
    ColumnRange visible = base_->visible_columns(y);
    const int canvas_y = height() - 1 - y;
    const ColumnRange row{0, width()};
    for (const Step& step : steps_) {
      const auto paint = [&](int first, int end) {
        visible = after_paint(visible, {first, end}, step.paint.filter, row);
      };
      if (step.kind == StepKind::box && canvas_y >= step.top &&
          canvas_y < step.end_y)
        paint(step.left, step.end_x);
      else if (step.kind == StepKind::circle)
        for_each_circle_span(step.circle, row, canvas_y, paint);
    }
    return visible;
  }

 protected:
  std::unique_ptr<RowReader> make_reader() const override;

 private:
  friend class CanvasReader;
  StagePtr base_;
  std::vector<Step> steps_;
};

class CanvasReader final : public RowReader {
 public:
  explicit CanvasReader(const CanvasStage& rows)
      : rows_(rows), base_(rows.base_->reader()) {
    // The readers of the images drawn so far are taken now; a step added
    // later gets its reader when its first row is made.
    for (std::size_t k = 0; k < rows.steps_.size(); ++k)
      if (rows.steps_[k].kind == StepKind::image)
        image_reader(k, *rows.steps_[k].image);
  }

  void read(int y, unsigned char* out) override {
    read_part(y, 0, rows_.width(), out);
  }

  void read_part(int y, int first_x, int end_x, unsigned char* out) override {
    const ColumnRange part{first_x, end_x};
    if (part.empty()) return;
    base_->read_part(y, first_x, end_x, out);
    const int canvas_y = rows_.height() - 1 - y;
    const int bytes_per_pixel = rows_.bits_per_pixel() / 8;
    for (std::size_t k = 0; k < rows_.steps_.size(); ++k)
      draw_step(k, rows_.steps_[k], canvas_y, part, bytes_per_pixel, out);
  }

 private:
  // The pixels of columns `part` that a step draws on canvas row y.
  void draw_step(std::size_t k, const Step& step, int y, ColumnRange part,
                 int bytes_per_pixel, unsigned char* out) {
    const auto paint = [&](int first, int end) {
      paint_span(out, bytes_per_pixel, y, first, end, step.paint);
    };
    switch (step.kind) {
      case StepKind::image:
        draw_image_row(k, step, y, part, bytes_per_pixel, out);
        break;
      case StepKind::box:
        if (y >= step.top && y < step.end_y)
          paint(std::max(step.left, part.first),
                std::min(step.end_x, part.end));
        break;
      case StepKind::circle:
        for_each_circle_span(step.circle, part, y, paint);
        break;
    }
  }

  void draw_image_row(std::size_t k, const Step& step, int y, ColumnRange part,
                      int bytes_per_pixel, unsigned char* out) {
    const Placement& placement = step.placement;
    const int source_row = placed_source_row(placement, y);
    if (source_row < 0) return;
    const int first = std::max(placement.first_x, part.first - placement.dx);
    const int end = std::min(placement.end_x, part.end - placement.dx);
    if (first >= end) return;
    RowReader& reader = image_reader(k, *step.image);
    const unsigned char* row = reader.stored_row(source_row);
    if (row == nullptr) {
      image_row_.resize(step.image->row_bytes());
      reader.read_part(source_row, first, end, image_row_.data());
      row = image_row_.data();
    }
    copy_placed_columns(placement, first, end, step.image->bits_per_pixel() / 8,
                        row, out, bytes_per_pixel);
  }

  RowReader& image_reader(std::size_t k, const Stage& image) {
    if (image_readers_.size() <= k) image_readers_.resize(k + 1);
    if (!image_readers_[k]) {
      image_readers_[k] = image.reader();
    }
    return *image_readers_[k];
  }

  const CanvasStage& rows_;
  ReaderHandle base_;
  std::vector<ReaderHandle> image_readers_;
  std::vector<unsigned char> image_row_;
};

std::unique_ptr<RowReader> CanvasStage::make_reader() const {
  return std::make_unique<CanvasReader>(*this);
}

// The canvas rows that steps are added to: the target's stage when it is
// canvas rows that nothing else holds, else new canvas rows over it.
CanvasStage* rows_to_draw_on(Image& target) {
  const StagePtr& stage = target.stage();
  auto* rows = dynamic_cast<const CanvasStage*>(stage.get());
  if (rows != nullptr && stage.use_count() == 1)
    return const_cast<CanvasStage*>(rows);
  auto made = std::make_shared<CanvasStage>(stage);
  CanvasStage* raw = made.get();
  target.set_stage(std::move(made));
  return raw;
}

void record_step(Image& target, Step step) {
  rows_to_draw_on(target)->add(std::move(step));
}

// The image the open canvas draws on, as its number holds it now; no image
// when the canvas is closed or the number holds no image with pixels.
Target canvas_target() {
  Target target;
  if (!g_open) return target;
  ImageRecord* record = image_lookup(g_canvas.number);
  if (record == nullptr || !record->image->has_pixels()) return target;
  Image& image = *record->image;
  target.image = &image;
  target.width = image.width();
  target.height = image.height();
  target.bytes_per_pixel = image.bits_per_pixel() == 32 ? 4 : 3;
  return target;
}

// Runs a drawing call on the canvas's image, if it still has one. A call
// that finds no memory draws nothing, and canvas_close reports it.
template <class Draw>
void draw(const Draw& body) {
  const Target target = canvas_target();
  if (target.image == nullptr) return;
  const int drawn = or_when_out_of_memory(0, [&] { return body(target); });
  if (drawn == 0) g_canvas.out_of_memory = true;
}

Step painted_step(StepKind kind) {
  Step step;
  step.kind = kind;
  step.paint = Paint{shape_filter(g_canvas), g_canvas.drawing_colour};
  return step;
}

// An image drawn onto the canvas's own image: its copies read rows that
// other rows' copies write, so they are made on the stored pixels, row by
// row from the top, as a plain copy would go.
// Zero when its memory cannot be had.
int draw_image_onto_itself(const Target& target, const Placement& placement) {
  Image& image = *target.image;
  unsigned char* bits = image.bits();
  if (bits == nullptr) return 0;
  const int bytes_per_pixel = target.bytes_per_pixel;
  for (int sy = placement.first_y; sy < placement.end_y; ++sy) {
    const int canvas_y = sy + placement.dy;
    const std::size_t from = static_cast<std::size_t>(image.height() - 1 - sy);
    const std::size_t to =
        static_cast<std::size_t>(image.height() - 1 - canvas_y);
    copy_placed_row(placement, bytes_per_pixel, bits + from * image.pitch(),
                    bits + to * image.pitch(), bytes_per_pixel);
  }
  return 1;
}

}  // namespace

Colour OpaqueFilter(int, int, Colour, Colour target) {
  const Colour red = target & 0xFF;
  const Colour green = (target >> 8) & 0xFF;
  const Colour blue = (target >> 16) & 0xFF;
  return red + (green << 8) + (blue << 16) + (Colour{255} << 24);
}

Colour ClearFilter(int, int, Colour, Colour target) {
  const Colour red = target & 0xFF;
  const Colour green = (target >> 8) & 0xFF;
  const Colour blue = (target >> 16) & 0xFF;
  return red + (green << 8) + (blue << 16);
}

int canvas_open(int number) {
  canvas_close();
  ImageRecord* record = image_lookup(number);
  if (record == nullptr || !record->image->has_pixels()) return 0;
  // The rows the steps are recorded on, and room for the steps, are taken
  // now: a drawing call that would need them later could not say that it
  // found no memory.
  const bool ready = or_when_out_of_memory(false, [&] {
    rows_to_draw_on(*record->image)->reserve(kReservedSteps);
    return true;
  });
  if (!ready) return 0;
  g_canvas = Canvas{};
  g_canvas.number = number;
  g_canvas.custom_filter_mode = false;
  g_canvas.filter = identity_filter;
  g_canvas.drawing_colour = kOpaqueWhite;
  g_open = true;
  return 1;
}

void canvas_draw_image(int number, int x, int y) {
  draw([&](const Target& target) {
    const ImageRecord* record = image_lookup(number);
    if (record == nullptr || !record->image->has_pixels()) return 1;
    const Image& source = *record->image;
    const Placement placement =
        place_image(target, source.width(), source.height(), x, y);
    if (placement.first_x >= placement.end_x ||
        placement.first_y >= placement.end_y)
      return 1;
    if (&source == target.image)
      return draw_image_onto_itself(target, placement);
    Step step;
    step.kind = StepKind::image;
    step.image = source.stage();
    step.placement = placement;
    record_step(*target.image, std::move(step));
    return 1;
  });
}

void canvas_set_filter(PixelFilter filter) {
  if (!g_open) return;
  g_canvas.custom_filter_mode = true;
  if (filter != nullptr) g_canvas.filter = filter;
}

void canvas_box(int x, int y, int width, int height) {
  draw([&](const Target& target) {
    std::int64_t left = x, top = y, w = width, h = height;
    if (w < 0) {
      left += w;
      w = -w;
    }
    if (h < 0) {
      top += h;
      h = -h;
    }
    if (left < 0) {
      w += left;
      left = 0;
    }
    if (top < 0) {
      h += top;
      top = 0;
    }
    if (left + w > target.width) w = target.width - left;
    if (top + h > target.height) h = target.height - top;
    if (w <= 0 || h <= 0) return 1;
    Step step = painted_step(StepKind::box);
    step.left = static_cast<int>(left);
    step.top = static_cast<int>(top);
    step.end_x = static_cast<int>(left + w);
    step.end_y = static_cast<int>(top + h);
    record_step(*target.image, std::move(step));
    return 1;
  });
}

void canvas_circle(int cx, int cy, int radius) {
  draw([&](const Target& target) {
    const std::int64_t r = radius;
    if (r > kMaxCircleRadius || r < -kMaxCircleRadius) return 1;
    Step step = painted_step(StepKind::circle);
    step.circle = circle_rows(cx, cy, r);
    record_step(*target.image, std::move(step));
    return 1;
  });
}

int canvas_close() {
  const int drawn = g_open && g_canvas.out_of_memory ? 0 : 1;
  g_canvas = Canvas{};
  g_open = false;
  return drawn;
}
