#include "http/exchange.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/read.hpp>

#include "http/error_code_chain.hpp"
#include "http/json_rpc_response.hpp"
#include "http/read_ahead_socket.hpp"
#include "http/socket_read_size.hpp"
#include "http/sse_decoder.hpp"
#include "json/json.hpp"
#include "text/ascii.hpp"

namespace qw::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

using ExchangeResult = std::expected<json::Document, WaiterError>;

constexpr auto kAwaitTuple = asio::as_tuple(asio::use_awaitable);

WaiterError protocol_failure(std::string_view message) {
  return WaiterError::make(FailureCode::protocol_failed, message);
}

// A reply that cannot be held in memory ends the run as a transport failure
// with this text after its context.
ErrorChain out_of_memory() { return {"out of memory", {}}; }

// The read buffer's allocator. The buffer has no size limit, so Beast's
// "buffer overflow" (its answer to a buffer that cannot grow) means that
// memory ran out, instead of an exception out of the middle of a read.
template <class T>
struct FullWhenOutOfMemory {
  using value_type = T;

  FullWhenOutOfMemory() = default;
  template <class U>
  explicit FullWhenOutOfMemory(const FullWhenOutOfMemory<U>&) {}

  T* allocate(std::size_t n) {
    try {
      return std::allocator<T>{}.allocate(n);
    } catch (const std::bad_alloc&) {
      throw std::length_error("out of memory");
    }
  }
  void deallocate(T* p, std::size_t n) { std::allocator<T>{}.deallocate(p, n); }

  friend bool operator==(const FullWhenOutOfMemory&, const FullWhenOutOfMemory&) = default;
};

using ReadBuffer = beast::basic_flat_buffer<FullWhenOutOfMemory<char>>;

// Beast asks this (found by argument-dependent lookup) how much its next read
// may take; on its own it caps every read at 64 KiB. A read takes all the
// room the buffer has, which `exchange` reserves once.
std::size_t read_size_helper(ReadBuffer& buffer, std::size_t) {
  return std::min(std::max<std::size_t>(512, buffer.capacity() - buffer.size()), buffer.max_size() - buffer.size());
}
static_assert(beast::detail::has_read_size_helper<ReadBuffer>::value, "Beast no longer asks for the read size");

// 1xx replies other than 101 only announce that the final reply is coming.
bool is_interim(unsigned status) { return status >= 100 && status < 200 && status != 101; }

// Parses one reply, keeping of its head only what the exchange looks at (the
// status and the first Content-Type), so no header field is limited in size.
// Body bytes, chunked or not, go straight into a JSON reader or an event
// stream decoder, so a large body is never held as text.
class ReplyParser final : public beast::http::basic_parser<false> {
 public:
  ReplyParser() {
    // The server decides how large its reply is; the program sets no bound.
    header_limit(std::numeric_limits<std::uint32_t>::max());
    body_limit(boost::none);
  }

  unsigned status() const { return status_; }
  // Empty when the reply has no Content-Type.
  std::string_view content_type() const {
    return content_type_ ? std::string_view{*content_type_} : std::string_view{};
  }
  // From here on the body is read as one JSON value while it arrives.
  void read_body_as_json() { json_body_.emplace(); }
  // From here on the body is decoded as an event stream while it arrives.
  void read_body_as_events() { events_.emplace(); }
  // What the stream has come to once the response or a failure is found;
  // nullopt before that. Bytes after it are not decoded.
  std::optional<ExchangeResult> take_events_outcome() { return std::exchange(events_outcome_, std::nullopt); }
  // The value, or nullopt when the body was not exactly one JSON value.
  std::optional<json::Document> finish_json_body() { return json_body_->finish(); }
  // The text of a read failure: the error's own, or "out of memory" when the
  // body or the read buffer could not grow.
  ErrorChain read_error(const boost::system::error_code& error) const {
    if (out_of_memory_ || error == beast::http::error::buffer_overflow) return out_of_memory();
    return error_code_chain(error);
  }

 private:
  using Text = boost::beast::string_view;
  using ErrorCode = boost::system::error_code;

  void on_request_impl(beast::http::verb, Text, Text, int, ErrorCode&) override {}

  void on_response_impl(int code, Text, int, ErrorCode&) override {
    status_ = static_cast<unsigned>(code);
  }

  void on_field_impl(beast::http::field name, Text, Text value, ErrorCode&) override {
    if (name == beast::http::field::content_type && !content_type_) content_type_.emplace(value.data(), value.size());
  }

  void on_header_impl(ErrorCode&) override {}

  void on_body_init_impl(const boost::optional<std::uint64_t>&, ErrorCode&) override {}

  std::size_t on_body_impl(Text bytes, ErrorCode& error) override { return take_body(bytes, error); }

  void on_chunk_header_impl(std::uint64_t, Text, ErrorCode&) override {}

  std::size_t on_chunk_body_impl(std::uint64_t, Text bytes, ErrorCode& error) override {
    return take_body(bytes, error);
  }

  void on_finish_impl(ErrorCode&) override {}

  // The whole body is always read: a transport failure later in it is
  // reported as such even when the JSON already failed (the reader then
  // ignores the rest).
  std::size_t take_body(Text bytes, ErrorCode& error) {
    try {
      if (json_body_) {
        json_body_->write({bytes.data(), bytes.size()});
      } else if (events_) {
        take_events({bytes.data(), bytes.size()});
      }
    } catch (const std::bad_alloc&) {
      // What the body holds so far is let go at once, so that the failure
      // can still be reported.
      json_body_.reset();
      events_.reset();
      out_of_memory_ = true;
      error = boost::system::errc::make_error_code(boost::system::errc::not_enough_memory);
      return 0;
    }
    return bytes.size();
  }

  void take_events(std::string_view bytes) {
    if (events_outcome_) return;
    auto progress = events_->feed(bytes);
    if (!progress) {
      events_outcome_.emplace(std::unexpected(std::move(progress.error())));
    } else if (*progress) {
      events_outcome_.emplace(std::move(**progress));
    }
  }

  unsigned status_ = 0;
  std::optional<std::string> content_type_;
  std::optional<json::StreamReader> json_body_;
  std::optional<SseDecoder> events_;
  std::optional<ExchangeResult> events_outcome_;
  bool out_of_memory_ = false;

};

template <class Stream>
asio::awaitable<ExchangeResult> read_json_body(Stream& stream, ReadBuffer& buffer, ReplyParser& parser) {
  parser.read_body_as_json();
  if (auto [error, parsed] = co_await beast::http::async_read(stream, buffer, parser, kAwaitTuple); error) {
    co_return std::unexpected(transport_error("HTTP response body failed", parser.read_error(error)));
  }
  auto message = parser.finish_json_body();
  if (!message) co_return std::unexpected(protocol_failure("invalid JSON-RPC response JSON"));
  if (!is_matching_response(message->root())) {
    co_return std::unexpected(protocol_failure("missing or mismatched JSON-RPC response"));
  }
  co_return std::move(*message);
}

// The stream is decoded as each read arrives, so the response is returned
// as soon as its event is complete, whatever follows it. A read that fails
// is reported as such, even when the bytes it brought completed the
// response.
template <class Stream>
asio::awaitable<ExchangeResult> read_event_stream(Stream& stream, ReadBuffer& buffer, ReplyParser& parser) {
  parser.read_body_as_events();
  for (;;) {
    if (parser.is_done()) co_return std::unexpected(SseDecoder::closed_before_response());
    if (auto [error, parsed] = co_await beast::http::async_read_some(stream, buffer, parser, kAwaitTuple); error) {
      co_return std::unexpected(transport_error("HTTP SSE body failed", parser.read_error(error)));
    }
    if (auto outcome = parser.take_events_outcome()) co_return std::move(*outcome);
  }
}

// The request line, the headers in order with their names and values as
// given, then content-length and the blank line. Nothing else is added.
std::string request_head(const HttpRequest& request) {
  std::string head;
  head.append(request.method).append(" ").append(request.target).append(" HTTP/1.1\r\n");
  for (const auto& header : request.headers) {
    head.append(header.name).append(": ").append(header.value).append("\r\n");
  }
  head.append("content-length: ").append(std::to_string(request.body.size())).append("\r\n\r\n");
  return head;
}

}  // namespace

bool is_event_stream(std::string_view content_type) {
  if (!std::ranges::all_of(content_type, text::is_visible_field_byte)) return false;
  return text::ascii_lower(content_type).contains("text/event-stream");
}

template <class Stream>
asio::awaitable<ExchangeResult> exchange(Stream& stream, const HttpRequest& request) {
  const auto head = request_head(request);
  const std::array request_bytes{asio::buffer(head), asio::buffer(request.body)};
  if (auto [error, written] = co_await asio::async_write(stream, request_bytes, kAwaitTuple); error) {
    co_return std::unexpected(transport_error("HTTP request failed", error_code_chain(error)));
  }

  // Beast reads only as much as the buffer has room for, and the parser
  // empties it after every read: its capacity is the size of each read.
  ReadBuffer buffer;
  buffer.reserve(kSocketReadSize);
  std::optional<ReplyParser> parser;
  do {
    parser.emplace();
    if (auto [error, parsed] = co_await beast::http::async_read_header(stream, buffer, *parser, kAwaitTuple); error) {
      co_return std::unexpected(transport_error("HTTP request failed", parser->read_error(error)));
    }
  } while (is_interim(parser->status()));

  // Any status below 400 is decoded, redirections included: nothing is followed.
  if (parser->status() >= 400) {
    co_return std::unexpected(
        WaiterError::make(FailureCode::transport_failed, "HTTP " + std::to_string(parser->status())));
  }
  if (is_event_stream(parser->content_type())) co_return co_await read_event_stream(stream, buffer, *parser);
  co_return co_await read_json_body(stream, buffer, *parser);
}

template asio::awaitable<ExchangeResult> exchange(asio::ip::tcp::socket&, const HttpRequest&);
template asio::awaitable<ExchangeResult> exchange(asio::ssl::stream<ReadAheadSocket>&, const HttpRequest&);

}  // namespace qw::http
