/*
 * Cuts an incoming byte stream into lines, gathers data lines into an event and parses that event
 * as JSON. Control runs from feed through take_line to dispatch_event, and a response or failure
 * found there travels straight back to the caller, while nullopt means keep reading. The members
 * carry the unfinished line and event from one call to the next.
 */
#include "transport/sse_decoder.hpp"

#include "json/json.hpp"
#include "text/unicode.hpp"
#include "transport/json_rpc_response.hpp"

namespace qw::transport {
namespace {

constexpr std::string_view kDataField = "data:";

WaiterError protocol_failure(std::string_view message) {
  return WaiterError::make(FailureCode::protocol_failed, message);
}

std::string_view without_line_end(std::string_view line) {
  const auto end = line.find_last_not_of("\r\n");
  // A line made only of line ends gives npos and becomes empty, so "\r\n" also closes an event.
  return end == std::string_view::npos ? std::string_view{} : line.substr(0, end + 1);
}

}  // namespace

SseProgress SseDecoder::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto line_feed = bytes.find('\n');
    if (line_feed == std::string_view::npos) {
      partial_line_.append(bytes);
      return std::nullopt;
    }
    const auto through_line_feed = bytes.substr(0, line_feed + 1);
    bytes.remove_prefix(line_feed + 1);
    SseProgress progress;
    if (partial_line_.empty()) {
      progress = take_line(through_line_feed);
    } else {
      partial_line_.append(through_line_feed);
      progress = take_line(partial_line_);
      // The line passed to take_line is a view of this buffer, so it may be cleared only after
      // that call returns.
      partial_line_.clear();
    }
    if (!progress || *progress) return progress;
  }
  return std::nullopt;
}

WaiterError SseDecoder::closed_before_response() {
  return WaiterError::make(FailureCode::transport_failed,
                           "SSE stream closed before JSON-RPC response arrived");
}

SseProgress SseDecoder::take_line(std::string_view line) {
  // Checked on whole lines, since a piece may end in the middle of a multi-byte character.
  if (!text::is_valid_utf8(line)) return std::unexpected(protocol_failure("invalid UTF-8 in SSE response"));
  line = without_line_end(line);
  if (line.empty()) return dispatch_event();
  if (!line.starts_with(kDataField)) return std::nullopt;  // comments and other fields

  line.remove_prefix(kDataField.size());
  const auto first = line.find_first_not_of(' ');
  line.remove_prefix(first == std::string_view::npos ? line.size() : first);
  // Tests the flag and not the buffer, so an empty first data line still counts: "data:" then
  // "data: 1" gives "\n1".
  if (has_data_) pending_data_ += '\n';
  pending_data_.append(line);
  has_data_ = true;
  has_content_ = has_content_ || !line.empty();
  return std::nullopt;
}

SseProgress SseDecoder::dispatch_event() {
  const bool carries_message = has_content_;
  // Both flags are reset before any return, so the next event starts fresh.
  has_data_ = false;
  has_content_ = false;
  if (!carries_message) {
    // Events without data, or with nothing but empty data lines (a stream's
    // priming event, for one), carry no message.
    pending_data_.clear();
    return std::nullopt;
  }
  auto message = json::read(pending_data_);
  pending_data_.clear();
  if (!message) return std::unexpected(protocol_failure("invalid SSE response JSON"));
  if (!message->is_object()) return std::unexpected(protocol_failure("JSON-RPC response must be an object"));
  if (is_matching_response(*message)) return std::move(*message);
  return std::nullopt;  // notifications, server requests, other responses
}

}  // namespace qw::transport
