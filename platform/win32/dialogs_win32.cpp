// The common file dialogs. Open and save share one implementation and
// differ only in the system call; the folder dialog is the newer shell
// dialog (IFileOpenDialog), which alone chooses folders.
// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <commdlg.h>
#include <shlobj.h>
#include <shobjidl.h>
// clang-format on

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/common/handed_over_picture.h"
#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace {

// The file-name buffer, in characters, terminator included: the longest
// path the system takes.
constexpr DWORD kFileBufferLength = win32::kLongestPath + 1;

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

DialogResult outcome_only(DialogOutcome outcome) {
  DialogResult result;
  result.outcome = outcome;
  return result;
}

// The result of a choice of one or more paths, none of them empty.
DialogResult chosen(std::vector<Text> paths) {
  DialogResult result;
  result.outcome = DialogOutcome::kChosen;
  result.path = paths.front();
  result.paths = std::move(paths);
  return result;
}

// A folder by its short name (each part in 8.3 form), which the dialogs
// take where they cannot take a path of 260 characters or more; the folder
// itself when it has no short name.
std::wstring short_folder(const std::wstring& folder) {
  const std::wstring long_form = win32::long_path_form(folder);
  const DWORD length = GetShortPathNameW(long_form.c_str(), nullptr, 0);
  if (length == 0) return folder;
  std::wstring short_form(length, L'\0');
  const DWORD written =
      GetShortPathNameW(long_form.c_str(), short_form.data(), length);
  if (written == 0 || written >= length) return folder;
  short_form.resize(written);
  if (short_form.starts_with(L"\\\\?\\UNC\\"))
    short_form = L"\\\\" + short_form.substr(8);
  else if (short_form.starts_with(L"\\\\?\\"))
    short_form = short_form.substr(4);
  return short_form;
}

// The frame of the last top-level window of the thread destroyed while a
// DialogPlaceWatch lived.
win32::ScreenFrame g_last_dialog_frame;

LRESULT CALLBACK watch_destroyed_windows(int code, WPARAM wparam,
                                         LPARAM lparam) {
  if (code == HCBT_DESTROYWND) {
    const auto window = reinterpret_cast<HWND>(wparam);
    RECT frame;
    if (GetAncestor(window, GA_PARENT) == GetDesktopWindow() &&
        IsWindowVisible(window) && GetWindowRect(window, &frame))
      g_last_dialog_frame = {frame.left, frame.top, frame.right, frame.bottom};
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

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

  std::wstring buffer(kFileBufferLength, L'\0');
  wchar_t* file = buffer.data();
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
  const win32::DialogPlaceWatch place_watch;
  // A dialog that returns no file was cancelled or closed, unless the
  // dialogs report an error of their own (such as a name longer than the
  // buffer, FNERR_BUFFERTOOSMALL).
  if (!call(&dialog))
    return outcome_only(CommDlgExtendedError() != 0
                            ? DialogOutcome::kFailed
                            : DialogOutcome::kCancelled);
  file[kFileBufferLength - 1] = L'\0';
  if (file[0] == L'\0') return outcome_only(DialogOutcome::kFailed);
  return chosen({win32::text_from_wide(file)});
}

// --- The shell's dialog
// --------------------------------------------------------

struct ComRelease {
  void operator()(IUnknown* object) const { object->Release(); }
};
template <typename Interface>
using ComPtr = std::unique_ptr<Interface, ComRelease>;

// A shell item of a folder or file, by its full path; null when the shell
// cannot name it.
ComPtr<IShellItem> shell_item_of(const std::wstring& path) {
  IShellItem* item = nullptr;
  if (path.empty() ||
      FAILED(SHCreateItemFromParsingName(path.c_str(), nullptr, IID_IShellItem,
                                         reinterpret_cast<void**>(&item))))
    return nullptr;
  return ComPtr<IShellItem>(item);
}

// The file-system path of a shell item; nullopt for an item that has none
// (a library, a device without a drive letter).
std::optional<Text> path_of_item(IShellItem& item) {
  wchar_t* path = nullptr;
  if (FAILED(item.GetDisplayName(SIGDN_FILESYSPATH, &path)) || path == nullptr)
    return std::nullopt;
  const Text text = win32::text_from_wide(path);
  CoTaskMemFree(path);
  if (text.empty()) return std::nullopt;
  return text;
}

ComPtr<IFileOpenDialog> new_open_dialog() {
  IFileOpenDialog* dialog = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr,
                              CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                              reinterpret_cast<void**>(&dialog))))
    return nullptr;
  return ComPtr<IFileOpenDialog>(dialog);
}

// Adds `options` to the dialog's own (which keep, among others, the check
// that a chosen folder exists).
bool add_options(IFileDialog& dialog, FILEOPENDIALOGOPTIONS options) {
  FILEOPENDIALOGOPTIONS current = 0;
  return SUCCEEDED(dialog.GetOptions(&current)) &&
         SUCCEEDED(dialog.SetOptions(current | options));
}

// Shows the dialog; chosen, cancelled (or closed) or failed.
DialogOutcome show_shell_dialog(IFileDialog& dialog) {
  const win32::DialogPlaceWatch place_watch;
  const HRESULT shown = dialog.Show(dialog_owner());
  if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED))
    return DialogOutcome::kCancelled;
  return SUCCEEDED(shown) ? DialogOutcome::kChosen : DialogOutcome::kFailed;
}

DialogResult run_folder_dialog(const Text& title, const Text& start_folder) {
  const ComPtr<IFileOpenDialog> dialog = new_open_dialog();
  if (!dialog || !add_options(*dialog, FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM |
                                           FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR))
    return outcome_only(DialogOutcome::kFailed);
  const std::wstring wide_title(title.begin(), title.end());
  dialog->SetTitle(wide_title.c_str());
  // The dialog shows the start folder, and its full path stands in the
  // folder field: accepting it without typing chooses that folder on every
  // version of the dialog (some choose nothing from an empty field). Where
  // the start folder cannot be named to the shell, the dialog starts where
  // it would by itself, with the field empty.
  if (const std::optional<std::wstring> folder = win32::wide_path(start_folder))
    if (const ComPtr<IShellItem> item = shell_item_of(*folder))
      if (SUCCEEDED(dialog->SetFolder(item.get())))
        if (const std::optional<Text> named = path_of_item(*item);
            named && named->size() < MAX_PATH) {
          const std::wstring field(named->begin(), named->end());
          dialog->SetFileName(field.c_str());
        }
  const DialogOutcome outcome = show_shell_dialog(*dialog);
  if (outcome != DialogOutcome::kChosen) return outcome_only(outcome);
  IShellItem* chosen_item = nullptr;
  if (FAILED(dialog->GetResult(&chosen_item)) || chosen_item == nullptr)
    return outcome_only(DialogOutcome::kFailed);
  const ComPtr<IShellItem> item(chosen_item);
  const std::optional<Text> path = path_of_item(*item);
  if (!path) return outcome_only(DialogOutcome::kFailed);
  return chosen({*path});
}

}  // namespace

namespace win32 {

DialogPlaceWatch::DialogPlaceWatch()
    : hook_(SetWindowsHookExW(WH_CBT, watch_destroyed_windows, nullptr,
                              GetCurrentThreadId())) {}

DialogPlaceWatch::~DialogPlaceWatch() {
  if (hook_ != nullptr) UnhookWindowsHookEx(static_cast<HHOOK>(hook_));
}

ScreenFrame last_dialog_frame() { return g_last_dialog_frame; }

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
  // A deep folder by its short name, which the dialogs may open where they
  // cannot open a path of 260 characters or more.
  if (start.folder.size() >= MAX_PATH)
    start.folder = short_folder(start.folder);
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

DialogResult file_dialog_folder(const Text& title, const Text& start_folder) {
  return run_folder_dialog(title, start_folder);
}
