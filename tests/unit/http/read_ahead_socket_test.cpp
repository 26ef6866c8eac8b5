/*
 * Checks that ReadAheadSocket passes on a TCP stream unchanged whatever the size of the caller's
 * reads. A ScriptedServer on the same io_context writes the pieces and closes, while read_all
 * connects, wraps the socket and reads until an error. The test then compares the collected bytes,
 * the final error and the outcome of empty reads.
 */
#include "http/read_ahead_socket.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "http/socket_read_size.hpp"
#include "scripted_server.hpp"

namespace qw::http {
namespace {

namespace asio = boost::asio;

// What a client reading through the socket in reads of `read_size` gets:
// every byte, in order, then the end of the stream with nothing more.
struct Received {
  std::string bytes;
  boost::system::error_code end;
  std::size_t after_end = 0;
  bool empty_read_took_nothing = false;
};

// read_size must be above zero: with an empty buffer each read would finish without an error and
// the loop would not end.
Received read_all(const std::vector<std::string>& pieces, std::size_t read_size) {
  asio::io_context io;
  test::ServerScript script;
  script.reply = pieces;
  // The client sends no request, so a server that waited for one would leave both sides waiting.
  script.reply_at_once = true;
  test::ScriptedServer server{io, script};
  Received received;
  // The closure is a temporary that lives until this statement ends, after io.run() has returned,
  // so the coroutine's captured references stay valid.
  test::run_until_done(io, [&]() -> asio::awaitable<void> {
    asio::ip::tcp::socket connected{io};
    co_await connected.async_connect(server.endpoint(), asio::use_awaitable);
    ReadAheadSocket socket{std::move(connected)};
    std::vector<char> buffer(read_size);
    for (;;) {
      // A read of no bytes completes at once and takes nothing out.
      const auto [empty_error, empty] =
          co_await socket.async_read_some(asio::mutable_buffer(), asio::as_tuple(asio::use_awaitable));
      received.empty_read_took_nothing = !empty_error && empty == 0;
      const auto [error, read] =
          co_await socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
      // Appended before the error is looked at, so bytes that came along with an error would show
      // up in the comparison.
      received.bytes.append(buffer.data(), read);
      if (error) {
        received.end = error;
        received.after_end = read;
        break;
      }
    }
  }());
  return received;
}

TEST(ReadAheadSocketTest, HandsOutEveryByteInOrderWhateverTheSizeOfReads) {
  // More than one read ahead's worth, in pieces that end anywhere.
  std::string large(kSocketReadSize + 70'001, '\0');
  // Neighbouring bytes differ, so a lost or repeated byte shows: i = 0 to 4 gives a, h, o, v, c,
  // and the pattern repeats after 26.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>('a' + i * 7 % 26);
  const std::vector<std::string> small = {"HTTP/1.1 200 OK\r\n", "Content-Length: 2\r\n\r\n", "{}"};
  const std::vector<std::string> several = {"HTTP/1.1 200 OK\r\n", large, "x", std::string(17 * 1024, 'z')};
  const struct {
    const std::vector<std::string>& pieces;
    std::size_t read_size;
  } cases[] = {{small, 1}, {several, 16 * 1024 + 5}, {several, kSocketReadSize + 3}};

  for (const auto& [pieces, read_size] : cases) {
    SCOPED_TRACE(read_size);
    std::string expected;
    for (const auto& piece : pieces) expected += piece;
    const Received received = read_all(pieces, read_size);
    // Compared inside EXPECT_TRUE so that a failure prints two sizes and not the large strings.
    EXPECT_TRUE(received.bytes == expected) << received.bytes.size() << " of " << expected.size() << " bytes";
    EXPECT_EQ(received.end, asio::error::eof);
    EXPECT_EQ(received.after_end, 0u);
    EXPECT_TRUE(received.empty_read_took_nothing);
  }
}

}  // namespace
}  // namespace qw::http
