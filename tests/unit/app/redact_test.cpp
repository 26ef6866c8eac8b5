/*
 * Checks that redact replaces secrets in a failure's message and leaves the rest of the error
 * alone, and that failure_secrets supplies the token values in order.
 */
#include <gtest/gtest.h>

#include "app/failure_secrets.hpp"
#include "app/redact.hpp"

namespace qw {
namespace {

TEST(RedactTest, ReplacesEachSecretInOrderWithoutOverlap) {
  // Matches are taken from left to right and the search goes on after each one: "aaa" with "aa"
  // gives "[redacted]a". An empty secret matches nothing.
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
    EXPECT_EQ(error.message(), c.expected) << c.message;
    // The exit status that came with transport_failed has to survive the redaction.
    EXPECT_EQ(error.exit_status, 7);
  }
}

TEST(RedactTest, LeavesANonTextMessageAlone) {
  WaiterError error;
  // The number 5 would match the secret "5" if it were turned into text; it must stay an integer.
  error.body["message"] = 5;
  const std::vector<std::string> secrets{"5"};
  EXPECT_EQ(redact(error, secrets).body.at("message").as_int64(), 5);
}

TEST(FailureSecretsTest, TakesTheTokenVariablesInOrder) {
  platform::MapEnvironment environment;
  environment.set("QUORVALIN_TOKEN", "one").set("QUORVALIN_TOKEN_ENV", "MINE").set("MINE", "two");
  EXPECT_EQ(failure_secrets(environment), (std::vector<std::string>{"one", "two"}));

  platform::MapEnvironment empty_and_invalid;
  // The byte 0xFF is not valid UTF-8, so the named variable yields no secret.
  empty_and_invalid.set("QUORVALIN_TOKEN", "").set("QUORVALIN_TOKEN_ENV", "MINE").set("MINE", "\xff");
  EXPECT_TRUE(failure_secrets(empty_and_invalid).empty());
}

}  // namespace
}  // namespace qw
