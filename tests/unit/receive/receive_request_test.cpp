/*
 * Pins the HTTP request that build_receive_request makes from the receive settings and an
 * endpoint. The helpers build those two inputs and leave unset settings at their defaults; the
 * first test fixes what the defaults produce, the table varies the settings, and the last test
 * adds authorization. Bodies are compared as text, so key order and the spelling of numbers matter
 * as much as the values.
 */
#include <gtest/gtest.h>

#include "receive/receive_request.hpp"
#include "support/failure_matcher.hpp"
#include "support/row_name.hpp"

namespace qw::receive {
namespace {

http::Endpoint endpoint(std::string host, std::optional<std::uint16_t> port, std::string target) {
  http::Endpoint result;
  // Built while host still holds its text, which the move below takes away. The port and the
  // target are not part of it.
  result.url = "http://" + host + "/";
  result.scheme = "http";
  result.host = std::move(host);
  result.port = port;
  result.target = std::move(target);
  return result;
}

ReceiveArguments arguments(std::string handle) {
  ReceiveArguments result;
  result.handle = std::move(handle);
  return result;
}

TEST(ReceiveRequestTest, DefaultBodyAndHeadExactly) {
  const auto request = build_receive_request(arguments("sub_xyz"), endpoint("example.com", std::nullopt, "/mcp"));
  ASSERT_TRUE(request.has_value());
  // With only the handle set, the defaults show as max_bytes 16384 and max_events 10, and there is
  // no ack key.
  EXPECT_EQ(request->body,
            R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"_meta":{"io.modelcontextprotocol/clientCapabilities":{},"io.modelcontextprotocol/clientInfo":{"name":"quorvalin-wait","version":"0.1.6"},"io.modelcontextprotocol/protocolVersion":"2026-07-28"},"arguments":{"handle":"sub_xyz","max_bytes":16384,"max_events":10,"wait":true},"name":"receive"}})");
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->target, "/mcp");
  const std::vector<std::pair<std::string, std::string>> expected{
      {"host", "example.com"},
      {"content-type", "application/json"},
      {"accept", "application/json, text/event-stream"},
      {"mcp-protocol-version", "2026-07-28"},
      {"mcp-method", "tools/call"},
      {"mcp-name", "receive"},
  };
  // The sizes must agree before the loop, which indexes both lists by the same i.
  ASSERT_EQ(request->headers.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(request->headers[i].name, expected[i].first);
    EXPECT_EQ(request->headers[i].value, expected[i].second);
  }
}

struct ArgumentsCase {
  const char* name;
  std::optional<std::string> ack;
  // The bounds are text in the settings, so a row can hold a number wider than 64 bits.
  std::string handle, max_events, max_bytes;
  std::string arguments;  // empty: the request cannot be encoded
};

void PrintTo(const ArgumentsCase& row, std::ostream* out) { *out << row.name; }

class ArgumentsTest : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(ArgumentsTest, ArgumentsFollowTheSettings) {
  const auto& c = GetParam();
  auto s = arguments(c.handle);
  s.ack = c.ack;
  s.max_events = c.max_events;
  s.max_bytes = c.max_bytes;
  const auto request = build_receive_request(s, endpoint("h", 8080, "/mcp?x=1"));
  if (c.arguments.empty()) {
    EXPECT_THAT(request, test::IsFailure("protocol_failed", ExitStatus::failure, "cannot encode receive request"));
    return;
  }
  ASSERT_TRUE(request.has_value()) << c.handle;
  // The search text runs on past the arguments to the closing braces, so a match also shows that
  // no further argument follows the expected ones.
  EXPECT_NE(request->body.find("\"arguments\":" + c.arguments + ",\"name\":\"receive\"}}"), std::string::npos)
      << request->body;
  EXPECT_EQ(request->target, "/mcp?x=1");
  EXPECT_EQ(request->headers[0].value, "h:8080");
}

// 18446744073709551615 is the largest unsigned 64-bit value and stays an integer; one more turns
// into the double 1.8446744073709552e19. The 400 nines lie beyond the largest double, about
// 1.8e308, so that request fails. The \xc3\xa9 bytes need a literal of their own because raw
// strings do not process escapes.
INSTANTIATE_TEST_SUITE_P(
    Settings, ArgumentsTest,
    ::testing::Values(
        ArgumentsCase{"with_ack", "bat_xyz", "sub", "10", "16384",
                      R"({"ack":"bat_xyz","handle":"sub","max_bytes":16384,"max_events":10,"wait":true})"},
        ArgumentsCase{"empty_ack_left_out", "", "sub", "10", "16384",
                      R"({"handle":"sub","max_bytes":16384,"max_events":10,"wait":true})"},
        ArgumentsCase{"escaped_handle_and_small_bounds", std::nullopt, "h\xc3\xa9\"\n", "-5", "0",
                      R"({"handle":"h)"
                      "\xc3\xa9"
                      R"(\"\n","max_bytes":0,"max_events":-5,"wait":true})"},
        ArgumentsCase{
            "bounds_at_and_past_64_bits", std::nullopt, "", "18446744073709551615", "18446744073709551616",
            R"({"handle":"","max_bytes":1.8446744073709552e19,"max_events":18446744073709551615,"wait":true})"},
        ArgumentsCase{"bound_too_large_to_encode", std::nullopt, "h", std::string(400, '9'), "1", ""}),
    test::row_name);

TEST(ReceiveRequestTest, AuthorizationComesSeventhAndSensitive) {
  auto s = arguments("sub");
  s.authorization = "Bearer t";
  const auto request = build_receive_request(s, endpoint("[::1]", 8080, "/"));
  ASSERT_TRUE(request.has_value());
  ASSERT_EQ(request->headers.size(), 7u);
  // The brackets of the IPv6 host are kept, so its colons stay apart from the one before the port.
  EXPECT_EQ(request->headers[0].value, "[::1]:8080");
  EXPECT_EQ(request->headers[6].name, "authorization");
  EXPECT_EQ(request->headers[6].value, "Bearer t");
  EXPECT_TRUE(request->headers[6].sensitive);
}

}  // namespace
}  // namespace qw::receive
