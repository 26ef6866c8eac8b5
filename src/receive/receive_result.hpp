#pragma once
// What the server's answer to the receive call means for the run.

#include <expected>

#include <optional>

#include "core/outcome.hpp"
#include "core/waiter_error.hpp"
#include "json/document.hpp"

namespace qw::receive {

// The truth value of an optional JSON member: absent/null false, numbers by
// value, texts, arrays and objects by non-emptiness.
bool truthy(std::optional<json::Node> value);

// A batch (exit 0) or "superseded" (exit 3), or the failure the answer means.
// `response` is an object.
[[nodiscard]] std::expected<Outcome, WaiterError> interpret_receive_response(json::Document response);

}  // namespace qw::receive
