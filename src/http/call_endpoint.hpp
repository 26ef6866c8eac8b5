#pragma once
// The one call of a run: connect, send the request, return the matching
// JSON-RPC response.

#include <expected>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "core/waiter_error.hpp"
#include "http/endpoint.hpp"
#include "http/http_request.hpp"
#include "json/document.hpp"
#include "platform/environment.hpp"

namespace qw::http {

// Opens a fresh connection, runs the exchange on it and returns the matched
// JSON-RPC response object, or a failure whose message has been scrubbed of
// the endpoint's sensitive values. `ca_file` matters only for https.
[[nodiscard]] boost::asio::awaitable<std::expected<json::Document, WaiterError>> call_endpoint(
    const Endpoint& endpoint, const std::optional<std::string>& ca_file, const HttpRequest& request,
    const platform::Environment& environment);

}  // namespace qw::http
