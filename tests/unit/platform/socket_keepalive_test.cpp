#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "platform/socket_keepalive.hpp"

namespace qw::platform {
namespace {

using boost::asio::ip::tcp;

#ifdef _WIN32
using OptionSize = int;
#else
using OptionSize = socklen_t;
#endif

int option(NativeSocket socket, int level, int name) {
  // Zero first: Windows may write a boolean option as a single byte.
  int value = 0;
  OptionSize size = sizeof value;
  // Windows declares the value a char*, POSIX a void*.
  EXPECT_EQ(getsockopt(socket, level, name, reinterpret_cast<char*>(&value), &size), 0);
  return value;
}

TEST(SocketKeepaliveTest, SetsTheTimingOnAConnectedSocket) {
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  tcp::socket client(io);
  client.connect(acceptor.local_endpoint());
  const NativeSocket handle = client.native_handle();
  ASSERT_EQ(option(handle, SOL_SOCKET, SO_KEEPALIVE), 0);

  const auto enabled = enable_keepalive(handle);
  ASSERT_TRUE(enabled.has_value()) << enabled.error().text;
  EXPECT_EQ(option(handle, SOL_SOCKET, SO_KEEPALIVE), 1);
#ifndef _WIN32
  // Windows sets the timing through an ioctl that cannot be read back.
  EXPECT_EQ(option(handle, IPPROTO_TCP, TCP_KEEPIDLE), 60);
  EXPECT_EQ(option(handle, IPPROTO_TCP, TCP_KEEPINTVL), 10);
  EXPECT_EQ(option(handle, IPPROTO_TCP, TCP_KEEPCNT), 6);
#endif
}

}  // namespace
}  // namespace qw::platform
