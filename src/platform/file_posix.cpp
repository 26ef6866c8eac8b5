#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/file.hpp"

namespace qw::platform {
namespace {

ErrorChain os_error(int code) {
  return {std::system_category().message(code) + " (os error " + std::to_string(code) + ")", {}};
}

}  // namespace

std::expected<std::string, ErrorChain> read_whole_file(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::unexpected(os_error(errno));
  std::string content;
  char buffer[65536];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file);
    content.append(buffer, got);
    if (got < sizeof buffer) break;
  }
  // fread on a directory fails with EISDIR on the first read.
  const int read_error = std::ferror(file) ? errno : 0;
  std::fclose(file);
  if (read_error != 0) return std::unexpected(os_error(read_error));
  return content;
}

}  // namespace qw::platform
