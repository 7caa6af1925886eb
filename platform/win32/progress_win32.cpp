// The progress window: a small window of its own with a line of text, the
// common controls' progress bar and a Cancel button, and the same progress
// on the taskbar button where the system offers it (ITaskbarList3). The
// run's thread computes between the calls of progress_window_update, which
// handles the thread's pending messages, so the window is drawn and answers
// while the work goes on. Its window procedure only sets the cancelled flag.
// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <shobjidl.h>
// clang-format on

#include <memory>
#include <string>
#include <type_traits>

#include "platform/common/progress_delay.h"
#include "platform/platform.h"

namespace {

constexpr wchar_t kWindowClass[] = L"RondeloProgressWindow";
// The bar counts in thousandths of the work.
constexpr int kBarRange = 1000;
// Messages handled in one update at most, so that a flood of them cannot
// hold the computation up.
constexpr int kMessagesPerUpdate = 200;

struct FontDeleter {
  void operator()(HFONT font) const { DeleteObject(font); }
};
struct WindowDestroyer {
  void operator()(HWND window) const { DestroyWindow(window); }
};
struct TaskbarRelease {
  void operator()(ITaskbarList3* taskbar) const { taskbar->Release(); }
};

// Released in reverse order: the taskbar's progress, the window with its
// controls, the font they use.
struct ProgressWindow {
  bool open = false;
  bool cancelled = false;
  std::wstring text;
  std::wstring cancel;
  ULONGLONG due = 0;  // GetTickCount64() when the window may appear
  std::unique_ptr<std::remove_pointer_t<HFONT>, FontDeleter> font;
  std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroyer> window;
  HWND bar = nullptr;  // a control of the window
  std::unique_ptr<ITaskbarList3, TaskbarRelease> taskbar;
};
ProgressWindow g_progress;

LRESULT CALLBACK progress_procedure(HWND window, UINT message, WPARAM wparam,
                                    LPARAM lparam) {
  switch (message) {
    case WM_COMMAND:
      if (LOWORD(wparam) == IDCANCEL) {
        g_progress.cancelled = true;
        return 0;
      }
      break;
    case WM_CLOSE:
      // The close button cancels; the window goes when the run closes it.
      g_progress.cancelled = true;
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

bool register_window_class() {
  static bool registered = false;
  if (registered) return true;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = progress_procedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.hIcon = LoadIconW(window_class.hInstance, MAKEINTRESOURCEW(1));
  window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = kWindowClass;
  registered = RegisterClassExW(&window_class) != 0;
  return registered;
}

// The font of message boxes, at the system's scaling.
HFONT message_font() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics,
                             0))
    return nullptr;
  return CreateFontIndirectW(&metrics.lfMessageFont);
}

int font_height(HFONT font) {
  HDC screen = GetDC(nullptr);
  HGDIOBJ old =
      SelectObject(screen, font != nullptr ? static_cast<HGDIOBJ>(font)
                                           : GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICW text_metrics{};
  GetTextMetricsW(screen, &text_metrics);
  SelectObject(screen, old);
  ReleaseDC(nullptr, screen);
  return text_metrics.tmHeight > 0 ? text_metrics.tmHeight : 16;
}

// Where the controls go, in client coordinates, measured in the font's
// height so that the window grows with the system's scaling.
struct Layout {
  int margin, width, text_top, text_height, bar_top, bar_height;
  int button_top, button_width, button_height, height;
};

Layout layout_for(int line) {
  Layout layout{};
  layout.margin = line;
  layout.width = line * 22;
  layout.text_top = layout.margin;
  layout.text_height = line + line / 4;
  layout.bar_top = layout.text_top + layout.text_height + line / 2;
  layout.bar_height = line + line / 8;
  layout.button_top = layout.bar_top + layout.bar_height + line;
  layout.button_height = line * 7 / 4;
  layout.button_width = line * 6;
  layout.height = layout.button_top + layout.button_height + layout.margin;
  return layout;
}

HWND add_control(const wchar_t* control_class, const wchar_t* text, DWORD style,
                 int x, int y, int width, int height, int id) {
  HWND control =
      CreateWindowExW(0, control_class, text, WS_CHILD | WS_VISIBLE | style, x,
                      y, width, height, g_progress.window.get(),
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                      GetModuleHandleW(nullptr), nullptr);
  if (control != nullptr && g_progress.font)
    SendMessageW(control, WM_SETFONT,
                 reinterpret_cast<WPARAM>(g_progress.font.get()), FALSE);
  return control;
}

// The window's outer rectangle for a client area of `layout`, centred in
// the primary monitor's work area.
RECT centred_frame(const Layout& layout, DWORD style, DWORD ex_style) {
  RECT frame{0, 0, layout.width, layout.height};
  AdjustWindowRectEx(&frame, style, FALSE, ex_style);
  RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  const int width = frame.right - frame.left;
  const int height = frame.bottom - frame.top;
  const int left = work.left + (work.right - work.left - width) / 2;
  const int top = work.top + (work.bottom - work.top - height) / 2;
  return RECT{left, top, left + width, top + height};
}

void add_controls(const Layout& layout) {
  const int inner = layout.width - 2 * layout.margin;
  add_control(L"STATIC", g_progress.text.c_str(), SS_LEFT | SS_NOPREFIX,
              layout.margin, layout.text_top, inner, layout.text_height, -1);
  g_progress.bar = add_control(PROGRESS_CLASSW, L"", 0, layout.margin,
                               layout.bar_top, inner, layout.bar_height, -1);
  if (g_progress.bar != nullptr)
    SendMessageW(g_progress.bar, PBM_SETRANGE32, 0, kBarRange);
  // No tab stop and never the focus: neither Return nor Space presses it.
  add_control(L"BUTTON", g_progress.cancel.c_str(), BS_PUSHBUTTON,
              layout.width - layout.margin - layout.button_width,
              layout.button_top, layout.button_width, layout.button_height,
              IDCANCEL);
}

// The taskbar button's progress, where the system has it.
void start_taskbar_progress() {
  ITaskbarList3* taskbar = nullptr;
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER,
                              IID_ITaskbarList3,
                              reinterpret_cast<void**>(&taskbar))))
    return;
  if (FAILED(taskbar->HrInit())) {
    taskbar->Release();
    return;
  }
  g_progress.taskbar.reset(taskbar);
  taskbar->SetProgressState(g_progress.window.get(), TBPF_NORMAL);
}

void stop_taskbar_progress() {
  if (!g_progress.taskbar) return;
  g_progress.taskbar->SetProgressState(g_progress.window.get(),
                                       TBPF_NOPROGRESS);
  g_progress.taskbar.reset();
}

// A window of its own, titled with its text: owned by no other window, on
// the taskbar, and the run waits for the work while it is shown.
bool show_progress_window() {
  if (!register_window_class()) return false;
  g_progress.font.reset(message_font());
  const Layout layout = layout_for(font_height(g_progress.font.get()));
  const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
  const DWORD ex_style = WS_EX_DLGMODALFRAME | WS_EX_APPWINDOW;
  const RECT frame = centred_frame(layout, style, ex_style);
  g_progress.window.reset(CreateWindowExW(
      ex_style, kWindowClass, g_progress.text.c_str(), style, frame.left,
      frame.top, frame.right - frame.left, frame.bottom - frame.top, nullptr,
      nullptr, GetModuleHandleW(nullptr), nullptr));
  HWND window = g_progress.window.get();
  if (window == nullptr) return false;
  add_controls(layout);
  ShowWindow(window, SW_SHOWNORMAL);
  SetForegroundWindow(window);
  SetFocus(window);
  UpdateWindow(window);
  start_taskbar_progress();
  return true;
}

bool belongs_to_window(HWND window) {
  HWND progress = g_progress.window.get();
  return window != nullptr && progress != nullptr &&
         (window == progress || IsChild(progress, window));
}

// Escape cancels; Return does nothing, so that a key pressed late in the
// save dialog stops nothing. True when the message was taken here.
bool take_key(const MSG& message) {
  if (message.message != WM_KEYDOWN || !belongs_to_window(message.hwnd))
    return false;
  if (message.wParam == VK_ESCAPE) g_progress.cancelled = true;
  return message.wParam == VK_ESCAPE || message.wParam == VK_RETURN;
}

void handle_pending_messages() {
  MSG message;
  for (int i = 0; i < kMessagesPerUpdate &&
                  PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);
       ++i) {
    if (message.message == WM_QUIT) {
      // Left for whoever runs the thread's own loop.
      PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    if (take_key(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

void show_progress(std::uint64_t done, std::uint64_t total) {
  const std::uint64_t shown = total == 0 ? 1 : total;
  const std::uint64_t part = done < shown ? done : shown;
  if (g_progress.bar != nullptr)
    SendMessageW(g_progress.bar, PBM_SETPOS,
                 static_cast<WPARAM>(part * kBarRange / shown), 0);
  if (g_progress.taskbar != nullptr)
    g_progress.taskbar->SetProgressValue(g_progress.window.get(), part, shown);
}

}  // namespace

void progress_window_open(const Text& text, const Text& cancel,
                          unsigned delay_ms) {
  progress_window_close();
  try {
    g_progress.text.assign(text.begin(), text.end());
    g_progress.cancel.assign(cancel.begin(), cancel.end());
  } catch (...) {
    return;  // no memory for the texts: the work goes on without a window
  }
  g_progress.cancelled = false;
  g_progress.due = GetTickCount64() + progress_delay_ms(delay_ms);
  g_progress.open = true;
}

void progress_window_update(std::uint64_t done, std::uint64_t total) {
  if (!g_progress.open) return;
  if (!g_progress.window) {
    if (done >= total || GetTickCount64() < g_progress.due) return;
    if (!show_progress_window()) {
      progress_window_close();  // the work goes on without a window
      return;
    }
  }
  show_progress(done, total);
  handle_pending_messages();
}

bool progress_window_cancelled() { return g_progress.cancelled; }

void progress_window_close() {
  g_progress.open = false;
  stop_taskbar_progress();
  g_progress.bar = nullptr;
  const bool shown = static_cast<bool>(g_progress.window);
  g_progress.window.reset();
  g_progress.font.reset();
  // What destroying the window left to do, before anything else appears.
  if (shown) handle_pending_messages();
}
