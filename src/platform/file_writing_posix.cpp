/*
 * Writes a text to a descriptor with repeated write calls until none is left, and words errno for
 * failures.
 */
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/file_writing.hpp"

namespace qw::platform {

ErrorChain file_error(std::string_view what, int code) {
  return {std::string{what} + ": " + std::system_category().message(code) + " (os error " +
              std::to_string(code) + ")",
          {}};
}

std::expected<void, ErrorChain> write_whole(NativeFile file, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(file, bytes.data(), bytes.size());
    if (written < 0) {
      // A signal came before any byte was taken, so the same bytes are offered again.
      if (errno == EINTR) continue;
      return std::unexpected(file_error("cannot write", errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace qw::platform
