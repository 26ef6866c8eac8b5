/*
 * Runs complete JSON-RPC response texts through interpret_receive_response and compares the exit
 * status and the resulting document with a table. The helpers build the inputs from the inside
 * out: a payload may be wrapped as text content, then as the result member of a response, and each
 * response is parsed before it is interpreted. Outcomes are compared as serialized text, so member
 * order and number spelling count. A second, smaller table settles which JSON values truthy takes
 * as true, a reading the isError rows of the first table expect as well.
 */
#include <gtest/gtest.h>

#include "json/json.hpp"
#include "json/writers.hpp"
#include "support/document_text.hpp"
#include "receive/receive_result.hpp"
#include "support/row_name.hpp"

namespace qw::receive {
namespace {

// One response and what must come of it. The row does not say whether the outcome arrives as a
// value or as an error, so the test compares the same two fields on either path.
struct ResultCase {
  // Becomes part of the test's name, so it must be unique within the table; GoogleTest refuses
  // duplicates.
  const char* name;
  // The whole response, including the members around the result, so that rows can also leave the
  // result out or put an error beside it.
  std::string response;
  // In this table 0 goes with a batch and 3 with a superseded status; 4, 5 and 6 each follow one
  // tool error code, and 1 covers the other failures.
  int exit_status;
  std::string document;  // the outcome document, or the failure body
};

// GoogleTest finds this overload through the argument's namespace. The row does not derive from
// test::Row, so the shared PrintTo template does not apply to it.
void PrintTo(const ResultCase& row, std::ostream* out) { *out << row.name; }

class InterpretTest : public ::testing::TestWithParam<ResultCase> {};

// Reaches the verdict in two steps: the text must first parse to an object, then the interpreted
// outcome is checked on whichever side of the result it lies.
TEST_P(InterpretTest, DecidesTheRun) {
  const auto& c = GetParam();
  auto response = json::read_document(c.response);
  // Must stop the test on failure, because the next step dereferences the document. A row with
  // malformed JSON of its own ends here and never reaches the interpreter.
  ASSERT_TRUE(response && response->root().is_object()) << c.response;
  // The document is moved from here on, which is why the failure messages quote the row's text
  // instead.
  const auto result = interpret_receive_response(std::move(*response));
  if (result) {
    EXPECT_EQ(exit_code(result->exit_status), c.exit_status) << c.response;
    EXPECT_EQ(json::document_text(result->document.root()), c.document);
  } else {
    // The failure carries its own exit status, so the rows for tool errors can tell 4, 5 and 6
    // apart from the plain 1.
    EXPECT_EQ(exit_code(result.error().exit_status), c.exit_status) << c.response;
    EXPECT_EQ(json::document_text(result.error().body), c.document);
  }
}

// A complete batch: its events are not empty and the acknowledgement names the same batch_id. The
// incomplete rows of the table break these conditions.
constexpr const char* kBatch =
    R"({"status":"events","events":[{"n":1}],"batch_id":"b1","ack_after_handling":"b1"})";
// The same members with their keys in alphabetical order, which is how the expected documents are
// spelled throughout. The comparison is on text, so another order would fail.
constexpr const char* kBatchDocument =
    R"({"ack_after_handling":"b1","batch_id":"b1","events":[{"n":1}],"status":"events"})";

// The result is pasted in unescaped, so it must already be valid JSON text.
std::string with_result(const std::string& result) { return R"({"jsonrpc":"2.0","id":2,"result":)" + result + "}"; }

// Packs a JSON text as a string inside a content array, so that it has to be parsed a second time.
// For example, {"n":1} is embedded as {\"n\":1}.
std::string as_text_content(const std::string& payload) {
  std::string escaped;
  for (char c : payload) {
    // Only quotes and backslashes are escaped; a payload with raw control characters, such as a
    // newline, would make the response invalid JSON.
    if (c == '"' || c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  // The image item and the bare 7 come first on purpose: the search for text has to pass over
  // items of another type and items that are not objects.
  return R"({"content":[{"type":"image"},7,{"type":"text","text":")" + escaped + R"("}]})";
}

// Builds the expected body of a protocol failure, which has no details member. The message goes in
// unescaped, so it must hold no quotes or backslashes.
std::string protocol(const std::string& message) {
  return R"({"code":"protocol_failed","message":")" + message + R"("})";
}

// Some rows depend on fine differences. In the null row, substr(1) drops the opening brace of the
// text content object so that its members continue the one begun with structuredContent. The row
// with an array there also offers the text "{}", yet expects a protocol failure: only the null
// value falls back to the text. A text of 0 reads like an empty one, while 5 is refused. The
// isError values 1 and "yes" count as true, 0 and "" as false, so the latter two still yield the
// superseded status.
INSTANTIATE_TEST_SUITE_P(
    Responses, InterpretTest,
    ::testing::Values(
        ResultCase{"structured_batch", with_result(std::string(R"({"structuredContent":)") + kBatch + "}"), 0, kBatchDocument},
        ResultCase{"batch_in_text_content", with_result(as_text_content(kBatch)), 0, kBatchDocument},
        ResultCase{"null_structured_content_then_text", with_result(std::string(R"({"structuredContent":null,)") + as_text_content(kBatch).substr(1)), 0, kBatchDocument},
        ResultCase{"superseded_keeps_other_members", with_result(R"({"structuredContent":{"status":"superseded","x":1e2}})"), 3,
                   R"({"status":"superseded","x":100.0})"},
        // JSON-RPC errors win over a result.
        ResultCase{"jsonrpc_error_wins_over_result", R"({"id":2,"error":{"code":-32601,"message":"Method not found"},"result":{}})", 1,
                   R"({"code":"jsonrpc_error","details":{"code":-32601,"message":"Method not found"},"message":"receive request failed"})"},
        ResultCase{"null_jsonrpc_error", R"({"id":2,"error":null})", 1,
                   R"({"code":"jsonrpc_error","details":null,"message":"receive request failed"})"},
        ResultCase{"result_an_array", R"({"id":2,"result":[]})", 1, protocol("tools/call result must be an object")},
        ResultCase{"no_result", R"({"id":2})", 1, protocol("tools/call result must be an object")},
        ResultCase{"structured_content_an_array", with_result(R"({"structuredContent":[],"content":[{"type":"text","text":"{}"}]})"), 1,
                   protocol("receive result must contain a JSON object")},
        ResultCase{"content_not_an_array", with_result(R"({"content":{}})"), 1, protocol("receive result must contain a JSON object")},
        ResultCase{"text_type_is_case_sensitive", with_result(R"({"content":[{"type":"Text","text":"{}"}]})"), 1,
                   protocol("receive result must contain a JSON object")},
        ResultCase{"text_not_a_string", with_result(R"({"content":[{"type":"text","text":5}]})"), 1, protocol("tool text must be a string")},
        ResultCase{"text_not_json", with_result(R"({"content":[{"type":"text","text":"{"}]})"), 1, protocol("invalid receive result JSON")},
        ResultCase{"text_an_array", with_result(R"({"content":[{"type":"text","text":"[1]"}]})"), 1,
                   protocol("receive result must contain a JSON object")},
        // An empty text reads as the empty object, which carries no status.
        ResultCase{"empty_text", with_result(R"({"content":[{"type":"text","text":""}]})"), 1,
                   R"({"code":"unexpected_status","details":{},"message":"waiting receive returned no batch"})"},
        ResultCase{"text_a_number", with_result(R"({"content":[{"type":"text","text":0}]})"), 1,
                   R"({"code":"unexpected_status","details":{},"message":"waiting receive returned no batch"})"},
        // Tool errors keep the server's object; the exit status follows the code.
        ResultCase{"tool_error_batch_exceeds_bounds", with_result(R"({"isError":true,"structuredContent":{"code":"batch_exceeds_bounds","message":"m","limit":3}})"), 6,
                   R"({"code":"batch_exceeds_bounds","limit":3,"message":"m"})"},
        ResultCase{"tool_error_subscription_not_found", with_result(R"({"isError":1,"structuredContent":{"code":"subscription_not_found","message":"gone"}})"), 5,
                   R"({"code":"subscription_not_found","message":"gone"})"},
        ResultCase{"tool_error_batch_no_longer_pending", with_result(R"({"isError":"yes","structuredContent":{"code":"batch_no_longer_pending","message":"m"}})"), 4,
                   R"({"code":"batch_no_longer_pending","message":"m"})"},
        ResultCase{"tool_error_code_is_case_sensitive", with_result(R"({"isError":true,"structuredContent":{"code":"BATCH_EXCEEDS_BOUNDS","message":"x"}})"), 1,
                   R"({"code":"BATCH_EXCEEDS_BOUNDS","message":"x"})"},
        ResultCase{"tool_error_message_not_a_string", with_result(R"({"isError":true,"structuredContent":{"code":"x","message":5}})"), 1,
                   protocol("tool error must contain a code and message")},
        ResultCase{"is_error_zero_is_false", with_result(R"({"isError":0,"structuredContent":{"status":"superseded"}})"), 3, R"({"status":"superseded"})"},
        ResultCase{"is_error_empty_text_is_false", with_result(R"({"isError":"","structuredContent":{"status":"superseded"}})"), 3, R"({"status":"superseded"})"},
        // Incomplete batches.
        ResultCase{"batch_without_events", with_result(R"({"structuredContent":{"status":"events","events":[],"batch_id":"b","ack_after_handling":"b"}})"), 1,
                   protocol("events result is missing a batch or its acknowledgement")},
        ResultCase{"batch_without_acknowledgement", with_result(R"({"structuredContent":{"status":"events","events":[1],"batch_id":"b"}})"), 1,
                   protocol("events result is missing a batch or its acknowledgement")},
        ResultCase{"acknowledgement_of_another_batch", with_result(R"({"structuredContent":{"status":"events","events":[1],"batch_id":"b","ack_after_handling":"c"}})"), 1,
                   protocol("events result is missing a batch or its acknowledgement")},
        ResultCase{"null_batch_and_acknowledgement", with_result(R"({"structuredContent":{"status":"events","events":[1],"batch_id":null,"ack_after_handling":null}})"), 1,
                   protocol("events result is missing a batch or its acknowledgement")},
        ResultCase{"other_status", with_result(R"({"structuredContent":{"status":"idle"}})"), 1,
                   R"({"code":"unexpected_status","details":{"status":"idle"},"message":"waiting receive returned no batch"})"}),
    test::row_name);

// Stands apart from the table because an absent value has no JSON text to put in a row; the null
// row covers a value that is present but null.
TEST(TruthyTest, NoValueIsFalse) { EXPECT_FALSE(truthy(std::nullopt)); }

// A JSON text and the truth value its root must have.
struct TruthyCase {
  const char* name;
  const char* text;
  bool expected;
};

void PrintTo(const TruthyCase& row, std::ostream* out) { *out << row.name; }

class TruthyTableTest : public ::testing::TestWithParam<TruthyCase> {};

TEST_P(TruthyTableTest, FollowsTheTable) {
  // Each text must be valid JSON, since the root is read straight from the parse result.
  const auto value = json::read_document(GetParam().text);
  EXPECT_EQ(truthy(value->root()), GetParam().expected) << GetParam().text;
}

// Numbers are false only when they equal zero, which includes 0.0 and -0.0. Strings, arrays and
// objects go by emptiness and not by what they hold: [0] and {"a":0} are true although 0 alone is
// false.
INSTANTIATE_TEST_SUITE_P(
    Values, TruthyTableTest,
    ::testing::Values(
        TruthyCase{"null", "null", false},
        TruthyCase{"true", "true", true},
        TruthyCase{"false", "false", false},
        TruthyCase{"zero", "0", false},
        TruthyCase{"zero_fraction", "0.0", false},
        TruthyCase{"negative_zero", "-0.0", false},
        TruthyCase{"integer", "2", true},
        TruthyCase{"fraction", "0.5", true},
        TruthyCase{"empty_string", "\"\"", false},
        TruthyCase{"string", "\"a\"", true},
        TruthyCase{"empty_array", "[]", false},
        TruthyCase{"array", "[0]", true},
        TruthyCase{"empty_object", "{}", false},
        TruthyCase{"object", "{\"a\":0}", true}),
    test::row_name);

}  // namespace
}  // namespace qw::receive
