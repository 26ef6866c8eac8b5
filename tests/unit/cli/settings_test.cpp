/*
 * Checks how resolve_settings merges a command line, an environment and an INI file into one
 * Settings value or a WaiterError. The fixture writes real INI files and hands their paths over
 * through --config or QUORVALIN_CONFIG, while the environment is an in-memory map, so the process
 * environment plays no part. Tables drive most of the work: one crosses each setting with each
 * source, others cover the token and the variable that names it, and the last pairs broken inputs
 * with their exact code, exit status and message. The closing test covers read_env_text by itself.
 */
#include "cli/settings.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>

#include "support/failure_matcher.hpp"
#include "support/row_name.hpp"
#include "support/temporary_directory.hpp"

namespace qw::cli {
namespace {

using Variables = std::map<std::string, std::string, std::less<>>;
using IniOptions = std::map<std::string, std::string>;

// Satisfied when the expression compiles, so a conversion to some printable type would count as
// well as an operator<< for T itself.
template <typename T>
concept Streamable = requires(std::ostream& out, const T& value) {
  out << value;
};
// Adding a stream operator to the type breaks the build here, before a log line or a failed
// assertion could print a token. Tests have to call reveal() to compare the content.
static_assert(!Streamable<SensitiveValue>, "a sensitive value must not be printable");

// Writes configuration files into a directory of its own for each test.
class SettingsTest : public ::testing::Test {
 protected:
  // The counter gives each file a new name, config-0.ini, then config-1.ini, so a test can hold
  // several files at once without one overwriting another.
  std::string write_file(const std::string& content) {
    return directory_.write("config-" + std::to_string(files_++) + ".ini", content).string();
  }
  // {{"handle", "h"}} becomes "[quorvalin]\nhandle = h\n". Nothing is escaped: a "%(other)s" in a
  // value reaches the reader as a reference to expand, and a line feed would start a new INI line.
  std::string write_ini(const IniOptions& options) {
    std::string content = "[quorvalin]\n";
    for (const auto& [key, value] : options) content += key + " = " + value + "\n";
    return write_file(content);
  }

 private:
  test::TemporaryDirectory directory_;
  // GoogleTest builds a new fixture for each test, so the count starts again at 0.
  int files_ = 0;
};

// The smallest command line that resolves: handle and url are the two settings without a default.
// Tests start from this and change only what they are about.
CommandLine handle_and_url() {
  CommandLine command_line;
  command_line.handle = "h";
  command_line.url = "http://127.0.0.1/";
  return command_line;
}

// A success yields just the word "settings", so no resolved value, the token included, gets into a
// test log through this function. A failure yields "code: message".
std::string describe(const std::expected<Settings, WaiterError>& result) {
  if (result) return "settings";
  return std::string(result.error().code()) + ": " + std::string(result.error().message());
}

// One setting and where it can come from.
struct SettingSource {
  std::string_view name;
  // A pointer to member lets one loop fill any of these fields through command_line.*argument. It
  // requires that each of them is an optional string.
  std::optional<std::string> CommandLine::*argument;
  std::string variable;
  // The key also tells the loop below which settings are bounds: those that start with "max_".
  std::string key;
  // Brings the fields to one shape. Those that cannot be absent are wrapped in an optional, so a
  // single comparison with the expected text works for every row.
  std::function<std::optional<std::string>(const Settings&)> read;
};

// The token is not listed because it has no command-line field here; it is looked up through
// token_env and tested separately below.
const SettingSource kSources[] = {
    {"handle", &CommandLine::handle, "QUORVALIN_HANDLE", "handle",
     [](const Settings& s) { return std::optional(s.handle); }},
    {"ack", &CommandLine::ack, "QUORVALIN_ACK", "ack", [](const Settings& s) { return s.ack; }},
    {"max_events", &CommandLine::max_events, "QUORVALIN_MAX_EVENTS", "max_events",
     [](const Settings& s) { return std::optional(s.max_events); }},
    {"max_bytes", &CommandLine::max_bytes, "QUORVALIN_MAX_BYTES", "max_bytes",
     [](const Settings& s) { return std::optional(s.max_bytes); }},
    {"ca_file", &CommandLine::ca_file, "QUORVALIN_CA_FILE", "ca_file",
     [](const Settings& s) { return s.ca_file; }},
    {"url", &CommandLine::url, "QUORVALIN_URL", "url",
     [](const Settings& s) { return std::optional(s.url); }},
};

// The first source with a value wins, and the sources below it are not
// consulted at all: a variable that is not text or an INI value that cannot
// be expanded does no harm there. An empty variable counts as unset.
TEST_F(SettingsTest, EachSettingTakesTheFirstSourceWithAValue) {
  // One filling of the three sources. For the argument and the variable, nullopt means not given
  // at all, which differs from an empty text.
  struct Level {
    std::string_view winner;
    std::optional<std::string> argument;
    std::optional<std::string> variable;
    std::string ini_value;
    std::string expected;
  };
  // The bad values act as tripwires: "\xFF" is not valid UTF-8 and no option is called "missing",
  // so resolving would fail if a lower source were touched. In the last row "%(other)s3" expands
  // with other = 3 to "33".
  const Level levels[] = {
      {"command line", "11", "\xFF", "%(missing)s", "11"},
      {"environment", std::nullopt, "22", "%(missing)s", "22"},
      {"environment, not trimmed", std::nullopt, " 22", "%(missing)s", " 22"},
      {"file", std::nullopt, "", "33", "33"},
      {"file, expanded", std::nullopt, std::nullopt, "%(other)s3", "33"},
  };
  for (const auto& source : kSources) {
    // Six settings times five levels, less the untrimmed level for the two bounds, makes 28
    // combinations.
    for (const auto& level : levels) {
      // Bounds are parsed, so only the text forms keep the spaces.
      const bool is_bound = source.key.starts_with("max_");
      if (is_bound && level.expected == " 22") continue;

      // The base entries keep handle and url present while another setting is under test, and
      // "other" feeds the expansion. The tested key is assigned afterwards so that it replaces a
      // base entry of the same name.
      IniOptions options{{"handle", "h"}, {"url", "u"}, {"other", "3"}};
      options[source.key] = level.ini_value;
      // Starts empty rather than from handle_and_url(), whose values would hide the variable and
      // the file for those two settings.
      CommandLine command_line;
      command_line.config = write_ini(options);
      command_line.*source.argument = level.argument;
      platform::MapEnvironment environment;
      if (level.variable) environment.set(source.variable, *level.variable);

      const auto settings = resolve_settings(command_line, environment);
      // This has to stop the test, since dereferencing an expected that holds an error is
      // undefined. It also ends both loops, so the message names the combination that failed.
      ASSERT_TRUE(settings) << source.name << " from " << level.winner << ": "
                            << describe(settings);
      EXPECT_EQ(source.read(*settings), level.expected) << source.name << " from " << level.winner;
    }
  }
}

// First resolves with nothing but the required values, then with empty ones. An optional setting
// that nobody gave stays nullopt, which the second half tells apart from a given "".
TEST_F(SettingsTest, AppliesDefaultsAndKeepsEmptyCommandLineValues) {
  auto settings = resolve_settings(handle_and_url(), platform::MapEnvironment());
  ASSERT_TRUE(settings) << describe(settings);
  EXPECT_EQ(settings->handle, "h");
  EXPECT_EQ(settings->url, "http://127.0.0.1/");
  EXPECT_EQ(settings->ack, std::nullopt);
  EXPECT_EQ(settings->ca_file, std::nullopt);
  // Bounds are held as text, so the defaults are compared as strings.
  EXPECT_EQ(settings->max_events, "10");
  EXPECT_EQ(settings->max_bytes, "16384");
  EXPECT_FALSE(settings->authorization.has_value());
  EXPECT_FALSE(settings->token.has_value());

  // Empty command-line values are values, except for --url.
  CommandLine empty_values;
  // Every variable below offers a value, so if "" counted as not given, handle would come out as
  // "env". Only url falls through, to "env-url".
  empty_values.handle = "";
  empty_values.ack = "";
  empty_values.ca_file = "";
  empty_values.url = "";
  settings = resolve_settings(empty_values, platform::MapEnvironment(Variables{
                                                {"QUORVALIN_HANDLE", "env"},
                                                {"QUORVALIN_ACK", "env"},
                                                {"QUORVALIN_CA_FILE", "env"},
                                                {"QUORVALIN_URL", "env-url"},
                                            }));
  ASSERT_TRUE(settings) << describe(settings);
  EXPECT_EQ(settings->handle, "");
  EXPECT_EQ(settings->ack, "");
  EXPECT_EQ(settings->ca_file, "");
  EXPECT_EQ(settings->url, "env-url");
}

TEST_F(SettingsTest, ParsesBoundsFromEnvironmentAndFile) {
  CommandLine command_line = handle_and_url();
  // Zero and negative bounds get through: resolving checks that the value is an integer, not that
  // it lies in a useful range.
  command_line.config = write_ini({{"max_events", "0"}, {"max_bytes", "-1"}});
  auto settings = resolve_settings(command_line, platform::MapEnvironment());
  ASSERT_TRUE(settings) << describe(settings);
  EXPECT_EQ(settings->max_events, "0");
  EXPECT_EQ(settings->max_bytes, "-1");

  // The same file is still named, so the variables also have to win over it. The text is
  // normalised on the way: " 1_000 " loses its spaces and underscore, and the Arabic-Indic digits
  // four and two become "42".
  settings = resolve_settings(
      command_line, platform::MapEnvironment(Variables{{"QUORVALIN_MAX_EVENTS", " 1_000 "},
                                                       {"QUORVALIN_MAX_BYTES", "\u0664\u0662"}}));
  ASSERT_TRUE(settings) << describe(settings);
  EXPECT_EQ(settings->max_events, "1000");
  EXPECT_EQ(settings->max_bytes, "42");
}

TEST_F(SettingsTest, ConfigurationFileIsLoadedWhenNamed) {
  // An option ahead of any section header is a parse error, so a successful result proves that
  // this file was not loaded.
  const std::string broken = write_file("no_section = 1\n");
  const std::string good = write_ini({{"handle", "from-file"}, {"url", "u"}});

  // --config wins over QUORVALIN_CONFIG, which is then not even read.
  CommandLine command_line;
  command_line.config = good;
  auto settings = resolve_settings(
      command_line, platform::MapEnvironment(Variables{{"QUORVALIN_CONFIG", broken}}));
  ASSERT_TRUE(settings) << describe(settings);
  EXPECT_EQ(settings->handle, "from-file");
  settings = resolve_settings(command_line,
                              platform::MapEnvironment(Variables{{"QUORVALIN_CONFIG", "\xFF"}}));
  ASSERT_TRUE(settings) << describe(settings);

  // With an empty command line, both required settings have to come out of the file that the
  // variable names.
  settings = resolve_settings(CommandLine{},
                              platform::MapEnvironment(Variables{{"QUORVALIN_CONFIG", good}}));
  ASSERT_TRUE(settings) << describe(settings);
  EXPECT_EQ(settings->handle, "from-file");

  // An empty QUORVALIN_CONFIG names no file.
  settings = resolve_settings(handle_and_url(),
                              platform::MapEnvironment(Variables{{"QUORVALIN_CONFIG", ""}}));
  ASSERT_TRUE(settings) << describe(settings);
}

struct TokenCase {
  const char* name;
  std::string token;
  std::string header;
};

void PrintTo(const TokenCase& row, std::ostream* out) { *out << row.name; }

// WithParamInterface adds the parameter without bringing in a second testing::Test base, which
// TestWithParam would do next to SettingsTest.
class TokenTest : public SettingsTest, public ::testing::WithParamInterface<TokenCase> {};

// Two values come from one variable: authorization is the finished header, while token keeps the
// raw text, even when that already carries the prefix.
TEST_P(TokenTest, TurnsTheTokenIntoAnAuthorizationHeader) {
  const auto& [name, token, header] = GetParam();
  const auto settings =
      resolve_settings(handle_and_url(), platform::MapEnvironment(Variables{{"QUORVALIN_TOKEN", token}}));
  ASSERT_TRUE(settings) << describe(settings);
  ASSERT_TRUE(settings->authorization.has_value());
  EXPECT_EQ(settings->authorization->reveal(), header);
  ASSERT_TRUE(settings->token.has_value());
  EXPECT_EQ(settings->token->reveal(), token);
}

// The prefix is recognised only as "Bearer " with its capital and its space. "Bearer" alone lacks
// the space and so becomes "Bearer Bearer", and "bearer abc" is treated as a bare token.
INSTANTIATE_TEST_SUITE_P(
    Tokens, TokenTest,
    ::testing::Values(
        TokenCase{"plain", "abc", "Bearer abc"},
        TokenCase{"bearer_prefix_kept", "Bearer abc", "Bearer abc"},
        TokenCase{"bearer_without_token", "Bearer ", "Bearer "},
        TokenCase{"bearer_alone", "Bearer", "Bearer Bearer"},
        TokenCase{"lowercase_bearer", "bearer abc", "Bearer bearer abc"},
        TokenCase{"uppercase_bearer", "BEARER abc", "Bearer BEARER abc"},
        TokenCase{"spaces_kept", " x\t", "Bearer  x\t"},  // never trimmed
        TokenCase{"non_ascii", "\u0442\u043E\u043A\u0435\u043D", "Bearer \u0442\u043E\u043A\u0435\u043D"}),
    test::row_name);

struct NameCase {
  const char* name;  // where the variable's name comes from
  std::optional<std::string> argument;
  Variables variables;
  IniOptions ini;
};

void PrintTo(const NameCase& row, std::ostream* out) { *out << row.name; }

class TokenEnvTest : public SettingsTest, public ::testing::WithParamInterface<NameCase> {};

// QUORVALIN_TOKEN is filled with "other", so ignoring token_env would give "Bearer other" and fail
// the comparison.
TEST_P(TokenEnvTest, TokenEnvNamesTheVariableThatHoldsTheToken) {
  const auto& [source, argument, variables, ini] = GetParam();
  CommandLine command_line = handle_and_url();
  command_line.token_env = argument;
  command_line.config = write_ini(ini);
  platform::MapEnvironment environment(variables);
  environment.set("MY_TOKEN", "secret").set("QUORVALIN_TOKEN", "other");
  const auto settings = resolve_settings(command_line, environment);
  ASSERT_TRUE(settings) << source << ": " << describe(settings);
  ASSERT_TRUE(settings->authorization.has_value()) << source;
  EXPECT_EQ(settings->authorization->reveal(), "Bearer secret") << source;
}

// The name is trimmed, including the no-break and ideographic spaces, although the token itself is
// not. In the last row the empty variable counts as unset and lets the file supply the name.
INSTANTIATE_TEST_SUITE_P(
    Sources, TokenEnvTest,
    ::testing::Values(
        NameCase{"token_env_option", "MY_TOKEN", {}, {}},
        NameCase{"token_env_option_trimmed", " \u00A0MY_TOKEN\t\u3000", {}, {}},
        NameCase{"token_env_variable", std::nullopt, {{"QUORVALIN_TOKEN_ENV", "MY_TOKEN"}}, {}},
        NameCase{"token_env_in_file",
                 std::nullopt,
                 {{"QUORVALIN_TOKEN_ENV", ""}},
                 {{"token_env", "MY_TOKEN"}}}),
    test::row_name);

struct FailureCase {
  std::string_view situation;
  CommandLine command_line;
  Variables variables;
  // With nullopt no --config is given, which also changes the wording of the missing URL message.
  std::optional<std::string> ini;  // content of a file named by --config
  std::string code;
  int status;
  // Empty means that only the ending of the message is checked.
  std::string message;  // "{path}" stands for the configuration path
};

TEST_F(SettingsTest, ReportsFailuresWithCodeStatusAndMessage) {
  // Returns a changed copy of the working command line, so that each row differs from a valid
  // input in one place.
  const auto with = [](std::function<void(CommandLine&)> change) {
    CommandLine command_line = handle_and_url();
    change(command_line);
    return command_line;
  };
  const CommandLine no_handle = with([](CommandLine& c) { c.handle.reset(); });
  const CommandLine no_url = with([](CommandLine& c) { c.url.reset(); });
  const CommandLine empty_url = with([](CommandLine& c) { c.url = ""; });
  // The inner lambda refers to the parameter name, which is still alive because "with" calls the
  // lambda before it returns.
  const auto token_env = [&](std::string name) {
    return with([&](CommandLine& c) { c.token_env = name; });
  };
  // Used where no file is named; once there is one, its path replaces the general hint about
  // --config and QUORVALIN_CONFIG.
  const std::string long_url_message =
      "missing endpoint URL: specify --url, QUORVALIN_URL, or url in --config / QUORVALIN_CONFIG";
  const std::string token_env_unset =
      "environment variable MY_TOKEN specified by token_env is not set or is empty";

  // Several rows fix the order of checks. With neither handle nor url, the handle is reported, and
  // a broken file fails even if the command line supplies everything. A token_env that leads to no
  // token is an error with no fallback to QUORVALIN_TOKEN, while a missing token without token_env
  // is not. The NUL row passes a length of 3 because a plain literal would end at "a".
  const FailureCase cases[] = {
      {"handle only in an empty variable",
       no_handle,
       {{"QUORVALIN_HANDLE", ""}},
       std::nullopt,
       "usage_error",
       2,
       "the following arguments are required: --handle"},
      {"neither handle nor url",
       CommandLine{},
       {},
       "[quorvalin]\n",
       "usage_error",
       2,
       "the following arguments are required: --handle"},
      {"handle variable not text",
       no_handle,
       {{"QUORVALIN_HANDLE", "\xFF"}},
       std::nullopt,
       "config_failed",
       1,
       "QUORVALIN_HANDLE is not valid Unicode"},
      {"config variable not text",
       handle_and_url(),
       {{"QUORVALIN_CONFIG", "a\xFF"}},
       std::nullopt,
       "config_failed",
       1,
       "QUORVALIN_CONFIG is not valid Unicode"},
      {"broken file, everything on the command line",
       handle_and_url(),
       {},
       "handle = h\n",
       "config_failed",
       1,
       "MissingSectionHeaderError: file contains no section headers at line 1 in {path}"},
      {"file value cannot be expanded",
       no_handle,
       {},
       "[quorvalin]\nhandle = %(nope)s\n",
       "config_failed",
       1,
       ""},
      {"bad QUORVALIN_MAX_EVENTS",
       handle_and_url(),
       {{"QUORVALIN_MAX_EVENTS", "ten"}},
       std::nullopt,
       "config_failed",
       1,
       "invalid QUORVALIN_MAX_EVENTS: invalid int value"},
      {"bad QUORVALIN_MAX_BYTES",
       handle_and_url(),
       {{"QUORVALIN_MAX_BYTES", "1e3"}},
       std::nullopt,
       "config_failed",
       1,
       "invalid QUORVALIN_MAX_BYTES: invalid int value"},
      {"bad max_events in the file",
       handle_and_url(),
       {},
       "[quorvalin]\nmax_events = x\n",
       "config_failed",
       1,
       "invalid max_events: invalid int value in {path}"},
      {"bad max_bytes in the file",
       handle_and_url(),
       {},
       "[quorvalin]\nmax_bytes = 1.5\n",
       "config_failed",
       1,
       "invalid max_bytes: invalid int value in {path}"},
      {"no url, no file",
       no_url,
       {{"QUORVALIN_URL", ""}},
       std::nullopt,
       "config_failed",
       1,
       long_url_message},
      {"empty --url, no file", empty_url, {}, std::nullopt, "config_failed", 1, long_url_message},
      {"no url, file without one",
       no_url,
       {},
       "[quorvalin]\nurl =\n",
       "config_failed",
       1,
       "missing endpoint URL: specify --url, QUORVALIN_URL, or url in {path}"},
      {"blank token_env",
       token_env(" \t\u3000"),
       {},
       std::nullopt,
       "config_failed",
       1,
       "token_env cannot be empty"},
      {"empty token_env",
       token_env(""),
       {},
       std::nullopt,
       "config_failed",
       1,
       "token_env cannot be empty"},
      {"token_env names an unset variable",
       token_env("MY_TOKEN"),
       {{"QUORVALIN_TOKEN", "t"}},
       std::nullopt,
       "config_failed",
       1,
       token_env_unset},
      {"token_env names an empty variable",
       token_env(" MY_TOKEN "),
       {{"MY_TOKEN", ""}},
       std::nullopt,
       "config_failed",
       1,
       token_env_unset},
      {"token_env names QUORVALIN_TOKEN, unset",
       token_env("QUORVALIN_TOKEN"),
       {},
       std::nullopt,
       "config_failed",
       1,
       "environment variable QUORVALIN_TOKEN specified by token_env is not set or is empty"},
      {"token variable not text",
       token_env("MY_TOKEN"),
       {{"MY_TOKEN", "\xFF"}},
       std::nullopt,
       "config_failed",
       1,
       "MY_TOKEN is not valid Unicode"},
      {"token_env from the file, unset",
       handle_and_url(),
       {},
       "[quorvalin]\ntoken_env = MY_TOKEN\n",
       "config_failed",
       1,
       token_env_unset},
      {"token with a line feed",
       handle_and_url(),
       {{"QUORVALIN_TOKEN", "a\nb"}},
       std::nullopt,
       "protocol_failed",
       1,
       "invalid Authorization header"},
      {"token with DEL",
       handle_and_url(),
       {{"QUORVALIN_TOKEN", "ab\x7F"}},
       std::nullopt,
       "protocol_failed",
       1,
       "invalid Authorization header"},
      {"token with NUL",
       handle_and_url(),
       {{"QUORVALIN_TOKEN", std::string("a\0b", 3)}},
       std::nullopt,
       "protocol_failed",
       1,
       "invalid Authorization header"},
  };
  for (const auto& failure : cases) {
    CommandLine command_line = failure.command_line;
    std::string path;
    // Keeps the generated path for the expected message, as it is not known when the table is
    // written.
    if (failure.ini) command_line.config = path = write_file(*failure.ini);
    const auto settings =
        resolve_settings(command_line, platform::MapEnvironment(failure.variables));
    // Calling error() on a success is undefined, so the test has to end here.
    ASSERT_FALSE(settings) << failure.situation;
    EXPECT_EQ(settings.error().code(), failure.code) << failure.situation;
    EXPECT_EQ(exit_code(settings.error().exit_status), failure.status) << failure.situation;
    if (failure.message.empty()) {
      EXPECT_TRUE(settings.error().message().ends_with(" in " + path)) << failure.situation;
      continue;
    }
    std::string message = failure.message;
    // The 6 is the length of "{path}"; one occurrence is replaced.
    if (const auto at = message.find("{path}"); at != std::string::npos) {
      message.replace(at, 6, path);
    }
    EXPECT_EQ(settings.error().message(), message) << failure.situation;
  }
}

// The result nests an optional in an expected to keep three outcomes apart: absent is nullopt, set
// but empty is "", and undecodable bytes are an error. Values come back untrimmed.
TEST(ReadEnvText, DistinguishesAbsentEmptyAndNotText) {
  const platform::MapEnvironment environment(
      Variables{{"EMPTY", ""}, {"SET", " v "}, {"BYTES", "v\xC3"}});
  EXPECT_EQ(read_env_text(environment, "ABSENT").value(), std::nullopt);
  EXPECT_EQ(read_env_text(environment, "EMPTY").value(), "");
  EXPECT_EQ(read_env_text(environment, "SET").value(), " v ");
  // The byte C3 opens a two-byte UTF-8 sequence that never gets its second byte.
  const auto bytes = read_env_text(environment, "BYTES");
  EXPECT_THAT(bytes, test::IsFailure("config_failed", ExitStatus::failure, "BYTES is not valid Unicode"));
}

}  // namespace
}  // namespace qw::cli
