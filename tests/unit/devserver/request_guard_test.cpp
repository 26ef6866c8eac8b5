/*
 * Runs tables of header values through three checks: Authorization against an expected token, and
 * Origin and Host against the loopback names. The suites share one row type, in which nullopt
 * stands for a request without the header. An absent header passes the Origin and Host checks but
 * fails the Authorization check; a header that is present but empty fails all three.
 */
#include "devserver/request_guard.hpp"

#include <gtest/gtest.h>

#include "support/row_name.hpp"

namespace qw::devserver {
namespace {

// A request header's value, if the request has one, and whether the check passes it.
struct HeaderCase : test::Row {
  std::optional<std::string_view> value;
  bool passes;
};

class AuthorizationTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(AuthorizationTest, AuthorizationMustCarryExactlyTheToken) {
  EXPECT_EQ(authorization_matches(GetParam().value, "s3cret"), GetParam().passes);
}

// The scheme is compared without regard to case, the token exactly. One space separates them, and
// whatever follows it counts as the token, so a second space or a trailing one makes a different
// token and fails.
const HeaderCase kAuthorizationCases[] = {
    {"bearer", "Bearer s3cret", true},
    {"lower_case_scheme", "bearer s3cret", true},
    {"upper_case_scheme", "BEARER s3cret", true},
    {"none", std::nullopt, false},
    {"empty", "", false},
    {"scheme_alone", "Bearer", false},
    {"scheme_and_space", "Bearer ", false},
    {"token_cut_short", "Bearer s3cre", false},
    {"trailing_space", "Bearer s3cret ", false},
    {"two_spaces", "Bearer  s3cret", false},
    {"token_in_other_case", "Bearer S3CRET", false},
    {"basic_scheme", "Basic s3cret", false},
    {"token_alone", "s3cret", false},
};

INSTANTIATE_TEST_SUITE_P(Headers, AuthorizationTest, ::testing::ValuesIn(kAuthorizationCases), test::row_name);

class OriginTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(OriginTest, OnlyLoopbackOriginsMayCallIn) { EXPECT_EQ(origin_allowed(GetParam().value), GetParam().passes); }

// The host must match as a whole: a comparison that only looked at the start would let
// localhost_as_a_label and ipv4_loopback_as_labels through. The port is free and may be left out.
// Browsers send the text `null` for an origin they will not name, which is not the same as sending
// no header.
const HeaderCase kOriginCases[] = {
    {"none", std::nullopt, true},
    {"localhost", "http://localhost", true},
    {"localhost_with_port", "http://localhost:3000", true},
    {"localhost_over_https_in_capitals", "https://LOCALHOST:8443", true},
    {"ipv4_loopback", "http://127.0.0.1:8765", true},
    {"ipv6_loopback_with_port", "http://[::1]:8765", true},
    {"ipv6_loopback", "http://[::1]", true},
    {"other_host", "http://evil.example", false},
    {"localhost_as_a_label", "http://localhost.evil.example", false},
    {"ipv4_loopback_as_labels", "http://127.0.0.1.evil.example:80", false},
    {"other_ipv6_address", "http://[::2]:8765", false},
    {"null", "null", false},
    {"empty", "", false},
};

INSTANTIATE_TEST_SUITE_P(Origins, OriginTest, ::testing::ValuesIn(kOriginCases), test::row_name);

class HostTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HostTest, OnlyLoopbackHostsAreServedWithoutAToken) {
  EXPECT_EQ(host_allowed(GetParam().value), GetParam().passes);
}

const HeaderCase kHostCases[] = {
    {"none", std::nullopt, true},
    {"localhost", "localhost", true},
    {"localhost_mixed_case_with_port", "LocalHost:8765", true},
    {"ipv4_loopback", "127.0.0.1:8765", true},
    {"ipv6_loopback_with_port", "[::1]:8765", true},
    {"ipv6_loopback", "[::1]", true},
    {"rebound_name", "rebound.evil.example:8765", false},
    {"localhost_as_a_label", "localhost.evil.example", false},
    {"other_loopback_address", "127.0.0.2:8765", false},
    {"private_address", "192.168.1.20:8765", false},
    {"empty", "", false},
};

INSTANTIATE_TEST_SUITE_P(Hosts, HostTest, ::testing::ValuesIn(kHostCases), test::row_name);

}  // namespace
}  // namespace qw::devserver
