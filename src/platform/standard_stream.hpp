#pragma once
// The process's standard output and standard error as byte sinks.

#include <expected>
#include <string>
#include <string_view>

namespace qw::platform {

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  // Writes every byte and flushes. A stream the process does not have counts
  // as written. On failure, the operating system's error text.
  [[nodiscard]] virtual std::expected<void, std::string> write_all(std::string_view bytes) = 0;
};

OutputStream& standard_output();
OutputStream& standard_error();

// To be called first thing in main, before anything opens a file, a socket
// or an event descriptor. A standard stream the process was started without
// is remembered as missing, and its place is taken by the null device, so
// that nothing the program opens later takes the place of a standard stream
// and receives what is meant for it.
void reserve_standard_streams();

// A broken pipe must surface as a write error, not end the process.
void ignore_broken_pipe_signal();

// Makes the C runtime's stdout and stderr (and so std::cout and std::cerr)
// pass every byte as it is: Windows would write a line feed as CR LF.
void write_standard_streams_unchanged();

}  // namespace qw::platform
