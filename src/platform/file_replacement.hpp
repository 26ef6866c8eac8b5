#pragma once
// Replacing a file's content so that a crash at any moment leaves either the
// old content or the new one, never a mixture or nothing.

#include <expected>
#include <filesystem>
#include <string_view>

#include "base/error_chain.hpp"

namespace qw::platform {

// Writes `content` to a temporary file beside `path`, flushes it to the disk,
// then renames it over `path`. On failure `path` is untouched and the
// temporary file is removed.
[[nodiscard]] std::expected<void, ErrorChain> replace_file(const std::filesystem::path& path, std::string_view content);

}  // namespace qw::platform
