/*
 * Checks the line that access_log_line writes for one request: the order of its fields, what
 * stands in for missing ones, and the escaping that keeps request text within its field.
 */
#include "devserver/access_log.hpp"

#include <gtest/gtest.h>

namespace qw::devserver {
namespace {

using namespace std::chrono;

AccessRecord receive_record() {
  // 2026-12-16 07:30:01.123 UTC
  const sys_time<milliseconds> arrival = sys_days{2026y / December / 16} + 7h + 30min + 1s + 123ms;
  // The duration of 12'345us is expected as whole milliseconds, 12ms.
  return AccessRecord{arrival, "127.0.0.1:50412", "POST", "/mcp", 200u, 12'345us, "sub_orders",
                      "events bat_7_3 (2)"};
}

TEST(AccessLogTest, OneLineWithEveryField) {
  EXPECT_EQ(access_log_line(receive_record()),
            "2026-12-16T07:30:01.123Z 127.0.0.1:50412 POST /mcp 200 12ms sub_orders events bat_7_3 (2)");
}

// Status and handle keep their place with a dash, while an empty outcome is dropped together with
// its separator.
TEST(AccessLogTest, MissingFieldsShowADash) {
  AccessRecord record = receive_record();
  record.status.reset();
  record.handle.clear();
  record.outcome.clear();
  record.arrival = sys_days{1999y / January / 1};
  EXPECT_EQ(access_log_line(record), "1999-01-01T00:00:00.000Z 127.0.0.1:50412 POST /mcp - 12ms -");
}

TEST(AccessLogTest, RequestTextCannotForgeLines) {
  AccessRecord record = receive_record();
  record.path = "/admin/subscriptions/a b\n2026-01-01T00:00:00.000Z";
  // The backslash is escaped as well, so a literal \x0a in a request stays distinct from an
  // escaped line feed.
  record.handle = "sub\r\\x\xc3\xa9";
  record.outcome.clear();
  const std::string line = access_log_line(record);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  // The spaces at both ends show that the path is still a single field.
  EXPECT_NE(line.find(" /admin/subscriptions/a\\x20b\\x0a2026-01-01T00:00:00.000Z "), std::string::npos);
  EXPECT_TRUE(line.ends_with(" sub\\x0d\\x5cx\\xc3\\xa9")) << line;
}

}  // namespace
}  // namespace qw::devserver
