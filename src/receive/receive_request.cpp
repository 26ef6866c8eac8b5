/*
 * Builds the HTTP POST that carries the receive call, with the JSON body put together by hand from
 * literal pieces and escaped values. The two limits are checked before the body is started, the
 * target and header values once the request is filled in, so a caller gets either a complete
 * request or an error.
 */
#include "receive/receive_request.hpp"

#include <optional>

#include "http/json_rpc_response.hpp"
#include "json/json.hpp"
#include "json/writers.hpp"
#include "text/ascii.hpp"

namespace qw::receive {
namespace {

// Goes into both the body's "_meta" and the mcp-protocol-version header, which therefore agree.
constexpr std::string_view kProtocolVersion = "2026-07-28";
constexpr std::string_view kClientName = "quorvalin-wait";
// The project version, given by the build.
constexpr std::string_view kClientVersion = QW_CLIENT_VERSION;

// A canonical integer text read back as a JSON number: exact within u64/i64,
// the nearest double beyond; nullopt beyond the double range.
std::optional<json::value> bound_number(const std::string& canonical) {
  auto number = json::read(canonical);
  if (!number || !number->is_number()) return std::nullopt;
  return number;
}

// Visible ASCII only: what an HTTP request target may carry.
bool is_valid_target(std::string_view target) {
  if (target.empty()) return false;
  for (const char c : target) {
    // Bytes beyond ASCII are refused whether char is signed (negative, so below 0x20) or unsigned
    // (0x80 and up).
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

}  // namespace

std::expected<http::HttpRequest, WaiterError> build_receive_request(
    const ReceiveArguments& arguments, const http::Endpoint& endpoint) {
  const auto max_events = bound_number(arguments.max_events);
  const auto max_bytes = bound_number(arguments.max_bytes);
  if (!max_events || !max_bytes) {
    return std::unexpected(
        WaiterError::make(FailureCode::protocol_failed, "cannot encode receive request"));
  }

  http::HttpRequest request;
  std::string& body = request.body;
  body.reserve(128);
  body += R"({"jsonrpc":"2.0","id":)";
  body += std::to_string(http::kRequestId);
  body += R"(,"method":"tools/call","params":{"_meta":{)";
  body += R"("io.modelcontextprotocol/clientCapabilities":{},)";
  body += R"("io.modelcontextprotocol/clientInfo":{"name":)";
  // The literals around these calls hold no quotes for the value; the call adds them.
  json::append_request_string(body, kClientName);
  body += R"(,"version":)";
  json::append_request_string(body, kClientVersion);
  body += R"(},"io.modelcontextprotocol/protocolVersion":)";
  json::append_request_string(body, kProtocolVersion);
  body += R"(},"arguments":{)";
  // An empty acknowledgement is left out just like an absent one. The comma written here is safe
  // to add because "handle" always follows.
  if (arguments.ack && !arguments.ack->empty()) {
    body += R"("ack":)";
    json::append_request_string(body, *arguments.ack);
    body += ',';
  }
  body += R"("handle":)";
  json::append_request_string(body, arguments.handle);
  body += R"(,"max_bytes":)";
  json::append_request_value(body, *max_bytes);
  body += R"(,"max_events":)";
  json::append_request_value(body, *max_events);
  // The first brace closes "arguments", the last two "params" and the message. With handle "h", no
  // acknowledgement and the default limits, the arguments read
  // {"handle":"h","max_bytes":16384,"max_events":10,"wait":true}.
  body += R"(,"wait":true},"name":"receive"}})";

  request.method = "POST";
  request.target = endpoint.target;
  // The last two headers repeat the method and tool name written in the body, so a change to
  // either must be made in both places.
  request.headers = {
      {"host", endpoint.authority()},
      {"content-type", "application/json"},
      {"accept", "application/json, text/event-stream"},
      {"mcp-protocol-version", std::string(kProtocolVersion)},
      {"mcp-method", "tools/call"},
      {"mcp-name", "receive"},
  };
  if (arguments.authorization) {
    request.headers.push_back({"authorization", *arguments.authorization, true});
  }

  if (!is_valid_target(request.target)) {
    return std::unexpected(transport_error("cannot encode HTTP request", {"invalid request target", {}}));
  }
  // Header names are literals above; the values come partly from outside, and a CR or LF in one
  // would end its header line early.
  for (const auto& header : request.headers) {
    if (!text::is_header_value(header.value)) {
      return std::unexpected(
          transport_error("cannot encode HTTP request", {"invalid HTTP header value", {}}));
    }
  }
  return request;
}

}  // namespace qw::receive
