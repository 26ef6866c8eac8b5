#pragma once
// The JSON-RPC side of the MCP endpoint: what a posted message asks for, and
// the messages the server answers with. Pure functions of bytes and values.

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include "devserver/subscriptions.hpp"

namespace qw::devserver {

// Answered without looking at subscriptions. No message means the posted
// message was a notification: nothing to answer.
struct ImmediateReply {
  std::optional<boost::json::object> message;
};

// A well-formed "tools/call" of "receive".
struct ReceiveCall {
  boost::json::value id;
  ReceiveArguments arguments;
};

using McpDispatch = std::variant<ImmediateReply, ReceiveCall>;

// Reads one posted message: a parse error, an invalid request, an unknown
// method or tool, or bad arguments become JSON-RPC error responses.
McpDispatch dispatch_mcp_message(std::string_view body);

// The JSON-RPC response carrying a receive outcome as an MCP tool result:
// the payload as "structuredContent" and as the JSON text of a "text" item.
boost::json::object receive_response(const boost::json::value& id, const ReceiveOutcome& outcome);

// One server-sent event carrying a JSON-RPC message.
std::string event_stream_message(const boost::json::object& message);

}  // namespace qw::devserver
