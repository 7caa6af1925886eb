// What happens when memory runs out, in one rule for the whole core.
//
// Inside, memory is taken by plain containers, make_unique and make_shared,
// which throw std::bad_alloc when it cannot be had. Each public procedure
// that reports success catches it once, at its boundary, and reports
// failure (0, false or null); procedures that report nothing draw nothing.
// The codecs' library calls keep their own rule: libjpeg and libpng report
// through their long jumps. Nothing is tried again: a shortage is met once,
// where it happens.
#pragma once

#include <exception>
#include <new>

// As platform/platform.h declares it: the failure is a shortage, of which
// no cause is written beside its box.
void platform_note_shortage();

// Thrown where rows cannot be made at all (a decoder that met damage in its
// file), the cause noted where it was met. It ends the work the way a
// shortage does, but it is none: every handler of a shortage catches it by
// name as well, and keeps the cause.
struct RowsUnreadable : std::exception {
  const char* what() const noexcept override { return "rows unreadable"; }
};

// body(), or `failure` when it ran out of memory or met rows that cannot be
// made.
template <class Result, class Body>
Result or_when_out_of_memory(Result failure, const Body& body) noexcept {
  try {
    return body();
  } catch (const RowsUnreadable&) {
    return failure;
  } catch (const std::bad_alloc&) {
    platform_note_shortage();
    return failure;
  }
}
