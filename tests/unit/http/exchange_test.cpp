#include "http/exchange.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "scripted_server.hpp"
#include "support/row_name.hpp"

namespace qw::http {
namespace {

namespace asio = boost::asio;
using test::AfterReply;
using test::ScriptedServer;
using test::ServerScript;

using ExchangeResult = std::expected<json::Document, WaiterError>;

constexpr std::string_view kResponse = R"({"jsonrpc":"2.0","id":2,"result":{"content":[]}})";

HttpRequest sample_request() {
  HttpRequest request;
  request.target = "/mcp?x=1";
  request.headers = {{"host", "127.0.0.1:8080", false},
                     {"content-type", "application/json", false},
                     {"accept", "application/json, text/event-stream", false},
                     {"authorization", "Bearer t0ken", true}};
  request.body = R"({"jsonrpc":"2.0","id":2,"method":"tools/call"})";
  return request;
}

struct ExchangeRun {
  ExchangeResult result;
  std::string received;
};

ExchangeRun run_exchange(ServerScript script, const HttpRequest& request = sample_request()) {
  asio::io_context io;
  ScriptedServer server{io, std::move(script)};
  std::optional<ExchangeResult> result;
  test::run_until_done(io, [&]() -> asio::awaitable<void> {
    asio::ip::tcp::socket socket{io};
    co_await socket.async_connect(server.endpoint(), asio::use_awaitable);
    result = co_await exchange(socket, request);
  }());
  return {std::move(result).value(), server.received()};
}

// "value <json>" or "error <code>: <message>", so that outcomes compare as text.
std::string outcome_of(const ExchangeResult& result) {
  if (result) return "value " + boost::json::serialize(result->root().to_value());
  return "error " + std::string(result.error().code()) + ": " + std::string(result.error().message());
}

std::string value_of(std::string_view json) { return "value " + boost::json::serialize(boost::json::parse(json)); }

std::string with_length(std::string head, std::string_view body) {
  return head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::string chunk(std::string_view bytes) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return size + std::string(bytes) + "\r\n";
}

TEST(ExchangeTest, RequestGoesOutExactlyAsBuilt) {
  const auto request = sample_request();
  const auto run = run_exchange({{with_length("HTTP/1.1 200 OK\r\n", kResponse)}});
  EXPECT_EQ(run.received,
            "POST /mcp?x=1 HTTP/1.1\r\n"
            "host: 127.0.0.1:8080\r\n"
            "content-type: application/json\r\n"
            "accept: application/json, text/event-stream\r\n"
            "authorization: Bearer t0ken\r\n"
            "content-length: " + std::to_string(request.body.size()) + "\r\n"
            "\r\n" + request.body);
  EXPECT_EQ(outcome_of(run.result), value_of(kResponse));
}

struct ReplyCase {
  std::string name;
  std::vector<std::string> reply;
  std::string expected;
  bool expected_is_prefix = false;  // for texts that come from the HTTP library
};

std::vector<ReplyCase> reply_cases() {
  const std::string response{kResponse};
  const std::string sse_head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n";
  const std::string chunked_sse_head = sse_head + "Transfer-Encoding: chunked\r\n\r\n";
  std::string large_text(std::size_t{12} << 20, 'x');  // beyond the HTTP library's default body limit
  const std::string large_response = R"({"id":2,"result":")" + large_text + R"("})";
  return {
      {"json_length_delimited", {with_length("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", kResponse)},
       value_of(kResponse)},
      {"json_close_delimited", {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n", response.substr(0, 9),
                                response.substr(9)},
       value_of(kResponse)},
      {"json_chunked",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", chunk(response.substr(0, 5)),
        chunk(response.substr(5)), "0\r\nx-trailer: 1\r\n\r\n"},
       value_of(kResponse)},
      {"json_without_content_type", {with_length("HTTP/1.1 200 OK\r\n", kResponse)}, value_of(kResponse)},
      {"json_error_member", {with_length("HTTP/1.1 200 OK\r\n", R"({"id":2,"error":{"code":-32601}})")},
       value_of(R"({"id":2,"error":{"code":-32601}})")},
      {"json_large_body", {with_length("HTTP/1.1 200 OK\r\n", large_response)}, value_of(large_response)},
      {"large_header", {with_length("HTTP/1.1 200 OK\r\nX-Big: " + std::string(200 * 1024, 'h') + "\r\n", kResponse)},
       value_of(kResponse)},
      {"json_with_charset_is_not_a_stream",
       {with_length("HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n", "data: " + response + "\n\n")},
       "error protocol_failed: invalid JSON-RPC response JSON"},
      {"first_content_type_decides",
       {with_length("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Type: text/event-stream\r\n",
                    kResponse)},
       value_of(kResponse)},
      {"content_type_with_non_ascii_is_not_a_stream",
       {with_length("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\xE9\r\n", kResponse)}, value_of(kResponse)},
      {"empty_json_body", {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
       "error protocol_failed: invalid JSON-RPC response JSON"},
      {"json_array_body", {with_length("HTTP/1.1 200 OK\r\n", "[" + response + "]")},
       "error protocol_failed: missing or mismatched JSON-RPC response"},
      {"json_other_id", {with_length("HTTP/1.1 200 OK\r\n", R"({"id":3,"result":{}})")},
       "error protocol_failed: missing or mismatched JSON-RPC response"},
      {"status_404", {with_length("HTTP/1.1 404 Not Found\r\nContent-Type: text/event-stream\r\n", kResponse)},
       "error transport_failed: HTTP 404"},
      {"status_400", {with_length("HTTP/1.1 400 Bad Request\r\n", kResponse)}, "error transport_failed: HTTP 400"},
      {"status_503_body_never_read", {"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 1000\r\n\r\n"},
       "error transport_failed: HTTP 503"},
      {"status_399_is_decoded", {with_length("HTTP/1.1 399 Whatever\r\n", kResponse)}, value_of(kResponse)},
      {"redirect_not_followed",
       {with_length("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/elsewhere\r\nContent-Type: text/html\r\n",
                    "<a href=\"/elsewhere\">moved</a>")},
       "error protocol_failed: invalid JSON-RPC response JSON"},
      {"redirect_body_decoded", {with_length("HTTP/1.1 307 Temporary Redirect\r\nLocation: /x\r\n", kResponse)},
       value_of(kResponse)},
      {"interim_reply_passed_over", {"HTTP/1.1 100 Continue\r\n\r\n", with_length("HTTP/1.1 200 OK\r\n", kResponse)},
       value_of(kResponse)},
      {"sse_close_delimited", {sse_head + "\r\n", ": hello\n\n", "data: " + response + "\n\n"}, value_of(kResponse)},
      {"sse_content_type_any_case",
       {"HTTP/1.1 200 OK\r\nContent-Type: Text/Event-Stream; charset=utf-8\r\n\r\n", "data: " + response + "\r\n\r\n"},
       value_of(kResponse)},
      {"sse_chunks_cut_inside_lines",
       {chunked_sse_head, chunk("id: 0\nda"), chunk("ta:\n\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"x\"}\n"),
        chunk("\ndata: " + response.substr(0, 20)), chunk(response.substr(20) + "\n"), chunk("\n"), "0\r\n\r\n"},
       value_of(kResponse)},
      {"sse_ends_before_response", {sse_head + "\r\n", "data: {\"id\":1,\"result\":{}}\n\n", "data: " + response + "\n"},
       "error transport_failed: SSE stream closed before JSON-RPC response arrived"},
      {"sse_chunked_ends_before_response", {chunked_sse_head, chunk(": nothing yet\n\n"), "0\r\n\r\n"},
       "error transport_failed: SSE stream closed before JSON-RPC response arrived"},
      {"sse_protocol_failure", {sse_head + "\r\n", "data: [2]\n\n"},
       "error protocol_failed: JSON-RPC response must be an object"},
      {"sse_cut_off_mid_chunk", {chunked_sse_head, "40\r\ndata: {"}, "error transport_failed: HTTP SSE body failed: ",
       true},
      {"json_cut_off", {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"id\":2"},
       "error transport_failed: HTTP response body failed: ", true},
      {"no_reply", {}, "error transport_failed: HTTP request failed: ", true},
      {"reply_cut_off_in_head", {"HTTP/1.1 200 OK\r\nContent-"}, "error transport_failed: HTTP request failed: ", true},
      {"malformed_status_line", {"HTTP/1.1 2x0 OK\r\n\r\n"}, "error transport_failed: HTTP request failed: ", true},
  };
}

void PrintTo(const ReplyCase& row, std::ostream* out) { *out << row.name; }

class ReplyTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyTest, Decodes) {
  const auto outcome = outcome_of(run_exchange({GetParam().reply}).result);
  if (GetParam().expected_is_prefix) {
    EXPECT_TRUE(outcome.starts_with(GetParam().expected)) << outcome;
    EXPECT_GT(outcome.size(), GetParam().expected.size()) << "the library's error text is missing";
  } else {
    EXPECT_EQ(outcome.substr(0, 300), GetParam().expected.substr(0, 300));
    EXPECT_EQ(outcome, GetParam().expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Replies, ReplyTest, ::testing::ValuesIn(reply_cases()), test::row_name);

// The result is there as soon as the response event is; whatever the server
// does afterwards cannot hold it back.
struct GoingOnCase {
  const char* name;
  std::string head;
  bool chunked;
  AfterReply after;
};

void PrintTo(const GoingOnCase& row, std::ostream* out) { *out << row.name; }

class ServerThatGoesOnTest : public ::testing::TestWithParam<GoingOnCase> {};

TEST_P(ServerThatGoesOnTest, ServerThatGoesOnAfterTheResponseDoesNotDelayTheResult) {
  const std::string event = "data: " + std::string(kResponse) + "\n\n";
  const auto run = run_exchange({{GetParam().head, GetParam().chunked ? chunk(event) : event}, GetParam().after});
  EXPECT_EQ(outcome_of(run.result), value_of(kResponse));
}

const std::string kEventStreamHead = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    ExchangeTest, ServerThatGoesOnTest,
    ::testing::Values(
        GoingOnCase{"holds_the_connection_open", kEventStreamHead, false, AfterReply::hold_open},
        GoingOnCase{"keeps_streaming", kEventStreamHead, false, AfterReply::keep_streaming},
        GoingOnCase{"holds_a_chunked_reply_open",
                    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n", true,
                    AfterReply::hold_open}),
    test::row_name);

struct ContentTypeCase {
  const char* name;
  std::string value;
  bool event_stream;
};

void PrintTo(const ContentTypeCase& row, std::ostream* out) { *out << row.name; }

class ContentTypeTest : public ::testing::TestWithParam<ContentTypeCase> {};

TEST_P(ContentTypeTest, ContentTypeNamesTheReplyKind) {
  EXPECT_EQ(is_event_stream(GetParam().value), GetParam().event_stream) << GetParam().value;
}

INSTANTIATE_TEST_SUITE_P(
    Values, ContentTypeTest,
    ::testing::Values(
        ContentTypeCase{"event_stream", "text/event-stream", true},
        ContentTypeCase{"upper_case", "TEXT/EVENT-STREAM", true},
        ContentTypeCase{"with_parameter", "text/event-stream;\tcharset=utf-8", true},
        ContentTypeCase{"inside_another_type", "multipart/mixed; x=text/event-stream", true},
        ContentTypeCase{"json", "application/json", false},
        ContentTypeCase{"empty", "", false},
        ContentTypeCase{"underscore", "text/event_stream", false},
        ContentTypeCase{"trailing_del", "text/event-stream\x7F", false},
        ContentTypeCase{"trailing_non_ascii", "text/event-stream\xC3\xA9", false},
        ContentTypeCase{"trailing_nul", std::string("text/event-stream\0", 18), false}),
    test::row_name);

}  // namespace
}  // namespace qw::http
