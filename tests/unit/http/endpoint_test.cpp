#include "http/endpoint.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/failure_matcher.hpp"

namespace qw::http {
namespace {

struct EndpointCase {
  std::string input;
  std::string url;
  std::string scheme;
  std::string target;
  std::string authority;
  std::string connect_host;
  std::uint16_t effective_port;
};

TEST(ParseEndpoint, DerivesWhatTheRequestAndConnectionNeed) {
  const std::vector<EndpointCase> cases{
      // No path written: the default one.
      {"http://example.com", "http://example.com/mcp", "http", "/mcp", "example.com", "example.com",
       80},
      {"http://example.com?a=1", "http://example.com/mcp?a=1", "http", "/mcp?a=1", "example.com",
       "example.com", 80},
      {"http://example.com#top", "http://example.com/mcp#top", "http", "/mcp", "example.com",
       "example.com", 80},
      {"http://example.com?", "http://example.com/mcp?", "http", "/mcp?", "example.com",
       "example.com", 80},
      // A "/" in the query or fragment is no path.
      {"http://example.com?next=/x#/y", "http://example.com/mcp?next=/x#/y", "http", "/mcp?next=/x",
       "example.com", "example.com", 80},
      // Any written path is kept, even "/" alone.
      {"http://example.com/", "http://example.com/", "http", "/", "example.com", "example.com", 80},
      {"http://example.com/x", "http://example.com/x", "http", "/x", "example.com", "example.com",
       80},
      {"http://example.com/a/../b?q", "http://example.com/b?q", "http", "/b?q", "example.com",
       "example.com", 80},
      // Ports: explicit ones are kept, default ones dropped.
      {"https://example.com:8443", "https://example.com:8443/mcp", "https", "/mcp",
       "example.com:8443", "example.com", 8443},
      {"http://example.com:80/x", "http://example.com/x", "http", "/x", "example.com",
       "example.com", 80},
      {"https://example.com:443/", "https://example.com/", "https", "/", "example.com",
       "example.com", 443},
      {"https://example.com:80/", "https://example.com:80/", "https", "/", "example.com:80",
       "example.com", 80},
      // Schemes and hosts are normalized.
      {"HTTPS://EXAMPLE.COM/mcp", "https://example.com/mcp", "https", "/mcp", "example.com",
       "example.com", 443},
      {"  http://Bücher.example\t/a\n ", "http://xn--bcher-kva.example/a", "http", "/a",
       "xn--bcher-kva.example", "xn--bcher-kva.example", 80},
      {"http://0x7f.1:9000", "http://127.0.0.1:9000/mcp", "http", "/mcp", "127.0.0.1:9000",
       "127.0.0.1", 9000},
      // IPv6 keeps its brackets in the Host header, not for connecting.
      {"http://[::1]:8080/", "http://[::1]:8080/", "http", "/", "[::1]:8080", "::1", 8080},
      {"https://[0:0:0:0:0:ffff:7f00:1]", "https://[::ffff:7f00:1]/mcp", "https", "/mcp",
       "[::ffff:7f00:1]", "::ffff:7f00:1", 443},
      // Credentials are never sent.
      {"https://user:pa%20ss@example.com/mcp", "https://example.com/mcp", "https", "/mcp",
       "example.com", "example.com", 443},
      {"http://user@example.com:81", "http://example.com:81/mcp", "http", "/mcp", "example.com:81",
       "example.com", 81},
  };
  for (const auto& expected : cases) {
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
}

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
  std::string input;
  std::optional<std::string> authorization;
  std::vector<std::string> values;
};

TEST(ParseEndpoint, CollectsSensitiveValuesInOrder) {
  const std::vector<SensitiveCase> cases{
      {"http://example.com", std::nullopt, {"http://example.com", "", "", ""}},
      // Credentials in their encoded form; the whole text as configured.
      {"HTTP://us er:p@ss@example.com/",
       std::nullopt,
       {"HTTP://us er:p@ss@example.com/", "us%20er", "p%40ss", ""}},
      {"http://:secret@example.com/",
       std::nullopt,
       {"http://:secret@example.com/", "", "secret", ""}},
      // The query, then each decoded value; names are not secret, empty
      // values stay.
      {"http://example.com/mcp?x=a+b",
       std::nullopt,
       {"http://example.com/mcp?x=a+b", "", "", "x=a+b", "a b"}},
      {"http://example.com?k=%41&flag&&t=%FF#frag",
       std::nullopt,
       {"http://example.com?k=%41&flag&&t=%FF#frag", "", "", "k=%41&flag&&t=%FF", "A", "",
        "\xEF\xBF\xBD"}},
      {"http://example.com/?it's",
       std::nullopt,
       {"http://example.com/?it's", "", "", "it%27s", ""}},
      // The Authorization value, and the bare token behind "Bearer ".
      {"http://example.com/",
       "Bearer tok",
       {"http://example.com/", "", "", "", "Bearer tok", "tok"}},
      {"http://example.com/", "Bearer ", {"http://example.com/", "", "", "", "Bearer ", ""}},
      {"http://example.com/", "bearer tok", {"http://example.com/", "", "", "", "bearer tok"}},
      {"http://example.com/", "Basic\tabc~", {"http://example.com/", "", "", "", "Basic\tabc~"}},
      // A value that could never be sent as a header is left out entirely.
      {"http://example.com/", "Bearer t\nk", {"http://example.com/", "", "", ""}},
      {"http://example.com/", "Bearer t\xC3\xA9", {"http://example.com/", "", "", ""}},
      {"http://example.com/", "Bearer t\x7F", {"http://example.com/", "", "", ""}},
  };
  for (const auto& [input, authorization, values] : cases) {
    SCOPED_TRACE(input);
    const auto endpoint = parse_endpoint(input, authorization ? &*authorization : nullptr);
    ASSERT_TRUE(endpoint.has_value());
    EXPECT_EQ(endpoint->sensitive_values, values);
  }
}

}  // namespace
}  // namespace qw::http
