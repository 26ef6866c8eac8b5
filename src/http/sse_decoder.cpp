#include "http/sse_decoder.hpp"

#include <utility>

#include "http/json_rpc_response.hpp"

namespace qw::http {
namespace {

constexpr std::string_view kDataField = "data:";

WaiterError protocol_failure(std::string_view message) {
  return WaiterError::make(FailureCode::protocol_failed, message);
}

}  // namespace

SseProgress SseDecoder::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t line_part = line_started_ ? std::string_view::npos : bytes.find('\n');
    if (line_part != std::string_view::npos) {
      // A whole line in this piece. When it is data that the JSON reader
      // took without failing, the reader has checked its UTF-8; any other
      // line is checked here.
      const std::string_view line = bytes.substr(0, line_part);
      take_line_part(line);
      if (line_kind_ != LineKind::data || !data_->checked_utf8()) utf8_.feed(line);
    } else {
      // A line that may go on in the next piece: its bytes are checked for
      // UTF-8 while its end is looked for.
      line_part = utf8_.feed_until(bytes, '\n');
      take_line_part(bytes.substr(0, line_part));
      line_started_ = true;
      if (line_part == bytes.size()) break;
    }
    bytes.remove_prefix(line_part + 1);
    auto progress = end_line();
    if (!progress || *progress) return progress;
  }
  return std::nullopt;
}

WaiterError SseDecoder::closed_before_response() {
  return WaiterError::make(FailureCode::transport_failed,
                           "SSE stream closed before JSON-RPC response arrived");
}

// A piece of the current line, without its line feed. Invalid UTF-8 is only
// reported when the line is complete: a line the stream never finishes is
// discarded whatever it holds.
void SseDecoder::take_line_part(std::string_view part) {
  only_carriage_returns_ = only_carriage_returns_ && part.find_first_not_of('\r') == std::string_view::npos;
  while (line_kind_ == LineKind::undecided && !part.empty()) {
    if (part.front() != kDataField[prefix_matched_]) {
      line_kind_ = LineKind::other;  // comments and other fields
      return;
    }
    part.remove_prefix(1);
    if (++prefix_matched_ == kDataField.size()) {
      line_kind_ = LineKind::data;
      if (data_) {
        data_->write("\n");  // joins the event's data lines
      } else {
        data_.emplace();
      }
    }
  }
  if (line_kind_ == LineKind::data) take_data_value(part);
}

void SseDecoder::take_data_value(std::string_view part) {
  if (!value_started_) {
    const auto first = part.find_first_not_of(' ');
    if (first == std::string_view::npos) return;
    part.remove_prefix(first);
    value_started_ = true;
  }
  // Carriage returns at the end of what has arrived are held back: they are
  // dropped if the line ends there and belong to the value otherwise.
  const auto last = part.find_last_not_of('\r');
  if (last == std::string_view::npos) {
    held_carriage_returns_ += part.size();
    return;
  }
  for (; held_carriage_returns_ > 0; --held_carriage_returns_) write_data("\r");
  write_data(part.substr(0, last + 1));
  held_carriage_returns_ = part.size() - last - 1;
}

// A failed reader ignores further text; the failure shows when the event is
// dispatched, after every line of it has been checked for UTF-8.
void SseDecoder::write_data(std::string_view bytes) {
  has_content_ = true;
  data_->write(bytes);
}

SseProgress SseDecoder::end_line() {
  const bool valid = utf8_.complete();
  const bool blank = only_carriage_returns_;
  line_started_ = false;
  line_kind_ = LineKind::undecided;
  prefix_matched_ = 0;
  only_carriage_returns_ = true;
  value_started_ = false;
  held_carriage_returns_ = 0;
  utf8_ = {};
  if (!valid) return std::unexpected(protocol_failure("invalid UTF-8 in SSE response"));
  if (blank) return dispatch_event();
  return std::nullopt;
}

SseProgress SseDecoder::dispatch_event() {
  const bool carries_message = std::exchange(has_content_, false);
  // Events without data, or with nothing but empty data lines (a stream's
  // priming event, for one), carry no message.
  auto message = carries_message ? data_->finish() : std::nullopt;
  data_.reset();
  if (!carries_message) return std::nullopt;
  if (!message) return std::unexpected(protocol_failure("invalid SSE response JSON"));
  if (!message->root().is_object()) {
    return std::unexpected(protocol_failure("JSON-RPC response must be an object"));
  }
  if (is_matching_response(message->root())) return std::move(*message);
  return std::nullopt;  // notifications, server requests, other responses
}

}  // namespace qw::http
