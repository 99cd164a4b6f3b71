// The window layer on Windows, over a native window handle. Compiled only on
// Windows.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <string>

#include "vorla/host/window.hpp"

namespace vorla::host::win32 {

// "<system message> (0x8007xxxx)", or the code alone when the system has no text.
std::string hresult_message(DWORD error);

class Win32WindowLayer final : public Window {
 public:
  Win32WindowLayer(std::string label, HWND handle) : label_(std::move(label)), handle_(handle) {}

  std::string_view label() const override { return label_; }
  Result<bool> is_minimized() const override;
  Result<bool> is_maximized() const override;
  Result<void> unminimize() override;
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> focus() override;
  Result<void> minimize() override;
  Result<void> maximize() override;
  Result<void> unmaximize() override;
  Result<void> close() override;
  // A layered window with one alpha for the whole window, frame and page alike.
  Result<void> set_opacity(std::uint8_t alpha) override;

 private:
  Result<HWND> alive() const;
  Result<void> show_as(int command);

  std::string label_;
  HWND handle_;
};

}  // namespace vorla::host::win32

#endif  // _WIN32
