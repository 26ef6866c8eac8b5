/*
 * Writes to the process's standard descriptors, looping until the system has taken every byte.
 * Each stream is one shared object with its own lock.
 */
#include <cerrno>
#include <csignal>
#include <mutex>
#include <system_error>

#include <unistd.h>

#include "platform/standard_stream.hpp"

namespace qw::platform {
namespace {

class DescriptorStream final : public OutputStream {
 public:
  explicit DescriptorStream(int descriptor) : descriptor_(descriptor) {}

  std::expected<void, std::string> write_all(std::string_view bytes) override {
    // Held for the whole loop, so texts from two threads do not mix when one needs several writes.
    const std::lock_guard lock(mutex_);
    while (!bytes.empty()) {
      const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
      if (written < 0) {
        // A signal came before any byte was written; the same bytes are tried again.
        if (errno == EINTR) continue;
        // No such stream at all: the text is lost, the run goes on.
        if (errno == EBADF) return {};
        const int code = errno;
        return std::unexpected(std::system_category().message(code) + " (os error " +
                               std::to_string(code) + ")");
      }
      // A write may take less than asked: 4096 of 10000 bytes leaves 5904 for the next turn.
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
  }

 private:
  int descriptor_;
  std::mutex mutex_;
};

}  // namespace

OutputStream& standard_output() {
  static DescriptorStream stream(STDOUT_FILENO);
  return stream;
}

OutputStream& standard_error() {
  static DescriptorStream stream(STDERR_FILENO);
  return stream;
}

// With the signal ignored, write fails with EPIPE, which write_all returns as an error.
void ignore_broken_pipe_signal() { std::signal(SIGPIPE, SIG_IGN); }

// POSIX streams never translate line ends.
void write_standard_streams_unchanged() {}

}  // namespace qw::platform
