/*
 * Drives Subscriptions through its cycle: publish queues events under a handle, receive seals the
 * front of the queue into a single pending batch, and passing that batch's id back as `ack` makes
 * room for the next one. A receive that finds nothing may be held as a waiter; whichever later
 * call ends the wait returns the waiter's outcome in a released list. The last tests carry the
 * state into a second object, either whole with record and restore or step by step with
 * take_changes and apply.
 */
#include "devserver/subscriptions.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "devserver/state_file.hpp"
#include "support/row_name.hpp"

namespace qw::devserver {
namespace {

namespace json = boost::json;

// The bounds of 10 events and 16384 bytes are wider than anything published in the tests that use
// this call, so they do not decide what a batch holds.
ReceiveArguments waiting_call(std::string handle, std::optional<std::string> ack = std::nullopt) {
  return ReceiveArguments{std::move(handle), std::move(ack), 10, 16384, true};
}

// Fixed to sub_a and without an acknowledgement; a test that needs one sets `ack` on the result.
ReceiveArguments bounded_call(std::uint64_t max_events, std::uint64_t max_bytes) {
  return ReceiveArguments{"sub_a", std::nullopt, max_events, max_bytes, true};
}

// Returns a reference into the outcome, so a caller that passes the outcome of a temporary
// ReceiveStep has to copy the batch or finish with it in the same statement. If there is no batch,
// the test is marked as failed and the static empty one is returned, which keeps the reference
// valid.
const Batch& batch_of(const std::optional<ReceiveOutcome>& outcome) {
  EXPECT_TRUE(outcome && std::holds_alternative<Batch>(*outcome));
  static const Batch none;
  return outcome && std::holds_alternative<Batch>(*outcome) ? std::get<Batch>(*outcome) : none;
}

// Stands in for a code when the call was held or gave something other than a failure, so that a
// mismatch prints readable text instead of throwing from std::get.
std::string failure_code(const std::optional<ReceiveOutcome>& outcome) {
  if (!outcome || !std::holds_alternative<ToolFailure>(*outcome)) return "(no failure)";
  return std::get<ToolFailure>(*outcome).code;
}

class SubscriptionsTest : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, so the tests may rely on an empty sub_a.
  void SetUp() override { ASSERT_TRUE(subscriptions.create("sub_a")); }

  // Drops the list of released waiters. Tests that look at waiters call subscriptions.publish
  // themselves.
  void publish(std::string_view events, std::string_view handle = "sub_a") {
    ASSERT_TRUE(subscriptions.publish(handle, json::parse(events).as_array()));
  }

  Subscriptions subscriptions;
};

struct SealCase {
  const char* name;
  const char* events;
  std::uint64_t max_events;
  std::uint64_t max_bytes;
  const char* expected;  // the batch's events, or nullptr for batch_exceeds_bounds
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its messages
// instead of the bytes of the struct.
void PrintTo(const SealCase& row, std::ostream* out) { *out << row.name; }

class SealingTest : public SubscriptionsTest, public ::testing::WithParamInterface<SealCase> {};

// Sizes count the compact array text: [1] is 3 bytes, [1,2] 5, [1,2,3] 7.
INSTANTIATE_TEST_SUITE_P(
    Bounds, SealingTest,
    ::testing::Values(
        SealCase{"all_fit", "[1,2,3]", 10, 16384, "[1,2,3]"},
        SealCase{"event_count_limits", "[1,2,3]", 2, 16384, "[1,2]"},
        SealCase{"bytes_exactly_fit", "[1,2,3]", 10, 7, "[1,2,3]"},
        SealCase{"one_byte_short_drops_last", "[1,2,3]", 10, 6, "[1,2]"},
        SealCase{"single_event_exactly_fits", "[1,2,3]", 10, 3, "[1]"},
        SealCase{"first_event_too_large", "[1,2,3]", 10, 2, nullptr},
        SealCase{"no_events_allowed", "[1]", 0, 16384, nullptr},
        SealCase{"later_small_event_not_taken_past_large_one", "[1,\"xxxxxxxx\",2]", 10, 8, "[1]"},
        // "é" is two bytes of UTF-8: ["é"] needs 6 bytes, not 5.
        SealCase{"bytes_not_characters_fit", "[\"\u00e9\"]", 10, 6, "[\"\u00e9\"]"},
        SealCase{"bytes_not_characters_exceed", "[\"\u00e9\"]", 10, 5, nullptr},
        SealCase{"objects_measured_compactly", "[{\"n\": 1}, {\"n\": 2}]", 10, 17, "[{\"n\":1},{\"n\":2}]"}),
    test::row_name);

// Sealing takes events from the front and stops at the first that does not fit, without looking
// further. In later_small_event_not_taken_past_large_one, [1] is 3 bytes and adding the string
// makes 14, over the limit of 8; [1,2] would fit in 5 but would deliver 2 ahead of the string. In
// objects_measured_compactly the spaces of the input do not count: two objects of 7 bytes, a comma
// and two brackets make exactly 17.
TEST_P(SealingTest, SealsTheLongestPrefixWithinBothBounds) {
  const SealCase& c = GetParam();
  publish(c.events);
  const ReceiveStep step = subscriptions.receive(bounded_call(c.max_events, c.max_bytes));
  if (c.expected == nullptr) {
    EXPECT_EQ(failure_code(step.outcome), "batch_exceeds_bounds");
    // A refusal must change nothing: no batch is left pending and the full queue stays, so a call
    // with wider bounds can still get the events.
    EXPECT_FALSE(subscriptions.state("sub_a")->pending);
    EXPECT_EQ(subscriptions.state("sub_a")->queued_events, json::parse(c.events).as_array().size());
  } else {
    EXPECT_EQ(batch_of(step.outcome).events, json::parse(c.expected));
  }
}

TEST_F(SubscriptionsTest, EventsLeftOverComeInTheNextBatchInOrder) {
  publish("[1,2,3]");
  const Batch first = batch_of(subscriptions.receive(bounded_call(2, 100)).outcome);
  // One call does both steps: the acknowledgement clears [1,2], then what is left, [3], is sealed
  // under a new id.
  const Batch second = batch_of(subscriptions.receive(waiting_call("sub_a", first.id)).outcome);
  EXPECT_EQ(second.events, json::parse("[3]"));
  EXPECT_NE(first.id, second.id);
}

TEST_F(SubscriptionsTest, PendingBatchIsRedeliveredUnchangedUntilAcknowledged) {
  publish("[1,2]");
  const Batch first = batch_of(subscriptions.receive(waiting_call("sub_a")).outcome);
  // Arrives while a batch is pending, so it is queued for the next batch and does not join the
  // sealed one.
  publish("[3]");
  // Even narrower bounds get the same sealed batch back.
  const Batch again = batch_of(subscriptions.receive(bounded_call(1, 3)).outcome);
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(again.events, json::parse("[1,2]"));

  const Batch next = batch_of(subscriptions.receive(waiting_call("sub_a", first.id)).outcome);
  EXPECT_EQ(next.events, json::parse("[3]"));
  EXPECT_EQ(subscriptions.state("sub_a")->batches_acknowledged, 1u);
}

TEST_F(SubscriptionsTest, AcknowledgingAnythingButThePendingBatchFails) {
  // Nothing pending yet.
  EXPECT_EQ(failure_code(subscriptions.receive(waiting_call("sub_a", "bat_1")).outcome),
            "batch_no_longer_pending");
  publish("[1]");
  const Batch first = batch_of(subscriptions.receive(waiting_call("sub_a")).outcome);
  EXPECT_EQ(failure_code(subscriptions.receive(waiting_call("sub_a", "bat_other")).outcome),
            "batch_no_longer_pending");
  // The refused call left the batch pending.
  EXPECT_EQ(batch_of(subscriptions.receive(waiting_call("sub_a")).outcome).id, first.id);

  // Acknowledged once, it cannot be acknowledged again.
  const ReceiveStep acknowledged = subscriptions.receive(waiting_call("sub_a", first.id));
  // The acknowledgement was accepted, but the queue is empty now, so the call is held and has no
  // outcome yet.
  EXPECT_FALSE(acknowledged.outcome);
  // Ends that wait, so the last call meets a subscription with neither a pending batch nor a
  // waiter.
  subscriptions.abandon(acknowledged.waiter);
  EXPECT_EQ(failure_code(subscriptions.receive(waiting_call("sub_a", first.id)).outcome),
            "batch_no_longer_pending");
}

TEST_F(SubscriptionsTest, AcknowledgementOfACallRefusedForItsBoundsDoesNotCount) {
  publish("[1]");
  const Batch first = batch_of(subscriptions.receive(waiting_call("sub_a")).outcome);
  publish("[\"a long event\"]");
  ReceiveArguments narrow = bounded_call(10, 5);
  narrow.ack = first.id;
  // The queued event takes 16 bytes as an array, the call allows 5. Acknowledging and sealing
  // succeed or fail together: since no new batch can be made, the old one stays pending and the
  // counter stays at 0. The same id can therefore be acknowledged again below.
  EXPECT_EQ(failure_code(subscriptions.receive(narrow).outcome), "batch_exceeds_bounds");
  EXPECT_EQ(subscriptions.state("sub_a")->batches_acknowledged, 0u);

  const Batch next = batch_of(subscriptions.receive(waiting_call("sub_a", first.id)).outcome);
  EXPECT_EQ(next.events, json::parse("[\"a long event\"]"));
}

TEST_F(SubscriptionsTest, WaiterGetsTheBatchWhenEventsArrive) {
  const ReceiveStep held = subscriptions.receive(bounded_call(1, 100));
  ASSERT_FALSE(held.outcome);
  EXPECT_TRUE(subscriptions.state("sub_a")->waiting);

  // The publisher receives the waiter's answer in its own result and has to pass it on; the waiter
  // number tells which held call it belongs to.
  const auto released = subscriptions.publish("sub_a", json::parse("[1,2]").as_array());
  ASSERT_TRUE(released);
  ASSERT_EQ(released->size(), 1u);
  EXPECT_EQ(released->front().waiter, held.waiter);
  // The waiter's own bounds seal the batch.
  const Batch& batch = std::get<Batch>(released->front().outcome);
  EXPECT_EQ(batch.events, json::parse("[1]"));

  const auto state = subscriptions.state("sub_a");
  EXPECT_FALSE(state->waiting);
  // Handing the batch to a waiter does not acknowledge it: it stays pending like any other. Of the
  // two events one was sealed and one is still queued, as the waiter allowed only 1.
  EXPECT_EQ(state->pending->id, batch.id);
  EXPECT_EQ(state->queued_events, 1u);
}

TEST_F(SubscriptionsTest, WaiterIsToldWhenTheFirstEventExceedsItsBounds) {
  const ReceiveStep held = subscriptions.receive(bounded_call(10, 4));
  // [12345] takes 7 bytes and the waiter allows 4. The wait ends with the failure, since later
  // events could not get past this one, and the event stays queued for a call with wider bounds.
  const auto released = subscriptions.publish("sub_a", json::parse("[12345]").as_array());
  ASSERT_EQ(released->size(), 1u);
  EXPECT_EQ(std::get<ToolFailure>(released->front().outcome).code, "batch_exceeds_bounds");
  EXPECT_FALSE(subscriptions.state("sub_a")->waiting);
  EXPECT_EQ(subscriptions.state("sub_a")->queued_events, 1u);
}

TEST_F(SubscriptionsTest, SecondWaiterSupersedesTheFirst) {
  const ReceiveStep first = subscriptions.receive(waiting_call("sub_a"));
  const ReceiveStep second = subscriptions.receive(waiting_call("sub_a"));
  ASSERT_FALSE(second.outcome);
  // The first waiter's outcome is found in the second call's released list, while the second call
  // has no outcome of its own because it is now the one held.
  ASSERT_EQ(second.released.size(), 1u);
  EXPECT_EQ(second.released.front().waiter, first.waiter);
  EXPECT_TRUE(std::holds_alternative<Superseded>(second.released.front().outcome));

  const auto released = subscriptions.publish("sub_a", json::parse("[1]").as_array());
  ASSERT_EQ(released->size(), 1u);
  EXPECT_EQ(released->front().waiter, second.waiter);
}

TEST_F(SubscriptionsTest, WaitersOnDifferentSubscriptionsDoNotSupersedeEachOther) {
  ASSERT_TRUE(subscriptions.create("sub_b"));
  subscriptions.receive(waiting_call("sub_a"));
  // A subscription holds one waiter at a time, but the limit is counted per handle, so nobody is
  // released here.
  EXPECT_TRUE(subscriptions.receive(waiting_call("sub_b")).released.empty());
}

TEST_F(SubscriptionsTest, PollingWithoutWaitNeitherHoldsNorSupersedes) {
  const ReceiveStep waiter = subscriptions.receive(waiting_call("sub_a"));
  ReceiveArguments poll = waiting_call("sub_a");
  // Without `wait` an empty queue is answered at once with NoEvents. The earlier waiter must
  // remain registered, which the publish at the end shows by answering it.
  poll.wait = false;
  const ReceiveStep polled = subscriptions.receive(poll);
  ASSERT_TRUE(polled.outcome);
  EXPECT_TRUE(std::holds_alternative<NoEvents>(*polled.outcome));
  EXPECT_TRUE(polled.released.empty());
  EXPECT_EQ(subscriptions.publish("sub_a", json::parse("[1]").as_array())->front().waiter,
            waiter.waiter);
}

TEST_F(SubscriptionsTest, AbandonedWaiterLeavesEventsQueued) {
  const ReceiveStep held = subscriptions.receive(waiting_call("sub_a"));
  subscriptions.abandon(held.waiter);
  EXPECT_FALSE(subscriptions.state("sub_a")->waiting);
  // With no waiter left the released list is empty, and the event waits in the queue for the next
  // receive.
  EXPECT_TRUE(subscriptions.publish("sub_a", json::parse("[1]").as_array())->empty());
  EXPECT_EQ(subscriptions.state("sub_a")->queued_events, 1u);
}

TEST_F(SubscriptionsTest, AbandoningASupersededWaiterKeepsTheCurrentOne) {
  const ReceiveStep first = subscriptions.receive(waiting_call("sub_a"));
  const ReceiveStep second = subscriptions.receive(waiting_call("sub_a"));
  // Waiters are abandoned by number, not by handle. The first number is out of date by now, and
  // clearing whatever waiter the subscription has would lose the second.
  subscriptions.abandon(first.waiter);
  EXPECT_EQ(subscriptions.publish("sub_a", json::parse("[1]").as_array())->front().waiter,
            second.waiter);
}

TEST_F(SubscriptionsTest, UnknownAndDeletedSubscriptionsAreNotFound) {
  EXPECT_EQ(failure_code(subscriptions.receive(waiting_call("sub_missing")).outcome),
            "subscription_not_found");
  const ReceiveStep held = subscriptions.receive(waiting_call("sub_a"));
  // Removing a subscription also answers its held call; otherwise that call would wait for events
  // that can no longer come.
  const auto released = subscriptions.remove("sub_a");
  ASSERT_TRUE(released);
  ASSERT_EQ(released->size(), 1u);
  EXPECT_EQ(released->front().waiter, held.waiter);
  EXPECT_EQ(std::get<ToolFailure>(released->front().outcome).code, "subscription_not_found");
  EXPECT_EQ(failure_code(subscriptions.receive(waiting_call("sub_a")).outcome),
            "subscription_not_found");
  // A receive reports the missing subscription as a failure code in its outcome, while remove and
  // publish report it as an HTTP status. Publishing no events at all is still refused.
  EXPECT_EQ(subscriptions.remove("sub_a").error().status, 404u);
  EXPECT_EQ(subscriptions.publish("sub_a", {}).error().status, 404u);
}

TEST_F(SubscriptionsTest, CreatedHandlesAreUniqueAndChosenOnesChecked) {
  ASSERT_TRUE(subscriptions.create("sub_1"));
  const auto picked = subscriptions.create(std::nullopt);
  ASSERT_TRUE(picked);
  EXPECT_EQ(*picked, "sub_2");  // sub_1 is taken
  // A chosen handle that exists is a conflict, 409, and an empty one is a bad request, 400.
  EXPECT_EQ(subscriptions.create("sub_a").error().status, 409u);
  EXPECT_EQ(subscriptions.create("").error().status, 400u);
}

TEST_F(SubscriptionsTest, BatchIdsAreUniqueAcrossSubscriptions) {
  ASSERT_TRUE(subscriptions.create("sub_b"));
  publish("[1]");
  publish("[2]", "sub_b");
  // The batch count is shared by all subscriptions. With a count for each, both first batches
  // would get the same id.
  EXPECT_NE(batch_of(subscriptions.receive(waiting_call("sub_a")).outcome).id,
            batch_of(subscriptions.receive(waiting_call("sub_b")).outcome).id);
}

TEST(SubscriptionsOptionsTest, BatchIdsCarryThePrefix) {
  Subscriptions subscriptions{"bat_0123abcd_"};
  ASSERT_TRUE(subscriptions.create("sub_a"));
  ASSERT_TRUE(subscriptions.publish("sub_a", json::parse("[1]").as_array()));
  // An id is the prefix followed by a count that starts at 1.
  EXPECT_EQ(batch_of(subscriptions.receive(waiting_call("sub_a")).outcome).id, "bat_0123abcd_1");
}

TEST(SubscriptionsOptionsTest, AutoCreateMakesTheSubscriptionOnItsFirstCall) {
  // The second argument lets receive create an unknown handle. The call then goes on as for any
  // empty subscription and is held.
  Subscriptions subscriptions{"bat_", true};
  const ReceiveStep held = subscriptions.receive(waiting_call("sub_new"));
  EXPECT_FALSE(held.outcome);
  EXPECT_TRUE(subscriptions.state("sub_new")->waiting);
  EXPECT_EQ(subscriptions.handles(), std::vector<std::string>{"sub_new"});
  // An acknowledgement on the new subscription has nothing to acknowledge.
  EXPECT_EQ(failure_code(subscriptions.receive(waiting_call("sub_other", "bat_1")).outcome),
            "batch_no_longer_pending");
}

TEST_F(SubscriptionsTest, ResetKeepsCountingBatchIds) {
  publish("[1]");
  const Batch before = batch_of(subscriptions.receive(waiting_call("sub_a")).outcome);
  // Clears the subscriptions but not the batch count. If the count began anew, a client still
  // holding the old id could acknowledge the new batch with it.
  subscriptions.reset();
  EXPECT_FALSE(subscriptions.state("sub_a"));
  ASSERT_TRUE(subscriptions.create("sub_a"));
  publish("[1]");
  EXPECT_NE(batch_of(subscriptions.receive(waiting_call("sub_a")).outcome).id, before.id);
}

TEST_F(SubscriptionsTest, RecordRestoresEverythingButWaiters) {
  ASSERT_TRUE(subscriptions.create(std::nullopt));  // sub_1, next is sub_2
  publish("[1,2,3]");
  // Seals [1] and leaves two events queued, so the record has a pending batch as well as a queue
  // to carry over.
  const Batch pending = batch_of(subscriptions.receive(bounded_call(1, 100)).outcome);
  // Puts a waiter on sub_1. It belongs to a call made to this object, so the record must leave it
  // out.
  subscriptions.receive(waiting_call("sub_1"));

  // The batch count starts at 1 again in the new object, while the restored batch keeps its old
  // id. A prefix of its own is what keeps new ids apart from old ones: with the former prefix, the
  // next batch would repeat the id of the one just acknowledged.
  Subscriptions restarted{"bat_new_"};
  restarted.restore(subscriptions.record());
  const auto state = restarted.state("sub_a");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->queued_events, 2u);
  EXPECT_EQ(state->batches_sealed, 1u);
  EXPECT_FALSE(restarted.state("sub_1")->waiting);
  // The handle count is restored too; starting over, it would have to find its way past sub_1.
  EXPECT_EQ(*restarted.create(std::nullopt), "sub_2");

  // The pending batch is answered again, then acknowledged under its old id.
  EXPECT_EQ(batch_of(restarted.receive(waiting_call("sub_a")).outcome).id, pending.id);
  const Batch next = batch_of(restarted.receive(waiting_call("sub_a", pending.id)).outcome);
  EXPECT_EQ(next.id, "bat_new_1");
  EXPECT_EQ(next.events, json::parse("[2,3]"));
}

TEST_F(SubscriptionsTest, OnlyLastingChangesAreRecorded) {
  // Creating sub_a in SetUp already left a change, which would be counted towards the first step.
  static_cast<void>(subscriptions.take_changes());
  // Runs one step and empties the list of changes, so that each line below is judged by its own
  // step. The lines build on each other and cannot be reordered.
  const auto unchanged = [&](auto&& step) {
    step();
    return subscriptions.take_changes().empty();
  };
  EXPECT_FALSE(unchanged([&] { publish("[1]"); }));
  EXPECT_FALSE(unchanged([&] { subscriptions.receive(waiting_call("sub_a")); }));  // seals
  EXPECT_TRUE(unchanged([&] { subscriptions.receive(waiting_call("sub_a")); }));   // the same batch again
  EXPECT_TRUE(unchanged([&] { subscriptions.receive(waiting_call("sub_a", "bat_9")); }));
  ReceiveStep held;
  // bat_1 is the batch sealed above. The acknowledgement is the lasting part of this call; being
  // held afterwards is not, as abandoning the waiter in the next line shows.
  EXPECT_FALSE(unchanged([&] { held = subscriptions.receive(waiting_call("sub_a", "bat_1")); }));
  EXPECT_TRUE(unchanged([&] { subscriptions.abandon(held.waiter); }));
  EXPECT_FALSE(unchanged([&] { (void)subscriptions.create("sub_b"); }));
  EXPECT_FALSE(unchanged([&] { (void)subscriptions.remove("sub_b"); }));
}

TEST_F(SubscriptionsTest, ReplayedChangesRebuildTheStateTheyLedTo) {
  Subscriptions replayed{"bat_other_"};
  // The record already contains sub_a, so the change that created it has to be thrown away in the
  // next line. Applied on top of the record, it would be refused as a second creation.
  replayed.restore(subscriptions.record());
  static_cast<void>(subscriptions.take_changes());

  // Three of the four events go into the first batch, and the next call acknowledges it and seals
  // [4]. The last call acknowledges that one and is held, which leaves both queues empty with two
  // batches sealed and acknowledged.
  publish("[1, 2, 3, 4]");
  const Batch first = batch_of(subscriptions.receive(bounded_call(3, 16384)).outcome);
  ReceiveArguments acknowledging = bounded_call(3, 16384);
  acknowledging.ack = first.id;
  const Batch second = batch_of(subscriptions.receive(acknowledging).outcome);  // sealed in place of the first
  static_cast<void>(subscriptions.receive(waiting_call("sub_a", second.id)));   // acknowledged, then held
  (void)subscriptions.create(std::nullopt);
  (void)subscriptions.create("sub_gone");
  (void)subscriptions.remove("sub_gone");
  // The changes have to be applied in the order they were taken: removing sub_gone, for example,
  // only fits after its creation.
  for (const Change& change : subscriptions.take_changes()) {
    ASSERT_TRUE(replayed.apply(change));
  }

  // The same state writes the same snapshot.
  EXPECT_EQ(encode_state(replayed.record()), encode_state(subscriptions.record()));
}

// Applies changes out of place: publishing and sealing before the subscription exists, then, once
// it does, a second creation, a sealing of one event from an empty queue, and an acknowledgement
// with no batch pending. The creation in the middle must succeed, or the later refusals would
// prove nothing new.
TEST_F(SubscriptionsTest, ChangesThatDoNotFitTheStateAreRefused) {
  Subscriptions fresh;
  EXPECT_FALSE(fresh.apply(Published{"sub_x", json::array{1}}));
  EXPECT_FALSE(fresh.apply(Sealed{"sub_x", "bat_1", 1, false}));
  ASSERT_TRUE(fresh.apply(Created{"sub_x", 1}));
  EXPECT_FALSE(fresh.apply(Created{"sub_x", 1}));
  EXPECT_FALSE(fresh.apply(Sealed{"sub_x", "bat_1", 1, false}));
  EXPECT_FALSE(fresh.apply(Acknowledged{"sub_x"}));
}

}  // namespace
}  // namespace qw::devserver
