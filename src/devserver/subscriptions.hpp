#pragma once
// The in-memory subscriptions of the development server: queued events, the
// one pending (sealed, unacknowledged) batch, and the one request waiting on
// each subscription. Pure state transitions; the HTTP side turns the results
// into replies.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

namespace qw::devserver {

// What a receive call asks for; bounds are at least 1.
struct ReceiveArguments {
  std::string handle;
  std::optional<std::string> ack;
  std::uint64_t max_events = 10;
  std::uint64_t max_bytes = 16384;
  bool wait = false;
};

struct Batch {
  std::string id;
  boost::json::array events;
};

// The subscription was replaced by a newer waiting request.
struct Superseded {};
// Nothing to deliver and the caller did not ask to wait.
struct NoEvents {};
// A failure reported as a tool error, e.g. "subscription_not_found".
struct ToolFailure {
  std::string code;
  std::string message;
};

using ReceiveOutcome = std::variant<Batch, Superseded, NoEvents, ToolFailure>;

using WaiterId = std::uint64_t;

// A waiting request that must now be answered with `outcome`.
struct WaiterRelease {
  WaiterId waiter = 0;
  ReceiveOutcome outcome;
};

struct ReceiveStep {
  // The answer for the caller; nullopt when the caller now waits as `waiter`.
  std::optional<ReceiveOutcome> outcome;
  WaiterId waiter = 0;
  // Earlier waiters that this call released.
  std::vector<WaiterRelease> released;
};

// A refused administrative change: what went wrong, with an HTTP status.
struct AdminFailure {
  unsigned status = 400;
  std::string message;
};

// Everything about one subscription that outlives the server process: the
// waiting request is left out, since no connection survives a restart.
struct SubscriptionRecord {
  std::string handle;
  boost::json::array queue;
  std::optional<Batch> pending;
  std::uint64_t batches_sealed = 0;
  std::uint64_t batches_acknowledged = 0;
};

struct SubscriptionsRecord {
  std::uint64_t next_handle = 1;
  std::vector<SubscriptionRecord> subscriptions;
};

// One change of the lasting state. Replayed in order on the state they
// followed, the changes give the state after them: the state file keeps them
// as its journal.
struct Created {
  std::string handle;
  // The counter of "sub_N" handles after the creation.
  std::uint64_t next_handle = 1;
};
struct Removed {
  std::string handle;
};
struct Published {
  std::string handle;
  boost::json::array events;
};
// The first `count` queued events became the pending batch `batch_id`; with
// `acknowledged`, in place of the pending batch the call acknowledged.
struct Sealed {
  std::string handle;
  std::string batch_id;
  std::uint64_t count = 0;
  bool acknowledged = false;
};
// The pending batch was acknowledged, and no events followed it.
struct Acknowledged {
  std::string handle;
};
struct Reset {};
using Change = std::variant<Created, Removed, Published, Sealed, Acknowledged, Reset>;

struct SubscriptionState {
  std::string handle;
  std::size_t queued_events = 0;
  std::optional<Batch> pending;
  bool waiting = false;
  std::uint64_t batches_sealed = 0;
  std::uint64_t batches_acknowledged = 0;
};

class Subscriptions {
 public:
  // Batch ids are `batch_id_prefix` followed by a counter from 1. With
  // `auto_create`, a receive call on an unknown handle creates it.
  explicit Subscriptions(std::string batch_id_prefix = "bat_", bool auto_create = false)
      : batch_id_prefix_(std::move(batch_id_prefix)), auto_create_(auto_create) {}

  // Creates a subscription; without a handle, picks the next free "sub_N".
  [[nodiscard]] std::expected<std::string, AdminFailure> create(std::optional<std::string> handle);
  // Deletes a subscription; its waiter is answered "subscription_not_found".
  [[nodiscard]] std::expected<std::vector<WaiterRelease>, AdminFailure> remove(std::string_view handle);
  // Queues events; a waiter on the subscription gets a batch at once.
  [[nodiscard]] std::expected<std::vector<WaiterRelease>, AdminFailure> publish(std::string_view handle,
                                                                 const boost::json::array& events);
  // Deletes every subscription and starts handles at sub_1 again; waiters are
  // answered "subscription_not_found". Batch ids go on counting, so that no
  // id is ever handed out twice.
  std::vector<WaiterRelease> reset();
  std::optional<SubscriptionState> state(std::string_view handle) const;
  std::vector<std::string> handles() const;

  // The lasting part of the state. Restoring it drops every waiter.
  SubscriptionsRecord record() const;
  void restore(SubscriptionsRecord record);
  // The changes of the lasting state since the last call, oldest first
  // (waiters coming and going are none).
  std::vector<Change> take_changes() { return std::exchange(changes_, {}); }
  // Replays a change taken from another Subscriptions; the error says why it
  // does not fit this state ("does not exist": the subscription it changes).
  [[nodiscard]] std::expected<void, std::string> apply(const Change& change);

  // Runs one receive call: checks the handle, applies the acknowledgement,
  // then redelivers the pending batch, seals a new one, or holds the caller.
  ReceiveStep receive(const ReceiveArguments& arguments);
  // The waiting request went away unanswered; its subscription stops waiting.
  void abandon(WaiterId waiter);

 private:
  struct Waiter {
    WaiterId id = 0;
    std::uint64_t max_events = 0;
    std::uint64_t max_bytes = 0;
  };
  struct Subscription {
    std::deque<boost::json::value> queue;
    std::optional<Batch> pending;
    std::optional<Waiter> waiter;
    std::uint64_t batches_sealed = 0;
    std::uint64_t batches_acknowledged = 0;
  };

  // Seals the next batch within the bounds, or explains why none fits. A
  // batch's size is the compact JSON text of its events as an array,
  // "[e1,e2]", in this server's encoding.
  ReceiveOutcome seal(std::string_view handle, Subscription& subscription, std::uint64_t max_events,
                      std::uint64_t max_bytes);
  // Moves the first `count` queued events into the pending batch `id`.
  static const Batch& take_batch(Subscription& subscription, std::string id, std::size_t count);

  std::expected<Subscription*, std::string> changed(std::string_view handle);
  std::expected<void, std::string> replay(const Created& change);
  std::expected<void, std::string> replay(const Removed& change);
  std::expected<void, std::string> replay(const Published& change);
  std::expected<void, std::string> replay(const Sealed& change);
  std::expected<void, std::string> replay(const Acknowledged& change);
  std::expected<void, std::string> replay(const Reset& change);

  std::string batch_id_prefix_;
  bool auto_create_ = false;
  std::map<std::string, Subscription, std::less<>> subscriptions_;
  std::vector<Change> changes_;
  std::uint64_t next_handle_ = 1;
  std::uint64_t next_batch_ = 1;
  WaiterId next_waiter_ = 1;
};

}  // namespace qw::devserver
