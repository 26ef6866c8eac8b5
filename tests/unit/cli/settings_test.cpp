/*
 * Checks how resolve_settings turns a command line, an environment and an optional INI file into
 * either settings or an error. A test writes a real file through the SettingsTest fixture, puts
 * the returned path in command_line.config, supplies variables through a MapEnvironment and then
 * looks at the result. Parameterised suites run one test body over a table of rows: where a value
 * comes from, how a token becomes a header, which variable holds the token, and how a failure is
 * reported. The result holds either settings or an error, so each test asserts which one it has
 * before reading it.
 */
#include "cli/settings.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/failure_matcher.hpp"
#include "support/row_name.hpp"
#include "support/temporary_directory.hpp"

namespace qw::cli {
namespace {

using Variables = std::map<std::string, std::string, std::less<>>;
using IniOptions = std::map<std::string, std::string>;

// Satisfied when `out << value` compiles for a const value; the stream expression is only
// examined, never run.
template <typename T>
concept Streamable = requires(std::ostream& out, const T& value) {
  out << value;
};
// Evaluated while compiling, so adding an operator<< that accepts SensitiveValue stops this test
// from building instead of letting the text slip into a log.
static_assert(!Streamable<SensitiveValue>, "a sensitive value must not be printable");

// Writes configuration files into a directory of its own for each test.
class SettingsTest : public ::testing::Test {
 protected:
  // The counter makes the names config-0.ini, config-1.ini and so on, so a second file in the same
  // test does not overwrite the first. ConfigurationFileIsLoadedWhenNamed needs two files side by
  // side.
  std::string write_file(const std::string& content) {
    return directory_.write("config-" + std::to_string(files_++) + ".ini", content).string();
  }
  // Values go in verbatim, so `%(other)s3` reaches the reader unexpanded, and a line feed in a
  // value would start a new line of the file. The map gives each key once, in sorted order. An
  // empty map still yields a file with the section header, which parses but supplies no options.
  std::string write_ini(const IniOptions& options) {
    std::string content = "[quorvalin]\n";
    for (const auto& [key, value] : options) content += key + " = " + value + "\n";
    return write_file(content);
  }

 private:
  test::TemporaryDirectory directory_;
  // GoogleTest builds a new fixture object for each test, so numbering starts at 0 again every
  // time.
  int files_ = 0;
};

// The least that resolves without a file or any variables. Failure rows start from it so that a
// missing handle or URL does not hide the defect they are about.
CommandLine handle_and_url() {
  CommandLine command_line;
  command_line.handle = "h";
  command_line.url = "http://127.0.0.1/";
  return command_line;
}

// Text for assertion messages. A success is reduced to the word "settings", which keeps token
// values out of the test log; the early return also matters because error() may only be called
// when there is no value.
std::string describe(const std::expected<Settings, WaiterError>& result) {
  if (result) return "settings";
  return std::string(result.error().code()) + ": " + std::string(result.error().message());
}

// One setting and where it can come from.
struct SettingSource {
  std::string_view name;
  // A pointer to member, so that one test body can fill whichever command-line field the row is
  // about.
  std::optional<std::string> CommandLine::*argument;
  std::string variable;
  // Option name inside the [quorvalin] section.
  std::string key;
  // Returns an optional for every setting, so those that may be absent and those that always have
  // a value are compared in the same way.
  std::function<std::optional<std::string>(const Settings&)> read;
};

// Rows built by source_levels() point into this array, so it needs static storage. ack and ca_file
// are returned as they are because a result may lack them; the other four are wrapped in
// std::optional. The bounds are read back as text, even though they are parsed as integers on the
// way.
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

// Where a setting's value lies: on the command line, in the environment or in
// the file, and the value it must get from there.
struct Level {
  std::string_view name;
  // nullopt means the option was not given, which differs from an option given with an empty
  // value.
  std::optional<std::string> argument;
  // nullopt leaves the variable out of the environment, while an empty string sets it to empty
  // text; the rows use both to reach the file.
  std::optional<std::string> variable;
  // Written to the file at every level, including those where a higher source must win.
  std::string ini_value;
  std::string expected;
};

// The expected values are digits, at most with a leading space, so the same rows suit the bounds,
// which must parse as integers. In file_expanded, `%(other)s3` picks up other = 3 from the same
// section and becomes 33.
const Level kLevels[] = {
    {"command_line", "11", "\xFF", "%(missing)s", "11"},
    {"environment", std::nullopt, "22", "%(missing)s", "22"},
    {"environment_not_trimmed", std::nullopt, " 22", "%(missing)s", " 22"},
    {"file", std::nullopt, "", "33", "33"},
    {"file_expanded", std::nullopt, std::nullopt, "%(other)s3", "33"},
};

// The name is an owned string because it is put together from two parts, while source and level
// are borrowed from the static tables above.
struct SourceLevel {
  std::string name;
  const SettingSource* source;
  const Level* level;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it, the
// row would be shown as a dump of its bytes.
void PrintTo(const SourceLevel& row, std::ostream* out) { *out << row.name; }

// Every setting at every level; bounds are parsed, so only the text forms
// keep the spaces.
std::vector<SourceLevel> source_levels() {
  std::vector<SourceLevel> rows;
  for (const auto& source : kSources) {
    for (const auto& level : kLevels) {
      // Six settings at five levels make 30 rows; leaving out the untrimmed level for max_events
      // and max_bytes gives 28.
      if (source.key.starts_with("max_") && level.expected == " 22") continue;
      // Gives names such as handle_from_environment. The parts use only letters, digits and
      // underscores, which is what GoogleTest accepts in a parameter name, and each pair occurs
      // once, so the names stay unique.
      rows.push_back({std::string(source.name) + "_from_" + std::string(level.name), &source, &level});
    }
  }
  return rows;
}

// Uses WithParamInterface rather than TestWithParam because SettingsTest already derives from
// testing::Test, and a second Test base would be ambiguous.
class SourceLevelTest : public SettingsTest, public ::testing::WithParamInterface<SourceLevel> {};

// The first source with a value wins, and the sources below it are not
// consulted at all: a variable that is not text or an INI value that cannot
// be expanded does no harm there. An empty variable counts as unset.
TEST_P(SourceLevelTest, EachSettingTakesTheFirstSourceWithAValue) {
  const SettingSource& source = *GetParam().source;
  const Level& level = *GetParam().level;
  // handle and url are here so that resolution succeeds when the row is about another setting;
  // other feeds the `%(other)s3` level.
  IniOptions options{{"handle", "h"}, {"url", "u"}, {"other", "3"}};
  // Replaces the filler when the row is about handle or url and adds a new option otherwise, so
  // the filler "h" or "u" cannot stand in for the value under test.
  options[source.key] = level.ini_value;
  CommandLine command_line;
  command_line.config = write_ini(options);
  command_line.*source.argument = level.argument;
  platform::MapEnvironment environment;
  // An empty string still passes this check, because only the optional is tested; that is how the
  // file level gets a variable that is set but empty.
  if (level.variable) environment.set(source.variable, *level.variable);

  const auto settings = resolve_settings(command_line, environment);
  ASSERT_TRUE(settings) << describe(settings);
  EXPECT_EQ(source.read(*settings), level.expected);
}

INSTANTIATE_TEST_SUITE_P(Sources, SourceLevelTest, ::testing::ValuesIn(source_levels()), test::row_name);

// The first half gives only a handle and a URL, so whatever else appears is a default: 10 events,
// 16384 bytes, and no ack, CA file, token or header.
TEST_F(SettingsTest, AppliesDefaultsAndKeepsEmptyCommandLineValues) {
  auto settings = resolve_settings(handle_and_url(), platform::MapEnvironment());
  ASSERT_TRUE(settings) << describe(settings);
  EXPECT_EQ(settings->handle, "h");
  EXPECT_EQ(settings->url, "http://127.0.0.1/");
  EXPECT_EQ(settings->ack, std::nullopt);
  EXPECT_EQ(settings->ca_file, std::nullopt);
  EXPECT_EQ(settings->max_events, "10");
  EXPECT_EQ(settings->max_bytes, "16384");
  EXPECT_FALSE(settings->authorization.has_value());
  EXPECT_FALSE(settings->token.has_value());

  // Empty command-line values are values, except for --url.
  CommandLine empty_values;
  // All four fields are present but empty, and the matching variables hold text. Falling through
  // to the environment would therefore show up as "env"; that is wanted for url alone, which ends
  // as "env-url".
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
  // Zero and negative numbers pass through unchanged: resolving checks that a bound is an integer,
  // not that it lies in a useful range.
  command_line.config = write_ini({{"max_events", "0"}, {"max_bytes", "-1"}});
  auto settings = resolve_settings(command_line, platform::MapEnvironment());
  ASSERT_TRUE(settings) << describe(settings);
  EXPECT_EQ(settings->max_events, "0");
  EXPECT_EQ(settings->max_bytes, "-1");

  // The same file is still named, so these values also have to win over 0 and -1. The result is
  // the number written plainly: " 1_000 " loses its spaces and underscore and becomes 1000, and
  // the Arabic-Indic digits U+0664 U+0662 become 42.
  settings = resolve_settings(
      command_line, platform::MapEnvironment(Variables{{"QUORVALIN_MAX_EVENTS", " 1_000 "},
                                                       {"QUORVALIN_MAX_BYTES", "\u0664\u0662"}}));
  ASSERT_TRUE(settings) << describe(settings);
  EXPECT_EQ(settings->max_events, "1000");
  EXPECT_EQ(settings->max_bytes, "42");
}

TEST_F(SettingsTest, ConfigurationFileIsLoadedWhenNamed) {
  // An option before any section header is a parse error, so reading this file by mistake would
  // make resolve_settings fail.
  const std::string broken = write_file("no_section = 1\n");
  // Carries both required settings, which lets the later call with an empty CommandLine succeed
  // from the file alone.
  const std::string good = write_ini({{"handle", "from-file"}, {"url", "u"}});

  // --config wins over QUORVALIN_CONFIG, which is then not even read.
  CommandLine command_line;
  command_line.config = good;
  auto settings = resolve_settings(
      command_line, platform::MapEnvironment(Variables{{"QUORVALIN_CONFIG", broken}}));
  ASSERT_TRUE(settings) << describe(settings);
  EXPECT_EQ(settings->handle, "from-file");
  // The byte FF can never occur in UTF-8, so merely decoding the variable would be an error; the
  // FailureTest rows show that error when --config is absent.
  settings = resolve_settings(command_line,
                              platform::MapEnvironment(Variables{{"QUORVALIN_CONFIG", "\xFF"}}));
  ASSERT_TRUE(settings) << describe(settings);

  // With no --config, the same path now arrives through the variable, and the handle proves that
  // the file was loaded.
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
  // Value of QUORVALIN_TOKEN, exactly as set.
  std::string token;
  // The complete header value expected, including the scheme word.
  std::string header;
};

void PrintTo(const TokenCase& row, std::ostream* out) { *out << row.name; }

class TokenTest : public SettingsTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(TokenTest, TurnsTheTokenIntoAnAuthorizationHeader) {
  // Binds by position, so the order must follow the fields of TokenCase.
  const auto& [name, token, header] = GetParam();
  const auto settings =
      resolve_settings(handle_and_url(), platform::MapEnvironment(Variables{{"QUORVALIN_TOKEN", token}}));
  ASSERT_TRUE(settings) << describe(settings);
  ASSERT_TRUE(settings->authorization.has_value());
  EXPECT_EQ(settings->authorization->reveal(), header);
  ASSERT_TRUE(settings->token.has_value());
  // The token is also kept as supplied, without the added prefix: "abc" stays "abc" although the
  // header says "Bearer abc".
  EXPECT_EQ(settings->token->reveal(), token);
}

// The prefix is added unless the token already starts with exactly "Bearer " including the space
// and the capital B. Hence "Bearer " is left alone, while "Bearer" becomes "Bearer Bearer" and
// "bearer abc" becomes "Bearer bearer abc".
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
  // Value for the command line's token_env; nullopt leaves the choice to the variables or the
  // file.
  std::optional<std::string> argument;
  Variables variables;
  IniOptions ini;
};

void PrintTo(const NameCase& row, std::ostream* out) { *out << row.name; }

class TokenEnvTest : public SettingsTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(TokenEnvTest, TokenEnvNamesTheVariableThatHoldsTheToken) {
  const auto& [source, argument, variables, ini] = GetParam();
  CommandLine command_line = handle_and_url();
  command_line.token_env = argument;
  // A file is named in every row. With no options it holds only the section header, so token_env
  // is then simply absent from it.
  command_line.config = write_ini(ini);
  platform::MapEnvironment environment(variables);
  // QUORVALIN_TOKEN is a decoy: if the name in token_env were ignored, the header would read
  // "Bearer other".
  environment.set("MY_TOKEN", "secret").set("QUORVALIN_TOKEN", "other");
  const auto settings = resolve_settings(command_line, environment);
  ASSERT_TRUE(settings) << source << ": " << describe(settings);
  ASSERT_TRUE(settings->authorization.has_value()) << source;
  EXPECT_EQ(settings->authorization->reveal(), "Bearer secret") << source;
}

// The name is trimmed with Unicode whitespace, so the no-break space U+00A0 and the ideographic
// space U+3000 go as well as the space and tab. In the last row the empty QUORVALIN_TOKEN_ENV
// counts as unset, which lets the file's token_env take effect.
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
  const char* name;
  CommandLine command_line;
  Variables variables;
  // nullopt means that no file is named at all, which also changes the wording expected for a
  // missing URL.
  std::optional<std::string> ini;  // content of a file named by --config
  std::string code;
  // Process exit status as a number: 2 for usage errors and 1 for the other failures in the table.
  int status;
  // Left empty when only the ending of the message is to be checked; such a row must also supply
  // ini, because the ending contains the path.
  std::string message;  // "{path}" stands for the configuration path
};

void PrintTo(const FailureCase& row, std::ostream* out) { *out << row.name; }

// handle_and_url() changed by `change`.
CommandLine with(const std::function<void(CommandLine&)>& change) {
  CommandLine command_line = handle_and_url();
  change(command_line);
  return command_line;
}
// reset() makes the option absent, so the search goes on to the variable and the file. An empty
// string would be accepted as the handle.
CommandLine no_handle() {
  return with([](CommandLine& c) { c.handle.reset(); });
}
CommandLine no_url() {
  return with([](CommandLine& c) { c.url.reset(); });
}
// Present but empty, which for the URL alone counts as not given; the outcome must match that of
// no_url().
CommandLine empty_url() {
  return with([](CommandLine& c) { c.url = ""; });
}
// Capturing name by reference is enough because with() calls the lambda before it returns.
CommandLine with_token_env(const std::string& name) {
  return with([&](CommandLine& c) { c.token_env = name; });
}

// Expected when no file is named. Once one is, the last part of the message gives that file's path
// instead of the two ways to name one.
const std::string kLongUrlMessage =
    "missing endpoint URL: specify --url, QUORVALIN_URL, or url in --config / QUORVALIN_CONFIG";
// One wording covers a variable that is absent and one that is empty, whether its name came from
// the command line or from the file.
const std::string kTokenEnvUnset = "environment variable MY_TOKEN specified by token_env is not set or is empty";

class FailureTest : public SettingsTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, ReportsFailuresWithCodeStatusAndMessage) {
  const FailureCase& failure = GetParam();
  // Copied because the parameter is const and the path of the file is only known once it has been
  // written.
  CommandLine command_line = failure.command_line;
  std::string path;
  // Assigns from right to left: path first, then config. The path is kept for the comparisons
  // below.
  if (failure.ini) command_line.config = path = write_file(*failure.ini);
  const auto settings = resolve_settings(command_line, platform::MapEnvironment(failure.variables));
  ASSERT_FALSE(settings);
  EXPECT_EQ(settings.error().code(), failure.code);
  EXPECT_EQ(exit_code(settings.error().exit_status), failure.status);
  // For the row whose value cannot be expanded, the table leaves the reason open and only the path
  // at the end is fixed.
  if (failure.message.empty()) {
    EXPECT_TRUE(settings.error().message().ends_with(" in " + path));
    return;
  }
  std::string message = failure.message;
  // Replaces the first placeholder only, and 6 is the length of "{path}". Rows that use it must
  // supply ini, or path would be empty.
  if (const auto at = message.find("{path}"); at != std::string::npos) {
    message.replace(at, 6, path);
  }
  EXPECT_EQ(settings.error().message(), message);
}

// Several rows fix an order or a missing fallback. With neither handle nor URL, the handle is
// reported. A broken file fails even when the command line has all that is required. A token_env
// naming an unset variable fails although QUORVALIN_TOKEN is set. Bad bounds name the variable, or
// the key and the path, depending on their source. Control characters in a token give
// protocol_failed rather than config_failed. The NUL row passes a length of 3 because a string
// built from the bare literal would end after "a".
INSTANTIATE_TEST_SUITE_P(
    Failures, FailureTest,
    ::testing::Values(
        FailureCase{"handle_only_in_an_empty_variable",
                    no_handle(),
                    {{"QUORVALIN_HANDLE", ""}},
                    std::nullopt,
                    "usage_error",
                    2,
                    "the following arguments are required: --handle"},
        FailureCase{"neither_handle_nor_url",
                    CommandLine{},
                    {},
                    "[quorvalin]\n",
                    "usage_error",
                    2,
                    "the following arguments are required: --handle"},
        FailureCase{"handle_variable_not_text",
                    no_handle(),
                    {{"QUORVALIN_HANDLE", "\xFF"}},
                    std::nullopt,
                    "config_failed",
                    1,
                    "QUORVALIN_HANDLE is not valid Unicode"},
        FailureCase{"config_variable_not_text",
                    handle_and_url(),
                    {{"QUORVALIN_CONFIG", "a\xFF"}},
                    std::nullopt,
                    "config_failed",
                    1,
                    "QUORVALIN_CONFIG is not valid Unicode"},
        FailureCase{"broken_file_everything_on_the_command_line",
                    handle_and_url(),
                    {},
                    "handle = h\n",
                    "config_failed",
                    1,
                    "MissingSectionHeaderError: file contains no section headers at line 1 in {path}"},
        FailureCase{"file_value_cannot_be_expanded",
                    no_handle(),
                    {},
                    "[quorvalin]\nhandle = %(nope)s\n",
                    "config_failed",
                    1,
                    ""},
        FailureCase{"bad_QUORVALIN_MAX_EVENTS",
                    handle_and_url(),
                    {{"QUORVALIN_MAX_EVENTS", "ten"}},
                    std::nullopt,
                    "config_failed",
                    1,
                    "invalid QUORVALIN_MAX_EVENTS: invalid int value"},
        FailureCase{"bad_QUORVALIN_MAX_BYTES",
                    handle_and_url(),
                    {{"QUORVALIN_MAX_BYTES", "1e3"}},
                    std::nullopt,
                    "config_failed",
                    1,
                    "invalid QUORVALIN_MAX_BYTES: invalid int value"},
        FailureCase{"bad_max_events_in_the_file",
                    handle_and_url(),
                    {},
                    "[quorvalin]\nmax_events = x\n",
                    "config_failed",
                    1,
                    "invalid max_events: invalid int value in {path}"},
        FailureCase{"bad_max_bytes_in_the_file",
                    handle_and_url(),
                    {},
                    "[quorvalin]\nmax_bytes = 1.5\n",
                    "config_failed",
                    1,
                    "invalid max_bytes: invalid int value in {path}"},
        FailureCase{"no_url_no_file",
                    no_url(),
                    {{"QUORVALIN_URL", ""}},
                    std::nullopt,
                    "config_failed",
                    1,
                    kLongUrlMessage},
        FailureCase{"empty_url_no_file", empty_url(), {}, std::nullopt, "config_failed", 1, kLongUrlMessage},
        FailureCase{"no_url_file_without_one",
                    no_url(),
                    {},
                    "[quorvalin]\nurl =\n",
                    "config_failed",
                    1,
                    "missing endpoint URL: specify --url, QUORVALIN_URL, or url in {path}"},
        FailureCase{"blank_token_env",
                    with_token_env(" \t\u3000"),
                    {},
                    std::nullopt,
                    "config_failed",
                    1,
                    "token_env cannot be empty"},
        FailureCase{"empty_token_env",
                    with_token_env(""),
                    {},
                    std::nullopt,
                    "config_failed",
                    1,
                    "token_env cannot be empty"},
        FailureCase{"token_env_names_an_unset_variable",
                    with_token_env("MY_TOKEN"),
                    {{"QUORVALIN_TOKEN", "t"}},
                    std::nullopt,
                    "config_failed",
                    1,
                    kTokenEnvUnset},
        FailureCase{"token_env_names_an_empty_variable",
                    with_token_env(" MY_TOKEN "),
                    {{"MY_TOKEN", ""}},
                    std::nullopt,
                    "config_failed",
                    1,
                    kTokenEnvUnset},
        FailureCase{"token_env_names_QUORVALIN_TOKEN_unset",
                    with_token_env("QUORVALIN_TOKEN"),
                    {},
                    std::nullopt,
                    "config_failed",
                    1,
                    "environment variable QUORVALIN_TOKEN specified by token_env is not set or is empty"},
        FailureCase{"token_variable_not_text",
                    with_token_env("MY_TOKEN"),
                    {{"MY_TOKEN", "\xFF"}},
                    std::nullopt,
                    "config_failed",
                    1,
                    "MY_TOKEN is not valid Unicode"},
        FailureCase{"token_env_from_the_file_unset",
                    handle_and_url(),
                    {},
                    "[quorvalin]\ntoken_env = MY_TOKEN\n",
                    "config_failed",
                    1,
                    kTokenEnvUnset},
        FailureCase{"token_with_a_line_feed",
                    handle_and_url(),
                    {{"QUORVALIN_TOKEN", "a\nb"}},
                    std::nullopt,
                    "protocol_failed",
                    1,
                    "invalid Authorization header"},
        FailureCase{"token_with_DEL",
                    handle_and_url(),
                    {{"QUORVALIN_TOKEN", "ab\x7F"}},
                    std::nullopt,
                    "protocol_failed",
                    1,
                    "invalid Authorization header"},
        FailureCase{"token_with_NUL",
                    handle_and_url(),
                    {{"QUORVALIN_TOKEN", std::string("a\0b", 3)}},
                    std::nullopt,
                    "protocol_failed",
                    1,
                    "invalid Authorization header"}),
    test::row_name);

TEST(ReadEnvText, DistinguishesAbsentEmptyAndNotText) {
  // "v\xC3" ends in a byte that announces a two-byte UTF-8 sequence whose second byte is missing.
  const platform::MapEnvironment environment(
      Variables{{"EMPTY", ""}, {"SET", " v "}, {"BYTES", "v\xC3"}});
  // An absent variable is a success holding nullopt, not an error; value() would throw if the read
  // had failed.
  EXPECT_EQ(read_env_text(environment, "ABSENT").value(), std::nullopt);
  EXPECT_EQ(read_env_text(environment, "EMPTY").value(), "");
  // Spaces survive the read, so any trimming is left to whoever uses the text.
  EXPECT_EQ(read_env_text(environment, "SET").value(), " v ");
  const auto bytes = read_env_text(environment, "BYTES");
  EXPECT_THAT(bytes, test::IsFailure("config_failed", ExitStatus::failure, "BYTES is not valid Unicode"));
}

}  // namespace
}  // namespace qw::cli
