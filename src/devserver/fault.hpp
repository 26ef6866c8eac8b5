#pragma once
// Failures injected on demand: each queued fault changes how the next POST to
// the MCP endpoint is answered (or the next receive call on one subscription),
// so a client's handling of slow replies, HTTP errors, broken connections and
// malformed bodies can be exercised.

#include <chrono>
#include <deque>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

namespace qw::devserver {

struct Fault {
  // Waited before anything else happens.
  std::chrono::milliseconds delay{0};
  // Close the connection without answering.
  bool disconnect = false;
  // Answer with this status instead of handling the message.
  std::optional<unsigned> status;
  // Answer with these bytes instead of handling the message (status 200
  // unless `status` says otherwise).
  std::optional<std::string> body;
  // The Content-Type of `body`; an empty text sends no Content-Type at all.
  std::string content_type = "application/json";
  // Only a receive call on this subscription meets the fault; without it,
  // any POST does.
  std::optional<std::string> handle;

  // Whether the message is still handled normally once the delay is over.
  bool handles_message() const { return !disconnect && !status && !body; }
};

using FaultQueue = std::deque<Fault>;

// Reads {"delay_ms", "disconnect", "status", "body", "content_type",
// "handle"}; every member is optional but at least one besides "handle" must
// be given, and no other is allowed.
[[nodiscard]] std::expected<Fault, std::string> read_fault(const boost::json::value& description);

// Takes the first queued fault that a POST meets: `receive_handle` is the
// subscription of the receive call it carries, if it carries one.
std::optional<Fault> take_fault(FaultQueue& faults, std::optional<std::string_view> receive_handle);

boost::json::object fault_description(const Fault& fault);

}  // namespace qw::devserver
