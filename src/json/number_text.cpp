#include "json/number_text.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace qw::json {
namespace {

// Whether a number's magnitude is at least one, read from its text alone
// (the decimal position of its first significant digit plus its exponent).
// For a number beyond the double's range this tells too large from too small.
bool at_least_one(std::string_view number) {
  if (number.front() == '-') number.remove_prefix(1);
  const auto exponent_at = std::min(number.find_first_of("eE"), number.size());
  const auto mantissa = number.substr(0, exponent_at);
  const auto point = std::min(mantissa.find('.'), mantissa.size());
  const auto first_significant = mantissa.find_first_of("123456789");
  if (first_significant == std::string_view::npos) return false;
  // 10^position is the place value of the first significant digit.
  std::int64_t position = first_significant < point
                              ? static_cast<std::int64_t>(point - first_significant - 1)
                              : -static_cast<std::int64_t>(first_significant - point);
  std::int64_t exponent = 0;
  bool negative_exponent = false;
  for (char c : number.substr(std::min(exponent_at + 1, number.size()))) {
    if (c == '-') negative_exponent = true;
    // Saturates far beyond any mantissa length a reply can carry.
    if (c >= '0' && c <= '9' && exponent < 1'000'000'000'000) exponent = exponent * 10 + (c - '0');
  }
  position += negative_exponent ? -exponent : exponent;
  return position >= 0;
}

std::optional<Decimal> short_decimal(std::string_view number) {
  Decimal decimal;
  if (number.front() == '-') {
    decimal.negative = true;
    number.remove_prefix(1);
  }
  std::int64_t exponent = 0;
  int digits = 0;
  std::int64_t held_zeros = 0;  // zeros after the last digit that is not zero
  bool after_point = false;
  std::size_t at = 0;
  for (; at < number.size(); ++at) {
    const char c = number[at];
    if (c == '.') {
      after_point = true;
      continue;
    }
    if (c == 'e' || c == 'E') break;
    if (after_point) --exponent;
    if (c == '0') {
      if (digits != 0) ++held_zeros;
      continue;
    }
    if (digits + held_zeros >= tape::kMaxDecimalDigits) return std::nullopt;
    for (; held_zeros != 0; --held_zeros, ++digits) decimal.significand *= 10;
    decimal.significand = decimal.significand * 10 + static_cast<std::uint64_t>(c - '0');
    ++digits;
  }
  exponent += held_zeros;
  if (at < number.size()) {
    std::int64_t written = 0;
    bool negative = false;
    for (const char c : number.substr(at + 1)) {
      if (c == '-') negative = true;
      // Saturates far beyond a byte's range.
      if (c >= '0' && c <= '9' && written < 1'000'000) written = written * 10 + (c - '0');
    }
    exponent += negative ? -written : written;
  }
  if (decimal.significand == 0) return decimal;
  if (!tape::is_short_decimal(decimal.significand, exponent)) return std::nullopt;
  decimal.exponent = static_cast<int>(exponent);
  return decimal;
}

}  // namespace

std::optional<std::variant<Decimal, double>> inexact_number(std::string_view text) {
  if (const auto decimal = short_decimal(text)) return *decimal;
  return nearest_double(text);
}

std::optional<double> nearest_double(std::string_view text) {
  double nearest = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), nearest);
  if (error == std::errc::result_out_of_range) {
    if (at_least_one(text)) return std::nullopt;
    return text.front() == '-' ? -0.0 : 0.0;
  }
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return nearest;
}

}  // namespace qw::json
