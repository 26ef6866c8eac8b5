#include <gtest/gtest.h>

#include "core/redact.hpp"
#include "support/failure_matcher.hpp"

namespace qw {
namespace {

TEST(RedactTest, ReplacesEachSecretInOrderWithoutOverlap) {
  const struct {
    std::string message;
    std::vector<std::string> secrets;
    std::string expected;
  } cases[] = {
      {"a tok b tok", {"tok"}, "a [redacted] b [redacted]"},
      {"aaaa", {"aa"}, "[redacted][redacted]"},
      {"aaa", {"aa"}, "[redacted]a"},
      {"x", {""}, "x"},
      // Later secrets are searched in the result of earlier replacements.
      {"Bearer tok", {"tok", "Bearer [redacted]"}, "[redacted]"},
      {"http://u:p@h/?q=1", {"http://u:p@h/?q=1", "u", "p"}, "[redacted]"},
  };
  for (const auto& c : cases) {
    const auto error = redact(WaiterError::make(FailureCode::transport_failed, c.message), c.secrets);
    EXPECT_THAT(error, test::IsFailure("transport_failed", ExitStatus::transport_failure, c.expected))
        << c.message;
  }
}

TEST(RedactTest, LeavesANonTextMessageAlone) {
  WaiterError error;
  error.body["message"] = 5;
  const std::vector<std::string> secrets{"5"};
  EXPECT_EQ(redact(error, secrets).body.at("message").as_int64(), 5);
}

}  // namespace
}  // namespace qw
