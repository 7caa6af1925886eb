// New files that appear at their names only when complete: the bytes go to
// a hidden file of a temporary name in the folder of the final name, which
// is flushed to the disk and then moved onto the final name, replacing a
// file there, with the move itself written through to the disk.
//
// The temporary file is open without sharing for as long as it is written,
// so no other program can delete it meanwhile. A kill leaves it behind
// closed, and the next file begun for the same name deletes it.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <new>
#include <string>

#include "platform/platform.h"
#include "platform/win32/win32.h"

struct NewFile {
  std::FILE* stream = nullptr;  // owns the handle
  std::wstring target;          // the final name
  std::wstring temporary;       // the hidden name
};

namespace {

constexpr const wchar_t* kTemporarySuffix = L".part";
constexpr std::size_t kNumberDigits = 8;
// How much longer the temporary name can be than the final one: ".", ".",
// the number and the suffix.
constexpr std::size_t kTemporaryExtra = 2 + kNumberDigits + 5;

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// The folder part of a name with its separator ("C:\\a\\" of "C:\\a\\b.png",
// "C:" of "C:b.png", empty for "b.png") and the last part.
bool split_name(const std::wstring& name, std::wstring& folder,
                std::wstring& base) {
  std::size_t cut = name.size();
  while (cut > 0 && !is_separator(name[cut - 1]) && name[cut - 1] != L':')
    --cut;
  folder = name.substr(0, cut);
  base = name.substr(cut);
  return !base.empty() && base != L"." && base != L"..";
}

// "." and the last part of the final name (its first 200 characters), then
// ".": the temporary name keeps within the longest a file name may be.
std::wstring temporary_prefix(const std::wstring& base) {
  return L"." + base.substr(0, 200) + L".";
}

unsigned long unique_number() {
  static unsigned long counter = 0;
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  unsigned long long x =
      static_cast<unsigned long long>(now.QuadPart) ^
      (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^
      ++counter * 0x9E3779B97F4A7C15ull;
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDull;
  x ^= x >> 33;
  return static_cast<unsigned long>(x & 0xFFFFFFFFu);
}

std::wstring temporary_name(const std::wstring& folder,
                            const std::wstring& base) {
  wchar_t number[kNumberDigits + 1];
  std::swprintf(number, kNumberDigits + 1, L"%08lx", unique_number());
  return folder + temporary_prefix(base) + number + kTemporarySuffix;
}

bool is_hex_digit(wchar_t c) {
  return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f');
}

bool is_temporary_of(const std::wstring& name, const std::wstring& prefix) {
  const std::wstring suffix = kTemporarySuffix;
  if (name.size() != prefix.size() + kNumberDigits + suffix.size() ||
      name.compare(0, prefix.size(), prefix) != 0 ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
    return false;
  for (std::size_t i = 0; i < kNumberDigits; ++i)
    if (!is_hex_digit(name[prefix.size() + i])) return false;
  return true;
}

// Deletes the hidden temporary files of `base` that no program holds open:
// those a killed run left behind. One still being written cannot be
// deleted, as it is open without sharing.
void remove_left_over_temporaries(const std::wstring& folder,
                                  const std::wstring& base) {
  const std::wstring prefix = temporary_prefix(base);
  WIN32_FIND_DATAW found;
  const std::wstring pattern = folder + prefix + L"*" + kTemporarySuffix;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const DWORD attributes = found.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_HIDDEN) &&
        !(attributes & FILE_ATTRIBUTE_DIRECTORY) &&
        is_temporary_of(found.cFileName, prefix))
      DeleteFileW((folder + found.cFileName).c_str());
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// A hidden file of a new temporary name, created and open for writing
// without sharing; INVALID_HANDLE_VALUE when none can be made.
HANDLE create_temporary(const std::wstring& folder, const std::wstring& base,
                        std::wstring& temporary) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = temporary_name(folder, base);
    HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return handle;
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  temporary.clear();
  return INVALID_HANDLE_VALUE;
}

// A stdio stream over the handle, which it then owns; null when none can be
// made (the handle is then closed).
std::FILE* stream_of(HANDLE handle) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
  if (fd < 0) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, "wb");
  if (stream == nullptr) _close(fd);
  return stream;
}

bool flush_to_disk(std::FILE* stream) {
  if (std::fflush(stream) != 0 || std::ferror(stream) != 0) return false;
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  return FlushFileBuffers(handle) != 0;
}

// Closes the stream and deletes the temporary file, if any is left.
void remove_new_file(NewFile& file) {
  if (file.stream != nullptr) std::fclose(file.stream);
  file.stream = nullptr;
  if (!file.temporary.empty()) DeleteFileW(file.temporary.c_str());
}

}  // namespace

void NewFileDiscard::operator()(NewFile* file) const {
  if (file == nullptr) return;
  remove_new_file(*file);
  delete file;
}

namespace {

NewFilePtr make_new_file(const Text& path) {
  std::optional<std::wstring> name = win32::wide_path(path);
  if (!name || name->empty()) return nullptr;
  // In the long form when the temporary name would be too long otherwise:
  // the names made from it then are long-form names as well.
  *name = win32::long_path_form(*name, kTemporaryExtra);
  NewFilePtr file(new (std::nothrow) NewFile());
  std::wstring folder;
  std::wstring base;
  if (!file || !split_name(*name, folder, base)) return nullptr;
  file->target = *name;
  // A folder at the name could never be replaced: no need to write a file
  // for it.
  const DWORD attributes = GetFileAttributesW(name->c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return nullptr;
  remove_left_over_temporaries(folder, base);
  HANDLE handle = create_temporary(folder, base, file->temporary);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  file->stream = stream_of(handle);
  if (file->stream == nullptr) return nullptr;  // the discard deletes it
  return file;
}

}  // namespace

// The names are built in memory, which may run out: the file then cannot be
// made.
NewFilePtr file_begin_new(const Text& path) {
  try {
    return make_new_file(path);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::FILE* file_stream(NewFile& file) { return file.stream; }

bool file_put_in_place(NewFilePtr file) {
  if (!file) return false;
  if (!flush_to_disk(file->stream)) return false;
  const bool closed = std::fclose(file->stream) == 0;
  file->stream = nullptr;
  // At its name the file is an ordinary one, as a file created there is.
  if (!closed ||
      !SetFileAttributesW(file->temporary.c_str(), FILE_ATTRIBUTE_ARCHIVE) ||
      !MoveFileExW(file->temporary.c_str(), file->target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return false;
  file->temporary.clear();
  return true;
}

void file_discard(NewFilePtr file) { file.reset(); }
