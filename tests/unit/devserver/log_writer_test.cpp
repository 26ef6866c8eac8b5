/*
 * Checks that LogWriter does not hold up its callers when standard error is slow or closed.
 * HeldStream blocks the writer's own thread inside write_all until the test releases it, so the
 * test decides what is queued and when.
 */
#include "devserver/log_writer.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace qw::devserver {
namespace {

using namespace std::chrono_literals;

// A standard error whose reader reads only when let, or has gone.
class HeldStream final : public platform::OutputStream {
 public:
  std::expected<void, std::string> write_all(std::string_view bytes) override {
    std::unique_lock lock(mutex_);
    // Counted before the wait, so that a test can tell when the writer is blocked in here.
    ++writes_;
    // Waiting gives up the mutex, which lets release() and writes() get in.
    released_.wait(lock, [&] { return open_; });
    if (gone_) return std::unexpected(std::string{"Broken pipe (os error 32)"});
    text_ += bytes;
    return {};
  }
  void release() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    released_.notify_all();
  }
  // Does not wake a blocked writer; the stream must also be released before the error is returned.
  void go_away() {
    const std::lock_guard lock(mutex_);
    gone_ = true;
  }
  std::string text() {
    const std::lock_guard lock(mutex_);
    return text_;
  }
  int writes() {
    const std::lock_guard lock(mutex_);
    return writes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool open_ = false;
  bool gone_ = false;
  int writes_ = 0;
  std::string text_;
};

TEST(LogWriterTest, AStreamThatIsNotReadDropsLinesAndCountsThem) {
  HeldStream stream;
  LogWriter writer{stream, 14};
  writer.write("first");  // taken by the writer, which then waits on the stream
  while (stream.writes() == 0) std::this_thread::yield();
  writer.write("0123456789");  // queued: 11 of 14 bytes
  // Neither line fits beside the 11 queued bytes: with line feeds they need 8 and 4, making 19 and
  // 15.
  writer.write("dropped");
  writer.write("too");
  EXPECT_FALSE(writer.flush(10ms));
  stream.release();
  EXPECT_TRUE(writer.flush(10s));
  EXPECT_EQ(stream.text(),
            "first\n"
            "quorvalin-devserver: 2 log lines dropped: standard error was not read fast enough\n"
            "0123456789\n");
}

TEST(LogWriterTest, AStreamWhoseReaderWentAwayTurnsTheLogOff) {
  HeldStream stream;
  stream.go_away();
  stream.release();
  LogWriter writer{stream, 1024};
  writer.write("lost");
  EXPECT_TRUE(writer.flush(10s));
  writer.write("never tried");
  EXPECT_TRUE(writer.flush(10s));
  // The failed write is the only one: the second line did not reach the stream, yet flush still
  // reported success.
  EXPECT_EQ(stream.writes(), 1);
}

}  // namespace
}  // namespace qw::devserver
