#pragma once
// Replacing a file's content so that a crash at any moment leaves either the
// old content or the new one, never a mixture or nothing.

#include <expected>
#include <filesystem>
#include <string_view>

#include "base/error_chain.hpp"

namespace qw::platform {

// Writes `content` to a temporary file beside `path` (`path` and ".tmp"),
// flushes it to the disk, then renames it over `path`. A stale temporary file
// is removed first and the new one created afresh, never through a link. A
// new `path` is readable by its owner only; a replaced one keeps its mode (on
// POSIX). On failure `path` is untouched and the temporary file is removed.
[[nodiscard]] std::expected<void, ErrorChain> replace_file(const std::filesystem::path& path, std::string_view content);

}  // namespace qw::platform
