#pragma once
// TCP keepalive on the connection's socket. The program waits without a time
// limit while the server holds the request; probes keep idle paths through
// load balancers and NATs open, and a peer that vanished ends the connection
// with an error instead of leaving the wait to last forever.

#include <cstdint>
#include <expected>

#include "base/error_chain.hpp"

namespace qw::platform {

#if defined(_WIN32)
using NativeSocket = std::uintptr_t;  // a SOCKET
#else
using NativeSocket = int;  // a file descriptor
#endif

// The first probe goes out after this much silence, then one every interval;
// the connection is given up after this many unanswered probes.
inline constexpr int kKeepaliveIdleSeconds = 60;
inline constexpr int kKeepaliveIntervalSeconds = 10;
inline constexpr int kKeepaliveProbes = 6;

// Turns keepalive on for a connected TCP socket with the timing above. On
// Windows versions that cannot set the probe count, their fixed count stays.
[[nodiscard]] std::expected<void, ErrorChain> enable_keepalive(NativeSocket socket);

}  // namespace qw::platform
