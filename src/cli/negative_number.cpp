#include "cli/negative_number.hpp"

#include "text/unicode.hpp"

namespace qw::cli {
namespace {

// Advances `pos` past a run of digits and returns how many there were.
std::size_t skip_digits(std::string_view text, std::size_t& pos) {
  std::size_t count = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    if (!text::is_decimal_digit(text::next_code_point(text, next))) break;
    pos = next;
    ++count;
  }
  return count;
}

}  // namespace

bool is_negative_number(std::string_view text) {
  if (!text.starts_with('-')) return false;
  text.remove_prefix(1);
  if (text.ends_with('\n')) text.remove_suffix(1);

  std::size_t pos = 0;
  const std::size_t whole_digits = skip_digits(text, pos);
  if (pos == text.size()) return whole_digits > 0;
  if (text[pos] != '.') return false;
  ++pos;
  return skip_digits(text, pos) > 0 && pos == text.size();
}

}  // namespace qw::cli
