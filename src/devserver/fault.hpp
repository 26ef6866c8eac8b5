#pragma once
// Failures injected on demand: each queued fault changes how the next POST to
// the MCP endpoint is answered, so a client's handling of slow replies, HTTP
// errors, broken connections and malformed bodies can be exercised.

#include <chrono>
#include <deque>
#include <expected>
#include <optional>
#include <string>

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

  // Whether the message is still handled normally once the delay is over.
  bool handles_message() const { return !disconnect && !status && !body; }
};

using FaultQueue = std::deque<Fault>;

// Reads {"delay_ms", "disconnect", "status", "body", "content_type"}; every
// member is optional but at least one must be given, and no other is allowed.
std::expected<Fault, std::string> read_fault(const boost::json::value& description);

boost::json::object fault_description(const Fault& fault);

}  // namespace qw::devserver
