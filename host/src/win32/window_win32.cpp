// The window layer on Windows. Compiled only on Windows.
#ifdef _WIN32

#include "window_win32.hpp"

#include <cstdio>

namespace vorla::host::win32 {

// The Win32 code is turned into an HRESULT, so error 5 gives 0x80070005. The system text for that
// code is then trimmed of trailing line breaks and converted from UTF-16 to UTF-8.
std::string hresult_message(DWORD error) {
  HRESULT code = HRESULT_FROM_WIN32(error);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  // When there is no system text, only the hex code is returned and no buffer needs freeing.
  if (length == 0 || buffer == nullptr) return hex;
  while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n')) --length;
  // This first call, with no output buffer, only returns the UTF-8 byte count that the second call
  // then fills.
  int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0, nullptr,
                                  nullptr);
  std::string text(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(), bytes, nullptr,
                      nullptr);
  // The buffer was allocated by `FormatMessageW` because of `FORMAT_MESSAGE_ALLOCATE_BUFFER`, so
  // it is released with `LocalFree`.
  LocalFree(buffer);
  return text + " (" + hex + ")";
}

// Every operation calls this first. A handle whose window has been destroyed fails `IsWindow`, so
// operations on a closed window get the "has been closed" error instead of acting on a dead
// handle.
Result<HWND> Win32WindowLayer::alive() const {
  if (handle_ == nullptr || !IsWindow(handle_))
    return runtime_error("the window `" + label_ + "` has been closed");
  return handle_;
}

Result<void> Win32WindowLayer::show_as(int command) {
  if (auto window = alive(); !window) return fail(window.error());
  ShowWindow(handle_, command);  // answers the previous visibility, not success
  return {};
}

Result<bool> Win32WindowLayer::is_minimized() const {
  if (auto window = alive(); !window) return fail(window.error());
  return IsIconic(handle_) != FALSE;
}

Result<bool> Win32WindowLayer::is_maximized() const {
  if (auto window = alive(); !window) return fail(window.error());
  return IsZoomed(handle_) != FALSE;
}

// Unminimizing and unmaximizing both use `SW_RESTORE`, which brings the window back to its normal
// size and position.
Result<void> Win32WindowLayer::unminimize() { return show_as(SW_RESTORE); }
Result<void> Win32WindowLayer::show() { return show_as(SW_SHOW); }
Result<void> Win32WindowLayer::hide() { return show_as(SW_HIDE); }
Result<void> Win32WindowLayer::minimize() { return show_as(SW_MINIMIZE); }
Result<void> Win32WindowLayer::maximize() { return show_as(SW_MAXIMIZE); }
Result<void> Win32WindowLayer::unmaximize() { return show_as(SW_RESTORE); }

Result<void> Win32WindowLayer::focus() {
  if (auto window = alive(); !window) return fail(window.error());
  // The system may refuse to bring the window to the foreground, and that refusal is reported. The
  // result of `SetFocus` is not checked.
  if (!SetForegroundWindow(handle_))
    return runtime_error("the system refused to give the window the focus");
  SetFocus(handle_);
  return {};
}

Result<void> Win32WindowLayer::close() {
  if (auto window = alive(); !window) return fail(window.error());
  // Queued: the close follows once the message loop takes it up.
  if (!PostMessageW(handle_, WM_CLOSE, 0, 0)) return runtime_error(hresult_message(GetLastError()));
  return {};
}

Result<void> Win32WindowLayer::set_opacity(std::uint8_t alpha) {
  if (auto window = alive(); !window) return fail(window.error());
  // The results of the two style calls are not checked; the attribute call is.
  LONG style = GetWindowLongW(handle_, GWL_EXSTYLE);
  // `SetLayeredWindowAttributes` only applies to windows with `WS_EX_LAYERED`. OR-ing the flag in
  // keeps the other extended styles.
  SetWindowLongW(handle_, GWL_EXSTYLE, style | WS_EX_LAYERED);
  // With `LWA_ALPHA` only the alpha is used, from 0 (invisible) to 255 (opaque), and the color key
  // 0 is ignored.
  if (!SetLayeredWindowAttributes(handle_, 0, alpha, LWA_ALPHA))
    return fail(hresult_message(GetLastError()));
  return {};
}

}  // namespace vorla::host::win32

#endif  // _WIN32
