/*
 * Checks how parse_command_line turns an argument list into a filled record, a help request or a
 * usage error, and which of several problems it reports first. Tables of rows drive the
 * parameterized tests: a row holds the arguments and, where the outcome carries data, the record
 * or message to compare in full. The environment is handed in as a map the test builds, and the
 * choice matters, since a handle source in it decides whether the required check passes. The
 * describe helpers serve the failure messages.
 */
#include "cli/command_line.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/row_name.hpp"

namespace qw::cli {
namespace {

using Arguments = std::vector<std::string>;
using Variables = std::map<std::string, std::string, std::less<>>;

// Most cases need a handle source to get past the required check; an empty
// variable is enough.
platform::MapEnvironment with_handle_variable() {
  // With the variable in place, a row such as {"--max-b=1.5"} can leave out --handle and still be
  // about its own error.
  return platform::MapEnvironment(Variables{{"QUORVALIN_HANDLE", ""}});
}

// The brackets keep empty and spaced arguments apart in a failure message: {"--handle", ""} reads
// [--handle][], and {"-x y"} reads [-x y].
std::string describe(const Arguments& arguments) {
  std::string text;
  for (const auto& argument : arguments) text += "[" + argument + "]";
  return text;
}

// The last return covers whatever the two tests above it did not match, so an alternative added to
// ParseOutcome would be described as "Parsed" until it gets a branch here.
std::string describe(const ParseOutcome& outcome) {
  if (std::holds_alternative<Help>(outcome)) return "Help";
  if (const auto* error = std::get_if<UsageError>(&outcome)) return "UsageError: " + error->message;
  return "Parsed";
}

// The other fields keep their defaults. As the tests compare whole records, a row built on this
// also fails when parsing sets an option the arguments did not name.
CommandLine with_handle(std::string handle) {
  CommandLine command_line;
  command_line.handle = std::move(handle);
  return command_line;
}

// Each option has a value of its own, so one stored in the wrong field breaks the comparison. The
// two bounds are already canonical and come through unchanged. Both every_option rows share this
// record, so a new option needs a value here and an argument in each of them.
CommandLine every_option() {
  CommandLine command_line;
  command_line.handle = "h";
  command_line.ack = "k";
  command_line.max_events = "1";
  command_line.max_bytes = "2";
  command_line.url = "u";
  command_line.ca_file = "c";
  command_line.config = "f";
  command_line.token_env = "T";
  return command_line;
}

// Had "--handle=" taken the following argument, the handle would be "--url" and the url would not
// be "u"; this record tells the two readings apart.
CommandLine empty_handle_and_url() {
  CommandLine command_line = with_handle("");
  command_line.url = "u";
  return command_line;
}

// The sign survives: a negative bound is a valid integer at this stage, whether attached with "="
// or given as the next argument.
CommandLine negative_events() {
  CommandLine command_line = with_handle("a");
  command_line.max_events = "-5";
  return command_line;
}

// Bounds are kept as text in canonical form. " 1_0 " loses its spaces and underscore and becomes
// "10", and the Arabic-Indic digit U+0663 becomes "3".
CommandLine canonical_bounds() {
  CommandLine command_line = with_handle("a");
  command_line.max_events = "10";
  command_line.max_bytes = "3";
  return command_line;
}

// The rows fill these fields by position and the test unpacks them by position, so a change of
// order has to be made in both places.
struct ParsedCase {
  const char* name;
  Arguments arguments;
  CommandLine expected;
};

// GoogleTest finds this overload through the namespace of its argument, so it must stay beside
// ParsedCase. Without it a failing row would be shown as raw bytes instead of its name.
void PrintTo(const ParsedCase& row, std::ostream* out) { *out << row.name; }

class ParsedTest : public ::testing::TestWithParam<ParsedCase> {};

TEST_P(ParsedTest, BuildsTheRecord) {
  const auto& [name, arguments, expected] = GetParam();
  // No variable is set here, so a row has to bring its handle source in its own arguments.
  const auto outcome = parse_command_line(arguments, platform::MapEnvironment());
  const auto* parsed = std::get_if<Parsed>(&outcome);
  // This has to be an ASSERT: the pointer is null for Help and UsageError, and the next line
  // dereferences it.
  ASSERT_NE(parsed, nullptr) << describe(arguments) << " gave " << describe(outcome);
  EXPECT_EQ(parsed->command_line, expected) << describe(arguments);
}

// Abbreviations work down to the shortest prefix that fits one option: "--ha" will do, while "--h"
// would also fit --help, and "--max-e" is needed to leave out --max-bytes. An attached value
// starts after the first "=", so "--handle=a=b" gives "a=b". The row names become part of the test
// names and must be unique within the table, with letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ParsedTest,
    ::testing::Values(
        ParsedCase{"attached_value", {"--handle=abc"}, with_handle("abc")},
        ParsedCase{"separate_value", {"--handle", "abc"}, with_handle("abc")},
        ParsedCase{"abbreviated", {"--hand=abc"}, with_handle("abc")},
        ParsedCase{"equals_in_value", {"--handle=a=b"}, with_handle("a=b")},
        ParsedCase{"abbreviated_with_space_in_value", {"--ha", "x y"}, with_handle("x y")},
        // An attached empty value is a value and does not consume the next argument.
        ParsedCase{"attached_empty_value", {"--handle=", "--url", "u"}, empty_handle_and_url()},
        // Values that begin with "-" but are not options.
        ParsedCase{"negative_number_value", {"--handle", "-5"}, with_handle("-5")},
        ParsedCase{"negative_fraction_value", {"--handle", "-.5"}, with_handle("-.5")},
        ParsedCase{"negative_number_and_line_feed_value", {"--handle", "-5\n"}, with_handle("-5\n")},
        ParsedCase{"negative_other_digit_value", {"--handle", "-\u0663"}, with_handle("-\u0663")},
        ParsedCase{"dash_value_with_space", {"--handle", "-x y"}, with_handle("-x y")},
        ParsedCase{"dash_value", {"--handle", "-"}, with_handle("-")},
        ParsedCase{"empty_value", {"--handle", ""}, with_handle("")},
        // The last occurrence wins.
        ParsedCase{"last_occurrence_wins", {"--handle", "a", "--handle", "b"}, with_handle("b")},
        ParsedCase{"negative_bound", {"--handle", "a", "--max-events", "-5"}, negative_events()},
        ParsedCase{"attached_negative_bound", {"--handle", "a", "--max-events=-5"}, negative_events()},
        ParsedCase{"bounds_made_canonical", {"--handle=a", "--max-e= 1_0 ", "--max-b", "\u0663"}, canonical_bounds()},
        ParsedCase{"every_option_abbreviated",
                   {"--ha", "h", "--a", "k", "--max-e", "1", "--max-b", "2", "--u", "u", "--ca", "c", "--co", "f",
                    "--t", "T"},
                   every_option()},
        ParsedCase{"every_option_attached",
                   {"--handle=h", "--ack=k", "--max-events=1", "--max-bytes=2", "--url=u", "--ca-file=c",
                    "--config=f", "--token-env=T"},
                   every_option()}),
    test::row_name);

// Naming a config file satisfies the required check although the handle itself stays unset; the
// expected record holds the file name and nothing else.
TEST(ParseCommandLine, HandleMayComeFromConfigOrEnvironmentLater) {
  CommandLine config_only;
  config_only.config = "x.ini";
  auto outcome = parse_command_line(Arguments{"--config", "x.ini"}, platform::MapEnvironment());
  ASSERT_TRUE(std::holds_alternative<Parsed>(outcome)) << describe(outcome);
  EXPECT_EQ(std::get<Parsed>(outcome).command_line, config_only);
}

using VariableCase = test::NamedValue<std::string>;

class HandleVariableTest : public ::testing::TestWithParam<VariableCase> {};

// An existing variable counts even when empty or not valid Unicode.
TEST_P(HandleVariableTest, StandsInForTheHandleOption) {
  // The byte 0xFF passes as a variable's value, while the same byte as an argument is refused with
  // "arguments must be valid Unicode".
  const auto outcome =
      parse_command_line(Arguments{}, platform::MapEnvironment(Variables{{"QUORVALIN_HANDLE", GetParam().value}}));
  ASSERT_TRUE(std::holds_alternative<Parsed>(outcome)) << describe(outcome);
  // The variable's presence is noted but its value is not copied: even for "h" the record equals a
  // default one.
  EXPECT_EQ(std::get<Parsed>(outcome).command_line, CommandLine{});
}

INSTANTIATE_TEST_SUITE_P(ParseCommandLine, HandleVariableTest,
                         ::testing::Values(VariableCase{"empty", ""}, VariableCase{"text", "h"},
                                           VariableCase{"not_unicode", "\xFF"}),
                         test::row_name);

using ArgumentsCase = test::NamedValue<Arguments>;

class HelpTest : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(HelpTest, RecognisesHelp) {
  // No handle source: help comes before the required check.
  const auto outcome = parse_command_line(GetParam().value, platform::MapEnvironment());
  EXPECT_TRUE(std::holds_alternative<Help>(outcome)) << describe(outcome);
}

// In a group of short letters the leading "h" is enough, so "-hx" and "-handle" ask for help; only
// a "=" or "-" after the h's turns it into an error, as UsageErrorTest shows. In the last row
// "--url" lacks its value, but "--help" is reached first.
INSTANTIATE_TEST_SUITE_P(
    ParseCommandLine, HelpTest,
    ::testing::Values(ArgumentsCase{"short", {"-h"}}, ArgumentsCase{"long", {"--help"}},
                      ArgumentsCase{"prefix_he", {"--he"}}, ArgumentsCase{"prefix_hel", {"--hel"}},
                      ArgumentsCase{"short_repeated", {"-hh"}}, ArgumentsCase{"short_before_other_letters", {"-hx"}},
                      ArgumentsCase{"short_before_andle", {"-handle"}}, ArgumentsCase{"short_three_times", {"-hhh"}},
                      ArgumentsCase{"after_an_argument", {"abc", "-h"}},
                      // Later tokens are not looked at.
                      ArgumentsCase{"before_bad_tokens", {"-h", "--bogus", "--max-events", "x"}},
                      ArgumentsCase{"before_a_missing_value", {"--handle", "a", "--help", "--url"}}),
    test::row_name);

struct ErrorCase {
  const char* name;
  Arguments arguments;
  std::string message;
};

void PrintTo(const ErrorCase& row, std::ostream* out) { *out << row.name; }

class UsageErrorTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(UsageErrorTest, ReportsUsageErrors) {
  const auto& [name, arguments, message] = GetParam();
  // The handle variable keeps the required check from replacing the message a row is about.
  const auto outcome = parse_command_line(arguments, with_handle_variable());
  const auto* error = std::get_if<UsageError>(&outcome);
  ASSERT_NE(error, nullptr) << describe(arguments) << " gave " << describe(outcome);
  EXPECT_EQ(error->message, message) << describe(arguments);
}

const std::string kHandleValue = "argument --handle: expected one argument";
// One text serves all spellings: it names both forms of the option, even for "--he=" or "-hhh=",
// and does not quote the attached value.
const std::string kHelpValue = "argument -h/--help: ignored explicit argument";

// The groups follow the order of precedence. Ambiguity is looked for across the arguments before
// any is acted on, so {"--handle", "--url", "x", "--ma"} reports "--ma" and not the missing handle
// value. After an option, "-1e3" counts as option-like, unlike "-5", and so leaves the value
// missing. A bad bound is reported even when a later one would replace it, and ahead of a stray
// "abc". Leftovers are joined with single spaces, so the empty argument shows as two spaces in a
// row; the first "--" is dropped and a second one is listed.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, UsageErrorTest,
    ::testing::Values(
        // Arguments that are not text win over everything, help included.
        ErrorCase{"invalid_utf8_over_help", {"-h", "\xFF"}, "arguments must be valid Unicode"},
        ErrorCase{"encoded_surrogate", {"--h", "\xED\xA0\x80"}, "arguments must be valid Unicode"},
        ErrorCase{"overlong", {"\xC0\x80"}, "arguments must be valid Unicode"},
        // Ambiguity anywhere before "--" wins over help and earlier errors.
        ErrorCase{"ambiguous_h", {"--h"}, "ambiguous option: --h"},
        ErrorCase{"ambiguous_m_with_value", {"--m=5"}, "ambiguous option: --m"},
        ErrorCase{"ambiguous_max", {"--max"}, "ambiguous option: --max"},
        ErrorCase{"ambiguous_c_with_value", {"--c=x=y"}, "ambiguous option: --c"},
        ErrorCase{"ambiguous_empty_name", {"--="}, "ambiguous option: --"},
        ErrorCase{"ambiguity_over_help", {"-h", "--h"}, "ambiguous option: --h"},
        ErrorCase{"ambiguity_over_missing_value", {"--handle", "--url", "x", "--ma"}, "ambiguous option: --ma"},
        ErrorCase{"first_ambiguity", {"--c", "--h"}, "ambiguous option: --c"},
        ErrorCase{"no_ambiguity_after_separator", {"--handle", "a", "--", "--h"}, "unrecognized arguments: --h"},
        // Help with an attached value.
        ErrorCase{"help_with_empty_value", {"--help="}, kHelpValue},
        ErrorCase{"help_with_value", {"--help=x"}, kHelpValue},
        ErrorCase{"abbreviated_help_with_value", {"--he="}, kHelpValue},
        ErrorCase{"short_help_with_value", {"-h=x"}, kHelpValue},
        ErrorCase{"short_help_with_dash", {"-h-x"}, kHelpValue},
        ErrorCase{"repeated_short_help_with_dash", {"-hh-"}, kHelpValue},
        ErrorCase{"repeated_short_help_with_equals", {"-hhh="}, kHelpValue},
        // Missing values.
        ErrorCase{"handle_at_end", {"--handle"}, kHandleValue},
        ErrorCase{"handle_before_option_like", {"--handle", "-x"}, kHandleValue},
        ErrorCase{"handle_before_separator", {"--handle", "--", "abc"}, kHandleValue},
        ErrorCase{"handle_before_help", {"--handle", "-h"}, kHandleValue},
        ErrorCase{"handle_before_option", {"--handle", "--url", "u"}, kHandleValue},
        ErrorCase{"handle_before_exponent", {"--handle", "-1e3"}, kHandleValue},
        ErrorCase{"url_before_help", {"--url", "--help"}, "argument --url: expected one argument"},
        ErrorCase{"max_events_before_exponent",
                  {"--handle", "a", "--max-events", "-1e3"},
                  "argument --max-events: expected one argument"},
        ErrorCase{"token_env_at_end", {"--handle", "a", "--token-env"}, "argument --token-env: expected one argument"},
        // Integer values; every occurrence is parsed.
        ErrorCase{"every_bound_occurrence_parsed",
                  {"--max-events", "x", "--max-events", "5"},
                  "argument --max-events: invalid int value"},
        ErrorCase{"fractional_bound", {"--max-b=1.5"}, "argument --max-bytes: invalid int value"},
        ErrorCase{"empty_bound", {"--max-bytes="}, "argument --max-bytes: invalid int value"},
        ErrorCase{"double_underscore_bound",
                  {"abc", "--max-events", "1__0"},
                  "argument --max-events: invalid int value"},
        // Unrecognized arguments, in argument order.
        ErrorCase{"unrecognized_in_order", {"--handle", "a", "abc", "-5", "-x"}, "unrecognized arguments: abc -5 -x"},
        ErrorCase{"unrecognized_after_separator",
                  {"--handle", "a", "--", "--url", "x"},
                  "unrecognized arguments: --url x"},
        ErrorCase{"second_separator_unrecognized",
                  {"--handle", "a", "--", "--", "-h"},
                  "unrecognized arguments: -- -h"},
        ErrorCase{"unrecognized_empty_and_spaced", {"x", "--handle", "a", "--bogus=1", "", "-x y"},
                  "unrecognized arguments: x --bogus=1  -x y"},
        ErrorCase{"unrecognized_after_empty_value", {"--handle=", "x"}, "unrecognized arguments: x"}),
    test::row_name);

class HandleRequiredTest : public ::testing::TestWithParam<ArgumentsCase> {};

// Rows with "abc" or "-x" would otherwise end in "unrecognized arguments"; the missing handle has
// to be reported in its place.
TEST_P(HandleRequiredTest, RequiresAHandleSourceBeforeReportingExtras) {
  // QUORVALIN_CONFIG names a file only later; it does not stand in for a handle.
  const auto outcome =
      parse_command_line(GetParam().value, platform::MapEnvironment(Variables{{"QUORVALIN_CONFIG", "x.ini"}}));
  const auto* error = std::get_if<UsageError>(&outcome);
  ASSERT_NE(error, nullptr) << describe(outcome);
  EXPECT_EQ(error->message, "the following arguments are required: --handle");
}

// In the last row "--handle" follows the separator, so it is a plain argument and supplies no
// handle.
INSTANTIATE_TEST_SUITE_P(ParseCommandLine, HandleRequiredTest,
                         ::testing::Values(ArgumentsCase{"no_arguments", {}}, ArgumentsCase{"positional", {"abc"}},
                                           ArgumentsCase{"other_options", {"--ack", "k", "-x"}},
                                           ArgumentsCase{"handle_after_separator", {"--", "--handle", "a"}}),
                         test::row_name);

}  // namespace
}  // namespace qw::cli
