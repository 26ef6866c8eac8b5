/*
 * Covers how JSON descriptions become faults and how queued faults are handed out. The table feeds
 * read_fault with valid and faulty descriptions, and the tests after it check that a body survives
 * unchanged and that take_fault picks by subscription. A fault without a handle and one aimed at a
 * handle share the same queue.
 */
#include "devserver/fault.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "support/row_name.hpp"

namespace qw::devserver {
namespace {

// In rows that are not valid, handles_message is a filler that the test does not read.
struct DescriptionCase : test::Row {
  const char* description;
  bool valid;
  bool handles_message;
};

class FaultDescriptionTest : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(FaultDescriptionTest, DescriptionsAreCheckedMemberByMember) {
  const DescriptionCase& c = GetParam();
  const auto fault = read_fault(boost::json::parse(c.description));
  // Must be fatal: past this line the branch taken is known to be the one the row expects.
  ASSERT_EQ(fault.has_value(), c.valid);
  if (fault) {
    EXPECT_EQ(fault->handles_message(), c.handles_message);
  } else {
    EXPECT_FALSE(fault.error().empty());
  }
}

// A delay alone, or disconnect set to false, leaves the message to be handled; a status, a body or
// a real disconnect takes its place. The longest delay is a day, 24 * 60 * 60 * 1000 = 86400000
// ms, and the row goes one over. A handle only aims a fault, so by itself it is refused, as are
// unknown members.
const DescriptionCase kDescriptionCases[] = {
    {"delay", R"({"delay_ms":1500})", true, true},
    {"delay_and_status", R"({"delay_ms":0,"status":503})", true, false},
    {"redirect_with_empty_body", R"({"status":302,"body":"","content_type":""})", true, false},
    {"event_stream_body", R"({"body":"data: x\n\n","content_type":"text/event-stream"})", true, false},
    {"disconnect_after_delay", R"({"disconnect":true,"delay_ms":10})", true, false},
    {"no_disconnect", R"({"disconnect":false})", true, true},
    {"empty", R"({})", false, false},
    {"not_an_object", R"([])", false, false},
    {"negative_delay", R"({"delay_ms":-1})", false, false},
    {"delay_over_a_day", R"({"delay_ms":86400001})", false, false},
    {"fractional_delay", R"({"delay_ms":1.5})", false, false},
    {"status_over_599", R"({"status":600})", false, false},
    {"status_as_text", R"({"status":"503"})", false, false},
    {"body_not_text", R"({"body":5})", false, false},
    {"content_type_without_body", R"({"content_type":"text/plain"})", false, false},
    {"disconnect_with_status", R"({"disconnect":true,"status":500})", false, false},
    {"misspelt_member", R"({"stauts":500})", false, false},
    {"aimed_status", R"({"handle":"sub_a","status":503})", true, false},
    {"aimed_without_fault", R"({"handle":"sub_a"})", false, false},
    {"empty_handle", R"({"handle":"","status":503})", false, false},
    {"handle_not_text", R"({"handle":7,"status":503})", false, false},
};

INSTANTIATE_TEST_SUITE_P(Descriptions, FaultDescriptionTest, ::testing::ValuesIn(kDescriptionCases), test::row_name);

TEST(FaultTest, BodyKeepsItsBytesAndContentType) {
  // The backslashes in this raw string are JSON escapes, so the parsed body is {"id":2} with plain
  // quotes.
  const auto fault = read_fault(boost::json::parse(
      R"({"status":200,"body":"{\"id\":2}","content_type":"application/json; charset=utf-8"})"));
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->body, "{\"id\":2}");
  EXPECT_EQ(fault->content_type, "application/json; charset=utf-8");
  EXPECT_EQ(fault_description(*fault).at("body"), "{\"id\":2}");
}

TEST(FaultTest, AimedFaultsWaitForTheirSubscription) {
  FaultQueue faults;
  for (const char* description : {R"({"handle":"sub_b","status":501})", R"({"status":502})",
                                  R"({"handle":"sub_a","status":503})"}) {
    faults.push_back(*read_fault(boost::json::parse(description)));
  }
  // A POST that is no receive call meets only faults aimed at no subscription.
  EXPECT_EQ(take_fault(faults, std::nullopt)->status, 502u);
  // The faults for sub_b and sub_a are still queued here. A call that matches neither gets nothing
  // and must leave both in place.
  EXPECT_FALSE(take_fault(faults, std::nullopt));
  EXPECT_FALSE(take_fault(faults, "sub_c"));
  // The fault for sub_b is older, but a fault aimed elsewhere does not block the ones behind it.
  EXPECT_EQ(take_fault(faults, "sub_a")->status, 503u);
  EXPECT_EQ(take_fault(faults, "sub_b")->status, 501u);
  EXPECT_TRUE(faults.empty());
}

}  // namespace
}  // namespace qw::devserver
