#pragma once
// Every exit status the program ends with, by what it means.

#include <cstdint>

namespace qw {

enum class ExitStatus : std::uint8_t {
  success = 0,  // a batch, or the help
  failure = 1,  // configuration, protocol, JSON-RPC, unexpected status, unrecognized tool error
  usage_error = 2,
  superseded = 3,
  batch_no_longer_pending = 4,
  subscription_not_found = 5,
  batch_exceeds_bounds = 6,
  transport_failure = 7,  // the exchange failed, or the output could not be written
  runtime_failed = 101,
  interrupted = 130,
};

// The number the process exits with.
constexpr int exit_code(ExitStatus status) { return static_cast<int>(status); }

}  // namespace qw
