#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/json.hpp"
#include "json/writers.hpp"
#include "support/document_text.hpp"

namespace qw::json {
namespace {

// An empty document can mark failure because no JSON value is written as empty text; even the
// empty string comes out as two quotes.
struct ReadCase {
  std::string input;
  std::string document;  // empty: the read must fail
};

// Prints the input quoted and escaped, as many rows hold control characters or invalid UTF-8.
void PrintTo(const ReadCase& row, std::ostream* out) { *out << ::testing::PrintToString(row.input); }

class ReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadTest, ReadsStrictlyAndWritesNormalized) {
  const auto& [input, document] = GetParam();
  const auto parsed = read_document(input);
  if (document.empty()) {
    EXPECT_FALSE(parsed.has_value()) << input;
  } else {
    // ASSERT, since the next line dereferences the result.
    ASSERT_TRUE(parsed.has_value()) << input;
    EXPECT_EQ(document_text(parsed->root()), document);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, ReadTest,
    ::testing::Values(
        // Grammar: one value, whitespace around it only.
        ReadCase{" {\"a\":1} \n", "{\"a\":1}"}, ReadCase{"", ""}, ReadCase{"   ", ""},
        ReadCase{"{} {}", ""}, ReadCase{"[1,]", ""}, ReadCase{"{\"a\":1,}", ""},
        ReadCase{"/*c*/1", ""}, ReadCase{"'a'", ""}, ReadCase{"nul", ""}, ReadCase{"01", ""},
        ReadCase{"1.", ""}, ReadCase{".5", ""}, ReadCase{"+1", ""}, ReadCase{"NaN", ""},
        // After a value at the top, whatever it is, only whitespace.
        ReadCase{" null \n", "null"}, ReadCase{"\"a\"\t", "\"a\""}, ReadCase{"1 2", ""},
        ReadCase{"\"a\",", ""}, ReadCase{"true]", ""}, ReadCase{"-5}", ""}, ReadCase{"[] ,", ""},
        // Compact text goes from value to value inside arrays and past
        // brackets without the main loop; whitespace sends it back there.
        ReadCase{"{\"c\":[[1,[true]],{\"b\":[]},\"s\",-2],\"a\":[null,[],{}]}",
                 "{\"a\":[null,[],{}],\"c\":[[1,[true]],{\"b\":[]},\"s\",-2]}"},
        ReadCase{"{\"a\":[1 ,2, 3,\n4 ], \"b\" : [ ]}", "{\"a\":[1,2,3,4],\"b\":[]}"},
        ReadCase{"{\"a\":[1,2}", ""}, ReadCase{"{\"a\":[1,,2]}", ""}, ReadCase{"{\"a\":[}", ""},
        ReadCase{"{\"a\":[1]]}", ""}, ReadCase{"{\"a\":{\"b\":1]}", ""}, ReadCase{"{\"a\":[1,]}", ""},
        ReadCase{"[[1],2]]", ""}, ReadCase{"{\"a\":[{}],}", ""}, ReadCase{"{\"a\":[[1,2}]}", ""},
        ReadCase{"{\"a\":[{\"b\":[1]]}]}", ""},
        // Integers stay exact within u64 / i64, everything else is a double.
        ReadCase{"18446744073709551615", "18446744073709551615"},
        ReadCase{"18446744073709551616", "1.8446744073709552e19"},
        ReadCase{"-9223372036854775808", "-9223372036854775808"},
        ReadCase{"-9223372036854775809", "-9.223372036854776e18"},
        ReadCase{"100.0", "100.0"}, ReadCase{"1e2", "100.0"}, ReadCase{"2.0", "2.0"},
        ReadCase{"0.1", "0.1"}, ReadCase{"1e30", "1e30"}, ReadCase{"1.5e-7", "1.5e-7"},
        ReadCase{"123456789012345678901234567890", "1.2345678901234568e29"},
        ReadCase{"0.30000000000000004", "0.30000000000000004"},
        ReadCase{"2.2250738585072014e-308", "2.2250738585072014e-308"},
        ReadCase{"1e-400", "0.0"}, ReadCase{"-0.0", "-0.0"},
        // Fractions and exponents of up to 15 significant digits keep their
        // digits; longer ones, and exponents beyond a byte, go through the double.
        ReadCase{"[0.123456789012345,1.2345678901234567,123456789012345.6,9007199254740993.0]",
                 "[0.123456789012345,1.2345678901234567,123456789012345.6,9007199254740992.0]"},
        ReadCase{"[100000000000000000000.0,0.5e1,120.50,-0.000,1.10e127,1e128,1e-128,1e-129,-25e-3]",
                 "[1e20,5.0,120.5,-0.0,1.1e127,1e128,1e-128,1e-129,-0.025]"},
        // Beyond the double range is a read failure, not infinity.
        ReadCase{"1e400", ""}, ReadCase{"-1e400", ""}, ReadCase{"[1.8e308]", ""},
        ReadCase{"1.7976931348623157e308", "1.7976931348623157e308"},
        ReadCase{"1.797693134862315808e308", ""}, ReadCase{"-1.797693134862315808e308", ""},
        ReadCase{"0.00001797693134862315808e313", ""},
        // Exponents of any length: zero stays zero, too small rounds to zero.
        ReadCase{"[0e2147483648,-0e99999999999999999999,1e-99999999999999999999]",
                 "[0.0,-0.0,0.0]"},
        ReadCase{"-1E-99999999999999999999", "-0.0"}, ReadCase{"0.0e+99999999999999999999", "0.0"},
        ReadCase{"1e0000000000000000000002", "100.0"}, ReadCase{"1e99999999999999999999", ""},
        ReadCase{"-12.5e+99999999999999999999", ""}, ReadCase{"1e-99999999999999999999x", ""},
        ReadCase{"\"1e99999999999999999999\"", "\"1e99999999999999999999\""},
        ReadCase{"[\"\\\"1e99999999999999999999\",true,-0e99999999999999999999]",
                 "[\"\\\"1e99999999999999999999\",true,-0.0]"},
        // Strings: escapes decoded, lone surrogates and invalid UTF-8 rejected.
        ReadCase{"\"caf\\u00e9\"", "\"caf\\u00e9\""},
        ReadCase{"\"\\ud83d\\ude00\"", "\"\\ud83d\\ude00\""}, ReadCase{"\"\\ud83d\"", ""},
        ReadCase{"\"\\ude00\"", ""}, ReadCase{"\"\xff\"", ""}, ReadCase{"\"\xc3\"", ""},
        ReadCase{"\"\xed\xa0\x80\"", ""}, ReadCase{"\"a\nb\"", ""},
        // Plain texts about the lengths they are copied in blocks of, and
        // texts that turn out not to be plain past their first block.
        ReadCase{"[\"0123456789abcde\",\"0123456789abcdef\",\"0123456789abcdef0\","
                 "\"0123456789abcdef0123456789abcde\",\"0123456789abcdef0123456789abcdef\","
                 "\"0123456789abcdef0123456789abcdef0\",\"0123456789abcdef0123456789\xc3\xa9\","
                 "\"0123456789abcdef\x7f\",\"0123456789abcdef\\n\"]",
                 "[\"0123456789abcde\",\"0123456789abcdef\",\"0123456789abcdef0\","
                 "\"0123456789abcdef0123456789abcde\",\"0123456789abcdef0123456789abcdef\","
                 "\"0123456789abcdef0123456789abcdef0\",\"0123456789abcdef0123456789\\u00e9\","
                 "\"0123456789abcdef\\u007f\",\"0123456789abcdef\\n\"]"},
        ReadCase{"{\"0123456789abcdef0\":1,\"0123456789abcde\":2,\"0123456789abcdef\":3}",
                 "{\"0123456789abcde\":2,\"0123456789abcdef\":3,\"0123456789abcdef0\":1}"},
        ReadCase{"[\"0123456789abcdef\x01\",1]", ""}, ReadCase{"[\"0123456789abcdef\xc3\",1]", ""},
        // Integers of every stored width.
        ReadCase{"[0,255,256,65535,65536,4294967296,72057594037927936,-1,-256]",
                 "[0,255,256,65535,65536,4294967296,72057594037927936,-1,-256]"},
        // A repeated key replaces the earlier value, also in objects too large
        // to be sorted in place and in nested ones.
        ReadCase{"{\"a\":1,\"b\":2,\"a\":3}", "{\"a\":3,\"b\":2}"},
        ReadCase{"{\"q\":1,\"p\":2,\"o\":3,\"n\":4,\"m\":5,\"l\":6,\"k\":7,\"j\":8,\"i\":9,\"h\":10,"
                 "\"g\":11,\"f\":12,\"e\":13,\"d\":14,\"c\":15,\"b\":16,\"a\":17,\"q\":0,\"a\":{\"x\":1,\"x\":[2]}}",
                 "{\"a\":{\"x\":[2]},\"b\":16,\"c\":15,\"d\":14,\"e\":13,\"f\":12,\"g\":11,\"h\":10,\"i\":9,"
                 "\"j\":8,\"k\":7,\"l\":6,\"m\":5,\"n\":4,\"o\":3,\"p\":2,\"q\":0}"}));

// 128 levels are read and 129 refused. A reader that made one call per bracket without a limit
// would crash on the million-deep texts instead of returning a failure.
TEST(ReadTest, NestingIsLimitedWithoutExhaustingTheStack) {
  const auto nested = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  EXPECT_TRUE(read(nested(128)).has_value());
  EXPECT_FALSE(read(nested(129)).has_value());
  EXPECT_FALSE(read(nested(1'000'000)).has_value());
  // Nothing closes these brackets, so the refusal cannot depend on finding the matching ends.
  EXPECT_FALSE(read(std::string(1'000'000, '[')).has_value());
}

TEST(ReadTest, ALiteralIsTheWordItsFirstByteStarts) {
  // Each first letter with the rest of each word, and each word with any
  // one byte changed, as a value, an element and a member, with room after
  // it and at the very end.
  const std::string_view words[] = {"true", "false", "null"};
  const auto reads_as = [](const std::string& literal, std::string_view word) {
    for (const std::string& text : {literal, "[" + literal + "]", "{\"k\":" + literal + ",\"a\":0}",
                                    "[" + literal + ",\"0123456789abcdef0123456789abcdef\"]"}) {
      const auto parsed = read_document(text);
      if (parsed.has_value() != !word.empty()) return false;
      if (parsed && document_text(parsed->root()).find(word) == std::string::npos) return false;
    }
    return true;
  };
  for (const std::string_view word : words) {
    for (const std::string_view other : words) {
      const std::string mixed = std::string(1, word[0]) + std::string(other.substr(1));
      EXPECT_TRUE(reads_as(mixed, word == other ? word : "")) << mixed;
    }
    for (std::size_t at = 1; at < word.size(); ++at) {
      std::string changed(word);
      changed[at] ^= 0x20;
      EXPECT_TRUE(reads_as(changed, "")) << changed;
    }
    EXPECT_TRUE(reads_as(std::string(word), word)) << word;
  }
}

}  // namespace
}  // namespace qw::json

namespace qw::json {
namespace {

TEST(StreamReaderTest, AnySplitOfTheTextReadsTheSame) {
  const std::string texts[] = {
      R"( {"a":[1,-2,3.5e10,"caf\u00e9 \ud83d\ude00"],"b":{"c":null,"d":true}} )",
      "18446744073709551616", "\"x\xc3\xa9y\"", "1e400", "{} {}", "[1,", "12", " false ", "\"a\" \"b\"",
      "[0e2147483648,-0e99999999999999999999,1e-99999999999999999999]",
      "[1e99999999999999999999]", "[\"1e99999999999999999999\",-1e-0000000000000000000001]",
      R"(["\"1e99999999999999999999",0])",
      R"([{"id":1,"kind":"a"},{"id":2,"kind":"b"},{"id":3,"kinds":{}},{"id":4,"kind":"c","x":[{"id":5}]}])",
      R"([{"key":1,"0123456789abcdef":2},{"key"                  :3,"0123456789abcdef":4}])",
      R"({"c":[[1,[true]],{"b":[-25,"s"]},"t",-2],"a":[null,[],{}]})"};
  for (const auto& text : texts) {
    const auto whole = read_document(text);
    for (std::size_t split = 0; split <= text.size(); ++split) {
      StreamReader reader;
      const bool fed = reader.write(std::string_view(text).substr(0, split)) &&
                       reader.write(std::string_view(text).substr(split));
      const auto parsed = fed ? reader.finish() : std::nullopt;
      ASSERT_EQ(parsed.has_value(), whole.has_value()) << text << " split at " << split;
      if (whole) {
        EXPECT_EQ(document_text(parsed->root()), document_text(whole->root())) << text;
      }
    }
  }
}

TEST(StreamReaderTest, AHeldNumberOrLiteralFailsAsSoonAsItCannotBeValid) {
  StreamReader letters;
  ASSERT_TRUE(letters.write("[t"));
  // 32 MiB of "e" after "t": the first piece of them fails, nothing is held.
  EXPECT_FALSE(letters.write(std::string(std::size_t{64} << 10, 'e')));

  struct Case {
    std::string_view held;
    std::string_view more;
    bool can_be_valid;
  };
  const Case cases[] = {
      {"[tr", "ue", true},       {"[tr", "uee", false},     {"[nu", "ll1", false},    {"[f", "alsE", false},
      {"[-", "0", true},         {"[-", "e", false},        {"[0", "1", false},       {"[0", ".", true},
      {"[1.", "e", false},       {"[1.5e", "+", true},      {"[1.5e+", "-", false},   {"[12", "345", true},
      {"[12", "3.4.", false},    {"[1e5", "e", false},      {"{\"a\":-", "-1", false}, {"[1", "0", true},
  };
  for (const auto& [held, more, can_be_valid] : cases) {
    StreamReader reader;
    ASSERT_TRUE(reader.write(held)) << held;
    EXPECT_EQ(reader.write(more), can_be_valid) << held << " then " << more;
  }
}

}  // namespace
}  // namespace qw::json
