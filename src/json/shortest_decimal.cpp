#include "json/shortest_decimal.hpp"

#include <bit>

#include "json/powers_of_ten.hpp"

namespace qw::json {
namespace {

constexpr int kSignificandBits = 52;  // stored; the leading one is implied
constexpr std::uint64_t kHiddenBit = std::uint64_t{1} << kSignificandBits;

__extension__ using Unsigned128 = unsigned __int128;

// A 192-bit product: its top word, then the low 128 bits.
struct Product {
  std::uint64_t top;
  Unsigned128 low;
};

Product multiply(const Wide& scale, std::uint64_t x) {
  const Wide high = multiply_wide(x, scale.high);
  const Wide low = multiply_wide(x, scale.low);
  const std::uint64_t middle = high.low + low.high;
  return {high.high + (middle < high.low), static_cast<Unsigned128>(middle) << 64 | low.low};
}

// scale * 2^shift, shift from 1 to 63.
Product shifted(const Wide& scale, int shift) {
  const Unsigned128 whole = static_cast<Unsigned128>(scale.high) << 64 | scale.low;
  return {scale.high >> (64 - shift), whole << shift};
}

Product operator+(const Product& a, const Product& b) {
  const Unsigned128 low = a.low + b.low;
  return {a.top + b.top + (low < a.low), low};
}

Product operator-(const Product& a, const Product& b) {
  return {a.top - b.top - (a.low < b.low), a.low - b.low};
}

// x * scale / 2^128 rounded to odd, from their product: its floor, with
// the lowest bit set when it is not an integer. `scale` lies just above an
// exact one, by at most 2^-127 of it, so an integer shows as a remainder
// of at most x (x is below 2^60); any other product lies far enough from
// every integer for its floor and its remainder to be right.
std::uint64_t rounded_to_odd(const Product& product, std::uint64_t x) {
  return product.top | static_cast<std::uint64_t>(product.low > x);
}

// Whether `digits` ends in a zero: one multiplication by the inverse of 5
// modulo 2^64 and a rotation, a multiple of 10 being an even multiple of 5.
bool ends_in_zero(std::uint64_t digits) {
  constexpr std::uint64_t kInverseOfFive = 0xCCCC'CCCC'CCCC'CCCD;
  return std::rotr(digits * kInverseOfFive, 1) <= ~std::uint64_t{0} / 10;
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
  // power of two is 2^(shift - 1), shift from 1 to 4.
  const int shift = q + floor_log2_pow10(-k) + 1;
  const std::uint64_t x = (4 * c) << shift;
  const Product value = multiply(scale, x);
  // The ends are (4c + 2) and (4c - 2) or (4c - 1) times 2^shift: their
  // products with the scale are the double's plus or minus the scale
  // shifted, exactly, so one multiplication serves all three.
  const int below_shift = shift + 1 - closer_below;
  const std::uint64_t middle = rounded_to_odd(value, x);
  const std::uint64_t below =
      rounded_to_odd(value - shifted(scale, below_shift), x - (std::uint64_t{1} << below_shift));
  const std::uint64_t above =
      rounded_to_odd(value + shifted(scale, shift + 1), x + (std::uint64_t{1} << (shift + 1)));
  // An even significand's interval holds its ends: they read back to it
  // when ties go to the even one.
  const std::uint64_t open = c & 1;
  const auto inside = [&](std::uint64_t candidate) -> bool {
    return (below + open <= 4 * candidate) & (4 * candidate + open <= above);
  };

  // At most one multiple of 10^(k+1) lies in the interval; if one does, it
  // is the shortest. Otherwise s * 10^k or (s + 1) * 10^k, whichever lies
  // inside, the closer if both do (of two as close, the even one). Which
  // it is varies from double to double at random, so all are worked out
  // and one is taken by a mask, which the compiler keeps free of branches.
  const std::uint64_t s = middle >> 2;
  const std::uint64_t tens = s / 10;
  const bool lower_ten = inside(10 * tens);
  const bool upper_ten = inside(10 * tens + 10);
  const bool lower_closer = middle < 4 * s + 3 - (s & 1);
  const bool lower = inside(s) & (!inside(s + 1) | lower_closer);
  const bool coarse = lower_ten | upper_ten;
  const std::uint64_t take_coarse = 0 - static_cast<std::uint64_t>(coarse);
  const std::uint64_t fine = s + !lower;
  const std::uint64_t digits = fine ^ ((fine ^ (tens + upper_ten)) & take_coarse);
  const int exponent = k + coarse;
  // Only a multiple of 10^(k+1) can end in zeros: s or s + 1 that did
  // would be one, inside.
  if (ends_in_zero(digits)) [[unlikely]] return without_trailing_zeros(digits, exponent);
  return {digits, exponent};
}

}  // namespace qw::json
