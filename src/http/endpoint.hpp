#pragma once
// The validated endpoint URL and what the request and the connection need of it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/waiter_error.hpp"

namespace qw::http {

struct Endpoint {
  std::string url;     // normalized, without credentials
  std::string scheme;  // "http" or "https"
  std::string host;    // as serialized: lower-case domain, dotted IPv4 or "[v6]"
  std::optional<std::uint16_t> port;  // absent when none or the scheme's default
  std::string target;  // path plus "?query" when there is a query
  std::vector<std::string> sensitive_values;

  // Host header value: host, plus ":port" when a port is present.
  std::string authority() const;
  // host without the brackets of an IPv6 literal.
  std::string connect_host() const;
  // port, or 80 / 443 by scheme.
  std::uint16_t effective_port() const;
};

// `authorization` is the Authorization header value of the settings, if any.
[[nodiscard]] std::expected<Endpoint, WaiterError> parse_endpoint(std::string_view url_text,
                                                    const std::string* authorization);

}  // namespace qw::http
