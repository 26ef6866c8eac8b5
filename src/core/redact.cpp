/*
 * Cuts secrets out of a text, or out of the message of an error record, and puts a fixed marker in
 * their place.
 */
#include "core/redact.hpp"

namespace qw {

void redact_text(std::string& text, std::span<const std::string> secrets) {
  constexpr std::string_view kRedacted = "[redacted]";
  for (const auto& secret : secrets) {
    // An empty secret would match without moving from forward, and the search would never end.
    if (secret.empty()) continue;
    std::string result;
    std::size_t from = 0;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, from)) {
      result.append(text, from, at - from);
      result += kRedacted;
      from = at + secret.size();
    }
    // A match moves from past 0, so 0 means nothing was found.
    if (from == 0) continue;
    result.append(text, from);
    text = std::move(result);
  }
}

WaiterError redact(WaiterError error, std::span<const std::string> secrets) {
  auto* message = error.body.if_contains("message");
  if (message == nullptr || !message->is_string()) return error;
  std::string text{message->get_string()};
  redact_text(text, secrets);
  *message = text;
  return error;
}

}  // namespace qw
