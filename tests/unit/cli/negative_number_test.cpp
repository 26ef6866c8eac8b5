/*
 * Runs a table of texts through is_negative_number, which has to judge the whole text and not just
 * how it starts. Each row carries a label, a text and the expected answer, and one test body
 * serves them all.
 */
#include "cli/negative_number.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/row_name.hpp"

namespace qw::cli {
namespace {

struct NegativeNumberCase {
  const char* name;
  std::string text;
  bool expected;
};

// GoogleTest finds this by argument-dependent lookup; without it a row would be shown as a dump of
// its bytes.
void PrintTo(const NegativeNumberCase& row, std::ostream* out) { *out << row.name; }

class IsNegativeNumber : public ::testing::TestWithParam<NegativeNumberCase> {};

TEST_P(IsNegativeNumber, MatchesTheWholeText) {
  EXPECT_EQ(is_negative_number(GetParam().text), GetParam().expected) << "text: " << GetParam().text;
}

// The integer part may be missing, but a point needs digits after it: "-.5" passes and "-5." does
// not. One final line feed is tolerated, so "-5\n" passes while "-5\n\n" fails. The superscript
// two is refused because it is not a decimal digit in Unicode, unlike the Arabic-Indic and
// fullwidth ones.
INSTANTIATE_TEST_SUITE_P(
    Texts, IsNegativeNumber,
    ::testing::Values(
        NegativeNumberCase{"integer", "-5", true},
        NegativeNumberCase{"longer_integer", "-123", true},
        NegativeNumberCase{"fraction_only", "-.5", true},
        NegativeNumberCase{"fraction", "-0.5", true},
        NegativeNumberCase{"decimal", "-12.34", true},
        NegativeNumberCase{"one_line_feed", "-5\n", true},  // one trailing line feed is allowed
        NegativeNumberCase{"fraction_only_and_line_feed", "-.5\n", true},
        NegativeNumberCase{"other_digits", "-\u0661\u0662", true},  // any decimal digits
        NegativeNumberCase{"other_digits_and_fraction", "-\uFF11.\U0001D7D9", true},
        NegativeNumberCase{"minus_only", "-", false},
        NegativeNumberCase{"point_only", "-.", false},
        NegativeNumberCase{"trailing_point", "-5.", false},
        NegativeNumberCase{"trailing_point_and_line_feed", "-5.\n", false},
        NegativeNumberCase{"line_feed_only", "-\n", false},
        NegativeNumberCase{"two_line_feeds", "-5\n\n", false},
        NegativeNumberCase{"line_feed_inside", "-\n5", false},
        NegativeNumberCase{"carriage_return", "-5\r\n", false},
        NegativeNumberCase{"trailing_space", "-5 ", false},
        NegativeNumberCase{"leading_space", " -5", false},
        NegativeNumberCase{"positive", "5", false},
        NegativeNumberCase{"double_minus", "--5", false},
        NegativeNumberCase{"exponent", "-1e3", false},
        NegativeNumberCase{"two_points", "-1.2.3", false},
        NegativeNumberCase{"letter", "-x", false},
        NegativeNumberCase{"superscript", "-\u00B2", false},
        NegativeNumberCase{"trailing_letter", "-5x", false}),
    test::row_name);

}  // namespace
}  // namespace qw::cli
