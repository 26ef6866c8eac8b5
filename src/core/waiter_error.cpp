/*
 * Builds failure records and reads their text members back. A code is looked up in one table that
 * holds both its text and its exit status, and make puts them into a JSON body; transport_error
 * first joins an error and its causes into one message.
 */
#include "core/waiter_error.hpp"

#include <array>

namespace qw {
namespace {

struct CodeInfo {
  std::string_view text;
  ExitStatus exit_status;
};

// Indexed by the numeric value of FailureCode: the rows must keep the order of its enumerators,
// and a new code needs its row at the same position.
constexpr std::array<CodeInfo, 7> kCodes{{
    {"usage_error", ExitStatus::usage_error},
    {"config_failed", ExitStatus::failure},
    {"protocol_failed", ExitStatus::failure},
    {"transport_failed", ExitStatus::transport_failure},
    {"jsonrpc_error", ExitStatus::failure},
    {"unexpected_status", ExitStatus::failure},
    {"interrupted", ExitStatus::interrupted},
}};

// The view points into body, so it must not be used after that member changes or body is
// destroyed.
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

ExitStatus failure_exit_status(FailureCode code) {
  return kCodes[static_cast<std::size_t>(code)].exit_status;
}

WaiterError WaiterError::make(FailureCode code, std::string_view message) {
  return make(code, message, failure_exit_status(code));
}

WaiterError WaiterError::make(FailureCode code, std::string_view message, ExitStatus exit_status) {
  WaiterError error;
  error.body["code"] = failure_code_text(code);
  error.body["message"] = message;
  error.exit_status = exit_status;
  return error;
}

std::string_view WaiterError::message() const { return text_member(body, "message"); }

std::string_view WaiterError::code() const { return text_member(body, "code"); }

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
