/*
 * Checks parse_url against a conformance table in JSON and against hand-written cases for errors,
 * invalid UTF-8 and empty components, then covers host mapping and form decoding. For the table,
 * the raw text is first made acceptable to Boost.JSON, and each parsed URL is then rendered as
 * browser-style components and compared with the entry. The host tests compare the shortcut around
 * ICU with ICU's own answer and list names that must not take the shortcut. Form decoding is
 * checked as an ordered list of pairs.
 */
#include "url/url.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <fstream>
#include <iostream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/row_name.hpp"
#include "text/ascii.hpp"
#include "url/url_host.hpp"

namespace qw::url {
namespace {

// The table holds lone surrogates as JSON escapes. A browser reads them as
// U+FFFD before parsing, and Boost.JSON refuses them, so they are rewritten to
// "\ufffd" first; escaped backslashes and surrogate pairs stay as they are.
std::string replace_lone_surrogate_escapes(const std::string& json) {
  const auto escape_at = [&](std::size_t i) -> long {
    if (i + 6 > json.size() || json[i] != '\\' || json[i + 1] != 'u') return -1;
    return std::stol(json.substr(i + 2, 4), nullptr, 16);
  };
  std::string out;
  for (std::size_t i = 0; i < json.size(); ++i) {
    if (json[i] != '\\') {
      out.push_back(json[i]);
      continue;
    }
    const long unit = escape_at(i);
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && escape_at(i + 6) >= 0xDC00 && escape_at(i + 6) <= 0xDFFF) {
      out += json.substr(i, 12);
      i += 11;
    } else if (high || low) {
      out += "\\ufffd";
      // Skips 5 characters here and one more in the loop header, the 6 of the escape.
      i += 5;
    } else {
      out += json.substr(i, 2);
      i += 1;
    }
  }
  return out;
}

// Throws if the key is absent or its value is not a string, so a malformed table entry fails the
// test instead of passing unnoticed.
std::string member(const boost::json::object& entry, std::string_view key) {
  return std::string(entry.at(key).as_string());
}

// The components as a browser's URL object shows them.
boost::json::object components(const Url& url) {
  // Empty when the URL carries no port; the host then appears without a colon.
  const std::string port = url.port ? std::to_string(*url.port) : "";
  // An absent and an empty query both give an empty "search", and likewise for the fragment and
  // "hash". The difference remains visible in "href", which keeps a bare "?" or "#".
  return {
      {"href", url.href()},
      {"protocol", url.scheme + ":"},
      {"username", url.username},
      {"password", url.password},
      {"host", port.empty() ? url.host : url.host + ":" + port},
      {"hostname", url.host},
      {"port", port},
      {"pathname", url.path},
      {"search", url.query && !url.query->empty() ? "?" + *url.query : ""},
      {"hash", url.fragment && !url.fragment->empty() ? "#" + *url.fragment : ""},
  };
}

TEST(UrlConformance, EveryEntryOfTheNoBaseTable) {
  std::ifstream file(QW_URL_CONFORMANCE_FILE, std::ios::binary);
  ASSERT_TRUE(file) << "cannot open " << QW_URL_CONFORMANCE_FILE;
  std::stringstream contents;
  contents << file.rdbuf();
  const boost::json::array table =
      boost::json::parse(replace_lone_surrogate_escapes(contents.str())).as_array();
  ASSERT_FALSE(table.empty());

  std::size_t passed = 0;
  for (const auto& value : table) {
    const auto& entry = value.as_object();
    const std::string input = member(entry, "input");
    SCOPED_TRACE("input: " + input);
    const auto parsed = parse_url(input);
    // The key's presence alone marks an input that must be rejected; its value is not looked at.
    if (entry.contains("failure")) {
      EXPECT_FALSE(parsed.has_value());
      passed += parsed.has_value() ? 0 : 1;
      continue;
    }
    EXPECT_TRUE(parsed.has_value()) << "failed to parse";
    // Moves on to the next entry, since there is no URL to take components from; the expectation
    // above has already recorded the failure.
    if (!parsed) continue;
    const auto actual = components(*parsed);
    boost::json::object expected;
    // Picks from the entry just the fields that components() produces, so additional keys in the
    // table do not matter, while a missing one throws.
    for (const auto& field : actual) expected[field.key()] = entry.at(field.key());
    EXPECT_EQ(actual, expected);
    passed += actual == expected ? 1 : 0;
  }
  std::cout << passed << " of " << table.size() << " URL table entries pass\n";
}

struct ParseErrorCase {
  const char* name;
  std::string input;
  UrlParseError error;
};

void PrintTo(const ParseErrorCase& row, std::ostream* out) { *out << row.name; }

class UrlParseErrorTest : public ::testing::TestWithParam<ParseErrorCase> {};

TEST_P(UrlParseErrorTest, TellsOtherSchemesFromInvalidText) {
  const auto parsed = parse_url(GetParam().input);
  ASSERT_FALSE(parsed.has_value()) << GetParam().input;
  EXPECT_EQ(parsed.error(), GetParam().error) << GetParam().input;
}

// The error depends on whether the text before the colon is a well-formed scheme. A scheme starts
// with a letter and may contain '+', so "http+s" is a different scheme, whereas "1http" is no
// scheme at all. "httpx" guards against matching by prefix.
INSTANTIATE_TEST_SUITE_P(
    Inputs, UrlParseErrorTest,
    ::testing::Values(
        ParseErrorCase{"ftp", "ftp://example.com/", UrlParseError::not_http_or_https},
        ParseErrorCase{"ws", "ws://example.com/", UrlParseError::not_http_or_https},
        ParseErrorCase{"longer_scheme", "httpx://example.com/", UrlParseError::not_http_or_https},
        ParseErrorCase{"scheme_with_plus", "http+s://example.com/", UrlParseError::not_http_or_https},
        ParseErrorCase{"no_scheme", "example.com/mcp", UrlParseError::invalid},
        ParseErrorCase{"path_only", "/mcp", UrlParseError::invalid},
        ParseErrorCase{"empty", "", UrlParseError::invalid},
        ParseErrorCase{"scheme_starting_with_digit", "1http://example.com/", UrlParseError::invalid},
        ParseErrorCase{"no_host", "http://", UrlParseError::invalid}),
    test::row_name);

TEST(UrlParse, InvalidUtf8CountsAsReplacementCharacters) {
  // 0xFF and the unfinished lead byte 0xC3 each become one U+FFFD, whose UTF-8 form EF BF BD is
  // then percent-encoded. In a host the same replacement makes the URL invalid.
  const auto parsed = parse_url("http://example.com/\xFF?\xC3");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->path, "/%EF%BF%BD");
  EXPECT_EQ(parsed->query, "%EF%BF%BD");
  EXPECT_FALSE(parse_url("http://exa\xFFmple.com/").has_value());
}

TEST(UrlParse, EmptyQueryAndFragmentStayDistinctFromNone) {
  const auto parsed = parse_url("http://example.com?#");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->query, "");
  EXPECT_EQ(parsed->fragment, "");
  // The path was absent from the input and becomes "/", while both empty delimiters survive.
  EXPECT_EQ(parsed->href(), "http://example.com/?#");
  const auto bare = parse_url("http://example.com");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->query, std::nullopt);
  EXPECT_EQ(bare->fragment, std::nullopt);
}

// Hosts that processing would only lower-case skip ICU; for each ASCII
// character in each place of a label, the skip must be taken exactly when
// ICU's answer is the lower-cased domain.
TEST(UrlHost, SkipsIcuOnlyWhereItWouldOnlyLowerTheCase) {
  // Runs 128 characters through nine patterns, 1152 domains in all. Some patterns turn into an
  // "xn--" label for one particular character: "xN-" + c + "-a.b" does so for '-', and "a.b." + c
  // + "n--abc" for 'x'.
  for (int code = 0; code < 0x80; ++code) {
    const std::string c(1, static_cast<char>(code));
    for (const std::string& domain : {c, "a" + c + "B.example", c + "x.Example", "example." + c, "xN-" + c + "-a.b",
                                      "a.b." + c + "n--abc", "Xn--" + c, c + "--x", "a--" + c + ".b"}) {
      // Domains that do not take the shortcut are passed over here; IcuDomainTest below covers
      // names that have to go to ICU.
      if (!detail::maps_to_its_lower_case(domain)) continue;
      EXPECT_EQ(detail::uts46_to_ascii(domain), text::ascii_lower(domain)) << "code " << code << " in " << domain;
    }
  }
}

using IcuDomainCase = test::NamedValue<std::string>;

class IcuDomainTest : public ::testing::TestWithParam<IcuDomainCase> {};

// Labels in the "xn--" form, in any case, and non-ASCII text go to ICU.
TEST_P(IcuDomainTest, GoesToIcu) { EXPECT_FALSE(detail::maps_to_its_lower_case(GetParam().value)); }

// The second row carries the prefix in its second label, so looking at the start of the domain is
// not enough. The last row has bytes above 0x7F, which the loop over ASCII characters does not
// reach.
INSTANTIATE_TEST_SUITE_P(UrlHost, IcuDomainTest,
                         ::testing::Values(IcuDomainCase{"a_label", "xn--bcher-kva.example"},
                                           IcuDomainCase{"upper_case_a_label", "a.XN--pokxncvks"},
                                           IcuDomainCase{"mixed_case_a_label", "Xn--a"},
                                           IcuDomainCase{"not_ascii", "b\xC3\xBC.example"}),
                         test::row_name);

struct FormCase {
  const char* name;
  std::string text;
  // Kept as a sequence and not a map, so the order of the pairs and repeated names take part in
  // the comparison.
  std::vector<std::pair<std::string, std::string>> fields;
};

void PrintTo(const FormCase& row, std::ostream* out) { *out << row.name; }

class FormUrlencoded : public ::testing::TestWithParam<FormCase> {};

TEST_P(FormUrlencoded, DecodesPairsInOrder) {
  std::vector<std::pair<std::string, std::string>> actual;
  for (const auto& field : parse_form_urlencoded(GetParam().text)) actual.emplace_back(field.name, field.value);
  EXPECT_EQ(actual, GetParam().fields) << GetParam().text;
}

// Splitting comes before decoding: in "n%3D=v%26w" the escaped '=' and '&' end up inside the name
// and value. A '+' becomes a space before escapes are decoded, so %2b remains a plus sign.
// Malformed escapes stay as written: "%41%2b%zz%" gives "A+%zz%". Empty pieces between '&' are
// dropped, but "=v" is kept with an empty name.
INSTANTIATE_TEST_SUITE_P(
    Texts, FormUrlencoded,
    ::testing::Values(
        FormCase{"two_pairs", "a=1&b=2", {{"a", "1"}, {"b", "2"}}},
        FormCase{"plus_is_space", "x=a+b", {{"x", "a b"}}},
        FormCase{"bad_escapes_kept", "k=%41%2b%zz%", {{"k", "A+%zz%"}}},
        FormCase{"second_equals_in_value", "a=b=c", {{"a", "b=c"}}},
        FormCase{"name_only", "flag", {{"flag", ""}}},
        FormCase{"empty_name_and_empty_pairs", "=v&&", {{"", "v"}}},
        FormCase{"empty", "", {}},
        FormCase{"escaped_separators", "n%3D=v%26w", {{"n=", "v&w"}}},
        FormCase{"invalid_utf8", "bad=%FF%C3x", {{"bad", "\xEF\xBF\xBD\xEF\xBF\xBDx"}}},
        FormCase{"utf8", "s=%E2%98%83", {{"s", "\xE2\x98\x83"}}}),
    test::row_name);

}  // namespace
}  // namespace qw::url
