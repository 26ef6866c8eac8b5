#include <cerrno>
#include <csignal>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "platform/standard_stream.hpp"

namespace qw::platform {
namespace {

// Puts the null device in the place of `descriptor` when the process has no
// such descriptor; says whether it was missing. The lowest free number is the
// one `open` takes, so the standard streams are taken care of in order. When
// even the null device cannot be opened the place stays free, and what is
// meant for the stream still never goes there (see DescriptorStream).
bool occupy_if_missing(int descriptor, int flags) {
  if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) return false;
  const int null_device = ::open("/dev/null", flags);
  if (null_device >= 0 && null_device != descriptor) {
    (void)::dup2(null_device, descriptor);
    (void)::close(null_device);
  }
  return true;
}

class DescriptorStream final : public OutputStream {
 public:
  explicit DescriptorStream(int descriptor)
      : descriptor_(descriptor), missing_(occupy_if_missing(descriptor, O_WRONLY)) {}

  std::expected<void, std::string> write_all(std::string_view bytes) override {
    const std::lock_guard lock(mutex_);
    // A stream the process was started without: the text is lost, the run goes on.
    if (missing_) return {};
    while (!bytes.empty()) {
      const ssize_t written = ::write(descriptor_, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        // A descriptor closed while the program runs counts as missing too.
        if (errno == EBADF) return {};
        const int code = errno;
        return std::unexpected(std::system_category().message(code) + " (os error " +
                               std::to_string(code) + ")");
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
  }

 private:
  int descriptor_;
  bool missing_;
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

void reserve_standard_streams() {
  (void)occupy_if_missing(STDIN_FILENO, O_RDONLY);
  // The streams look at their descriptors once, now.
  (void)standard_output();
  (void)standard_error();
}

// With the signal ignored, write fails with EPIPE, which write_all returns as an error.
void ignore_broken_pipe_signal() { std::signal(SIGPIPE, SIG_IGN); }

// POSIX streams never translate line ends.
void write_standard_streams_unchanged() {}

}  // namespace qw::platform
