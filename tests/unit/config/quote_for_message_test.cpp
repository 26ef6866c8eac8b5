#include <gtest/gtest.h>

#include "config/ini_document.hpp"

namespace qw::config {
namespace {

struct QuoteCase {
  std::string_view name;
  std::string_view quoted;
};

void PrintTo(const QuoteCase& row, std::ostream* out) { *out << row.name; }

class QuoteForMessage : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteForMessage, WritesTheQuotedForm) {
  EXPECT_EQ(quote_for_message(GetParam().name), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    PlainText, QuoteForMessage,
    testing::Values(QuoteCase{"", R"("")"}, QuoteCase{"quorvalin", R"("quorvalin")"},
                    QuoteCase{"it's a b", R"("it's a b")"},
                    // Letters, precomposed accents, final sigma, CJK and emoji are shown.
                    QuoteCase{"é ς 名 😀", R"("é ς 名 😀")"},
                    // U+0903 is a spacing mark that does not extend a grapheme.
                    QuoteCase{"\u0903", "\"\u0903\""}));

INSTANTIATE_TEST_SUITE_P(BackslashEscapes, QuoteForMessage,
                         testing::Values(QuoteCase{R"(na"me)", R"("na\"me")"},
                                         QuoteCase{R"(a\b)", R"("a\\b")"},
                                         QuoteCase{std::string_view("a\0b", 3), R"("a\0b")"},
                                         QuoteCase{"a\tb", R"("a\tb")"},
                                         QuoteCase{"\r\n", R"("\r\n")"}));

INSTANTIATE_TEST_SUITE_P(
    CodePointEscapes, QuoteForMessage,
    testing::Values(
        // Other controls, including DEL and the C1 range.
        QuoteCase{"\x01", R"("\u{1}")"}, QuoteCase{"\x1b[0m", R"("\u{1b}[0m")"},
        QuoteCase{"\x7f", R"("\u{7f}")"}, QuoteCase{"\u0085", R"("\u{85}")"},
        // Format characters.
        QuoteCase{"\u00ad", R"("\u{ad}")"}, QuoteCase{"a\u200db", R"("a\u{200d}b")"},
        QuoteCase{"\ufeff", R"("\u{feff}")"},
        // Line and paragraph separators.
        QuoteCase{"\u2028\u2029", R"("\u{2028}\u{2029}")"},
        // Space separators other than the plain space.
        QuoteCase{"a\u00a0b", R"("a\u{a0}b")"}, QuoteCase{"\u3000", R"("\u{3000}")"},
        // Private use, in the BMP and in plane 15.
        QuoteCase{"\ue000", R"("\u{e000}")"}, QuoteCase{"\U000f0000", R"("\u{f0000}")"},
        // Unassigned code points and noncharacters.
        QuoteCase{"\u0378", R"("\u{378}")"}, QuoteCase{"\U0010ffff", R"("\u{10ffff}")"},
        // Grapheme extenders: a combining accent, and a spacing mark that extends.
        QuoteCase{"e\u0301", R"("e\u{301}")"}, QuoteCase{"\u09be", R"("\u{9be}")"}));

}  // namespace
}  // namespace qw::config
