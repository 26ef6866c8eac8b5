#include <windows.h>

#include "platform/file.hpp"
#include "platform/os_error_windows.hpp"
#include "platform/scoped_handle_windows.hpp"

namespace qw::platform {
namespace {

void close_file(HANDLE file) {
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

using FileHandle = ScopedHandle<HANDLE, close_file>;

}  // namespace

// The Win32 functions, so failures carry Windows' own error codes (a
// directory, for one, cannot be opened: "access denied").
std::expected<std::string, ErrorChain> read_whole_file(const std::filesystem::path& path) {
  // Full sharing lets other programs keep the file open for writing, or rename or delete it,
  // during the read.
  const FileHandle file{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.get() == INVALID_HANDLE_VALUE) return std::unexpected(ErrorChain{windows_error_text(GetLastError()), {}});
  std::string content;
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
      return std::unexpected(ErrorChain{windows_error_text(GetLastError()), {}});
    }
    // A successful read of zero bytes marks the end of the file; an empty file gives an empty
    // string.
    if (got == 0) break;
    content.append(buffer, got);
  }
  return content;
}

}  // namespace qw::platform
