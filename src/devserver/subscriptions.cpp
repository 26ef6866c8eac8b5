/*
 * Keeps the subscriptions in an ordered map and moves each one's events from its queue into a
 * single pending batch, which stays until it is acknowledged. A call that changes the lasting
 * state also appends a Change to a shared list, which the owner drains with take_changes and can
 * replay through apply. Receive and publish meet in seal, which picks a batch within the caller's
 * bounds, while take_batch does the move for both live calls and replay. Answers owed to waiting
 * requests are returned as WaiterRelease values for the caller to deliver.
 */
#include "devserver/subscriptions.hpp"

#include <utility>

#include <boost/json/serialize.hpp>

namespace qw::devserver {
namespace {

std::string not_found_message(std::string_view handle) {
  return "no subscription with handle \"" + std::string{handle} + "\"";
}

ToolFailure not_found(std::string_view handle) {
  return ToolFailure{"subscription_not_found", not_found_message(handle)};
}

}  // namespace

// Refuses an empty handle with 400 and a taken one with 409 before anything changes, so a failed
// call records no change.
std::expected<std::string, AdminFailure> Subscriptions::create(std::optional<std::string> handle) {
  if (handle) {
    if (handle->empty()) return std::unexpected(AdminFailure{400, "handle must not be empty"});
    if (subscriptions_.contains(*handle)) {
      return std::unexpected(AdminFailure{409, "subscription \"" + *handle + "\" already exists"});
    }
  } else {
    // The counter can meet a name that a caller chose. With next_handle_ at 1 and "sub_1" taken,
    // the first pass builds "sub_1", the second settles on "sub_2", and the counter ends at 3.
    do {
      handle = "sub_" + std::to_string(next_handle_++);
    } while (subscriptions_.contains(*handle));
  }
  subscriptions_.emplace(*handle, Subscription{});
  // Carries the counter after the loop, so a replay also skips the numbers passed over here.
  changes_.emplace_back(Created{*handle, next_handle_});
  return std::move(*handle);
}

std::expected<std::vector<WaiterRelease>, AdminFailure> Subscriptions::remove(
    std::string_view handle) {
  const auto found = subscriptions_.find(handle);
  if (found == subscriptions_.end()) {
    return std::unexpected(AdminFailure{404, not_found_message(handle)});
  }
  std::vector<WaiterRelease> released;
  // The waiter's id lives in the entry, so its release is built before the erase below.
  if (found->second.waiter) released.push_back({found->second.waiter->id, not_found(handle)});
  changes_.emplace_back(Removed{found->first});
  subscriptions_.erase(found);
  return released;
}

std::vector<WaiterRelease> Subscriptions::reset() {
  std::vector<WaiterRelease> released;
  for (const auto& [handle, subscription] : subscriptions_) {
    if (subscription.waiter) released.push_back({subscription.waiter->id, not_found(handle)});
  }
  subscriptions_.clear();
  // next_batch_ is left alone, so batch ids from before the reset do not come round again.
  next_handle_ = 1;
  changes_.emplace_back(Reset{});
  return released;
}

std::expected<std::vector<WaiterRelease>, AdminFailure> Subscriptions::publish(
    std::string_view handle, const boost::json::array& events) {
  const auto found = subscriptions_.find(handle);
  if (found == subscriptions_.end()) {
    return std::unexpected(AdminFailure{404, not_found_message(handle)});
  }
  Subscription& subscription = found->second;
  subscription.queue.insert(subscription.queue.end(), events.begin(), events.end());
  // Recorded before the seal below, because a replay needs the events in the queue before the
  // Sealed change takes them out.
  changes_.emplace_back(Published{found->first, events});
  std::vector<WaiterRelease> released;
  // A waiter only exists while nothing is pending or queued, so new events
  // answer it at once.
  if (subscription.waiter && !subscription.queue.empty()) {
    // Copied because the reset destroys the original while its id and bounds are still needed.
    const Waiter waiter = *subscription.waiter;
    subscription.waiter.reset();
    // If the first event exceeds the waiter's bounds, seal returns a failure instead of a batch.
    // The waiter is answered with it and is gone, while the events stay queued for a later call.
    released.push_back({waiter.id, seal(found->first, subscription, waiter.max_events, waiter.max_bytes)});
  }
  return released;
}

std::optional<SubscriptionState> Subscriptions::state(std::string_view handle) const {
  const auto found = subscriptions_.find(handle);
  if (found == subscriptions_.end()) return std::nullopt;
  const Subscription& subscription = found->second;
  return SubscriptionState{
      .handle = found->first,
      .queued_events = subscription.queue.size(),
      .pending = subscription.pending,
      .waiting = subscription.waiter.has_value(),
      .batches_sealed = subscription.batches_sealed,
      .batches_acknowledged = subscription.batches_acknowledged,
  };
}

SubscriptionsRecord Subscriptions::record() const {
  SubscriptionsRecord record{next_handle_, {}};
  record.subscriptions.reserve(subscriptions_.size());
  for (const auto& [handle, subscription] : subscriptions_) {
    record.subscriptions.push_back(
        SubscriptionRecord{handle, boost::json::array(subscription.queue.begin(), subscription.queue.end()),
                           subscription.pending, subscription.batches_sealed,
                           subscription.batches_acknowledged});
  }
  return record;
}

// Replaces the whole state without recording a change. Should two records share a handle, the
// later one wins.
void Subscriptions::restore(SubscriptionsRecord record) {
  subscriptions_.clear();
  next_handle_ = record.next_handle;
  for (SubscriptionRecord& stored : record.subscriptions) {
    Subscription subscription;
    subscription.queue.assign(std::make_move_iterator(stored.queue.begin()),
                              std::make_move_iterator(stored.queue.end()));
    subscription.pending = std::move(stored.pending);
    subscription.batches_sealed = stored.batches_sealed;
    subscription.batches_acknowledged = stored.batches_acknowledged;
    subscriptions_.insert_or_assign(std::move(stored.handle), std::move(subscription));
  }
}

// Picks the replay overload for the change's type. None of them appends to changes_, so replaying
// a journal does not produce a second one.
std::expected<void, std::string> Subscriptions::apply(const Change& change) {
  return std::visit([this](const auto& each) { return replay(each); }, change);
}

// The pointer stays valid while other entries come and go, since map nodes do not move; it ends
// with the erasure of its own entry.
std::expected<Subscriptions::Subscription*, std::string> Subscriptions::changed(std::string_view handle) {
  const auto found = subscriptions_.find(handle);
  if (found == subscriptions_.end()) return std::unexpected("does not exist");
  return &found->second;
}

std::expected<void, std::string> Subscriptions::replay(const Created& change) {
  if (!subscriptions_.emplace(change.handle, Subscription{}).second) {
    return std::unexpected("exists already");
  }
  next_handle_ = change.next_handle;
  return {};
}

std::expected<void, std::string> Subscriptions::replay(const Removed& change) {
  if (subscriptions_.erase(change.handle) == 0) return std::unexpected("does not exist");
  return {};
}

std::expected<void, std::string> Subscriptions::replay(const Published& change) {
  auto subscription = changed(change.handle);
  if (!subscription) return std::unexpected(subscription.error());
  (*subscription)->queue.insert((*subscription)->queue.end(), change.events.begin(), change.events.end());
  return {};
}

std::expected<void, std::string> Subscriptions::replay(const Sealed& change) {
  auto subscription = changed(change.handle);
  if (!subscription) return std::unexpected(subscription.error());
  Subscription& sealing = **subscription;
  // take_batch pops `count` events without checking, so a count beyond the queue has to be stopped
  // here.
  if (change.count == 0 || change.count > sealing.queue.size()) {
    return std::unexpected("has too few events to seal");
  }
  if (change.acknowledged) ++sealing.batches_acknowledged;
  take_batch(sealing, change.batch_id, change.count);
  return {};
}

std::expected<void, std::string> Subscriptions::replay(const Acknowledged& change) {
  auto subscription = changed(change.handle);
  if (!subscription) return std::unexpected(subscription.error());
  if (!(*subscription)->pending) {
    return std::unexpected("has no batch to acknowledge");
  }
  (*subscription)->pending.reset();
  ++(*subscription)->batches_acknowledged;
  return {};
}

std::expected<void, std::string> Subscriptions::replay(const Reset&) {
  subscriptions_.clear();
  next_handle_ = 1;
  return {};
}

std::vector<std::string> Subscriptions::handles() const {
  std::vector<std::string> result;
  result.reserve(subscriptions_.size());
  for (const auto& entry : subscriptions_) result.push_back(entry.first);
  return result;
}

ReceiveStep Subscriptions::receive(const ReceiveArguments& arguments) {
  ReceiveStep step;
  auto found = subscriptions_.find(arguments.handle);
  // The counter is recorded unchanged because the name came from the caller. The new subscription
  // stays even when an acknowledgement in the same call is refused below.
  if (found == subscriptions_.end() && auto_create_ && !arguments.handle.empty()) {
    found = subscriptions_.emplace(arguments.handle, Subscription{}).first;
    changes_.emplace_back(Created{arguments.handle, next_handle_});
  }
  if (found == subscriptions_.end()) {
    step.outcome = not_found(arguments.handle);
    return step;
  }
  Subscription& subscription = found->second;

  const bool acknowledging = arguments.ack.has_value();
  // Also refuses a batch acknowledged earlier: it is either no longer pending or replaced by one
  // with another id.
  if (acknowledging && (!subscription.pending || subscription.pending->id != *arguments.ack)) {
    step.outcome = ToolFailure{"batch_no_longer_pending",
                               "batch \"" + *arguments.ack + "\" is not the pending batch"};
    return step;
  }

  // The acknowledgement takes effect only when the call succeeds, so that a
  // call refused for its bounds can be repeated with wider ones.
  if (subscription.pending && !acknowledging) {
    // Delivery is at least once: the sealed batch comes back until it is
    // acknowledged, whatever bounds the later calls ask for.
    step.outcome = *subscription.pending;
    return step;
  }
  if (!subscription.queue.empty()) {
    // A new batch replaces the acknowledged one as the pending batch.
    step.outcome = seal(found->first, subscription, arguments.max_events, arguments.max_bytes);
    // When seal fails, the old batch is still pending and uncounted, so the same acknowledgement
    // can be sent again.
    if (acknowledging && std::holds_alternative<Batch>(*step.outcome)) {
      ++subscription.batches_acknowledged;
      // A successful seal has just appended its Sealed change, so the last entry is the right one
      // to mark. One change then covers both steps, and a replay cannot stop between them.
      std::get<Sealed>(changes_.back()).acknowledged = true;
    }
    return step;
  }

  if (acknowledging) {
    subscription.pending.reset();
    ++subscription.batches_acknowledged;
    changes_.emplace_back(Acknowledged{found->first});
  }
  // Reached with nothing pending and nothing queued, which is the condition publish relies on for
  // waiters.
  if (arguments.wait) {
    // One waiter is held per subscription, so the newer request displaces the older, which is
    // released as superseded.
    if (subscription.waiter) {
      step.released.push_back({subscription.waiter->id, Superseded{}});
    }
    step.waiter = next_waiter_++;
    subscription.waiter = Waiter{step.waiter, arguments.max_events, arguments.max_bytes};
  } else {
    step.outcome = NoEvents{};
  }
  return step;
}

// An id that no longer waits, because it was answered or displaced, matches nothing and changes
// nothing.
void Subscriptions::abandon(WaiterId waiter) {
  for (auto& [handle, subscription] : subscriptions_) {
    if (subscription.waiter && subscription.waiter->id == waiter) {
      subscription.waiter.reset();
      return;
    }
  }
}

ReceiveOutcome Subscriptions::seal(std::string_view handle, Subscription& subscription,
                                   std::uint64_t max_events, std::uint64_t max_bytes) {
  // Grow the batch event by event: "[" + events joined by "," + "]".
  std::size_t size = 2;
  std::size_t count = 0;
  for (const boost::json::value& event : subscription.queue) {
    if (count == max_events) break;
    // Counts the separating comma from the second event on. For the events 1 and "ab" the size
    // goes from 2 to 3 for [1], then to 3 + 4 + 1 = 8 for [1,"ab"]; with max_bytes 7 the batch
    // stops at one event.
    const std::size_t grown = size + boost::json::serialize(event).size() + (count == 0 ? 0 : 1);
    if (grown > max_bytes) {
      if (count == 0) {
        return ToolFailure{"batch_exceeds_bounds",
                           "the next event needs " + std::to_string(grown) +
                               " bytes as a batch, more than max_bytes " +
                               std::to_string(max_bytes)};
      }
      break;
    }
    size = grown;
    ++count;
  }
  if (count == 0) {
    return ToolFailure{"batch_exceeds_bounds", "max_events must allow at least one event"};
  }
  // Failures have returned by now, so a refused call uses up no batch number.
  std::string id = batch_id_prefix_ + std::to_string(next_batch_++);
  changes_.emplace_back(Sealed{std::string{handle}, id, count, false});
  // The returned batch is a copy; the original stays pending for redelivery.
  return take_batch(subscription, std::move(id), count);
}

// Needs at least `count` queued events. Assigning `pending` discards the batch held before, so
// callers settle its acknowledgement themselves.
const Batch& Subscriptions::take_batch(Subscription& subscription, std::string id, std::size_t count) {
  Batch batch{std::move(id), {}};
  batch.events.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    batch.events.push_back(std::move(subscription.queue.front()));
    subscription.queue.pop_front();
  }
  subscription.pending = std::move(batch);
  ++subscription.batches_sealed;
  return *subscription.pending;
}

}  // namespace qw::devserver
