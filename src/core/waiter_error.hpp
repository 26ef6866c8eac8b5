#pragma once
// The failure record every stage returns, and the closed set of codes the
// program produces itself.

#include <string>
#include <string_view>
#include <vector>

#include <boost/json/object.hpp>

#include "base/error_chain.hpp"
#include "core/exit_status.hpp"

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
// The exit status that goes with the code: usage_error, transport_failed and
// interrupted have their own; every other code is a plain failure.
ExitStatus failure_exit_status(FailureCode code);

struct WaiterError {
  // Normally {"code", "message"} and optionally "details"; for a server tool
  // error, the server's own object.
  boost::json::object body;
  ExitStatus exit_status = ExitStatus::failure;

  // body {"code": code, "message": message}, exit status from the code.
  static WaiterError make(FailureCode code, std::string_view message);
  // The same with an explicit exit status.
  static WaiterError make(FailureCode code, std::string_view message, ExitStatus exit_status);

  // The "message" member when it is a text, otherwise empty.
  std::string_view message() const;
  // The "code" member when it is a text, otherwise empty.
  std::string_view code() const;
};

// "transport_failed", exit status 7, message
// "<context>: <error text>: <cause 1>: <cause 2>...".
WaiterError transport_error(std::string_view context, const ErrorChain& error);

}  // namespace qw
