#pragma once
// The HTTP/1.1 exchange of a run on an open connection: the request goes out
// exactly as built, and the reply becomes the awaited JSON-RPC response.

#include <expected>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "core/waiter_error.hpp"
#include "http/http_request.hpp"
#include "json/document.hpp"

namespace qw::http {

// Sends `request` on `stream` and decodes the reply: a status of 400 or above
// fails as "HTTP <status>", an event stream goes through the SseDecoder,
// anything else is read whole as one JSON body. Reading stops at the awaited
// response; the rest of the reply is never read. Interim 1xx replies are
// passed over. Failures are not scrubbed here.
//
// Stream is the connected byte stream; exchange.cpp provides it for a TCP
// socket and for a TLS stream over one read ahead (ReadAheadSocket).
template <class Stream>
[[nodiscard]] boost::asio::awaitable<std::expected<json::Document, WaiterError>> exchange(
    Stream& stream, const HttpRequest& request);

// True when a Content-Type value announces an event stream: every byte a tab
// or printable ASCII, and "text/event-stream" somewhere in it, ignoring ASCII
// case.
bool is_event_stream(std::string_view content_type);

}  // namespace qw::http
