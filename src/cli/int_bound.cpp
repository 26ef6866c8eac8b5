#include "cli/int_bound.hpp"

#include "text/unicode.hpp"

namespace qw::cli {
namespace {

bool is_scalar_value(char32_t code_point) {
  return code_point <= 0x10FFFF && (code_point < 0xD800 || code_point > 0xDFFF);
}

// Every script's digits zero to nine occupy ten consecutive code points, and
// where runs of digits are adjacent (the mathematical digits) they are whole
// runs, so the distance to the bottom of the run, modulo 10, is the value.
char ascii_digit(char32_t digit) {
  char32_t lowest = digit;
  while (lowest > 0 && is_scalar_value(lowest - 1) && text::is_decimal_digit(lowest - 1)) --lowest;
  return static_cast<char>('0' + (digit - lowest) % 10);
}

}  // namespace

std::expected<std::string, std::string_view> parse_int_bound(std::string_view text) {
  const auto invalid = std::unexpected(kInvalidIntValue);
  if (!text::is_valid_utf8(text)) return invalid;

  std::string_view rest = text::trim_white_space(text);
  if (rest.empty()) return invalid;
  const bool negative = rest.front() == '-';
  if (negative || rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return invalid;

  std::string digits;
  std::size_t pos = 0;
  while (pos < rest.size()) {
    const bool first = pos == 0;
    char32_t current = text::next_code_point(rest, pos);
    // An underscore may only stand between two digits.
    if (current == U'_' && !first) {
      if (pos == rest.size()) return invalid;
      current = text::next_code_point(rest, pos);
    }
    if (!text::is_decimal_digit(current)) return invalid;
    digits.push_back(ascii_digit(current));
  }

  const std::size_t significant = digits.find_first_not_of('0');
  if (significant == std::string::npos) return "0";
  digits.erase(0, significant);
  return negative ? "-" + digits : digits;
}

}  // namespace qw::cli
