// Pictures handed from one program to another. "Open with" on a selection
// of pictures makes Explorer start one program per picture, each with its
// own picture on its command line, all at once. The first of them becomes
// the run: it owns a mutex of the user's session and a message-only window
// that takes pictures (WM_COPYDATA) until its open dialog is answered. Each
// later one finds that window and hands its pictures over; once the reply
// says they were taken it ends without showing anything, and otherwise
// (the first program is past its open dialog, or ending) it runs them
// itself. The open dialog of the first names them in its check box as they
// come. Nothing waits for pictures that may never come: the first program
// shows its dialog at once.
// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
// clang-format on

#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/common/handed_over_picture.h"
#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace {

// Local\ names an object of the user's own session.
constexpr wchar_t kMutexName[] = L"Local\\org.rondelo.Rondelo.HandOver";
constexpr wchar_t kReceiverClass[] = L"RondeloPictureReceiver";
// Marks a message as pictures from this program: "RNDL".
constexpr ULONG_PTR kPicturesTag = 0x524E444C;
// The most a message may carry, in bytes: far beyond any selection.
constexpr DWORD kLargestMessage = 16u << 20;
// How long a later program tries to reach the first one before it runs on
// its own, and how long one message may take.
constexpr ULONGLONG kHandOverMilliseconds = 10000;
constexpr UINT kSendMilliseconds = 5000;
constexpr DWORD kRetryMilliseconds = 10;

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
struct WindowDestroyer {
  void operator()(HWND window) const { DestroyWindow(window); }
};
using HandlePtr = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;
using WindowPtr = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroyer>;

// What the first program holds while it takes pictures. The mutex is
// released before its handle is closed; the window goes first.
struct Receiver {
  HandlePtr mutex;
  WindowPtr window;
  std::vector<Text> arrived;
  bool (*take)(void*, const std::vector<Text>&) = nullptr;
  void* take_context = nullptr;
};
Receiver g_receiver;

// The pictures a message carries: full paths separated by NUL. None for a
// message of another kind or of a broken form.
std::vector<Text> pictures_in(const COPYDATASTRUCT& message) {
  if (message.dwData != kPicturesTag || message.lpData == nullptr ||
      message.cbData == 0 || message.cbData % sizeof(char16_t) != 0 ||
      message.cbData > kLargestMessage)
    return {};
  const auto* units = static_cast<const char16_t*>(message.lpData);
  const Text all(units, message.cbData / sizeof(char16_t));
  std::vector<Text> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = all.find(u'\0', start);
    parts.push_back(
        all.substr(start, end == Text::npos ? Text::npos : end - start));
    if (end == Text::npos) break;
    start = end + 1;
  }
  // Only existing files, as from a command line.
  return handed_over_pictures(parts);
}

LRESULT CALLBACK receive_pictures(HWND window, UINT message, WPARAM wparam,
                                  LPARAM lparam) {
  if (message != WM_COPYDATA)
    return DefWindowProcW(window, message, wparam, lparam);
  // The reply tells the sender whether its pictures are in this program's
  // list now; without that it runs them itself.
  try {
    const std::vector<Text> pictures =
        pictures_in(*reinterpret_cast<const COPYDATASTRUCT*>(lparam));
    if (pictures.empty()) return FALSE;
    std::vector<Text>& arrived = g_receiver.arrived;
    const std::size_t before = arrived.size();
    arrived.insert(arrived.end(), pictures.begin(), pictures.end());
    if (g_receiver.take != nullptr &&
        !g_receiver.take(g_receiver.take_context, pictures)) {
      arrived.resize(before);
      return FALSE;
    }
  } catch (...) {
    return FALSE;  // no memory to keep them: the sender runs on its own
  }
  return TRUE;
}

bool register_receiver_class() {
  static bool registered = false;
  if (registered) return true;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = receive_pictures;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kReceiverClass;
  registered = RegisterClassExW(&window_class) != 0 ||
               GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  return registered;
}

// Owns the session's mutex when no other program does (or one ended
// without giving it back).
bool take_mutex(HANDLE mutex) {
  const DWORD waited = WaitForSingleObject(mutex, 0);
  return waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED;
}

// Becomes the program that takes the others' pictures. False when the
// window cannot be made; the mutex is then given back.
bool become_receiver(HandlePtr mutex) {
  if (register_receiver_class()) {
    g_receiver.window.reset(
        CreateWindowExW(0, kReceiverClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                        nullptr, GetModuleHandleW(nullptr), nullptr));
  }
  if (!g_receiver.window) {
    ReleaseMutex(mutex.get());
    return false;
  }
  g_receiver.mutex = std::move(mutex);
  return true;
}

// The full paths of the pictures, NUL-separated: the receiving program
// has another working folder.
Text message_of(const std::vector<Text>& pictures) {
  Text message;
  for (const Text& picture : pictures) {
    const std::optional<std::wstring> path = win32::wide_path(picture);
    if (!path) continue;
    const DWORD length = GetFullPathNameW(path->c_str(), 0, nullptr, nullptr);
    std::wstring full(length, L'\0');
    const DWORD written = length == 0 ? 0
                                      : GetFullPathNameW(path->c_str(), length,
                                                         full.data(), nullptr);
    if (written == 0 || written >= length) continue;
    full.resize(written);
    if (!message.empty()) message.push_back(u'\0');
    message.append(full.begin(), full.end());
  }
  return message;
}

// Sends the pictures to the first program's window; true when it took
// them.
bool send_pictures(HWND receiver, const Text& message) {
  COPYDATASTRUCT data{};
  data.dwData = kPicturesTag;
  data.cbData = static_cast<DWORD>(message.size() * sizeof(char16_t));
  data.lpData = const_cast<char16_t*>(message.data());
  DWORD_PTR taken = FALSE;
  return SendMessageTimeoutW(
             receiver, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
             SMTO_ABORTIFHUNG | SMTO_BLOCK, kSendMilliseconds, &taken) != 0 &&
         taken == TRUE;
}

}  // namespace

namespace win32 {

bool hand_over_to_first_run(const std::vector<Text>& pictures) {
  if (pictures.empty()) return false;
  const Text message = message_of(pictures);
  if (message.empty() || message.size() * sizeof(char16_t) > kLargestMessage)
    return false;
  HandlePtr mutex(CreateMutexW(nullptr, FALSE, kMutexName));
  if (!mutex) return false;  // no mutex: a run of its own
  const ULONGLONG deadline = GetTickCount64() + kHandOverMilliseconds;
  do {
    if (take_mutex(mutex.get())) {
      become_receiver(std::move(mutex));
      return false;
    }
    // The first program makes its window right after taking the mutex,
    // and gives the mutex back as its open dialog ends: until one of the
    // two, try again.
    HWND receiver =
        FindWindowExW(HWND_MESSAGE, nullptr, kReceiverClass, nullptr);
    if (receiver != nullptr && send_pictures(receiver, message)) return true;
    Sleep(kRetryMilliseconds);
  } while (GetTickCount64() < deadline);
  return false;
}

std::vector<Text> pictures_from_later_programs() { return g_receiver.arrived; }

void on_pictures_arrived(bool (*take)(void*, const std::vector<Text>&),
                         void* context) {
  g_receiver.take = take;
  g_receiver.take_context = context;
}

void stop_taking_pictures() {
  g_receiver.take = nullptr;
  g_receiver.take_context = nullptr;
  g_receiver.window.reset();
  if (g_receiver.mutex) ReleaseMutex(g_receiver.mutex.get());
  g_receiver.mutex.reset();
}

}  // namespace win32

// The Windows entry point asks first, before the program starts.
extern "C" int rondelo_hand_over_pictures(void) {
  try {
    return win32::hand_over_to_first_run(
               handed_over_pictures(platform_program_parameters()))
               ? 1
               : 0;
  } catch (...) {
    return 0;  // no memory: the program runs, and meets the shortage itself
  }
}
