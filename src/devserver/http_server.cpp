#include "devserver/http_server.hpp"

#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <expected>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/json/serialize.hpp>

#include "devserver/access_log.hpp"
#include "devserver/admin_api.hpp"
#include "devserver/byte_budget.hpp"
#include "devserver/fault.hpp"
#include "devserver/log_writer.hpp"
#include "devserver/mcp_messages.hpp"
#include "devserver/request_guard.hpp"
#include "devserver/server_info.hpp"
#include "devserver/state_file.hpp"
#include "devserver/subscriptions.hpp"
#include "platform/standard_stream.hpp"

namespace qw::devserver {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Request = http::request<http::string_body>;
using namespace asio::experimental::awaitable_operators;

constexpr auto no_throw = asio::as_tuple(asio::use_awaitable);
// Room for publishing large batches through the admin interface.
constexpr std::uint64_t body_limit = 8 * 1024 * 1024;
// What the bytes of requests being read or answered and of replies being
// sent may take, over all connections together.
constexpr std::size_t held_bytes_limit = 64 * 1024 * 1024;
// Unparsed bytes of one connection: a request head, a chunk header or a
// trailer must fit in it whole, so it bounds each of them.
constexpr std::size_t read_buffer_limit = 8 * 1024;
// Log lines waiting for standard error, beyond which lines are dropped.
constexpr std::size_t log_queue_limit = 64 * 1024;
// How long, and for how many bytes, a refused request is read on so that its
// answer arrives (see close_after_refusal).
constexpr std::chrono::seconds refusal_drain_time{1};
constexpr std::size_t refusal_drain_limit = 1024 * 1024;
// How long accepting rests when the process is out of descriptors.
constexpr std::chrono::seconds accept_pause{1};
constexpr std::string_view keepalive_comment = ": keepalive\n\n";

// Where the answer of a held receive call is delivered: the model's release
// fills `outcome` and wakes the holding coroutine through `signal`.
struct WaiterSlot {
  explicit WaiterSlot(const asio::any_io_executor& executor) : signal(executor) {}
  std::optional<ReceiveOutcome> outcome;
  // Set instead when the call is given up without an answer.
  bool dropped = false;
  asio::steady_timer signal;
};

LogWriter& log_writer() {
  static LogWriter writer{platform::standard_error(), log_queue_limit};
  return writer;
}

void log_line(std::string_view line) { log_writer().write(line); }

// Every read and write on a connection ends in `limit`: a peer that sends or
// takes nothing in time has its connection closed.
template <class Stream>
void time_out_after(Stream& stream, std::chrono::seconds limit) {
  beast::get_lowest_layer(stream).expires_after(limit);
}

template <class Stream>
void never_time_out(Stream& stream) {
  beast::get_lowest_layer(stream).expires_never();
}

struct Server {
  const ServerOptions& options;
  std::string token;
  std::optional<ssl::context> tls;
  Subscriptions subscriptions;
  FaultQueue faults;
  std::map<WaiterId, WaiterSlot*> waiters;
  std::optional<StateFile> state_file;
  ByteBudget held_bytes{held_bytes_limit};

  // Puts the changes since the last call in the state file, on the disk,
  // before they are answered: nothing a client was told is lost with the
  // process. When that fails the server goes back to what the file holds, and
  // gives up the held calls, whose subscriptions may have changed back; the
  // change is answered with the error.
  std::expected<void, std::string> persist() {
    const std::vector<Change> changes = subscriptions.take_changes();
    if (!state_file || changes.empty()) return {};
    if (auto appended = state_file->append(changes); !appended) {
      log_line("cannot write the state file " + log_safe(*options.state_file) + ": " + appended.error());
      go_back_to_the_file();
      return appended;
    }
    if (state_file->wants_compaction()) {
      // A failed rewrite leaves the file as it was, journal and all.
      if (auto compacted = state_file->compact(subscriptions.record()); !compacted) {
        log_line("cannot rewrite the state file " + log_safe(*options.state_file) + ": " + compacted.error());
      }
    }
    return {};
  }

  void go_back_to_the_file() {
    auto loaded = load_state_file(*options.state_file);
    if (!loaded || !*loaded) {
      log_line("cannot read the state file back, going on without it: " +
               (loaded ? std::string{"it is gone"} : loaded.error()));
      return;
    }
    subscriptions.restore(std::move(**loaded));
    for (auto& [waiter, slot] : waiters) {
      slot->dropped = true;
      slot->signal.cancel();
    }
  }

  void release(std::vector<WaiterRelease> released) {
    for (WaiterRelease& release : released) {
      const auto found = waiters.find(release.waiter);
      if (found == waiters.end()) continue;
      // The outcome must be in place before the cancel, since the woken coroutine looks at the
      // slot to learn whether it was answered or the client left.
      found->second->outcome = std::move(release.outcome);
      found->second->signal.cancel();
    }
  }
};

std::string outcome_summary(const ReceiveOutcome& outcome) {
  struct Summary {
    std::string operator()(const Batch& batch) const {
      // A batch id read from a state file could hold anything.
      return "events " + log_safe(batch.id) + " (" + std::to_string(batch.events.size()) + ")";
    }
    std::string operator()(const Superseded&) const { return "superseded"; }
    std::string operator()(const NoEvents&) const { return "empty"; }
    std::string operator()(const ToolFailure& failure) const { return "tool error " + log_safe(failure.code); }
  };
  return std::visit(Summary{}, outcome);
}

// allow is a view, so its text must outlive the reply; the values used here are string literals.
// An empty content_type or allow leaves the header out.
struct Reply {
  unsigned status = 200;
  std::string content_type;
  std::string body;
  std::string_view allow;
  bool ask_for_token = false;
};

// A line feed ends every JSON body, so that the answers shown by curl end their line.
Reply json_reply(unsigned status, const boost::json::value& body) {
  return Reply{status, "application/json", boost::json::serialize(body) + "\n", {}, false};
}

Reply error_reply(unsigned status, std::string_view message) {
  return json_reply(status, boost::json::object{{"error", message}});
}

// The message goes out either as plain JSON or as a single event in an event stream, depending on
// the server's options.
Reply message_reply(const Server& server, const boost::json::object& message) {
  if (server.options.json_replies) return json_reply(200, message);
  return Reply{200, "text/event-stream", event_stream_message(message), {}, false};
}

Reply not_kept_reply(std::string_view why) {
  return error_reply(503, "the change could not be written to the state file, and was undone: " + std::string{why});
}

Reply busy_reply() {
  return error_reply(503, "the server holds too many request bytes at the moment; try again later");
}

// Replies are passed by reference and always as named objects: temporaries
// inside co_await expressions are fragile with some compilers. The body moves
// into the response, and counts as held until the client has taken it.
template <class Stream>
asio::awaitable<bool> write_reply(Stream& stream, Server& server, Reply& reply, bool keep_alive,
                                  AccessRecord& record) {
  ByteBudget::Share held{server.held_bytes};
  if (!held.resize(reply.body.size())) {
    reply = busy_reply();
    keep_alive = false;
  }
  record.status = reply.status;
  http::response<http::string_body> response;
  response.version(11);
  response.result(reply.status);
  if (!reply.content_type.empty()) response.set(http::field::content_type, reply.content_type);
  if (reply.content_type == "text/event-stream") response.set(http::field::cache_control, "no-cache");
  if (!reply.allow.empty()) response.set(http::field::allow, reply.allow);
  if (reply.ask_for_token) response.set(http::field::www_authenticate, "Bearer");
  response.keep_alive(keep_alive);
  response.body() = std::move(reply.body);
  response.prepare_payload();
  time_out_after(stream, server.options.idle_timeout);
  http::response_serializer<http::string_body> serializer{response};
  // A HEAD answer has the head of the GET answer, Content-Length included, and no body.
  auto [error, written] = record.method == "HEAD"
                              ? co_await http::async_write_header(stream, serializer, no_throw)
                              : co_await http::async_write(stream, serializer, no_throw);
  co_return !error && keep_alive;
}

// Completes when the client closes the connection or sends anything more: a
// client that waits for its answer has nothing more to say, and a request
// sent behind a held call would never be answered (held connections close
// after their answer), so the connection closes at once. `sent_more` tells
// the second case.
template <class Stream>
asio::awaitable<void> watch_for_disconnect(Stream& stream, bool& sent_more) {
  std::array<char, 1> scratch{};
  auto [error, received] = co_await stream.async_read_some(asio::buffer(scratch), no_throw);
  sent_more = !error;
}

// Completes when the slot has its outcome or the wait is cancelled. With a
// stream, a comment line goes out on it every `interval` meanwhile.
template <class Stream>
asio::awaitable<void> await_outcome(WaiterSlot& slot, Stream* keepalive_stream,
                                    std::chrono::seconds interval) {
  const bool keep_alive = keepalive_stream != nullptr && interval.count() > 0;
  while (!slot.outcome && !slot.dropped) {
    if (keep_alive) {
      slot.signal.expires_after(interval);
    } else {
      slot.signal.expires_at(asio::steady_timer::time_point::max());
    }
    auto [error] = co_await slot.signal.async_wait(no_throw);
    if (error) co_return;
    const auto comment = http::make_chunk(asio::buffer(keepalive_comment));
    auto [write_error, written] = co_await asio::async_write(*keepalive_stream, comment, no_throw);
    if (write_error) co_return;
  }
}

// Holds a receive call until the model answers it or the client leaves.
// Held connections close after the answer. Returns false: never kept open.
template <class Stream>
asio::awaitable<bool> hold_receive(Stream& stream, Server& server, const ReceiveCall& call,
                                   WaiterId waiter, bool sent_more, AccessRecord& record) {
  WaiterSlot slot{co_await asio::this_coro::executor};
  server.waiters.emplace(waiter, &slot);

  const bool event_stream = !server.options.json_replies;
  bool connected = !sent_more;
  time_out_after(stream, server.options.idle_timeout);
  if (connected && event_stream) {
    // The head goes out at once; the one event follows when the batch is ready.
    http::response<http::empty_body> head{http::status::ok, 11};
    head.set(http::field::content_type, "text/event-stream");
    head.set(http::field::cache_control, "no-cache");
    head.keep_alive(false);
    head.chunked(true);
    http::response_serializer<http::empty_body> serializer{head};
    auto [error, written] = co_await http::async_write_header(stream, serializer, no_throw);
    connected = !error;
    if (connected) record.status = 200;
  }
  if (connected) {
    // A held call is never idle: its keepalive comments, if any, keep it open.
    never_time_out(stream);
    auto outcome_or_disconnect =
        await_outcome(slot, event_stream ? &stream : nullptr, server.options.keepalive) ||
        watch_for_disconnect(stream, sent_more);
    co_await std::move(outcome_or_disconnect);
  }
  server.waiters.erase(waiter);

  if (sent_more || !slot.outcome) {
    server.subscriptions.abandon(waiter);
    record.outcome = sent_more      ? "closed: more was sent behind the held call"
                     : slot.dropped ? "given up: the state file could not be written"
                                    : "client went away";
    co_return false;
  }
  record.outcome = outcome_summary(*slot.outcome);
  const boost::json::object message = receive_response(call.id, *slot.outcome);
  if (!event_stream) {
    Reply reply = json_reply(200, message);
    co_return co_await write_reply(stream, server, reply, false, record);
  }

  time_out_after(stream, server.options.idle_timeout);
  const std::string event = event_stream_message(message);
  const auto chunk = http::make_chunk(asio::buffer(event));
  auto [error, written] = co_await asio::async_write(stream, chunk, no_throw);
  if (!error) {
    const auto last_chunk = http::make_chunk_last();
    co_await asio::async_write(stream, last_chunk, no_throw);
  }
  co_return false;
}

// The reply a fault makes instead of handling the message.
Reply fault_reply(const Fault& fault) {
  // A fault with just a status gives an empty body without a Content-Type; one with just a body is
  // sent with status 200.
  return Reply{fault.status.value_or(200), fault.body ? fault.content_type : std::string{},
               fault.body.value_or(std::string{}), {}, false};
}

// `sent_more`: the client has sent more after this request.
template <class Stream>
asio::awaitable<bool> answer_mcp(Stream& stream, Server& server, const Request& request, bool sent_more,
                                 AccessRecord& record) {
  const bool keep_alive = request.keep_alive();
  if (request.method() != http::verb::post) {
    Reply reply = error_reply(405, "the MCP endpoint takes POST only");
    reply.allow = "POST";
    co_return co_await write_reply(stream, server, reply, keep_alive, record);
  }

  // The message is read first, so that a fault can wait for a call on its subscription.
  const McpDispatch dispatch = dispatch_mcp_message(request.body());
  const auto* call = std::get_if<ReceiveCall>(&dispatch);
  std::optional<std::string_view> receive_handle;
  if (call != nullptr) {
    record.handle = call->arguments.handle;
    receive_handle = call->arguments.handle;
  }

  if (const std::optional<Fault> fault = take_fault(server.faults, receive_handle)) {
    if (fault->delay.count() > 0) {
      asio::steady_timer delay{co_await asio::this_coro::executor, fault->delay};
      co_await delay.async_wait(no_throw);
    }
    if (fault->disconnect) {
      record.outcome = "fault: disconnect";
      co_return false;
    }
    if (!fault->handles_message()) {
      record.outcome = "fault";
      Reply reply = fault_reply(*fault);
      co_return co_await write_reply(stream, server, reply, keep_alive, record);
    }
  }

  if (const auto* immediate = std::get_if<ImmediateReply>(&dispatch)) {
    // A notification is accepted without an answer.
    Reply reply = immediate->message ? message_reply(server, *immediate->message)
                                           : Reply{202, {}, {}, {}, false};
    co_return co_await write_reply(stream, server, reply, keep_alive, record);
  }

  ReceiveStep step = server.subscriptions.receive(call->arguments);
  if (auto kept = server.persist(); !kept) {
    record.outcome = "not kept";
    Reply reply = not_kept_reply(kept.error());
    co_return co_await write_reply(stream, server, reply, keep_alive, record);
  }
  server.release(std::move(step.released));
  if (!step.outcome) co_return co_await hold_receive(stream, server, *call, step.waiter, sent_more, record);
  record.outcome = outcome_summary(*step.outcome);
  Reply reply = message_reply(server, receive_response(call->id, *step.outcome));
  co_return co_await write_reply(stream, server, reply, keep_alive, record);
}

// Keeps an absent header, nullopt, apart from one that is present but empty. The view points into
// the request.
std::optional<std::string_view> header(const Request& request, http::field field) {
  const auto found = request.find(field);
  if (found == request.end()) return std::nullopt;
  return found->value();
}

// The refusal of a request from a foreign web page or without the token.
std::optional<Reply> refusal(const Server& server, const Request& request) {
  if (!origin_allowed(header(request, http::field::origin))) {
    return error_reply(403, "origin not allowed");
  }
  // Only the token keeps a page that renamed itself to this address out.
  if (server.token.empty() && !host_allowed(header(request, http::field::host))) {
    return error_reply(403, "host not allowed: without a token only localhost, 127.0.0.1 and [::1] are served");
  }
  if (!server.token.empty() &&
      !authorization_matches(header(request, http::field::authorization), server.token)) {
    Reply reply = error_reply(401, "a valid bearer token is required");
    reply.ask_for_token = true;
    return reply;
  }
  return std::nullopt;
}

Reply admin_reply(Server& server, const Request& request, std::string_view path, AccessRecord& record) {
  AdminResponse response = handle_admin_request(server.subscriptions, server.faults,
                                                request.method_string(), path, request.body());
  record.handle = std::move(response.handle);
  if (auto kept = server.persist(); !kept) return not_kept_reply(kept.error());
  server.release(std::move(response.released));
  Reply reply = json_reply(response.status, response.body);
  reply.allow = response.allow;
  return reply;
}

// Answers one request; returns whether the connection stays open.
template <class Stream>
asio::awaitable<bool> answer(Stream& stream, Server& server, const Request& request, bool sent_more,
                             AccessRecord& record) {
  const std::string_view target = request.target();
  const std::string_view path = target.substr(0, target.find('?'));
  record.method = request.method_string();
  record.path = path;

  if (std::optional<Reply> refused = refusal(server, request)) {
    co_return co_await write_reply(stream, server, *refused, request.keep_alive(), record);
  }
  if (path == server.options.mcp_path) co_return co_await answer_mcp(stream, server, request, sent_more, record);
  Reply reply = path.starts_with(admin_prefix) ? admin_reply(server, request, path, record)
                                                     : error_reply(404, "not found");
  co_return co_await write_reply(stream, server, reply, request.keep_alive(), record);
}

// Answers one request and logs it.
template <class Stream>
asio::awaitable<bool> answer_and_log(Stream& stream, Server& server, const Request& request, bool sent_more,
                                     const std::string& client) {
  AccessRecord record{std::chrono::system_clock::now(), client, {}, {}, {}, {}, {}, {}};
  const auto start = std::chrono::steady_clock::now();
  const bool keep_open = co_await answer(stream, server, request, sent_more, record);
  record.duration = std::chrono::steady_clock::now() - start;
  log_line(access_log_line(record));
  co_return keep_open;
}

using RequestParser = http::request_parser<http::string_body>;

// The answer to a request that could not be read, or nothing when the
// connection just ended or timed out.
std::optional<Reply> unreadable_reply(const boost::system::error_code& error) {
  if (error == http::error::end_of_stream || error == http::error::partial_message) return std::nullopt;
  if (error == http::error::body_limit) return error_reply(413, "request body too large");
  if (error == http::error::header_limit || error == http::error::buffer_overflow) {
    return error_reply(431, "request head or trailer too large");
  }
  if (error.category() == http::make_error_code(http::error::body_limit).category()) {
    return error_reply(400, "malformed HTTP request");
  }
  return std::nullopt;
}

// Reads the next request of the connection whole, its bytes held in `held`.
// Fails with the reply that refuses it, or with nothing when the connection
// ended or timed out.
template <class Stream>
asio::awaitable<std::expected<void, std::optional<Reply>>> read_request(Stream& stream, const Server& server,
                                                                         beast::flat_buffer& buffer,
                                                                         RequestParser& parser,
                                                                         ByteBudget::Share& held) {
  using Refused = std::unexpected<std::optional<Reply>>;
  // Between requests the idle timeout runs; the head's own starts with its first byte.
  if (buffer.size() == 0) {
    time_out_after(stream, server.options.idle_timeout);
    auto [error, received] = co_await stream.async_read_some(buffer.prepare(read_buffer_limit), no_throw);
    if (error) co_return Refused{std::nullopt};
    buffer.commit(received);
  }
  time_out_after(stream, server.options.head_timeout);
  auto [head_error, head_bytes] = co_await http::async_read_header(stream, buffer, parser, no_throw);
  if (head_error) co_return Refused{unreadable_reply(head_error)};

  // Without chunked as the last coding the body's end is unknown: reading on
  // would take its bytes for the next request.
  if (parser.get().count(http::field::transfer_encoding) > 0 && !parser.chunked()) {
    co_return Refused{error_reply(501, "transfer coding not supported")};
  }
  // The body counts by the bytes that have come: a declared length alone
  // holds nothing that could crowd out other clients.
  parser.eager(true);
  while (!parser.is_done()) {
    time_out_after(stream, server.options.idle_timeout);
    auto [error, read] = co_await http::async_read_some(stream, buffer, parser, no_throw);
    if (error) co_return Refused{unreadable_reply(error)};
    if (!held.resize(parser.get().body().size())) co_return Refused{busy_reply()};
  }
  co_return std::expected<void, std::optional<Reply>>{};
}

// A client may still be sending what was refused. Reading it for a moment,
// within bounds, lets the answer reach the client, where closing on unread
// bytes would send a reset that can overtake it.
template <class Stream>
asio::awaitable<void> close_after_refusal(Stream& stream) {
  beast::tcp_stream& connection = beast::get_lowest_layer(stream);
  boost::system::error_code ignored;
  connection.socket().shutdown(tcp::socket::shutdown_send, ignored);
  connection.expires_after(refusal_drain_time);
  std::array<char, 8192> scratch{};
  for (std::size_t drained = 0; drained < refusal_drain_limit;) {
    auto [error, received] = co_await connection.async_read_some(asio::buffer(scratch), no_throw);
    if (error) co_return;
    drained += received;
  }
}

template <class Stream>
asio::awaitable<void> serve_requests(Stream& stream, Server& server, const std::string& client) {
  beast::flat_buffer buffer{read_buffer_limit};
  for (;;) {
    RequestParser parser;
    parser.header_limit(read_buffer_limit);
    parser.body_limit(body_limit);
    ByteBudget::Share held{server.held_bytes};
    auto read = co_await read_request(stream, server, buffer, parser, held);
    if (!read) {
      if (!read.error()) co_return;
      AccessRecord record{std::chrono::system_clock::now(), client, {}, {}, {}, {}, {}, "unreadable request"};
      if (parser.is_header_done()) {
        record.method = parser.get().method_string();
        const std::string_view target = parser.get().target();
        record.path = target.substr(0, target.find('?'));
      }
      co_await write_reply(stream, server, *read.error(), false, record);
      log_line(access_log_line(record));
      co_await close_after_refusal(stream);
      co_return;
    }
    const Request request = parser.release();
    if (!co_await answer_and_log(stream, server, request, buffer.size() > 0, client)) co_return;
  }
}

std::string endpoint_text(const tcp::endpoint& endpoint) {
  const std::string address = endpoint.address().to_string();
  const std::string host = endpoint.address().is_v6() ? "[" + address + "]" : address;
  return host + ":" + std::to_string(endpoint.port());
}

asio::awaitable<void> serve_connection(tcp::socket socket, Server& server) {
  boost::system::error_code peer_error;
  const tcp::endpoint peer = socket.remote_endpoint(peer_error);
  const std::string client = peer_error ? std::string{} : endpoint_text(peer);
  beast::tcp_stream connection{std::move(socket)};
  if (!server.tls) {
    co_await serve_requests(connection, server, client);
  } else {
    ssl::stream<beast::tcp_stream> stream{std::move(connection), *server.tls};
    time_out_after(stream, server.options.head_timeout);
    auto [error] = co_await stream.async_handshake(ssl::stream_base::server, no_throw);
    if (error) {
      log_line(client + " TLS handshake failed: " + error.message());
      co_return;
    }
    co_await serve_requests(stream, server, client);
  }
}

asio::awaitable<void> accept_connections(tcp::acceptor& acceptor, Server& server) {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(no_throw);
    if (error == asio::error::operation_aborted) co_return;
    if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
        error == asio::error::no_memory) {
      // Retrying at once would spin until a connection closes; the clients
      // wait in the listen queue meanwhile.
      log_line("accept failed: " + error.message() + "; accepting again in " +
               std::to_string(accept_pause.count()) + "s");
      asio::steady_timer pause{acceptor.get_executor(), accept_pause};
      auto [pause_error] = co_await pause.async_wait(no_throw);
      if (pause_error) co_return;
      continue;
    }
    if (error) {
      log_line("accept failed: " + error.message());
      continue;
    }
    asio::co_spawn(acceptor.get_executor(), serve_connection(std::move(socket), server),
                   [](const std::exception_ptr& failure) {
                     if (!failure) return;
                     try {
                       std::rethrow_exception(failure);
                     } catch (const std::exception& caught) {
                       log_line(std::string{"connection failed: "} + caught.what());
                     }
                   });
  }
}

// "bat_" and a random epoch of 64 bits: a restarted server counts its batches
// from 1 again, and the epoch keeps its ids apart from every earlier run's.
std::string batch_id_prefix() {
  std::random_device entropy;
  // Two 32-bit draws fill the upper and the lower half.
  const std::uint64_t epoch = (std::uint64_t{entropy()} << 32) | entropy();
  // Sixteen hex digits and the terminating null. Leading zeros are kept, so an epoch of 31 gives
  // "bat_000000000000001f_".
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(epoch));
  return "bat_" + std::string{text} + "_";
}

// Without a certificate file the result is empty and the server speaks plain HTTP. The key file
// must be set whenever the certificate is, as it is dereferenced untested. Files that cannot be
// loaded throw, which run_server catches.
std::optional<ssl::context> make_tls_context(const ServerOptions& options) {
  if (!options.tls_certificate_file) return std::nullopt;
  ssl::context context{ssl::context::tls_server};
  // Rules out every protocol version before TLS 1.2.
  context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                      ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  context.use_certificate_chain_file(*options.tls_certificate_file);
  context.use_private_key_file(*options.tls_key_file, ssl::context::pem);
  return context;
}

}  // namespace

int run_server(const ServerOptions& options, std::string token) {
  // A reader of standard error that goes away turns the log off instead.
  platform::ignore_broken_pipe_signal();
  const std::string batch_prefix = batch_id_prefix();
  Server server{options, std::move(token), {}, Subscriptions{batch_prefix, options.auto_create}, {}, {}, {}};
  try {
    server.tls = make_tls_context(options);
  } catch (const boost::system::system_error& failure) {
    std::cerr << "quorvalin-devserver: cannot load the TLS certificate or key: "
              << failure.code().message() << "\n";
    return 1;
  }
  if (options.state_file) {
    auto loaded = load_state_file(*options.state_file);
    if (!loaded) {
      std::cerr << "quorvalin-devserver: cannot use the state file " << *options.state_file << ": "
                << loaded.error() << " (the file was left as it is)\n";
      return 1;
    }
    if (*loaded) server.subscriptions.restore(std::move(**loaded));
  }
  for (const std::string& handle : options.subscriptions) {
    if (server.subscriptions.state(handle)) continue;  // kept in the state file
    if (auto created = server.subscriptions.create(handle); !created) {
      std::cerr << "quorvalin-devserver: " << created.error().message << "\n";
      return 2;
    }
  }
  // Written at once, its journal folded in: a state file that cannot be
  // written is found out now.
  static_cast<void>(server.subscriptions.take_changes());
  if (options.state_file) {
    auto created = StateFile::create(*options.state_file, server.subscriptions.record());
    if (!created) {
      std::cerr << "quorvalin-devserver: cannot write the state file " << *options.state_file << ": "
                << created.error() << "\n";
      return 1;
    }
    server.state_file.emplace(std::move(*created));
  }

  // Declared after the server: coroutines still suspended at shutdown are
  // destroyed with the context, while the server they refer to still exists.
  asio::io_context context{1};
  boost::system::error_code error;
  const auto address = asio::ip::make_address(options.listen_address, error);
  if (error) {
    std::cerr << "quorvalin-devserver: invalid listen address " << options.listen_address << "\n";
    return 2;
  }
  tcp::acceptor acceptor{context};
  const tcp::endpoint requested{address, options.port};
  if (acceptor.open(requested.protocol(), error); !error) {
    acceptor.set_option(asio::socket_base::reuse_address(true), error);
    acceptor.bind(requested, error);
  }
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    std::cerr << "quorvalin-devserver: cannot listen on " << endpoint_text(requested) << ": "
              << error.message() << "\n";
    return 1;
  }
  // Caught before the line on stdout, so that whoever waits for that line may stop the server at once.
  asio::signal_set signals{context, SIGINT, SIGTERM};
  signals.async_wait([&](const boost::system::error_code& failure, int) {
    if (failure) return;
    log_line("shutting down");
    acceptor.close();
    context.stop();
  });
  // Logged before the line on stdout, so that whoever waits for that line finds this one written.
  log_line(std::string{server.tls ? "https" : "http"} + "://" + endpoint_text(acceptor.local_endpoint()) +
           options.mcp_path + ", batch ids " + batch_prefix + "N");
  if (server.token.empty() && !address.is_loopback()) {
    log_line("warning: listening beyond the loopback interface without --token-env: anyone who can reach " +
             endpoint_text(acceptor.local_endpoint()) + " can read and change the subscriptions");
  }
  log_writer().flush(std::chrono::seconds{5});
  std::cout << "listening on " << endpoint_text(acceptor.local_endpoint()) << std::endl;

  asio::co_spawn(context, accept_connections(acceptor, server), asio::detached);
  context.run();
  // A server that stops leaves its state as one document.
  if (server.state_file) {
    if (auto compacted = server.state_file->compact(server.subscriptions.record()); !compacted) {
      log_line("cannot rewrite the state file " + log_safe(*options.state_file) + ": " + compacted.error());
    }
  }
  log_writer().flush(std::chrono::seconds{5});
  return 0;
}

}  // namespace qw::devserver
