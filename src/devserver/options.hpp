#pragma once
// The development server's command line.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/environment.hpp"

namespace qw::devserver {

struct ServerOptions {
  bool show_help = false;
  std::string listen_address = "127.0.0.1";
  // 0 lets the system pick a free port.
  std::uint16_t port = 8765;
  std::string mcp_path = "/mcp";
  // Answer with a JSON body instead of an event stream.
  bool json_replies = false;
  // The variable holding the bearer token that every request must carry.
  std::optional<std::string> token_env;
  std::optional<std::string> tls_certificate_file;
  std::optional<std::string> tls_key_file;
  // Interval of the comment lines that keep a held event stream alive; 0: none.
  std::chrono::seconds keepalive{15};
  // A request head not complete this long after its first byte is dropped.
  std::chrono::seconds head_timeout{30};
  // A connection with no byte coming or going this long is closed, except
  // while a receive call is held on it.
  std::chrono::seconds idle_timeout{60};
  // Subscriptions that exist from the start (kept when the state file has them).
  std::vector<std::string> subscriptions;
  // A receive call on an unknown handle creates the subscription.
  bool auto_create = false;
  // Where the subscriptions are kept across restarts.
  std::optional<std::string> state_file;
};

// Parses the arguments after the program name; the error is a one-line message.
[[nodiscard]] std::expected<ServerOptions, std::string> parse_options(std::span<const std::string_view> arguments);

// The bearer token from the variable named by --token-env; it must be set
// and non-empty. The message never contains the token.
[[nodiscard]] std::expected<std::string, std::string> read_token(const platform::Environment& environment,
                                                   std::string_view variable);

std::string_view help_text();

}  // namespace qw::devserver
