/*
 * Reads fault descriptions from JSON, writes them back as JSON and hands faults out from the
 * queue. read_fault checks the members one by one and then the rules that tie them together, and
 * returns the text of the first error it meets. take_fault removes the fault it returns, so each
 * takes effect once.
 */
#include "devserver/fault.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace qw::devserver {
namespace {

namespace json = boost::json;

// An integer member within [low, high], whichever JSON integer form it has.
std::optional<std::int64_t> read_integer(const json::value& value, std::int64_t low,
                                         std::int64_t high) {
  std::int64_t number = 0;
  if (value.is_int64()) {
    number = value.get_int64();
  } else if (value.is_uint64() && value.get_uint64() <= static_cast<std::uint64_t>(high)) {
    // The comparison with high has to come before this cast, since a value above the signed range
    // would turn negative. It relies on high not being negative itself.
    number = static_cast<std::int64_t>(value.get_uint64());
  } else {
    return std::nullopt;
  }
  if (number < low || number > high) return std::nullopt;
  return number;
}

}  // namespace

std::expected<Fault, std::string> read_fault(const json::value& description) {
  if (!description.is_object() || description.get_object().empty()) {
    return std::unexpected("a fault must be a non-empty object");
  }
  Fault fault;
  for (const auto& member : description.get_object()) {
    const json::value& value = member.value();
    if (member.key() == "delay_ms") {
      constexpr std::int64_t one_day_ms = 86'400'000;
      const auto delay = read_integer(value, 0, one_day_ms);
      if (!delay) return std::unexpected("delay_ms must be an integer from 0 to 86400000");
      fault.delay = std::chrono::milliseconds{*delay};
    } else if (member.key() == "disconnect") {
      if (!value.is_bool()) return std::unexpected("disconnect must be a boolean");
      fault.disconnect = value.get_bool();
    } else if (member.key() == "status") {
      const auto status = read_integer(value, 100, 599);
      if (!status) return std::unexpected("status must be an integer from 100 to 599");
      fault.status = static_cast<unsigned>(*status);
    } else if (member.key() == "body") {
      if (!value.is_string()) return std::unexpected("body must be a string");
      fault.body = std::string{value.get_string()};
    } else if (member.key() == "handle") {
      if (!value.is_string() || value.get_string().empty()) {
        return std::unexpected("handle must be a non-empty string");
      }
      fault.handle = std::string{value.get_string()};
    } else if (member.key() == "content_type") {
      if (!value.is_string()) return std::unexpected("content_type must be a string");
      fault.content_type = std::string{value.get_string()};
    } else {
      return std::unexpected("unknown fault member \"" + std::string{member.key()} + "\"");
    }
  }
  // {"handle": "a"} has size 1 and is refused, while adding "delay_ms": 0 makes it 2 and passes.
  if (description.get_object().size() == (fault.handle ? 1u : 0u)) {
    return std::unexpected("a fault needs more than a handle");
  }
  // Asks the description, because the fault has a default content_type and cannot tell whether one
  // was given. It waits until after the loop since body may come later than content_type.
  if (description.get_object().contains("content_type") && !fault.body) {
    return std::unexpected("content_type needs a body");
  }
  if (fault.disconnect && (fault.status || fault.body)) {
    return std::unexpected("disconnect cannot be combined with status or body");
  }
  return fault;
}

json::object fault_description(const Fault& fault) {
  // These two are written even at their defaults, the others when they hold a value, so read_fault
  // accepts the result again.
  json::object description{{"delay_ms", fault.delay.count()}, {"disconnect", fault.disconnect}};
  if (fault.status) description["status"] = *fault.status;
  if (fault.body) {
    description["body"] = *fault.body;
    description["content_type"] = fault.content_type;
  }
  if (fault.handle) description["handle"] = *fault.handle;
  return description;
}

// A fault bound to another handle is skipped and keeps its place: with one for "a" queued before
// an unbound one, a call on "b" takes the second. When receive_handle is empty, it equals no bound
// handle and just unbound faults match.
std::optional<Fault> take_fault(FaultQueue& faults, std::optional<std::string_view> receive_handle) {
  const auto met = std::ranges::find_if(faults, [&](const Fault& fault) {
    return !fault.handle || fault.handle == receive_handle;
  });
  if (met == faults.end()) return std::nullopt;
  // Moved out first, because erase destroys the element.
  Fault fault = std::move(*met);
  faults.erase(met);
  return fault;
}

}  // namespace qw::devserver
