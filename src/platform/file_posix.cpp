#include <sys/stat.h>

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
  // Read straight into the text, sized from the file's length (one byte
  // more, to see the end): growing it as it fills would copy it and touch
  // twice its memory, which costs a large bundle more than reading it.
  std::string content;
  struct stat status {};
  if (fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode)) {
    content.reserve(static_cast<std::size_t>(status.st_size) + 1);
  }
  for (;;) {
    if (content.size() == content.capacity()) content.reserve(content.capacity() + 65536);
    const std::size_t filled = content.size();
    const std::size_t wanted = content.capacity() - filled;
    content.resize(content.capacity());
    const std::size_t got = std::fread(content.data() + filled, 1, wanted, file);
    content.resize(filled + got);
    if (got < wanted) break;
  }
  // fread on a directory fails with EISDIR on the first read.
  const int read_error = std::ferror(file) ? errno : 0;
  std::fclose(file);
  if (read_error != 0) return std::unexpected(os_error(read_error));
  return content;
}

}  // namespace qw::platform
