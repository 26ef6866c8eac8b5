#pragma once
// The server's log lines, written to their stream by a thread of their own:
// a reader of standard error that stops reading never holds the server up.
// Lines wait in a bounded queue; lines that find it full are dropped and
// counted, and the count is written once the stream takes lines again. A
// stream that fails (its reader has gone) turns the log off for good.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "platform/standard_stream.hpp"

namespace qw::devserver {

class LogWriter {
 public:
  LogWriter(platform::OutputStream& stream, std::size_t queue_limit);
  // Leaves the thread behind if the stream is still blocked: it ends with
  // the process, and owns everything it uses.
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Queues one line (without its line feed); never blocks on the stream.
  void write(std::string_view line);
  // Waits, at most `limit`, until every queued line is written; false if
  // some are not.
  bool flush(std::chrono::milliseconds limit);

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace qw::devserver
