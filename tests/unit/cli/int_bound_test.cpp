#include "cli/int_bound.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qw::cli {
namespace {

struct Accepted {
  std::string text;
  std::string canonical;
};

TEST(ParseIntBound, AcceptsTheGeneralIntegerForms) {
  const Accepted cases[] = {
      {"42", "42"},
      {" 42 ", "42"},
      {"\t42\n", "42"},
      {"\r\v\f42\x0B", "42"},
      {"\u00A042\u3000", "42"},
      {"\u0085\u2028 42\u205F\u2000", "42"},
      {"+7", "7"},
      {"-7", "-7"},
      {"-0", "0"},
      {"+0", "0"},
      {"000", "0"},
      {"0_0", "0"},
      {"-0_0", "0"},
      {"007", "7"},
      {"-007", "-7"},
      {"1_000", "1000"},
      {"1_0_0_0", "1000"},
      {"-5", "-5"},
      {"99999999999999999999999999", "99999999999999999999999999"},
      {"-99999999999999999999999999", "-99999999999999999999999999"},
      // Digits of other scripts, alone and mixed with ASCII.
      {"\u0661\u0662", "12"},          // Arabic-Indic
      {"\uFF11\uFF12", "12"},          // fullwidth
      {"1\u0662", "12"},               // mixed
      {"\u0E51\u0E59", "19"},          // Thai
      {"\u0966_\u096F", "9"},          // Devanagari, with an underscore
      {"\U000104A1\U000104A0", "10"},  // Osmanya, outside the BMP
      // The mathematical digits are five adjacent runs of ten.
      {"\U0001D7CE", "0"},  // first of the block
      {"\U0001D7D9", "1"},  // double-struck one, second run
      {"\U0001D7F6", "0"},  // monospace zero, last run
      {"\U0001D7FF", "9"},  // last of the block
      {"+\U0001D7E3\U0001D7EC", "10"},
  };
  for (const auto& [text, canonical] : cases) {
    const auto result = parse_int_bound(text);
    ASSERT_TRUE(result.has_value()) << "text: " << text;
    EXPECT_EQ(*result, canonical) << "text: " << text;
  }
}

TEST(ParseIntBound, RejectsEverythingElseWithOneMessage) {
  const std::string cases[] = {
      "",
      " ",
      "\u3000\t",
      "+",
      "-",
      "+-1",
      "--1",
      "- 1",
      "1 2",
      "1-",
      "1.0",
      "1e3",
      "0x10",
      "\u0661.\u0662",
      "1__000",
      "_1",
      "_",
      "1_",
      "+_1",
      "1_ 0",
      "\u001C42\u001C",  // information separators are not white space here
      "42\x1F",
      "\u00B2",   // superscript two is not a decimal digit
      "\u22121",  // minus sign
      "\uFF0B1",  // fullwidth plus
      "\u2164",   // roman numeral five
      "1\xFF",    // not UTF-8
      std::string("1\0", 2),
  };
  for (const auto& text : cases) {
    const auto result = parse_int_bound(text);
    ASSERT_FALSE(result.has_value()) << "text: " << text << " gave " << *result;
    EXPECT_EQ(result.error(), "invalid int value");
  }
}

}  // namespace
}  // namespace qw::cli
