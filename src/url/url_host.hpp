#pragma once
// The host of an http or https URL: a domain name, an IPv4 address or a
// bracketed IPv6 address.

#include <optional>
#include <string>
#include <string_view>

namespace qw::url::detail {

// Parses the host text as it stands in the URL (still percent-encoded) and
// returns its serialization: the lower-case ASCII domain, the dotted IPv4
// address or the canonical IPv6 address in brackets. Empty when the text is
// no valid host.
std::optional<std::string> parse_host(std::u32string_view text);

}  // namespace qw::url::detail
