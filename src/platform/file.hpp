#pragma once
// Reading whole files and listing directories, with the operating system's
// own error texts.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_chain.hpp"

namespace qw::platform {

// A path made from UTF-8 text (on Windows the text becomes UTF-16).
std::filesystem::path path_from_utf8(std::string_view utf8);

// The whole content of the file, or the operating system's description of
// why it cannot be opened or read ("No such file or directory (os error 2)").
[[nodiscard]] std::expected<std::string, ErrorChain> read_whole_file(const std::filesystem::path& path);

}  // namespace qw::platform
