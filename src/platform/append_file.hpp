#pragma once
// A file that grows only at its end, each addition on the disk before it
// counts, so that a crash keeps every addition that was reported written.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

#include "base/error_chain.hpp"

namespace qw::platform {

class AppendFile {
 public:
  // Opens the existing regular file `path`, never through a link.
  [[nodiscard]] static std::expected<AppendFile, ErrorChain> open(const std::filesystem::path& path);

  AppendFile(AppendFile&& other) noexcept : handle_(other.handle_) { other.handle_ = closed; }
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  // Adds `bytes` at the end and flushes them to the disk. On failure the
  // file is cut back to its length before, as far as the system lets it.
  [[nodiscard]] std::expected<void, ErrorChain> append(std::string_view bytes);

 private:
  // A descriptor on POSIX, a HANDLE on Windows.
  static constexpr std::intptr_t closed = -1;
  explicit AppendFile(std::intptr_t handle) : handle_(handle) {}
  void close();

  std::intptr_t handle_;
};

}  // namespace qw::platform
