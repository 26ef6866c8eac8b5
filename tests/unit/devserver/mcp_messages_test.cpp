/*
 * Follows MCP messages through the server's translation layer in both directions. On the way in,
 * dispatch_mcp_message turns a body into either a ReceiveCall to be carried out or an
 * ImmediateReply, whose message is absent when nothing is to be sent. On the way out,
 * receive_response wraps a ReceiveOutcome as a tool result, and event_stream_message frames such a
 * response as a server-sent event. The tables cover arguments, faulty messages, notifications and
 * outcomes in turn.
 */
#include "devserver/mcp_messages.hpp"

#include <gtest/gtest.h>

#include <limits>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "support/row_name.hpp"

namespace qw::devserver {
namespace {

namespace json = boost::json;

// What quorvalin-wait sends, byte for byte, for the handle "sub_xyz".
constexpr std::string_view client_request =
    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"_meta":{"io.modelcontextprotocol/clientCapabilities":{},"io.modelcontextprotocol/clientInfo":{"name":"quorvalin-wait","version":"0.1.6"},"io.modelcontextprotocol/protocolVersion":"2026-07-28"},"arguments":{"handle":"sub_xyz","max_bytes":16384,"max_events":10,"wait":true},"name":"receive"}})";

// The arguments are pasted in as raw JSON text, not quoted. The id is always 2, so rows built with
// this expect 2 in the answer.
std::string receive_message(std::string_view arguments) {
  return R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"receive","arguments":)" +
         std::string{arguments} + "}}";
}

TEST(McpMessagesTest, ClientRequestBecomesAReceiveCall) {
  const McpDispatch dispatch = dispatch_mcp_message(client_request);
  // Fatal, because std::get throws on the other alternative.
  ASSERT_TRUE(std::holds_alternative<ReceiveCall>(dispatch));
  const ReceiveCall& call = std::get<ReceiveCall>(dispatch);
  EXPECT_EQ(call.id, json::value(2));
  EXPECT_EQ(call.arguments.handle, "sub_xyz");
  EXPECT_FALSE(call.arguments.ack);
  EXPECT_EQ(call.arguments.max_events, 10u);
  EXPECT_EQ(call.arguments.max_bytes, 16384u);
  EXPECT_TRUE(call.arguments.wait);
}

struct ArgumentsCase : test::Row {
  const char* arguments;
  // Empty both when ack is left out and when it is null.
  std::optional<std::string> ack;
  std::uint64_t max_events;
  std::uint64_t max_bytes;
  bool wait;
};

class ArgumentsTest : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(ArgumentsTest, ArgumentsAreReadWithDefaultsAndSaturatedBounds) {
  const ArgumentsCase& c = GetParam();
  const McpDispatch dispatch = dispatch_mcp_message(receive_message(c.arguments));
  ASSERT_TRUE(std::holds_alternative<ReceiveCall>(dispatch));
  const ReceiveArguments& arguments = std::get<ReceiveCall>(dispatch).arguments;
  // The handle is not part of the row, so each row's arguments must use "h".
  EXPECT_EQ(arguments.handle, "h");
  EXPECT_EQ(arguments.ack, c.ack);
  EXPECT_EQ(arguments.max_events, c.max_events);
  EXPECT_EQ(arguments.max_bytes, c.max_bytes);
  EXPECT_EQ(arguments.wait, c.wait);
}

constexpr auto u64_max = std::numeric_limits<std::uint64_t>::max();

// Bounds may be written as floating-point numbers if they are whole: 1e3 reads as 1000. The value
// 1.8446744073709552e19 is 2^64, one more than the type can hold, and is lowered to the maximum
// instead of being refused.
const ArgumentsCase kArgumentsCases[] = {
    {"defaults", R"({"handle":"h"})", std::nullopt, 10, 16384, false},
    {"ack_and_wait", R"({"ack":"bat_1","handle":"h","wait":true})", "bat_1", 10, 16384, true},
    {"null_ack", R"({"ack":null,"handle":"h"})", std::nullopt, 10, 16384, false},
    {"largest_max_events", R"({"handle":"h","max_events":18446744073709551615,"max_bytes":1})", std::nullopt, u64_max,
     1, false},
    {"bounds_as_floats", R"({"handle":"h","max_events":1.8446744073709552e19,"max_bytes":1e3})", std::nullopt, u64_max,
     1000, false},
};

INSTANTIATE_TEST_SUITE_P(Arguments, ArgumentsTest, ::testing::ValuesIn(kArgumentsCases), test::row_name);

struct FaultyMessageCase : test::Row {
  std::string body;
  std::int64_t code;
  // The id the answer must carry: the request's own, or null where none could be read.
  json::value id;
};

class FaultyMessageTest : public ::testing::TestWithParam<FaultyMessageCase> {};

TEST_P(FaultyMessageTest, FaultyMessagesGetJsonRpcErrors) {
  const FaultyMessageCase& c = GetParam();
  const McpDispatch dispatch = dispatch_mcp_message(c.body);
  ASSERT_TRUE(std::holds_alternative<ImmediateReply>(dispatch));
  const auto& message = std::get<ImmediateReply>(dispatch).message;
  // Even a body that is not JSON must get a message; only notifications go without one.
  ASSERT_TRUE(message);
  EXPECT_EQ(message->at("jsonrpc"), "2.0");
  EXPECT_EQ(message->at("id"), c.id);
  EXPECT_EQ(message->at("error").at("code"), json::value(c.code));
  EXPECT_TRUE(message->at("error").at("message").is_string());
}

// The codes are those of JSON-RPC: -32700 for text that does not parse, -32600 for an invalid
// request, -32601 for an unknown method and -32602 for bad parameters. An id that is readable is
// returned even when the rest is wrong, as with version "1.0"; an id of the wrong type becomes
// null. Unlike null, an ack of another type is refused, and the bounds must be whole numbers of at
// least 1.
const FaultyMessageCase kFaultyMessageCases[] = {
    {"not_json", "not json", -32700, nullptr},
    {"empty", "", -32700, nullptr},
    {"array", "[]", -32600, nullptr},
    {"wrong_version", R"({"jsonrpc":"1.0","id":1,"method":"ping"})", -32600, 1},
    {"no_version", R"({"id":1,"method":"ping"})", -32600, 1},
    {"id_neither_number_nor_text", R"({"jsonrpc":"2.0","id":true,"method":"ping"})", -32600, nullptr},
    {"method_not_text", R"({"jsonrpc":"2.0","id":1,"method":7})", -32600, 1},
    {"unknown_method", R"({"jsonrpc":"2.0","id":"x","method":"resources/list"})", -32601, "x"},
    {"params_not_an_object", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":[]})", -32602, 1},
    {"unknown_tool", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"send","arguments":{}}})",
     -32602, 1},
    {"no_arguments", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"receive"}})", -32602, 1},
    {"no_handle", receive_message(R"({"max_events":1})"), -32602, 2},
    {"handle_not_text", receive_message(R"({"handle":5})"), -32602, 2},
    {"ack_not_text", receive_message(R"({"handle":"h","ack":1})"), -32602, 2},
    {"max_events_zero", receive_message(R"({"handle":"h","max_events":0})"), -32602, 2},
    {"max_events_negative", receive_message(R"({"handle":"h","max_events":-5})"), -32602, 2},
    {"max_bytes_fractional", receive_message(R"({"handle":"h","max_bytes":1.5})"), -32602, 2},
    {"max_bytes_as_text", receive_message(R"({"handle":"h","max_bytes":"10"})"), -32602, 2},
    {"wait_not_a_bool", receive_message(R"({"handle":"h","wait":1})"), -32602, 2},
};

INSTANTIATE_TEST_SUITE_P(Messages, FaultyMessageTest, ::testing::ValuesIn(kFaultyMessageCases), test::row_name);

using NotificationCase = test::NamedValue<const char*>;

class NotificationTest : public ::testing::TestWithParam<NotificationCase> {};

// A message without an id is a notification. The unknown method here would be answered with -32601
// if it had one.
TEST_P(NotificationTest, NotificationsGetNoAnswer) {
  const char* body = GetParam().value;
  const McpDispatch dispatch = dispatch_mcp_message(body);
  ASSERT_TRUE(std::holds_alternative<ImmediateReply>(dispatch));
  EXPECT_FALSE(std::get<ImmediateReply>(dispatch).message) << body;
}

INSTANTIATE_TEST_SUITE_P(
    Notifications, NotificationTest,
    ::testing::Values(NotificationCase{"initialized", R"({"jsonrpc":"2.0","method":"notifications/initialized"})"},
                      NotificationCase{"unknown_method", R"({"jsonrpc":"2.0","method":"no/such/method"})"}),
    test::row_name);

TEST(McpMessagesTest, SessionMethodsAreAnswered) {
  const auto answer = [](std::string_view body) {
    // Returns a copy, since the dispatch result is a temporary. Use it only for requests that
    // carry an id, because it dereferences the message unchecked.
    return *std::get<ImmediateReply>(dispatch_mcp_message(body)).message;
  };
  const json::object initialized = answer(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})");
  // The version asked for comes back in the answer.
  EXPECT_EQ(initialized.at("result").at("protocolVersion"), "2025-06-18");
  EXPECT_EQ(initialized.at("result").at("serverInfo").at("name"), "quorvalin-devserver");

  EXPECT_EQ(answer(R"({"jsonrpc":"2.0","id":1,"method":"ping"})").at("result"), json::object{});

  const json::object tools = answer(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  EXPECT_EQ(tools.at("result").at("tools").at(0).at("name"), "receive");
}

// What a client reads from a tool result: the payload as structuredContent,
// the same payload as JSON text in the first "text" item, and isError.
struct ToolResult {
  json::value structured;
  json::value from_text;
  bool is_error;
};

// Works only for responses made with the id "req-7". The checks are EXPECT because a function that
// returns a value cannot use ASSERT; a missing member makes at() throw, which also fails the test.
ToolResult read_tool_result(const json::object& response) {
  EXPECT_EQ(response.at("jsonrpc"), "2.0");
  EXPECT_EQ(response.at("id"), "req-7");
  const json::object& result = response.at("result").as_object();
  const json::object& item = result.at("content").at(0).as_object();
  EXPECT_EQ(item.at("type"), "text");
  // The text item is parsed again so that the comparison does not depend on member order or
  // spacing.
  return {result.at("structuredContent"), json::parse(item.at("text").as_string()),
          result.at("isError").as_bool()};
}

struct OutcomeCase : test::Row {
  ReceiveOutcome outcome;
  const char* payload;
  bool is_error;
};

class ToolResultTest : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(ToolResultTest, OutcomesBecomeToolResults) {
  const OutcomeCase& c = GetParam();
  // A text id is used here, while the event stream test uses a number, so both kinds pass through
  // receive_response.
  const ToolResult result = read_tool_result(receive_response("req-7", c.outcome));
  EXPECT_EQ(result.structured, json::parse(c.payload));
  EXPECT_EQ(result.from_text, json::parse(c.payload));
  EXPECT_EQ(result.is_error, c.is_error);
}

// A batch gives its id twice, as batch_id and as the value to acknowledge after handling. Being
// superseded or finding no events is an ordinary result; only a ToolFailure sets isError.
const OutcomeCase kOutcomeCases[] = {
    {"batch", Batch{"bat_9", json::parse(R"([{"n":1},"x"])").as_array()},
       R"({"status":"events","events":[{"n":1},"x"],"batch_id":"bat_9","ack_after_handling":"bat_9"})",
       false},
    {"superseded", Superseded{}, R"({"status":"superseded"})", false},
    {"no_events", NoEvents{}, R"({"status":"empty"})", false},
    {"tool_failure", ToolFailure{"subscription_not_found", "gone"},
       R"({"code":"subscription_not_found","message":"gone"})", true},
};

INSTANTIATE_TEST_SUITE_P(Outcomes, ToolResultTest, ::testing::ValuesIn(kOutcomeCases), test::row_name);

TEST(McpMessagesTest, EventStreamMessageIsOneDataLineEndedByABlankLine) {
  // A line feed inside an event must not split the data line.
  const json::object message =
      receive_response(2, Batch{"bat_1", json::parse(R"(["two\nlines"])").as_array()});
  const std::string event = event_stream_message(message);
  const std::string_view prefix = "event: message\ndata: ";
  ASSERT_TRUE(event.starts_with(prefix));
  ASSERT_TRUE(event.ends_with("\n\n"));
  // Cuts off the prefix and the two closing line feeds, so that any line feed left in data would
  // be one that splits the line.
  const std::string_view data{event.data() + prefix.size(), event.size() - prefix.size() - 2};
  EXPECT_EQ(data.find('\n'), std::string_view::npos);
  // Parsing the data gives back the whole response, so the framing has lost nothing.
  EXPECT_EQ(json::parse(data), json::value(message));
}

}  // namespace
}  // namespace qw::devserver
