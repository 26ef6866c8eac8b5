/*
 * Feeds byte streams to SseDecoder and compares the outcome, put into one line of text, with the
 * text expected. A table of streams drives two parameterised tests, one feeding each stream whole
 * and one repeating it under many cuts, so a row's expectation has to hold however its bytes
 * arrive. Both go through decode_in_pieces, which gives a fresh decoder the pieces in order and
 * stops at the first error or value. Separate tests build streams too large for that sweep and
 * check the failure for a stream that closes early.
 */
#include "http/sse_decoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "support/failure_matcher.hpp"
#include "support/row_name.hpp"

namespace qw::http {
namespace {

// Has the id 2 and a result, which makes it the message the decoder is waiting for. Rows that
// expect a value mostly end in it.
constexpr std::string_view kResponse = R"({"jsonrpc":"2.0","id":2,"result":{"structuredContent":{"status":"events"}}})";
// Has a method and no id, so the decoder has to pass over it and go on to the next event.
constexpr std::string_view kNotification = R"({"jsonrpc":"2.0","method":"notifications/message","params":{}})";

// What a stream amounts to, written so that outcomes compare as text:
// "value <json>", "error <code>: <message>", or "pending" when more bytes are needed.
std::string outcome_of(const SseProgress& progress) {
  if (!progress) return "error " + std::string(progress.error().code()) + ": " + std::string(progress.error().message());
  // The outer test is for an error and this inner one for a finished document, so the order
  // matters: the inner value exists only when there is no error.
  if (!*progress) return "pending";
  return "value " + boost::json::serialize((**progress).root().to_value());
}

// Cuts are offsets into the stream, in ascending order and no larger than its size; a smaller cut
// after a larger one would wrap the unsigned length. Cuts 3 and 10 in 12 bytes feed [0, 3), [3,
// 10) and [10, 12). Equal cuts feed an empty piece, which must change nothing.
std::string decode_in_pieces(std::string_view stream, const std::vector<std::size_t>& cuts) {
  SseDecoder decoder;
  std::size_t from = 0;
  for (const auto cut : cuts) {
    auto progress = decoder.feed(stream.substr(from, cut - from));
    from = cut;
    // An error or a value is final, so the rest of the stream is not fed. The last feed below
    // therefore runs only when every earlier piece left the decoder pending.
    if (!progress || *progress) return outcome_of(progress);
  }
  return outcome_of(decoder.feed(stream.substr(from)));
}

std::string decode_whole(std::string_view stream) { return decode_in_pieces(stream, {}); }

// Parsing and serializing again gives the same compact form that outcome_of produces, so spaces
// and line feeds between tokens do not count as differences: "[1,\n2]" becomes "[1,2]".
std::string value_of(std::string_view json) {
  return "value " + boost::json::serialize(boost::json::parse(json));
}

// The prefix has to match what outcome_of writes for an error with this code, since the two are
// compared as text.
std::string protocol_error(std::string_view message) { return "error protocol_failed: " + std::string(message); }

struct StreamCase {
  std::string name;
  std::string stream;
  std::string expected;
};

// Makes a complete event of one data line, closed by the blank line. The JSON must hold no line
// feed, or its remainder would become a line without the data prefix.
std::string data_event(std::string_view json) { return "data: " + std::string(json) + "\n\n"; }

// The rows fix these rules. Only a blank line dispatches an event, so a stream without one stays
// pending. Carriage returns are dropped just before a line feed and are otherwise part of the
// line. Data made of spaces alone is skipped as empty, but a tab is not and fails as JSON. An
// object that is no match is passed over, while an array, a string or broken JSON fails the stream
// even if a match follows.
std::vector<StreamCase> stream_cases() {
  const std::string response{kResponse};
  // UTF-8 is judged when a line ends: a bad byte in an unfinished line is still pending, and in a
  // finished one it wins over a JSON error. The bytes ED A0 80 would encode the surrogate U+D800,
  // which UTF-8 does not allow. Without the joining line feed, 12 and 34 on two data lines would
  // read as the valid number 1234. The literal with \x02 is split before 2C because a hex escape
  // takes in every hex digit that follows it.
  return {
      {"notification_then_response", data_event(kNotification) + data_event(kResponse), value_of(kResponse)},
      {"crlf_line_ends", "event: message\r\ndata: " + response + "\r\n\r\n", value_of(kResponse)},
      {"several_carriage_returns_still_blank", "data: " + response + "\r\r\n\r\r\r\n", value_of(kResponse)},
      {"data_without_space_or_with_three", "data:" + response + "\n\n", value_of(kResponse)},
      {"data_with_three_spaces", "data:   " + response + "\n\n", value_of(kResponse)},
      {"data_split_between_members",
       "data: {\"jsonrpc\":\"2.0\",\ndata: \"id\":2,\"result\":null}\n\n",
       value_of(R"({"jsonrpc":"2.0","id":2,"result":null})")},
      {"data_split_inside_a_string", "data: {\"id\":2,\"result\":\"a\ndata: b\"}\n\n",
       protocol_error("invalid SSE response JSON")},
      {"non_ascii_data", "data: {\"id\":2,\"error\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}\n\n",
       value_of("{\"id\":2,\"error\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}")},
      {"fields_and_comments_ignored",
       ": keep-alive\nid: 7\nretry: 100\nevent: other\nfoo: bar\ndata\nData: [1]\n" + data_event(kResponse),
       value_of(kResponse)},
      {"priming_event_with_empty_data_is_skipped", "id: 0\ndata:\n\n" + data_event(kResponse), value_of(kResponse)},
      {"only_empty_data_lines_are_skipped", "data:\ndata:   \r\n\n" + data_event(kResponse), value_of(kResponse)},
      {"empty_data_line_inside_an_event_is_kept",
       "data:\ndata: " + response + "\n\n", value_of(kResponse)},
      {"other_responses_skipped",
       data_event(R"({"id":3,"result":{}})") + data_event(R"({"id":"2","result":{}})") +
           data_event(R"({"id":2})") + data_event(R"({"id":2.0,"result":{}})"),
       "pending"},
      {"final_event_without_blank_line_is_not_dispatched", "data: " + response + "\n", "pending"},
      {"partial_last_line", "data: " + response, "pending"},
      {"carriage_return_alone_ends_no_line", "data: " + response + "\r: comment\n\n",
       protocol_error("invalid SSE response JSON")},
      {"array_data", "data: [1]\n\n", protocol_error("JSON-RPC response must be an object")},
      {"text_data", "data: \"x\"\n\n", protocol_error("JSON-RPC response must be an object")},
      {"invalid_json_before_a_match", "data: {\n\n" + data_event(kResponse),
       protocol_error("invalid SSE response JSON")},
      {"tab_is_not_stripped_and_not_json_on_its_own", "data:\t\n\n", protocol_error("invalid SSE response JSON")},
      {"invalid_utf8_in_comment", ": \xFF\n" + data_event(kResponse), protocol_error("invalid UTF-8 in SSE response")},
      {"surrogate_in_data", "data: \"\xED\xA0\x80\"\n\n", protocol_error("invalid UTF-8 in SSE response")},
      {"truncated_sequence_before_line_end", "data: \xC3\n\n", protocol_error("invalid UTF-8 in SSE response")},
      {"carriage_returns_inside_a_value_are_kept", "data: {\"id\":2,\"result\":\"x\r\r\"}\n\n",
       protocol_error("invalid SSE response JSON")},
      {"blank_line_of_many_carriage_returns", "data: " + response + "\n\r\r\r\r\r\r\n", value_of(kResponse)},
      {"lines_shorter_than_the_field_name", "da\nd\n" + data_event(kResponse), value_of(kResponse)},
      {"invalid_utf8_reported_before_invalid_json", "data: }\xFF\n\n", protocol_error("invalid UTF-8 in SSE response")},
      {"invalid_utf8_in_an_unfinished_line", ": \xFF", "pending"},
      // Whatever the JSON reader made of a data line, its UTF-8 is judged
      // first.
      {"invalid_utf8_in_a_string_of_valid_json", "data: {\"id\":2,\"error\":\"\xC3(\"}\n\n",
       protocol_error("invalid UTF-8 in SSE response")},
      {"invalid_utf8_after_a_complete_value", "data: " + response + " \xFF\n\n",
       protocol_error("invalid UTF-8 in SSE response")},
      {"invalid_utf8_on_a_line_after_invalid_json", "data: }\ndata: \"\xFF\"\n\n",
       protocol_error("invalid UTF-8 in SSE response")},
      {"character_cut_by_a_line_end_inside_a_string", "data: {\"id\":2,\"error\":\"\xC3\ndata: \"}\n\n",
       protocol_error("invalid UTF-8 in SSE response")},
      {"invalid_json_right_after_a_character", "data: {\"id\":2,\"error\":\"caf\xC3\xA9\"}x\n\n",
       protocol_error("invalid SSE response JSON")},
      {"invalid_utf8_inside_an_escape_at_a_line_end", "data: \"\\ud\xFF\n\n",
       protocol_error("invalid UTF-8 in SSE response")},
      {"invalid_utf8_inside_an_invalid_escape", "data: \"\\ud\xFF\x02" "2C\n\n",
       protocol_error("invalid UTF-8 in SSE response")},
      {"invalid_utf8_in_an_event_name", "event: \xFF\n" + data_event(kResponse),
       protocol_error("invalid UTF-8 in SSE response")},
      {"valid_utf8_outside_a_string_is_invalid_json", "data: {\"id\":2,\"result\":1}\xC3\xA9\n\n",
       protocol_error("invalid SSE response JSON")},
      // Data lines that arrive whole reach the reader as the text between
      // their prefixes: exactly the joined lines, never a "data:" or a
      // dropped carriage return, always the joining line feed.
      {"data_lines_with_every_prefix_joined",
       "data:{\"jsonrpc\":\"2.0\",\ndata: \"id\":2,\ndata:   \"result\":[1,\ndata:\ndata:2]}\n\n",
       value_of(R"({"jsonrpc":"2.0","id":2,"result":[1,2]})")},
      {"joining_line_feed_separates_two_numbers", "data: {\"id\":2,\"result\":12\ndata:34}\n\n",
       protocol_error("invalid SSE response JSON")},
      {"joining_line_feed_after_a_dropped_carriage_return", "data: {\"id\":2,\"result\":12\r\ndata:34}\r\n\r\n",
       protocol_error("invalid SSE response JSON")},
      {"crlf_data_lines_joined", "data: {\"jsonrpc\":\"2.0\",\r\ndata: \"id\":2,\"result\":null}\r\n\r\n",
       value_of(R"({"jsonrpc":"2.0","id":2,"result":null})")},
      {"data_lines_joined_across_other_lines",
       "data: {\"jsonrpc\":\"2.0\",\n: note\nid: 1\ndata: \"id\":2,\"result\":null}\n\n",
       value_of(R"({"jsonrpc":"2.0","id":2,"result":null})")},
      {"escape_cut_by_a_line_end", "data: {\"id\":2,\"error\":\"\\u00\ndata: e9\"}\n\n",
       protocol_error("invalid SSE response JSON")},
      {"invalid_utf8_on_the_first_of_two_data_lines", "data: \"\xFF\ndata: \"\n\n",
       protocol_error("invalid UTF-8 in SSE response")},
      {"invalid_utf8_on_a_data_line_before_the_match", "data: \xFF\n" + data_event(kResponse),
       protocol_error("invalid UTF-8 in SSE response")},
      {"decoding_stops_at_the_match", data_event(kResponse) + "\xFF\ndata: [\n\n", value_of(kResponse)},
  };
}

// Prints the name alone, as the streams hold control characters and bytes that are not UTF-8.
void PrintTo(const StreamCase& row, std::ostream* out) { *out << row.name; }

class SseStreamTest : public testing::TestWithParam<StreamCase> {};

TEST_P(SseStreamTest, DecodesWhole) { EXPECT_EQ(decode_whole(GetParam().stream), GetParam().expected); }

// The outcome must not depend on how the connection happens to cut the
// stream: every two-piece split, every three-piece split and single bytes.
TEST_P(SseStreamTest, OutcomeIsIndependentOfFraming) {
  const auto& stream = GetParam().stream;
  const auto& expected = GetParam().expected;
  // Starts at 0 and includes size(), so an empty first piece and an empty last piece are tried
  // too.
  for (std::size_t first = 0; first <= stream.size(); ++first) {
    // An assertion that ends the test, so one wrong row reports its first bad cut and not
    // thousands of them.
    ASSERT_EQ(decode_in_pieces(stream, {first}), expected) << "split at " << first;
    // The second cut starts on the first, which makes the middle piece empty, and moves on by
    // seven bytes to limit the number of decodes. With first = 0 and 20 bytes it takes 0, 7 and
    // 14.
    for (std::size_t second = first; second <= stream.size(); second += 7) {
      ASSERT_EQ(decode_in_pieces(stream, {first, second}), expected) << "split at " << first << ", " << second;
    }
  }
  std::vector<std::size_t> every_byte;
  // A stream of 4 bytes gets the cuts 1, 2 and 3; the last byte is fed by the final call in
  // decode_in_pieces.
  for (std::size_t cut = 1; cut < stream.size(); ++cut) every_byte.push_back(cut);
  EXPECT_EQ(decode_in_pieces(stream, every_byte), expected);
}

INSTANTIATE_TEST_SUITE_P(Streams, SseStreamTest, testing::ValuesIn(stream_cases()), test::row_name);

TEST(SseDecoderTest, LongDataLineArrivingInManyPieces) {
  // A multi-megabyte line fed a kilobyte at a time, with a multi-byte
  // character cut at every piece boundary.
  const std::string filler = "\xC3\xA9";  // é
  std::string text;
  while (text.size() < (std::size_t{4} << 20)) text += filler;
  // The text begins at offset 24 and its characters take two bytes each. A boundary at an odd
  // multiple of 1023, such as 1023 or 3069, falls inside a character, and one at an even multiple,
  // such as 2046, between two.
  const std::string stream = "data: {\"id\":2,\"result\":\"" + text + "\"}\n\n";

  SseDecoder decoder;
  // Declared outside the loop because the document found by the last feed is read after it.
  SseProgress progress;
  for (std::size_t at = 0; at < stream.size(); at += 1023) {
    // substr shortens the last piece to what is left of the stream.
    progress = decoder.feed(std::string_view(stream).substr(at, 1023));
    ASSERT_TRUE(progress.has_value());
    if (*progress) break;
  }
  // The loop also ends when the stream runs out, so a decoder that is still pending is caught here
  // before the value is used.
  ASSERT_TRUE(progress && *progress);
  EXPECT_EQ((**progress).root().find("result")->as_string(), text);
}

// Whole data lines fed at once are joined up to a bound: lines that fill it
// many times over, and lines longer than it, reach the reader exactly.
TEST(SseDecoderTest, ManyWholeDataLinesInOneFeed) {
  // The array spans 5002 lines: a first one of 40004 bytes, 5000 short ones with a number each,
  // and a last one with 20000 letters. Line feeds stand only between elements, where JSON allows
  // them.
  std::string result = "[\"" + std::string(40000, 'x') + "\"";
  for (int i = 0; i < 5000; ++i) result += ",\n" + std::to_string(i);
  result += ",\n\"" + std::string(20000, 'y') + "\"]";
  std::string stream = "data: {\"jsonrpc\":\"2.0\",\"id\":2,\"result\":";
  // Turns each line of result into a data line. For "[1,\n2]" it appends "[1,", then "\ndata:",
  // then "2]" and the closing brace with the blank line. On the last line to is npos, so substr
  // takes the rest, and the loop ends before the wrapped from is used.
  for (std::size_t from = 0, to = 0; to != std::string::npos; from = to + 1) {
    to = result.find('\n', from);
    stream += std::string_view(result).substr(from, to - from);
    stream += to == std::string::npos ? "}\n\n" : "\ndata:";
  }
  EXPECT_EQ(decode_whole(stream), value_of(R"({"jsonrpc":"2.0","id":2,"result":)" + result + "}"));

  // The last of the numbers, so the bad byte comes after thousands of good lines in the same feed.
  // It breaks the JSON as well, and the UTF-8 error still has to be the one reported.
  const auto late = stream.rfind("4999");
  ASSERT_NE(late, std::string::npos);
  stream[late] = '\xFF';
  EXPECT_EQ(decode_whole(stream), protocol_error("invalid UTF-8 in SSE response"));
}

// The failure comes from a static function, so it does not depend on what a decoder had been fed.
// It covers streams that end while the outcome is still pending, such as one whose last event
// lacks its blank line.
TEST(SseDecoderTest, ClosedBeforeResponseIsATransportFailure) {
  EXPECT_THAT(SseDecoder::closed_before_response(),
              test::IsFailure("transport_failed", ExitStatus::transport_failure,
                              "SSE stream closed before JSON-RPC response arrived"));
}

}  // namespace
}  // namespace qw::http
