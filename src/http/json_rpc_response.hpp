#pragma once
// Recognising the JSON-RPC response that answers the run's one request.

#include <cstdint>

#include "json/document.hpp"

namespace qw::http {

// The id of the one JSON-RPC request a run sends; only a response carrying
// the same answers it.
inline constexpr std::int64_t kRequestId = 2;

// True for an object whose "id" is the integer kRequestId ("2" or 2.0 do not
// count) and that has a "result" or an "error" member.
bool is_matching_response(json::Node value);

}  // namespace qw::http
