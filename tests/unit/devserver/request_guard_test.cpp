#include "devserver/request_guard.hpp"

#include <gtest/gtest.h>

namespace qw::devserver {
namespace {

TEST(RequestGuardTest, AuthorizationMustCarryExactlyTheToken) {
  struct Case {
    std::optional<std::string_view> header;
    bool matches;
  };
  const Case cases[] = {
      {"Bearer s3cret", true},
      {"bearer s3cret", true},
      {"BEARER s3cret", true},
      {std::nullopt, false},
      {"", false},
      {"Bearer", false},
      {"Bearer ", false},
      {"Bearer s3cre", false},
      {"Bearer s3cret ", false},
      {"Bearer  s3cret", false},
      {"Bearer S3CRET", false},
      {"Basic s3cret", false},
      {"s3cret", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header.value_or("(none)"));
    EXPECT_EQ(authorization_matches(c.header, "s3cret"), c.matches);
  }
}

TEST(RequestGuardTest, OnlyLoopbackOriginsMayCallIn) {
  struct Case {
    std::optional<std::string_view> origin;
    bool allowed;
  };
  const Case cases[] = {
      {std::nullopt, true},
      {"http://localhost", true},
      {"http://localhost:3000", true},
      {"https://LOCALHOST:8443", true},
      {"http://127.0.0.1:8765", true},
      {"http://[::1]:8765", true},
      {"http://[::1]", true},
      {"http://evil.example", false},
      {"http://localhost.evil.example", false},
      {"http://127.0.0.1.evil.example:80", false},
      {"http://[::2]:8765", false},
      {"null", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin.value_or("(none)"));
    EXPECT_EQ(origin_allowed(c.origin), c.allowed);
  }
}

TEST(RequestGuardTest, OnlyLoopbackHostsAreServedWithoutAToken) {
  struct Case {
    std::optional<std::string_view> host;
    bool allowed;
  };
  const Case cases[] = {
      {std::nullopt, true},
      {"localhost", true},
      {"LocalHost:8765", true},
      {"127.0.0.1:8765", true},
      {"[::1]:8765", true},
      {"[::1]", true},
      {"rebound.evil.example:8765", false},
      {"localhost.evil.example", false},
      {"127.0.0.2:8765", false},
      {"192.168.1.20:8765", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host.value_or("(none)"));
    EXPECT_EQ(host_allowed(c.host), c.allowed);
  }
}

}  // namespace
}  // namespace qw::devserver
