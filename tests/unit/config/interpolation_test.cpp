/*
 * Runs configuration lookups from INI text to expanded value or error. Each table row goes through
 * lookup, which parses the text and hands the document to config_setting for one key. LooksUp rows
 * compare the optional value, where an absent setting is still a success, while RefusesLookup rows
 * match the whole error through is_refusal. The two Depth tables belong together: one holds the
 * longest chains that still resolve, the other the chains one step longer.
 */
#include <gtest/gtest.h>

#include "config/ini_document.hpp"
#include "refusal_case.hpp"
#include "support/failure_matcher.hpp"
#include "support/row_name.hpp"

namespace qw::config {
namespace {

// Parses `ini` as the file cfg.ini and looks `key` up in it.
std::expected<std::optional<std::string>, WaiterError> lookup(std::string_view ini,
                                                              std::string_view key) {
  const auto document = parse_ini_config(ini, kPath);
  if (!document) {
    // ADD_FAILURE is used because the ASSERT macros return void and this function returns a value.
    // The recorded failure also keeps a broken fixture from passing in a row that expects nullopt.
    ADD_FAILURE() << "fixture does not parse: " << document.error().message();
    return std::nullopt;
  }
  // The result owns its string, so it may outlive the local document it was read from.
  return config_setting(&*document, key);
}

// A section "quorvalin" in which url refers to o1, o1 to o2, and so on down
// to o<links>, whose value is `last`.
std::string reference_chain(int links, std::string_view last) {
  // For links = 2 and last = "end" the options are url = %(o1)s, o1 = %(O2)s and o2 = end, so
  // links counts the references followed from url. With links = 1 the loop adds nothing. The
  // upper-case O in later references makes those steps depend on case-insensitive names too.
  std::string ini = "[quorvalin]\nurl = %(o1)s\n";
  for (int link = 1; link < links; ++link) {
    ini += "o" + std::to_string(link) + " = %(O" + std::to_string(link + 1) + ")s\n";
  }
  // The last value is written as INI text, so "%%" is still an escape that the lookup has to
  // expand.
  ini += "o" + std::to_string(links) + " = " + std::string(last) + "\n";
  return ini;
}

// A null document means that nothing is configured: the lookup succeeds without a value.
TEST(ConfigSetting, FindsNothingWithoutADocument) {
  const auto value = config_setting(nullptr, "url");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, std::nullopt);
}

// ---------------------------------------------------------------------------
// Lookups that succeed, with or without a value.

struct FoundCase {
  std::string name;
  // Owned, because reference_chain builds some rows at run time; the key can be a view since the
  // rows pass literals.
  std::string ini;
  std::string_view key;
  std::optional<std::string> value;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its
// bytes.
void PrintTo(const FoundCase& c, std::ostream* out) { *out << c.name; }

class LooksUp : public testing::TestWithParam<FoundCase> {};

TEST_P(LooksUp, YieldsTheExpandedValue) {
  const auto& c = GetParam();
  const auto value = lookup(c.ini, c.key);
  // Stops before value is dereferenced while it holds an error. The streamed message is evaluated
  // only on failure, when error() is valid to call.
  ASSERT_TRUE(value.has_value()) << value.error().message();
  EXPECT_EQ(*value, c.value);
}

// DEFAULT fills gaps only when a section with the exact name quorvalin exists, and the order of
// the two sections in the text does not matter. An empty result counts as not set even when it is
// empty only after expansion. Expansion happens for the option asked for, so defects in other
// options stay unnoticed.
INSTANTIATE_TEST_SUITE_P(
    Scope, LooksUp,
    testing::Values(
        FoundCase{"plain_value", "[quorvalin]\nurl = http://h/\n", "url", "http://h/"},
        FoundCase{"key_is_case_insensitive", "[quorvalin]\nUrl = u\n", "URL", "u"},
        FoundCase{"DEFAULT_fills_in", "[DEFAULT]\nurl = d\n[quorvalin]\n", "url", "d"},
        FoundCase{"section_beats_DEFAULT", "[quorvalin]\nurl = q\n[DEFAULT]\nURL = d\n", "url",
                  "q"},
        FoundCase{"DEFAULT_alone_provides_nothing", "[DEFAULT]\nurl = d\n", "url", std::nullopt},
        FoundCase{"section_name_is_exact", "[Quorvalin]\nurl = a\n[ quorvalin ]\nurl = b\n", "url",
                  std::nullopt},
        FoundCase{"other_sections_are_not_consulted", "[other]\nurl = o\n[quorvalin]\n", "url",
                  std::nullopt},
        FoundCase{"option_absent", "[quorvalin]\nhandle = h\n", "url", std::nullopt},
        FoundCase{"empty_value_counts_as_not_set", "[quorvalin]\nurl =\n", "url", std::nullopt},
        FoundCase{"value_that_expands_to_nothing", "[quorvalin]\nurl = %(empty)s\nempty =\n", "url",
                  std::nullopt},
        FoundCase{"broken_options_that_are_not_asked_for_do_no_harm",
                  "[DEFAULT]\nb = %(nope)s\n[quorvalin]\na = 100%\nurl = ok\n", "url", "ok"}),
    test::row_name);

// Names are resolved from the section first at each level, even inside a value that came from
// DEFAULT: url gives %(base)s, base gives %(host)s/x, and host is the section's q, hence "q/x". A
// reference name ends at the first closing bracket, so "%(A (% B)s" asks for "a (% b".
INSTANTIATE_TEST_SUITE_P(
    Expansion, LooksUp,
    testing::Values(
        FoundCase{"double_percent", "[quorvalin]\nack = a%%b%%%%\n", "ack", "a%b%%"},
        FoundCase{"reference_into_DEFAULT",
                  "[DEFAULT]\nprefix = abc\n[quorvalin]\ntoken_env = %(prefix)s_TOKEN\n",
                  "token_env", "abc_TOKEN"},
        FoundCase{
            "the_section_s_option_wins_for_references_too",
            "[DEFAULT]\nprefix = abc\n[quorvalin]\ntoken_env = %(prefix)s_TOKEN\nPrefix = xyz\n",
            "token_env", "xyz_TOKEN"},
        FoundCase{"DEFAULT_values_resolve_in_the_section_s_scope",
                  "[DEFAULT]\nbase = %(host)s/x\nhost = d\n[quorvalin]\nhost = q\nurl = %(base)s\n",
                  "url", "q/x"},
        FoundCase{"reference_names_are_case_insensitive",
                  "[quorvalin]\nurl = %(URL_BASE)s/%(Url_Base)s\nurl_base = b\n", "url", "b/b"},
        FoundCase{"a_reference_name_may_hold_an_opening_bracket_percent_signs_and_spaces",
                  "[quorvalin]\nurl = <%(A (% B)s>\na (% b = v\n", "url", "<v>"},
        FoundCase{"a_value_without_percent_signs_is_inserted_as_it_is",
                  "[quorvalin]\nurl = %(b)s\nb = x)s(\n", "url", "x)s("},
        FoundCase{"nested_values_are_expanded",
                  "[quorvalin]\nurl = %(a)s|%(a)s\na = 5%%-%(b)s\nb = c\n", "url", "5%-c|5%-c"},
        FoundCase{"values_spanning_lines_are_expanded_across_line_feeds",
                  "[quorvalin]\nurl = a%%\n  %(b)s\n  c\nb = x\n", "url", "a%\nx\nc"},
        FoundCase{"text_after_a_reference_is_kept", "[quorvalin]\nurl = <%(b)s>s\nb = x\n", "url",
                  "<x>s"}),
    test::row_name);

// A plain value may sit behind ten references, but one with a percent sign needs a further level
// of expansion and so only nine.
INSTANTIATE_TEST_SUITE_P(Depth, LooksUp,
                         testing::Values(FoundCase{"ten_references_to_a_plain_value",
                                                   reference_chain(10, "end"), "url", "end"},
                                         FoundCase{"nine_references_to_a_value_with_a_percent_sign",
                                                   reference_chain(9, "%%"), "url", "%"}),
    test::row_name);

// ---------------------------------------------------------------------------
// Lookups that fail.

class RefusesLookup : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusesLookup, NamesTheDefectTheOptionAndTheFile) {
  // The row's message is written without the file name; is_refusal appends " in cfg.ini" before
  // comparing.
  EXPECT_THAT(lookup(GetParam().ini, GetParam().key), is_refusal(GetParam()));
}

// The shared messages name option "url" in lower case, so they fit only rows that ask for that
// option, in whatever case.
const std::string kPercentSyntax =
    R"(InterpolationSyntaxError: '%' must be followed by '%' or '(' in option "url" of section "quorvalin")";
const std::string kDepth =
    R"(InterpolationDepthError: recursion limit exceeded in value substitution for option "url" in section "quorvalin")";

// The argument must bring its own quotes and escapes. It is the text from the faulty "%(" to the
// end of the value: "a %(b" is reported as "%(b".
std::string bad_reference(std::string_view quoted_rest) {
  return "InterpolationSyntaxError: bad interpolation variable reference " +
         std::string(quoted_rest) + R"( in option "url" of section "quorvalin")";
}

// Percent signs pair up from the left, so in "%%%" the third one stands alone and is refused. The
// missing s is noticed before the empty name: "%()" is a bad reference, and only "%()s" is an
// empty one. The q delimiter of the raw strings is needed where the text itself contains a bracket
// followed by a quote.
INSTANTIATE_TEST_SUITE_P(
    Syntax, RefusesLookup,
    testing::Values(
        RefusalCase{"percent_at_the_end", "[quorvalin]\nurl = 100%\n", kPercentSyntax},
        RefusalCase{"percent_before_a_letter", "[quorvalin]\nurl = 5%x\n", kPercentSyntax},
        RefusalCase{"percent_before_a_non_ASCII_letter", "[quorvalin]\nurl = %\u00e9\n", kPercentSyntax},
        RefusalCase{"odd_percent_after_a_double_one", "[quorvalin]\nurl = %%%\n", kPercentSyntax},
        RefusalCase{"reference_without_s", "[quorvalin]\nurl = %(b)\n", bad_reference(R"q("%(b)")q")},
        RefusalCase{"reference_with_another_letter", "[quorvalin]\nurl = %(b)x\n", bad_reference(R"q("%(b)x")q")},
        RefusalCase{"unclosed_reference", "[quorvalin]\nurl = a %(b\n", bad_reference(R"q("%(b")q")},
        RefusalCase{"the_rest_is_quoted_with_its_escapes", "[quorvalin]\nurl = x%(a\tb)S \"y\"\n",
                    bad_reference(R"q("%(a\tb)S \"y\"")q")},
        RefusalCase{"the_rest_runs_across_line_feeds", "[quorvalin]\nurl = %(b)s %(a\n  b\nb = 1\n",
                    bad_reference(R"q("%(a\nb")q")},
        RefusalCase{"empty_reference", "[quorvalin]\nurl = %()s\n",
                    R"(InterpolationSyntaxError: empty interpolation variable reference in option "url" of section "quorvalin")"},
        RefusalCase{"empty_reference_without_s_is_a_bad_reference", "[quorvalin]\nurl = %()\n",
                    bad_reference(R"q("%()")q")}),
    test::row_name);

INSTANTIATE_TEST_SUITE_P(
    References, RefusesLookup,
    testing::Values(
        RefusalCase{"missing_option_quoted_lower_cased", "[quorvalin]\nurl = %(No\u00a0Pe)s\n",
                    R"(InterpolationMissingOptionError: option "url" in section "quorvalin" references missing option "no\u{a0}pe")"},
        RefusalCase{"only_the_section_and_DEFAULT_are_in_scope", "[other]\nb = 1\n[quorvalin]\nurl = %(b)s\n",
                    R"(InterpolationMissingOptionError: option "url" in section "quorvalin" references missing option "b")"},
        RefusalCase{"nested_defects_name_the_option_asked_for", "[quorvalin]\nURL = %(a)s\na = %(b)s\nb = 100%\n",
                    kPercentSyntax, "Url"},
        RefusalCase{"nested_bad_reference_quotes_the_rest_of_the_nested_value",
                    "[quorvalin]\nurl = %(a)s tail\na = x%(b\n", bad_reference(R"q("%(b")q")}),
    test::row_name);

// Cycles get no error of their own; they run into the depth limit. The second row's cycle passes
// through DEFAULT, whose %(URL)s leads back to the section's url.
INSTANTIATE_TEST_SUITE_P(
    Depth, RefusesLookup,
    testing::Values(RefusalCase{"self_reference", "[quorvalin]\nurl = %(url)s\n", kDepth},
                    RefusalCase{"two_options_referring_to_each_other",
                                "[quorvalin]\nurl = %(a)s\n[DEFAULT]\na = %(URL)s\n", kDepth},
                    RefusalCase{"ten_references_to_a_value_with_a_double_percent", reference_chain(10, "%%"), kDepth},
                    RefusalCase{"eleven_references_to_a_plain_value", reference_chain(11, "end"), kDepth}),
    test::row_name);

}  // namespace
}  // namespace qw::config
