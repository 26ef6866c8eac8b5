#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/file_replacement.hpp"
#include "platform/file_writing.hpp"

namespace qw::platform {
namespace {

// The new content, complete and on the disk, under `temporary`: a file of
// its own, never one that a link planted there points to.
std::expected<void, ErrorChain> write_durably(const std::filesystem::path& temporary, std::string_view content,
                                              mode_t mode) {
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(file_error("cannot remove the stale " + temporary.string(), errno));
  }
  const int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (descriptor < 0) return std::unexpected(file_error("cannot create " + temporary.string(), errno));
  // The mode asked for, whatever the umask.
  auto written = ::fchmod(descriptor, mode) == 0 ? write_whole(descriptor, content)
                                                 : std::unexpected(file_error("cannot set the mode", errno));
  if (written && ::fsync(descriptor) != 0) written = std::unexpected(file_error("cannot sync", errno));
  if (::close(descriptor) != 0 && written) written = std::unexpected(file_error("cannot close", errno));
  return written;
}

}  // namespace

std::expected<void, ErrorChain> replace_file(const std::filesystem::path& path, std::string_view content) {
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  // A new file is for its owner only; a replaced one keeps its mode.
  struct stat existing{};
  const mode_t mode = ::stat(path.c_str(), &existing) == 0 ? (existing.st_mode & 07777) : 0600;
  if (auto written = write_durably(temporary, content, mode); !written) {
    ::unlink(temporary.c_str());
    return written;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(file_error("cannot rename " + temporary.string(), code));
  }
  // The rename itself lives in the directory, which is synced too.
  const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : ".";
  const int directory = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    ::fsync(directory);
    ::close(directory);
  }
  return {};
}

}  // namespace qw::platform
