/*
 * Builds failure records and reads their texts back. One table supplies both the wire text and the
 * exit status of a code, and the shorter make() takes its status from there before handing over to
 * the longer one, which fills the JSON body.
 */
#include "app/waiter_error.hpp"

#include <array>

namespace qw {
namespace {

struct CodeInfo {
  std::string_view text;
  std::uint8_t exit_status;
};

// Indexed by the numeric value of FailureCode, so the rows must keep the order of the enumerators.
// For example, transport_failed has the value 3 and picks the fourth row, with status 7.
constexpr std::array<CodeInfo, 7> kCodes{{
    {"usage_error", 2},
    {"config_failed", 1},
    {"protocol_failed", 1},
    {"transport_failed", 7},
    {"jsonrpc_error", 1},
    {"unexpected_status", 1},
    {"interrupted", 130},
}};

// The result is a view into `body`, valid only while that object lives and the member is
// unchanged. A missing member and one that is not a string both give an empty view.
std::string_view text_member(const boost::json::object& body, std::string_view key) {
  if (const auto* value = body.if_contains(key); value && value->is_string()) {
    const auto& text = value->get_string();
    return {text.data(), text.size()};
  }
  return {};
}

}  // namespace

std::string_view failure_code_text(FailureCode code) {
  return kCodes[static_cast<std::size_t>(code)].text;
}

std::uint8_t failure_exit_status(FailureCode code) {
  return kCodes[static_cast<std::size_t>(code)].exit_status;
}

WaiterError WaiterError::make(FailureCode code, std::string_view message) {
  return make(code, message, failure_exit_status(code));
}

WaiterError WaiterError::make(FailureCode code, std::string_view message, std::uint8_t exit_status) {
  WaiterError error;
  error.body["code"] = failure_code_text(code);
  error.body["message"] = message;
  error.exit_status = exit_status;
  return error;
}

std::string_view WaiterError::message() const { return text_member(body, "message"); }

std::string_view WaiterError::code() const { return text_member(body, "code"); }

// Context "connect" with text "refused" and causes "a" and "b" gives "connect: refused: a: b".
WaiterError transport_error(std::string_view context, const ErrorChain& error) {
  std::string message{context};
  message += ": ";
  message += error.text;
  for (const auto& cause : error.causes) {
    message += ": ";
    message += cause;
  }
  return WaiterError::make(FailureCode::transport_failed, message);
}

}  // namespace qw
