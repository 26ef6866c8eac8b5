/*
 * Turns a Win32 error code into the system's message, without its trailing line end, plus the
 * number.
 */
#include "platform/os_error_windows.hpp"

#include "platform/wide_text_windows.hpp"

namespace qw::platform {

std::string windows_error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  // For a code without a message the buffer stays null and the length 0, leaving just the number
  // part.
  std::wstring text(buffer != nullptr ? buffer : L"", length);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
  return wtf8_from_wide(text) + " (os error " + std::to_string(code) + ")";
}

}  // namespace qw::platform
