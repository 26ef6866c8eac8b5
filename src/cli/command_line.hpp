#pragma once
// The command line: options and their values, or help, or a usage error.

#include <optional>
#include <span>
#include <string>
#include <variant>

#include "platform/environment.hpp"

namespace qw::cli {

struct CommandLine {
  std::optional<std::string> handle;
  std::optional<std::string> ack;
  std::optional<std::string> max_events;  // canonical integer text
  std::optional<std::string> max_bytes;   // canonical integer text
  std::optional<std::string> url;
  std::optional<std::string> ca_file;
  std::optional<std::string> config;  // path text as given (UTF-8)
  std::optional<std::string> token_env;

  bool operator==(const CommandLine&) const = default;
};

struct Parsed {
  CommandLine command_line;
};
struct Help {};
struct UsageError {
  std::string message;
};
using ParseOutcome = std::variant<Parsed, Help, UsageError>;

// `arguments` are the process arguments after the program name, as bytes
// (UTF-8 when valid). Reads only whether QUORVALIN_HANDLE exists.
ParseOutcome parse_command_line(std::span<const std::string> arguments,
                                const platform::Environment& environment);

}  // namespace qw::cli
