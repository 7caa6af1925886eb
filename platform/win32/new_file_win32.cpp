// New files that appear at their names only when complete: the bytes go to
// a hidden file of a temporary name in the folder of the final name, which
// is flushed to the disk and then moved onto the final name, with the move
// itself written through to the disk. An old file at the name is replaced
// by ReplaceFileW, which gives the new file the old one's attributes,
// security descriptor and creation time; a name kept free
// (file_keep_name_free) is taken only while no file stands there.
//
// What stands at the name is recorded before the user is asked about it
// (file_check_new_name): the file's volume and index, or nothing. The new
// file replaces only that; another file or a reparse point put there
// meanwhile is not replaced (nor followed) unasked: the file waits for the
// caller's decision, and once agreed to, what stands there then is replaced,
// a reparse point itself by MoveFileExW.
//
// The temporary file is open without sharing for as long as it is written,
// so no other program can delete it meanwhile. A kill leaves it behind
// closed, and the next file begun for the same name by the same user
// deletes it.
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/platform.h"
#include "platform/win32/win32.h"

struct NewFile {
  std::FILE* stream = nullptr;  // owns the handle
  std::wstring chosen;          // the name as given
  std::wstring target;          // the final name, as the file calls take it
  std::wstring folder;          // the folder of both names, with its separator
  std::wstring base;            // the final name's last part
  std::wstring temporary;       // the hidden name
  bool name_taken = false;      // put in place refused: the name is not free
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

// Closes a handle of the kernel.
struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// One piece of what this process's access token says of its user; empty
// where it cannot be read.
std::vector<unsigned char> token_information(TOKEN_INFORMATION_CLASS kind) {
  HANDLE opened = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) return {};
  const Handle token(opened);
  DWORD size = 0;
  GetTokenInformation(token.get(), kind, nullptr, 0, &size);
  std::vector<unsigned char> bytes(size);
  if (size == 0 ||
      !GetTokenInformation(token.get(), kind, bytes.data(), size, &size))
    return {};
  return bytes;
}

// Whether OWNER is the user running this program, or the owner its new
// files are given (for an elevated administrator, the Administrators
// group).
bool is_this_users(PSID owner) {
  const std::vector<unsigned char> user = token_information(TokenUser);
  const std::vector<unsigned char> made = token_information(TokenOwner);
  return (!user.empty() &&
          EqualSid(
              owner,
              reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid)) ||
         (!made.empty() &&
          EqualSid(owner,
                   reinterpret_cast<const TOKEN_OWNER*>(made.data())->Owner));
}

// Whether the open file may be taken for this user's leftover: its owner
// is this user, or its volume keeps no owners (FAT, exFAT), where every
// user may delete every file alike.
bool left_by_this_user(HANDLE file) {
  DWORD volume_flags = 0;
  if (GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr,
                                    &volume_flags, nullptr, 0) &&
      !(volume_flags & FILE_PERSISTENT_ACLS))
    return true;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                      nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  const bool ours = owner != nullptr && is_this_users(owner);
  LocalFree(descriptor);
  return ours;
}

// Deletes the file at PATH if this user left it. The file is opened once,
// without sharing (one still being written is open without sharing too, and
// so is left alone), and the file whose owner was asked is the one deleted,
// whatever its name meanwhile.
void delete_if_left_by_this_user(const std::wstring& path) {
  const Handle file(CreateFileW(path.c_str(), DELETE | READ_CONTROL, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                nullptr));
  if (file.get() == INVALID_HANDLE_VALUE || !left_by_this_user(file.get()))
    return;
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  SetFileInformationByHandle(file.get(), FileDispositionInfo, &disposition,
                             sizeof disposition);
}

// Deletes the hidden temporary files of `base` that this user left and no
// program holds open: those a killed run left behind. Another user's file
// of the same pattern, in a folder both may write, is kept.
void remove_left_over_temporaries(const std::wstring& folder,
                                  const std::wstring& base) {
  const std::wstring prefix = temporary_prefix(base);
  WIN32_FIND_DATAW found;
  const std::wstring pattern = folder + prefix + L"*" + kTemporarySuffix;
  HANDLE search = FindFirstFileW(pattern.c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    // Hidden or not: an old file kept aside by a replacing that was killed
    // has the attributes of the file it was.
    const DWORD attributes = found.dwFileAttributes;
    if (!(attributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
        is_temporary_of(found.cFileName, prefix))
      delete_if_left_by_this_user(folder + found.cFileName);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

// A hidden file of a new temporary name, created and open for writing
// without sharing; INVALID_HANDLE_VALUE when none can be made.
HANDLE create_temporary(const std::wstring& folder, const std::wstring& base,
                        std::wstring& temporary, const std::wstring& chosen) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    temporary = temporary_name(folder, base);
    HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr,
                                CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return handle;
    const DWORD error = GetLastError();
    if (error != ERROR_FILE_EXISTS) {
      win32::note_failed_call("CreateFileW", chosen.c_str(), error);
      break;
    }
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

// The new file that found its name taken, waiting for the caller's decision
// (file_waiting_for_name); at most one.
NewFilePtr& waiting_file() {
  static NewFilePtr file;
  return file;
}

// What stands at a name: nothing, or a file of this volume and index,
// which may be a reparse point (a symbolic link, a junction).
struct Identity {
  bool present = false;
  DWORD volume = 0;
  DWORD index_high = 0;
  DWORD index_low = 0;
  bool reparse_point = false;
};

bool same_identity(const Identity& a, const Identity& b) {
  return a.present == b.present &&
         (!a.present ||
          (a.volume == b.volume && a.index_high == b.index_high &&
           a.index_low == b.index_low && a.reparse_point == b.reparse_point));
}

// What stands at `name` itself, a reparse point there not followed.
Identity identity_of(const std::wstring& name) {
  Identity identity;
  HANDLE handle = CreateFileW(
      name.c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (handle == INVALID_HANDLE_VALUE) return identity;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(handle, &info)) {
    identity = {true, info.dwVolumeSerialNumber, info.nFileIndexHigh,
                info.nFileIndexLow,
                (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0};
  }
  CloseHandle(handle);
  return identity;
}

// A chosen name and what stood there when it was looked at before the
// question: what a new file for it may replace.
struct Recorded {
  std::wstring chosen;     // the name as given
  Identity confirmed;      // nothing: a free name
  bool kept_free = false;  // taken only while nothing stands there
  bool taken = false;      // the new file found another file there
};

std::vector<Recorded>& recorded_names() {
  static std::vector<Recorded> names;
  return names;
}

Recorded* find_recorded(const std::wstring& chosen) {
  for (Recorded& name : recorded_names())
    if (name.chosen == chosen) return &name;
  return nullptr;
}

// Records what stands at `system_name` for `chosen`, anew.
Recorded& record(const std::wstring& chosen, const std::wstring& system_name) {
  Recorded* name = find_recorded(chosen);
  if (name == nullptr) {
    recorded_names().push_back({chosen, Identity(), false, false});
    name = &recorded_names().back();
  }
  *name = {chosen, identity_of(system_name), false, false};
  return *name;
}

Recorded& recorded_or_record(const std::wstring& chosen,
                             const std::wstring& system_name) {
  if (Recorded* name = find_recorded(chosen)) return *name;
  return record(chosen, system_name);
}

void forget_recorded(const std::wstring& chosen) {
  std::vector<Recorded>& names = recorded_names();
  names.erase(std::remove_if(
                  names.begin(), names.end(),
                  [&](const Recorded& name) { return name.chosen == chosen; }),
              names.end());
}

bool is_taken_error(DWORD error) {
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS;
}

// Replaces the old file at the target by the new one. ReplaceFileW keeps
// the old file aside under a hidden name of this program's until the new one
// stands, so that the name never stays empty: where the new file could not
// take the name after the old one left it (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
// the old file is moved back, and the kept-aside file is deleted once the
// new one stands.
bool replace_old_file(NewFile& file) {
  const std::wstring aside = temporary_name(file.folder, file.base);
  if (ReplaceFileW(
          file.target.c_str(), file.temporary.c_str(), aside.c_str(),
          REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS,
          nullptr, nullptr)) {
    file.temporary.clear();
    DeleteFileW(aside.c_str());
    return true;
  }
  const DWORD error = GetLastError();
  if (error != ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
    // Nothing was renamed (ERROR_UNABLE_TO_MOVE_REPLACEMENT, a sharing
    // violation, no right to delete): the old file stands as it was.
    win32::note_failed_call("ReplaceFileW", file.chosen.c_str(), error);
    return false;
  }
  if (MoveFileExW(aside.c_str(), file.target.c_str(), MOVEFILE_WRITE_THROUGH)) {
    win32::note_failed_call("ReplaceFileW", file.chosen.c_str(), error);
    return false;  // the old file is back at its name
  }
  if (!MoveFileExW(file.temporary.c_str(), file.target.c_str(),
                   MOVEFILE_WRITE_THROUGH)) {
    win32::note_failed_call("MoveFileExW", file.chosen.c_str(), GetLastError());
    return false;
  }
  file.temporary.clear();
  DeleteFileW(aside.c_str());
  return true;
}

// The new file found something else at its name than was agreed to: it
// waits for the caller's decision.
bool found_taken(NewFile& file, Recorded& name) {
  file.name_taken = true;
  name.taken = true;
  return false;
}

// Moves the new file onto its name, replacing what stands there itself
// where `replace` (a reparse point is not followed), else only while the
// name is free.
bool move_to_target(NewFile& file, Recorded& name, bool replace) {
  const DWORD flags =
      MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  if (MoveFileExW(file.temporary.c_str(), file.target.c_str(), flags)) {
    file.temporary.clear();
    return true;
  }
  const DWORD error = GetLastError();
  if (!replace && is_taken_error(error)) return found_taken(file, name);
  win32::note_failed_call("MoveFileExW", file.chosen.c_str(), error);
  return false;
}

// Puts the closed new file at its name: replacing what stood there when it
// was agreed to, or, where the name is kept free or was free, only while it
// is still free. Anything else at the name now (another file, a reparse
// point that appeared) is not replaced: the file waits.
bool put_at_target(NewFile& file) {
  Recorded& name = recorded_or_record(file.chosen, file.target);
  const Identity now = identity_of(file.target);
  if (!now.present) return move_to_target(file, name, false);
  if (name.kept_free || !same_identity(now, name.confirmed))
    return found_taken(file, name);
  if (now.reparse_point) return move_to_target(file, name, true);
  return replace_old_file(file);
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
  forget_recorded(file->chosen);
  delete file;
}

namespace {

NewFilePtr make_new_file(const Text& path) {
  std::optional<std::wstring> name = win32::wide_path(path);
  if (!name || name->empty()) return nullptr;
  NewFilePtr file(new (std::nothrow) NewFile());
  if (!file) {
    platform_note_shortage();
    return nullptr;
  }
  file->chosen = *name;
  // In the long form when the temporary name would be too long otherwise:
  // the names made from it then are long-form names as well.
  *name = win32::long_path_form(*name, kTemporaryExtra);
  std::wstring& folder = file->folder;
  std::wstring& base = file->base;
  if (!split_name(*name, folder, base)) return nullptr;
  file->target = *name;
  recorded_or_record(file->chosen, file->target);
  // A folder at the name could never be replaced: no need to write a file
  // for it.
  const DWORD attributes = GetFileAttributesW(name->c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    platform_note_cause("a folder stands at the name");
    return nullptr;
  }
  remove_left_over_temporaries(folder, base);
  HANDLE handle = create_temporary(folder, base, file->temporary, file->chosen);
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
    platform_note_shortage();
    return nullptr;
  }
}

std::FILE* file_stream(NewFile& file) { return file.stream; }

bool file_write(NewFile& file, const void* bytes, std::size_t length) {
  if (std::fwrite(bytes, 1, length, file.stream) == length) return true;
  win32::note_failed_call("WriteFile", file.chosen.c_str(), GetLastError());
  return false;
}

namespace {

// Flushes and closes the stream, once: a file that waited for its name is
// closed already.
bool close_flushed(NewFile& file) {
  if (file.stream == nullptr) return true;
  if (!flush_to_disk(file.stream)) return false;
  const bool closed = std::fclose(file.stream) == 0;
  file.stream = nullptr;
  return closed;
}

bool put_in_place(NewFile& file) {
  file.name_taken = false;
  // At its name the file is an ordinary one, as a file created there is.
  return close_flushed(file) &&
         SetFileAttributesW(file.temporary.c_str(), FILE_ATTRIBUTE_ARCHIVE) &&
         put_at_target(file);
}

}  // namespace

bool file_put_in_place(NewFilePtr file) {
  if (!file) return false;
  try {
    if (put_in_place(*file)) {
      forget_recorded(file->chosen);
      return true;
    }
  } catch (const std::bad_alloc&) {
    return false;  // the name of the old file kept aside could not be built
  }
  if (file->name_taken) waiting_file() = std::move(file);
  return false;
}

NewFilePtr file_waiting_for_name(const Text& path) {
  NewFilePtr& waiting = waiting_file();
  if (!waiting || waiting->chosen.size() != path.size() ||
      !std::equal(path.begin(), path.end(), waiting->chosen.begin()))
    return nullptr;
  return std::move(waiting);
}

void file_keep_name_free(const Text& path) {
  const std::optional<std::wstring> name = win32::wide_path(path);
  if (name && !name->empty())
    recorded_or_record(*name, win32::long_path_form(*name)).kept_free = true;
}

namespace win32 {

void record_name(const std::wstring& chosen, const std::wstring& system_name) {
  record(chosen, system_name);
}

void agree_to_replace(const std::wstring& chosen,
                      const std::wstring& system_name) {
  Recorded& name = recorded_or_record(chosen, system_name);
  name.kept_free = false;
  if (name.taken) name.confirmed = identity_of(system_name);
  name.taken = false;
}

}  // namespace win32
