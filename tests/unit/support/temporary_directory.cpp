/*
 * Creates a randomly named directory, writes test files below it and deletes the whole tree in the
 * destructor.
 */
#include "support/temporary_directory.hpp"

#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

namespace qw::test {

namespace fs = std::filesystem;

TemporaryDirectory::TemporaryDirectory() {
  std::random_device seed;
  std::mt19937_64 random{(static_cast<std::uint64_t>(seed()) << 32) | seed()};
  // A random name that already exists is simply drawn again.
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = fs::temp_directory_path() / ("qw-test-" + std::to_string(random()));
    // The call returns false if the directory was already there, so only one made here is kept and
    // later deleted.
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TemporaryDirectory::~TemporaryDirectory() {
  std::error_code ignored;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ignored);
}

fs::path TemporaryDirectory::write(const fs::path& relative, std::string_view content) const {
  const fs::path file = path_ / relative;
  fs::create_directories(file.parent_path());
  // Binary mode keeps line endings as given on Windows.
  std::ofstream(file, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
  return file;
}

}  // namespace qw::test
