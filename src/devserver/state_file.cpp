/*
 * Turns the subscriptions' record into JSON text and back, and moves that text to and from disk.
 * Saving encodes the whole record and hands the text to replace_file. Loading reads the file,
 * after which decode_state checks the format and version before it looks at other fields, and
 * small readers check the presence and type of what they fetch. The first problem ends decoding
 * with a message, so a caller gets a complete record or none at all.
 */
#include "devserver/state_file.hpp"

#include <set>
#include <system_error>
#include <utility>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include "platform/file.hpp"
#include "platform/file_replacement.hpp"

namespace qw::devserver {
namespace {

namespace json = boost::json;

constexpr std::string_view format_name = "quorvalin-devserver state";
constexpr std::int64_t format_version = 1;
// Events may nest as deeply as a publish accepts (128 levels) below the
// levels the document itself adds above them.
constexpr std::size_t max_depth = 128 + 4;

using Failure = std::unexpected<std::string>;

// Boost.JSON stores a parsed integer as int64 when it fits and as uint64 only above that range, so
// both kinds must be accepted: 3 arrives as int64, 9223372036854775808 as uint64. Negative numbers
// and doubles such as 3.0 are refused.
std::expected<std::uint64_t, std::string> read_count(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  if (value != nullptr && value->is_uint64()) return value->get_uint64();
  if (value != nullptr && value->is_int64() && value->get_int64() >= 0) {
    return static_cast<std::uint64_t>(value->get_int64());
  }
  return Failure(std::string{key} + " must be a whole number");
}

std::expected<std::string, std::string> read_text(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  // An empty string is refused like a missing one, in line with Subscriptions::create, which
  // accepts no empty handle.
  if (value == nullptr || !value->is_string() || value->get_string().empty()) {
    return Failure(std::string{key} + " must be a non-empty string");
  }
  return std::string{value->get_string()};
}

std::expected<json::array, std::string> read_array(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  if (value == nullptr || !value->is_array()) return Failure(std::string{key} + " must be an array");
  return value->get_array();
}

// The result has two layers: the outer expected reports malformed input, the inner optional tells
// whether a batch is pending. A missing key counts the same as null.
std::expected<std::optional<Batch>, std::string> read_pending(const json::object& object) {
  const json::value* value = object.if_contains("pending_batch");
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_object()) return Failure("pending_batch must be null or an object");
  auto id = read_text(value->get_object(), "batch_id");
  if (!id) return Failure(id.error());
  auto events = read_array(value->get_object(), "events");
  if (!events) return Failure(events.error());
  return Batch{std::move(*id), std::move(*events)};
}

std::expected<SubscriptionRecord, std::string> read_subscription(const json::value& value) {
  if (!value.is_object()) return Failure("a subscription must be an object");
  const json::object& object = value.get_object();
  auto handle = read_text(object, "handle");
  if (!handle) return Failure(handle.error());
  // Adds the handle to errors found once it is known. The lambda holds handle by reference, so
  // handle must not be moved from before the final return.
  const auto in_subscription = [&](const std::string& error) {
    return Failure("subscription \"" + *handle + "\": " + error);
  };
  auto queue = read_array(object, "queue");
  if (!queue) return in_subscription(queue.error());
  auto pending = read_pending(object);
  if (!pending) return in_subscription(pending.error());
  auto sealed = read_count(object, "batches_sealed");
  if (!sealed) return in_subscription(sealed.error());
  auto acknowledged = read_count(object, "batches_acknowledged");
  if (!acknowledged) return in_subscription(acknowledged.error());
  return SubscriptionRecord{std::move(*handle), std::move(*queue), std::move(*pending), *sealed,
                            *acknowledged};
}

}  // namespace

std::string encode_state(const SubscriptionsRecord& record) {
  json::array subscriptions;
  for (const SubscriptionRecord& subscription : record.subscriptions) {
    // A default-constructed json::value is null, which read_pending takes to mean that no batch is
    // pending.
    json::value pending;
    if (subscription.pending) {
      pending = json::object{{"batch_id", subscription.pending->id},
                             {"events", subscription.pending->events}};
    }
    subscriptions.push_back(json::object{{"handle", subscription.handle},
                                         {"queue", subscription.queue},
                                         {"pending_batch", std::move(pending)},
                                         {"batches_sealed", subscription.batches_sealed},
                                         {"batches_acknowledged", subscription.batches_acknowledged}});
  }
  const json::object document{{"format", format_name},
                              {"version", format_version},
                              {"next_handle", record.next_handle},
                              {"subscriptions", std::move(subscriptions)}};
  // The parser skips trailing whitespace, so the final newline does not disturb decode_state.
  return json::serialize(document) + "\n";
}

std::expected<SubscriptionsRecord, std::string> decode_state(std::string_view text) {
  json::parse_options options;
  options.max_depth = max_depth;
  boost::system::error_code error;
  // Given an error code, parse reports malformed text through it instead of throwing, so it has to
  // be checked before the document is used.
  const json::value document = json::parse(text, error, {}, options);
  if (error) return Failure("not JSON: " + error.message());
  const json::object* object = document.if_object();
  const json::value* format = object != nullptr ? object->if_contains("format") : nullptr;
  // A document that is not an object leaves format null and gets the same message as a foreign
  // object. Getting past this test also proves that object is not null, which the dereferences
  // below rely on.
  if (format == nullptr || !format->is_string() || format->get_string() != format_name) {
    return Failure("not a quorvalin-devserver state file");
  }
  const json::value* version = object->if_contains("version");
  if (version == nullptr || !version->is_int64() || version->get_int64() != format_version) {
    return Failure("unknown state file version");
  }

  SubscriptionsRecord record;
  auto next_handle = read_count(*object, "next_handle");
  if (!next_handle) return Failure(next_handle.error());
  record.next_handle = *next_handle;
  auto subscriptions = read_array(*object, "subscriptions");
  if (!subscriptions) return Failure(subscriptions.error());
  std::set<std::string, std::less<>> handles;
  for (const json::value& value : *subscriptions) {
    auto subscription = read_subscription(value);
    if (!subscription) return Failure(subscription.error());
    // A repeated handle has to be caught here, because Subscriptions::restore would let the later
    // entry silently replace the earlier one. The set takes a copy, so the handle is still intact
    // for the message and for the move into the record.
    if (!handles.insert(subscription->handle).second) {
      return Failure("subscription \"" + subscription->handle + "\" appears twice");
    }
    record.subscriptions.push_back(std::move(*subscription));
  }
  return record;
}

std::expected<std::optional<SubscriptionsRecord>, std::string> load_state_file(
    const std::filesystem::path& path) {
  std::error_code missing;
  // Despite its name, missing holds the error of the lookup itself. A file that is plainly absent
  // leaves it clear and yields nullopt; when the lookup fails for another reason, the code goes on
  // to the read, whose failure then supplies the message.
  if (!std::filesystem::exists(path, missing) && !missing) return std::nullopt;
  auto content = platform::read_whole_file(path);
  if (!content) return Failure(content.error().text);
  auto record = decode_state(*content);
  if (!record) return Failure(record.error());
  return std::optional{std::move(*record)};
}

std::expected<void, std::string> save_state_file(const std::filesystem::path& path,
                                                 const SubscriptionsRecord& record) {
  auto replaced = platform::replace_file(path, encode_state(record));
  if (!replaced) return Failure(replaced.error().text);
  return {};
}

}  // namespace qw::devserver
