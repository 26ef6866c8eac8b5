// The HTTP exchange's reading of a reply (head, framing, JSON body or event
// stream), the reply being the fuzz input sent by a loopback peer in pieces.
#include <cstdlib>
#include <string_view>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "pieces.hpp"
#include "http/exchange.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Every socket operation is asynchronous: libFuzzer's timeout alarm
// interrupts blocking calls, which would then fail with EINTR.
constexpr auto kErrorAsValue = asio::as_tuple(asio::use_awaitable);

struct Loopback {
  asio::io_context io{1};
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
};

// The peer: accepts, sends the reply piece by piece, then closes its side.
// The exchange may end (and close) before the whole reply is sent.
asio::awaitable<void> serve(tcp::acceptor& acceptor, const std::vector<std::string_view>& pieces) {
  auto [accept_error, server] = co_await acceptor.async_accept(kErrorAsValue);
  if (accept_error) std::abort();
  for (const auto piece : pieces) {
    auto [error, written] = co_await asio::async_write(server, asio::buffer(piece.data(), piece.size()), kErrorAsValue);
    if (error) co_return;
  }
  boost::system::error_code ignored;
  server.shutdown(tcp::socket::shutdown_send, ignored);
}

asio::awaitable<void> request(tcp::endpoint peer) {
  tcp::socket client(co_await asio::this_coro::executor);
  auto [connect_error] = co_await client.async_connect(peer, kErrorAsValue);
  if (connect_error) std::abort();
  // Closed with a reset, so that a long run does not use up the local ports
  // in connections waiting out their close.
  client.set_option(tcp::socket::linger(true, 0));
  qw::http::HttpRequest request;
  request.target = "/mcp";
  request.body = "{}";
  (void)co_await qw::http::exchange(client, request);
}

void abort_on_exception(std::exception_ptr exception) {
  if (exception) std::abort();  // the exchange reports failures as values
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Loopback loopback;
  const auto input = qw::fuzz::split_input(data, size);
  auto& io = loopback.io;
  io.restart();
  asio::co_spawn(io, serve(loopback.acceptor, input.pieces), abort_on_exception);
  asio::co_spawn(io, request(loopback.acceptor.local_endpoint()), abort_on_exception);
  io.run();
  return 0;
}
