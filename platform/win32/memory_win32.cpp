// Large zero-filled blocks straight from the system, which gives committed
// pages as zero pages.
#include <windows.h>

#include "platform/platform.h"

void* platform_large_block(std::size_t size) {
  if (size == 0) return nullptr;
  return VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void platform_release_large_block(void* block, std::size_t) {
  if (block != nullptr) VirtualFree(block, 0, MEM_RELEASE);
}
