// The view on Win32 controls: a fixed-size window with three static labels, a common-controls
// progress bar and a push button, MessageBoxW boxes, the shell's folder chooser and SetTimer timers. Sizes are
// given at 96 DPI and scaled to the window's monitor (the program is per-monitor DPI aware).
#include <windows.h>

#include <commctrl.h>
#include <shobjidl.h>

#include <cmath>
#include <exception>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>

#include "patcher/window/view.hpp"
#include "patcher/window/window_model.hpp"
#include "patchlib/win_error.hpp"
#include "patchlib/win_text.hpp"

using patchlib::to_utf16;

namespace patcher {
namespace {

constexpr const wchar_t* WINDOW_CLASS = L"QuenvarPatcherWindow";
constexpr int BAR_HEIGHT = 18;
constexpr int BUTTON_HEIGHT = 26;
constexpr int BUTTON_ID = 100;
// Not resizable in either direction, no maximise box.
constexpr DWORD WINDOW_STYLE = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr DWORD WINDOW_EX_STYLE = 0;
// SS_NOPREFIX: an "&" in a file name is shown, not taken as an accelerator.
constexpr DWORD LABEL_STYLE = WS_CHILD | WS_VISIBLE | SS_CENTER | SS_NOPREFIX | SS_ENDELLIPSIS;
// The status keeps its whole text; what does not fit is cut in the middle, so that the start of
// the line and the file name at its end stay in view. (The ellipsis styles are one two-bit
// field: SS_ENDELLIPSIS | SS_PATHELLIPSIS would be SS_WORDELLIPSIS.)
constexpr DWORD STATUS_STYLE = (LABEL_STYLE & ~static_cast<DWORD>(SS_ELLIPSISMASK)) | SS_PATHELLIPSIS;
// Hidden until downloading; WS_TABSTOP: Tab reaches it (the loop runs IsDialogMessageW).
constexpr DWORD BUTTON_STYLE = WS_CHILD | WS_TABSTOP | BS_PUSHBUTTON;

struct GdiDeleter {
  void operator()(HFONT f) const { DeleteObject(f); }
};
using Font = std::unique_ptr<std::remove_pointer_t<HFONT>, GdiDeleter>;

Font make_font(int points, int weight, UINT dpi) {
  return Font(CreateFontW(-MulDiv(points, static_cast<int>(dpi), 72), 0, 0, 0, weight, FALSE, FALSE, FALSE,
                          DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                          DEFAULT_PITCH | FF_SWISS, to_utf16(FONT_FACE).c_str()));
}

int line_height(HWND hwnd, HFONT font) {
  HDC dc = GetDC(hwnd);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, old);
  ReleaseDC(hwnd, dc);
  return static_cast<int>(metrics.tmHeight);
}

class Win32View final : public View {
 public:
  Win32View() {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = window_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = GetSysColorBrush(COLOR_WINDOW);
    wc.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    wc.lpszClassName = WINDOW_CLASS;
    if (RegisterClassExW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
      throw NoWindowError("cannot register the window class: " + patchlib::win_error_text(GetLastError()));

    hwnd_ = CreateWindowExW(WINDOW_EX_STYLE, WINDOW_CLASS, to_utf16(WINDOW_TITLE).c_str(), WINDOW_STYLE, CW_USEDEFAULT,
                            CW_USEDEFAULT, WINDOW_WIDTH, WINDOW_HEIGHT, nullptr, nullptr, instance, this);
    if (hwnd_ == nullptr) throw NoWindowError("cannot create the window: " + patchlib::win_error_text(GetLastError()));
    heading_ = CreateWindowExW(0, L"STATIC", to_utf16(HEADING).c_str(), LABEL_STYLE, 0, 0, 0, 0, hwnd_, nullptr,
                               instance, nullptr);
    status_ = CreateWindowExW(0, L"STATIC", to_utf16(INITIAL_STATUS).c_str(), STATUS_STYLE, 0, 0, 0, 0, hwnd_, nullptr,
                              instance, nullptr);
    bar_ = CreateWindowExW(0, PROGRESS_CLASSW, nullptr, WS_CHILD | WS_VISIBLE | PBS_MARQUEE, 0, 0, 0, 0, hwnd_, nullptr,
                           instance, nullptr);
    detail_ = CreateWindowExW(0, L"STATIC", L"", LABEL_STYLE, 0, 0, 0, 0, hwnd_, nullptr, instance, nullptr);
    button_ = CreateWindowExW(0, L"BUTTON", to_utf16(PAUSE_LABEL).c_str(), BUTTON_STYLE, 0, 0, 0, 0, hwnd_,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(BUTTON_ID)), instance, nullptr);
    if (heading_ == nullptr || status_ == nullptr || bar_ == nullptr || detail_ == nullptr || button_ == nullptr) {
      const std::string why = patchlib::win_error_text(GetLastError());
      DestroyWindow(hwnd_);
      throw NoWindowError("cannot create the window's controls: " + why);
    }

    // Sized for the monitor the window landed on, centred in its work area.
    const UINT dpi = GetDpiForWindow(hwnd_);
    RECT frame{0, 0, scale(WINDOW_WIDTH, dpi), scale(WINDOW_HEIGHT, dpi)};
    AdjustWindowRectExForDpi(&frame, WINDOW_STYLE, FALSE, WINDOW_EX_STYLE, dpi);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& work = monitor.rcWork;
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    SetWindowPos(hwnd_, nullptr, work.left + (work.right - work.left - width) / 2,
                 work.top + (work.bottom - work.top - height) / 2, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    lay_out(dpi);
    show();
  }

  ~Win32View() override {
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
  }

  void set_status(std::string_view text) override {
    if (hwnd_ != nullptr) SetWindowTextW(status_, to_utf16(text).c_str());
  }

  void set_detail(std::string_view text) override {
    if (hwnd_ != nullptr) SetWindowTextW(detail_, to_utf16(text).c_str());
  }

  void set_button(std::string_view label) override {
    if (hwnd_ == nullptr) return;
    if (!label.empty()) SetWindowTextW(button_, to_utf16(label).c_str());
    ShowWindow(button_, label.empty() ? SW_HIDE : SW_SHOW);
  }

  void on_button(std::function<void()> on_press) override { on_press_ = std::move(on_press); }

  void start_animation() override {
    if (hwnd_ != nullptr) SendMessageW(bar_, PBM_SETMARQUEE, TRUE, PULSE_MS);
  }

  void stop_animation() override {
    if (hwnd_ != nullptr) SendMessageW(bar_, PBM_SETMARQUEE, FALSE, 0);
  }

  void switch_to_determinate() override {
    if (hwnd_ == nullptr) return;
    SendMessageW(bar_, PBM_SETMARQUEE, FALSE, 0);
    SetWindowLongPtrW(bar_, GWL_STYLE, GetWindowLongPtrW(bar_, GWL_STYLE) & ~static_cast<LONG_PTR>(PBS_MARQUEE));
    SendMessageW(bar_, PBM_SETRANGE32, 0, 100);
    SendMessageW(bar_, PBM_SETPOS, 0, 0);
  }

  void set_value(double value) override {
    if (hwnd_ != nullptr) SendMessageW(bar_, PBM_SETPOS, static_cast<WPARAM>(std::lround(value)), 0);
  }

  void show_info(std::string_view title, std::string_view text) override {
    message_box(title, text, MB_ICONINFORMATION);
  }
  void show_error(std::string_view title, std::string_view text) override { message_box(title, text, MB_ICONERROR); }

  std::optional<std::filesystem::path> choose_folder(std::string_view title) override {
    IFileOpenDialog* dialog = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog))))
      throw std::runtime_error("cannot open the folder chooser");
    std::unique_ptr<IFileOpenDialog, void (*)(IFileOpenDialog*)> hold(dialog, [](IFileOpenDialog* d) { d->Release(); });
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    // Folders of the file system only; a folder the player names that does not exist yet is
    // accepted, and setup creates it.
    options = (options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM) &
              ~static_cast<FILEOPENDIALOGOPTIONS>(FOS_PATHMUSTEXIST | FOS_FILEMUSTEXIST);
    dialog->SetOptions(options);
    dialog->SetTitle(to_utf16(title).c_str());
    if (FAILED(dialog->Show(owner()))) return std::nullopt;  // cancelled (or no dialog): nothing chosen
    IShellItem* item = nullptr;
    if (FAILED(dialog->GetResult(&item))) return std::nullopt;
    wchar_t* name = nullptr;
    std::optional<std::filesystem::path> chosen;
    if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &name))) {
      chosen = std::filesystem::path(name);
      CoTaskMemFree(name);
    }
    item->Release();
    return chosen;
  }

  void schedule(int ms, std::function<void()> call) override {
    if (hwnd_ == nullptr) return;
    const UINT_PTR id = next_timer_++;
    timers_.emplace(id, std::move(call));
    SetTimer(hwnd_, id, static_cast<UINT>(ms), nullptr);
  }

  void show() override {
    if (hwnd_ == nullptr) return;
    ShowWindow(hwnd_, SW_SHOW);
    UpdateWindow(hwnd_);
  }
  void hide() override {
    if (hwnd_ != nullptr) ShowWindow(hwnd_, SW_HIDE);
  }
  void close() override {
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);  // WM_DESTROY ends the event loop
  }

  void run() override {
    MSG msg;
    while (hwnd_ != nullptr && !failure_ && GetMessageW(&msg, nullptr, 0, 0) > 0) {
      // Tab between the controls, Space and Enter on the button; Escape becomes an IDCANCEL
      // command that the window ignores.
      if (IsDialogMessageW(hwnd_, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  static int scale(int pixels, UINT dpi) { return MulDiv(pixels, static_cast<int>(dpi), 96); }

  // Boxes belong to the window while it shows; a hidden owner would put them out of sight.
  HWND owner() const { return hwnd_ != nullptr && IsWindowVisible(hwnd_) ? hwnd_ : nullptr; }

  void message_box(std::string_view title, std::string_view text, UINT icon) {
    MessageBoxW(owner(), to_utf16(text).c_str(), to_utf16(title).c_str(), MB_OK | icon | MB_SETFOREGROUND);
  }

  // The heading, the status and the bar one under the other with the model's spacing, centred.
  // New fonts for the DPI, then the controls placed under them.
  void lay_out(UINT dpi) {
    heading_font_ = make_font(HEADING_POINTS, FW_BOLD, dpi);
    status_font_ = make_font(STATUS_POINTS, FW_NORMAL, dpi);
    SendMessageW(heading_, WM_SETFONT, reinterpret_cast<WPARAM>(heading_font_.get()), TRUE);
    for (HWND control : {status_, detail_, button_})
      SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(status_font_.get()), TRUE);
    RECT client{};
    GetClientRect(hwnd_, &client);
    const int width = client.right - client.left;
    const int label_width = scale(LABEL_WIDTH, dpi);
    const int heading_height = line_height(hwnd_, heading_font_.get());
    const int status_height = line_height(hwnd_, status_font_.get());
    int y = scale(SPACE_ABOVE_HEADING, dpi);
    MoveWindow(heading_, (width - label_width) / 2, y, label_width, heading_height, TRUE);
    y += heading_height + scale(SPACE_BELOW_HEADING, dpi);
    MoveWindow(status_, (width - label_width) / 2, y, label_width, status_height, TRUE);
    y += status_height + scale(SPACE_AROUND_BAR, dpi);
    MoveWindow(bar_, (width - scale(BAR_LENGTH, dpi)) / 2, y, scale(BAR_LENGTH, dpi), scale(BAR_HEIGHT, dpi), TRUE);
    y += scale(BAR_HEIGHT, dpi) + scale(SPACE_AROUND_BAR, dpi);
    MoveWindow(detail_, (width - label_width) / 2, y, label_width, status_height, TRUE);
    y += status_height + scale(SPACE_ABOVE_BUTTON, dpi);
    MoveWindow(button_, (width - scale(BUTTON_WIDTH, dpi)) / 2, y, scale(BUTTON_WIDTH, dpi), scale(BUTTON_HEIGHT, dpi),
               TRUE);
  }

  // The button's click, or Enter while it has the focus (IsDialogMessageW sends IDOK then).
  void on_command(WORD id, WORD code) {
    const bool pressed = (id == BUTTON_ID && code == BN_CLICKED) || (id == IDOK && GetFocus() == button_);
    if (pressed && IsWindowVisible(button_) && on_press_) on_press_();
  }

  void cancel_timers() {
    for (const auto& timer : timers_) KillTimer(hwnd_, timer.first);
    timers_.clear();
  }

  void on_timer(UINT_PTR id) {
    KillTimer(hwnd_, id);
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    std::function<void()> call = std::move(it->second);
    timers_.erase(it);
    call();
  }

  // Called by the system from C: every exception stops here and run() rethrows it.
  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* view = reinterpret_cast<Win32View*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (view == nullptr) return DefWindowProcW(hwnd, msg, wparam, lparam);
    try {
      switch (msg) {
        case WM_TIMER: view->on_timer(wparam); return 0;
        case WM_COMMAND: view->on_command(LOWORD(wparam), HIWORD(wparam)); return 0;
        case WM_CTLCOLORBTN:  // the corners around the button too
        case WM_CTLCOLORSTATIC:
          // Labels on the window's own background rather than the dialog grey.
          SetBkMode(reinterpret_cast<HDC>(wparam), TRANSPARENT);
          SetTextColor(reinterpret_cast<HDC>(wparam), GetSysColor(COLOR_WINDOWTEXT));
          return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
        case WM_DPICHANGED: {
          // Moved to a monitor of another scale: take the size the system proposes, re-lay out.
          const RECT* suggested = reinterpret_cast<const RECT*>(lparam);
          SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                       suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
          view->lay_out(HIWORD(wparam));
          return 0;
        }
        case WM_DESTROY:
          view->hwnd_ = nullptr;
          view->timers_.clear();
          SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
          PostQuitMessage(0);
          return 0;
        default: break;
      }
    } catch (...) {
      // The window stays: the box that tells the failure belongs to it, and a destroyed
      // window would have posted WM_QUIT, which dismisses a message box as soon as it opens.
      view->failure_ = std::current_exception();
      view->cancel_timers();
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wparam, lparam);
  }

  HWND hwnd_ = nullptr;
  HWND heading_ = nullptr;
  HWND status_ = nullptr;
  HWND bar_ = nullptr;
  HWND detail_ = nullptr;
  HWND button_ = nullptr;
  std::function<void()> on_press_;
  Font heading_font_;
  Font status_font_;
  UINT_PTR next_timer_ = 1;
  std::map<UINT_PTR, std::function<void()>> timers_;
  std::exception_ptr failure_;
};

}  // namespace

std::unique_ptr<View> make_view() {
  // The folder chooser is a COM object of the shell, made on this (the UI) thread.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)))
    throw NoWindowError("cannot initialise COM for the window");
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
  if (!InitCommonControlsEx(&controls)) throw NoWindowError("cannot load the common controls");
  return std::make_unique<Win32View>();
}

}  // namespace patcher
