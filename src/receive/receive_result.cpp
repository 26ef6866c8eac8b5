/*
 * Turns the server's answer into an outcome with an exit status or into a failure. An answer with
 * an error member fails at once; otherwise the payload is taken from structuredContent or, when
 * that is absent or null, parsed from the first text item of content. A result flagged as an error
 * then becomes a failure built from the payload, and any other payload is judged by its status.
 * The checks run in this order, so an earlier one decides when several apply.
 */
#include "receive/receive_result.hpp"

#include "base/return_if_error.hpp"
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

// The comparison is exact; a code not listed here, an empty one included, gives the general
// failure status.
ExitStatus tool_error_exit_status(std::string_view code) {
  if (code == "batch_exceeds_bounds") return ExitStatus::batch_exceeds_bounds;
  if (code == "subscription_not_found") return ExitStatus::subscription_not_found;
  if (code == "batch_no_longer_pending") return ExitStatus::batch_no_longer_pending;
  return ExitStatus::failure;
}

// The first "content" item of type "text", read from its "text" member.
std::expected<json::Document, WaiterError> payload_from_content(json::Node result) {
  const auto content = result.find("content");
  if (!content || !content->is_array()) {
    return std::unexpected(protocol_failure("receive result must contain a JSON object"));
  }
  std::optional<json::Node> text_item;
  content->for_each_element([&](json::Node item) {
    // The walk goes on after a match, so a text_item already set makes later items pass unread and
    // the first match wins.
    if (text_item || !item.is_object()) return;
    const auto type = item.find("type");
    if (type && type->is_string() && type->as_string() == "text") text_item = item;
  });
  if (!text_item) return std::unexpected(protocol_failure("receive result must contain a JSON object"));
  const auto text = text_item->find("text");
  // An absent, null or empty text stands for an empty object. That passes the object check in
  // interpret_receive_response but, having no status, ends as unexpected_status, or as a protocol
  // failure when isError is set.
  std::string_view source = "{}";
  if (truthy(text)) {
    if (!text->is_string()) return std::unexpected(protocol_failure("tool text must be a string"));
    source = text->as_string();
  }
  auto payload = json::read_document(source);
  if (!payload) return std::unexpected(protocol_failure("invalid receive result JSON"));
  return std::move(*payload);
}

// A batch needs at least one event, and its acknowledgement must equal its id: batch_id "b1" with
// ack_after_handling "b2" is refused.
bool is_complete_batch(json::Node payload) {
  const auto events = payload.find("events");
  const auto batch_id = payload.find("batch_id");
  const auto ack = payload.find("ack_after_handling");
  return events && events->is_array() && !events->empty() && batch_id && batch_id->is_string() && ack &&
         ack->is_string() && ack->as_string() == batch_id->as_string();
}

}  // namespace

bool truthy(std::optional<json::Node> value) {
  if (!value) return false;
  switch (value->kind()) {
    case json::Kind::null: return false;
    case json::Kind::boolean: return value->as_bool();
    case json::Kind::unsigned_integer: return value->as_unsigned() != 0;
    case json::Kind::negative_integer: return true;
    case json::Kind::number: return value->as_double() != 0.0;
    case json::Kind::string: return !value->as_string().empty();
    case json::Kind::array:
    case json::Kind::object: return !value->empty();
  }
  return false;
}

std::expected<Outcome, WaiterError> interpret_receive_response(json::Document response) {
  const json::Node message = response.root();
  if (const auto error = message.find("error")) {
    return std::unexpected(failure_with_details(FailureCode::jsonrpc_error, "receive request failed", error->to_value()));
  }
  const auto result = message.find("result");
  if (!result || !result->is_object()) {
    return std::unexpected(protocol_failure("tools/call result must be an object"));
  }

  // The payload stays where it was read, in the response's own document,
  // unless it comes from a text, which is a document of its own.
  std::optional<json::Document> payload_document;
  if (const auto structured = result->find("structuredContent"); structured && !structured->is_null()) {
    // result is a node of the document moved here and is read again below for isError, so
    // rooted_at must leave the nodes' storage in place.
    payload_document = std::move(response).rooted_at(*structured);
  } else {
    auto from_content = payload_from_content(*result);
    QW_RETURN_IF_ERROR(from_content);
    payload_document = std::move(*from_content);
  }
  const json::Node payload = payload_document->root();
  if (!payload.is_object()) {
    return std::unexpected(protocol_failure("receive result must contain a JSON object"));
  }

  // Checked before status, so a flagged result is a failure even if its payload says "events".
  if (truthy(result->find("isError"))) {
    const auto code = payload.find("code");
    const auto error_message = payload.find("message");
    if (!code || !code->is_string() || !error_message || !error_message->is_string()) {
      return std::unexpected(protocol_failure("tool error must contain a code and message"));
    }
    WaiterError error;
    error.exit_status = tool_error_exit_status(code->as_string());
    // The whole payload becomes the error body, so members beyond code and message are kept.
    error.body = std::move(payload.to_value().as_object());
    return std::unexpected(std::move(error));
  }

  const auto status = payload.find("status");
  if (status && status->is_string()) {
    if (status->as_string() == "superseded") return Outcome{std::move(*payload_document), ExitStatus::superseded};
    if (status->as_string() == "events") {
      if (!is_complete_batch(payload)) {
        return std::unexpected(
            protocol_failure("events result is missing a batch or its acknowledgement"));
      }
      return Outcome{std::move(*payload_document), ExitStatus::success};
    }
  }
  // Reached by a missing or non-text status as well as an unknown one; the payload goes along as
  // details.
  return std::unexpected(failure_with_details(FailureCode::unexpected_status,
                                              "waiting receive returned no batch", payload.to_value()));
}

}  // namespace qw::receive
