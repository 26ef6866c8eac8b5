/*
 * Plays the server side of one connection inside the test's own io_context. The constructor starts
 * serve(), which accepts one client, does the TLS handshake if a context is set, and passes the
 * plain or TLS stream to play(). That reads the request unless told not to, writes the scripted
 * pieces and then closes, waits or keeps writing. run_until_done drives server and client together
 * on the calling thread and stops when the client ends.
 */
#include "scripted_server.hpp"

#include <algorithm>
#include <cctype>
#include <exception>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

namespace qw::test {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Used as a completion handler, so what it throws leaves through io.run() and reaches the test.
void rethrow_failure(const std::exception_ptr& failure) {
  if (failure) std::rethrow_exception(failure);
}

std::size_t content_length_of(std::string head) {
  std::ranges::transform(head, head.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto at = head.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  // 17 is the length of the search text, line break included. stoul skips the space before the
  // number and stops at the carriage return.
  return std::stoul(head.substr(at + 17));
}

template <class Stream>
asio::awaitable<std::string> read_request(Stream& socket) {
  std::string request;
  const auto head_size =
      co_await asio::async_read_until(socket, asio::dynamic_buffer(request), "\r\n\r\n", asio::use_awaitable);
  // async_read_until may already have taken body bytes in. With a head of 60, a length of 5 and 62
  // bytes read, 3 are still to come.
  const auto total = head_size + content_length_of(request.substr(0, head_size));
  if (request.size() < total) {
    co_await asio::async_read(socket, asio::dynamic_buffer(request), asio::transfer_exactly(total - request.size()),
                              asio::use_awaitable);
  }
  co_return request;
}

template <class Stream>
asio::awaitable<void> play(Stream& stream, const ServerScript& script, std::string& received) {
  // Assigned only once the request is whole, so received() stays empty until then.
  if (!script.reply_at_once) received = co_await read_request(stream);
  for (const auto& piece : script.reply) {
    // as_tuple turns a failed write into a value, so a client that leaves early ends the script
    // quietly and fails no test.
    auto [error, written] = co_await asio::async_write(stream, asio::buffer(piece), asio::as_tuple(asio::use_awaitable));
    if (error) co_return;
    // Give the client a turn, so that pieces tend to arrive apart.
    co_await asio::post(stream.get_executor(), asio::use_awaitable);
  }
  switch (script.after) {
    case AfterReply::close:
      break;
    case AfterReply::hold_open: {
      // This wait does not expire. The suspended coroutine keeps the stream open, and io.stop()
      // lets run() return regardless.
      asio::steady_timer forever{stream.get_executor(), asio::steady_timer::time_point::max()};
      co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
      break;
    }
    case AfterReply::keep_streaming:
      for (;;) {
        // The 7 leaves out the literal's terminating null. No blank line is sent, so these
        // comments complete no event.
        auto [error, written] =
            co_await asio::async_write(stream, asio::buffer(": ping\n", 7), asio::as_tuple(asio::use_awaitable));
        if (error) break;
      }
      break;
  }
}

}  // namespace

// Port 0 lets the system choose a free port, and the acceptor listens from here on, so endpoint()
// can be used at once.
ScriptedServer::ScriptedServer(asio::io_context& io, ServerScript script, asio::ip::address address)
    : acceptor_(io, tcp::endpoint{address, 0}), script_(std::move(script)) {
  // The coroutine works on this object's members, so the server must neither move nor be destroyed
  // while io runs it.
  asio::co_spawn(io, serve(), rethrow_failure);
}

asio::awaitable<void> ScriptedServer::serve() {
  auto socket = co_await acceptor_.async_accept(asio::use_awaitable);
  if (script_.tls == nullptr) {
    co_await play(socket, script_, received_);
    co_return;
  }
  // The context is borrowed through the pointer and must still exist when the client is accepted.
  asio::ssl::stream<tcp::socket> stream{std::move(socket), *script_.tls};
  // A client that rejects the server's certificate ends the connection here.
  if (auto [error] = co_await stream.async_handshake(asio::ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
      error) {
    co_return;
  }
  co_await play(stream, script_, received_);
}

void run_until_done(asio::io_context& io, asio::awaitable<void> client) {
  asio::co_spawn(io, std::move(client), [&io](const std::exception_ptr& failure) {
    // Stopped before the rethrow, so a server that is still waiting or streaming cannot keep run()
    // going. A stopped context runs nothing more until it is restarted.
    io.stop();
    rethrow_failure(failure);
  });
  io.run();
}

}  // namespace qw::test
