#include "http/sse_decoder.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "http/json_rpc_response.hpp"
#include "text/unicode.hpp"

namespace qw::http {
namespace {

constexpr std::string_view kDataField = "data:";

// Whole data lines are joined up to this many bytes before the reader takes them.
constexpr std::size_t kJoinedDataCapacity = 16 * 1024;

WaiterError protocol_failure(std::string_view message) {
  return WaiterError::make(FailureCode::protocol_failed, message);
}

}  // namespace

SseProgress SseDecoder::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto line_feed = bytes.find('\n');
    if (line_feed != std::string_view::npos && at_line_start() && bytes.starts_with(kDataField)) {
      const auto value = bytes.substr(kDataField.size(), line_feed - kDataField.size());
      bytes.remove_prefix(line_feed + 1);
      auto progress = take_whole_data_line(value, bytes.starts_with(kDataField));
      if (!progress) return progress;
      continue;
    }
    if (auto written = write_joined_data(); !written) return written;
    take_line_part(bytes.substr(0, line_feed));
    if (line_feed == std::string_view::npos) break;
    bytes.remove_prefix(line_feed + 1);
    auto progress = end_line();
    if (!progress || *progress) return progress;
  }
  return write_joined_data();
}

WaiterError SseDecoder::closed_before_response() {
  return WaiterError::make(FailureCode::transport_failed,
                           "SSE stream closed before JSON-RPC response arrived");
}

// A piece of the current line, without its line feed. Invalid UTF-8 is only
// reported when the line is complete: a line the stream never finishes is
// discarded whatever it holds. The bytes of "data:" are ASCII; the JSON
// reader checks the UTF-8 of the value after them while it reads it.
void SseDecoder::take_line_part(std::string_view part) {
  only_carriage_returns_ = only_carriage_returns_ && part.find_first_not_of('\r') == std::string_view::npos;
  while (line_kind_ == LineKind::undecided && !part.empty()) {
    if (part.front() != kDataField[prefix_matched_]) {
      line_kind_ = LineKind::other;  // comments and other fields
      break;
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
  if (line_kind_ == LineKind::data) {
    take_data_value(part);
  } else {
    utf8_.feed(part);
  }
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
  has_content_ = true;
  for (; held_carriage_returns_ > 0; --held_carriage_returns_) write_data("\r");
  write_data(part.substr(0, last + 1));
  held_carriage_returns_ = part.size() - last - 1;
}

// A failed reader ignores further text; the failure shows when the event is
// dispatched, after every line of it has been checked for UTF-8. From the
// piece that fails the reader on, the line's UTF-8 is checked here, from
// the bytes the reader held back unchecked.
void SseDecoder::write_data(std::string_view bytes) {
  if (!data_->failed()) {
    std::array<char, 16> unchecked{};
    const auto held = data_->unchecked_text();
    const auto held_size = std::min(held.size(), unchecked.size());
    std::copy_n(held.begin(), held_size, unchecked.begin());
    if (data_->write(bytes)) return;
    utf8_.feed(std::string_view(unchecked.data(), held_size));
  }
  utf8_.feed(bytes);
}

bool SseDecoder::at_line_start() const { return line_kind_ == LineKind::undecided && prefix_matched_ == 0; }

// A data line that arrived whole, after its "data:". When another follows
// it, its value is copied, joined to the data lines before it, so that the
// reader takes a run of whole lines as one piece instead of stopping at
// every line. A line on its own, or one longer than the copy's bound, goes
// to the reader as it is.
SseProgress SseDecoder::take_whole_data_line(std::string_view value, bool data_line_follows) {
  value.remove_prefix(std::min(value.find_first_not_of(' '), value.size()));
  value = value.substr(0, value.find_last_not_of('\r') + 1);  // npos + 1 keeps nothing
  const bool joins = data_.has_value();
  if (!joins) data_.emplace();
  if (!value.empty()) has_content_ = true;
  if (joined_data_.empty() && !data_line_follows) {
    if (joins) data_->write("\n");  // joins the event's data lines
    return value.empty() ? SseProgress{std::nullopt} : write_whole_lines(value);
  }
  joined_data_.reserve(kJoinedDataCapacity);
  if (joined_data_.size() + 1 + value.size() > kJoinedDataCapacity) {
    if (auto written = write_joined_data(); !written) return written;
  }
  if (joins) joined_data_ += '\n';
  if (value.empty()) return std::nullopt;
  if (joined_data_.size() + value.size() <= kJoinedDataCapacity) {
    joined_data_ += value;
    return std::nullopt;
  }
  if (auto written = write_joined_data(); !written) return written;
  return write_whole_lines(value);
}

// Whole lines joined are written, then checked as at the end of a line.
SseProgress SseDecoder::write_joined_data() {
  if (joined_data_.empty()) return std::nullopt;
  auto written = write_whole_lines(joined_data_);
  joined_data_.clear();
  return written;
}

SseProgress SseDecoder::write_whole_lines(std::string_view text) {
  write_data(text);
  if (!ended_line_is_utf8(true)) return std::unexpected(protocol_failure("invalid UTF-8 in SSE response"));
  return std::nullopt;
}

// Of a data line the reader took whole, only what it held back is left to
// check.
bool SseDecoder::ended_line_is_utf8(bool data_line) {
  const bool valid = data_line && !data_->failed() ? text::is_valid_utf8(data_->unchecked_text()) : utf8_.complete();
  utf8_ = {};
  return valid;
}

SseProgress SseDecoder::end_line() {
  const bool valid = ended_line_is_utf8(line_kind_ == LineKind::data);
  const bool blank = only_carriage_returns_;
  line_kind_ = LineKind::undecided;
  prefix_matched_ = 0;
  only_carriage_returns_ = true;
  value_started_ = false;
  held_carriage_returns_ = 0;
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
