/*
 * Sets the keepalive options on a POSIX socket one after another from a table, stopping at the
 * first one refused; those set before it stay set.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/socket_keepalive.hpp"

namespace qw::platform {

std::expected<void, ErrorChain> enable_keepalive(NativeSocket socket) {
#if defined(__APPLE__)
  // macOS has its own name for the idle time option; the error text says TCP_KEEPIDLE on both.
  constexpr int kIdleOption = TCP_KEEPALIVE;
#else
  constexpr int kIdleOption = TCP_KEEPIDLE;
#endif
  struct Option {
    int level;
    int name;
    int value;
    const char* text;
  };
  // With these values a silent, vanished peer is given up after about 60 + 6 * 10 = 120 seconds.
  const Option options[] = {
      {SOL_SOCKET, SO_KEEPALIVE, 1, "SO_KEEPALIVE"},
      {IPPROTO_TCP, kIdleOption, kKeepaliveIdleSeconds, "TCP_KEEPIDLE"},
      {IPPROTO_TCP, TCP_KEEPINTVL, kKeepaliveIntervalSeconds, "TCP_KEEPINTVL"},
      {IPPROTO_TCP, TCP_KEEPCNT, kKeepaliveProbes, "TCP_KEEPCNT"},
  };
  for (const auto& option : options) {
    if (setsockopt(socket, option.level, option.name, &option.value, sizeof option.value) != 0) {
      // Saved before the string work below, which may change errno.
      const int code = errno;
      return std::unexpected(ErrorChain{std::string("cannot set ") + option.text,
                                        {std::system_category().message(code) + " (os error " +
                                         std::to_string(code) + ")"}});
    }
  }
  return {};
}

}  // namespace qw::platform
