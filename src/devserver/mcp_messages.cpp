/*
 * Turns a posted message into either a finished answer or a receive call for the caller to carry
 * out, and later wraps that call's outcome as the answer. Dispatch checks JSON syntax, then the
 * envelope, then params, then the method, then the tool and its arguments, and the first failure
 * decides the error code. A ReceiveCall carries the request id, which has to be passed to
 * receive_response so that the client can match the answer to its request. No state is kept
 * between messages, so a tool call is accepted without a preceding "initialize".
 */
#include "devserver/mcp_messages.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include <boost/json/serialize.hpp>

#include "devserver/json_body.hpp"
#include "devserver/server_info.hpp"

namespace qw::devserver {
namespace {

namespace json = boost::json;

// These codes are defined by JSON-RPC 2.0 and are part of the wire format, so they cannot be
// renumbered.
constexpr int parse_error = -32700;
constexpr int invalid_request = -32600;
constexpr int method_not_found = -32601;
constexpr int invalid_params = -32602;

// The id goes back with the JSON type it came in: a request with id "7" is answered with the text,
// not the number.
json::object response(const json::value& id, json::value result) {
  return json::object{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

json::object error_response(const json::value& id, int code, std::string_view message) {
  return json::object{{"jsonrpc", "2.0"},
                      {"id", id},
                      {"error", json::object{{"code", code}, {"message", message}}}};
}

ImmediateReply error_reply(const json::value& id, int code, std::string_view message) {
  return ImmediateReply{error_response(id, code, message)};
}

// JSON-RPC ids are texts or integers; MCP rules out null.
bool is_valid_id(const json::value& id) {
  return id.is_string() || id.is_int64() || id.is_uint64();
}

// A bound is a positive integer; a double that is integral counts too, as a
// client may write a huge bound that way. Bounds beyond 64 bits saturate.
std::optional<std::uint64_t> read_bound(const json::value& bound) {
  // The parser stores an integer as int64 whenever it fits and as uint64 only above that, so an
  // ordinary bound such as 10 is handled by the next branch.
  if (bound.is_uint64()) return bound.get_uint64() > 0 ? std::optional{bound.get_uint64()} : std::nullopt;
  if (bound.is_int64()) {
    const std::int64_t value = bound.get_int64();
    return value > 0 ? std::optional{static_cast<std::uint64_t>(value)} : std::nullopt;
  }
  if (bound.is_double()) {
    const double value = bound.get_double();
    // 2.5 fails the truncation test and 0.5 the lower limit, while 1e3 passes as 1000.
    if (!std::isfinite(value) || value < 1 || std::trunc(value) != value) return std::nullopt;
    // This is 2^64, which a double holds exactly, unlike the largest 64-bit integer. The
    // comparison must precede the cast, because converting an out-of-range double is undefined;
    // 1e30 becomes the maximum instead.
    constexpr double beyond_u64 = 18446744073709551616.0;
    if (value >= beyond_u64) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(value);
  }
  return std::nullopt;
}

// Stops at the first bad argument, and the caller puts the returned text into the error sent to
// the client. Members with other names are ignored.
std::expected<ReceiveArguments, std::string> read_receive_arguments(const json::value* given) {
  if (given == nullptr || !given->is_object()) return std::unexpected("arguments must be an object");
  const json::object& arguments = given->get_object();
  ReceiveArguments result;

  const json::value* handle = arguments.if_contains("handle");
  if (handle == nullptr || !handle->is_string()) return std::unexpected("handle must be a string");
  result.handle = std::string{handle->get_string()};

  // A null ack counts as absent, whereas a null bound or a null wait is refused below.
  if (const json::value* ack = arguments.if_contains("ack"); ack != nullptr && !ack->is_null()) {
    if (!ack->is_string()) return std::unexpected("ack must be a string");
    result.ack = std::string{ack->get_string()};
  }

  // Each name is paired with the field it fills, so both bounds share one check. An absent bound
  // leaves its field as ReceiveArguments initialised it.
  for (auto [name, bound] : {std::pair{"max_events", &result.max_events},
                             std::pair{"max_bytes", &result.max_bytes}}) {
    if (const json::value* given_bound = arguments.if_contains(name)) {
      const std::optional<std::uint64_t> value = read_bound(*given_bound);
      if (!value) return std::unexpected(std::string{name} + " must be a positive integer");
      *bound = *value;
    }
  }

  if (const json::value* wait = arguments.if_contains("wait")) {
    if (!wait->is_bool()) return std::unexpected("wait must be a boolean");
    result.wait = wait->get_bool();
  }
  return result;
}

// Keep this schema in step with read_receive_arguments, which does the actual checking and is
// slightly more lenient: it also takes a null ack.
json::value receive_tool_description() {
  json::object positive_integer{{"type", "integer"}, {"minimum", 1}};
  return json::object{
      {"name", "receive"},
      {"description",
       "Wait for the next batch of events on a subscription, acknowledging the previous one."},
      {"inputSchema",
       json::object{
           {"type", "object"},
           {"properties", json::object{{"handle", json::object{{"type", "string"}}},
                                       {"ack", json::object{{"type", "string"}}},
                                       {"max_events", positive_integer},
                                       {"max_bytes", positive_integer},
                                       {"wait", json::object{{"type", "boolean"}}}}},
           {"required", json::array{"handle"}}}}};
}

// A version named by the client is echoed without comparison; the server's own is sent when the
// member is missing or not a string.
json::value initialize_result(const json::object& params) {
  const json::value* requested = params.if_contains("protocolVersion");
  return json::object{
      {"protocolVersion", requested != nullptr && requested->is_string()
                              ? json::value(requested->get_string())
                              : json::value(protocol_version)},
      {"capabilities", json::object{{"tools", json::object{}}}},
      {"serverInfo", json::object{{"name", server_name}, {"version", server_version}}}};
}

// Picks the payload by the alternative held, so a new alternative in ReceiveOutcome needs an
// overload here. A failure has no "status" member; receive_response marks it with "isError"
// instead.
json::object tool_payload(const ReceiveOutcome& outcome) {
  struct Payload {
    json::object operator()(const Batch& batch) const {
      return {{"status", "events"},
              {"events", batch.events},
              {"batch_id", batch.id},
              {"ack_after_handling", batch.id}};
    }
    json::object operator()(const Superseded&) const { return {{"status", "superseded"}}; }
    json::object operator()(const NoEvents&) const { return {{"status", "empty"}}; }
    json::object operator()(const ToolFailure& failure) const {
      return {{"code", failure.code}, {"message", failure.message}};
    }
  };
  return std::visit(Payload{}, outcome);
}

}  // namespace

McpDispatch dispatch_mcp_message(std::string_view body) {
  const std::optional<json::value> message = parse_json_body(body);
  // Without readable JSON there is no id to echo, so nullptr becomes a JSON null id.
  if (!message) return error_reply(nullptr, parse_error, "Parse error");
  // An array is refused here too, so several requests cannot be posted as one batch.
  if (!message->is_object()) return error_reply(nullptr, invalid_request, "Invalid Request");
  const json::object& request = message->get_object();

  const json::value* id = request.if_contains("id");
  const json::value* version = request.if_contains("jsonrpc");
  const json::value* method = request.if_contains("method");
  const bool well_formed = version != nullptr && version->is_string() &&
                           version->get_string() == "2.0" && method != nullptr &&
                           method->is_string() && (id == nullptr || is_valid_id(*id));
  if (!well_formed) {
    // A usable id is echoed even when the rest is malformed: id 7 without "jsonrpc" gets error
    // -32600 for id 7, while id 1.5 is answered with null.
    return error_reply(id != nullptr && is_valid_id(*id) ? *id : json::value{}, invalid_request,
                       "Invalid Request");
  }
  // Notifications ("notifications/initialized" and the like) get no answer.
  if (id == nullptr) return ImmediateReply{};

  // Stands in for absent params. It is static so that the reference bound below stays valid, and
  // the later lookups need no null check.
  static const json::object no_params;
  const json::value* params_value = request.if_contains("params");
  // This comes before the method is looked at, so array params give -32602 even for an unknown
  // method.
  if (params_value != nullptr && !params_value->is_object()) {
    return error_reply(*id, invalid_params, "Invalid params: params must be an object");
  }
  const json::object& params = params_value != nullptr ? params_value->get_object() : no_params;

  const json::string& name = method->get_string();
  if (name == "initialize") return ImmediateReply{response(*id, initialize_result(params))};
  if (name == "ping") return ImmediateReply{response(*id, json::object{})};
  if (name == "tools/list") {
    return ImmediateReply{response(*id, json::object{{"tools", json::array{receive_tool_description()}}})};
  }
  if (name != "tools/call") return error_reply(*id, method_not_found, "Method not found");

  const json::value* tool = params.if_contains("name");
  if (tool == nullptr || !tool->is_string() || tool->get_string() != "receive") {
    return error_reply(*id, invalid_params, "Invalid params: unknown tool");
  }
  auto arguments = read_receive_arguments(params.if_contains("arguments"));
  if (!arguments) return error_reply(*id, invalid_params, "Invalid params: " + arguments.error());
  // The id is copied because the parsed message it points into is destroyed on return.
  return ReceiveCall{*id, std::move(*arguments)};
}

// A ToolFailure still travels as a JSON-RPC result, with "isError" true, rather than as a JSON-RPC
// error.
json::object receive_response(const json::value& id, const ReceiveOutcome& outcome) {
  json::object payload = tool_payload(outcome);
  // Serialise first: the payload is moved into "structuredContent" below and would be empty
  // afterwards.
  std::string text = json::serialize(payload);
  return response(
      id, json::object{{"content", json::array{json::object{{"type", "text"}, {"text", std::move(text)}}}},
                       {"structuredContent", std::move(payload)},
                       {"isError", std::holds_alternative<ToolFailure>(outcome)}});
}

// One "data:" line is enough because serialised JSON escapes line breaks inside strings. The blank
// line ends the event.
std::string event_stream_message(const json::object& message) {
  return "event: message\ndata: " + json::serialize(message) + "\n\n";
}

}  // namespace qw::devserver
