#include "devserver/options.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qw::devserver {
namespace {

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

TEST(OptionsTest, BadCommandLinesAreRefused) {
  const std::vector<std::vector<std::string_view>> cases = {
      {"--port", "65536"},
      {"--port", "-1"},
      {"--port", "80x"},
      {"--port"},
      {"--path", "mcp"},
      {"--path", "/admin/mcp"},
      {"--keepalive", "1.5"},
      {"--head-timeout", "0"},
      {"--idle-timeout", "-5"},
      {"--subscription", ""},
      {"--state", ""},
      {"--state"},
      {"--tls-cert", "c.pem"},
      {"--tls-key", "k.pem"},
      {"--token", "s3cret"},
      {"extra"},
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(arguments.front());
    const auto options = parse(arguments);
    ASSERT_FALSE(options);
    EXPECT_FALSE(options.error().empty());
  }
}

TEST(OptionsTest, TokenComesFromTheNamedVariableAndIsNeverEchoed) {
  platform::MapEnvironment environment;
  environment.set("MY_TOKEN", "s3cret").set("EMPTY_TOKEN", "");
  EXPECT_EQ(read_token(environment, "MY_TOKEN"), "s3cret");
  for (const char* variable : {"EMPTY_TOKEN", "MISSING_TOKEN"}) {
    const auto token = read_token(environment, variable);
    ASSERT_FALSE(token);
    EXPECT_NE(token.error().find(variable), std::string::npos);
  }
}

}  // namespace
}  // namespace qw::devserver
