#pragma once
// One line on standard error per request, for following the server at work:
//
//   2026-12-16T07:30:01.123Z 127.0.0.1:50412 POST /mcp 200 12ms sub_orders events bat_9c0f..._3 (2)
//
// time (UTC, at arrival), client address, method, path (without the query),
// status ("-" when the connection closed unanswered), duration, subscription
// handle ("-" when none) and, for a receive call, what it got. Headers, query
// and body never appear, so neither does a token. The outcome is the
// server's own text and is written as it is: what it quotes from elsewhere
// (a batch id read from the state file) it escapes with log_safe itself.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qw::devserver {

struct AccessRecord {
  std::chrono::system_clock::time_point arrival;
  std::string client;
  std::string method;
  std::string path;
  std::optional<unsigned> status;
  std::chrono::steady_clock::duration duration{};
  std::string handle;
  std::string outcome;
};

std::string access_log_line(const AccessRecord& record);

// Bytes outside printable ASCII, and the space, as \xHH: a request cannot
// break a line in two or pass one field off as several.
std::string log_safe(std::string_view text);

}  // namespace qw::devserver
