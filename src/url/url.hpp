#pragma once
// Absolute http and https URLs, parsed and serialized the way web browsers do
// (the WHATWG URL Standard, without a base URL). Any other scheme is refused,
// as the program has no use for it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qw::url {

// Every component is kept in its serialized (percent-encoded) form.
struct Url {
  std::string scheme;                   // "http" or "https"
  std::string username;                 // empty when none
  std::string password;                 // empty when none
  std::string host;                     // lower-case ASCII domain, dotted IPv4, or "[v6]"
  std::optional<std::uint16_t> port;    // absent when none or the scheme's default
  std::string path;                     // begins with "/"
  std::optional<std::string> query;     // without the "?"
  std::optional<std::string> fragment;  // without the "#"

  std::string href() const;
};

enum class UrlParseError {
  invalid,            // not a valid absolute URL
  not_http_or_https,  // has a scheme, but not one this parser handles
};

// Parses UTF-8 text (invalid sequences count as U+FFFD) as an absolute URL.
[[nodiscard]] std::expected<Url, UrlParseError> parse_url(std::string_view input);

struct FormField {
  std::string name;
  std::string value;
};

// The name/value pairs of an application/x-www-form-urlencoded text such as a
// URL query, decoded: "+" is a space, percent escapes are decoded and invalid
// UTF-8 in the result becomes U+FFFD.
std::vector<FormField> parse_form_urlencoded(std::string_view text);

}  // namespace qw::url
