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

// Whether a decoded domain is known to come out of UTS #46 processing merely
// lower-cased, so that ICU need not be started for it.
bool maps_to_its_lower_case(std::string_view domain);

// UTS #46 ToASCII of a decoded domain through ICU; empty when it fails.
std::optional<std::string> uts46_to_ascii(std::string_view domain);

}  // namespace qw::url::detail
