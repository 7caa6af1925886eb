// The platform layer on Windows: start-up and shut-down, message boxes,
// program parameters, locale, upper-casing and the alpha-blending check.
// File dialogs and the file system are in their own files.
// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
// clang-format on

#include "platform/common/command_line.h"
#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace {

// What start-up took and shut-down gives back.
struct Session {
  bool com_initialised = false;
  bool alpha_looked_up = false;
  HMODULE alpha_library = nullptr;
  FARPROC alpha_blend = nullptr;
};
Session g_session;

// Looks AlphaBlend up in msimg32.dll once; the library stays loaded until
// shut-down.
void look_up_alpha_blending() {
  if (g_session.alpha_looked_up) return;
  g_session.alpha_looked_up = true;
  g_session.alpha_library = LoadLibraryW(L"msimg32.dll");
  if (g_session.alpha_library != nullptr)
    g_session.alpha_blend =
        GetProcAddress(g_session.alpha_library, "AlphaBlend");
}

void release_alpha_blending() {
  if (g_session.alpha_library != nullptr) FreeLibrary(g_session.alpha_library);
  g_session.alpha_library = nullptr;
  g_session.alpha_blend = nullptr;
  g_session.alpha_looked_up = false;
}

void initialise_common_controls() {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof(controls);
  controls.dwICC = ICC_WIN95_CLASSES;
  InitCommonControlsEx(&controls);
}

// The language a switch on the command line chooses (/SWEDISH or /ENGLISH,
// letter case ignored): 1 Swedish, 0 English, -1 where none or both are
// given and the user's own settings decide.
int switched_language(const std::vector<Text>& parameters) {
  bool swedish = false, english = false;
  for (const Text& parameter : parameters) {
    const Text upper = platform_upper(parameter);
    swedish = swedish || upper == u"/SWEDISH";
    english = english || upper == u"/ENGLISH";
  }
  if (swedish == english) return -1;
  return swedish ? 1 : 0;
}

}  // namespace

namespace win32 {

bool follow_language_switch(const std::vector<Text>& parameters) {
  const int language = switched_language(parameters);
  if (language < 0) return false;
  // The system's own texts of this thread's dialogs and boxes (buttons,
  // labels) in the language of the program's texts, where that language
  // is installed; elsewhere the system keeps its own.
  static constexpr wchar_t kSwedish[] = L"sv-SE\0";
  static constexpr wchar_t kEnglish[] = L"en-US\0";
  ULONG set = 0;
  SetThreadPreferredUILanguages(MUI_LANGUAGE_NAME,
                                language == 1 ? kSwedish : kEnglish, &set);
  const LANGID id = language == 1
                        ? MAKELANGID(LANG_SWEDISH, SUBLANG_SWEDISH)
                        : MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
  SetThreadUILanguage(id);
  return GetThreadUILanguage() == id;
}

std::optional<std::wstring> wide_path(const Text& text) {
  if (text.find(u'\0') != Text::npos) return std::nullopt;
  return std::wstring(text.begin(), text.end());
}

Text text_from_wide(const wchar_t* wide) {
  if (wide == nullptr) return Text();
  const std::wstring_view view(wide);
  return Text(view.begin(), view.end());
}

}  // namespace win32

// The command line is read through GetCommandLineW, so argc and argv are
// not needed. The image layer's start-up asks platform_alpha_blending_available
// after this has run; the look-up is made here.
bool platform_startup(int /*argc*/, char** /*argv*/) {
  // The file dialogs need COM in a single-threaded apartment on this thread.
  // S_FALSE (already initialised) also has to be balanced by CoUninitialize.
  g_session.com_initialised = SUCCEEDED(CoInitialize(nullptr));
  win32::follow_language_switch(platform_program_parameters());
  initialise_common_controls();
  look_up_alpha_blending();
  return true;
}

void platform_shutdown() {
  release_alpha_blending();
  if (g_session.com_initialised) CoUninitialize();
  g_session.com_initialised = false;
}

// The common file dialogs keep Windows' list of recent files themselves.
void platform_file_saved(const Text&) {}

namespace {

// A box of a program that works in the background cannot take the
// foreground from the window the user turned to (the box asks for none),
// and would sit behind it with nothing to find it by. Each box flashes its
// taskbar button until it comes to the foreground, which ends the flashing at
// once for a box that comes up in front. The box is caught as it is first
// activated, on this thread alone.
thread_local HHOOK t_box_hook = nullptr;

// After a progress window the user left for another program's window, the
// box comes up behind that window without taking the keyboard (a system
// that lets any program take the foreground, as Wine does, would otherwise
// give it the keys typed there): its activations are refused until its
// dialog loop runs, and the user's own click or switch to it activates it.
thread_local bool t_box_stays_behind = false;

// A key pressed in a box's first half second presses none of its buttons:
// typed for the window before, it would dismiss the box unseen. The box's
// dialog loop hands each message to this filter first, which drops the
// keys until half a second after the box was first activated.
thread_local ULONGLONG t_box_keys_from = 0;  // 0: the box is not active yet

bool is_key_message(UINT message) {
  return message >= WM_KEYFIRST && message <= WM_KEYLAST;
}

LRESULT CALLBACK hold_early_keys(int code, WPARAM wparam, LPARAM lparam) {
  if (code == MSGF_DIALOGBOX) t_box_stays_behind = false;  // the loop runs
  if (code == MSGF_DIALOGBOX && lparam != 0 &&
      is_key_message(reinterpret_cast<const MSG*>(lparam)->message) &&
      (t_box_keys_from == 0 || GetTickCount64() < t_box_keys_from))
    return 1;
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

void flash_until_foreground(HWND box) {
  FLASHWINFO flash = {};
  flash.cbSize = sizeof flash;
  flash.hwnd = box;
  flash.dwFlags = FLASHW_TRAY | FLASHW_TIMERNOFG;
  FlashWindowEx(&flash);
}

// The box can be activated again once the window manager has decided about
// its appearance (a second after it), or when the user clicks it.
constexpr UINT_PTR kLetActivateTimer = 0x52444C4F;
LRESULT CALLBACK let_box_activate(HWND box, UINT message, WPARAM wparam,
                                  LPARAM lparam, UINT_PTR, DWORD_PTR) {
  if (message == WM_TIMER && wparam == kLetActivateTimer) {
    KillTimer(box, kLetActivateTimer);
    win32::keep_from_activation(box, false);
    return 0;
  }
  if (message == WM_MOUSEACTIVATE ||
      (message == WM_ACTIVATE && LOWORD(wparam) != WA_INACTIVE))
    win32::keep_from_activation(box, false);
  return DefSubclassProc(box, message, wparam, lparam);
}

// Before the box is shown (its dialog's WM_INITDIALOG), it is kept from
// activation where it stays behind.
thread_local HHOOK t_box_init_hook = nullptr;
LRESULT CALLBACK keep_box_behind(int code, WPARAM wparam, LPARAM lparam) {
  const auto* call = reinterpret_cast<const CWPSTRUCT*>(lparam);
  if (code == HC_ACTION && call != nullptr && call->message == WM_INITDIALOG &&
      t_box_stays_behind) {
    win32::keep_from_activation(call->hwnd, true);
    SetWindowSubclass(call->hwnd, let_box_activate, 0, 0);
    SetTimer(call->hwnd, kLetActivateTimer, win32::kKeptFromActivationMs,
             nullptr);
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

LRESULT CALLBACK flash_box_when_activated(int code, WPARAM wparam,
                                          LPARAM lparam) {
  const HHOOK hook = t_box_hook;
  if (code == HCBT_ACTIVATE && hook != nullptr) {
    const HWND box = reinterpret_cast<HWND>(wparam);
    if (t_box_stays_behind && !win32::this_program_is_foreground()) {
      flash_until_foreground(box);
      return 1;  // refused: the other window keeps the foreground
    }
    t_box_hook = nullptr;
    UnhookWindowsHookEx(hook);
    t_box_keys_from = GetTickCount64() + win32::kKeysAfterMilliseconds;
    flash_until_foreground(box);
  }
  return CallNextHookEx(hook, code, wparam, lparam);
}

// The system message box's style of a box's buttons and icon.
UINT message_box_style(BoxButtons buttons, BoxIcon icon) {
  const UINT button_style =
      buttons == BoxButtons::kOkCancel ? MB_OKCANCEL : MB_OK;
  switch (icon) {
    case BoxIcon::kError:
      return button_style | MB_ICONERROR;
    case BoxIcon::kQuestion:
      return button_style | MB_ICONQUESTION;
    case BoxIcon::kWarning:
      return button_style | MB_ICONWARNING;
    case BoxIcon::kInformation:
      break;
  }
  return button_style | MB_ICONINFORMATION;
}

// The box's answer of the system message box's result: IDOK, IDCANCEL, or 0
// when it could not be shown.
BoxAnswer box_answer(int result) {
  if (result == IDOK) return BoxAnswer::kOk;
  if (result == 0) return BoxAnswer::kNotShown;
  return BoxAnswer::kCancel;
}

}  // namespace

BoxAnswer platform_message_box(void* owner, const Text& text, const Text& title,
                               BoxButtons buttons, BoxIcon icon) {
  const std::wstring wide_text(text.begin(), text.end());
  const std::wstring wide_title(title.begin(), title.end());
  t_box_keys_from = 0;
  t_box_stays_behind = win32::progress_window_was_left();
  t_box_hook = SetWindowsHookExW(WH_CBT, flash_box_when_activated, nullptr,
                                 GetCurrentThreadId());
  const HHOOK filter = SetWindowsHookExW(WH_MSGFILTER, hold_early_keys, nullptr,
                                         GetCurrentThreadId());
  if (t_box_stays_behind)
    t_box_init_hook = SetWindowsHookExW(WH_CALLWNDPROC, keep_box_behind,
                                        nullptr, GetCurrentThreadId());
  const int result =
      MessageBoxW(static_cast<HWND>(owner), wide_text.c_str(),
                  wide_title.c_str(), message_box_style(buttons, icon));
  if (filter != nullptr) UnhookWindowsHookEx(filter);
  if (t_box_init_hook != nullptr) UnhookWindowsHookEx(t_box_init_hook);
  t_box_init_hook = nullptr;
  if (t_box_hook != nullptr) UnhookWindowsHookEx(t_box_hook);
  t_box_hook = nullptr;
  t_box_stays_behind = false;
  return box_answer(result);
}

namespace win32 {

// No foreground window at all counts as another's: Wine has none while a
// window of a program of the X desktop has the keyboard.
bool this_program_is_foreground() {
  HWND foreground = GetForegroundWindow();
  if (foreground == nullptr) return false;
  DWORD process = 0;
  GetWindowThreadProcessId(foreground, &process);
  return process == GetCurrentProcessId();
}

void keep_from_activation(void* handle, bool kept) {
  const HWND window = static_cast<HWND>(handle);
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_EXSTYLE);
  const LONG_PTR wanted =
      kept ? style | WS_EX_NOACTIVATE : style & ~LONG_PTR{WS_EX_NOACTIVATE};
  if (wanted != style) SetWindowLongPtrW(window, GWL_EXSTYLE, wanted);
}

}  // namespace win32

std::vector<Text> platform_program_parameters() {
  return split_command_line(win32::text_from_wide(GetCommandLineW()));
}

bool platform_user_locale_swedish() {
  return GetUserDefaultLCID() ==
         MAKELCID(MAKELANGID(LANG_SWEDISH, SUBLANG_SWEDISH), SORT_DEFAULT);
}

Text platform_upper(const Text& text) {
  std::wstring wide(text.begin(), text.end());
  // CharUpperW stops at a NUL: each NUL-separated piece is upper-cased on
  // its own, so every code unit of the text is mapped.
  for (std::size_t start = 0; start < wide.size();) {
    const std::size_t end = wide.find(L'\0', start);
    if (end != start) CharUpperW(wide.data() + start);
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return Text(wide.begin(), wide.end());
}

bool platform_alpha_blending_available() {
  // Normally looked up by platform_startup; asked earlier, it looks up now.
  look_up_alpha_blending();
  return g_session.alpha_blend != nullptr;
}
