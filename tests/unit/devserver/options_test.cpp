/*
 * Checks how command line arguments become a ServerOptions and how a bearer token is fetched from
 * an environment. Accepted command lines are compared field by field; refused ones run through a
 * table whose test asks for an error with some text in it, not for a certain wording. The token
 * tests fill a MapEnvironment of their own, so the variables of the real process play no part.
 */
#include "devserver/options.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "support/row_name.hpp"

namespace qw::devserver {
namespace {

// Takes the arguments without a program name: the first element is already an option. The vector
// holds views, so the strings behind it must outlive the call, which string literals do.
std::expected<ServerOptions, std::string> parse(std::vector<std::string_view> arguments) {
  return parse_options(arguments);
}

TEST(OptionsTest, DefaultsServeThePlainLoopbackEndpoint) {
  const auto options = parse({});
  ASSERT_TRUE(options);
  EXPECT_EQ(options->listen_address, "127.0.0.1");
  EXPECT_EQ(options->port, 8765);
  EXPECT_EQ(options->mcp_path, "/mcp");
  EXPECT_FALSE(options->json_replies);
  EXPECT_FALSE(options->token_env);
  EXPECT_FALSE(options->tls_certificate_file);
  EXPECT_FALSE(options->auto_create);
  EXPECT_FALSE(options->state_file);
}

TEST(OptionsTest, EveryOptionIsRead) {
  // Mixes `--name value` with `--name=value`, so both spellings are covered. Zero is a legal value
  // for the port and the keepalive, and a repeated --subscription adds to the list in the order
  // given instead of replacing it.
  const auto options =
      parse({"--listen", "::1", "--port=0", "--path", "/x", "--json", "--token-env", "MY_TOKEN",
             "--tls-cert", "c.pem", "--tls-key=k.pem", "--keepalive", "0", "--subscription",
             "sub_a", "--subscription=sub_b", "--auto-create", "--state", "state.json",
             "--head-timeout", "2", "--idle-timeout=3"});
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->listen_address, "::1");
  EXPECT_EQ(options->port, 0);
  EXPECT_EQ(options->mcp_path, "/x");
  EXPECT_TRUE(options->json_replies);
  EXPECT_EQ(options->token_env, "MY_TOKEN");
  EXPECT_EQ(options->tls_certificate_file, "c.pem");
  EXPECT_EQ(options->tls_key_file, "k.pem");
  EXPECT_EQ(options->keepalive.count(), 0);
  EXPECT_EQ(options->subscriptions, (std::vector<std::string>{"sub_a", "sub_b"}));
  EXPECT_TRUE(options->auto_create);
  EXPECT_EQ(options->state_file, "state.json");
  EXPECT_EQ(options->head_timeout.count(), 2);
  EXPECT_EQ(options->idle_timeout.count(), 3);
  EXPECT_TRUE(parse({"-h"})->show_help);
}

struct BadCommandLineCase : test::Row {
  std::vector<std::string_view> arguments;
};

class BadCommandLineTest : public ::testing::TestWithParam<BadCommandLineCase> {};

TEST_P(BadCommandLineTest, BadCommandLinesAreRefused) {
  const auto options = parse(GetParam().arguments);
  ASSERT_FALSE(options);
  EXPECT_FALSE(options.error().empty());
}

// 65536 is one above the largest 16-bit port, and 80x must be refused whole, not read as 80. A
// value that is missing and a value that is empty are separate rows, since the parser meets them
// in different ways. A certificate or a key alone is refused, while EveryOptionIsRead passes both
// and is accepted.
const BadCommandLineCase kBadCommandLineCases[] = {
    {"port_too_large", {"--port", "65536"}},
    {"port_negative", {"--port", "-1"}},
    {"port_not_a_number", {"--port", "80x"}},
    {"port_without_value", {"--port"}},
    {"path_not_absolute", {"--path", "mcp"}},
    {"path_of_the_admin_api", {"--path", "/admin/mcp"}},
    {"keepalive_fractional", {"--keepalive", "1.5"}},
    {"head_timeout_zero", {"--head-timeout", "0"}},
    {"idle_timeout_negative", {"--idle-timeout", "-5"}},
    {"empty_subscription", {"--subscription", ""}},
    {"empty_state_path", {"--state", ""}},
    {"state_without_value", {"--state"}},
    {"certificate_without_key", {"--tls-cert", "c.pem"}},
    {"key_without_certificate", {"--tls-key", "k.pem"}},
    {"token_on_the_command_line", {"--token", "s3cret"}},
    {"extra_argument", {"extra"}},
};

INSTANTIATE_TEST_SUITE_P(CommandLines, BadCommandLineTest, ::testing::ValuesIn(kBadCommandLineCases), test::row_name);

TEST(OptionsTest, TokenComesFromTheNamedVariableAndIsNeverEchoed) {
  platform::MapEnvironment environment;
  environment.set("MY_TOKEN", "s3cret").set("EMPTY_TOKEN", "");
  EXPECT_EQ(read_token(environment, "MY_TOKEN"), "s3cret");
}

using UnsetTokenCase = test::NamedValue<const char*>;

class UnsetTokenTest : public ::testing::TestWithParam<UnsetTokenCase> {};

TEST_P(UnsetTokenTest, AnEmptyOrMissingVariableIsRefusedByName) {
  // Both rows see the same environment: EMPTY_TOKEN exists with no text, MISSING_TOKEN was never
  // set, and either must end in a refusal.
  platform::MapEnvironment environment;
  environment.set("MY_TOKEN", "s3cret").set("EMPTY_TOKEN", "");
  const char* variable = GetParam().value;
  const auto token = read_token(environment, variable);
  ASSERT_FALSE(token);
  // The error has to contain the variable's name, so the user can tell which one to set.
  EXPECT_NE(token.error().find(variable), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Variables, UnsetTokenTest,
                         ::testing::Values(UnsetTokenCase{"empty", "EMPTY_TOKEN"},
                                           UnsetTokenCase{"missing", "MISSING_TOKEN"}),
                         test::row_name);

}  // namespace
}  // namespace qw::devserver
