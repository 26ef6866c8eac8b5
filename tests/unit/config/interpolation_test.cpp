/*
 * Checks how option values read from INI text are expanded when they hold %(name)s references and
 * %% pairs. Table rows go through lookup, which parses the text under the name cfg.ini and asks
 * config_setting for one key, so a row can end in a value, in no value or in a failure. LooksUp
 * rows expect one of the first two, and RefusesLookup rows expect a failure with an exact message.
 * reference_chain builds the inputs that probe the nesting limit from both sides.
 */
#include <gtest/gtest.h>

#include "config/ini_document.hpp"
#include "support/failure_matcher.hpp"

namespace qw::config {
namespace {

// Parses `ini` as the file cfg.ini and looks `key` up in it.
std::expected<std::optional<std::string>, WaiterError> lookup(std::string_view ini,
                                                              std::string_view key) {
  const auto document = parse_ini_config(ini, "cfg.ini");
  if (!document) {
    // A malformed fixture is recorded as a test failure here, so a row that expects no value
    // cannot pass by accident. ADD_FAILURE is used because the fatal ASSERT macros work only in
    // functions that return void.
    ADD_FAILURE() << "fixture does not parse: " << document.error().message();
    return std::nullopt;
  }
  // The result owns its string, so it may outlive the document, which is destroyed on return.
  return config_setting(&*document, key);
}

// A section "quorvalin" in which url refers to o1, o1 to o2, and so on down
// to o<links>, whose value is `last`.
std::string reference_chain(int links, std::string_view last) {
  // links must be at least 1, or o1 would be referred to but not defined. With links = 2 and last
  // = "end" the text holds url = %(o1)s, o1 = %(O2)s and o2 = end, which makes exactly two
  // references.
  std::string ini = "[quorvalin]\nurl = %(o1)s\n";
  for (int link = 1; link < links; ++link) {
    // The reference is written with a capital O and the option with a small one, so each further
    // link also depends on names being matched without regard to case.
    ini += "o" + std::to_string(link) + " = %(O" + std::to_string(link + 1) + ")s\n";
  }
  ini += "o" + std::to_string(links) + " = " + std::string(last) + "\n";
  return ini;
}

// Having no document at all counts as success without a value, not as a failure.
TEST(ConfigSetting, FindsNothingWithoutADocument) {
  const auto value = config_setting(nullptr, "url");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, std::nullopt);
}

// ---------------------------------------------------------------------------
// Lookups that succeed, with or without a value.

struct FoundCase {
  std::string description;
  // An owned string, because the Depth rows build their text at run time with reference_chain.
  std::string ini;
  std::string_view key;
  // nullopt means that the lookup succeeds but finds nothing set; failures belong in FailureCase.
  std::optional<std::string> value;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// FoundCase. It makes a failing row show its description instead of raw bytes.
void PrintTo(const FoundCase& c, std::ostream* out) { *out << c.description; }

class LooksUp : public testing::TestWithParam<FoundCase> {};

TEST_P(LooksUp, YieldsTheExpandedValue) {
  const auto& c = GetParam();
  const auto value = lookup(c.ini, c.key);
  // The fatal check has to come first, since dereferencing an expected that holds an error is
  // undefined.
  ASSERT_TRUE(value.has_value()) << value.error().message();
  // Two optionals are compared, so an empty string would not pass for nullopt.
  EXPECT_EQ(*value, c.value);
}

// DEFAULT counts once a section named exactly "quorvalin" exists, whichever of the two comes first
// in the text: an empty section is enough to let url = d through. Emptiness is judged after
// expansion, so %(empty)s ends as not set. Expansion is limited to what the requested key needs,
// which is why a = 100% does not disturb a lookup of url.
INSTANTIATE_TEST_SUITE_P(
    Scope, LooksUp,
    testing::Values(
        FoundCase{"plain value", "[quorvalin]\nurl = http://h/\n", "url", "http://h/"},
        FoundCase{"key is case-insensitive", "[quorvalin]\nUrl = u\n", "URL", "u"},
        FoundCase{"DEFAULT fills in", "[DEFAULT]\nurl = d\n[quorvalin]\n", "url", "d"},
        FoundCase{"section beats DEFAULT", "[quorvalin]\nurl = q\n[DEFAULT]\nURL = d\n", "url",
                  "q"},
        FoundCase{"DEFAULT alone provides nothing", "[DEFAULT]\nurl = d\n", "url", std::nullopt},
        FoundCase{"section name is exact", "[Quorvalin]\nurl = a\n[ quorvalin ]\nurl = b\n", "url",
                  std::nullopt},
        FoundCase{"other sections are not consulted", "[other]\nurl = o\n[quorvalin]\n", "url",
                  std::nullopt},
        FoundCase{"option absent", "[quorvalin]\nhandle = h\n", "url", std::nullopt},
        FoundCase{"empty value counts as not set", "[quorvalin]\nurl =\n", "url", std::nullopt},
        FoundCase{"value that expands to nothing", "[quorvalin]\nurl = %(empty)s\nempty =\n", "url",
                  std::nullopt},
        FoundCase{"broken options that are not asked for do no harm",
                  "[DEFAULT]\nb = %(nope)s\n[quorvalin]\na = 100%\nurl = ok\n", "url", "ok"}));

// A name runs from "%(" to the first ")", so "A (% B" is one name. Names found inside a DEFAULT
// value are still searched in the section first: base = %(host)s/x gives q/x, not d/x. A value
// without percent signs goes in verbatim, so x)s( cannot close or open a reference. Continuation
// lines lose their indentation and are joined by line feeds.
INSTANTIATE_TEST_SUITE_P(
    Expansion, LooksUp,
    testing::Values(
        FoundCase{"double percent", "[quorvalin]\nack = a%%b%%%%\n", "ack", "a%b%%"},
        FoundCase{"reference into DEFAULT",
                  "[DEFAULT]\nprefix = abc\n[quorvalin]\ntoken_env = %(prefix)s_TOKEN\n",
                  "token_env", "abc_TOKEN"},
        FoundCase{
            "the section's option wins for references too",
            "[DEFAULT]\nprefix = abc\n[quorvalin]\ntoken_env = %(prefix)s_TOKEN\nPrefix = xyz\n",
            "token_env", "xyz_TOKEN"},
        FoundCase{"DEFAULT values resolve in the section's scope",
                  "[DEFAULT]\nbase = %(host)s/x\nhost = d\n[quorvalin]\nhost = q\nurl = %(base)s\n",
                  "url", "q/x"},
        FoundCase{"reference names are case-insensitive",
                  "[quorvalin]\nurl = %(URL_BASE)s/%(Url_Base)s\nurl_base = b\n", "url", "b/b"},
        FoundCase{"a reference name may hold an opening bracket, percent signs and spaces",
                  "[quorvalin]\nurl = <%(A (% B)s>\na (% b = v\n", "url", "<v>"},
        FoundCase{"a value without percent signs is inserted as it is",
                  "[quorvalin]\nurl = %(b)s\nb = x)s(\n", "url", "x)s("},
        FoundCase{"nested values are expanded",
                  "[quorvalin]\nurl = %(a)s|%(a)s\na = 5%%-%(b)s\nb = c\n", "url", "5%-c|5%-c"},
        FoundCase{"values spanning lines are expanded across line feeds",
                  "[quorvalin]\nurl = a%%\n  %(b)s\n  c\nb = x\n", "url", "a%\nx\nc"},
        FoundCase{"text after a reference is kept", "[quorvalin]\nurl = <%(b)s>s\nb = x\n", "url",
                  "<x>s"}));

// These rows sit just inside the limit. Count url as level 1 and give a further level to each
// nested value that holds a percent sign; level 10 is the last one allowed. With ten links, o9 is
// on level 10 and the plain o10 needs none. With nine links, o9 = %% takes level 10 itself.
INSTANTIATE_TEST_SUITE_P(Depth, LooksUp,
                         testing::Values(FoundCase{"ten references to a plain value",
                                                   reference_chain(10, "end"), "url", "end"},
                                         FoundCase{"nine references to a value with a percent sign",
                                                   reference_chain(9, "%%"), "url", "%"}));

// ---------------------------------------------------------------------------
// Lookups that fail.

struct FailureCase {
  std::string description;
  std::string ini;
  std::string_view key;
  std::string message;  // without the " in <path>" suffix
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.description; }

class RefusesLookup : public testing::TestWithParam<FailureCase> {};

// The failure must name cfg.ini, the path that lookup gives to the parser, so the expected text is
// completed here instead of in each row.
TEST_P(RefusesLookup, NamesTheDefectTheOptionAndTheFile) {
  const auto& c = GetParam();
  const auto value = lookup(c.ini, c.key);
  EXPECT_THAT(value, test::IsFailure("config_failed", ExitStatus::failure, c.message + " in cfg.ini"));
}

// The option appears in lower case in these messages, even for the row that writes URL in the file
// and asks for Url.
const std::string kPercentSyntax =
    R"(InterpolationSyntaxError: '%' must be followed by '%' or '(' in option "url" of section "quorvalin")";
const std::string kDepth =
    R"(InterpolationDepthError: recursion limit exceeded in value substitution for option "url" in section "quorvalin")";

// quoted_rest must already carry its quotes and escapes. It covers the value from the faulty "%("
// to its end, not just the name.
std::string bad_reference(std::string_view quoted_rest) {
  return "InterpolationSyntaxError: bad interpolation variable reference " +
         std::string(quoted_rest) + R"( in option "url" of section "quorvalin")";
}

// Percent signs are consumed from left to right, so %%% is a pair followed by a stray one. A
// reference must end in ")s" with a small s. That form is checked before the name, which is why
// %()s is an empty reference but %() a bad one. Text before the faulty reference is not quoted: a
// %(b reports just "%(b". The raw strings use the delimiter q because their text can contain a
// parenthesis followed by a quote.
INSTANTIATE_TEST_SUITE_P(
    Syntax, RefusesLookup,
    testing::Values(
        FailureCase{"percent at the end", "[quorvalin]\nurl = 100%\n", "url", kPercentSyntax},
        FailureCase{"percent before a letter", "[quorvalin]\nurl = 5%x\n", "url", kPercentSyntax},
        FailureCase{"percent before a non-ASCII letter", "[quorvalin]\nurl = %\u00e9\n", "url",
                    kPercentSyntax},
        FailureCase{"odd percent after a double one", "[quorvalin]\nurl = %%%\n", "url",
                    kPercentSyntax},
        FailureCase{"reference without s", "[quorvalin]\nurl = %(b)\n", "url",
                    bad_reference(R"q("%(b)")q")},
        FailureCase{"reference with another letter", "[quorvalin]\nurl = %(b)x\n", "url",
                    bad_reference(R"q("%(b)x")q")},
        FailureCase{"unclosed reference", "[quorvalin]\nurl = a %(b\n", "url",
                    bad_reference(R"q("%(b")q")},
        FailureCase{"the rest is quoted with its escapes", "[quorvalin]\nurl = x%(a\tb)S \"y\"\n",
                    "url", bad_reference(R"q("%(a\tb)S \"y\"")q")},
        FailureCase{"the rest runs across line feeds", "[quorvalin]\nurl = %(b)s %(a\n  b\nb = 1\n",
                    "url", bad_reference(R"q("%(a\nb")q")},
        FailureCase{
            "empty reference", "[quorvalin]\nurl = %()s\n", "url",
            R"(InterpolationSyntaxError: empty interpolation variable reference in option "url" of section "quorvalin")"},
        FailureCase{"empty reference without s is a bad reference", "[quorvalin]\nurl = %()\n",
                    "url", bad_reference(R"q("%()")q")}));

INSTANTIATE_TEST_SUITE_P(
    References, RefusesLookup,
    testing::Values(
        FailureCase{
            "missing option, quoted lower-cased", "[quorvalin]\nurl = %(No\u00a0Pe)s\n", "url",
            R"(InterpolationMissingOptionError: option "url" in section "quorvalin" references missing option "no\u{a0}pe")"},
        FailureCase{
            "only the section and DEFAULT are in scope",
            "[other]\nb = 1\n[quorvalin]\nurl = %(b)s\n", "url",
            R"(InterpolationMissingOptionError: option "url" in section "quorvalin" references missing option "b")"},
        FailureCase{"nested defects name the option asked for",
                    "[quorvalin]\nURL = %(a)s\na = %(b)s\nb = 100%\n", "Url", kPercentSyntax},
        FailureCase{"nested bad reference quotes the rest of the nested value",
                    "[quorvalin]\nurl = %(a)s tail\na = x%(b\n", "url",
                    bad_reference(R"q("%(b")q")}));

// Cycles get the same message as chains that are too long. The last two rows are one step beyond
// the passing Depth rows: ten links now end in %%, which needs level 11, and with eleven links o10
// is still a reference on level 11.
INSTANTIATE_TEST_SUITE_P(
    Depth, RefusesLookup,
    testing::Values(FailureCase{"self reference", "[quorvalin]\nurl = %(url)s\n", "url", kDepth},
                    FailureCase{"two options referring to each other",
                                "[quorvalin]\nurl = %(a)s\n[DEFAULT]\na = %(URL)s\n", "url",
                                kDepth},
                    FailureCase{"ten references to a value with a double percent",
                                reference_chain(10, "%%"), "url", kDepth},
                    FailureCase{"eleven references to a plain value", reference_chain(11, "end"),
                                "url", kDepth}));

}  // namespace
}  // namespace qw::config
