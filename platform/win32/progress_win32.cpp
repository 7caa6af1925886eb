// The progress window: a small window of its own with a line of text, the
// common controls' progress bar and a Cancel button, and the same progress
// on the taskbar button where the system offers it (ITaskbarList3). The
// run's thread computes between the calls of progress_window_update, which
// handles the thread's pending messages, so the window is drawn and answers
// while the work goes on. Its window procedure sets the cancelled flag and
// keeps the window's look: dark when the user's apps are dark, and sized
// for the DPI of the monitor it stands on (the program is per-monitor DPI
// aware), which it comes up on where the file dialogs were.
// windows.h first: the other system headers build on it.
// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <dwmapi.h>
#include <shobjidl.h>
#include <uxtheme.h>
// clang-format on

#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>

#include "platform/common/progress_delay.h"
#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace {

constexpr wchar_t kWindowClass[] = L"RondeloProgressWindow";
// The bar counts in thousandths of the work.
constexpr int kBarRange = 1000;
// Messages handled in one update at most, so that a flood of them cannot
// hold the computation up.
constexpr int kMessagesPerUpdate = 200;

// The window attribute that asks for a dark title bar: 20 from Windows 10
// 20H1 on, 19 on the builds of 2019 before it.
constexpr DWORD kDarkTitleBarAttribute = 20;
constexpr DWORD kDarkTitleBarAttributeBefore20H1 = 19;
// The colours of dark windows: the background and text of the system's own,
// the bar's track and its filled part, and the button's face, pressed face
// and frame.
constexpr COLORREF kDarkBackground = RGB(32, 32, 32);
constexpr COLORREF kDarkText = RGB(255, 255, 255);
constexpr COLORREF kDarkTrack = RGB(60, 60, 60);
constexpr COLORREF kDarkFill = RGB(76, 194, 255);
constexpr COLORREF kDarkButton = RGB(55, 55, 55);
constexpr COLORREF kDarkButtonPressed = RGB(80, 80, 80);
constexpr COLORREF kDarkButtonFrame = RGB(120, 120, 120);
constexpr UINT kDefaultDpi = USER_DEFAULT_SCREEN_DPI;

struct GdiDeleter {
  void operator()(HGDIOBJ object) const { DeleteObject(object); }
};
struct WindowDestroyer {
  void operator()(HWND window) const { DestroyWindow(window); }
};
struct TaskbarRelease {
  void operator()(ITaskbarList3* taskbar) const { taskbar->Release(); }
};
using FontPtr = std::unique_ptr<std::remove_pointer_t<HFONT>, GdiDeleter>;
using BrushPtr = std::unique_ptr<std::remove_pointer_t<HBRUSH>, GdiDeleter>;

// Released in reverse order: the taskbar's progress, the window with its
// controls, the brush and the font they use.
struct ProgressWindow {
  bool open = false;
  bool cancelled = false;
  bool left = false;  // shown, and not the foreground window when it closed
  std::wstring text;
  std::wstring cancel;
  ULONGLONG due = 0;         // GetTickCount64() when the window may appear
  ULONGLONG keys_from = 0;   // GetTickCount64() from which it takes keys
  ULONGLONG kept_until = 0;  // and until which it is kept from activation
  UINT dpi = 0;              // of the monitor the window stands on
  FontPtr font;              // the message font at that DPI
  BrushPtr dark_brush;       // the background, while the window is dark
  std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroyer> window;
  HWND label = nullptr;  // controls of the window
  HWND bar = nullptr;
  HWND button = nullptr;
  std::unique_ptr<ITaskbarList3, TaskbarRelease> taskbar;
};
ProgressWindow g_progress;

// --- DPI ---------------------------------------------------------------------

// The per-monitor DPI calls of Windows 10 1607 and later, looked up in
// user32 so that the program still starts on older systems.
using GetDpiForWindowCall = UINT(WINAPI*)(HWND);
using SystemParametersInfoForDpiCall = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT,
                                                     UINT);
using AdjustWindowRectExForDpiCall = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD,
                                                   UINT);

template <typename Call>
Call user32_call(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  if (user32 == nullptr) return nullptr;
  return reinterpret_cast<Call>(
      reinterpret_cast<void (*)()>(GetProcAddress(user32, name)));
}

// The DPI the whole system was started with, which the calls without a
// DPI of their own answer in.
UINT system_dpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 0;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : kDefaultDpi;
}

UINT dpi_of_window(HWND window) {
  static const auto call = user32_call<GetDpiForWindowCall>("GetDpiForWindow");
  const UINT dpi = call != nullptr ? call(window) : 0;
  return dpi != 0 ? dpi : system_dpi();
}

// The font of message boxes at the DPI.
HFONT message_font(UINT dpi) {
  static const auto for_dpi =
      user32_call<SystemParametersInfoForDpiCall>("SystemParametersInfoForDpi");
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  if (for_dpi != nullptr &&
      for_dpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi))
    return CreateFontIndirectW(&metrics.lfMessageFont);
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics,
                             0))
    return nullptr;
  // Given at the system's DPI: scaled to the monitor's.
  LOGFONTW& font = metrics.lfMessageFont;
  font.lfHeight = MulDiv(font.lfHeight, static_cast<int>(dpi),
                         static_cast<int>(system_dpi()));
  return CreateFontIndirectW(&font);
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

// --- Layout ------------------------------------------------------------------

// Where the controls go, in client coordinates, measured in the font's
// height so that the window grows with the monitor's scaling.
struct Layout {
  int margin, width, text_top, text_height, bar_top, bar_height;
  int button_top, button_width, button_height, height;
};

// At least `least` wide: the room the window's text and title need.
Layout layout_for(int line, int least) {
  Layout layout{};
  layout.margin = line;
  layout.width = std::max(line * 22, least);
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

constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME | WS_EX_APPWINDOW;

// The outer size of a window whose client area is `layout`, at the DPI.
SIZE frame_size(const Layout& layout, UINT dpi) {
  static const auto for_dpi =
      user32_call<AdjustWindowRectExForDpiCall>("AdjustWindowRectExForDpi");
  RECT frame{0, 0, layout.width, layout.height};
  if (for_dpi == nullptr || !for_dpi(&frame, kStyle, FALSE, kExStyle, dpi))
    AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
  return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

// The work area of the monitor the file dialogs were on; without a dialog,
// of the monitor under the mouse pointer.
RECT target_work_area() {
  const win32::ScreenFrame dialog = win32::last_dialog_frame();
  HMONITOR monitor = nullptr;
  if (!dialog.empty()) {
    const RECT frame{dialog.left, dialog.top, dialog.right, dialog.bottom};
    monitor = MonitorFromRect(&frame, MONITOR_DEFAULTTONEAREST);
  } else {
    POINT pointer{0, 0};
    GetCursorPos(&pointer);
    monitor = MonitorFromPoint(pointer, MONITOR_DEFAULTTOPRIMARY);
  }
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  if (monitor != nullptr && GetMonitorInfoW(monitor, &info)) return info.rcWork;
  RECT work{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  return work;
}

RECT centred_in(const RECT& work, SIZE size) {
  const LONG left = work.left + (work.right - work.left - size.cx) / 2;
  const LONG top = work.top + (work.bottom - work.top - size.cy) / 2;
  return RECT{left, top, left + size.cx, top + size.cy};
}

int text_width(HFONT font, const std::wstring& text) {
  HDC screen = GetDC(nullptr);
  if (screen == nullptr) return 0;
  HGDIOBJ old =
      SelectObject(screen, font != nullptr ? static_cast<HGDIOBJ>(font)
                                           : GetStockObject(DEFAULT_GUI_FONT));
  SIZE size{0, 0};
  GetTextExtentPoint32W(screen, text.c_str(), static_cast<int>(text.size()),
                        &size);
  SelectObject(screen, old);
  ReleaseDC(nullptr, screen);
  return size.cx;
}

// The font of title bars at the DPI.
HFONT caption_font(UINT dpi) {
  static const auto for_dpi =
      user32_call<SystemParametersInfoForDpiCall>("SystemParametersInfoForDpi");
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  if (for_dpi != nullptr &&
      for_dpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi))
    return CreateFontIndirectW(&metrics.lfCaptionFont);
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics,
                             0))
    return nullptr;
  LOGFONTW& font = metrics.lfCaptionFont;
  font.lfHeight = MulDiv(font.lfHeight, static_cast<int>(dpi),
                         static_cast<int>(system_dpi()));
  return CreateFontIndirectW(&font);
}

// The client width that shows the whole text in the window's font and the
// whole title in the title bar's, beside the title bar's icon and buttons,
// at the window's DPI. A window manager that draws the title bar itself
// (Wine's on the X desktop) may use a larger or bolder font and more
// buttons, hence the room to spare: a quarter more for the title, and ten
// lines for the icon, the buttons and their spacing.
int room_for_text(int line) {
  const FontPtr title_font(caption_font(g_progress.dpi));
  const int text = text_width(g_progress.font.get(), g_progress.text);
  const int title = text_width(title_font.get(), g_progress.text);
  return std::max(text + 2 * line, title * 5 / 4 + 10 * line);
}

// Makes the font for the window's DPI and puts the controls in their places
// for it, the window as wide as its text and title need. The layout it
// gives is that of the new font.
Layout fit_controls_to_dpi() {
  g_progress.font.reset(message_font(g_progress.dpi));
  const int line = font_height(g_progress.font.get());
  const Layout layout = layout_for(line, room_for_text(line));
  const int inner = layout.width - 2 * layout.margin;
  struct Place {
    HWND control;
    int x, y, width, height;
  };
  const Place places[] = {
      {g_progress.label, layout.margin, layout.text_top, inner,
       layout.text_height},
      {g_progress.bar, layout.margin, layout.bar_top, inner, layout.bar_height},
      {g_progress.button, layout.width - layout.margin - layout.button_width,
       layout.button_top, layout.button_width, layout.button_height},
  };
  for (const Place& place : places) {
    if (place.control == nullptr) continue;
    SendMessageW(place.control, WM_SETFONT,
                 reinterpret_cast<WPARAM>(g_progress.font.get()), FALSE);
    MoveWindow(place.control, place.x, place.y, place.width, place.height,
               TRUE);
  }
  return layout;
}

// The monitor's DPI changed, or the window moved to a monitor of another:
// new font and controls, and the frame the system suggests, so that the
// window keeps its place under the pointer while it is dragged across.
void follow_dpi_change(HWND window, UINT dpi, const RECT& suggested) {
  g_progress.dpi = dpi;
  const Layout layout = fit_controls_to_dpi();
  // The suggested frame scales the old one; a window widened for its text
  // keeps the room the text needs at the new DPI.
  const bool widened = layout.width > layout.margin * 22;
  const LONG needed = widened ? frame_size(layout, dpi).cx : 0;
  SetWindowPos(window, nullptr, suggested.left, suggested.top,
               std::max(suggested.right - suggested.left, needed),
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(window, nullptr, TRUE);
}

// A new text that needs more room than the window has widens it, about
// its centre ("Making round picture 10 of 20…" after "… 9 of 20…").
void widen_for_text(HWND window) {
  const SIZE needed = frame_size(fit_controls_to_dpi(), g_progress.dpi);
  RECT frame;
  if (!GetWindowRect(window, &frame) || frame.right - frame.left >= needed.cx)
    return;
  const LONG left = frame.left - (needed.cx - (frame.right - frame.left)) / 2;
  SetWindowPos(window, nullptr, left, frame.top, needed.cx,
               std::max(frame.bottom - frame.top, needed.cy),
               SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(window, nullptr, TRUE);
}

// --- Colours -----------------------------------------------------------------

bool is_dark() { return static_cast<bool>(g_progress.dark_brush); }

// The bar dark: drawn here, its track and filled part in dark colours (the
// control's own track stays light under a visual style, whatever colours
// it is given); light: the control draws itself. The control keeps its
// position and range, which a screen reader reads out.
void paint_dark_bar(HWND bar, HDC context) {
  RECT frame;
  GetClientRect(bar, &frame);
  const BrushPtr track(CreateSolidBrush(kDarkTrack));
  const BrushPtr fill(CreateSolidBrush(kDarkFill));
  const BrushPtr edge(CreateSolidBrush(kDarkButtonFrame));
  FillRect(context, &frame, track.get());
  const auto position =
      static_cast<long long>(SendMessageW(bar, PBM_GETPOS, 0, 0));
  const auto range =
      static_cast<long long>(SendMessageW(bar, PBM_GETRANGE, FALSE, 0));
  if (range > 0 && position > 0) {
    RECT filled = frame;
    filled.right =
        frame.left + static_cast<LONG>((frame.right - frame.left) *
                                       std::min(position, range) / range);
    FillRect(context, &filled, fill.get());
  }
  FrameRect(context, &frame, edge.get());
}

LRESULT CALLBACK dark_bar_procedure(HWND bar, UINT message, WPARAM wparam,
                                    LPARAM lparam, UINT_PTR, DWORD_PTR) {
  if (is_dark()) {
    switch (message) {
      case WM_ERASEBKGND:
        return 1;
      case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC context = BeginPaint(bar, &paint);
        if (context != nullptr) paint_dark_bar(bar, context);
        EndPaint(bar, &paint);
        return 0;
      }
      case WM_PRINTCLIENT:
        paint_dark_bar(bar, reinterpret_cast<HDC>(wparam));
        return 0;
      default:
        break;
    }
  }
  return DefSubclassProc(bar, message, wparam, lparam);
}

void follow_theme_in_bar(HWND bar) {
  if (bar != nullptr) InvalidateRect(bar, nullptr, TRUE);
}

// The button dark: drawn by the window itself (a themed push button stays
// light in a program without the system's dark mode for controls); light:
// the system's push button.
void follow_theme_in_button(HWND button) {
  if (button == nullptr) return;
  const LONG_PTR style = GetWindowLongPtrW(button, GWL_STYLE) & ~BS_TYPEMASK;
  SetWindowLongPtrW(button, GWL_STYLE,
                    style | (is_dark() ? BS_OWNERDRAW : BS_PUSHBUTTON));
  InvalidateRect(button, nullptr, TRUE);
}

// Dark or light as the user's apps are: the title bar (where the system
// draws it dark), the bar and the button, and the background and text
// colours the window procedure hands out.
void follow_theme(HWND window) {
  const BOOL dark = win32::apps_use_dark_theme() ? TRUE : FALSE;
  if (dark && !is_dark())
    g_progress.dark_brush.reset(CreateSolidBrush(kDarkBackground));
  else if (!dark)
    g_progress.dark_brush.reset();
  if (FAILED(DwmSetWindowAttribute(window, kDarkTitleBarAttribute, &dark,
                                   sizeof(dark))))
    DwmSetWindowAttribute(window, kDarkTitleBarAttributeBefore20H1, &dark,
                          sizeof(dark));
  follow_theme_in_bar(g_progress.bar);
  follow_theme_in_button(g_progress.button);
  InvalidateRect(window, nullptr, TRUE);
}

// Draws the dark button: its face (lighter while pressed), a frame (white
// while it has the focus), the text in the middle and the focus rectangle.
void draw_dark_button(const DRAWITEMSTRUCT& item) {
  HDC context = item.hDC;
  RECT frame = item.rcItem;
  const bool pressed = (item.itemState & ODS_SELECTED) != 0;
  const bool focused = (item.itemState & ODS_FOCUS) != 0;
  const BrushPtr face(
      CreateSolidBrush(pressed ? kDarkButtonPressed : kDarkButton));
  const BrushPtr edge(CreateSolidBrush(focused ? kDarkText : kDarkButtonFrame));
  FillRect(context, &frame, face.get());
  FrameRect(context, &frame, edge.get());
  wchar_t text[128] = {};
  GetWindowTextW(item.hwndItem, text, 128);
  SetTextColor(context, kDarkText);
  SetBkMode(context, TRANSPARENT);
  HGDIOBJ old_font = SelectObject(context, g_progress.font.get());
  DrawTextW(context, text, -1, &frame,
            DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
  SelectObject(context, old_font);
  if (focused) {
    InflateRect(&frame, -3, -3);
    DrawFocusRect(context, &frame);
  }
}

// The dark colours for a control's text and background, and the brush
// for the rest of its ground.
LRESULT dark_control_colours(HDC context) {
  SetTextColor(context, kDarkText);
  SetBkColor(context, kDarkBackground);
  return reinterpret_cast<LRESULT>(g_progress.dark_brush.get());
}

bool is_theme_change(LPARAM lparam) {
  const auto* area = reinterpret_cast<const wchar_t*>(lparam);
  return area != nullptr && std::wstring_view(area) == L"ImmersiveColorSet";
}

// --- The window --------------------------------------------------------------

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
    case WM_MOUSEACTIVATE:
      // The user's click on the window brings it the keyboard.
      win32::keep_from_activation(window, false);
      break;
    case WM_ACTIVATE:
      if (LOWORD(wparam) != WA_INACTIVE)
        win32::keep_from_activation(window, false);
      break;
    case WM_DPICHANGED:
      follow_dpi_change(window, HIWORD(wparam),
                        *reinterpret_cast<const RECT*>(lparam));
      return 0;
    case WM_SETTINGCHANGE:
      if (is_theme_change(lparam)) follow_theme(window);
      break;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lparam);
      if (item->CtlType != ODT_BUTTON) break;
      draw_dark_button(*item);
      return TRUE;
    }
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      if (is_dark()) return dark_control_colours(reinterpret_cast<HDC>(wparam));
      break;
    case WM_ERASEBKGND:
      if (is_dark()) {
        RECT client;
        GetClientRect(window, &client);
        FillRect(reinterpret_cast<HDC>(wparam), &client,
                 g_progress.dark_brush.get());
        return 1;
      }
      break;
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

HWND add_control(const wchar_t* control_class, const wchar_t* text, DWORD style,
                 int id) {
  return CreateWindowExW(0, control_class, text, WS_CHILD | WS_VISIBLE | style,
                         0, 0, 0, 0, g_progress.window.get(),
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                         GetModuleHandleW(nullptr), nullptr);
}

// The label, the bar and the button, in this order: a screen reader names
// the bar by the label before it, and by the bar's own text, which is the
// same. Tab reaches only the button; it never has the focus at first, so a
// key pressed late in the save dialog presses nothing.
void add_controls() {
  g_progress.label = add_control(L"STATIC", g_progress.text.c_str(),
                                 SS_LEFT | SS_NOPREFIX, -1);
  g_progress.bar = add_control(PROGRESS_CLASSW, g_progress.text.c_str(), 0, -1);
  if (g_progress.bar != nullptr) {
    SendMessageW(g_progress.bar, PBM_SETRANGE32, 0, kBarRange);
    SetWindowSubclass(g_progress.bar, dark_bar_procedure, 0, 0);
  }
  g_progress.button = add_control(L"BUTTON", g_progress.cancel.c_str(),
                                  BS_PUSHBUTTON | WS_TABSTOP, IDCANCEL);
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

// The taskbar button flashes until the window comes to the foreground.
void ask_for_attention(HWND window) {
  FLASHWINFO flash = {};
  flash.cbSize = sizeof flash;
  flash.hwnd = window;
  flash.dwFlags = FLASHW_TRAY | FLASHW_TIMERNOFG;
  FlashWindowEx(&flash);
}

// Where the foreground window is not this program's (the user turned to
// another window after the last dialog closed, and the keys typed now are
// meant for it), the window comes up without the keyboard and asks for
// attention, and is kept from activation until the user clicks it (a
// window manager of the X desktop under Wine gives the keyboard to each new
// window it may activate); otherwise it comes to the foreground.
void show_and_activate_unless_elsewhere(HWND window) {
  if (!win32::this_program_is_foreground()) {
    win32::keep_from_activation(window, true);
    g_progress.kept_until = GetTickCount64() + win32::kKeptFromActivationMs;
    ShowWindow(window, SW_SHOWNOACTIVATE);
    ask_for_attention(window);
  } else {
    ShowWindow(window, SW_SHOWNORMAL);
    SetForegroundWindow(window);
    SetFocus(window);
  }
}

// A window of its own, titled with its text: owned by no other window, on
// the taskbar, and the run waits for the work while it is shown. It is made
// hidden in the middle of the target monitor's work area, so that the
// system tells the DPI of that monitor, and is sized for it before it is
// shown.
bool show_progress_window() {
  if (!register_window_class()) return false;
  const RECT work = target_work_area();
  const RECT centre = centred_in(work, SIZE{1, 1});
  g_progress.window.reset(CreateWindowExW(
      kExStyle, kWindowClass, g_progress.text.c_str(), kStyle, centre.left,
      centre.top, 1, 1, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr));
  HWND window = g_progress.window.get();
  if (window == nullptr) return false;
  add_controls();
  g_progress.dpi = dpi_of_window(window);
  const Layout layout = fit_controls_to_dpi();
  const RECT frame = centred_in(work, frame_size(layout, g_progress.dpi));
  SetWindowPos(window, nullptr, frame.left, frame.top, frame.right - frame.left,
               frame.bottom - frame.top, SWP_NOZORDER | SWP_NOACTIVATE);
  follow_theme(window);
  g_progress.keys_from = GetTickCount64() + win32::kKeysAfterMilliseconds;
  show_and_activate_unless_elsewhere(window);
  UpdateWindow(window);
  start_taskbar_progress();
  return true;
}

bool belongs_to_window(HWND window) {
  HWND progress = g_progress.window.get();
  return window != nullptr && progress != nullptr &&
         (window == progress || IsChild(progress, window));
}

bool is_key_message(UINT message) {
  return message >= WM_KEYFIRST && message <= WM_KEYLAST;
}

// Escape cancels; Return does nothing, even with the focus on Cancel, so
// that a key pressed late in the save dialog stops nothing; and no key does
// anything in the window's first half second, as in a box: it was typed
// before the window could be read, maybe for another window. True when the
// message was taken here.
bool take_key(const MSG& message) {
  if (!is_key_message(message.message) || !belongs_to_window(message.hwnd))
    return false;
  if (GetTickCount64() < g_progress.keys_from) return true;
  if (message.message != WM_KEYDOWN) return false;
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
    // Tab and Shift+Tab move the focus to Cancel, where Space presses it.
    if (g_progress.window &&
        IsDialogMessageW(g_progress.window.get(), &message))
      continue;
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

namespace win32 {

bool apps_use_dark_theme() {
  DWORD light = 1;
  DWORD size = sizeof(light);
  const LSTATUS status = RegGetValueW(
      HKEY_CURRENT_USER,
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
      L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
  return status == ERROR_SUCCESS && light == 0;
}

bool progress_window_was_left() { return g_progress.left; }

}  // namespace win32

void progress_window_open(const Text& text, const Text& cancel,
                          unsigned delay_ms) {
  progress_window_close();
  g_progress.left = false;
  g_progress.kept_until = 0;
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
  if (g_progress.kept_until != 0 && GetTickCount64() >= g_progress.kept_until) {
    g_progress.kept_until = 0;
    win32::keep_from_activation(g_progress.window.get(), false);
  }
}

bool progress_window_cancelled() { return g_progress.cancelled; }

void progress_window_set_text(const Text& text) {
  if (!g_progress.open) return;
  try {
    g_progress.text.assign(text.begin(), text.end());
  } catch (...) {
    return;  // no memory for the text: the window keeps the one it has
  }
  // The title, the label and the bar's own text, which a screen reader
  // reads out for the bar.
  for (HWND shown : {g_progress.window.get(), g_progress.label, g_progress.bar})
    if (shown != nullptr) SetWindowTextW(shown, g_progress.text.c_str());
  if (g_progress.window) widen_for_text(g_progress.window.get());
}

void progress_window_close() {
  g_progress.open = false;
  if (g_progress.window) {
    // The focus changes that came during the last stretch of work count.
    handle_pending_messages();
    g_progress.left = GetForegroundWindow() != g_progress.window.get();
  }
  stop_taskbar_progress();
  g_progress.label = nullptr;
  g_progress.bar = nullptr;
  g_progress.button = nullptr;
  const bool shown = static_cast<bool>(g_progress.window);
  g_progress.window.reset();
  g_progress.font.reset();
  g_progress.dark_brush.reset();
  // What destroying the window left to do, before anything else appears.
  if (shown) handle_pending_messages();
}
