#pragma once
// Checks every request passes before it is served: the bearer token, when the
// server has one, the Origin header that browsers add, and, without a token,
// the Host header, so that a web page cannot drive a server on the loopback
// interface (DNS rebinding: a page's own host name made to point there).

#include <optional>
#include <string_view>

namespace qw::devserver {

// True when the Authorization header value is "Bearer <token>" (the scheme in
// any letter case). The token is compared in time independent of its content.
bool authorization_matches(std::optional<std::string_view> authorization, std::string_view token);

// True when there is no Origin header, or it names a loopback host:
// localhost, 127.0.0.1 or [::1], with any scheme and port.
bool origin_allowed(std::optional<std::string_view> origin);

// True when there is no Host header, or it names a loopback host as above,
// with or without a port.
bool host_allowed(std::optional<std::string_view> host);

}  // namespace qw::devserver
