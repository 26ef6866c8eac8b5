#pragma once
// A loopback HTTP server for one connection (plain or TLS) that reads the
// request whole and answers with scripted raw bytes, for tests of the client side.

#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

namespace qw::test {

// What the server does once its reply has been written.
enum class AfterReply {
  close,           // closes the connection
  hold_open,       // keeps the connection open and silent
  keep_streaming,  // keeps sending comment lines until the client goes away
};

struct ServerScript {
  std::vector<std::string> reply;  // written in order, one write each
  AfterReply after = AfterReply::close;
  // Replies as soon as the connection is there, without reading anything.
  bool reply_at_once = false;
  // When set, the connection is TLS with this server context first.
  boost::asio::ssl::context* tls = nullptr;
};

class ScriptedServer {
 public:
  ScriptedServer(boost::asio::io_context& io, ServerScript script,
                 boost::asio::ip::address address = boost::asio::ip::address_v4::loopback());

  boost::asio::ip::tcp::endpoint endpoint() const { return acceptor_.local_endpoint(); }
  // The request bytes exactly as they arrived: head and Content-Length body.
  const std::string& received() const { return received_; }

 private:
  boost::asio::awaitable<void> serve();

  boost::asio::ip::tcp::acceptor acceptor_;
  ServerScript script_;
  std::string received_;
};

// Runs `io` until `client` has finished, rethrowing what any task threw.
void run_until_done(boost::asio::io_context& io, boost::asio::awaitable<void> client);

}  // namespace qw::test
