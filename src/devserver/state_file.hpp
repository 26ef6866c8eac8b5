#pragma once
// The --state file: the subscriptions' lasting state as a snapshot, one JSON
// document,
//
//   {"format": "quorvalin-devserver state", "version": 1, "next_handle": 3,
//    "subscriptions": [{"handle": "sub_1", "queue": [events...],
//                       "pending_batch": null or {"batch_id": ..., "events": [...]},
//                       "batches_sealed": 2, "batches_acknowledged": 1}, ...]}
//
// followed by a journal: one line for each change since, such as
//
//   {"change": "published", "handle": "sub_1", "events": [...]}
//
// A change is appended and on the disk before it is answered, so its cost
// does not grow with the state; once the journal is as large as the snapshot
// the whole file is rewritten. A restarted server goes on where the last one
// stopped. Held calls and queued faults are not kept.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devserver/subscriptions.hpp"
#include "platform/append_file.hpp"

namespace qw::devserver {

std::string encode_state(const SubscriptionsRecord& record);
// One journal line, its line feed included.
std::string encode_change(const Change& change);
// The snapshot with the journal's changes replayed. A last line without its
// line feed (a write cut short) is left out. The message says what is wrong,
// in a few words.
[[nodiscard]] std::expected<SubscriptionsRecord, std::string> decode_state(std::string_view text);

// nullopt when the file does not exist yet; an error for a file that cannot be
// read, is not a regular file or is not a state file (the file is left as it is).
[[nodiscard]] std::expected<std::optional<SubscriptionsRecord>, std::string> load_state_file(
    const std::filesystem::path& path);
[[nodiscard]] std::expected<void, std::string> save_state_file(const std::filesystem::path& path,
                                                 const SubscriptionsRecord& record);

// The state file of a running server.
class StateFile {
 public:
  // Writes `record` as the whole file, and keeps it open for changes.
  [[nodiscard]] static std::expected<StateFile, std::string> create(std::filesystem::path path,
                                                                    const SubscriptionsRecord& record);
  // Appends the changes; they are on the disk when this succeeds. On failure
  // the file holds what it held before.
  [[nodiscard]] std::expected<void, std::string> append(const std::vector<Change>& changes);
  // The journal has grown as large as the snapshot: time to compact.
  bool wants_compaction() const;
  // Rewrites the file as the snapshot `record` with an empty journal. On
  // failure the file is unchanged.
  [[nodiscard]] std::expected<void, std::string> compact(const SubscriptionsRecord& record);

 private:
  explicit StateFile(std::filesystem::path path) : path_(std::move(path)) {}

  std::filesystem::path path_;
  std::optional<platform::AppendFile> journal_;
  std::uintmax_t snapshot_bytes_ = 0;
  std::uintmax_t journal_bytes_ = 0;
};

}  // namespace qw::devserver
