#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/append_file.hpp"

namespace qw::platform {
namespace {

ErrorChain os_error(std::string_view what, int code) {
  return {std::string{what} + ": " + std::system_category().message(code) + " (os error " +
              std::to_string(code) + ")",
          {}};
}

}  // namespace

std::expected<AppendFile, ErrorChain> AppendFile::open(const std::filesystem::path& path) {
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (descriptor < 0) return std::unexpected(os_error("cannot open " + path.string(), errno));
  return AppendFile{descriptor};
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
  if (handle_ != closed) ::close(static_cast<int>(handle_));
  handle_ = closed;
}

std::expected<void, ErrorChain> AppendFile::append(std::string_view bytes) {
  const int descriptor = static_cast<int>(handle_);
  struct stat before{};
  if (::fstat(descriptor, &before) != 0) return std::unexpected(os_error("cannot look at the file", errno));
  std::expected<void, ErrorChain> appended;
  while (appended && !bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      appended = std::unexpected(os_error("cannot write", errno));
    } else {
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }
  if (appended && ::fdatasync(descriptor) != 0) appended = std::unexpected(os_error("cannot sync", errno));
  if (!appended && ::ftruncate(descriptor, before.st_size) == 0) ::fdatasync(descriptor);
  return appended;
}

}  // namespace qw::platform
