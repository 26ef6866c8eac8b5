/*
 * Extends a file through a Windows handle, kept in the class as an integer. The handle has a file
 * pointer, so append() moves it to the end before writing. That same offset is the length restored
 * when the write or the flush fails.
 */
#include <windows.h>

#include "platform/append_file.hpp"
#include "platform/file_writing.hpp"

namespace qw::platform {
namespace {

HANDLE native(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

std::expected<AppendFile, ErrorChain> AppendFile::open(const std::filesystem::path& path) {
  // Others may read the file while it is open here, but not open it for writing, so the end found
  // by append() stays the end.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::unexpected(file_error("cannot open the file"));
  return AppendFile{reinterpret_cast<std::intptr_t>(file)};
}

void AppendFile::close() {
  if (handle_ != closed) CloseHandle(native(handle_));
  handle_ = closed;
}

std::expected<void, ErrorChain> AppendFile::append(std::string_view bytes) {
  const HANDLE file = native(handle_);
  LARGE_INTEGER before{};
  if (!SetFilePointerEx(file, LARGE_INTEGER{}, &before, FILE_END)) {
    return std::unexpected(file_error("cannot find the end of the file"));
  }
  std::expected<void, ErrorChain> appended = write_whole(file, bytes);
  if (appended && !FlushFileBuffers(file)) appended = std::unexpected(file_error("cannot flush"));
  // SetEndOfFile cuts at the current pointer, which the write has moved, so the pointer must
  // return to `before` first.
  if (!appended && SetFilePointerEx(file, before, nullptr, FILE_BEGIN) && SetEndOfFile(file)) {
    FlushFileBuffers(file);
  }
  return appended;
}

}  // namespace qw::platform
