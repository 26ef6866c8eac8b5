#include "cli/command_line.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace qw::cli {
namespace {

using Arguments = std::vector<std::string>;
using Variables = std::map<std::string, std::string, std::less<>>;

// Most cases need a handle source to get past the required check; an empty
// variable is enough.
platform::MapEnvironment with_handle_variable() {
  return platform::MapEnvironment(Variables{{"QUORVALIN_HANDLE", ""}});
}

std::string describe(const Arguments& arguments) {
  std::string text;
  for (const auto& argument : arguments) text += "[" + argument + "]";
  return text;
}

std::string describe(const ParseOutcome& outcome) {
  if (std::holds_alternative<Help>(outcome)) return "Help";
  if (const auto* error = std::get_if<UsageError>(&outcome)) return "UsageError: " + error->message;
  return "Parsed";
}

CommandLine with_handle(std::string handle) {
  CommandLine command_line;
  command_line.handle = std::move(handle);
  return command_line;
}

struct ParsedCase {
  Arguments arguments;
  CommandLine expected;
};

TEST(ParseCommandLine, BuildsTheRecord) {
  CommandLine every_option;
  every_option.handle = "h";
  every_option.ack = "k";
  every_option.max_events = "1";
  every_option.max_bytes = "2";
  every_option.url = "u";
  every_option.ca_file = "c";
  every_option.config = "f";
  every_option.token_env = "T";

  CommandLine empty_handle_and_url = with_handle("");
  empty_handle_and_url.url = "u";

  CommandLine negative_events = with_handle("a");
  negative_events.max_events = "-5";

  CommandLine canonical_bounds = with_handle("a");
  canonical_bounds.max_events = "10";
  canonical_bounds.max_bytes = "3";

  const ParsedCase cases[] = {
      {{"--handle=abc"}, with_handle("abc")},
      {{"--handle", "abc"}, with_handle("abc")},
      {{"--hand=abc"}, with_handle("abc")},
      {{"--handle=a=b"}, with_handle("a=b")},
      {{"--ha", "x y"}, with_handle("x y")},
      // An attached empty value is a value and does not consume the next argument.
      {{"--handle=", "--url", "u"}, empty_handle_and_url},
      // Values that begin with "-" but are not options.
      {{"--handle", "-5"}, with_handle("-5")},
      {{"--handle", "-.5"}, with_handle("-.5")},
      {{"--handle", "-5\n"}, with_handle("-5\n")},
      {{"--handle", "-\u0663"}, with_handle("-\u0663")},
      {{"--handle", "-x y"}, with_handle("-x y")},
      {{"--handle", "-"}, with_handle("-")},
      {{"--handle", ""}, with_handle("")},
      // The last occurrence wins.
      {{"--handle", "a", "--handle", "b"}, with_handle("b")},
      {{"--handle", "a", "--max-events", "-5"}, negative_events},
      {{"--handle", "a", "--max-events=-5"}, negative_events},
      {{"--handle=a", "--max-e= 1_0 ", "--max-b", "\u0663"}, canonical_bounds},
      {{"--ha", "h", "--a", "k", "--max-e", "1", "--max-b", "2", "--u", "u", "--ca", "c", "--co",
        "f", "--t", "T"},
       every_option},
      {{"--handle=h", "--ack=k", "--max-events=1", "--max-bytes=2", "--url=u", "--ca-file=c",
        "--config=f", "--token-env=T"},
       every_option},
  };
  for (const auto& [arguments, expected] : cases) {
    const auto outcome = parse_command_line(arguments, platform::MapEnvironment());
    const auto* parsed = std::get_if<Parsed>(&outcome);
    ASSERT_NE(parsed, nullptr) << describe(arguments) << " gave " << describe(outcome);
    EXPECT_EQ(parsed->command_line, expected) << describe(arguments);
  }
}

TEST(ParseCommandLine, HandleMayComeFromConfigOrEnvironmentLater) {
  CommandLine config_only;
  config_only.config = "x.ini";
  auto outcome = parse_command_line(Arguments{"--config", "x.ini"}, platform::MapEnvironment());
  ASSERT_TRUE(std::holds_alternative<Parsed>(outcome)) << describe(outcome);
  EXPECT_EQ(std::get<Parsed>(outcome).command_line, config_only);

  // An existing variable counts even when empty or not valid Unicode.
  for (const std::string value : {"", "h", "\xFF"}) {
    outcome = parse_command_line(Arguments{},
                                 platform::MapEnvironment(Variables{{"QUORVALIN_HANDLE", value}}));
    ASSERT_TRUE(std::holds_alternative<Parsed>(outcome)) << describe(outcome);
    EXPECT_EQ(std::get<Parsed>(outcome).command_line, CommandLine{});
  }
}

TEST(ParseCommandLine, RecognisesHelp) {
  const Arguments cases[] = {
      {"-h"},
      {"--help"},
      {"--he"},
      {"--hel"},
      {"-hh"},
      {"-hx"},
      {"-handle"},
      {"-hhh"},
      {"abc", "-h"},
      {"-h", "--bogus", "--max-events", "x"},  // later tokens are not looked at
      {"--handle", "a", "--help", "--url"},
  };
  for (const auto& arguments : cases) {
    // No handle source: help comes before the required check.
    const auto outcome = parse_command_line(arguments, platform::MapEnvironment());
    EXPECT_TRUE(std::holds_alternative<Help>(outcome))
        << describe(arguments) << " gave " << describe(outcome);
  }
}

struct ErrorCase {
  Arguments arguments;
  std::string message;
};

TEST(ParseCommandLine, ReportsUsageErrors) {
  const std::string handle_value = "argument --handle: expected one argument";
  const std::string help_value = "argument -h/--help: ignored explicit argument";
  const ErrorCase cases[] = {
      // Arguments that are not text win over everything, help included.
      {{"-h", "\xFF"}, "arguments must be valid Unicode"},
      {{"--h", "\xED\xA0\x80"}, "arguments must be valid Unicode"},  // encoded surrogate
      {{"\xC0\x80"}, "arguments must be valid Unicode"},             // overlong
      // Ambiguity anywhere before "--" wins over help and earlier errors.
      {{"--h"}, "ambiguous option: --h"},
      {{"--m=5"}, "ambiguous option: --m"},
      {{"--max"}, "ambiguous option: --max"},
      {{"--c=x=y"}, "ambiguous option: --c"},
      {{"--="}, "ambiguous option: --"},
      {{"-h", "--h"}, "ambiguous option: --h"},
      {{"--handle", "--url", "x", "--ma"}, "ambiguous option: --ma"},
      {{"--c", "--h"}, "ambiguous option: --c"},
      {{"--handle", "a", "--", "--h"}, "unrecognized arguments: --h"},
      // Help with an attached value.
      {{"--help="}, help_value},
      {{"--help=x"}, help_value},
      {{"--he="}, help_value},
      {{"-h=x"}, help_value},
      {{"-h-x"}, help_value},
      {{"-hh-"}, help_value},
      {{"-hhh="}, help_value},
      // Missing values.
      {{"--handle"}, handle_value},
      {{"--handle", "-x"}, handle_value},
      {{"--handle", "--", "abc"}, handle_value},
      {{"--handle", "-h"}, handle_value},
      {{"--handle", "--url", "u"}, handle_value},
      {{"--handle", "-1e3"}, handle_value},
      {{"--url", "--help"}, "argument --url: expected one argument"},
      {{"--handle", "a", "--max-events", "-1e3"}, "argument --max-events: expected one argument"},
      {{"--handle", "a", "--token-env"}, "argument --token-env: expected one argument"},
      // Integer values; every occurrence is parsed.
      {{"--max-events", "x", "--max-events", "5"}, "argument --max-events: invalid int value"},
      {{"--max-b=1.5"}, "argument --max-bytes: invalid int value"},
      {{"--max-bytes="}, "argument --max-bytes: invalid int value"},
      {{"abc", "--max-events", "1__0"}, "argument --max-events: invalid int value"},
      // Unrecognized arguments, in argument order.
      {{"--handle", "a", "abc", "-5", "-x"}, "unrecognized arguments: abc -5 -x"},
      {{"--handle", "a", "--", "--url", "x"}, "unrecognized arguments: --url x"},
      {{"--handle", "a", "--", "--", "-h"}, "unrecognized arguments: -- -h"},
      {{"x", "--handle", "a", "--bogus=1", "", "-x y"},
       "unrecognized arguments: x --bogus=1  -x y"},
      {{"--handle=", "x"}, "unrecognized arguments: x"},
  };
  for (const auto& [arguments, message] : cases) {
    const auto outcome = parse_command_line(arguments, with_handle_variable());
    const auto* error = std::get_if<UsageError>(&outcome);
    ASSERT_NE(error, nullptr) << describe(arguments) << " gave " << describe(outcome);
    EXPECT_EQ(error->message, message) << describe(arguments);
  }
}

TEST(ParseCommandLine, RequiresAHandleSourceBeforeReportingExtras) {
  const std::string required = "the following arguments are required: --handle";
  const Arguments cases[] = {{}, {"abc"}, {"--ack", "k", "-x"}, {"--", "--handle", "a"}};
  for (const auto& arguments : cases) {
    // QUORVALIN_CONFIG names a file only later; it does not stand in for a handle.
    const auto outcome = parse_command_line(
        arguments, platform::MapEnvironment(Variables{{"QUORVALIN_CONFIG", "x.ini"}}));
    const auto* error = std::get_if<UsageError>(&outcome);
    ASSERT_NE(error, nullptr) << describe(arguments) << " gave " << describe(outcome);
    EXPECT_EQ(error->message, required) << describe(arguments);
  }
}

}  // namespace
}  // namespace qw::cli
