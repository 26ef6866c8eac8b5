#include <gtest/gtest.h>

#include "config/ini_document.hpp"
#include "support/row_name.hpp"

namespace qw::config {
namespace {

struct QuoteCase {
  std::string_view name;
  std::string_view text;
  std::string_view quoted;
};

void PrintTo(const QuoteCase& row, std::ostream* out) { *out << row.name; }

class QuoteForMessage : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteForMessage, WritesTheQuotedForm) {
  EXPECT_EQ(quote_for_message(GetParam().text), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    PlainText, QuoteForMessage,
    testing::Values(QuoteCase{"empty", "", R"("")"}, QuoteCase{"word", "quorvalin", R"("quorvalin")"},
                    QuoteCase{"apostrophe_and_spaces", "it's a b", R"("it's a b")"},
                    // Letters, precomposed accents, final sigma, CJK and emoji are shown.
                    QuoteCase{"letters_and_emoji", "é ς 名 😀", R"("é ς 名 😀")"},
                    // U+0903 is a spacing mark that does not extend a grapheme.
                    QuoteCase{"spacing_mark", "\u0903", "\"\u0903\""}),
    test::row_name);

INSTANTIATE_TEST_SUITE_P(BackslashEscapes, QuoteForMessage,
                         testing::Values(QuoteCase{"quote", R"(na"me)", R"("na\"me")"},
                                         QuoteCase{"backslash", R"(a\b)", R"("a\\b")"},
                                         QuoteCase{"nul", std::string_view("a\0b", 3), R"("a\0b")"},
                                         QuoteCase{"tab", "a\tb", R"("a\tb")"},
                                         QuoteCase{"carriage_return_and_line_feed", "\r\n", R"("\r\n")"}),
                         test::row_name);

INSTANTIATE_TEST_SUITE_P(
    CodePointEscapes, QuoteForMessage,
    testing::Values(
        // Other controls, including DEL and the C1 range.
        QuoteCase{"control", "\x01", R"("\u{1}")"}, QuoteCase{"escape", "\x1b[0m", R"("\u{1b}[0m")"},
        QuoteCase{"del", "\x7f", R"("\u{7f}")"}, QuoteCase{"next_line", "\u0085", R"("\u{85}")"},
        // Format characters.
        QuoteCase{"soft_hyphen", "\u00ad", R"("\u{ad}")"},
        QuoteCase{"zero_width_joiner", "a\u200db", R"("a\u{200d}b")"},
        QuoteCase{"byte_order_mark", "\ufeff", R"("\u{feff}")"},
        // Line and paragraph separators.
        QuoteCase{"line_and_paragraph_separators", "\u2028\u2029", R"("\u{2028}\u{2029}")"},
        // Space separators other than the plain space.
        QuoteCase{"no_break_space", "a\u00a0b", R"("a\u{a0}b")"},
        QuoteCase{"ideographic_space", "\u3000", R"("\u{3000}")"},
        // Private use, in the BMP and in plane 15.
        QuoteCase{"private_use", "\ue000", R"("\u{e000}")"},
        QuoteCase{"private_use_plane_15", "\U000f0000", R"("\u{f0000}")"},
        // Unassigned code points and noncharacters.
        QuoteCase{"unassigned", "\u0378", R"("\u{378}")"}, QuoteCase{"noncharacter", "\U0010ffff", R"("\u{10ffff}")"},
        // Grapheme extenders: a combining accent, and a spacing mark that extends.
        QuoteCase{"combining_accent", "e\u0301", R"("e\u{301}")"},
        QuoteCase{"extending_spacing_mark", "\u09be", R"("\u{9be}")"}),
    test::row_name);

}  // namespace
}  // namespace qw::config
