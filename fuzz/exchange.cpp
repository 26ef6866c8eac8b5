// The HTTP exchange's reading of a reply (head, framing, JSON body or event
// stream), the reply being the fuzz input sent by a loopback peer in pieces.
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "pieces.hpp"
#include "http/exchange.hpp"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

struct Loopback {
  asio::io_context io{1};
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Loopback loopback;
  const auto input = qw::fuzz::split_input(data, size);
  auto& io = loopback.io;
  io.restart();

  tcp::socket client(io);
  tcp::socket server(io);
  client.connect(loopback.acceptor.local_endpoint());
  loopback.acceptor.accept(server);
  // Closed with a reset, so that a long run does not use up the local ports
  // in connections waiting out their close.
  client.set_option(tcp::socket::linger(true, 0));

  qw::http::HttpRequest request;
  request.target = "/mcp";
  request.body = "{}";
  std::optional<bool> finished;
  asio::co_spawn(io, qw::http::exchange(client, request),
                 [&](std::exception_ptr exception, auto) {
                   if (exception) std::abort();  // the exchange reports failures as values
                   finished = true;
                 });
  // The reply goes out piece by piece, then the peer closes.
  for (const auto piece : input.pieces) asio::write(server, asio::buffer(piece.data(), piece.size()));
  server.shutdown(tcp::socket::shutdown_send);
  io.run();
  if (!finished) std::abort();
  return 0;
}
