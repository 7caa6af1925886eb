// How many processors the process may use: the processors of its affinity
// mask (taskset, a container's cpuset), fewer when a cgroup CPU quota
// allows less time than that.
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

#include "platform/platform.h"

namespace {

std::size_t affinity_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return static_cast<std::size_t>(CPU_COUNT(&set));
}

// The quota of cgroup v2 ("max" or "QUOTA PERIOD" in cpu.max) as whole
// processors, rounded up; 0 when none is set or it cannot be read.
std::size_t quota_processors() {
  std::ifstream file("/sys/fs/cgroup/cpu.max");
  std::string quota;
  double period = 0;
  if (!(file >> quota >> period) || quota == "max" || period <= 0) return 0;
  try {
    const double share = std::stod(quota) / period;
    return share > 0 ? static_cast<std::size_t>(std::ceil(share)) : 0;
  } catch (...) {
    return 0;
  }
}

}  // namespace

std::size_t platform_usable_processors() {
  std::size_t count = affinity_processors();
  const std::size_t quota = quota_processors();
  if (quota != 0 && (count == 0 || quota < count)) count = quota;
  return std::max<std::size_t>(count, 1);
}
