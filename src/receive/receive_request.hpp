#pragma once
// The JSON-RPC "tools/call" of the tool "receive" and its HTTP request.

#include <expected>
#include <optional>
#include <string>

#include "core/waiter_error.hpp"
#include "http/endpoint.hpp"
#include "http/http_request.hpp"

namespace qw::receive {

// What the call asks of the server, as the run's settings decided it.
struct ReceiveArguments {
  std::string handle;
  std::optional<std::string> ack;  // absent or empty: nothing to acknowledge
  std::string max_events = "10";   // canonical integer texts
  std::string max_bytes = "16384";
  // The Authorization header value, when there is one.
  std::optional<std::string> authorization;
};

[[nodiscard]] std::expected<http::HttpRequest, WaiterError> build_receive_request(
    const ReceiveArguments& arguments, const http::Endpoint& endpoint);

}  // namespace qw::receive
