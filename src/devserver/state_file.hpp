#pragma once
// The --state file: the subscriptions' lasting state as one JSON document,
//
//   {"format": "quorvalin-devserver state", "version": 1, "next_handle": 3,
//    "subscriptions": [{"handle": "sub_1", "queue": [events...],
//                       "pending_batch": null or {"batch_id": ..., "events": [...]},
//                       "batches_sealed": 2, "batches_acknowledged": 1}, ...]}
//
// rewritten whole after every change, so that a restarted server goes on
// where the last one stopped. Held calls and queued faults are not kept.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "devserver/subscriptions.hpp"

namespace qw::devserver {

std::string encode_state(const SubscriptionsRecord& record);
// The message says what is wrong, in a few words.
[[nodiscard]] std::expected<SubscriptionsRecord, std::string> decode_state(std::string_view text);

// nullopt when the file does not exist yet; an error for a file that cannot be
// read or is not a state file (the file is left as it is).
[[nodiscard]] std::expected<std::optional<SubscriptionsRecord>, std::string> load_state_file(
    const std::filesystem::path& path);
[[nodiscard]] std::expected<void, std::string> save_state_file(const std::filesystem::path& path,
                                                 const SubscriptionsRecord& record);

}  // namespace qw::devserver
