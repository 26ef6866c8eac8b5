#pragma once
// What the server's answer to the receive call means for the run.

#include <expected>

#include <boost/json/value.hpp>

#include "core/outcome.hpp"
#include "core/waiter_error.hpp"

namespace qw::receive {

// The truth value of an optional JSON member: absent/null false, numbers by
// value, texts, arrays and objects by non-emptiness.
bool truthy(const boost::json::value* value);

// A batch (exit 0) or "superseded" (exit 3), or the failure the answer means.
[[nodiscard]] std::expected<Outcome, WaiterError> interpret_receive_response(boost::json::object response);

}  // namespace qw::receive
