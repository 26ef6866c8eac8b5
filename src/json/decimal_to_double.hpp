#pragma once
// The correctly rounded double of a decimal, by the fast paths of DESIGN.md
// ("Numbers"). The one product that decides nearly every decimal is inline,
// as the reader takes it for most numbers that need a double; the rare rest
// is in decimal_to_double.cpp.

#include <bit>
#include <cstdint>
#include <optional>

#include "json/powers_of_ten.hpp"

namespace qw::json {

namespace decimal_to_double {

inline constexpr int kSignificandBits = 52;  // stored; the leading one is implied
inline constexpr int kMaxExponent = 308;     // of a decimal the product may give a double of

// A product's top word, in [2^62, 2^64): its top 54 bits are the double's
// and a rounding bit; the bits beyond them are dropped.
struct ProductTop {
  int top_bit;  // whether the word reaches 2^63
  int dropped;
  std::uint64_t kept;
  std::uint64_t beyond;
  std::uint64_t beyond_mask;
};

inline ProductTop product_top(std::uint64_t high) {
  const int top_bit = static_cast<int>(high >> 63);
  const int dropped = 64 - (kSignificandBits + 2) - 1 + top_bit;
  const std::uint64_t beyond_mask = (std::uint64_t{1} << dropped) - 1;
  return {top_bit, dropped, high >> dropped, high & beyond_mask, beyond_mask};
}

// The double of a product's kept bits, rounded up by `round_up` (0 or 1),
// for a significand shifted up by `shift` times 10^exponent: nullopt where
// it is not a normal double.
inline std::optional<double> normal_double(bool negative, const ProductTop& top, std::uint64_t round_up,
                                           int exponent, int shift) {
  std::uint64_t mantissa = (top.kept >> 1) + round_up;
  int biased = 63 + top.top_bit + floor_log2_pow10(exponent) - shift + 1023;
  if (mantissa == std::uint64_t{1} << (kSignificandBits + 1)) {
    mantissa >>= 1;
    ++biased;
  }
  if (biased < 1 || biased > 2046) return std::nullopt;
  const std::uint64_t bits = std::uint64_t{negative} << 63 | static_cast<std::uint64_t>(biased) << kSignificandBits |
                             (mantissa & ((std::uint64_t{1} << kSignificandBits) - 1));
  return std::bit_cast<double>(bits);
}

// The double where the first product, `first`, leaves the rounding open.
std::optional<double> open_product_double(bool negative, std::uint64_t significand, int exponent, int shift,
                                          Wide first);

}  // namespace decimal_to_double

// The correctly rounded double of ±significand * 10^exponent: nullopt where
// the fast paths cannot decide, which includes every result that is not a
// normal double (zero, subnormal or beyond the range), so that the caller
// reads the text the thorough way.
inline std::optional<double> quick_nearest_double(bool negative, std::uint64_t significand, int exponent) {
  namespace to_double = decimal_to_double;
  // Signs come in no order: set without a branch.
  if (significand == 0) return std::bit_cast<double>(std::uint64_t{negative} << 63);
  if (exponent < powers_of_ten::kMinExponent || exponent > to_double::kMaxExponent) return std::nullopt;
  const int shift = std::countl_zero(significand);
  const Wide first = multiply_wide(significand << shift, power_of_ten(exponent).high);
  // The power's low word adds less than one unit of the first product's top
  // word: that decides unless its lowest 9 bits, beyond the double's either
  // way, are all ones (a carry could reach the kept bits) or all zeros
  // (the product may lie halfway).
  if (((first.high + 1) & 0x1FF) <= 1) [[unlikely]] {
    return to_double::open_product_double(negative, significand, exponent, shift, first);
  }
  const auto top = to_double::product_top(first.high);
  return to_double::normal_double(negative, top, top.kept & 1, exponent, shift);
}

}  // namespace qw::json
