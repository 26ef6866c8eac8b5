/*
 * Checks that redact replaces the listed secrets in an error's message one after the other, and
 * that it leaves a message that is not text as it is.
 */
#include <gtest/gtest.h>

#include "core/redact.hpp"
#include "support/failure_matcher.hpp"
#include "support/row_name.hpp"

namespace qw {
namespace {

struct RedactCase {
  const char* name;
  std::string message;
  std::vector<std::string> secrets;
  std::string expected;
};

void PrintTo(const RedactCase& row, std::ostream* out) { *out << row.name; }

class RedactTableTest : public ::testing::TestWithParam<RedactCase> {};

// The code and exit status are compared too, so redaction must leave them unchanged.
TEST_P(RedactTableTest, ReplacesEachSecretInOrderWithoutOverlap) {
  const auto& c = GetParam();
  const auto error = redact(WaiterError::make(FailureCode::transport_failed, c.message), c.secrets);
  EXPECT_THAT(error, test::IsFailure("transport_failed", ExitStatus::transport_failure, c.expected)) << c.message;
}

// The search resumes after each match, so "aaa" without "aa" leaves one a. An empty secret
// replaces nothing. Order matters in the last row: replacing "u" first would break up the URL, and
// the whole-message secret would no longer match.
INSTANTIATE_TEST_SUITE_P(
    Messages, RedactTableTest,
    ::testing::Values(
        RedactCase{"every_occurrence", "a tok b tok", {"tok"}, "a [redacted] b [redacted]"},
        RedactCase{"adjacent_occurrences", "aaaa", {"aa"}, "[redacted][redacted]"},
        RedactCase{"no_overlap", "aaa", {"aa"}, "[redacted]a"},
        RedactCase{"empty_secret", "x", {""}, "x"},
        // Later secrets are searched in the result of earlier replacements.
        RedactCase{"later_secret_sees_earlier_replacement", "Bearer tok", {"tok", "Bearer [redacted]"}, "[redacted]"},
        RedactCase{"whole_message_first", "http://u:p@h/?q=1", {"http://u:p@h/?q=1", "u", "p"}, "[redacted]"}),
    test::row_name);

TEST(RedactTest, LeavesANonTextMessageAlone) {
  WaiterError error;
  // The number's digits equal the secret, so a replacement working on serialized JSON would be
  // caught.
  error.body["message"] = 5;
  const std::vector<std::string> secrets{"5"};
  EXPECT_EQ(redact(error, secrets).body.at("message").as_int64(), 5);
}

}  // namespace
}  // namespace qw
