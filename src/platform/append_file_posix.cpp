/*
 * Extends a file through a POSIX descriptor. O_APPEND puts each write at the current end, so
 * append() tracks no position. It records the length first, then writes and syncs, and goes back
 * to that length if either step fails.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/append_file.hpp"
#include "platform/file_writing.hpp"

namespace qw::platform {

std::expected<AppendFile, ErrorChain> AppendFile::open(const std::filesystem::path& path) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) return std::unexpected(file_error("cannot open " + path.string(), errno));
  return AppendFile{descriptor};
}

void AppendFile::close() {
  if (handle_ != closed) ::close(static_cast<int>(handle_));
  handle_ = closed;
}

std::expected<void, ErrorChain> AppendFile::append(std::string_view bytes) {
  const int descriptor = static_cast<int>(handle_);
  struct stat before{};
  if (::fstat(descriptor, &before) != 0) return std::unexpected(file_error("cannot look at the file", errno));
  std::expected<void, ErrorChain> appended = write_whole(descriptor, bytes);
  if (appended && ::fdatasync(descriptor) != 0) appended = std::unexpected(file_error("cannot sync", errno));
  // With 100 bytes before and 7 of 20 written, the file is cut from 107 back to 100. The caller
  // still gets the first error, whatever happens here.
  if (!appended && ::ftruncate(descriptor, before.st_size) == 0) ::fdatasync(descriptor);
  return appended;
}

}  // namespace qw::platform
