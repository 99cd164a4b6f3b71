// The window layer's alpha on Windows: a layered window with one alpha for
// the whole window. Compiled only on Windows.
#ifdef _WIN32

#include <windows.h>

#include <cstdio>
#include <string>

#include "vorla/host/window.hpp"

namespace vorla::host::win32 {

// "<system message> (0x8007xxxx)", or the code alone when the system has no text.
std::string hresult_message(DWORD error) {
  HRESULT code = HRESULT_FROM_WIN32(error);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                    FORMAT_MESSAGE_IGNORE_INSERTS,
                                nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return hex;
  while (length > 0 && (buffer[length - 1] == L'\r' || buffer[length - 1] == L'\n')) --length;
  int bytes = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), text.data(), bytes, nullptr, nullptr);
  LocalFree(buffer);
  return text + " (" + hex + ")";
}

// The layered style is added and the alpha set; the two style calls are not
// checked, the attribute call is.
Result<void> set_layered_alpha(HWND window, std::uint8_t alpha) {
  if (window == nullptr) return runtime_error("the window has no native handle");
  LONG style = GetWindowLongW(window, GWL_EXSTYLE);
  SetWindowLongW(window, GWL_EXSTYLE, style | WS_EX_LAYERED);
  if (!SetLayeredWindowAttributes(window, 0, alpha, LWA_ALPHA)) return fail(hresult_message(GetLastError()));
  return {};
}

}  // namespace vorla::host::win32

#endif  // _WIN32
