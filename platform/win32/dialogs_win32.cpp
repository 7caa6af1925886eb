// The file dialogs. The save dialog is the common dialog of
// GetSaveFileNameW; the open and folder dialogs are the shell's newer
// dialog (IFileOpenDialog), which chooses several files at once, chooses
// folders, and is told its folder by a shell item, so that it is known
// whether the folder could be given.
// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <commdlg.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <commctrl.h>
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

// The full path of a picture (a relative one taken from the working
// folder); nullopt where none can be made.
std::optional<std::wstring> full_path_of(const Text& picture) {
  const std::optional<std::wstring> path = win32::wide_path(picture);
  if (!path || path->empty()) return std::nullopt;
  const DWORD length = GetFullPathNameW(path->c_str(), 0, nullptr, nullptr);
  if (length == 0) return std::nullopt;
  std::wstring full(length, L'\0');
  const DWORD written =
      GetFullPathNameW(path->c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length) return std::nullopt;
  full.resize(written);
  return full;
}

// A folder as the dialogs can open it: a deep one (260 characters or more)
// by its short name where that is shorter than 260 characters, else as it
// is (which the dialogs cannot open).
std::wstring openable_folder(const std::wstring& folder) {
  if (folder.size() < MAX_PATH) return folder;
  const std::wstring short_form = short_folder(folder);
  return short_form.size() < MAX_PATH ? short_form : folder;
}

bool same_folder(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The folder of the first file last chosen in the open dialog, where the
// save dialog starts when it is given no folder of its own.
std::wstring g_chosen_folder;

void remember_chosen_folder(const Text& path) {
  const win32::DialogStart start = win32::dialog_start(path);
  g_chosen_folder = start.folder.size() == 2 && start.folder[1] == L':'
                        ? start.folder + L"\\"
                        : start.folder;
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

DialogResult run_file_dialog(DialogCall call, const Text& title,
                             const Text& default_path,
                             const std::vector<FileType>& types) {
  const std::wstring filter = win32::dialog_filter(types);
  win32::DialogStart start = win32::dialog_start(default_path);
  if (start.folder.empty() && !g_chosen_folder.empty())
    start.folder = openable_folder(g_chosen_folder);
  const std::wstring wide_title(title.begin(), title.end());

  std::wstring buffer(kFileBufferLength, L'\0');
  wchar_t* file = buffer.data();
  start.name.copy(file, kFileBufferLength - 1);

  OPENFILENAMEW dialog{};
  dialog.lStructSize = kDialogStructSize;
  dialog.hwndOwner = dialog_owner();
  // The first type, counting from 1, is selected first.
  dialog.lpstrFilter = types.empty() ? nullptr : filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file;
  dialog.nMaxFile = kFileBufferLength;
  // Without a folder of its own the dialog opens in the folder of the
  // picture chosen in the open dialog, else in the folder the user last
  // chose a file in with this program, which the system remembers.
  dialog.lpstrInitialDir =
      start.folder.empty() ? nullptr : start.folder.c_str();
  dialog.lpstrTitle = wide_title.c_str();
  dialog.Flags = kDialogFlags;
  const win32::DialogPlaceWatch place_watch;
  // A dialog that returns no file was cancelled or closed, unless the
  // dialogs report an error of their own (such as a name longer than the
  // buffer, FNERR_BUFFERTOOSMALL).
  if (!call(&dialog)) {
    const DWORD error = CommDlgExtendedError();
    if (error == 0) return outcome_only(DialogOutcome::kCancelled);
    win32::note_error_code("CommDlgExtendedError", error);
    return outcome_only(DialogOutcome::kFailed);
  }
  file[kFileBufferLength - 1] = L'\0';
  if (file[0] == L'\0') return outcome_only(DialogOutcome::kFailed);
  return chosen({win32::text_from_wide(file)});
}

// --- The shell's dialog
// -------------------------------------------------------

struct ComRelease {
  void operator()(IUnknown* object) const { object->Release(); }
};
template <typename Interface>
using ComPtr = std::unique_ptr<Interface, ComRelease>;

// A shell item of a folder or file, by its full path; null when the shell
// cannot name it. The shell takes paths of fewer than 260 characters: a
// longer one is named by its short form, and where that is still too long
// the shell is not asked (some versions overrun a buffer on it).
ComPtr<IShellItem> shell_item_of(const std::wstring& path) {
  const std::wstring named = openable_folder(path);
  IShellItem* item = nullptr;
  if (named.empty() || named.size() >= MAX_PATH ||
      FAILED(SHCreateItemFromParsingName(named.c_str(), nullptr, IID_IShellItem,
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
  if (SUCCEEDED(shown)) return DialogOutcome::kChosen;
  win32::note_error_code("IFileDialog::Show",
                         static_cast<unsigned long>(shown));
  return DialogOutcome::kFailed;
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

// The patterns of a file type as the dialogs take them: ";"-separated.
std::wstring joined_patterns(const FileType& type) {
  std::wstring joined;
  for (const Text& pattern : type.patterns) {
    if (!joined.empty()) joined.push_back(L';');
    joined.append(pattern.begin(), pattern.end());
  }
  return joined;
}

// The file types as the shell's dialog takes them: each one's name and
// patterns, the specs pointing into the texts.
struct FileTypes {
  std::vector<std::wstring> texts;
  std::vector<COMDLG_FILTERSPEC> specs;
};

FileTypes file_types(const std::vector<FileType>& types) {
  FileTypes shell;
  for (const FileType& type : types) {
    shell.texts.emplace_back(type.name.begin(), type.name.end());
    shell.texts.push_back(joined_patterns(type));
  }
  for (std::size_t i = 0; i + 1 < shell.texts.size(); i += 2)
    shell.specs.push_back({shell.texts[i].c_str(), shell.texts[i + 1].c_str()});
  return shell;
}

// --- The open dialog and the pictures handed over ----------------------------
//
// The dialog shows the folder of the first handed-over picture it can open
// (a folder of fewer than 260 characters), the pictures handed over in that
// folder named in its field. A check box of the dialog, on by default,
// names the others: in another folder, in a folder the dialog cannot open,
// and those later programs hand over while it is up, which never touch the
// field. Open takes the field's files and, while the box is on, the box's
// pictures; Open with an empty field takes the box's pictures alone. Once
// the dialog is answered it takes no more pictures: a later program then
// runs its own.

// The check box's number among the dialog's own controls.
constexpr DWORD kOthersControl = 0x524E;

// The full paths of the pictures to offer: those handed over on the command
// line, then those later programs handed over so far. A picture whose full
// path cannot be made stays as it was given.
std::vector<Text> handed_over_in_order() {
  std::vector<Text> pictures =
      handed_over_pictures(platform_program_parameters());
  for (Text& picture : pictures)
    if (const std::optional<std::wstring> full = full_path_of(picture))
      picture = Text(full->begin(), full->end());
  const std::vector<Text> later = win32::pictures_from_later_programs();
  pictures.insert(pictures.end(), later.begin(), later.end());
  return pictures;
}

// What the dialog hears while it is up: its folder and the user's Open for
// the names it starts with, the check box, and the pictures that arrive.
// Lives on the stack of the dialog's caller, which unadvises it before it
// goes; the counted references are the dialog's.
class OpenDialogEvents final : public IFileDialogEvents,
                               public IFileDialogControlEvents {
 public:
  OpenDialogEvents(IFileOpenDialog& dialog, win32::HandedOverStart handed,
                   const OtherPicturesChoice& choice)
      : dialog_(dialog), handed_(std::move(handed)), choice_(choice) {}
  OpenDialogEvents(const OpenDialogEvents&) = delete;
  OpenDialogEvents& operator=(const OpenDialogEvents&) = delete;

  // The check box, in the dialog before it is shown; shown while it names
  // a picture.
  void add_check_box() {
    IFileDialogCustomize* customize = nullptr;
    if (FAILED(dialog_.QueryInterface(IID_IFileDialogCustomize,
                                      reinterpret_cast<void**>(&customize))) ||
        customize == nullptr)
      return;
    customize_.reset(customize);
    const std::wstring label = current_label();
    if (FAILED(customize_->AddCheckButton(kOthersControl, label.c_str(), TRUE)))
      customize_.reset();
    show_check_box();
  }
  // The names of the field are kept only while the dialog shows the
  // folder they were given for.
  void guard_names(Text folder) {
    folder_ = std::move(folder);
    guarding_ = true;
  }

  // Pictures from a later program, taken while the dialog is unanswered:
  // all of them or, where memory runs short, none.
  bool take_arrived(const std::vector<Text>& pictures) {
    attach_to_window();
    if (answered_ || (window_ != nullptr && !IsWindowVisible(window_)))
      return false;
    std::vector<Text> all = handed_.all, others = handed_.others;
    all.insert(all.end(), pictures.begin(), pictures.end());
    others.insert(others.end(), pictures.begin(), pictures.end());
    handed_.all.swap(all);
    handed_.others.swap(others);
    if (customize_) {
      try {
        const std::wstring label = current_label();
        customize_->SetControlLabel(kOthersControl, label.c_str());
      } catch (...) {
        // the box keeps its text; its pictures are taken all the same
      }
      show_check_box();
    }
    return true;
  }

  // The dialog has returned: a picture that arrives now is not taken.
  void close() { answered_ = true; }

  // After the dialog: whether Open with an empty field took the box's
  // pictures, whether the box was on at the answer, and the pictures.
  bool took_others_alone() const { return took_others_alone_; }
  bool others_taken() const { return box_on_ && customize_ != nullptr; }
  const win32::HandedOverStart& handed() const { return handed_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, IID_IFileDialogEvents))
      *object = static_cast<IFileDialogEvents*>(this);
    else if (IsEqualIID(id, IID_IFileDialogControlEvents))
      *object = static_cast<IFileDialogControlEvents*>(this);
    else
      return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override { return --references_; }

  HRESULT STDMETHODCALLTYPE OnFolderChange(IFileDialog*) override {
    attach_to_window();
    check_folder();
    return S_OK;
  }
  // A dialog that never told of its folder is asked when the user accepts;
  // in another folder the names are emptied and the dialog stays.
  HRESULT STDMETHODCALLTYPE OnFileOk(IFileDialog*) override {
    if (!check_folder()) return S_FALSE;
    note_answer();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnFolderChanging(IFileDialog*,
                                             IShellItem*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnSelectionChange(IFileDialog*) override {
    attach_to_window();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnShareViolation(
      IFileDialog*, IShellItem*, FDE_SHAREVIOLATION_RESPONSE*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE OnTypeChange(IFileDialog*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnOverwrite(IFileDialog*, IShellItem*,
                                        FDE_OVERWRITE_RESPONSE*) override {
    return E_NOTIMPL;
  }

  HRESULT STDMETHODCALLTYPE OnItemSelected(IFileDialogCustomize*, DWORD,
                                           DWORD) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnButtonClicked(IFileDialogCustomize*,
                                            DWORD) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnCheckButtonToggled(IFileDialogCustomize*,
                                                 DWORD control,
                                                 BOOL checked) override {
    if (control == kOthersControl) box_on_ = checked != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnControlActivating(IFileDialogCustomize*,
                                                DWORD) override {
    return S_OK;
  }

 private:
  std::wstring current_label() const {
    const Text label = other_pictures_label(choice_, handed_.others.size());
    return std::wstring(label.begin(), label.end());
  }

  void show_check_box() {
    customize_->SetControlState(kOthersControl, handed_.others.empty()
                                                    ? CDCS_INACTIVE
                                                    : CDCS_ENABLEDVISIBLE);
  }

  // The box as it stands, while the dialog is still up.
  void note_answer() {
    answered_ = true;
    BOOL checked = box_on_ ? TRUE : FALSE;
    if (customize_ &&
        SUCCEEDED(customize_->GetCheckButtonState(kOthersControl, &checked)))
      box_on_ = checked != FALSE;
  }

  // Whether the dialog shows the start folder; the first answer counts,
  // since the user is free to go elsewhere afterwards.
  bool check_folder() {
    if (!guarding_ || checked_) return true;
    checked_ = true;
    const bool same = shows_start_folder();
    if (!same) dialog_.SetFileName(L"");
    return same;
  }

  bool shows_start_folder() const {
    IShellItem* shown = nullptr;
    if (FAILED(dialog_.GetFolder(&shown)) || shown == nullptr) return false;
    const ComPtr<IShellItem> item(shown);
    const std::optional<Text> path = path_of_item(*item);
    return path && file_same(*path, folder_);
  }

  // Open with an empty field, while the box is on and names pictures, ends
  // the dialog with them. True when it did.
  bool take_others_alone() {
    if (answered_ || handed_.others.empty() || !customize_) return false;
    wchar_t* name = nullptr;
    const bool empty_field = SUCCEEDED(dialog_.GetFileName(&name)) &&
                             (name == nullptr || name[0] == L'\0');
    CoTaskMemFree(name);
    if (!empty_field) return false;
    note_answer();
    if (!box_on_) {
      answered_ = false;
      return false;
    }
    took_others_alone_ = true;
    dialog_.Close(S_OK);
    return true;
  }

  static LRESULT CALLBACK watch_open(HWND window, UINT message, WPARAM wparam,
                                     LPARAM lparam, UINT_PTR id,
                                     DWORD_PTR data) {
    auto* events = reinterpret_cast<OpenDialogEvents*>(data);
    if (message == WM_NCDESTROY) {
      RemoveWindowSubclass(window, watch_open, id);
      events->window_ = nullptr;
      events->answered_ = true;
    } else if (message == WM_COMMAND && LOWORD(wparam) == IDOK &&
               events->take_others_alone()) {
      return 0;
    }
    return DefSubclassProc(window, message, wparam, lparam);
  }

  // The dialog's window, once it has one, hears Open before the dialog.
  void attach_to_window() {
    if (attached_) return;
    IOleWindow* ole = nullptr;
    if (FAILED(dialog_.QueryInterface(IID_IOleWindow,
                                      reinterpret_cast<void**>(&ole))) ||
        ole == nullptr)
      return;
    const ComPtr<IOleWindow> holder(ole);
    HWND window = nullptr;
    if (FAILED(ole->GetWindow(&window)) || window == nullptr) return;
    attached_ = true;
    window_ = window;
    SetWindowSubclass(window, watch_open, 1, reinterpret_cast<DWORD_PTR>(this));
  }

  IFileOpenDialog& dialog_;
  ComPtr<IFileDialogCustomize> customize_;
  win32::HandedOverStart handed_;
  const OtherPicturesChoice& choice_;
  Text folder_;
  bool guarding_ = false;
  bool checked_ = false;
  bool box_on_ = true;
  bool answered_ = false;
  bool took_others_alone_ = false;
  bool attached_ = false;
  HWND window_ = nullptr;
  ULONG references_ = 0;
};

// While it lives, the events object hears the dialog's events.
class EventsAdvised {
 public:
  EventsAdvised(IFileDialog& dialog, IFileDialogEvents& events)
      : dialog_(dialog) {
    if (FAILED(dialog.Advise(&events, &cookie_))) cookie_ = 0;
  }
  ~EventsAdvised() {
    if (cookie_ != 0) dialog_.Unadvise(cookie_);
  }
  EventsAdvised(const EventsAdvised&) = delete;
  EventsAdvised& operator=(const EventsAdvised&) = delete;
  bool advised() const { return cookie_ != 0; }

 private:
  IFileDialog& dialog_;
  DWORD cookie_ = 0;
};

bool take_arrived_pictures(void* events, const std::vector<Text>& pictures) {
  return static_cast<OpenDialogEvents*>(events)->take_arrived(pictures);
}

// Pictures are taken from later programs while it lives, by the dialog's
// events; once it is gone a later program runs on its own.
class ArrivalsTaken {
 public:
  explicit ArrivalsTaken(OpenDialogEvents& events) {
    win32::on_pictures_arrived(take_arrived_pictures, &events);
  }
  ~ArrivalsTaken() { win32::stop_taking_pictures(); }
  ArrivalsTaken(const ArrivalsTaken&) = delete;
  ArrivalsTaken& operator=(const ArrivalsTaken&) = delete;
};

// Every path the dialog chose; none when one of them is no file-system
// path.
std::optional<std::vector<Text>> chosen_paths(IFileOpenDialog& dialog) {
  IShellItemArray* raw_items = nullptr;
  if (FAILED(dialog.GetResults(&raw_items)) || raw_items == nullptr)
    return std::nullopt;
  const ComPtr<IShellItemArray> items(raw_items);
  DWORD count = 0;
  if (FAILED(items->GetCount(&count)) || count == 0) return std::nullopt;
  std::vector<Text> paths;
  for (DWORD i = 0; i < count; ++i) {
    IShellItem* raw_item = nullptr;
    if (FAILED(items->GetItemAt(i, &raw_item)) || raw_item == nullptr)
      return std::nullopt;
    const ComPtr<IShellItem> item(raw_item);
    std::optional<Text> path = path_of_item(*item);
    if (!path) return std::nullopt;
    paths.push_back(std::move(*path));
  }
  return paths;
}

// The dialog's options: several files, only file-system ones, in folders
// that exist; no check that the file exists (the run tells a missing one in
// its box), and the working directory stays as it was.
bool set_open_options(IFileOpenDialog& dialog) {
  FILEOPENDIALOGOPTIONS options = 0;
  return SUCCEEDED(dialog.GetOptions(&options)) &&
         SUCCEEDED(dialog.SetOptions(
             (options & ~FOS_FILEMUSTEXIST) | FOS_ALLOWMULTISELECT |
             FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST | FOS_NOCHANGEDIR));
}

// The dialog's file types, the first one (counting from 1) selected first.
void set_file_types(IFileOpenDialog& dialog,
                    const std::vector<FileType>& types) {
  const FileTypes shell = file_types(types);
  if (shell.specs.empty()) return;
  dialog.SetFileTypes(static_cast<UINT>(shell.specs.size()),
                      shell.specs.data());
  dialog.SetFileTypeIndex(1);
}

// What the answered dialog gives: the field's files (none after an Open
// with an empty field) and, while the box was on, the box's pictures.
DialogResult open_result(IFileOpenDialog& dialog, DialogOutcome outcome,
                         const OpenDialogEvents& events) {
  std::vector<Text> selected;
  if (!events.took_others_alone()) {
    if (outcome != DialogOutcome::kChosen) return outcome_only(outcome);
    std::optional<std::vector<Text>> paths = chosen_paths(dialog);
    if (!paths) return outcome_only(DialogOutcome::kFailed);
    selected = std::move(*paths);
  }
  const win32::HandedOverStart& handed = events.handed();
  std::vector<Text> taken = pictures_taken(selected, handed.all, handed.others,
                                           events.others_taken());
  if (taken.empty()) return outcome_only(DialogOutcome::kFailed);
  remember_chosen_folder(taken.front());
  return chosen(std::move(taken));
}

DialogResult run_open_dialog(const Text& title, const Text& default_path,
                             const std::vector<FileType>& types,
                             const OtherPicturesChoice& choice) {
  const ComPtr<IFileOpenDialog> dialog = new_open_dialog();
  if (!dialog || !set_open_options(*dialog))
    return outcome_only(DialogOutcome::kFailed);
  // The pictures are known, and later ones taken, from here on.
  win32::HandedOverStart handed;
  if (default_path.empty())
    handed = win32::handed_over_start(handed_over_in_order());
  const win32::DialogStart start =
      handed.all.empty() ? win32::dialog_start(default_path) : handed.start;
  OpenDialogEvents events(*dialog, std::move(handed), choice);
  const ArrivalsTaken arrivals(events);
  const std::wstring wide_title(title.begin(), title.end());
  dialog->SetTitle(wide_title.c_str());
  set_file_types(*dialog, types);
  events.add_check_box();
  // Without a folder of its own the dialog opens in the folder the user
  // last chose a file in with this program, which the system remembers.
  // Names are filled in only for a folder the dialog was given, and kept
  // only while it shows that folder.
  const ComPtr<IShellItem> folder = shell_item_of(start.folder);
  const bool in_folder = folder && SUCCEEDED(dialog->SetFolder(folder.get()));
  const EventsAdvised advised(*dialog, static_cast<IFileDialogEvents&>(events));
  if (in_folder && !start.name.empty() && advised.advised()) {
    events.guard_names(Text(start.folder.begin(), start.folder.end()));
    dialog->SetFileName(start.name.c_str());
  }
  const DialogOutcome outcome = show_shell_dialog(*dialog);
  events.close();
  return open_result(*dialog, outcome, events);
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

std::wstring dialog_filter(const std::vector<FileType>& types) {
  std::wstring filter;
  for (const FileType& type : types) {
    filter.append(type.name.begin(), type.name.end());
    filter.push_back(L'\0');
    filter += joined_patterns(type);
    filter.push_back(L'\0');
  }
  // The string's own terminator ends the last entry in two NULs.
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

HandedOverStart handed_over_start(const std::vector<Text>& pictures) {
  HandedOverStart handed;
  std::vector<std::wstring> names;
  for (const Text& picture : pictures) {
    handed.all.push_back(picture);
    const std::optional<std::wstring> full = full_path_of(picture);
    DialogStart one =
        full ? dialog_start(Text(full->begin(), full->end())) : DialogStart();
    if (one.folder.size() == 2 && one.folder[1] == L':')
      one.folder.push_back(L'\\');
    if (handed.start.folder.empty() && !one.name.empty() &&
        !one.folder.empty() && one.folder.size() < MAX_PATH)
      handed.start.folder = one.folder;
    if (!one.name.empty() && !handed.start.folder.empty() &&
        same_folder(one.folder, handed.start.folder))
      names.push_back(one.name);
    else
      handed.others.push_back(picture);
  }
  if (names.size() == 1) {
    handed.start.name = names.front();
  } else {
    for (const std::wstring& name : names)
      handed.start.name +=
          (handed.start.name.empty() ? L"\"" : L" \"") + name + L"\"";
  }
  return handed;
}

}  // namespace win32

DialogResult file_dialog_open(const Text& title, const Text& default_path,
                              const std::vector<FileType>& types,
                              const OtherPicturesChoice& choice) {
  return run_open_dialog(title, default_path, types, choice);
}

DialogResult file_dialog_save(const Text& title, const Text& default_path,
                              const std::vector<FileType>& types) {
  return run_file_dialog(GetSaveFileNameW, title, default_path, types);
}

DialogResult file_dialog_folder(const Text& title, const Text& start_folder) {
  return run_folder_dialog(title, start_folder);
}
