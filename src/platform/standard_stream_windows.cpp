#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <mutex>

#include "platform/os_error_windows.hpp"
#include "platform/standard_stream.hpp"

namespace qw::platform {
namespace {

class HandleStream final : public OutputStream {
 public:
  explicit HandleStream(DWORD which) : which_(which) {}

  std::expected<void, std::string> write_all(std::string_view bytes) override {
    const std::lock_guard lock(mutex_);
    const HANDLE handle = GetStdHandle(which_);
    // No such stream at all: the text is lost, the run goes on.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return {};
    while (!bytes.empty()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
      if (!WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
        const DWORD error = GetLastError();
        // A handle that is no handle at all (a parent that closed the stream
        // may leave one) is a stream the process does not have.
        if (error == ERROR_INVALID_HANDLE) return {};
        return std::unexpected(windows_error_text(error));
      }
      bytes.remove_prefix(written);
    }
    return {};
  }

 private:
  DWORD which_;
  std::mutex mutex_;
};

}  // namespace

OutputStream& standard_output() {
  static HandleStream stream(STD_OUTPUT_HANDLE);
  return stream;
}

OutputStream& standard_error() {
  static HandleStream stream(STD_ERROR_HANDLE);
  return stream;
}

// Nothing the program opens can become a standard handle on Windows, and a
// missing one is seen as such at every write.
void reserve_standard_streams() {}

// Windows has no SIGPIPE: a closed pipe is an error of WriteFile.
void ignore_broken_pipe_signal() {}

void write_standard_streams_unchanged() {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace qw::platform
