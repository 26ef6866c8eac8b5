/*
 * Decides from the values of the Authorization, Origin and Host headers whether a request may go
 * on. Each check is a pure function of its arguments, and the Origin and Host checks share one
 * test for loopback names.
 */
#include "devserver/request_guard.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "text/ascii.hpp"

namespace qw::devserver {
namespace {

// Folds ASCII letters only, and texts of different lengths are never equal.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return text::ascii_lower(x) == text::ascii_lower(y); });
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Differences are gathered without an early exit, so the loop takes as many steps for a
    // mismatch in the first byte as in the last.
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

// True for localhost, 127.0.0.1 or [::1], with or without a port.
bool names_loopback(std::string_view host) {
  // An IPv6 literal keeps its brackets; a port follows the last colon.
  const std::size_t port = host.starts_with('[') ? host.find("]:") : host.rfind(':');
  // "[::1]:8080" is cut after the bracket to "[::1]", and "localhost:8765" before the colon to
  // "localhost".
  if (port != std::string_view::npos) host = host.substr(0, host.starts_with('[') ? port + 1 : port);
  constexpr std::array<std::string_view, 3> loopback{"localhost", "127.0.0.1", "[::1]"};
  return std::ranges::any_of(loopback,
                             [host](std::string_view name) { return equal_ignoring_case(host, name); });
}

}  // namespace

bool authorization_matches(std::optional<std::string_view> authorization, std::string_view token) {
  constexpr std::string_view scheme = "bearer ";
  // The length test also keeps substr below within range.
  if (!authorization || authorization->size() < scheme.size()) return false;
  return equal_ignoring_case(authorization->substr(0, scheme.size()), scheme) &&
         equal_in_constant_time(authorization->substr(scheme.size()), token);
}

bool origin_allowed(std::optional<std::string_view> origin) {
  if (!origin) return true;
  const std::size_t separator = origin->find("://");
  // An Origin of "null" ends here and is refused.
  if (separator == std::string_view::npos) return false;
  return names_loopback(origin->substr(separator + 3));
}

bool host_allowed(std::optional<std::string_view> host) { return !host || names_loopback(*host); }

}  // namespace qw::devserver
