// The file-system operations of platform.h over POSIX calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/common/causes.h"
#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "platform/posix/posix.h"

namespace {

using posix::Descriptor;

// The path's native name with trailing slashes removed ("/" stays "/"), so
// that "photo.jpg/" still names the file photo.jpg: the size of a file does
// not depend on how its name was typed.
std::optional<std::string> name_without_trailing_slashes(const Text& path) {
  std::optional<std::string> name = posix::native_from_text(path);
  if (!name) return name;
  while (name->size() > 1 && name->back() == '/') name->pop_back();
  return name;
}

// Notes "CALL 'NAME': TEXT", a cause of this file's own.
void note_file_cause(const char* call, const char* name, const char* text) {
  char cause[causes::kCauseRoom];
  causes::join_call_file_and_text(call, name, text, cause, sizeof cause);
  platform_note_cause(cause);
}

// Reads exactly `size` bytes of the file `name`, resuming after short reads
// and signals.
bool read_exactly(int fd, const char* name, unsigned char* bytes,
                  std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = read(fd, bytes + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) posix::note_failed_call("read", name, errno);
    if (got == 0) note_file_cause("read", name, "the file ended early");
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

std::int64_t file_size_of(const Text& path) {
  if (path.empty()) return -1;
  const std::optional<std::string> name = name_without_trailing_slashes(path);
  struct stat info;
  if (!name || stat(name->c_str(), &info) != 0) return -1;
  if (S_ISDIR(info.st_mode)) return -2;
  return static_cast<std::int64_t>(info.st_size);
}

void file_note_absence(const Text& path) {
  const std::optional<std::string> name = name_without_trailing_slashes(path);
  if (!name || name->empty()) {
    platform_note_cause("the name is empty or holds a NUL");
    return;
  }
  struct stat info;
  if (stat(name->c_str(), &info) != 0)
    posix::note_failed_call("stat", name->c_str(), errno);
  else if (S_ISDIR(info.st_mode))
    platform_note_cause("a folder stands at the name");
}

bool file_same(const Text& a, const Text& b) {
  const std::optional<std::string> name_a = posix::native_from_text(a);
  const std::optional<std::string> name_b = posix::native_from_text(b);
  if (!name_a || !name_b || name_a->empty() || name_b->empty()) return false;
  struct stat info_a, info_b;
  if (stat(name_a->c_str(), &info_a) != 0) return false;
  if (stat(name_b->c_str(), &info_b) != 0) return false;
  return info_a.st_dev == info_b.st_dev && info_a.st_ino == info_b.st_ino;
}

bool file_read_whole(const Text& path, std::size_t max_size, FileData& data) {
  data = FileData();
  const std::optional<std::string> name = posix::native_from_text(path);
  if (!name || name->empty()) return false;
  // O_NONBLOCK keeps a FIFO from blocking the open; it is refused below.
  const Descriptor file(
      open(name->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (file.get() < 0) {
    posix::note_failed_call("open", name->c_str(), errno);
    return false;
  }
  struct stat info;
  if (fstat(file.get(), &info) != 0) {
    posix::note_failed_call("fstat", name->c_str(), errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    platform_note_cause("a folder stands at the name");
    return false;
  }
  if (!S_ISREG(info.st_mode) || info.st_size < 0) {
    note_file_cause("open", name->c_str(), "not a regular file");
    return false;
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size >= max_size) {
    note_file_cause("open", name->c_str(), "the file is too large");
    return false;
  }
  const std::size_t length = static_cast<std::size_t>(size);
  std::unique_ptr<unsigned char[]> bytes(
      new (std::nothrow) unsigned char[length ? length : 1]);
  if (!bytes) platform_note_shortage();
  if (!bytes || !read_exactly(file.get(), name->c_str(), bytes.get(), length))
    return false;
  data.bytes = std::move(bytes);
  data.size = length;
  return true;
}

bool file_read_start(const Text& path, std::size_t size, FileData& data) {
  data = FileData();
  const std::optional<std::string> name = posix::native_from_text(path);
  if (!name || name->empty()) return false;
  const Descriptor file(
      open(name->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat info;
  if (file.get() < 0 || fstat(file.get(), &info) != 0 ||
      !S_ISREG(info.st_mode) || info.st_size < 0)
    return false;
  const std::size_t length = static_cast<std::size_t>(
      std::min<std::uint64_t>(size, static_cast<std::uint64_t>(info.st_size)));
  std::unique_ptr<unsigned char[]> bytes(
      new (std::nothrow) unsigned char[length ? length : 1]);
  if (!bytes || !read_exactly(file.get(), name->c_str(), bytes.get(), length))
    return false;
  data.bytes = std::move(bytes);
  data.size = length;
  return true;
}

bool file_delete(const Text& path) {
  // The name is made on the stack, so that deleting takes no memory. A
  // longer name than PATH_MAX is one unlink refuses anyway.
  char name[PATH_MAX];
  if (!posix::native_into(path, name, sizeof name) || name[0] == '\0')
    return false;
  return unlink(name) == 0;
}

namespace posix {

void note_link_leading_nowhere(const char* name) {
  struct stat info;
  if (stat(name, &info) == 0)
    platform_note_cause(
        S_ISDIR(info.st_mode)
            ? "a link to a folder stands at the name"
            : "a link that leads to no file stands at the name");
  else if (errno == ELOOP)
    platform_note_cause("a loop of links stands at the name");
  else if (errno == ENOENT || errno == ENOTDIR)
    platform_note_cause(
        "a link into a folder that does not exist stands at the name");
  else
    note_failed_call("stat", name, errno);
}

}  // namespace posix

bool platform_alpha_blending_available() {
  // Every 32-bit image carries alpha that the imaging code blends itself.
  return true;
}
