// The file-system operations of platform.h over the Windows kernel calls.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <new>

#include "platform/common/causes.h"
#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "platform/win32/win32.h"

namespace {

// file_size_of works on a copy of at most the longest path the system
// takes. A longer path cannot be copied whole, and testing its truncated
// name would answer for a different file, so it counts as not found.
constexpr std::size_t kPathCopyLength = win32::kLongestPath + 1;

// The largest piece one ReadFile is asked for.
constexpr DWORD kReadPiece = 1u << 30;

// Closes a kernel handle when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// A drive letter and a colon, with or without a separator after it.
bool is_bare_drive(const std::wstring& path) {
  return (path.size() == 2 || path.size() == 3) && path[1] == L':';
}

// A drive that exists is reported like a directory.
std::int64_t size_of_drive(std::wstring root) {
  if (root.size() == 2) root.push_back(L'\\');
  return GetDriveTypeW(root.c_str()) > DRIVE_NO_ROOT_DIR ? -2 : -1;
}

// Network roots (\\server\share) and relative parents ("..") are not always
// found by a search; their attributes still tell what they are.
std::int64_t size_by_attributes(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return GetDriveTypeW(path.c_str()) > DRIVE_NO_ROOT_DIR ? -2 : -1;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? -2 : -1;
}

bool read_exactly(HANDLE file, const wchar_t* name, unsigned char* bytes,
                  std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const std::size_t left = size - done;
    const DWORD piece =
        left < kReadPiece ? static_cast<DWORD>(left) : kReadPiece;
    DWORD got = 0;
    if (!ReadFile(file, bytes + done, piece, &got, nullptr)) {
      win32::note_failed_call("ReadFile", name, GetLastError());
      return false;
    }
    if (got == 0) {
      win32::note_failed_call("ReadFile", name, ERROR_HANDLE_EOF);
      return false;
    }
    done += got;
  }
  return true;
}

// The path as the file calls take it, however long (win32::long_path_form).
std::optional<std::wstring> system_path(const Text& path) {
  std::optional<std::wstring> name = win32::wide_path(path);
  if (name) *name = win32::long_path_form(*name);
  return name;
}

// Opens an existing file or directory for reading its identity only.
HANDLE open_for_identity(const std::wstring& path) {
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                     nullptr);
}

}  // namespace

namespace win32 {

std::wstring long_path_form(const std::wstring& path, std::size_t extra) {
  if (path.size() + extra < MAX_PATH || path.starts_with(L"\\\\?\\") ||
      path.starts_with(L"\\\\.\\"))
    return path;
  const DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (length == 0) return path;
  std::wstring full(length, L'\0');
  const DWORD written =
      GetFullPathNameW(path.c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length) return path;
  full.resize(written);
  if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\')
    return L"\\\\?\\" + full;
  return path;
}

}  // namespace win32

std::int64_t file_size_of(const Text& path) {
  if (path.empty() || path.size() >= kPathCopyLength) return -1;
  std::optional<std::wstring> copy = win32::wide_path(path);
  if (!copy) return -1;
  std::wstring& name = *copy;
  if (is_bare_drive(name)) return size_of_drive(name);
  while (!name.empty() && is_separator(name.back())) name.pop_back();
  const std::wstring system_name = win32::long_path_form(name);

  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(system_name.c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    FindClose(search);
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return -2;
    return static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) |
        found.nFileSizeLow);
  }
  if (name.starts_with(L"\\\\") || name.starts_with(L".."))
    return size_by_attributes(system_name);
  return -1;
}

void file_note_absence(const Text& path) {
  const std::int64_t size = file_size_of(path);
  const std::optional<std::wstring> name =
      path.size() < kPathCopyLength ? system_path(path) : std::nullopt;
  if (size == -2)
    platform_note_cause("a folder stands at the name");
  else if (!name || name->empty())
    platform_note_cause("the name is empty or too long");
  else if (GetFileAttributesW(name->c_str()) == INVALID_FILE_ATTRIBUTES)
    win32::note_failed_call("GetFileAttributesW", name->c_str(),
                            GetLastError());
}

bool file_replaceable(const Text& path) {
  const std::optional<std::wstring> chosen = win32::wide_path(path);
  const std::optional<std::wstring> name = system_path(path);
  if (!chosen || !name || name->empty()) return false;
  win32::agree_to_replace(*chosen, *name);
  // Clears read-only, hidden and system, which would refuse the replacing;
  // when this fails, the opening below says whether it can go all the same.
  SetFileAttributesW(name->c_str(), FILE_ATTRIBUTE_NORMAL);
  const DWORD attributes = GetFileAttributesW(name->c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    win32::note_failed_call("GetFileAttributesW", name->c_str(),
                            GetLastError());
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    platform_note_cause("a folder stands at the name");
    return false;
  }
  // The replacing removes the old file's name, which needs the right to
  // delete it and no other program holding it open without delete sharing;
  // opening it for deletion, sharing everything, asks exactly that.
  const Handle file(CreateFileW(
      name->c_str(), DELETE,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (file.valid()) return true;
  win32::note_failed_call("CreateFileW", name->c_str(), GetLastError());
  return false;
}

namespace {

// ".", ".", 8 digits and ".part" around at most 200 characters of the name:
// the hidden name written first.
std::size_t hidden_name_length(std::size_t name_length) {
  return (name_length < 200 ? name_length : 200) + 15;
}

// Whether a file's last part is a name the system gives a device: CON,
// PRN, AUX, NUL, COM1 to COM9 or LPT1 to LPT9, in any letter case, with any
// extension and with spaces before it ("nul.PNG", "Com1 .png"): a file of
// that name cannot be made, the device is opened instead.
bool is_device_name(const std::wstring& base) {
  std::wstring stem = base.substr(0, base.find(L'.'));
  while (!stem.empty() && stem.back() == L' ') stem.pop_back();
  for (wchar_t& c : stem)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  if (stem == L"CON" || stem == L"PRN" || stem == L"AUX" || stem == L"NUL")
    return true;
  return stem.size() == 4 &&
         (stem.starts_with(L"COM") || stem.starts_with(L"LPT")) &&
         stem[3] >= L'1' && stem[3] <= L'9';
}

// The longest name the volume of `path` takes; 255 where it cannot tell.
std::size_t longest_name_of_volume(const std::wstring& path) {
  std::wstring root(path.size() + 1, L'\0');
  DWORD longest = 0;
  if (!GetVolumePathNameW(path.c_str(), root.data(),
                          static_cast<DWORD>(root.size())) ||
      !GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, &longest,
                             nullptr, nullptr, 0) ||
      longest == 0)
    return 255;
  return longest;
}

}  // namespace

NewFileName file_check_new_name(const Text& path) {
  const std::optional<std::wstring> chosen = win32::wide_path(path);
  const std::optional<std::wstring> name = system_path(path);
  if (!chosen || !name || name->empty()) return NewFileName::kUsable;
  std::size_t cut = name->size();
  while (cut > 0 && !is_separator((*name)[cut - 1]) && (*name)[cut - 1] != L':')
    --cut;
  if (is_device_name(name->substr(cut))) {
    platform_note_cause("the name is one the system gives a device");
    return NewFileName::kDeviceName;
  }
  win32::record_name(*chosen, *name);
  const std::size_t base = name->size() - cut;
  const std::size_t longest = std::max(base, hidden_name_length(base));
  const std::size_t name_limit = longest_name_of_volume(*name);
  char cause[causes::kCauseRoom];
  if (base > name_limit)
    std::snprintf(cause, sizeof cause,
                  "the name is longer than the folder allows (%zu characters "
                  "of %zu)",
                  base, name_limit);
  else if (cut + longest > win32::kLongestPath - 1)
    std::snprintf(cause, sizeof cause,
                  "the path is longer than the system allows (%zu characters "
                  "of %zu)",
                  cut + longest, win32::kLongestPath - 1);
  else
    return NewFileName::kUsable;
  platform_note_cause(cause);
  return NewFileName::kTooLong;
}

bool file_same(const Text& a, const Text& b) {
  const std::optional<std::wstring> name_a = system_path(a);
  const std::optional<std::wstring> name_b = system_path(b);
  if (!name_a || !name_b || name_a->empty() || name_b->empty()) return false;
  const Handle file_a(open_for_identity(*name_a));
  const Handle file_b(open_for_identity(*name_b));
  if (!file_a.valid() || !file_b.valid()) return false;
  BY_HANDLE_FILE_INFORMATION info_a, info_b;
  if (!GetFileInformationByHandle(file_a.get(), &info_a)) return false;
  if (!GetFileInformationByHandle(file_b.get(), &info_b)) return false;
  return info_a.dwVolumeSerialNumber == info_b.dwVolumeSerialNumber &&
         info_a.nFileIndexHigh == info_b.nFileIndexHigh &&
         info_a.nFileIndexLow == info_b.nFileIndexLow;
}

bool file_read_whole(const Text& path, std::size_t max_size, FileData& data) {
  data = FileData();
  const std::optional<std::wstring> name = system_path(path);
  if (!name || name->empty()) return false;
  // A directory does not open without backup semantics, so it fails here.
  const Handle file(CreateFileW(name->c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
  if (!file.valid()) {
    win32::note_failed_call("CreateFileW", name->c_str(), GetLastError());
    return false;
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    platform_note_cause("CreateFileW: not a file on a disk");
    return false;  // a device or pipe
  }
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0) return false;
  const auto length = static_cast<std::uint64_t>(size.QuadPart);
  if (length >= max_size) {
    platform_note_cause("CreateFileW: the file is too large");
    return false;
  }
  const auto bytes_count = static_cast<std::size_t>(length);
  std::unique_ptr<unsigned char[]> bytes(
      new (std::nothrow) unsigned char[bytes_count ? bytes_count : 1]);
  if (!bytes) platform_note_shortage();
  if (!bytes ||
      !read_exactly(file.get(), name->c_str(), bytes.get(), bytes_count))
    return false;
  data.bytes = std::move(bytes);
  data.size = bytes_count;
  return true;
}

bool file_read_start(const Text& path, std::size_t size, FileData& data) {
  data = FileData();
  const std::optional<std::wstring> name = system_path(path);
  if (!name || name->empty()) return false;
  const Handle file(CreateFileW(name->c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
  LARGE_INTEGER length;
  if (!file.valid() || GetFileType(file.get()) != FILE_TYPE_DISK ||
      !GetFileSizeEx(file.get(), &length) || length.QuadPart < 0)
    return false;
  const auto bytes_count = static_cast<std::size_t>(std::min<std::uint64_t>(
      size, static_cast<std::uint64_t>(length.QuadPart)));
  std::unique_ptr<unsigned char[]> bytes(
      new (std::nothrow) unsigned char[bytes_count ? bytes_count : 1]);
  if (!bytes ||
      !read_exactly(file.get(), name->c_str(), bytes.get(), bytes_count))
    return false;
  data.bytes = std::move(bytes);
  data.size = bytes_count;
  return true;
}

bool file_folder_takes(const Text&, char16_t character) {
  // The system's own names, on every disk: a ':' would name a stream of a
  // file on NTFS, so the disk is not asked.
  constexpr char16_t kRefused[] = u"\"*:<>?\\|/";
  if (character < 0x20) return false;
  for (const char16_t refused : kRefused)
    if (refused != 0 && refused == character) return false;
  return true;
}

bool file_delete(const Text& path) {
  const std::optional<std::wstring> name = system_path(path);
  if (!name || name->empty()) return false;
  return DeleteFileW(name->c_str()) != FALSE;
}
