/*
 * Checks how read_fault turns a JSON description into a fault, and how take_fault picks a queued
 * fault for a request. A description is accepted or refused as a whole, and a refusal comes with
 * an error text. Taking a fault removes it from the queue and leaves those aimed elsewhere in
 * place.
 */
#include "devserver/fault.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

namespace qw::devserver {
namespace {

TEST(FaultTest, DescriptionsAreCheckedMemberByMember) {
  struct Case {
    const char* description;
    bool valid;
    // True where the fault merely delays, so the message is still processed; false where it
    // replaces the answer or drops the connection.
    bool handles_message;
  };
  // A handle only aims a fault, so it is refused without an effect beside it. A content type needs
  // a body, and disconnect excludes a status. Unknown members are refused, so the misspelt
  // "stauts" cannot pass unnoticed. The delay 86400001 is one millisecond more than a day.
  const Case cases[] = {
      {R"({"delay_ms":1500})", true, true},
      {R"({"delay_ms":0,"status":503})", true, false},
      {R"({"status":302,"body":"","content_type":""})", true, false},
      {R"({"body":"data: x\n\n","content_type":"text/event-stream"})", true, false},
      {R"({"disconnect":true,"delay_ms":10})", true, false},
      {R"({"disconnect":false})", true, true},
      {R"({})", false, false},
      {R"([])", false, false},
      {R"({"delay_ms":-1})", false, false},
      {R"({"delay_ms":86400001})", false, false},
      {R"({"delay_ms":1.5})", false, false},
      {R"({"status":600})", false, false},
      {R"({"status":"503"})", false, false},
      {R"({"body":5})", false, false},
      {R"({"content_type":"text/plain"})", false, false},
      {R"({"disconnect":true,"status":500})", false, false},
      {R"({"stauts":500})", false, false},
      {R"({"handle":"sub_a","status":503})", true, false},
      {R"({"handle":"sub_a"})", false, false},
      {R"({"handle":"","status":503})", false, false},
      {R"({"handle":7,"status":503})", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    const auto fault = read_fault(boost::json::parse(c.description));
    // Fatal, because the lines below read either the fault or the error, depending on this result.
    ASSERT_EQ(fault.has_value(), c.valid);
    if (fault) {
      EXPECT_EQ(fault->handles_message(), c.handles_message);
    } else {
      EXPECT_FALSE(fault.error().empty());
    }
  }
}

TEST(FaultTest, BodyKeepsItsBytesAndContentType) {
  const auto fault = read_fault(boost::json::parse(
      R"({"status":200,"body":"{\"id\":2}","content_type":"application/json; charset=utf-8"})"));
  ASSERT_TRUE(fault);
  // The body is a string that happens to hold JSON, and it must come back as text, not parsed.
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
  // Two faults are still queued here, but both are aimed at a subscription.
  EXPECT_FALSE(take_fault(faults, std::nullopt));
  EXPECT_FALSE(take_fault(faults, "sub_c"));
  // The fault for sub_b stands first in the queue; it is passed over and stays for the last call.
  EXPECT_EQ(take_fault(faults, "sub_a")->status, 503u);
  EXPECT_EQ(take_fault(faults, "sub_b")->status, 501u);
  EXPECT_TRUE(faults.empty());
}

}  // namespace
}  // namespace qw::devserver
