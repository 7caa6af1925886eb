// How many processors the process may use: the processors of its affinity
// mask.
#include <windows.h>

#include <bitset>

#include "platform/platform.h"

std::size_t platform_usable_processors() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask,
                             &system_mask) == 0)
    return 1;
  const std::size_t count =
      std::bitset<sizeof(DWORD_PTR) * 8>(process_mask).count();
  return count != 0 ? count : 1;
}
