#pragma once
// Request bodies read as JSON, for the MCP endpoint and the admin interface.

#include <optional>
#include <string_view>

#include <boost/json/value.hpp>

namespace qw::devserver {

// One strict JSON value, read by quorvalin-wait's own reader (nested at most
// 128 levels, no number beyond the double range), in the default memory
// resource so that parts of it can be kept. nullopt also when memory runs out.
std::optional<boost::json::value> parse_json_body(std::string_view body);

}  // namespace qw::devserver
