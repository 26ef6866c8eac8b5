/*
 * Checks parse_int_bound, which takes the text of an integer bound and returns either its
 * canonical decimal text or an error message. One table lists accepted spellings with the text
 * they reduce to, the other lists spellings that must fail, and each has a fixture and a single
 * test body. The result is compared as a string because the value may be larger than any built-in
 * integer holds.
 */
#include "cli/int_bound.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/row_name.hpp"

namespace qw::cli {
namespace {

// Rows fill the fields in this order, and swapping text and canonical would still compile, as both
// are strings.
struct Accepted {
  const char* name;
  std::string text;
  std::string canonical;
};

void PrintTo(const Accepted& row, std::ostream* out) { *out << row.name; }

class AcceptedTest : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedTest, AcceptsTheGeneralIntegerForms) {
  const auto& [name, text, canonical] = GetParam();
  const auto result = parse_int_bound(text);
  // Stops the test here on a failure, since the next line reads the value, which exists only on
  // success.
  ASSERT_TRUE(result.has_value()) << "text: " << text;
  EXPECT_EQ(*result, canonical) << "text: " << text;
}

INSTANTIATE_TEST_SUITE_P(
    Forms, AcceptedTest,
    ::testing::Values(
        Accepted{"plain", "42", "42"},
        Accepted{"spaces_around", " 42 ", "42"},
        Accepted{"tab_and_line_feed", "\t42\n", "42"},
        Accepted{"other_ascii_space", "\r\v\f42\x0B", "42"},
        Accepted{"no_break_and_ideographic_space", "\u00A042\u3000", "42"},
        Accepted{"more_unicode_space", "\u0085\u2028 42\u205F\u2000", "42"},
        Accepted{"plus", "+7", "7"},
        Accepted{"minus", "-7", "-7"},
        Accepted{"negative_zero", "-0", "0"},
        Accepted{"positive_zero", "+0", "0"},
        Accepted{"zeros", "000", "0"},
        Accepted{"zeros_with_underscore", "0_0", "0"},
        Accepted{"negative_zeros_with_underscore", "-0_0", "0"},
        Accepted{"leading_zeros", "007", "7"},
        Accepted{"negative_leading_zeros", "-007", "-7"},
        Accepted{"underscore", "1_000", "1000"},
        Accepted{"underscores", "1_0_0_0", "1000"},
        Accepted{"negative", "-5", "-5"},
        Accepted{"beyond_64_bits", "99999999999999999999999999", "99999999999999999999999999"},
        Accepted{"negative_beyond_64_bits", "-99999999999999999999999999", "-99999999999999999999999999"},
        // Digits of other scripts, alone and mixed with ASCII.
        Accepted{"arabic_indic", "\u0661\u0662", "12"},                // Arabic-Indic
        Accepted{"fullwidth", "\uFF11\uFF12", "12"},                   // fullwidth
        Accepted{"mixed_scripts", "1\u0662", "12"},                    // mixed
        Accepted{"thai", "\u0E51\u0E59", "19"},                        // Thai
        Accepted{"devanagari_with_underscore", "\u0966_\u096F", "9"},  // Devanagari, with an underscore
        Accepted{"osmanya", "\U000104A1\U000104A0", "10"},             // Osmanya, outside the BMP
        // The mathematical digits are five adjacent runs of ten.
        Accepted{"mathematical_first", "\U0001D7CE", "0"},       // first of the block
        Accepted{"mathematical_second_run", "\U0001D7D9", "1"},  // double-struck one, second run
        Accepted{"mathematical_last_run", "\U0001D7F6", "0"},    // monospace zero, last run
        Accepted{"mathematical_last", "\U0001D7FF", "9"},        // last of the block
        Accepted{"mathematical_with_plus", "+\U0001D7E3\U0001D7EC", "10"}),
    test::row_name);

using Rejected = test::NamedValue<std::string>;

class RejectedTest : public ::testing::TestWithParam<Rejected> {};

TEST_P(RejectedTest, RejectsEverythingElseWithOneMessage) {
  const auto result = parse_int_bound(GetParam().value);
  // The value is read only when the assertion fails, which is just when there is one.
  ASSERT_FALSE(result.has_value()) << "gave " << *result;
  // The message names no option; the command line puts "argument --max-events: " or the like in
  // front of it.
  EXPECT_EQ(result.error(), "invalid int value");
}

// An underscore needs a digit on both sides, a sign must be ASCII and directly before the digits,
// and white space may stand only at the ends. The "nul" row passes a length because the literal
// alone would end at the NUL and leave "1", which is accepted.
INSTANTIATE_TEST_SUITE_P(
    Forms, RejectedTest,
    ::testing::Values(
        Rejected{"empty", ""},
        Rejected{"space", " "},
        Rejected{"unicode_spaces", "\u3000\t"},
        Rejected{"plus_alone", "+"},
        Rejected{"minus_alone", "-"},
        Rejected{"two_signs", "+-1"},
        Rejected{"two_minus_signs", "--1"},
        Rejected{"space_after_the_sign", "- 1"},
        Rejected{"space_between_digits", "1 2"},
        Rejected{"sign_after_the_digits", "1-"},
        Rejected{"decimal_point", "1.0"},
        Rejected{"exponent", "1e3"},
        Rejected{"hexadecimal", "0x10"},
        Rejected{"arabic_indic_decimal_point", "\u0661.\u0662"},
        Rejected{"double_underscore", "1__000"},
        Rejected{"leading_underscore", "_1"},
        Rejected{"underscore_alone", "_"},
        Rejected{"trailing_underscore", "1_"},
        Rejected{"underscore_after_the_sign", "+_1"},
        Rejected{"underscore_before_a_space", "1_ 0"},
        Rejected{"information_separators", "\u001C42\u001C"},  // not white space here
        Rejected{"unit_separator", "42\x1F"},
        Rejected{"superscript_two", "\u00B2"},  // not a decimal digit
        Rejected{"minus_sign", "\u22121"},
        Rejected{"fullwidth_plus", "\uFF0B1"},
        Rejected{"roman_numeral_five", "\u2164"},
        Rejected{"not_utf8", "1\xFF"},
        Rejected{"nul", std::string("1\0", 2)}),
    test::row_name);

}  // namespace
}  // namespace qw::cli
