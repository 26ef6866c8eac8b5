/*
 * Callers append lines to a bounded queue, and one detached thread takes the whole queue and
 * writes it out, so a slow stream costs log lines instead of blocking callers. One mutex guards
 * the queue and flags, and one condition variable signals both directions. A failed write turns
 * logging off for good.
 */
#include "devserver/log_writer.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace qw::devserver {

struct LogWriter::Shared {
  Shared(platform::OutputStream& sink, std::size_t queue_limit) : stream(sink), limit(queue_limit) {}

  // Must outlive the detached thread, which can still be writing after ~LogWriter returns.
  platform::OutputStream& stream;
  const std::size_t limit;
  std::mutex mutex;
  std::condition_variable changed;
  std::string queued;
  std::uint64_t dropped = 0;
  bool writing = false;
  bool off = false;
  bool stopping = false;

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopping || !queued.empty() || dropped > 0; });
      // True only once stopping is set, so pending text is written before the thread ends.
      if (queued.empty() && dropped == 0) return;
      std::string text;
      if (dropped > 0) {
        text = "quorvalin-devserver: " + std::to_string(dropped) +
               " log lines dropped: standard error was not read fast enough\n";
        dropped = 0;
      }
      text += queued;
      queued.clear();
      writing = true;
      lock.unlock();
      const bool written = stream.write_all(text).has_value();
      lock.lock();
      writing = false;
      if (!written) {
        off = true;
        queued.clear();
        dropped = 0;
      }
      changed.notify_all();
      if (off) return;
    }
  }
};

LogWriter::LogWriter(platform::OutputStream& stream, std::size_t queue_limit)
    : shared_(std::make_shared<Shared>(stream, queue_limit)) {
  std::thread([shared = shared_] { shared->run(); }).detach();
}

LogWriter::~LogWriter() {
  const std::lock_guard lock(shared_->mutex);
  shared_->stopping = true;
  shared_->changed.notify_all();
}

void LogWriter::write(std::string_view line) {
  const std::lock_guard lock(shared_->mutex);
  if (shared_->off) return;
  // The 1 is the newline: with limit 10 and 6 bytes queued, a 3-byte line fits and a 4-byte one is
  // dropped.
  if (shared_->queued.size() + line.size() + 1 > shared_->limit) {
    ++shared_->dropped;
    return;
  }
  shared_->queued += line;
  shared_->queued += '\n';
  shared_->changed.notify_all();
}

bool LogWriter::flush(std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, limit, [&] {
    // The queue is emptied before its text is written, so writing must be checked too.
    return shared_->off || (shared_->queued.empty() && shared_->dropped == 0 && !shared_->writing);
  });
}

}  // namespace qw::devserver
