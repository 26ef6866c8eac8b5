#pragma once
// The JSON-RPC "tools/call" of the tool "receive" and its HTTP request.

#include <expected>

#include "app/waiter_error.hpp"
#include "cli/settings.hpp"
#include "transport/endpoint.hpp"
#include "transport/http_request.hpp"

namespace qw::receive {

// The request id; the matching response carries the same.
inline constexpr int kRequestId = 2;

std::expected<transport::HttpRequest, WaiterError> build_receive_request(
    const cli::Settings& settings, const transport::Endpoint& endpoint);

}  // namespace qw::receive
