#include <windows.h>

#include <algorithm>
#include <string>
#include <system_error>

#include "platform/append_file.hpp"

namespace qw::platform {
namespace {

ErrorChain os_error(std::string_view what) {
  const DWORD code = GetLastError();
  return {std::string{what} + ": " + std::system_category().message(static_cast<int>(code)) + " (os error " +
              std::to_string(code) + ")",
          {}};
}

HANDLE native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

std::expected<AppendFile, ErrorChain> AppendFile::open(const std::filesystem::path& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(os_error("cannot open the state file"));
  return AppendFile{reinterpret_cast<std::intptr_t>(file)};
}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = closed;
  }
  return *this;
}

AppendFile::~AppendFile() { close(); }

void AppendFile::close() {
  if (handle_ != closed) CloseHandle(native(handle_));
  handle_ = closed;
}

std::expected<void, ErrorChain> AppendFile::append(std::string_view bytes) {
  const HANDLE file = native(handle_);
  LARGE_INTEGER before{};
  if (!SetFilePointerEx(file, LARGE_INTEGER{}, &before, FILE_END)) {
    return std::unexpected(os_error("cannot find the end of the file"));
  }
  std::expected<void, ErrorChain> appended;
  while (appended && !bytes.empty()) {
    DWORD written = 0;
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(file, bytes.data(), wanted, &written, nullptr)) {
      appended = std::unexpected(os_error("cannot write"));
    } else {
      bytes.remove_prefix(written);
    }
  }
  if (appended && !FlushFileBuffers(file)) appended = std::unexpected(os_error("cannot flush"));
  if (!appended && SetFilePointerEx(file, before, nullptr, FILE_BEGIN) && SetEndOfFile(file)) {
    FlushFileBuffers(file);
  }
  return appended;
}

}  // namespace qw::platform
