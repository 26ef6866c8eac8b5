/*
 * Exercises the admin requests by calling handle_admin_request directly, without a network
 * connection. Each test starts with its own subscriptions and fault queue, which the requests
 * change and the tests then inspect. A table fixes the status for each kind of request, and the
 * single tests after it check bodies and side effects. Where a receive call is waiting, the test
 * parks it first and then expects its answer in the released list of the admin response.
 */
#include "devserver/admin_api.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "support/row_name.hpp"

namespace qw::devserver {
namespace {

namespace json = boost::json;

class AdminApiTest : public ::testing::Test {
 protected:
  // The table rows count on sub_a being there. A fatal failure here makes GoogleTest skip the test
  // body.
  void SetUp() override { ASSERT_TRUE(subscriptions.create("sub_a")); }

  // Every request works on the fixture's two members, so effects add up within a test and are gone
  // in the next.
  AdminResponse request(std::string_view method, std::string_view path, std::string_view body = {}) {
    return handle_admin_request(subscriptions, faults, method, path, body);
  }

  Subscriptions subscriptions;
  FaultQueue faults;
};

// The row's name initialises the test::Row base, which is why it comes first in the braces. Rows
// that leave out the body send an empty one.
struct StatusCase : test::Row {
  const char* method;
  const char* path;
  unsigned status;
  const char* body = "";
};

// Uses WithParamInterface because TestWithParam would bring in a second testing::Test base beside
// the one from AdminApiTest.
class AdminApiStatusTest : public AdminApiTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(AdminApiStatusTest, RequestsGetTheirStatus) {
  const StatusCase& c = GetParam();
  const AdminResponse response = request(c.method, c.path, c.body);
  EXPECT_EQ(response.status, c.status);
  EXPECT_TRUE(response.body.is_object());
  if (c.status >= 400) {
    EXPECT_TRUE(response.body.at("error").is_string());
  }
  // Comparing the two conditions checks both directions: a 405 must list allowed methods, and no
  // other status may.
  EXPECT_EQ(response.status == 405, !response.allow.empty());
}

// Path segments are unescaped before the lookup, so sub%5fa finds sub_a, while a cut or malformed
// escape is a 400 and not a 404. An empty body is fine for creating a subscription but not for
// publish or fail-next.
const StatusCase kStatusCases[] = {
    {"list_subscriptions", "GET", "/admin/subscriptions", 200},
    {"create_unnamed", "POST", "/admin/subscriptions", 201},
    {"create_named", "POST", "/admin/subscriptions", 201, R"({"handle":"sub_new"})"},
    {"create_existing", "POST", "/admin/subscriptions", 409, R"({"handle":"sub_a"})"},
    {"create_handle_not_a_string", "POST", "/admin/subscriptions", 400, R"({"handle":7})"},
    {"create_body_not_an_object", "POST", "/admin/subscriptions", 400, "[]"},
    {"subscriptions_wrong_method", "PUT", "/admin/subscriptions", 405},
    {"describe", "GET", "/admin/subscriptions/sub_a", 200},
    {"describe_escaped", "GET", "/admin/subscriptions/sub%5fa", 200},
    {"describe_cut_escape", "GET", "/admin/subscriptions/sub%5", 400},
    {"describe_bad_escape", "GET", "/admin/subscriptions/sub%zza", 400},
    {"describe_missing", "GET", "/admin/subscriptions/sub_missing", 404},
    {"describe_extra_segment", "GET", "/admin/subscriptions/sub_a/extra", 404},
    {"describe_wrong_method", "POST", "/admin/subscriptions/sub_a", 405},
    {"publish", "POST", "/admin/publish", 200, R"({"handle":"sub_a","events":[1]})"},
    {"publish_missing_subscription", "POST", "/admin/publish", 404, R"({"handle":"sub_missing","events":[1]})"},
    {"publish_events_not_an_array", "POST", "/admin/publish", 400, R"({"handle":"sub_a","events":1})"},
    {"publish_without_handle", "POST", "/admin/publish", 400, R"({"events":[1]})"},
    {"publish_empty_body", "POST", "/admin/publish", 400},
    {"publish_wrong_method", "GET", "/admin/publish", 405},
    {"fail_next", "POST", "/admin/fail-next", 200, R"({"status":503})"},
    {"fail_next_bad_status", "POST", "/admin/fail-next", 400, R"({"status":99})"},
    {"fail_next_empty_body", "POST", "/admin/fail-next", 400},
    {"fail_next_wrong_method", "PATCH", "/admin/fail-next", 405},
    {"reset", "POST", "/admin/reset", 200},
    {"reset_wrong_method", "GET", "/admin/reset", 405},
    {"admin_root", "GET", "/admin/", 404},
    {"admin_unknown", "GET", "/admin/nothing", 404},
};

INSTANTIATE_TEST_SUITE_P(Requests, AdminApiStatusTest, ::testing::ValuesIn(kStatusCases), test::row_name);

TEST_F(AdminApiTest, CreatedSubscriptionIsListedAndDescribed) {
  const AdminResponse created = request("POST", "/admin/subscriptions", R"({"handle":"sub b"})");
  EXPECT_EQ(created.body, json::parse(R"({"handle":"sub b"})"));
  // The newer handle is listed first because the order is by bytes: a space (0x20) sorts before an
  // underscore (0x5f).
  EXPECT_EQ(request("GET", "/admin/subscriptions").body,
            json::parse(R"({"subscriptions":["sub b","sub_a"]})"));
  EXPECT_EQ(request("GET", "/admin/subscriptions/sub%20b").body,
            json::parse(R"({"handle":"sub b","queued_events":0,"pending_batch":null,"waiting":false,
                            "batches_sealed":0,"batches_acknowledged":0})"));
}

TEST_F(AdminApiTest, PublishingAnswersTheWaiterAndShowsTheNewState) {
  // With nothing queued and wait set to true, this call is held. Its waiter value is what ties the
  // later answer to it.
  const ReceiveStep held = subscriptions.receive(ReceiveArguments{"sub_a", {}, 10, 100, true});
  const AdminResponse published =
      request("POST", "/admin/publish", R"({"handle":"sub_a","events":[{"n":1}]})");
  ASSERT_EQ(published.released.size(), 1u);
  EXPECT_EQ(published.released.front().waiter, held.waiter);
  EXPECT_EQ(published.body.at("waiting"), false);
  // Answering the waiter does not use up the events: they stay in the pending batch.
  EXPECT_EQ(published.body.at("pending_batch").at("events"), json::parse(R"([{"n":1}])"));
}

TEST_F(AdminApiTest, DeletingASubscriptionAnswersItsWaiter) {
  subscriptions.receive(ReceiveArguments{"sub_a", {}, 10, 100, true});
  const AdminResponse deleted = request("DELETE", "/admin/subscriptions/sub_a");
  EXPECT_EQ(deleted.status, 200u);
  ASSERT_EQ(deleted.released.size(), 1u);
  // std::get throws if the outcome is of another kind, so this also checks that the waiter got a
  // failure and not an empty result.
  EXPECT_EQ(std::get<ToolFailure>(deleted.released.front().outcome).code, "subscription_not_found");
  EXPECT_FALSE(subscriptions.state("sub_a"));
}

TEST_F(AdminApiTest, FaultsQueueInOrderAndCanBeDropped) {
  request("POST", "/admin/fail-next", R"({"status":503})");
  // The answer lists the whole queue, not just the fault added, which is why a later GET must give
  // the same body.
  const AdminResponse listed = request("POST", "/admin/fail-next", R"({"delay_ms":20})");
  ASSERT_EQ(faults.size(), 2u);
  EXPECT_EQ(faults.front().status, 503u);
  EXPECT_EQ(listed.body.at("faults").as_array().size(), 2u);
  EXPECT_EQ(request("GET", "/admin/fail-next").body, listed.body);

  request("DELETE", "/admin/fail-next");
  EXPECT_TRUE(faults.empty());
}

TEST_F(AdminApiTest, ResetEmptiesTheServerAndAnswersWaiters) {
  // Takes an automatically picked handle before the reset. Without it the final check for sub_1
  // would pass even if the numbering did not start over.
  ASSERT_TRUE(subscriptions.create(std::nullopt));
  subscriptions.receive(ReceiveArguments{"sub_a", {}, 10, 100, true});
  request("POST", "/admin/fail-next", R"({"status":503})");

  const AdminResponse reset = request("POST", "/admin/reset");
  EXPECT_EQ(reset.body, json::parse(R"({"faults":[],"subscriptions":[]})"));
  ASSERT_EQ(reset.released.size(), 1u);
  EXPECT_EQ(std::get<ToolFailure>(reset.released.front().outcome).code, "subscription_not_found");
  EXPECT_TRUE(subscriptions.handles().empty());
  EXPECT_TRUE(faults.empty());
  // Handles are picked from sub_1 again.
  EXPECT_EQ(request("POST", "/admin/subscriptions").body, json::parse(R"({"handle":"sub_1"})"));
}

// The handle is reported in its unescaped form, also when it names no existing subscription
// (sub_x) or was just picked (sub_1). A request about no single subscription leaves it empty.
TEST_F(AdminApiTest, ResponsesNameTheSubscriptionForTheLog) {
  EXPECT_EQ(request("GET", "/admin/subscriptions/sub%5fa").handle, "sub_a");
  EXPECT_EQ(request("POST", "/admin/publish", R"({"handle":"sub_x","events":[]})").handle, "sub_x");
  EXPECT_EQ(request("POST", "/admin/subscriptions", "{}").handle, "sub_1");
  EXPECT_EQ(request("GET", "/admin/subscriptions").handle, "");
}

}  // namespace
}  // namespace qw::devserver
