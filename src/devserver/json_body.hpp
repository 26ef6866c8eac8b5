#pragma once
// Request bodies read as JSON, for the MCP endpoint and the admin interface.

#include <optional>
#include <string_view>

#include <boost/json/value.hpp>

namespace qw::devserver {

// One strict JSON value, nested as deeply as quorvalin-wait accepts (128
// levels), in the default memory resource so that parts of it can be kept.
std::optional<boost::json::value> parse_json_body(std::string_view body);

}  // namespace qw::devserver
