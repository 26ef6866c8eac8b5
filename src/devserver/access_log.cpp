/*
 * Formats one request record as a single line of space-separated fields. Client, method, path and
 * handle are escaped, and an empty one becomes "-", so that the columns keep their places; an
 * outcome is appended at the end when there is one.
 */
#include "devserver/access_log.hpp"

#include <cstdio>

namespace qw::devserver {
namespace {

std::string utc_time(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // floor rounds towards the past, so the time of day computed below is not negative even before
  // 1970.
  const auto milliseconds = floor<std::chrono::milliseconds>(time);
  const auto day = floor<days>(milliseconds);
  const year_month_day date{day};
  const hh_mm_ss clock{milliseconds - day};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()), static_cast<int>(clock.subseconds().count()));
  return text;
}

std::string field(std::string_view text) { return text.empty() ? "-" : log_safe(text); }

}  // namespace

std::string log_safe(std::string_view text) {
  std::string safe;
  safe.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The backslash is escaped too, as \x5c; otherwise a request holding the four characters \x20
    // would be logged like one holding a space.
    if (byte > 0x20 && byte < 0x7f && c != '\\') {
      safe.push_back(c);
    } else {
      // Room for the backslash, the x, two digits and the terminating null.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      safe += escape;
    }
  }
  return safe;
}

std::string access_log_line(const AccessRecord& record) {
  const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(record.duration).count();
  std::string line = utc_time(record.arrival) + " " + field(record.client) + " " + field(record.method) +
                     " " + field(record.path) + " " +
                     (record.status ? std::to_string(*record.status) : "-") + " " +
                     std::to_string(milliseconds) + "ms " + field(record.handle);
  if (!record.outcome.empty()) line += " " + record.outcome;
  return line;
}

}  // namespace qw::devserver
