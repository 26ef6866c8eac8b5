#pragma once
// Recognising the JSON-RPC response that answers the run's one request.

#include <boost/json/value.hpp>

namespace qw::transport {

// True for an object whose "id" is the integer 2 (the id every request of
// this program carries; "2" or 2.0 do not count) and that has a "result" or
// an "error" member.
bool is_matching_response(const boost::json::value& value);

}  // namespace qw::transport
