#pragma once
// ASCII questions about protocol text. URLs, header values and host names
// define their digits, letters and cases in ASCII only: a digit or letter of
// another script does not count here (text/unicode.hpp answers for those).

#include <algorithm>
#include <string>
#include <string_view>

namespace qw::text {

constexpr bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

constexpr bool is_ascii_alpha(char32_t c) {
  return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
}

// A-Z become a-z; every other byte stays.
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view text) {
  std::string lowered(text.size(), '\0');
  std::ranges::transform(text, lowered.begin(), [](char c) { return ascii_lower(c); });
  return lowered;
}

// The hex digits in lower case, by their values.
inline constexpr std::string_view kLowerHexDigits = "0123456789abcdef";

// 0 to 15 for a hex digit of either case, -1 for anything else.
constexpr int hex_digit_value(char32_t c) {
  if (is_ascii_digit(c)) return static_cast<int>(c - U'0');
  if (c >= U'a' && c <= U'f') return static_cast<int>(c - U'a' + 10);
  if (c >= U'A' && c <= U'F') return static_cast<int>(c - U'A' + 10);
  return -1;
}

// Tab, space and visible ASCII: the header value bytes that read the same
// everywhere.
constexpr bool is_visible_field_byte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte == '\t' || (byte >= 0x20 && byte <= 0x7E);
}

// What a header value may carry on the wire: the visible field bytes and any
// byte beyond ASCII; never CR, LF, NUL, another control byte or DEL.
constexpr bool is_header_value_byte(char c) {
  return is_visible_field_byte(c) || static_cast<unsigned char>(c) >= 0x80;
}

constexpr bool is_header_value(std::string_view value) {
  return std::ranges::all_of(value, [](char c) { return is_header_value_byte(c); });
}

}  // namespace qw::text
