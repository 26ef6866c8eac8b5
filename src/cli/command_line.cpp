/*
 * Turns the process arguments into a CommandLine, a request for help or a usage error. All
 * arguments are first checked as UTF-8, then tokenize() has classify() label each one by its own
 * text, and finally parse_command_line() walks the tokens from left to right and pairs options
 * with values. Tokens hold views into the caller's arguments, which must outlive the parse; the
 * values stored in the CommandLine are copies. Within the walk the first faulty option or help
 * request ends the parse, while extras and a missing handle are reported only after it.
 */
#include "cli/command_line.hpp"

#include <algorithm>
#include <array>
#include <expected>
#include <string_view>
#include <vector>

#include "cli/int_bound.hpp"
#include "cli/negative_number.hpp"
#include "text/unicode.hpp"

namespace qw::cli {
namespace {

enum class ValueKind { none, text, integer };

struct OptionDefinition {
  std::string_view name;
  ValueKind kind;
  // The CommandLine member that receives the value. It is null for help, which returns before the
  // member is used.
  std::optional<std::string> CommandLine::*field;
};

// The order is the order in which abbreviations are compared; index 0 is help.
constexpr std::array<OptionDefinition, 9> kOptions{{
    {"--help", ValueKind::none, nullptr},
    {"--handle", ValueKind::text, &CommandLine::handle},
    {"--ack", ValueKind::text, &CommandLine::ack},
    {"--max-events", ValueKind::integer, &CommandLine::max_events},
    {"--max-bytes", ValueKind::integer, &CommandLine::max_bytes},
    {"--url", ValueKind::text, &CommandLine::url},
    {"--ca-file", ValueKind::text, &CommandLine::ca_file},
    {"--config", ValueKind::text, &CommandLine::config},
    {"--token-env", ValueKind::text, &CommandLine::token_env},
}};
// Must stay the position of "--help" in kOptions, because the short form "-h" is mapped to it.
constexpr std::size_t kHelpIndex = 0;

struct OptionToken {
  std::size_t index;
  std::string_view display_name;  // the canonical name, or "-h" for the short form
  // The text after "=", or after "-h" in the short form. "--url=" attaches an empty value, which
  // differs from nullopt, where the value has to come from the next argument.
  std::optional<std::string_view> attached;
};
// An argument that is not an option: a value, or an extra.
struct PlainToken {
  std::string_view text;
};
// An argument that looks like an option but names none.
struct UnmatchedToken {
  std::string_view text;
};
struct SeparatorToken {};
using Token = std::variant<OptionToken, PlainToken, UnmatchedToken, SeparatorToken>;

struct AmbiguousOption {
  std::string_view typed;
};

std::expected<Token, AmbiguousOption> classify(std::string_view argument) {
  // Only the first "=" splits, so "--url=a=b" names "--url" and attaches "a=b".
  const std::size_t equals = argument.find('=');
  const std::string_view option_text = argument.substr(0, equals);
  const std::optional<std::string_view> attached =
      equals == std::string_view::npos ? std::nullopt : std::optional(argument.substr(equals + 1));

  // Must come before the abbreviation search, where a bare "--" would be a prefix of every name
  // and so ambiguous.
  if (argument == "--") return SeparatorToken{};
  for (std::size_t index = 0; index < kOptions.size(); ++index) {
    if (option_text == kOptions[index].name) {
      return OptionToken{index, kOptions[index].name, attached};
    }
  }
  if (argument == "-h") return OptionToken{kHelpIndex, "-h", std::nullopt};
  // Only "-" can begin an option, and an argument of two or more bytes that
  // begins with it has two or more characters.
  if (argument.size() < 2) return PlainToken{argument};

  if (argument.starts_with("--")) {
    std::optional<std::size_t> match;
    // An abbreviation has to fit exactly one name. "--u" finds "--url", while "--max" fits both
    // "--max-events" and "--max-bytes" and is refused.
    for (std::size_t index = 0; index < kOptions.size(); ++index) {
      if (!kOptions[index].name.starts_with(option_text)) continue;
      if (match) return std::unexpected(AmbiguousOption{option_text});
      match = index;
    }
    if (match) return OptionToken{*match, kOptions[*match].name, attached};
  } else if (argument.starts_with("-h")) {
    // The short form takes everything after "-h", "=" included.
    return OptionToken{kHelpIndex, "-h", argument.substr(2)};
  }

  if (argument.starts_with('-')) {
    // Plain tokens can serve as option values and unmatched ones cannot. So "--max-events -5"
    // takes -5 as its value, whereas "--url -x" ends in "expected one argument". An unknown option
    // that contains a space counts as plain too.
    if (is_negative_number(argument) || argument.find(' ') != std::string_view::npos) {
      return PlainToken{argument};
    }
    return UnmatchedToken{argument};
  }
  return PlainToken{argument};
}

// Every argument is classified before any is acted on, so an ambiguous
// abbreviation wins over help and over every later error.
std::expected<std::vector<Token>, UsageError> tokenize(std::span<const std::string> arguments) {
  std::vector<Token> tokens;
  tokens.reserve(arguments.size());
  bool after_separator = false;
  for (const std::string& argument : arguments) {
    // After the first "--" nothing is classified any more, so even "--help" is plain text there.
    if (after_separator) {
      tokens.emplace_back(PlainToken{argument});
      continue;
    }
    auto token = classify(argument);
    if (!token) {
      return std::unexpected(UsageError{"ambiguous option: " + std::string(token.error().typed)});
    }
    after_separator = std::holds_alternative<SeparatorToken>(*token);
    tokens.push_back(*token);
  }
  return tokens;
}

// "-h" followed by more "h"s, or by anything but "-" or "=", still asks for help.
bool help_value_rejected(const OptionToken& help) {
  if (help.display_name != "-h") return true;
  // Skips the leading "h"s of the attached text. When it holds nothing else, find_first_not_of
  // gives npos, and std::min turns that into the size, since substr would throw for a position
  // past the end. "-hhx" leaves "x" and is accepted; "-hh=1" leaves "=1" and is rejected.
  const std::string_view rest =
      help.attached->substr(std::min(help.attached->find_first_not_of('h'), help.attached->size()));
  return rest.starts_with('-') || rest.starts_with('=');
}

std::string join_with_spaces(const std::vector<std::string_view>& parts) {
  std::string joined;
  for (std::size_t index = 0; index < parts.size(); ++index) {
    if (index > 0) joined.push_back(' ');
    joined.append(parts[index]);
  }
  return joined;
}

}  // namespace

ParseOutcome parse_command_line(std::span<const std::string> arguments,
                                const platform::Environment& environment) {
  // Runs before tokenize() because is_negative_number() requires valid UTF-8.
  for (const std::string& argument : arguments) {
    if (!text::is_valid_utf8(argument)) return UsageError{"arguments must be valid Unicode"};
  }
  auto tokens = tokenize(arguments);
  if (!tokens) return tokens.error();

  CommandLine command_line;
  std::vector<std::string_view> extras;
  for (std::size_t position = 0; position < tokens->size(); ++position) {
    const Token& token = (*tokens)[position];
    if (const auto* plain = std::get_if<PlainToken>(&token)) {
      // Only collected here, so a later "--help" still wins over a stray argument before it.
      extras.push_back(plain->text);
      continue;
    }
    if (const auto* unmatched = std::get_if<UnmatchedToken>(&token)) {
      extras.push_back(unmatched->text);
      continue;
    }
    if (std::holds_alternative<SeparatorToken>(token)) continue;

    const auto& option = std::get<OptionToken>(token);
    const OptionDefinition& definition = kOptions[option.index];
    if (definition.kind == ValueKind::none) {
      if (option.attached && help_value_rejected(option)) {
        return UsageError{"argument -h/--help: ignored explicit argument"};
      }
      return Help{};
    }

    std::string_view value;
    if (option.attached) {
      // The separator is a token of its own, so in "--url -- x" the option finds no value and the
      // parse fails.
      value = *option.attached;
    } else if (position + 1 < tokens->size() &&
               std::holds_alternative<PlainToken>((*tokens)[position + 1])) {
      // The increment consumes the value's token; without it the loop would meet the value again
      // and count it as an extra.
      value = std::get<PlainToken>((*tokens)[++position]).text;
    } else {
      return UsageError{"argument " + std::string(definition.name) + ": expected one argument"};
    }

    if (definition.kind == ValueKind::integer) {
      auto bound = parse_int_bound(value);
      if (!bound) {
        return UsageError{"argument " + std::string(definition.name) + ": " +
                          std::string(bound.error())};
      }
      // An option given more than once overwrites the earlier value, so the last one counts.
      command_line.*definition.field = std::move(*bound);
    } else {
      command_line.*definition.field = std::string(value);
    }
  }

  // Only presence matters here: an empty variable still names a handle source.
  if (!command_line.handle && !command_line.config && !environment.get("QUORVALIN_HANDLE")) {
    return UsageError{"the following arguments are required: --handle"};
  }
  if (!extras.empty()) return UsageError{"unrecognized arguments: " + join_with_spaces(extras)};
  return Parsed{std::move(command_line)};
}

}  // namespace qw::cli
