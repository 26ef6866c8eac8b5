#pragma once
// Every setting of a run, resolved from the command line, the environment and
// the INI file.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "cli/command_line.hpp"
#include "core/waiter_error.hpp"
#include "platform/environment.hpp"

namespace qw::cli {

// A header value that must never be shown: it has no stream operator and
// hands out its bytes only through reveal().
class SensitiveValue {
 public:
  explicit SensitiveValue(std::string value) : value_(std::move(value)) {}
  const std::string& reveal() const { return value_; }

 private:
  std::string value_;
};

struct Settings {
  std::string handle;
  std::optional<std::string> ack;
  std::string max_events = "10";
  std::string max_bytes = "16384";
  std::string url;
  std::optional<std::string> ca_file;
  // The one additional request header there can be: Authorization.
  std::optional<SensitiveValue> authorization;
  // The bearer token in use (never shown; listed among the failure secrets).
  std::optional<SensitiveValue> token;
};

[[nodiscard]] std::expected<Settings, WaiterError> resolve_settings(const CommandLine& command_line,
                                                      const platform::Environment& environment);

// Reads one variable as text: nullopt when it does not exist; a config_failed
// "<NAME> is not valid Unicode" when it is not.
[[nodiscard]] std::expected<std::optional<std::string>, WaiterError> read_env_text(
    const platform::Environment& environment, std::string_view name);

}  // namespace qw::cli
