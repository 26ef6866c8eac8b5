/*
 * Routes one administrative request to a reading or change of the subscriptions and the fault
 * queue, and describes the result as an AdminResponse. Bodies that are read are checked before
 * anything changes, so a malformed one leaves both untouched. Nothing is sent or saved here: the
 * HTTP server first persists the subscription changes, then wakes the held receive calls listed in
 * released, so a path that gets releases from the model must hand them on. Responses are filled by
 * position: status, body, released, allow, handle.
 */
#include "devserver/admin_api.hpp"

#include <optional>
#include <string>
#include <utility>

#include "devserver/json_body.hpp"
#include "text/ascii.hpp"

namespace qw::devserver {
namespace {

namespace json = boost::json;

AdminResponse failure(unsigned status, std::string_view message) {
  return AdminResponse{status, json::object{{"error", message}}, {}, {}, {}};
}

// The response keeps pointing at the caller's text, so that text must outlive it; the callers here
// pass literals.
AdminResponse method_not_allowed(std::string_view allow) {
  AdminResponse response = failure(405, "method not allowed");
  response.allow = allow;
  return response;
}

// Undoes %XX escapes; other bytes, "+" included, pass unchanged. The result is empty when an
// escape is cut short or has a non-hex digit. "a%2Fb" becomes "a/b", since 2 * 16 + 15 = 47.
std::optional<std::string> percent_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded.push_back(text[i]);
      continue;
    }
    // Both digits must lie inside the text: in "a%4", i is 1 and i + 2 equals the size 3, so it is
    // refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = qw::text::hex_digit_value(static_cast<unsigned char>(text[i + 1]));
    const int low = qw::text::hex_digit_value(static_cast<unsigned char>(text[i + 2]));
    if (high < 0 || low < 0) return std::nullopt;
    decoded.push_back(static_cast<char>(high * 16 + low));
    // Lands on the second digit; the loop's own step then moves past it.
    i += 2;
  }
  return decoded;
}

// The request body as a JSON object; an empty body counts as {} when allowed.
std::expected<json::object, AdminResponse> read_object(std::string_view body, bool empty_allowed) {
  if (body.empty() && empty_allowed) return json::object{};
  std::optional<json::value> value = parse_json_body(body);
  if (!value || !value->is_object()) {
    return std::unexpected(failure(400, "the body must be a JSON object"));
  }
  return std::move(value->get_object());
}

json::value state_description(const SubscriptionState& state) {
  // Stays JSON null when no batch is pending, so the "pending_batch" member is present either way.
  json::value pending;
  if (state.pending) {
    pending = json::object{{"batch_id", state.pending->id}, {"events", state.pending->events}};
  }
  return json::object{{"handle", state.handle},
                      {"queued_events", state.queued_events},
                      {"pending_batch", std::move(pending)},
                      {"waiting", state.waiting},
                      {"batches_sealed", state.batches_sealed},
                      {"batches_acknowledged", state.batches_acknowledged}};
}

AdminResponse list_subscriptions(const Subscriptions& subscriptions) {
  json::array handles;
  for (const std::string& handle : subscriptions.handles()) handles.emplace_back(handle);
  return AdminResponse{200, json::object{{"subscriptions", std::move(handles)}}, {}, {}, {}};
}

AdminResponse create_subscription(Subscriptions& subscriptions, std::string_view body) {
  auto request = read_object(body, true);
  if (!request) return request.error();
  std::optional<std::string> handle;
  if (const json::value* given = request->if_contains("handle")) {
    if (!given->is_string()) return failure(400, "handle must be a string");
    handle = std::string{given->get_string()};
  }
  // Without a "handle" member the model gets an empty optional, and the handle it settled on comes
  // back in created.
  auto created = subscriptions.create(handle);
  if (!created) {
    AdminResponse refused = failure(created.error().status, created.error().message);
    refused.handle = handle.value_or(std::string{});
    return refused;
  }
  return AdminResponse{201, json::object{{"handle", *created}}, {}, {}, *created};
}

AdminResponse subscription_resource(Subscriptions& subscriptions, std::string_view method,
                                    const std::string& handle) {
  if (method == "GET") {
    const auto state = subscriptions.state(handle);
    if (!state) return failure(404, "no subscription with handle \"" + handle + "\"");
    return AdminResponse{200, state_description(*state), {}, {}, {}};
  }
  if (method == "DELETE") {
    auto released = subscriptions.remove(handle);
    if (!released) return failure(released.error().status, released.error().message);
    return AdminResponse{200, json::object{{"deleted", handle}}, std::move(*released), {}, {}};
  }
  return method_not_allowed("GET, DELETE");
}

AdminResponse publish(Subscriptions& subscriptions, std::string_view body) {
  auto request = read_object(body, false);
  if (!request) return request.error();
  const json::value* handle = request->if_contains("handle");
  const json::value* events = request->if_contains("events");
  if (handle == nullptr || !handle->is_string()) return failure(400, "handle must be a string");
  if (events == nullptr || !events->is_array()) return failure(400, "events must be an array");
  auto released = subscriptions.publish(handle->get_string(), events->get_array());
  // The state is read back after the publish, so its counts already reflect it. The dereference
  // relies on a successful publish leaving the subscription in place.
  AdminResponse response =
      released ? AdminResponse{200, state_description(*subscriptions.state(handle->get_string())),
                               std::move(*released), {}, {}}
               : failure(released.error().status, released.error().message);
  response.handle = handle->get_string();
  return response;
}

// GET, and POST and DELETE once they have acted, share the listing at the end: a POST answers with
// the whole queue, its own fault last, and a DELETE with an empty list.
AdminResponse fault_resource(FaultQueue& faults, std::string_view method, std::string_view body) {
  if (method == "POST") {
    auto request = read_object(body, false);
    if (!request) return request.error();
    auto fault = read_fault(*request);
    if (!fault) return failure(400, fault.error());
    faults.push_back(std::move(*fault));
  } else if (method == "DELETE") {
    faults.clear();
  } else if (method != "GET") {
    return method_not_allowed("GET, POST, DELETE");
  }
  json::array queued;
  for (const Fault& fault : faults) queued.emplace_back(fault_description(fault));
  return AdminResponse{200, json::object{{"faults", std::move(queued)}}, {}, {}, {}};
}

AdminResponse reset(Subscriptions& subscriptions, FaultQueue& faults) {
  std::vector<WaiterRelease> released = subscriptions.reset();
  // Faults go too, so one queued earlier cannot hit a call made after the reset.
  faults.clear();
  return AdminResponse{200, json::object{{"faults", json::array{}}, {"subscriptions", json::array{}}},
                       std::move(released), {}, {}};
}

}  // namespace

AdminResponse handle_admin_request(Subscriptions& subscriptions, FaultQueue& faults,
                                   std::string_view method, std::string_view path,
                                   std::string_view body) {
  // The prefix ends in a slash, so "/admin/publish" leaves "publish". Resources and methods are
  // compared exactly: "publish/" is a 404, and HEAD on a known resource is a 405.
  if (!path.starts_with(admin_prefix)) return failure(404, "no such admin resource");
  const std::string_view resource = path.substr(admin_prefix.size());
  constexpr std::string_view subscriptions_path = "subscriptions";

  if (resource == subscriptions_path) {
    if (method == "GET") return list_subscriptions(subscriptions);
    if (method == "POST") return create_subscription(subscriptions, body);
    return method_not_allowed("GET, POST");
  }
  // At least one character must follow the slash, so "subscriptions/" and "subscriptionsX" both
  // fall through to the final 404. The size test comes first and keeps the index in range.
  if (resource.starts_with(subscriptions_path) && resource.size() > subscriptions_path.size() + 1 &&
      resource[subscriptions_path.size()] == '/') {
    const std::string_view encoded_handle = resource.substr(subscriptions_path.size() + 1);
    // Checked before decoding, so that a slash belonging to the handle can still be written as
    // %2F; in the decoded text the two could not be told apart.
    if (encoded_handle.find('/') != std::string_view::npos) return failure(404, "no such admin resource");
    const std::optional<std::string> handle = percent_decode(encoded_handle);
    if (!handle) return failure(400, "invalid percent-encoding in the handle");
    AdminResponse response = subscription_resource(subscriptions, method, *handle);
    // Set here for every outcome, so that 404 and 405 answers name the handle in the log too.
    response.handle = *handle;
    return response;
  }
  if (resource == "publish") {
    if (method != "POST") return method_not_allowed("POST");
    return publish(subscriptions, body);
  }
  if (resource == "fail-next") return fault_resource(faults, method, body);
  if (resource == "reset") {
    if (method != "POST") return method_not_allowed("POST");
    return reset(subscriptions, faults);
  }
  return failure(404, "no such admin resource");
}

}  // namespace qw::devserver
