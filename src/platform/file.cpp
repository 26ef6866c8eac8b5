/*
 * The char8_t string makes the path constructor read the bytes as UTF-8.
 */
#include "platform/file.hpp"

namespace qw::platform {

std::filesystem::path path_from_utf8(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace qw::platform
