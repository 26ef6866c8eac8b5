#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>

#include <string>
#include <system_error>

#include "platform/socket_keepalive.hpp"

namespace qw::platform {
namespace {

// The probe-count option of Windows 10 version 1703 and later; MinGW-w64's
// headers do not declare it yet.
#ifndef TCP_KEEPCNT
constexpr int TCP_KEEPCNT = 16;
#endif

ErrorChain socket_error(const char* what) {
  const int code = WSAGetLastError();
  return {std::string("cannot set ") + what,
          {std::system_category().message(code) + " (os error " + std::to_string(code) + ")"}};
}

}  // namespace

std::expected<void, ErrorChain> enable_keepalive(NativeSocket socket) {
  const auto handle = static_cast<SOCKET>(socket);
  // Turns keepalive on with the idle time and interval in milliseconds;
  // every Windows version since Vista takes it.
  tcp_keepalive timing{};
  timing.onoff = 1;
  timing.keepalivetime = kKeepaliveIdleSeconds * 1000;
  timing.keepaliveinterval = kKeepaliveIntervalSeconds * 1000;
  DWORD returned = 0;
  if (WSAIoctl(handle, SIO_KEEPALIVE_VALS, &timing, sizeof timing, nullptr, 0, &returned, nullptr, nullptr) != 0) {
    return std::unexpected(socket_error("SIO_KEEPALIVE_VALS"));
  }
  // The probe count is settable from Windows 10 version 1703 on; older
  // versions refuse the option and keep their fixed count of 10.
  const DWORD probes = kKeepaliveProbes;
  if (setsockopt(handle, IPPROTO_TCP, TCP_KEEPCNT, reinterpret_cast<const char*>(&probes), sizeof probes) != 0 &&
      WSAGetLastError() != WSAENOPROTOOPT && WSAGetLastError() != WSAEINVAL) {
    return std::unexpected(socket_error("TCP_KEEPCNT"));
  }
  return {};
}

}  // namespace qw::platform
