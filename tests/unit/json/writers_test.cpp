#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.hpp"
#include "json/writers.hpp"
#include "support/document_text.hpp"
#include "support/row_name.hpp"

namespace qw::json {
namespace {

struct NumberCase {
  const char* name;
  double number;
  std::string_view text;
};

void PrintTo(const NumberCase& row, std::ostream* out) { *out << row.name; }

class NumberTest : public ::testing::TestWithParam<NumberCase> {};

// The shortest digits that read back as the same double, with a fraction or an exponent so that
// the text does not turn into an integer when read again.
TEST_P(NumberTest, ShortestRoundTripForms) {
  std::string out;
  append_number(out, GetParam().number);
  EXPECT_EQ(out, GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, NumberTest,
    ::testing::Values(
        NumberCase{"zero", 0.0, "0.0"},
        NumberCase{"negative_zero", -0.0, "-0.0"},
        NumberCase{"hundred", 100.0, "100.0"},
        NumberCase{"fraction", 1.5, "1.5"},
        NumberCase{"negative_fraction", -2.25, "-2.25"},
        NumberCase{"large_power_of_ten", 1e30, "1e30"},
        NumberCase{"small_with_digits", 1.5e-7, "1.5e-7"},
        NumberCase{"thousandth", 0.001, "0.001"},
        NumberCase{"plain_at_1e_minus_5", 1e-5, "0.00001"},
        NumberCase{"exponent_at_1e_minus_6", 1e-6, "1e-6"},
        NumberCase{"ten_thousandth", 0.0001, "0.0001"},
        NumberCase{"plain_at_1e15", 1e15, "1000000000000000.0"},
        NumberCase{"exponent_at_1e16", 1e16, "1e16"},
        NumberCase{"large_with_digits", 1.2345e20, "1.2345e20"},
        NumberCase{"three_digit_exponent", 1e100, "1e100"},
        NumberCase{"three_digit_negative_exponent", -2.5e-100, "-2.5e-100"},
        NumberCase{"seventeen_digits_three_digit_exponent", 1.2345678901234567e-100, "1.2345678901234567e-100"},
        NumberCase{"sixteen_digits_three_digit_exponent", -9.876543210987654e123, "-9.876543210987654e123"},
        NumberCase{"integer_and_fraction", 123456.789, "123456.789"},
        NumberCase{"max", std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        NumberCase{"denorm_min", std::numeric_limits<double>::denorm_min(), "5e-324"}),
    test::row_name);

TEST(DocumentWriterTest, NumbersAroundEachGroupOfDigitsComeOutExact) {
  // Integers below 100 are written from a table of digit pairs, larger ones
  // in groups of eight digits, decimals of up to eight digits from one word:
  // the lengths at their edges, with and without a whole part, of either
  // sign, up to the places and zeros of that word's layout and past them,
  // and the decimals that take the general layout.
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"[1,42,99,100,101,-9,-10,-99,-100,{\"a\":7,\"b\":55}]", "[1,42,99,100,101,-9,-10,-99,-100,{\"a\":7,\"b\":55}]"},
      {"[0,9,10,99999999,100000000,123456789,9999999999999999,10000000000000000,12345678901234567]",
       "[0,9,10,99999999,100000000,123456789,9999999999999999,10000000000000000,12345678901234567]"},
      {"[18446744073709551615,-1,-99999999,-100000000,-9223372036854775808]",
       "[18446744073709551615,-1,-99999999,-100000000,-9223372036854775808]"},
      {"[1.5,1234567.8,12345678.9,9.9999999,99999999.5,-1234.5678]",
       "[1.5,1234567.8,12345678.9,9.9999999,99999999.5,-1234.5678]"},
      {"[0.12345678,0.00001234,0.000001234,0.1000,-0.5,-0.00012,25e-3,1.5e3]",
       "[0.12345678,0.00001234,1.234e-6,0.1,-0.5,-0.00012,0.025,1500.0]"},
      {"[-0.274,-0.0000123,0.1234567,0.01234567,-12.3456,0.0000001,-29.038,3747.54]",
       "[-0.274,-0.0000123,0.1234567,0.01234567,-12.3456,1e-7,-29.038,3747.54]"},
  };
  for (const auto& [input, written] : rows) {
    const auto document = read_document(input);
    ASSERT_TRUE(document.has_value()) << input;
    EXPECT_EQ(document_text(document->root()), written);
  }
}

// A double's text built from the C++ library's shortest digits: plain from
// 1e-5 up to below 1e16 (integral values with ".0"), else with an exponent.
std::string library_text(double number) {
  char buffer[32];
  const char* end = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific).ptr;
  const std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));
  const bool negative = scientific.front() == '-';
  const auto e_at = scientific.find('e');
  std::string digits;
  for (const char c : scientific.substr(negative, e_at - negative)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  const auto exponent_text = scientific.substr(e_at + 1 + (scientific[e_at + 1] == '+'));
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);
  const int point = exponent + 1;  // digits before the point
  const auto length = static_cast<int>(digits.size());
  std::string text = negative ? "-" : "";
  if (point > 0 && point <= 16) {
    if (point >= length) return text + digits + std::string(static_cast<std::size_t>(point - length), '0') + ".0";
    return text + digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
  }
  if (point > -5 && point <= 0) return text + "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  text += digits.substr(0, 1);
  if (length > 1) text += "." + digits.substr(1);
  return text + "e" + std::to_string(exponent);
}

TEST(DocumentWriterTest, DoublesOfEveryLengthAndPlaceOfThePointComeOutAsTheirShortestText) {
  // Random digits, 1 to 17 of them, at every decimal exponent around the
  // plain layouts and beyond, of both signs, one after another in arrays
  // long enough to fill the writer's buffer several times over: the digits'
  // blocks, the point, the zeros and the exponent at each place, and whatever
  // each number leaves past its end under the next.
  std::mt19937_64 random(29);
  std::string source = "[";
  std::string expected = "[";
  for (int exponent = -32; exponent <= 32; ++exponent) {
    for (int length = 1; length <= 17; ++length) {
      for (int i = 0; i < 6; ++i) {
        std::string digits = std::to_string(random() % 9 + 1);
        while (static_cast<int>(digits.size()) < length) digits += static_cast<char>('0' + random() % 10);
        const std::string text = (i % 2 ? "-" : "") + digits.substr(0, 1) + (length > 1 ? "." : "") +
                                 digits.substr(1) + "e" + std::to_string(exponent);
        double number = 0;
        std::from_chars(text.data(), text.data() + text.size(), number);
        if (source.size() > 1) {
          source += ",";
          expected += ",";
        }
        source += text;
        expected += library_text(number);
      }
    }
  }
  const auto document = read_document(source + "]");
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(document_text(document->root()), expected + "]");
}

// Byte order puts the empty key first, "A" before "a", and "a" before the longer "ab". Nested
// objects are sorted too. DEL is escaped although JSON does not require it, while the slash stays
// as it is.
TEST(DocumentWriterTest, SortsKeysByBytesAndEscapesToAscii) {
  const auto value = read(R"({"b":1,"a":{"z":[],"y":{}},"ab":"\u00e9\ud83d\ude00\u007f\u0001\t\"\\/","":null,"A":true})");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(document_text(*value),
            R"({"":null,"A":true,"a":{"y":{},"z":[]},"ab":"\u00e9\ud83d\ude00\u007f\u0001\t\"\\/","b":1})");
}

// The first byte of é is 0xC3, which is negative as a signed char and would sort ahead of "z".
// Sorting by escaped text would go wrong as well, since a backslash comes before "z".
TEST(DocumentWriterTest, KeysAreEscapedAndComparedAsUnsignedBytes) {
  const auto value = read("{\"\\u00e9\":1,\"z\":2,\"\\n\":3}");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(document_text(*value), R"({"\n":3,"z":2,"\u00e9":1})");
}

// Guards against carrying an order over from a similar object. "abcdefghX" and "abcdefghY" differ
// only in the ninth byte, and "abcdefgh" differs from the key with a NUL after it only in length,
// so comparing eight bytes is not enough. Where a key repeats, the last value is kept.
TEST(DocumentWriterTest, ObjectsWithTheSameKeysKeepTheirOwnValuesAndOrder) {
  // Consecutive objects with one set of keys, in other orders, repeated,
  // nested in each other, and with keys alike in their first eight bytes.
  const auto value = read(
      R"([{"b":{"b":1,"a":2},"a":3},{"b":{"b":4,"a":{"b":5,"a":6}},"a":7},{"a":8,"b":9},{"b":0,"a":1,"a":2},)"
      R"({"abcdefghY":1,"abcdefghX":2},{"abcdefghX":3,"abcdefghY":4},{"abcdefgh":5,"abcdefgh\u0000":6},)"
      R"({"b":3,"a":{"b":1,"c":2}},{"b":3,"a":{"b":1,"b":2}}])");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(document_text(*value),
            R"([{"a":3,"b":{"a":2,"b":1}},{"a":7,"b":{"a":{"a":6,"b":5},"b":4}},{"a":8,"b":9},{"a":2,"b":0},)"
            R"({"abcdefghX":2,"abcdefghY":1},{"abcdefghX":3,"abcdefghY":4},{"abcdefgh":5,"abcdefgh\u0000":6},)"
            R"({"a":{"b":1,"c":2},"b":3},{"a":{"b":2},"b":3}])");
}

TEST(DocumentWriterTest, ScalarsOfEveryTagComeOutAsTheirTextsInAnyMix) {
  // One value of each form a scalar takes on the tape: literals, unsigned
  // integers of 0 to 8 bytes, negative ones, decimals of 0 to 7 bytes of
  // significand and their negatives, doubles, and texts plain or not, tiny,
  // short and long. Each is written alone, then all in one array and one
  // object, where each follows values of every other form.
  const std::string long_text(300, 'l');
  const std::vector<std::string> texts = {
      "null", "false", "true", "0", "255", "256", "65536", "16777216", "4294967296", "1099511627776",
      "281474976710656", "72057594037927936", "18446744073709551615", "-1", "-9223372036854775808", "0.0",
      "1.5", "2.56", "655.36", "167772.16", "42949.67296", "10995116.27776", "2814749767.10656", "-0.5",
      "-2814749767.10656", "1e-7", "1.5e300", "0.30000000000000004", "123456789012.34567", "\"\"", "\"plain\"",
      "\"\\u00e9t\\u00e9\"", "\"" + std::string(100, 's') + "\"", "\"" + long_text + "\""};
  std::string array = "[";
  std::string object = "{";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const auto alone = read_document(texts[i]);
    ASSERT_TRUE(alone.has_value()) << texts[i];
    EXPECT_EQ(document_text(alone->root()), texts[i]);
    array += (i == 0 ? "" : ",") + texts[i];
    const std::string key = {'k', static_cast<char>('0' + i / 10), static_cast<char>('0' + i % 10)};
    object += std::string(i == 0 ? "" : ",") + "\"" + key + "\":" + texts[i];
  }
  array += "]";
  object += "}";
  for (const std::string& text : {array, object}) {
    const auto document = read_document(text);
    ASSERT_TRUE(document.has_value());
    EXPECT_EQ(document_text(document->root()), text);
  }
}

TEST(DocumentWriterTest, TextsOfEveryStoredLengthComeOutWhole) {
  // Around each length where a text's stored form changes: plain, and ending
  // in an escape, DEL or a character beyond ASCII.
  struct Tail {
    // One ending in three forms: as JSON source, as decoded bytes in memory, and as the writer
    // escapes it.
    std::string_view read, held, written;
  };
  const Tail tails[] = {{"", "", ""}, {"\\n", "\n", "\\n"}, {"\x7f", "\x7f", "\\u007f"}, {"\xc3\xa9", "\xc3\xa9", "\\u00e9"}};
  // The tail adds up to two bytes to these, so a body of 62 with é is 64 bytes once decoded.
  for (const std::size_t length : {0, 1, 15, 16, 17, 62, 63, 64, 65, 254, 255, 256, 257, 70000}) {
    for (const auto& tail : tails) {
      const std::string body(length, 'x');
      // The 1 after the text shows a wrong stored length, as the next value would then be looked
      // for in the wrong place.
      const auto document = read_document("[\"" + body + std::string(tail.read) + "\",1]");
      ASSERT_TRUE(document.has_value()) << length;
      EXPECT_EQ(document_text(document->root()), "[\"" + body + std::string(tail.written) + "\",1]") << length;
      EXPECT_EQ(document->root().to_value().as_array()[0].as_string(), body + std::string(tail.held)) << length;
    }
  }
}

TEST(DocumentWriterTest, CopiedValuesComeOutWholeWhereverTheyLie) {
  // Literals and plain texts around the lengths where their copy changes,
  // alone (the end of the tape), last in an array, and among members.
  std::vector<std::string> values = {"null", "false", "true"};
  for (const std::size_t length : {0, 1, 15, 16, 17, 31, 32, 33, 63}) {
    std::string text(length, 'q');
    if (length > 0) text.back() = 'z';
    values.push_back('"' + text + '"');
  }
  for (const std::string& value : values) {
    for (const std::string& form :
         {value, "[1," + value + "]", "{\"b\":" + value + ",\"a\":" + value + "}", "[{\"k\":" + value + "}]"}) {
      const auto document = read_document(form);
      ASSERT_TRUE(document.has_value()) << form;
      std::string expected = form;
      if (form.starts_with("{")) expected = "{\"a\":" + value + ",\"b\":" + value + "}";
      EXPECT_EQ(document_text(document->root()), expected);
    }
  }
}

TEST(DocumentWriterTest, ObjectsOfManyKeysOfTheirOwnComeOutSortedAtEverySize) {
  // Objects around the size that moves their members off the stack, one of
  // them held in another, with keys that share their first 8 or 16 bytes,
  // keys that begin others, an empty key and repeated keys.
  std::mt19937 random(11);
  const auto object_of = [&](std::size_t count, const std::string& inner, std::string& expected) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string number = std::to_string(i);
      switch (i % 5) {
        case 0: keys.push_back("k" + number); break;
        case 1: keys.push_back("shared_8" + number); break;
        case 2: keys.push_back("shared_16_bytes_" + number); break;
        case 3: keys.push_back(std::string("shared_16_bytes_").substr(0, i % 17)); break;
        default: keys.push_back(keys[random() % keys.size()]); break;
      }
    }
    std::shuffle(keys.begin(), keys.end(), random);
    std::map<std::string, std::string> last;
    std::string text = "{";
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const std::string value = i == keys.size() / 2 && !inner.empty() ? inner : std::to_string(i);
      text += (i ? "," : "") + ('"' + keys[i] + "\":") + value;
      last[keys[i]] = i == keys.size() / 2 && !inner.empty() ? expected : std::to_string(i);
    }
    std::string sorted = "{";
    for (const auto& [key, value] : last) sorted += (sorted.size() > 1 ? "," : "") + ('"' + key + "\":") + value;
    expected = sorted + "}";
    return text + "}";
  };
  for (const std::size_t outer : {31, 32, 33, 64, 65, 100}) {
    for (const std::size_t inner : {0, 5, 33, 70}) {
      std::string expected;
      const std::string held = inner == 0 ? "" : object_of(inner, "", expected);
      const std::string text = object_of(outer, held, expected);
      const auto document = read_document("[" + text + "," + text + "]");
      ASSERT_TRUE(document.has_value()) << outer << " " << inner;
      EXPECT_EQ(document_text(document->root()), "[" + expected + "," + expected + "]") << outer << " " << inner;
    }
  }
}

TEST(DocumentWriterTest, MembersThatComeInOrderOrNearlyComeOutSortedOnce) {
  // Objects whose keys rise but for a repeat, a pair alike in their first 8
  // bytes, one key out of place, or a first key of no leading bytes: only
  // members whose keys all differ and rise may go out as they came.
  std::string rising_text = "{";
  std::string rising_repeat_text = "{";
  std::string rising_repeat_expected = "{";
  for (int i = 10; i < 50; ++i) {
    const std::string member = "\"key_" + std::to_string(i) + "\":" + std::to_string(i);
    rising_text += (i == 10 ? "" : ",") + member;
    rising_repeat_text += (i == 10 ? "" : ",") + member + (i == 40 ? ",\"key_40\":0" : "");
    rising_repeat_expected += (i == 10 ? "" : ",") + (i == 40 ? "\"key_40\":0" : member);
  }
  rising_text += "}";
  rising_repeat_text += "}";
  rising_repeat_expected += "}";
  const std::pair<std::string, std::string> cases[] = {
      {R"({"a":1,"b":2,"c":3})", R"({"a":1,"b":2,"c":3})"},
      {R"({"a":1,"b":2,"b":3,"c":4})", R"({"a":1,"b":3,"c":4})"},
      {R"({"abcdefgh1":1,"abcdefgh2":2,"b":3})", R"({"abcdefgh1":1,"abcdefgh2":2,"b":3})"},
      {R"({"a":0,"abcdefgh2":1,"abcdefgh1":2,"b":3})", R"({"a":0,"abcdefgh1":2,"abcdefgh2":1,"b":3})"},
      {R"({"a":0,"ab\u0000":1,"ab":2})", R"({"a":0,"ab":2,"ab\u0000":1})"},
      {R"({"a":1,"c":2,"d":3,"b":4})", R"({"a":1,"b":4,"c":2,"d":3})"},
      {R"({"b":1,"a":2,"c":3,"d":4})", R"({"a":2,"b":1,"c":3,"d":4})"},
      {R"({"":1,"a":2,"b":3})", R"({"":1,"a":2,"b":3})"},
      {R"({"\u0000":1,"":2,"a":3})", R"({"":2,"\u0000":1,"a":3})"},
      {rising_text, rising_text},
      {rising_repeat_text, rising_repeat_expected},
  };
  for (const auto& [text, expected] : cases) {
    // Alone, and held in an array after an object of other keys.
    const auto alone = read_document(text);
    ASSERT_TRUE(alone.has_value()) << text;
    EXPECT_EQ(document_text(alone->root()), expected);
    const auto held = read_document(R"([{"z":0,"y":1},)" + text + "]");
    ASSERT_TRUE(held.has_value()) << text;
    EXPECT_EQ(document_text(held->root()), R"([{"y":1,"z":0},)" + expected + "]");
  }
}

TEST(RequestWriterTest, KeepsUtf8RawAndEscapesControls) {
  std::string out;
  append_request_string(out, "caf\xc3\xa9 \"q\" \\ \x7f \x01\b\f\n\r\t/");
  EXPECT_EQ(out, "\"caf\xc3\xa9 \\\"q\\\" \\\\ \x7f \\u0001\\b\\f\\n\\r\\t/\"");
}

TEST(RequestWriterTest, WritesSortedCompactValues) {
  const auto value = read(R"({"wait":true,"max_events":10,"handle":"h","ack":"a","f":1e300})");
  ASSERT_TRUE(value.has_value());
  std::string out;
  append_request_value(out, *value);
  EXPECT_EQ(out, R"({"ack":"a","f":1e300,"handle":"h","max_events":10,"wait":true})");
}

}  // namespace
}  // namespace qw::json

namespace qw::json {
namespace {

TEST(DocumentWriterTest, LargeDocumentsSpillInPiecesThatAddUpToTheWhole) {
  std::string source = R"({"events":[)";
  // The events and the one-megabyte string at the end each exceed a megabyte, so both many small
  // values and a single huge one pass through the spilling. Keys are given as z, a so that sorting
  // takes part.
  for (int i = 0; i < 20000; ++i) {
    source += (i ? "," : "") + std::string(R"({"z":"\u00e9)") + std::string(40, 'x') + R"(","a":)" +
              std::to_string(i) + "}";
  }
  source += R"(],"long":")" + std::string(1 << 20, 'y') + R"("})";
  const auto value = read(source);
  ASSERT_TRUE(value.has_value());
  std::string pieces;
  int spills = 0;
  const Spill spill = [&](std::string_view text) {
    // Copies the piece at once, so the test does not depend on how long the view stays valid.
    pieces += text;
    ++spills;
  };
  // Text already in the caller's string comes first.
  std::string rest = "head:";
  append_document(rest, *value, &spill);
  // More than two calls show that text is handed over along the way and not just once at the end.
  EXPECT_GT(spills, 2);
  // What was not spilled is left in rest, so the pieces come first and rest last. "head:" must
  // appear once, at the very front.
  EXPECT_EQ(pieces + rest, "head:" + document_text(*value));
}

TEST(DocumentWriterTest, EveryAsciiByteOutsidePlainTextHasItsOwnEscapeInBothWriters) {
  // Each byte below 0x80 that a text does not carry as it is, alone, after
  // 15 and 16 plain bytes (where a block of 16 ends) and twice in a row,
  // among plain bytes: the document writer escapes DEL too, the request
  // writer keeps it.
  const std::map<unsigned, std::string> named = {{'"', "\\\""}, {'\\', "\\\\"}, {'\b', "\\b"}, {'\t', "\\t"},
                                                 {'\n', "\\n"}, {'\f', "\\f"},    {'\r', "\\r"}};
  const auto escape_of = [&named](unsigned byte) {
    if (const auto found = named.find(byte); found != named.end()) return found->second;
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", byte);
    return std::string(escape);
  };
  for (unsigned byte = 0; byte < 0x80; ++byte) {
    if (byte >= 0x20 && byte != '"' && byte != '\\' && byte != 0x7F) continue;
    const std::string alone(1, static_cast<char>(byte));
    const std::string escape = escape_of(byte);
    const std::string kept = byte == 0x7F ? alone : escape;
    for (const std::size_t before : {0, 15, 16}) {
      const std::string plain(before, 'p');
      const std::string text = plain + alone + alone + "q";
      std::string document;
      append_document(document, boost::json::value(text));
      EXPECT_EQ(document, "\"" + plain + escape + escape + "q\"") << byte << " after " << before;
      std::string request;
      append_request_string(request, text);
      EXPECT_EQ(request, "\"" + plain + kept + kept + "q\"") << byte << " after " << before;
    }
  }
}

TEST(DocumentWriterTest, EscapesEveryCodeUnitWithItsOwnDigits) {
  // Every code point below U+10000 that is not a surrogate and not written
  // as it is, read from its escape: the writer gives each the same escape,
  // in lower-case digits.
  std::string input = "\"";
  std::string expected = "\"";
  for (unsigned unit = 0x7F; unit <= 0xFFFF; ++unit) {
    if (unit >= 0xD800 && unit <= 0xDFFF) continue;
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04X", unit);
    input += escape;
    std::snprintf(escape, sizeof escape, "\\u%04x", unit);
    expected += escape;
  }
  input += "\"";
  expected += "\"";
  const auto document = read_document(input);
  ASSERT_TRUE(document.has_value());
  EXPECT_EQ(document_text(document->root()), expected);
}

}  // namespace
}  // namespace qw::json
