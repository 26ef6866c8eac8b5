#include "receive/receive_result.hpp"

#include "core/return_if_error.hpp"
#include "json/json.hpp"

namespace qw::receive {
namespace {

WaiterError protocol_failure(std::string_view message) {
  return WaiterError::make(FailureCode::protocol_failed, message);
}

WaiterError failure_with_details(FailureCode code, std::string_view message,
                                 boost::json::value details) {
  auto error = WaiterError::make(code, message);
  error.body["details"] = std::move(details);
  return error;
}

ExitStatus tool_error_exit_status(std::string_view code) {
  if (code == "batch_exceeds_bounds") return ExitStatus::batch_exceeds_bounds;
  if (code == "subscription_not_found") return ExitStatus::subscription_not_found;
  if (code == "batch_no_longer_pending") return ExitStatus::batch_no_longer_pending;
  return ExitStatus::failure;
}

// The first "content" item of type "text", parsed from its "text" member.
std::expected<boost::json::value, WaiterError> payload_from_content(
    const boost::json::object& result) {
  const auto* content = result.if_contains("content");
  if (content == nullptr || !content->is_array()) {
    return std::unexpected(protocol_failure("receive result must contain a JSON object"));
  }
  for (const auto& item : content->get_array()) {
    const auto* object = item.if_object();
    if (object == nullptr) continue;
    const auto* type = object->if_contains("type");
    if (type == nullptr || !type->is_string() || type->get_string() != "text") continue;
    const auto* text = object->if_contains("text");
    std::string_view source = "{}";
    if (truthy(text)) {
      if (!text->is_string()) return std::unexpected(protocol_failure("tool text must be a string"));
      source = text->get_string();
    }
    auto payload = json::read(source);
    if (!payload) return std::unexpected(protocol_failure("invalid receive result JSON"));
    return std::move(*payload);
  }
  return std::unexpected(protocol_failure("receive result must contain a JSON object"));
}

bool is_complete_batch(const boost::json::object& payload) {
  const auto* events = payload.if_contains("events");
  const auto* batch_id = payload.if_contains("batch_id");
  const auto* ack = payload.if_contains("ack_after_handling");
  return events != nullptr && events->is_array() && !events->get_array().empty() &&
         batch_id != nullptr && batch_id->is_string() && ack != nullptr && *ack == *batch_id;
}

}  // namespace

bool truthy(const boost::json::value* value) {
  if (value == nullptr) return false;
  switch (value->kind()) {
    case boost::json::kind::null: return false;
    case boost::json::kind::bool_: return value->get_bool();
    case boost::json::kind::int64: return value->get_int64() != 0;
    case boost::json::kind::uint64: return value->get_uint64() != 0;
    case boost::json::kind::double_: return value->get_double() != 0.0;
    case boost::json::kind::string: return !value->get_string().empty();
    case boost::json::kind::array: return !value->get_array().empty();
    case boost::json::kind::object: return !value->get_object().empty();
  }
  return false;
}

std::expected<Outcome, WaiterError> interpret_receive_response(boost::json::object response) {
  if (auto* error = response.if_contains("error")) {
    return std::unexpected(
        failure_with_details(FailureCode::jsonrpc_error, "receive request failed", std::move(*error)));
  }
  auto* result_value = response.if_contains("result");
  if (result_value == nullptr || !result_value->is_object()) {
    return std::unexpected(protocol_failure("tools/call result must be an object"));
  }
  auto& result = result_value->get_object();

  // Same arena as the response, so that taking the payload moves it.
  boost::json::value payload_value(response.storage());
  if (auto* structured = result.if_contains("structuredContent");
      structured != nullptr && !structured->is_null()) {
    payload_value = std::move(*structured);
  } else {
    auto from_content = payload_from_content(result);
    QW_RETURN_IF_ERROR(from_content);
    payload_value = std::move(*from_content);
  }
  if (!payload_value.is_object()) {
    return std::unexpected(protocol_failure("receive result must contain a JSON object"));
  }
  auto& payload = payload_value.get_object();

  if (truthy(result.if_contains("isError"))) {
    const auto* code = payload.if_contains("code");
    const auto* message = payload.if_contains("message");
    if (code == nullptr || !code->is_string() || message == nullptr || !message->is_string()) {
      return std::unexpected(protocol_failure("tool error must contain a code and message"));
    }
    WaiterError error;
    error.exit_status = tool_error_exit_status(code->get_string());
    error.body = std::move(payload);
    return std::unexpected(std::move(error));
  }

  const auto* status = payload.if_contains("status");
  if (status != nullptr && status->is_string()) {
    if (status->get_string() == "superseded") return Outcome{std::move(payload), ExitStatus::superseded};
    if (status->get_string() == "events") {
      if (!is_complete_batch(payload)) {
        return std::unexpected(
            protocol_failure("events result is missing a batch or its acknowledgement"));
      }
      return Outcome{std::move(payload), ExitStatus::success};
    }
  }
  return std::unexpected(failure_with_details(FailureCode::unexpected_status,
                                              "waiting receive returned no batch",
                                              std::move(payload_value)));
}

}  // namespace qw::receive
