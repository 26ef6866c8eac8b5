/*
 * Keeps the server's subscriptions in one file: a JSON snapshot on top, then a journal with one
 * JSON change per line. encode_state and encode_change write the two parts; decode_state reads the
 * snapshot, replays the changes in file order through Subscriptions and returns the resulting
 * record. StateFile does the writing while the server runs: create starts from a fresh snapshot,
 * append adds changes, and compact folds the journal into a new snapshot when the caller finds
 * that wants_compaction is true. An existing file has to be loaded before create is called,
 * because create replaces what is at the path.
 */
#include "devserver/state_file.hpp"

#include <set>
#include <system_error>
#include <utility>

#include <boost/json/parse.hpp>
#include <boost/json/parser.hpp>
#include <boost/json/serialize.hpp>

#include "devserver/access_log.hpp"
#include "platform/file.hpp"
#include "platform/file_replacement.hpp"

namespace qw::devserver {
namespace {

namespace json = boost::json;

// read_snapshot compares the name and the version exactly, so changing either one makes it refuse
// the files already written.
constexpr std::string_view format_name = "quorvalin-devserver state";
constexpr std::int64_t format_version = 1;
// Events may nest as deeply as a publish accepts (128 levels) below the
// levels the document itself adds above them.
constexpr std::size_t max_depth = 128 + 4;
// The journal is rewritten into the snapshot once it is as large as the
// snapshot, and at least this large: each byte of the state is then written
// a bounded number of times, whatever the size of the state.
constexpr std::uintmax_t min_journal_to_compact = 1024 * 1024;

using Failure = std::unexpected<std::string>;

// Boost.JSON parses a whole number as int64 when it fits and as uint64 only above that, so both
// kinds have to be accepted: 7 arrives as int64, 9223372036854775808 as uint64. A negative number,
// or one written as 7.0, is refused.
std::expected<std::uint64_t, std::string> read_count(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  if (value != nullptr && value->is_uint64()) return value->get_uint64();
  if (value != nullptr && value->is_int64() && value->get_int64() >= 0) {
    return static_cast<std::uint64_t>(value->get_int64());
  }
  return Failure(std::string{key} + " must be a whole number");
}

// An empty string is refused like a missing one, so handles and batch ids read from the file
// always have at least one character.
std::expected<std::string, std::string> read_text(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  if (value == nullptr || !value->is_string() || value->get_string().empty()) {
    return Failure(std::string{key} + " must be a non-empty string");
  }
  return std::string{value->get_string()};
}

// Returns a copy of the array, which the caller may move from; an empty array is valid.
std::expected<json::array, std::string> read_array(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  if (value == nullptr || !value->is_array()) return Failure(std::string{key} + " must be an array");
  return value->get_array();
}

// The result has two layers: the outer one tells whether the text was valid, the inner one whether
// there is a batch. A missing key and null both give success with no batch.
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
  // Puts the handle in front of each later error. It refers to the handle instead of copying it,
  // so the handle may be moved away only in the final return, when no error can follow.
  const auto in_subscription = [&](const std::string& error) {
    return Failure("subscription \"" + log_safe(*handle) + "\": " + error);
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

// Shared by the snapshot and the journal lines, so that both accept the same nesting.
json::parse_options parse_options() {
  json::parse_options options;
  options.max_depth = max_depth;
  return options;
}

std::expected<bool, std::string> read_flag(const json::object& object, std::string_view key) {
  const json::value* value = object.if_contains(key);
  if (value == nullptr || !value->is_bool()) return Failure(std::string{key} + " must be true or false");
  return value->get_bool();
}

// The counterpart of encode_change: the names and keys here must match the ones written there. It
// checks only the form of a change; whether the change fits the current state is found out when
// decode_state applies it.
std::expected<Change, std::string> read_change(const json::value& value) {
  const json::object* object = value.if_object();
  // A value that is not an object leaves this null, so the one test below covers that case and a
  // missing key.
  const json::value* kind = object != nullptr ? object->if_contains("change") : nullptr;
  if (kind == nullptr || !kind->is_string()) return Failure("not a change");
  const json::string& name = kind->get_string();
  // Handled before the handle is read, because a reset carries none.
  if (name == "reset") return Reset{};
  auto handle = read_text(*object, "handle");
  if (!handle) return Failure(handle.error());
  if (name == "removed") return Removed{std::move(*handle)};
  if (name == "acknowledged") return Acknowledged{std::move(*handle)};
  if (name == "created") {
    auto next_handle = read_count(*object, "next_handle");
    if (!next_handle) return Failure(next_handle.error());
    return Created{std::move(*handle), *next_handle};
  }
  if (name == "published") {
    auto events = read_array(*object, "events");
    if (!events) return Failure(events.error());
    return Published{std::move(*handle), std::move(*events)};
  }
  if (name == "sealed") {
    auto id = read_text(*object, "batch_id");
    if (!id) return Failure(id.error());
    auto count = read_count(*object, "count");
    if (!count) return Failure(count.error());
    auto acknowledged = read_flag(*object, "acknowledged");
    if (!acknowledged) return Failure(acknowledged.error());
    // The count says how many events the batch takes; the events themselves are not in the line,
    // so replay depends on the queue built by the changes before it.
    return Sealed{std::move(*handle), std::move(*id), *count, *acknowledged};
  }
  return Failure("unknown change \"" + log_safe(name) + "\"");
}

std::expected<SubscriptionsRecord, std::string> read_snapshot(const json::value& document) {
  const json::object* object = document.if_object();
  const json::value* format = object != nullptr ? object->if_contains("format") : nullptr;
  // The format is checked before the version, so some other JSON file is reported as foreign and
  // not as a state file of an unknown version.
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
    // The insertion copies the handle and must come before the move below, which empties the
    // subscription. A repeated handle fails the whole load; neither entry is preferred.
    if (!handles.insert(subscription->handle).second) {
      return Failure("subscription \"" + log_safe(subscription->handle) + "\" appears twice");
    }
    record.subscriptions.push_back(std::move(*subscription));
  }
  return record;
}

}  // namespace

std::string encode_state(const SubscriptionsRecord& record) {
  json::array subscriptions;
  for (const SubscriptionRecord& subscription : record.subscriptions) {
    // Stays null when no batch is pending, which read_pending reads back as none.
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
  // The line feed ends the snapshot's line, so the first appended change starts on a line of its
  // own.
  return json::serialize(document) + "\n";
}

// Gives one line for any change. The serializer adds no line breaks and escapes those inside
// strings, so the line feed added at the end is the only one, and decode_state can split the
// journal on it.
std::string encode_change(const Change& change) {
  struct Encode {
    json::object operator()(const Created& c) const {
      return {{"change", "created"}, {"handle", c.handle}, {"next_handle", c.next_handle}};
    }
    json::object operator()(const Removed& c) const { return {{"change", "removed"}, {"handle", c.handle}}; }
    json::object operator()(const Published& c) const {
      return {{"change", "published"}, {"handle", c.handle}, {"events", c.events}};
    }
    json::object operator()(const Sealed& c) const {
      return {{"change", "sealed"}, {"handle", c.handle},      {"batch_id", c.batch_id},
              {"count", c.count},   {"acknowledged", c.acknowledged}};
    }
    json::object operator()(const Acknowledged& c) const {
      return {{"change", "acknowledged"}, {"handle", c.handle}};
    }
    json::object operator()(const Reset&) const { return {{"change", "reset"}}; }
  };
  return json::serialize(std::visit(Encode{}, change)) + "\n";
}

std::expected<SubscriptionsRecord, std::string> decode_state(std::string_view text) {
  // The snapshot is the first JSON value; each line after it is a change.
  json::parser parser{{}, parse_options()};
  boost::system::error_code error;
  // write_some stops after the first complete value instead of treating the following text as an
  // error, and returns how many characters it used; the journal begins there.
  const std::size_t snapshot_end = parser.write_some(text, error);
  if (error) return Failure("not JSON: " + error.message());
  auto snapshot = read_snapshot(parser.release());
  if (!snapshot) return Failure(snapshot.error());

  std::string_view journal = text.substr(snapshot_end);
  // Only complete lines count (see below); with none, the snapshot is the state.
  const std::size_t last_line_end = journal.rfind('\n');
  // With no complete line, or only blank ones, there is nothing to replay. For a journal of a line
  // feed followed by half a change, the last line feed is at 0 and the text before it is empty, so
  // the snapshot is returned and the half line ignored.
  if (last_line_end == std::string_view::npos ||
      journal.substr(0, last_line_end).find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return snapshot;
  }
  Subscriptions state;
  // The snapshot has to be in place first, since the changes that follow refer to its handles and
  // queues.
  state.restore(std::move(*snapshot));
  for (std::size_t line = 0; !journal.empty();) {
    const std::size_t end = journal.find('\n');
    // A last line without its line feed was cut short by a crash while it
    // was written, and so never reported written: it is left out.
    if (end == std::string_view::npos) break;
    const std::string_view text_line = journal.substr(0, end);
    journal.remove_prefix(end + 1);
    // Blank lines are skipped before counting, so what may remain of the snapshot's own line does
    // not shift the numbers: the first change is always "change 1".
    if (text_line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    ++line;
    const auto in_line = [line](const std::string& why) {
      return Failure("change " + std::to_string(line) + ": " + why);
    };
    const json::value value = json::parse(text_line, error, {}, parse_options());
    if (error) return in_line("not JSON: " + error.message());
    auto change = read_change(value);
    if (!change) return in_line(change.error());
    // A change that is well formed but does not fit the state, as replayed so far, ends the load
    // with an error; later lines are not tried.
    if (auto applied = state.apply(*change); !applied) {
      const std::string handle = std::visit(
          [](const auto& c) {
            // Reset has no handle member, so it takes the other branch. Both branches return a
            // std::string because std::visit needs one result type for every alternative.
            if constexpr (requires { c.handle; }) {
              return c.handle;
            } else {
              return std::string{};
            }
          },
          *change);
      return in_line("subscription \"" + log_safe(handle) + "\" " + applied.error());
    }
  }
  // The pending changes are taken and dropped: they came from the file, and only the record is
  // handed on.
  static_cast<void>(state.take_changes());
  return state.record();
}

// Success without a record means that there is no file yet, which a caller can treat as a first
// start; a file that exists but cannot be used is an error.
std::expected<std::optional<SubscriptionsRecord>, std::string> load_state_file(
    const std::filesystem::path& path) {
  std::error_code unknown;
  const std::filesystem::file_status status = std::filesystem::status(path, unknown);
  // The type is looked at before the error code, because a missing file may set that as well. Any
  // other failure of status falls through to the read, whose own message is then returned.
  if (status.type() == std::filesystem::file_type::not_found) return std::nullopt;
  // A FIFO would hold the start forever, a device could be read without end.
  if (!unknown && status.type() != std::filesystem::file_type::regular) return Failure("not a regular file");
  auto content = platform::read_whole_file(path);
  if (!content) return Failure(content.error().text);
  auto record = decode_state(*content);
  if (!record) return Failure(record.error());
  return std::optional{std::move(*record)};
}

// Writes a snapshot alone, with no journal kept open afterwards; StateFile is for a state that
// goes on changing.
std::expected<void, std::string> save_state_file(const std::filesystem::path& path,
                                                 const SubscriptionsRecord& record) {
  auto replaced = platform::replace_file(path, encode_state(record));
  if (!replaced) return Failure(replaced.error().text);
  return {};
}

// Going through compact both writes the first snapshot and opens the journal, so the returned
// object is ready for append. It also clears away a last line cut short by a crash, which the next
// append would otherwise continue.
std::expected<StateFile, std::string> StateFile::create(std::filesystem::path path,
                                                        const SubscriptionsRecord& record) {
  StateFile file{std::move(path)};
  if (auto written = file.compact(record); !written) return Failure(written.error());
  return file;
}

std::expected<void, std::string> StateFile::append(const std::vector<Change>& changes) {
  // The journal is closed here only if compact could not open the file again; appends then fail
  // until a later compact succeeds.
  if (!journal_) return Failure("the state file is not open");
  std::string lines;
  for (const Change& change : changes) lines += encode_change(change);
  // All the changes go out in a single append, in the order given, which is the order of replay.
  // The byte count grows only after success.
  if (auto appended = journal_->append(lines); !appended) return Failure(appended.error().text);
  journal_bytes_ += lines.size();
  return {};
}

bool StateFile::wants_compaction() const {
  // With a snapshot of 2000 bytes the journal may grow to 1048576 bytes first; with one of 5000000
  // bytes it may grow to 5000000.
  return journal_bytes_ >= std::max(snapshot_bytes_, min_journal_to_compact);
}

// The record must already include every change appended so far, because the journal holding them
// is replaced along with the old snapshot.
std::expected<void, std::string> StateFile::compact(const SubscriptionsRecord& record) {
  const std::string snapshot = encode_state(record);
  // Closed while it is replaced, which Windows requires, and opened again
  // on what is there afterwards, the new file or the old one.
  journal_.reset();
  auto replaced = platform::replace_file(path_, snapshot);
  auto opened = platform::AppendFile::open(path_);
  // Done even when the replacement failed, so that later changes can still be appended to the old
  // file.
  if (opened) journal_.emplace(std::move(*opened));
  // Both failures leave the two sizes as they were, so a compaction that was due stays due and
  // wants_compaction keeps saying so.
  if (!replaced) return Failure(replaced.error().text);
  if (!opened) return Failure(opened.error().text);
  // Updated only now that the new file is in place and open: it holds exactly the snapshot and no
  // changes.
  snapshot_bytes_ = snapshot.size();
  journal_bytes_ = 0;
  return {};
}

}  // namespace qw::devserver
