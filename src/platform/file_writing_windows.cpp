/*
 * Writes a text to a Win32 handle in pieces until none is left, and words the last error for
 * failures.
 */
#include <algorithm>
#include <string>
#include <system_error>

#include "platform/file_writing.hpp"

namespace qw::platform {

ErrorChain file_error(std::string_view what) {
  const DWORD code = GetLastError();
  return {std::string{what} + ": " + std::system_category().message(static_cast<int>(code)) + " (os error " +
              std::to_string(code) + ")",
          {}};
}

std::expected<void, ErrorChain> write_whole(NativeFile file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    // WriteFile counts in a DWORD, to which a size of 4 GiB would convert as 0, so each call gets
    // at most 1 GiB.
    const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!WriteFile(file, bytes.data(), wanted, &written, nullptr)) return std::unexpected(file_error("cannot write"));
    bytes.remove_prefix(written);
  }
  return {};
}

}  // namespace qw::platform
