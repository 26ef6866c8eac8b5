#pragma once
// A directory of its own for one test, under the system's temporary
// directory, removed with everything in it when the object goes.

#include <filesystem>
#include <string_view>

namespace qw::test {

class TemporaryDirectory {
 public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Writes `content` to the file at `relative` (its folders made as needed)
  // and returns the file's full path.
  std::filesystem::path write(const std::filesystem::path& relative, std::string_view content) const;

 private:
  std::filesystem::path path_;
};

}  // namespace qw::test
