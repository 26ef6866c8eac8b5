#pragma once

#include <span>
#include <string>

#include "core/waiter_error.hpp"

namespace qw {

// Replaces every occurrence of each non-empty secret, in list order, by
// "[redacted]" in the "message" member (when it is a text).
WaiterError redact(WaiterError error, std::span<const std::string> secrets);

// The same replacement applied to one text.
void redact_text(std::string& text, std::span<const std::string> secrets);

}  // namespace qw
