// Large zero-filled blocks straight from the kernel, which gives them as
// untouched zero pages, asked to be backed by huge pages where transparent
// huge pages are available: a 48-megapixel picture then takes a few
// hundred page faults instead of tens of thousands.
#include <malloc.h>
#include <sys/mman.h>

#include "platform/platform.h"
#include "platform/posix/posix.h"

void* platform_large_block(std::size_t size) {
  if (size == 0) return nullptr;
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
#ifdef MADV_HUGEPAGE
  // Only a hint: without huge pages the block works the same.
  madvise(block, size, MADV_HUGEPAGE);
#endif
  return block;
}

void platform_release_large_block(void* block, std::size_t size) {
  if (block != nullptr) munmap(block, size);
}

void posix::share_one_malloc_arena() {
#ifdef M_ARENA_MAX
  // The C library gives each thread that allocates while another does an
  // arena of its own, each reserving 64 MB of address space: with a worker
  // for each of 15 processors, over a gigabyte reserved for a few hundred
  // megabytes used, which a limit on the address space then refuses. The
  // workers allocate little and rarely, so one arena costs no time.
  mallopt(M_ARENA_MAX, 1);
#endif
}
