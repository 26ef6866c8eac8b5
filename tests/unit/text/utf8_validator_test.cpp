/*
 * Checks the UTF-8 verdict on one table of byte sequences in two ways: over the whole input with
 * is_valid_utf8, and through a Utf8Validator fed the same bytes in two pieces. Both must agree
 * with the row. A last test follows a single validator through a pending character, its completion
 * and a failure.
 */
#include "text/utf8_validator.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/row_name.hpp"
#include "text/unicode.hpp"

namespace qw::text {
namespace {

struct Utf8Case {
  std::string_view name;
  // Built from literals, which end at their first null byte, so a row with one inside would need
  // an explicit length.
  std::string bytes;
  bool valid;
};

// Each boundary of the well-formed byte sequences, on both sides.
const Utf8Case kCases[] = {
    {"empty", "", true},
    {"ascii_longer_than_a_word", "0123456789abcdefghij\x7F", true},
    {"two_byte_lowest", "\xC2\x80", true},
    {"two_byte_overlong", "\xC1\xBF", false},
    {"three_byte_lowest", "\xE0\xA0\x80", true},
    {"three_byte_overlong", "\xE0\x9F\xBF", false},
    {"last_before_surrogates", "\xED\x9F\xBF", true},
    {"surrogate", "\xED\xA0\x80", false},
    {"first_after_surrogates", "\xEE\x80\x80", true},
    {"four_byte_lowest", "\xF0\x90\x80\x80", true},
    {"four_byte_overlong", "\xF0\x8F\xBF\xBF", false},
    {"highest_code_point", "\xF4\x8F\xBF\xBF", true},
    {"beyond_highest", "\xF4\x90\x80\x80", false},
    {"lead_beyond_f4", "\xF5\x80\x80\x80", false},
    {"lone_continuation", "a\x80", false},
    {"ascii_where_continuation_due", "\xC3(", false},
    {"truncated_at_end", "abc\xE2\x82", false},
    {"invalid_after_a_long_ascii_run", std::string(100, 'a') + "\xFF" + std::string(20, 'b'), false},
    {"mixed", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 end", true},
    // ASCII is passed a word at a time: characters beyond it at each place
    // of a word, and invalid bytes early and late in one.
    {"beyond_ascii_at_each_place_of_a_word",
     "\xC3\xA9" "a\xC3\xA9" "bb\xE2\x82\xAC" "ccc\xC3\xA9" "dddd\xC3\xA9" "eeeee\xF0\x9F\x98\x80" "ffffff\xC3\xA9"
     "ggggggg\xC3\xA9" "hhhhhhhh\xC3\xA9" "end",
     true},
    {"invalid_first_in_a_word", "\xFF" "abcdefghijklmno", false},
    {"invalid_last_in_a_word", "abcdefg\xFF" "hijklmno", false},
    {"lone_continuation_mid_word", "abc\x80" "defghijklmno", false},
};

void PrintTo(const Utf8Case& row, std::ostream* out) { *out << row.name; }

class Utf8ValidatorTest : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ValidatorTest, JudgesWholeInput) { EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid); }

// The verdict must not depend on where the pieces are cut.
TEST_P(Utf8ValidatorTest, JudgesInputSplitAnywhere) {
  const std::string_view bytes = GetParam().bytes;
  // The bound is inclusive, so the first or second piece can be empty. A four-byte row is tried
  // with five cuts, the empty row with one.
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    // A fresh validator for each cut, because state carries over between feeds.
    Utf8Validator validator;
    validator.feed(bytes.substr(0, cut));
    validator.feed(bytes.substr(cut));
    // Only complete gives the verdict: for a truncated row such as "abc\xE2\x82", the bytes fed so
    // far are a legal beginning.
    EXPECT_EQ(validator.complete(), GetParam().valid) << "cut at " << cut;
  }
}

INSTANTIATE_TEST_SUITE_P(Sequences, Utf8ValidatorTest, testing::ValuesIn(kCases), test::row_name);

TEST(Utf8ValidatorTest, PendingCharacterIsNotAFailureYet) {
  Utf8Validator validator;
  // F0 announces four bytes and only two are here, so the input can still become valid, though it
  // is not complete.
  EXPECT_TRUE(validator.feed("\xF0\x9F"));
  EXPECT_FALSE(validator.complete());
  // These two bytes finish U+1F600, so nothing is pending any more.
  EXPECT_TRUE(validator.feed("\x98\x80"));
  EXPECT_TRUE(validator.complete());
  // C0 can begin no well-formed character, so it fails at once without waiting for a continuation
  // byte.
  EXPECT_FALSE(validator.feed("\xC0"));
  EXPECT_FALSE(validator.feed("ok"));  // a failure is final
}

}  // namespace
}  // namespace qw::text
