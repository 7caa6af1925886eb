// Pieces of the Windows backend that its unit tests reach directly. Internal
// to platform/win32 and tests/win32; the core sees only platform/platform.h.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace win32 {

// A text as a Windows wide-character string (both are UTF-16). A text that
// holds U+0000 names no file (every Windows call would stop reading there)
// and gives nullopt.
std::optional<std::wstring> wide_path(const Text& text);

// A wide-character string from a Windows call as a text.
Text text_from_wide(const wchar_t* wide);

// The longest path the system's wide-character calls take, in UTF-16 units
// without the terminator.
constexpr std::size_t kLongestPath = 32767;

// A path as the file calls take it however long it is: a path that with
// `extra` more characters would not fit the classic limit of 259
// characters becomes a full path in the long form, \\?\C:\... or
// \\?\UNC\server\share\..., which the system takes up to kLongestPath
// units (relative parts, "/" and ".." are resolved first, as the long form
// takes every character as it stands). Shorter paths, paths already in a
// device or long form, and paths that cannot be made full stay as they are.
std::wstring long_path_form(const std::wstring& path, std::size_t extra = 0);

// Records what stands at `system_name` (the path as the file calls take
// it) for the name `chosen` (the path as given, in wide characters): what a
// new file for it may replace.
void record_name(const std::wstring& chosen, const std::wstring& system_name);

// Ends a file_keep_name_free of `chosen`: the user agreed to replace what
// stands there, which, after a new file found its name taken, is what stands
// there now.
void agree_to_replace(const std::wstring& chosen,
                      const std::wstring& system_name);

// Where the command line chooses the language (/SWEDISH or /ENGLISH alone,
// letter case ignored), makes it this thread's language for the system's
// own texts of dialogs and boxes, as far as the system has that language
// installed. True when the thread took it; false without such a switch.
bool follow_language_switch(const std::vector<Text>& parameters);

// --- File dialogs ------------------------------------------------------------

// The dialog filter of `types`: each one's name and patterns, every one
// ending in NUL, the last in two (the second is the string's own
// terminator).
std::wstring dialog_filter(const std::vector<FileType>& types);

// Where a dialog starts: the file name it shows first (already cleared when
// it is not a usable name) and its initial folder (empty for none).
struct DialogStart {
  std::wstring name;
  std::wstring folder;
};

// Splits a default path at its last backslash into folder and name; without
// such a backslash (or when it is the first character) the whole default is
// the name. The name keeps at most kLongestPath characters.
DialogStart dialog_start(const Text& default_path);

// The pictures handed over as the open dialog starts with them: all of
// them in the order given; the start, in the folder of the first picture
// whose folder the dialog can open (fewer than 260 characters; a relative
// path is taken from the working folder, a picture in a drive's root opens
// that root, C:\ itself), with the field naming the pictures of that folder
// (each in quotes when there are several); and the others, which the
// dialog's check box names. A folder the dialog cannot open is never
// replaced by another name of it: its pictures are among the others, and
// the start is empty when no folder can be opened.
struct HandedOverStart {
  std::vector<Text> all;
  DialogStart start;
  std::vector<Text> others;
};
HandedOverStart handed_over_start(const std::vector<Text>& pictures);

// A rectangle on the virtual screen, in pixels.
struct ScreenFrame {
  long left = 0, top = 0, right = 0, bottom = 0;
  bool empty() const { return right <= left || bottom <= top; }
};

// While it lives, remembers where each top-level window of the thread
// stood when it was destroyed: a file dialog's frame when it closed, so that
// the windows after it come up on the same monitor. One at a time.
class DialogPlaceWatch {
 public:
  DialogPlaceWatch();
  ~DialogPlaceWatch();
  DialogPlaceWatch(const DialogPlaceWatch&) = delete;
  DialogPlaceWatch& operator=(const DialogPlaceWatch&) = delete;

 private:
  void* hook_;
};

// The frame the last watched dialog had when it closed; empty before any.
ScreenFrame last_dialog_frame();

// --- Pictures handed over by later programs ---------------------------------

// For "Open with" on a selection Explorer starts one program per picture.
// Asked before the program starts: true when `pictures` (non-empty) went to
// the program that came first, which shows them in its open dialog; this
// program then ends at once, without a window. False otherwise: without
// pictures, and when this program is the first, which from now on takes
// the pictures of the later ones until stop_taking_pictures (or its end).
bool hand_over_to_first_run(const std::vector<Text>& pictures);

// The pictures the later programs handed over so far, in the order they
// came (full paths of existing files).
std::vector<Text> pictures_from_later_programs();

// From now on `take(context, pictures)` runs on this thread each time a
// later program hands pictures over, and says whether they were taken: the
// later program is told so, and runs them itself otherwise. Without it
// every picture is taken. Null stops it.
void on_pictures_arrived(bool (*take)(void*, const std::vector<Text>&),
                         void* context);

// Takes no more pictures: a program started later makes a run of its own.
void stop_taking_pictures();

// --- The windows that appear by themselves -----------------------------------

// A key pressed in the first half second of a box or of the progress window
// presses none of its buttons.
constexpr unsigned long long kKeysAfterMilliseconds = 500;

// Whether the foreground window is one of this program's.
bool this_program_is_foreground();

// Keeps WINDOW from being activated (WS_EX_NOACTIVATE), or ends that. A
// window that comes up behind another program's is kept so for its first
// second: a window manager of the X desktop under Wine offers the keyboard
// to each new window it maps, and the window refuses it then.
void keep_from_activation(void* window, bool kept);
constexpr unsigned kKeptFromActivationMs = 1000;

// Whether the progress window of the last work came on the screen and then
// was not the foreground window when it closed: the user turned to another
// window, and the closing box leaves the keyboard there.
bool progress_window_was_left();

// --- The progress window's look ----------------------------------------------

// Whether the user has chosen dark for apps: the value AppsUseLightTheme of
// HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize is
// 0. Light where the value is missing (before Windows 10) or not a number.
bool apps_use_dark_theme();

// --- Causes of failures ------------------------------------------------------

// Notes "CALL: TEXT (error N)" as the cause of a failure
// (platform_note_cause), TEXT the system's text for `error`, a
// GetLastError value; a shortage of memory is noted as one
// (platform_note_shortage).
void note_failed_call(const char* call, unsigned long error);
// The same for a call on a file: "CALL 'NAME': TEXT (error N)", NAME the
// last part of `path` (see causes::join_call_file_and_text).
void note_failed_call(const char* call, const wchar_t* path,
                      unsigned long error);
// Notes "CALL: error code 0x…" for a dialog's error: an HRESULT, or
// CommDlgExtendedError's code. E_OUTOFMEMORY is a shortage.
void note_error_code(const char* call, unsigned long code);

}  // namespace win32
