// Which characters a folder's file system takes in a name, asked of the
// disk itself: Linux mounts FAT, exFAT and NTFS disks through drivers of
// their own (in the kernel or through FUSE), whose refusals differ only in
// their error numbers.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix.h"

namespace {

enum class Probe { kMade, kRefused };

// Makes the file `name` and removes it again: kMade where it was made or
// a file of that name stands there already.
Probe make_and_remove(const std::string& name) {
  const int fd = open(name.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW |
                          O_NOCTTY | O_NONBLOCK,
                      0600);
  if (fd < 0) return errno == EEXIST ? Probe::kMade : Probe::kRefused;
  close(fd);
  unlink(name.c_str());
  return Probe::kMade;
}

}  // namespace

bool file_folder_takes(const Text& folder, char16_t character) {
  if (character == 0 || character == u'/') return false;  // no name holds them
  const std::optional<std::string> native = posix::native_from_text(folder);
  if (!native || native->empty() || character >= 0x80) return true;
  std::string probe = *native;
  if (probe.back() != '/') probe += '/';
  probe += ".rondelo-name-" + std::to_string(getpid()) + "-";
  if (make_and_remove(probe + static_cast<char>(character)) == Probe::kMade)
    return true;
  // Refused: for the character, unless the folder takes no name at all.
  return make_and_remove(probe + '_') == Probe::kRefused;
}
