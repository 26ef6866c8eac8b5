#pragma once
// The failure record every stage returns, and the closed set of codes the
// program produces itself.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "platform/error_chain.hpp"

namespace qw {

enum class FailureCode {
  usage_error,
  config_failed,
  protocol_failed,
  transport_failed,
  jsonrpc_error,
  unexpected_status,
  interrupted,
};

// The code as it appears on the wire, e.g. "config_failed".
std::string_view failure_code_text(FailureCode code);
// The exit status that goes with the code: 2, 1, 1, 7, 1, 1, 130.
std::uint8_t failure_exit_status(FailureCode code);

struct WaiterError {
  // Normally {"code", "message"} and optionally "details"; for a server tool
  // error, the server's own object.
  boost::json::object body;
  std::uint8_t exit_status = 1;

  // body {"code": code, "message": message}, exit status from the code.
  static WaiterError make(FailureCode code, std::string_view message);
  // The same with an explicit exit status.
  static WaiterError make(FailureCode code, std::string_view message, std::uint8_t exit_status);

  // The "message" member when it is a text, otherwise empty.
  std::string_view message() const;
  // The "code" member when it is a text, otherwise empty.
  std::string_view code() const;
};

// "transport_failed", exit status 7, message
// "<context>: <error text>: <cause 1>: <cause 2>...".
WaiterError transport_error(std::string_view context, const ErrorChain& error);

}  // namespace qw
