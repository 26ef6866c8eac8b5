// Texts through the reader's checks and the document writer's escapes,
// against simple references, across every place where the fast paths
// change what they do: the 16-byte blocks the reader checks at once, the
// ends of pieces, and the writer's steps and buffer.

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.hpp"
#include "support/document_text.hpp"
#include "text/utf8_validator.hpp"

namespace qw::json {
namespace {

// The document writer's text of a string, worked out the plain way: decode
// each character, write what is not printable ASCII as UTF-16 escapes. The
// request writer's (`ascii` false) leaves DEL and beyond as they are.
std::string reference_text(std::string_view utf8, bool ascii = true) {
  std::string out = "\"";
  const auto put_unit = [&out](unsigned unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += "0123456789abcdef"[unit >> shift & 0xF];
  };
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // A character cut short by the end of the text gives the bits it has.
    const std::size_t length = std::min<std::size_t>(lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4,
                                                     utf8.size() - i);
    std::uint32_t code_point = lead < 0x80 ? lead : lead & (0x7F >> (lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4));
    for (std::size_t k = 1; k < length; ++k) code_point = code_point << 6 | (utf8[i + k] & 0x3F);
    i += length;
    switch (code_point) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (!ascii && code_point >= 0x20) {
      out += utf8.substr(i - length, length);
    } else if (code_point >= 0x20 && code_point < 0x7F) {
      out += static_cast<char>(code_point);
    } else if (code_point < 0x10000) {
      put_unit(code_point);
    } else {
      put_unit(0xD800 + ((code_point - 0x10000) >> 10));
      put_unit(0xDC00 + ((code_point - 0x10000) & 0x3FF));
    }
  }
  return out + "\"";
}

// Whether the reader is to take `body` between quotes as a text: valid
// UTF-8 with no quote, backslash or control character.
bool readable_text(std::string_view body) {
  for (const char c : body) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || c == '"' || c == '\\') return false;
  }
  text::Utf8Validator validator;
  return validator.feed(body) && validator.complete();
}

// Reads `source` whole and in two pieces split at every byte; all must
// agree on whether it is JSON and on the text the writer gives it.
void expect_read_everywhere(const std::string& source, bool valid, const std::string& written) {
  const auto whole = read_document(source);
  ASSERT_EQ(whole.has_value(), valid) << source;
  if (valid) {
    EXPECT_EQ(document_text(whole->root()), written);
  }
  for (std::size_t split = 1; split < source.size(); ++split) {
    StreamReader reader;
    const bool written_ok = reader.write(std::string_view(source).substr(0, split)) &&
                            reader.write(std::string_view(source).substr(split));
    const auto document = written_ok ? reader.finish() : std::nullopt;
    ASSERT_EQ(document.has_value(), valid) << source << " split at " << split;
    if (valid) {
      EXPECT_EQ(document_text(document->root()), written) << split;
    }
  }
}

// A character of each length, with each one's boundary ranges.
const std::string_view kCharacters[] = {"a",        "\x7f",         "\xc2\x80",         "\xdf\xbf",
                                        "\xd0\xaf", "\xe0\xa0\x80", "\xed\x9f\xbf",     "\xee\x80\x80",
                                        "\xe4\xb8\x80", "\xf0\x90\x80\x80", "\xf0\x9f\x98\x80", "\xf4\x8f\xbf\xbf"};

// Byte sequences that are no character: overlong forms, surrogates, beyond
// U+10FFFF, bytes that begin nothing, lone continuations, truncated
// characters (followed by ASCII), a control character.
const std::string_view kFaults[] = {"\xc0\xaf",         "\xc1\xbf",     "\xe0\x9f\xbf",     "\xed\xa0\x80",
                                    "\xed\xbf\xbf",     "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80", "\xf5\x80\x80\x80",
                                    "\xff",             "\x80",         "\xbf",             "\xc3",
                                    "\xe4\xb8",         "\xf0\x9f\x98", "\xe4\x80\xc3\xa9", "\x01"};

// Every character and every fault.
std::vector<std::string_view> characters_and_faults() {
  std::vector<std::string_view> units(std::begin(kCharacters), std::end(kCharacters));
  units.insert(units.end(), std::begin(kFaults), std::end(kFaults));
  return units;
}

// `text` as an array's one element is JSON exactly when it is a readable
// text, and then written as the reference writes it.
void expect_read_as_text(const std::string& text) {
  const bool valid = readable_text(text);
  const auto document = read_document("[\"" + text + "\"]");
  ASSERT_EQ(document.has_value(), valid) << ::testing::PrintToString(text);
  if (valid) {
    EXPECT_EQ(document_text(document->root()), "[" + reference_text(text) + "]");
  }
}

TEST(TextBlockTest, CharactersAndFaultsAtEveryOffsetOfABlock) {
  // Each character and each fault at every offset of the first two 16-byte
  // blocks, among ASCII and among three-byte characters, so that it lies
  // inside a block, across two and at the end of the piece.
  for (const std::string_view filler : {std::string_view("x"), std::string_view("\xe4\xb8\x80")}) {
    for (const std::string_view unit : characters_and_faults()) {
      for (std::size_t offset = 0; offset < 34; ++offset) {
        std::string body;
        while (body.size() < offset) body += filler;
        body.resize(offset, 'y');
        body += unit;
        for (const std::size_t after : {0, 1, 20}) {
          std::string text = body;
          for (std::size_t i = 0; i < after; ++i) text += filler;
          expect_read_as_text(text);
        }
      }
    }
  }
}

TEST(TextBlockTest, CharactersAndFaultsInLaterBlocks) {
  // Each character and each fault at every offset of the third to fifth
  // block, after blocks checked whole, after a plain block that follows
  // them, and after a character that runs from a plain-looking block on.
  const std::string fillers[] = {
      "\xe4\xb8\x80\xd0\x96",
      std::string(12, 'x') + "\xe4\xb8\x80" + std::string(17, 'y'),
      std::string(15, 'x') + "\xf0\x9f\x98\x80" + std::string(29, 'y'),
  };
  for (const std::string& filler : fillers) {
    for (const std::string_view unit : characters_and_faults()) {
      for (std::size_t offset = 32; offset < 80; ++offset) {
        std::string text;
        while (text.size() < offset) text += filler;
        text.resize(offset, 'z');
        expect_read_as_text(text + std::string(unit) + std::string(20, 'w'));
      }
    }
  }
}

// Texts of every length from 0 to 40 in each script and in a mix of them.
const std::string_view kScripts[] = {"a", "\xd0\x96", "\xe4\xb8\xad", "\xea\xb0\x80", "\xe3\x81\x8b",
                                     "\xf0\x9f\x98\x80"};

TEST(TextBlockTest, TextsOfEveryLengthInEveryScript) {
  for (std::size_t script = 0; script <= std::size(kScripts); ++script) {
    std::string text;
    for (std::size_t length = 0; length <= 40; ++length) {
      const auto document = read_document("{\"k\":\"" + text + "\",\"n\":1}");
      ASSERT_TRUE(document.has_value()) << script << " " << length;
      EXPECT_EQ(document_text(document->root()), "{\"k\":" + reference_text(text) + ",\"n\":1}");
      // The last script is all of them in turn.
      text += script < std::size(kScripts) ? kScripts[script] : kScripts[length % std::size(kScripts)];
    }
  }
}

TEST(TextBlockTest, EveryPieceSplitOfTextsAgrees) {
  const std::string texts[] = {
      "\xe4\xb8\xad\xe6\x96\x87 \xd0\xbc\xd0\xb8\xd1\x80 \xf0\x9f\x98\x80\xf0\x9f\x8c\x8d \xea\xb0\x80\xed\x9e\xa3 "
      "\\u00e9\\ud83d\\ude00\\n\xe3\x81\x8b",
      std::string(21, 'x') + "\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad" +
          "\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80\xf0\x9f\x98\x80",
  };
  for (const std::string& text : texts) {
    const auto document = read_document("[\"" + text + "\"]");
    ASSERT_TRUE(document.has_value());
    expect_read_everywhere("[\"" + text + "\"]", true, document_text(document->root()));
  }
  // A fault after blocks that pass, whole and split.
  for (const std::string_view fault : kFaults) {
    const std::string text = std::string(20, 'x') + "\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad" + std::string(fault) + "zz";
    expect_read_everywhere("[\"" + text + "\"]", false, "");
  }
}

TEST(TextBlockTest, KeysAndValuesOfEveryLengthAroundTheFirstTwoBlocks) {
  // Plain keys and values of every length up to three blocks, and the same
  // ending in DEL, a character beyond ASCII or an escape, in an object and
  // in the next one, which takes its shape; whole and split everywhere, so
  // that a piece may leave fewer than the two blocks that are looked at
  // together.
  const std::pair<std::string_view, std::string_view> kTails[] = {
      {"", ""}, {"\x7f", "\x7f"}, {"\xc3\xa9", "\xc3\xa9"}, {"\\\"", "\""}, {"\\u00e9", "\xc3\xa9"}};
  for (const auto& [tail, decoded] : kTails) {
    for (std::size_t length = 0; length <= 48; ++length) {
      const std::string key = std::string(length, 'k'), value = std::string(length, 'v');
      const std::string object = "{\"" + key + std::string(tail) + "\":\"" + value + std::string(tail) + "\"}";
      const std::string written = "{" + reference_text(key + std::string(decoded)) + ":" +
                                  reference_text(value + std::string(decoded)) + "}";
      expect_read_everywhere("[" + object + "," + object + "]", true, "[" + written + "," + written + "]");
    }
  }
}

TEST(TextEscapeTest, EscapedTextsAroundTheLongestTinyString) {
  // Texts with escapes that end, decoded, on either side of the longest
  // tiny string, with escapes of each length where it is crossed, then
  // something else or a fault: as keys and values, whole and split
  // everywhere, so that an escape may be cut off.
  const std::pair<std::string_view, std::string_view> kEscapes[] = {
      {"\\n", "\n"}, {"\\u00e9", "\xc3\xa9"}, {"\\u4e2d", "\xe4\xb8\xad"}, {"\\ud83d\\ude00", "\xf0\x9f\x98\x80"}};
  const std::pair<std::string_view, std::string_view> kEnds[] = {
      {"", ""}, {"\xc3\xa9z", "\xc3\xa9z"}, {"\x7f", "\x7f"}, {"\\/", "/"}};
  const std::string_view kTextFaults[] = {"\x01", "\\x", "\\ud800z", "\xc3"};
  for (const auto& [escape, decoded] : kEscapes) {
    for (std::size_t length = 52; length <= 66; ++length) {
      const std::string run(length, 'a');
      const std::string text = run + std::string(escape) + "bc" + std::string(escape);
      const std::string text_decoded = run + std::string(decoded) + "bc" + std::string(decoded);
      for (const auto& [end, end_decoded] : kEnds) {
        const std::string body = text + std::string(end);
        const std::string written = reference_text(text_decoded + std::string(end_decoded));
        expect_read_everywhere("{\"" + body + "\":\"" + body + "\"}", true, "{" + written + ":" + written + "}");
      }
      for (const std::string_view fault : kTextFaults) {
        expect_read_everywhere("[\"" + text + std::string(fault) + "\"]", false, "");
      }
    }
    // A short prefix, so that the escapes come early.
    const std::string text = "x" + std::string(escape) + std::string(escape) + "y";
    const std::string written = reference_text("x" + std::string(decoded) + std::string(decoded) + "y");
    expect_read_everywhere("[\"" + text + "\",\"" + std::string(escape) + "\"]", true,
                           "[" + written + "," + reference_text(std::string(decoded)) + "]");
  }
}

// The text the writer gives `utf8`, without its quotes: characters beyond
// ASCII escaped, as replies in other scripts come.
std::string escaped_body(std::string_view utf8) {
  const std::string text = reference_text(utf8);
  return text.substr(1, text.size() - 2);
}

TEST(TextEscapeTest, RunsOfEscapesWithOneByteBetweenWords) {
  // Words of escapes with one byte between them, which the run of escapes
  // they are decoded in takes along when it is plain and leaves to the
  // checks of the text when it is not; long enough to pass the end of the
  // run's buffer at every place, whole.
  const std::string_view kWords[] = {"\xc3\xa9", "\xe4\xb8\xad", "\xf0\x9f\x98\x80", "\xd0\x96\xe4\xb8\xad"};
  for (const std::string_view word : kWords) {
    for (std::size_t letters = 1; letters <= 4; ++letters) {
      for (std::size_t shift = 0; shift < 4; ++shift) {
        std::string text(shift, 'a');
        while (text.size() < 700) {
          for (std::size_t i = 0; i < letters; ++i) text += word;
          text += text.size() % 3 == 0 ? "," : " ";
        }
        const auto document = read_document("[\"" + escaped_body(text) + "\"]");
        ASSERT_TRUE(document.has_value()) << word << " " << letters << " " << shift;
        EXPECT_EQ(document_text(document->root()), "[" + reference_text(text) + "]");
      }
    }
  }
  // Each kind of byte between words, whole and split everywhere: a quote
  // ends the text, so the escapes after it are no JSON.
  struct Between {
    std::string_view source;
    std::string_view decoded;
    bool valid;
  };
  const Between kBetween[] = {{" ", " ", true},          {"~", "~", true},    {"\x7f", "\x7f", true},
                              {"\xc3\xa9", "\xc3\xa9", true}, {"\\\"", "\"", true}, {"\\/", "/", true},
                              {"\"", "", false},          {"\x01", "", false}, {"\t", "", false},
                              {"\xc3", "", false}};
  const std::string word = escaped_body("\xe4\xb8\xad\xf0\x9f\x98\x80");
  for (const auto& [source, decoded, valid] : kBetween) {
    std::string body = std::string(70, 'x'), text = body;
    for (int i = 0; i < 3; ++i) {
      body += word + std::string(source);
      text += "\xe4\xb8\xad\xf0\x9f\x98\x80" + std::string(decoded);
    }
    expect_read_everywhere("[\"" + body + word + "\"]", valid,
                           valid ? "[" + reference_text(text + "\xe4\xb8\xad\xf0\x9f\x98\x80") + "]" : "");
  }
}

// Random valid UTF-8 of every script, with the escapes of ASCII among it.
std::string random_text(std::mt19937& random, std::size_t characters) {
  static const char32_t kRanges[][2] = {{0x20, 0x7E},       {0x00, 0x1F},       {0x7F, 0x7FF},
                                        {0x800, 0xD7FF},    {0xE000, 0xFFFF},   {0x4E00, 0x9FFF},
                                        {0xAC00, 0xD7A3},   {0x10000, 0x10FFFF}, {0x1F300, 0x1F64F}};
  std::string out;
  std::uniform_int_distribution<std::size_t> pick_range(0, std::size(kRanges) - 1);
  while (characters > 0) {
    const auto& range = kRanges[pick_range(random)];
    // Runs of one range, as words of one script come.
    for (std::size_t run = random() % 8 + 1; run > 0 && characters > 0; --run, --characters) {
      const char32_t c = std::uniform_int_distribution<char32_t>(range[0], range[1])(random);
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else if (c < 0x800) {
        out += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
      } else if (c < 0x10000) {
        out += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
                static_cast<char>(0x80 | (c & 0x3F))};
      } else {
        out += {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
                static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
      }
    }
  }
  return out;
}

TEST(TextEscapeTest, WriterAgreesWithAPlainEscaperOnRandomTexts) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 random(seed);
    std::vector<std::string> texts;
    for (int i = 0; i < 300; ++i) texts.push_back(random_text(random, random() % 120));
    // Long ones cross the writer's buffer of 32 KiB.
    texts.push_back(random_text(random, 40000));
    texts.push_back(std::string(32 * 1024 - 7, 'x') + random_text(random, 100));
    // Plain runs that end just before an escape meet the buffer's end at
    // each place a step of the writer can.
    for (std::size_t shift = 0; shift < 32; ++shift) {
      std::string text(shift, 'x');
      const char* const runs[] = {"xxxxxxxxxxxxxxx\xf0\x9f\x98\x80", "xxxxxxxxxxxxxxx\n\xc3\xa9",
                                  "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\x01"};
      while (text.size() < 33 * 1024) text += runs[seed - 1];
      texts.push_back(text);
    }
    for (const std::string& text : texts) {
      EXPECT_EQ(document_text(boost::json::value(text)), reference_text(text)) << seed;
      std::string request;
      append_request_string(request, text);
      EXPECT_EQ(request, reference_text(text, false)) << seed;
    }
    // The same texts through the reader, as a document of many of them.
    boost::json::array array(texts.begin(), texts.end());
    const std::string source = boost::json::serialize(array);
    const auto document = read_document(source);
    ASSERT_TRUE(document.has_value()) << seed;
    std::string expected = "[";
    for (const std::string& text : texts) expected += (expected.size() > 1 ? "," : "") + reference_text(text);
    EXPECT_EQ(document_text(document->root()), expected + "]") << seed;
  }
}


// Words of one script, as the writer escapes them: runs of characters of
// one length, of every count up to beyond one block of 16 bytes, after
// plain bytes that move them across the block, and followed by whatever can
// end a run. Where a text ends, the next value's tag and bytes lie beyond
// it and look like more characters of each length (a tiny string's tag is
// 80..BF, a plain one's of 32 to 63 bytes E0..FF).
TEST(TextEscapeTest, RunsOfOneLengthEndWhereTheirCharactersDo) {
  struct Run {
    const char* name;
    std::vector<std::string_view> characters;
  };
  // Characters whose escapes differ in every digit; four-byte forms below
  // U+10000 (ill-formed, only in documents made from values) are one
  // escape, not a pair, first in a run or among pairs.
  const Run kRuns[] = {
      {"two bytes", {"\xd0\x96", "\xc2\x80", "\xdf\xbf", "\xd1\x8f"}},
      {"three bytes", {"\xe4\xb8\xad", "\xe0\xa0\x80", "\xef\xbf\xbf", "\xea\xb0\x81"}},
      {"four bytes", {"\xf0\x9f\x98\x80", "\xf0\x90\x80\x80", "\xf4\x8f\xbf\xbf", "\xf3\xa0\x81\x81"}},
      {"pairs, then one below", {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x81", "\xf0\x8f\xbf\xbf"}},
      {"one below, then pairs", {"\xf0\x80\x82\x80", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x81"}},
      {"all below", {"\xf0\x8f\xbf\xbf", "\xf0\x80\x82\x80"}},
  };
  // Characters cut short by the end of the text (ill-formed) come last.
  const std::string_view kFollowers[] = {
      "",           " ",        " \xd0\x96", " \xe4\xb8\xad\xe4\xb8\xad", " \xf0\x9f\x98\x80", "x",
      "\"",         "\n",       "\x7f",     "\xd0\x96",                 "\xe4\xb8\xad",      "\xf0\x9f\x98\x80",
      "  \xe4\xb8\xad", " \xe4\xb8", "\xd0",     "\xe4\xb8",                 "\xf0\x9f\x98"};
  const std::string plain_40(40, 'x');
  const std::string plain_52(52, 'y');
  for (const Run& run : kRuns) {
    for (std::size_t count = 1; count <= 18; ++count) {
      std::string characters;
      for (std::size_t i = 0; i < count; ++i) characters += run.characters[i % run.characters.size()];
      for (std::size_t prefix = 0; prefix <= 16; ++prefix) {
        for (const std::string_view follower : kFollowers) {
          const std::string text = std::string(prefix, 'p') + characters + std::string(follower);
          const std::string written = reference_text(text);
          const std::string expected = "[" + written + ",\"" + plain_40 + "\"," + written + ",\"" + plain_52 + "\"," +
                                       written + "," + reference_text("\xd0\x96") + "]";
          const boost::json::array array{text, plain_40, text, plain_52, text, "\xd0\x96"};
          EXPECT_EQ(document_text(boost::json::value(array)), expected) << run.name << " " << count << " " << prefix;
          text::Utf8Validator validator;
          if (!validator.feed(text) || !validator.complete()) continue;
          const auto document = read_document(boost::json::serialize(array));
          ASSERT_TRUE(document.has_value()) << run.name << " " << count << " " << prefix;
          EXPECT_EQ(document_text(document->root()), expected) << run.name << " " << count << " " << prefix;
        }
      }
    }
  }
}

}  // namespace
}  // namespace qw::json
