// Room for the toolkit. GLib ends the process when one of its own
// allocations fails, so GTK must never be the one to meet a shortage: the
// program's own work has to run short first and end in its box. A reserve
// of memory, taken at start-up and written to so that the system really
// commits it, is given back for every dialog, box and change of the
// progress window and taken again afterwards; the image work never gets
// it. While the image work runs, the progress window is handled only while
// the process's limits leave a margin for the toolkit beside the workers.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "platform/gtk/gtk_internal.h"

namespace {

// What a box or a dialog of this program takes beyond what the toolkit
// already holds, with room to spare.
constexpr std::size_t kReserveBytes = std::size_t{16} << 20;
// What the progress window may take in one update, and what the workers may
// take meanwhile (a compressed block each).
constexpr std::uint64_t kMarginBytes = std::uint64_t{48} << 20;

void* g_reserve = nullptr;

void* committed_block(std::size_t size) {
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  // A page written is a page the system has to give now, not later.
  const long page = sysconf(_SC_PAGESIZE);
  const std::size_t step = page > 0 ? static_cast<std::size_t>(page) : 4096;
  for (std::size_t offset = 0; offset < size; offset += step)
    static_cast<volatile unsigned char*>(block)[offset] = 1;
  return block;
}

// The address space and the private writable memory the process holds, in
// bytes, from /proc/self/statm (read without allocating); false when it
// cannot be read.
bool memory_held(std::uint64_t& address_space, std::uint64_t& data) {
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[128];
  const ssize_t length = read(fd, text, sizeof text - 1);
  close(fd);
  if (length <= 0) return false;
  text[length] = '\0';
  // size resident shared text lib data dt, in pages
  std::uint64_t fields[6] = {};
  char* cursor = text;
  for (std::uint64_t& field : fields) {
    char* end = nullptr;
    field = std::strtoull(cursor, &end, 10);
    if (end == cursor) return false;
    cursor = end;
  }
  const long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) return false;
  address_space = fields[0] * static_cast<std::uint64_t>(page);
  data = fields[5] * static_cast<std::uint64_t>(page);
  return true;
}

// Bytes left under LIMIT for a process that holds HELD.
std::uint64_t left_under(int resource, std::uint64_t held) {
  struct rlimit limit = {};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return UINT64_MAX;
  const std::uint64_t most = limit.rlim_cur;
  return most > held ? most - held : 0;
}

}  // namespace

namespace gtk_backend {

void take_toolkit_reserve() {
  if (g_reserve == nullptr) g_reserve = committed_block(kReserveBytes);
}

void give_back_toolkit_reserve() {
  if (g_reserve != nullptr) munmap(g_reserve, kReserveBytes);
  g_reserve = nullptr;
}

bool toolkit_has_margin() {
  std::uint64_t address_space = 0;
  std::uint64_t data = 0;
  if (!memory_held(address_space, data)) return true;
  return left_under(RLIMIT_AS, address_space) >= kMarginBytes &&
         left_under(RLIMIT_DATA, data) >= kMarginBytes;
}

}  // namespace gtk_backend
