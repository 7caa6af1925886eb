// The common file dialogs. Open and save share one implementation and
// differ only in the system call.
// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <commdlg.h>
// clang-format on

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/common/handed_over_picture.h"
#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace {

// The file-name buffer, in characters, terminator included.
constexpr DWORD kFileBufferLength = 260;

// The structure's size without its last three members (pvReserved,
// dwReserved, FlagsEx), which every version of the dialogs accepts.
constexpr DWORD kDialogStructSize = 136;
static_assert(offsetof(OPENFILENAMEW, pvReserved) == kDialogStructSize);

// OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY:
// no existence check of the file itself, no overwrite question, and the
// working directory stays as it was.
constexpr DWORD kDialogFlags =
    OFN_EXPLORER | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
static_assert(kDialogFlags == 0x8080C);

bool is_usable_name(const std::wstring& name) {
  if (name.empty()) return false;
  for (const wchar_t c : name) {
    if (c < 0x20) return false;  // a control character
    if (std::wstring_view(L"\"*/:<>?\\|").find(c) != std::wstring_view::npos)
      return false;
  }
  return true;
}

// The foreground window when this process owns it, else none.
HWND dialog_owner() {
  HWND foreground = GetForegroundWindow();
  if (foreground == nullptr) return nullptr;
  DWORD process = 0;
  GetWindowThreadProcessId(foreground, &process);
  return process == GetCurrentProcessId() ? foreground : nullptr;
}

using DialogCall = BOOL(WINAPI*)(LPOPENFILENAMEW);

// Where a dialog starts: the default path's folder and name when the caller
// gives one; an open dialog without one starts at the picture handed over
// on the command line, if any.
win32::DialogStart start_of(DialogCall call, const Text& default_path) {
  if (call == GetOpenFileNameW && default_path.empty()) {
    const Text picture = handed_over_picture(platform_program_parameters());
    if (!picture.empty()) return win32::picture_start(picture);
  }
  return win32::dialog_start(default_path);
}

DialogResult run_file_dialog(DialogCall call, const Text& title,
                             const Text& default_path, const Text& pattern,
                             int pattern_index) {
  const std::wstring filter = win32::dialog_filter(pattern);
  const win32::DialogStart start = start_of(call, default_path);
  const std::wstring wide_title(title.begin(), title.end());

  wchar_t file[kFileBufferLength] = {};
  start.name.copy(file, kFileBufferLength - 1);

  OPENFILENAMEW dialog{};
  dialog.lStructSize = kDialogStructSize;
  dialog.hwndOwner = dialog_owner();
  dialog.lpstrFilter = filter.c_str();
  dialog.nFilterIndex = static_cast<DWORD>(pattern_index + 1);
  dialog.lpstrFile = file;
  dialog.nMaxFile = kFileBufferLength;
  // Without a folder of its own the dialog opens in the folder the user
  // last chose a file in with this program, which the system remembers.
  dialog.lpstrInitialDir =
      start.folder.empty() ? nullptr : start.folder.c_str();
  dialog.lpstrTitle = wide_title.c_str();
  dialog.Flags = kDialogFlags;
  // A dialog that returns no file was cancelled or closed, unless the
  // dialogs report an error of their own (such as a name longer than the
  // buffer, FNERR_BUFFERTOOSMALL).
  if (!call(&dialog))
    return {CommDlgExtendedError() != 0 ? DialogOutcome::kFailed
                                        : DialogOutcome::kCancelled,
            Text()};
  file[kFileBufferLength - 1] = L'\0';
  if (file[0] == L'\0') return {DialogOutcome::kFailed, Text()};
  return {DialogOutcome::kChosen, win32::text_from_wide(file)};
}

}  // namespace

namespace win32 {

std::wstring dialog_filter(const Text& pattern) {
  std::wstring filter(pattern.begin(), pattern.end());
  for (wchar_t& c : filter)
    if (c == L'|') c = L'\0';
  filter.push_back(L'\0');  // with the string's own terminator: two NULs
  return filter;
}

DialogStart dialog_start(const Text& default_path) {
  DialogStart start;
  if (default_path.empty()) return start;
  const std::wstring path(default_path.begin(), default_path.end());
  const std::size_t backslash = path.rfind(L'\\');
  if (backslash != std::wstring::npos && backslash != 0) {
    start.name = path.substr(backslash + 1);
    start.folder = path.substr(0, backslash);
  } else {
    start.name = path;
  }
  if (start.name.size() > kFileBufferLength - 1)
    start.name.resize(kFileBufferLength - 1);
  if (!is_usable_name(start.name)) start.name.clear();
  return start;
}

DialogStart picture_start(const Text& picture) {
  const std::optional<std::wstring> path = wide_path(picture);
  if (!path || path->empty()) return DialogStart();
  const DWORD length = GetFullPathNameW(path->c_str(), 0, nullptr, nullptr);
  if (length == 0) return DialogStart();
  std::wstring full(length, L'\0');
  const DWORD written =
      GetFullPathNameW(path->c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length) return DialogStart();
  full.resize(written);
  DialogStart start = dialog_start(Text(full.begin(), full.end()));
  if (start.folder.size() == 2 && start.folder[1] == L':')
    start.folder.push_back(L'\\');
  return start;
}

}  // namespace win32

DialogResult file_dialog_open(const Text& title, const Text& default_path,
                              const Text& pattern, int pattern_index) {
  return run_file_dialog(GetOpenFileNameW, title, default_path, pattern,
                         pattern_index);
}

DialogResult file_dialog_save(const Text& title, const Text& default_path,
                              const Text& pattern, int pattern_index) {
  return run_file_dialog(GetSaveFileNameW, title, default_path, pattern,
                         pattern_index);
}
