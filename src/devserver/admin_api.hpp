#pragma once
// The administrative interface beside the MCP endpoint, JSON in and out, so
// that a script or a test can create subscriptions, publish events, look at
// their state and queue faults:
//
//   GET    /admin/subscriptions            {"subscriptions": [handle, ...]}
//   POST   /admin/subscriptions            body {} or {"handle": h}; 201 {"handle": h}
//   GET    /admin/subscriptions/<handle>   the subscription's state
//   DELETE /admin/subscriptions/<handle>   its waiter gets "subscription_not_found"
//   POST   /admin/publish                  {"handle": h, "events": [any JSON, ...]}
//   GET    /admin/fail-next                {"faults": [fault, ...]}
//   POST   /admin/fail-next                queues one fault (see fault.hpp)
//   DELETE /admin/fail-next                drops every queued fault
//   POST   /admin/reset                    back to empty: no subscriptions, no faults
//
// Failures answer {"error": message} with a 4xx status.

#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "devserver/fault.hpp"
#include "devserver/subscriptions.hpp"

namespace qw::devserver {

inline constexpr std::string_view admin_prefix = "/admin/";

struct AdminResponse {
  unsigned status = 200;
  boost::json::value body;
  // Waiting receive calls that the change answered.
  std::vector<WaiterRelease> released;
  // The methods the resource allows, for a 405 answer.
  std::string_view allow;
  // The subscription the request concerned, for the access log.
  std::string handle;
};

// `path` is the request target without its query, still percent-encoded.
AdminResponse handle_admin_request(Subscriptions& subscriptions, FaultQueue& faults,
                                   std::string_view method, std::string_view path,
                                   std::string_view body);

}  // namespace qw::devserver
