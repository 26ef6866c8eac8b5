/*
 * Checks that failure_secrets collects the token and then the value of the variable that
 * QUORVALIN_TOKEN_ENV names, in that order.
 */
#include "app/failure_secrets.hpp"

#include <gtest/gtest.h>

namespace qw {
namespace {

TEST(FailureSecretsTest, TakesTheTokenVariablesInOrder) {
  platform::MapEnvironment environment;
  environment.set("QUORVALIN_TOKEN", "one").set("QUORVALIN_TOKEN_ENV", "MINE").set("MINE", "two");
  EXPECT_EQ(failure_secrets(environment), (std::vector<std::string>{"one", "two"}));

  // Neither an empty token nor the lone byte 0xFF, which is not valid UTF-8, counts as a secret.
  platform::MapEnvironment empty_and_invalid;
  empty_and_invalid.set("QUORVALIN_TOKEN", "").set("QUORVALIN_TOKEN_ENV", "MINE").set("MINE", "\xff");
  EXPECT_TRUE(failure_secrets(empty_and_invalid).empty());
}

}  // namespace
}  // namespace qw
