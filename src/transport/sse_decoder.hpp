#pragma once
// Incremental decoding of a server-sent event stream, looking for the
// JSON-RPC response that answers the run's request.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "app/waiter_error.hpp"

namespace qw::transport {

// What the bytes fed so far amount to: the awaited response, nothing yet
// (nullopt), or a failure that ends the stream.
using SseProgress = std::expected<std::optional<boost::json::value>, WaiterError>;

// Lines end at a line feed only. Each line must be UTF-8; trailing carriage
// returns and line feeds are dropped. "data:" lines (leading spaces removed)
// collect into the event in progress; a blank line dispatches it as one JSON
// value. Events that carry no data, or only empty data lines, are skipped, as
// are objects other than the awaited response. The result is the same however
// the stream is split into pieces, and every byte is examined once: a line
// that arrives in many pieces is never searched again from its start.
class SseDecoder {
 public:
  // Feeds the next piece of the stream. Once it returns a response or a
  // failure, the decoder is done and must not be fed again.
  SseProgress feed(std::string_view bytes);

  // The failure for a stream that ends before the response arrived; a partial
  // last line and an event not yet closed by a blank line are discarded.
  static WaiterError closed_before_response();

 private:
  SseProgress take_line(std::string_view line);
  SseProgress dispatch_event();

  std::string partial_line_;  // bytes after the last line feed; never holds one
  std::string pending_data_;  // the event's data lines, joined with line feeds
  bool has_data_ = false;     // at least one data line, possibly empty
  bool has_content_ = false;  // at least one non-empty data line
};

}  // namespace qw::transport
