#include "cli/negative_number.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qw::cli {
namespace {

TEST(IsNegativeNumber, MatchesTheWholeText) {
  const std::pair<std::string, bool> cases[] = {
      {"-5", true},
      {"-123", true},
      {"-.5", true},
      {"-0.5", true},
      {"-12.34", true},
      {"-5\n", true},  // one trailing line feed is allowed
      {"-.5\n", true},
      {"-\u0661\u0662", true},  // any decimal digits
      {"-\uFF11.\U0001D7D9", true},
      {"-", false},
      {"-.", false},
      {"-5.", false},
      {"-5.\n", false},
      {"-\n", false},
      {"-5\n\n", false},
      {"-\n5", false},
      {"-5\r\n", false},
      {"-5 ", false},
      {" -5", false},
      {"5", false},
      {"--5", false},
      {"-1e3", false},
      {"-1.2.3", false},
      {"-x", false},
      {"-\u00B2", false},
      {"-5x", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(is_negative_number(text), expected) << "text: " << text;
  }
}

}  // namespace
}  // namespace qw::cli
