#include "json/shortest_decimal.hpp"

#include <bit>

#include "json/powers_of_ten.hpp"

namespace qw::json {
namespace {

constexpr int kSignificandBits = 52;  // stored; the leading one is implied
constexpr std::uint64_t kHiddenBit = std::uint64_t{1} << kSignificandBits;

// x * scale / 2^128 rounded to odd: its floor, with the lowest bit set when
// it is not an integer. `scale` lies just above an exact one, by at most
// 2^-127 of it, so an integer shows as a remainder of at most x (x is below
// 2^60); any other product lies far enough from every integer for its
// floor and its remainder to be right.
std::uint64_t round_to_odd(const Wide& scale, std::uint64_t x) {
  const Wide high = multiply_wide(x, scale.high);
  const Wide low = multiply_wide(x, scale.low);
  const std::uint64_t middle = high.low + low.high;
  const std::uint64_t floor = high.high + (middle < high.low);
  return floor | static_cast<std::uint64_t>(middle != 0 || low.low > x);
}

ShortestDecimal without_trailing_zeros(std::uint64_t digits, int exponent) {
  for (; digits % 10 == 0; digits /= 10) ++exponent;
  return {digits, exponent};
}

}  // namespace

ShortestDecimal shortest_decimal(double magnitude) {
  const auto bits = std::bit_cast<std::uint64_t>(magnitude);
  const auto biased = static_cast<int>(bits >> kSignificandBits);
  const std::uint64_t fraction = bits & (kHiddenBit - 1);
  // magnitude = c * 2^q
  const std::uint64_t c = biased == 0 ? fraction : fraction | kHiddenBit;
  const int q = biased == 0 ? -1074 : biased - 1075;
  // Where the significand is a power of two the next double down is half
  // as far as the next one up.
  const bool closer_below = fraction == 0 && biased > 1;
  // 10^k is at most the width of the interval of texts that read back as
  // the double, and 10^(k+1) beyond it.
  const int k = closer_below ? floor_log10_three_quarters_pow2(q) : floor_log10_pow2(q);
  Wide scale = power_of_ten(-k);
  scale.low += 1;
  scale.high += scale.low == 0;
  // 4 * value / 10^k for the double and the ends of its interval: the
  // scale is 10^-k * 2^(127 - floor_log2_pow10(-k)), and 2^q times that
  // power of two is between 1 and 8.
  const int shift = q + floor_log2_pow10(-k) + 1;
  const std::uint64_t middle = round_to_odd(scale, (4 * c) << shift);
  const std::uint64_t below = round_to_odd(scale, (4 * c - (closer_below ? 1 : 2)) << shift);
  const std::uint64_t above = round_to_odd(scale, (4 * c + 2) << shift);
  // An even significand's interval holds its ends: they read back to it
  // when ties go to the even one.
  const std::uint64_t open = c & 1;
  const auto inside = [&](std::uint64_t candidate) {
    return below + open <= 4 * candidate && 4 * candidate + open <= above;
  };

  // At most one multiple of 10^(k+1) lies in the interval; if one does, it
  // is the shortest.
  const std::uint64_t s = middle >> 2;
  const std::uint64_t coarse = s / 10 * 10;
  if (inside(coarse)) return without_trailing_zeros(coarse / 10, k + 1);
  if (inside(coarse + 10)) return without_trailing_zeros(coarse / 10 + 1, k + 1);
  // Otherwise s * 10^k or (s + 1) * 10^k, whichever lies inside, the
  // closer if both do.
  const bool lower_inside = inside(s);
  const bool upper_inside = inside(s + 1);
  std::uint64_t digits = s + 1;
  if (lower_inside && (!upper_inside || middle < 4 * s + 2 || (middle == 4 * s + 2 && s % 2 == 0))) {
    digits = s;
  }
  return without_trailing_zeros(digits, k);
}

}  // namespace qw::json
