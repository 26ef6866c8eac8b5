#include "http/endpoint.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/failure_matcher.hpp"
#include "support/row_name.hpp"

namespace qw::http {
namespace {

struct EndpointCase {
  const char* name;
  std::string input;
  std::string url;
  std::string scheme;
  std::string target;
  std::string authority;
  std::string connect_host;
  std::uint16_t effective_port;
};

void PrintTo(const EndpointCase& row, std::ostream* out) { *out << row.name; }

class DerivedEndpointTest : public ::testing::TestWithParam<EndpointCase> {};

TEST_P(DerivedEndpointTest, DerivesWhatTheRequestAndConnectionNeed) {
  const auto& expected = GetParam();
  SCOPED_TRACE(expected.input);
  const auto endpoint = parse_endpoint(expected.input, nullptr);
  ASSERT_TRUE(endpoint.has_value());
  EXPECT_EQ(endpoint->url, expected.url);
  EXPECT_EQ(endpoint->scheme, expected.scheme);
  EXPECT_EQ(endpoint->target, expected.target);
  EXPECT_EQ(endpoint->authority(), expected.authority);
  EXPECT_EQ(endpoint->connect_host(), expected.connect_host);
  EXPECT_EQ(endpoint->effective_port(), expected.effective_port);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, DerivedEndpointTest,
    ::testing::Values(
        // No path written: the default one.
        EndpointCase{"default_path", "http://example.com", "http://example.com/mcp", "http", "/mcp", "example.com",
                     "example.com", 80},
        EndpointCase{"default_path_before_query", "http://example.com?a=1", "http://example.com/mcp?a=1", "http",
                     "/mcp?a=1", "example.com", "example.com", 80},
        EndpointCase{"default_path_before_fragment", "http://example.com#top", "http://example.com/mcp#top", "http",
                     "/mcp", "example.com", "example.com", 80},
        EndpointCase{"default_path_before_empty_query", "http://example.com?", "http://example.com/mcp?", "http",
                     "/mcp?", "example.com", "example.com", 80},
        // A "/" in the query or fragment is no path.
        EndpointCase{"slash_in_query_or_fragment", "http://example.com?next=/x#/y", "http://example.com/mcp?next=/x#/y",
                     "http", "/mcp?next=/x", "example.com", "example.com", 80},
        // Any written path is kept, even "/" alone.
        EndpointCase{"root_path", "http://example.com/", "http://example.com/", "http", "/", "example.com",
                     "example.com", 80},
        EndpointCase{"path", "http://example.com/x", "http://example.com/x", "http", "/x", "example.com", "example.com",
                     80},
        EndpointCase{"path_normalized", "http://example.com/a/../b?q", "http://example.com/b?q", "http", "/b?q",
                     "example.com", "example.com", 80},
        // Ports: explicit ones are kept, default ones dropped.
        EndpointCase{"explicit_port", "https://example.com:8443", "https://example.com:8443/mcp", "https", "/mcp",
                     "example.com:8443", "example.com", 8443},
        EndpointCase{"default_http_port_dropped", "http://example.com:80/x", "http://example.com/x", "http", "/x",
                     "example.com", "example.com", 80},
        EndpointCase{"default_https_port_dropped", "https://example.com:443/", "https://example.com/", "https", "/",
                     "example.com", "example.com", 443},
        EndpointCase{"http_port_on_https", "https://example.com:80/", "https://example.com:80/", "https", "/",
                     "example.com:80", "example.com", 80},
        // Schemes and hosts are normalized.
        EndpointCase{"scheme_and_host_lowercased", "HTTPS://EXAMPLE.COM/mcp", "https://example.com/mcp", "https",
                     "/mcp", "example.com", "example.com", 443},
        EndpointCase{"host_trimmed_and_encoded", "  http://Bücher.example\t/a\n ", "http://xn--bcher-kva.example/a",
                     "http", "/a", "xn--bcher-kva.example", "xn--bcher-kva.example", 80},
        EndpointCase{"ipv4_normalized", "http://0x7f.1:9000", "http://127.0.0.1:9000/mcp", "http", "/mcp",
                     "127.0.0.1:9000", "127.0.0.1", 9000},
        // IPv6 keeps its brackets in the Host header, not for connecting.
        EndpointCase{"ipv6", "http://[::1]:8080/", "http://[::1]:8080/", "http", "/", "[::1]:8080", "::1", 8080},
        EndpointCase{"ipv6_normalized", "https://[0:0:0:0:0:ffff:7f00:1]", "https://[::ffff:7f00:1]/mcp", "https",
                     "/mcp", "[::ffff:7f00:1]", "::ffff:7f00:1", 443},
        // Credentials are never sent.
        EndpointCase{"credentials_dropped", "https://user:pa%20ss@example.com/mcp", "https://example.com/mcp", "https",
                     "/mcp", "example.com", "example.com", 443},
        EndpointCase{"user_dropped", "http://user@example.com:81", "http://example.com:81/mcp", "http", "/mcp",
                     "example.com:81", "example.com", 81}),
    test::row_name);

TEST(ParseEndpoint, RefusesAnythingButAbsoluteHttpUrls) {
  for (const std::string input :
       {"ftp://example.com/", "example.com/mcp", "/mcp", "", "file:///tmp/x", "http://",
        "http://user@/", "https://exa mple.com/", "http://example.com:65536/", "http://[::1/",
        "http://1.2.3.256/", "http://a.b.c.xn--pokxncvks/"}) {
    const auto endpoint = parse_endpoint(input, nullptr);
    EXPECT_THAT(endpoint, test::IsFailure("protocol_failed", ExitStatus::failure,
                                          "MCP endpoint must be an absolute HTTP or HTTPS URL"))
        << input;
  }
}

struct SensitiveCase {
  const char* name;
  std::string input;
  std::optional<std::string> authorization;
  std::vector<std::string> values;
};

void PrintTo(const SensitiveCase& row, std::ostream* out) { *out << row.name; }

class SensitiveValuesTest : public ::testing::TestWithParam<SensitiveCase> {};

TEST_P(SensitiveValuesTest, CollectsSensitiveValuesInOrder) {
  const auto& [name, input, authorization, values] = GetParam();
  SCOPED_TRACE(input);
  const auto endpoint = parse_endpoint(input, authorization ? &*authorization : nullptr);
  ASSERT_TRUE(endpoint.has_value());
  EXPECT_EQ(endpoint->sensitive_values, values);
}

INSTANTIATE_TEST_SUITE_P(
    Urls, SensitiveValuesTest,
    ::testing::Values(
        SensitiveCase{"plain", "http://example.com", std::nullopt, {"http://example.com", "", "", ""}},
        // Credentials in their encoded form; the whole text as configured.
        SensitiveCase{"credentials_encoded",
                      "HTTP://us er:p@ss@example.com/",
                      std::nullopt,
                      {"HTTP://us er:p@ss@example.com/", "us%20er", "p%40ss", ""}},
        SensitiveCase{"password_only",
                      "http://:secret@example.com/",
                      std::nullopt,
                      {"http://:secret@example.com/", "", "secret", ""}},
        // The query, then each decoded value; names are not secret, empty
        // values stay.
        SensitiveCase{"query_value",
                      "http://example.com/mcp?x=a+b",
                      std::nullopt,
                      {"http://example.com/mcp?x=a+b", "", "", "x=a+b", "a b"}},
        SensitiveCase{
            "query_values_decoded",
            "http://example.com?k=%41&flag&&t=%FF#frag",
            std::nullopt,
            {"http://example.com?k=%41&flag&&t=%FF#frag", "", "", "k=%41&flag&&t=%FF", "A", "", "\xEF\xBF\xBD"}},
        SensitiveCase{"query_reencoded",
                      "http://example.com/?it's",
                      std::nullopt,
                      {"http://example.com/?it's", "", "", "it%27s", ""}},
        // The Authorization value, and the bare token behind "Bearer ".
        SensitiveCase{"bearer_token",
                      "http://example.com/",
                      "Bearer tok",
                      {"http://example.com/", "", "", "", "Bearer tok", "tok"}},
        SensitiveCase{"bearer_without_token",
                      "http://example.com/",
                      "Bearer ",
                      {"http://example.com/", "", "", "", "Bearer ", ""}},
        SensitiveCase{
            "lowercase_bearer", "http://example.com/", "bearer tok", {"http://example.com/", "", "", "", "bearer tok"}},
        SensitiveCase{
            "other_scheme", "http://example.com/", "Basic\tabc~", {"http://example.com/", "", "", "", "Basic\tabc~"}},
        // A value that could never be sent as a header is left out entirely.
        SensitiveCase{"line_feed_left_out", "http://example.com/", "Bearer t\nk", {"http://example.com/", "", "", ""}},
        SensitiveCase{
            "non_ascii_left_out", "http://example.com/", "Bearer t\xC3\xA9", {"http://example.com/", "", "", ""}},
        SensitiveCase{"del_left_out", "http://example.com/", "Bearer t\x7F", {"http://example.com/", "", "", ""}}),
    test::row_name);

}  // namespace
}  // namespace qw::http
