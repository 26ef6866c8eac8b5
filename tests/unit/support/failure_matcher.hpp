#pragma once
// Matching failures by what a user sees of them: the code, the exit status
// and the message.

#include <ostream>
#include <string>

#include <gmock/gmock.h>

#include "core/waiter_error.hpp"

namespace qw {

// Exit statuses print as the number the process exits with.
inline void PrintTo(ExitStatus status, std::ostream* out) { *out << exit_code(status); }

namespace test {

// A WaiterError, or a std::expected holding one, with this code, exit status
// and message; the message may be given as a text or as a matcher.
MATCHER_P3(IsFailure, code, status, message, "") {
  const auto* error = [&]() -> const WaiterError* {
    if constexpr (std::is_same_v<std::remove_cvref_t<arg_type>, WaiterError>) {
      return &arg;
    } else {
      return arg.has_value() ? nullptr : &arg.error();
    }
  }();
  if (error == nullptr) {
    *result_listener << "which succeeded";
    return false;
  }
  *result_listener << "which is " << error->code() << " (exit status " << exit_code(error->exit_status)
                   << "): \"" << error->message() << "\"";
  return error->code() == code && error->exit_status == status &&
         ::testing::Matches(message)(std::string(error->message()));
}

}  // namespace test
}  // namespace qw
