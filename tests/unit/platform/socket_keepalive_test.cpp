#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "platform/socket_keepalive.hpp"

namespace qw::platform {
namespace {

using boost::asio::ip::tcp;

int option(int socket, int level, int name) {
  int value = -1;
  socklen_t size = sizeof value;
  EXPECT_EQ(getsockopt(socket, level, name, &value, &size), 0);
  return value;
}

TEST(SocketKeepaliveTest, SetsTheTimingOnAConnectedSocket) {
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  const int handle = client.native_handle();
  ASSERT_EQ(option(handle, SOL_SOCKET, SO_KEEPALIVE), 0);

  const auto enabled = enable_keepalive(handle);
  ASSERT_TRUE(enabled.has_value()) << enabled.error().text;
  EXPECT_EQ(option(handle, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(option(handle, IPPROTO_TCP, TCP_KEEPIDLE), 60);
  EXPECT_EQ(option(handle, IPPROTO_TCP, TCP_KEEPINTVL), 10);
  EXPECT_EQ(option(handle, IPPROTO_TCP, TCP_KEEPCNT), 6);
}

}  // namespace
}  // namespace qw::platform
