#pragma once
// Incremental decoding of a server-sent event stream, looking for the
// JSON-RPC response that answers the run's request.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/waiter_error.hpp"
#include "json/json.hpp"
#include "text/utf8_validator.hpp"

namespace qw::http {

// What the bytes fed so far amount to: the awaited response, nothing yet
// (nullopt), or a failure that ends the stream.
using SseProgress = std::expected<std::optional<json::Document>, WaiterError>;

// Lines end at a line feed only. Each line must be UTF-8; trailing carriage
// returns are dropped. "data:" lines (leading spaces removed) collect into the
// event in progress, joined with line feeds; a blank line dispatches it as one
// JSON value. Events that carry no data, or only empty data lines, are
// skipped, as are objects other than the awaited response.
//
// The result is the same however the stream is split into pieces. No line
// is kept: data goes into a JSON reader as it arrives (data lines that
// arrive whole are joined, up to a bound, into one piece for it), so a data
// line of any length costs only the value it holds, and the reader's check
// of its UTF-8 stands in for the decoder's own.
class SseDecoder {
 public:
  // Feeds the next piece of the stream. Once it returns a response or a
  // failure, the decoder is done and must not be fed again.
  [[nodiscard]] SseProgress feed(std::string_view bytes);

  // The failure for a stream that ends before the response arrived; a partial
  // last line and an event not yet closed by a blank line are discarded.
  static WaiterError closed_before_response();

 private:
  enum class LineKind { undecided, data, other };

  [[nodiscard]] bool at_line_start() const;
  [[nodiscard]] SseProgress take_whole_data_line(std::string_view value, bool data_line_follows);
  [[nodiscard]] SseProgress write_joined_data();
  [[nodiscard]] SseProgress write_whole_lines(std::string_view text);
  void take_line_part(std::string_view part);
  void take_data_value(std::string_view part);
  void write_data(std::string_view bytes);
  [[nodiscard]] bool ended_line_is_utf8(bool data_line);
  [[nodiscard]] SseProgress end_line();
  [[nodiscard]] SseProgress dispatch_event();

  // The line in progress.
  LineKind line_kind_ = LineKind::undecided;
  std::size_t prefix_matched_ = 0;         // bytes of "data:" seen while undecided
  bool only_carriage_returns_ = true;      // so far the line may still be blank
  bool value_started_ = false;             // a data line's leading spaces are behind
  std::size_t held_carriage_returns_ = 0;  // end the line, or belong to the value
  text::Utf8Validator utf8_;  // what the JSON reader does not check

  // The event in progress: its data lines, read as JSON while they arrive.
  std::optional<json::StreamReader> data_;
  bool has_content_ = false;  // at least one non-empty data line
  // A whole data line's value not yet written, a view into the bytes being
  // fed: written before any other line is taken and before feed() returns.
  // Whole data lines not yet written, joined: written before any other line
  // is taken and before feed() returns.
  std::string joined_data_;
};

}  // namespace qw::http
